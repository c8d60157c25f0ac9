// runner: the Runner: start-up, the command line, the choice of ROM, the frame loop, the asks of
// a desktop layer and the exit reports. Leaves out the machine, which it only drives.
#include "runner.h"

#include <cstdlib>
#include <cstring>

#include "ahead.h"
#include "apu.h"
#include "args.h"
#include "bus.h"
#include "core.h"
#include "core_hooks.h"
#include "files.h"
#include "generated.h"
#include "genie.h"
#include "harness.h"
#include "ops.h"
#include "outputs.h"
#include "plat.h"
#include "ppu.h"
#include "state.h"

static int use_blocks;        // 0 interpreter, 1 native blocks
static int interp_asked;      // --interp was given, for every game of the run
static FILE *missing_log;     // missing-block trace
static uint8_t *missing_seen; // per PRG offset: already traced
int ask;                      // request of a desktop layer
char ask_path[PATH_CAP];      // its ROM path
int ask_ok;                   // its outcome

// hooks of the headless harness
FILE *cpu_log;                     // instruction log
int start_pc = -1;                 // first PC instead of the reset vector
uint64_t stat_native, stat_interp; // cycles run in native blocks and by the interpreter
uint64_t stat_blocks, stat_steps;  // dispatches of each kind
int stats_on;                      // the counts are wanted: every instruction is dispatched
const char *state_in;              // state to start from
const char *state_out;             // state to leave at the end

uint8_t *blk_enter;

int blocks_ready(void) {
    free(blk_enter);
    blk_enter = (uint8_t *)calloc(2 * (size_t)PRG_SIZE + 1, 1);
    if (!blk_enter) return 0;
    for (int w = 0; w < 2; w++)
        for (uint32_t off = 0; off < PRG_SIZE; off++) {
            uint16_t pc = (uint16_t)((w ? PRG_HIGH : PRG_BASE) + (off & WIN_MASK));
            blk_enter[w * PRG_SIZE + off] = block_to_run(pc, off) != nullptr;
        }
    return 1;
}

uint16_t near_limit(uint32_t c, uint16_t pc) {
    cyc = c;
    for (;;) {
        take_cycles();
        if (frame_done || nmi_pending) return pc;
        pc = step(pc);
    }
}

static void log_missing(uint32_t off, uint16_t a) {
    if (!missing_log || off >= prg_size || missing_seen[off]) return;
    missing_seen[off] = 1;
    fprintf(missing_log, "%u %04X\n", prg_bank(off), a);
}

// The trace's lines reach the file at the end of each frame, whole: a frame runs at most some
// 15000 instructions, whose lines fit the buffer. A write that fails ends the trace, said once,
// and the run fails: a cut trace would make a unit that misses blocks.
static void trace_flush(void) {
    if (missing_log && fflush(missing_log) != 0) {
        out_failed(missing_log);
        missing_log = nullptr;
    }
}

static void log_instruction(uint16_t pc) {
    // the bytes as peek gives them: the log reads no register
    int n = OPLEN[peek(pc)];
    char bytes[16] = "";
    for (int i = 0; i < n; i++) snprintf(bytes + i * 3, sizeof bytes - i * 3, "%02X ", peek((uint16_t)(pc + i)));
    fprintf(cpu_log, "%04X  %-10s%-32sA:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu\n", pc, bytes, "", A, X, Y,
            status_byte(0), S, (unsigned long long)(cyc_total + owed + cyc));
}

// With no blocks and no trace the PRG offset is not needed.
static uint16_t dispatch(uint16_t pc) {
    if (cpu_log) log_instruction(pc);
    if (pc >= PRG_BASE && (use_blocks == 1 || missing_log)) {
        uint32_t off = prg_offset(pc);
        blk_t fn = use_blocks == 1 ? block_at(pc, off) : nullptr;
        if (fn && block_to_run(pc, off)) {
            // a block may hand its cycles to the units' account before an access to them
            uint64_t c0 = cyc_total + owed + cyc;
            uint16_t next = fn(pc);
            stat_native += cyc_total + owed + cyc - c0;
            stat_blocks++;
            return next;
        }
        if (!fn) log_missing(off, pc);
    }
    if (use_blocks == 1 && !cpu_log && !missing_log) {
        // up to the next block, the interpreter runs in its own loop, waiting loops counted
        uint64_t c0 = cyc_total + owed + cyc;
        uint32_t n0 = run_steps;
        uint16_t next = run_to_block(pc);
        stat_interp += cyc_total + owed + cyc - c0;
        stat_steps += run_steps - n0;
        return next;
    }
    uint32_t c0 = cyc;
    uint16_t next = step(pc);
    stat_interp += cyc - c0;
    stat_steps++;
    return next;
}

static void enter_nmi(void) {
    nmi_pending = 0;
    ram[0x100 + S] = (uint8_t)(PC >> 8);
    ram[0x100 + ((S - 1) & 0xFF)] = (uint8_t)PC;
    ram[0x100 + ((S - 2) & 0xFF)] = status_byte(0);
    S = (uint8_t)(S - 3);
    fI = 1;
    PC = (uint16_t)rd(0xFFFA);
    PC = (uint16_t)(PC | rd(0xFFFB) << 8);
    cyc += 7;
    take_cycles();
}

static void write_ppm(const char *path, const uint32_t *pic) {
    FILE *f = out_open(path, "wb");
    if (!f) return;
    static uint8_t rgb[256 * 240 * 3];
    pic_rgb(pic, rgb);
    fputs(PPM_HEAD, f);
    fwrite(rgb, 1, sizeof rgb, f);
}

static void debug_line(void) {
    fprintf(stderr, "PC=%04X S=%02X mm ctrl=%02X prg=%02X pal:", PC, S, mm_ctrl, mm_prg);
    for (int i = 0; i < 8; i++) fprintf(stderr, " %02X", palram[i]);
    fprintf(stderr, " vram:");
    for (int i = 0; i < 8; i++) fprintf(stderr, " %02X", vram[i]);
    fprintf(stderr, " chr:");
    for (int i = 16; i < 24; i++) fprintf(stderr, " %02X", chr[i]);
    fprintf(stderr, "\n");
}

// The CPU, work RAM, the board's registers, the port and the units as the power finds them.
static void machine_power(void) {
    core_reset();
    ppu_power();
    apu_power();
    cpu_power();
}

// Power-on of the loaded board, the same at start-up, at Ctrl+R and in the tests: a battery's
// RAM outlives the power, everything else starts again.
void power_on(void) {
    machine_power();
    if (!battery) memset(prgram, 0, sizeof prgram);
    if (chr_is_ram) memset(chr, 0, chr_size);
    ppu_chr_changed();
    genie_build();
    cart_apply();
    PC = (uint16_t)rd(0xFFFC);
    PC = (uint16_t)(PC | rd(0xFFFD) << 8);
    if (start_pc >= 0) PC = (uint16_t)start_pc;
    cyc = 7;
    owed_vbl = cyc_vbl();
}

// Puts every module back to where a process starts, so that a second run in one process
// starts like the first.
void core_power(void) {
    chr_win[0] = chr_win[1] = nullptr;
    memset(nt_off, 0, sizeof nt_off);
    chr_is_ram = 0;
    machine_power();
    cyc = 0;
    stat_native = stat_interp = stat_blocks = stat_steps = 0;
    PC = 0;
    memset(prgram, 0, sizeof prgram);
    sram_dirty = 0;
    files_reset();
    pad_state = 0;
    use_blocks = 0;
    interp_asked = 0;
    ask = ASK_NONE;
    missing_log = nullptr; // closed with the outputs at the end of its run
    free(missing_seen);
    missing_seen = nullptr;
}

static void choose_mode(void) {
    const char *mode = "interpretador";
    if (interp_asked) {
        use_blocks = 0;
    } else if (gg_on) {
        // a block has the bytes it was made from built in, so a patched byte would go unseen
        use_blocks = 0;
        fprintf(stderr, "[recomp] codigos Game Genie ativos: usando o interpretador (funciona igual).\n");
    } else if (PRG_SIZE != 0 && PRG_SIZE == prg_size && prg_hash() == PRG_HASH) {
        // without memory for the blocks' table the interpreter runs the game, which works the same
        use_blocks = blocks_ready();
        if (use_blocks) mode = "codigo nativo recompilado";
    } else {
        use_blocks = 0;
        fprintf(stderr, "[recomp] esta ROM nao e a que foi recompilada: usando o interpretador (funciona igual).\n");
    }
    fprintf(stderr, "[recomp] modo: %s | mapper %d | PRG %uKB\n", mode, mapper, prg_size >> 10);
}

// A trace follows the running game: a new one starts with nothing seen.
static void trace_game(void) {
    if (!missing_log) return;
    free(missing_seen);
    missing_seen = (uint8_t *)calloc(prg_size, 1);
    if (!missing_seen) {
        out_failed(missing_log);
        missing_log = nullptr;
    }
}

static void trace_close(void) {
    trace_flush();
    missing_log = nullptr;
}

// A ROM opened from the window replaces the running one as one named on the command line
// would; one the loader refuses leaves the running game as it was.
static int open_game(const char *path, const char *stored, const char *dir) {
    static char rom[PATH_CAP];
    if (!load_path(path, rom, sizeof rom)) return 0;
    memset(prgram, 0, sizeof prgram);
    sram_dirty = 0;
    take_game(rom, sizeof rom, stored, dir, 0);
    choose_mode();
    trace_game();
    return 1;
}

// Each ask is answered between two frames; the frame on hand (the new game's blank one after
// an open or a restart) is handed over again, so that a paused run stays paused and runs nothing.
static int answer_asks(const char *stored, const char *dir) {
    while (ask != ASK_NONE) {
        int what = ask;
        ask = ASK_NONE;
        save_sav();
        if (what == ASK_SAVE_STATE) {
            ask_ok = state_write(ask_path);
        } else if (what == ASK_LOAD_STATE) {
            ask_ok = state_read(ask_path);
        } else {
            ask_ok = what == ASK_RESTART || open_game(ask_path, stored, dir);
            if (ask_ok) power_on();
        }
        if (what != ASK_SAVE_STATE) ahead_forget();
        if (!plat_frame(ahead_shown(fb), &pad_state)) return 0;
    }
    return 1;
}

// What the command line asks for one run.
struct run_opts {
    int scale, fullscreen, frame_limit, change_rom;
    const char *trace_path, *dump_path, *rom_arg;
};

static run_opts parse_args(int argc, char **argv) {
    run_opts o = {3, 0, -1, 0, nullptr, nullptr, nullptr};
    // an option whose value is missing, as anything else not in the table, is the ROM's path
    for (int i = 1; i < argc; i++) {
        const opt_row *row = opt_find(argv[i], OPT_RUNNER);
        int id = row && (row->kind == V_FLAG || i + 1 < argc) ? (int)(row - OPTIONS) : -1;
        const char *v = id >= 0 && row->kind != V_FLAG ? argv[i + 1] : nullptr;
        switch (id) {
        case O_SCALE: o.scale = arg_int(v); break;
        case O_FULLSCREEN: o.fullscreen = 1; break;
        case O_TRACE: o.trace_path = v; break;
        case O_FRAMES: o.frame_limit = arg_int(v); break;
        case O_DUMP: o.dump_path = v; break;
        case O_INTERP: interp_asked = 1; break;
        case O_TROCAR: o.change_rom = 1; break;
        default: o.rom_arg = argv[i]; continue;
        }
        if (v) i++;
    }
    return o;
}

// The ROM of the run: the one named, else the stored copy, else the picker's; --trocar-rom asks
// even when the stored copy could not be removed. The running ROM's path is copied, since a
// picker's buffer is overwritten by its next call.
static int pick_game(const run_opts *o, const char *stored, const char *dir, const char *self) {
    static char rom[PATH_CAP];
    rom[0] = 0;
    if (o->change_rom && stored[0]) {
        park_save(stored, dir);
        remove_file(stored);
    }
    int from_stored = 0;
    if (o->rom_arg) {
        if (!load_path(o->rom_arg, rom, sizeof rom)) return 0;
    } else if (!o->change_rom && stored[0] && exists_any(stored)) {
        snprintf(rom, sizeof rom, "%s", stored);
        if (load_rom(rom)) {
            from_stored = 1;
        } else {
            set_aside(stored, dir);
            if (!load_path(plat_pick_rom(), rom, sizeof rom)) return 0;
        }
    } else if (!load_path(plat_pick_rom(), rom, sizeof rom)) {
        if (!rom[0]) opt_usage(stderr, self, OPT_RUNNER, USE_SHORT);
        return 0;
    }
    take_game(rom, sizeof rom, stored, dir, from_stored);
    return 1;
}

// How a frame runs: each dispatch on its own, for the instruction log, the trace and the counts;
// with none of them, the interpreter on its own until it must stop, or the native blocks and the
// interpreter's loop handing over to each other until then.
enum { RUN_DISPATCH, RUN_PLAIN, RUN_NATIVE };
static int run_mode(void) {
    if (cpu_log || missing_log || stats_on) return RUN_DISPATCH;
    return use_blocks == 1 ? RUN_NATIVE : RUN_PLAIN;
}

static void run_frame(int mode) {
    frame_done = 0;
    do {
        if (nmi_pending) enter_nmi();
        if (mode == RUN_PLAIN) {
            PC = run_cpu(PC);
        } else if (mode == RUN_NATIVE) {
            PC = run_native(PC);
        } else {
            PC = dispatch(PC);
            take_cycles();
        }
    } while (!frame_done);
    apu_settle();
}

// A frame run only to be shown writes no instruction log and no trace.
static void frame_ahead(void) {
    FILE *log = cpu_log, *trace = missing_log;
    cpu_log = missing_log = nullptr;
    run_frame(run_mode());
    cpu_log = log;
    missing_log = trace;
}

// A frame run again from a kept state, as rewinding does: its sound was heard the first time.
void core_frame(void) {
    run_frame(run_mode());
    apu_n = 0;
}

// Frames until the platform or the frame limit ends the run; returns how many ran.
static uint32_t run_frames(int frame_limit, const char *stored, const char *dir) {
    int mode = run_mode();
    uint32_t frames = 0;
    for (;;) {
        run_frame(mode);
        trace_flush();
        plat_audio(apu_buf, apu_n);
        apu_n = 0;
        if (ahead_begin()) {
            // the frames ahead are not counted as dispatched
            uint64_t counts[4] = {stat_native, stat_interp, stat_blocks, stat_steps};
            for (int i = 0; i < ahead_n; i++) frame_ahead();
            ahead_end();
            stat_native = counts[0], stat_interp = counts[1], stat_blocks = counts[2], stat_steps = counts[3];
        }
        if (!plat_frame(ahead_shown(fb), &pad_state)) break;
        frames++;
        if (!answer_asks(stored, dir)) break;
        if (frames % SAVE_PERIOD == 0) save_sav();
        if (frames >= (uint32_t)frame_limit) break;
    }
    return frames;
}

// The state at the end goes with the other outputs: in place only when the whole run ends well.
static int write_state(const char *path) {
    static uint8_t st[STATE_MAX];
    uint32_t n = state_save(st, sizeof st);
    FILE *f = n ? out_open(path, "wb") : nullptr;
    if (f && fwrite(st, 1, n, f) != n) out_failed(f);
    return f != nullptr;
}

static int exit_reports(const run_opts *o, uint32_t frames) {
    int good = 1;
    if (state_out && !write_state(state_out)) {
        fprintf(stderr, "Nao consegui criar %s\n", state_out);
        good = 0;
    }
    if (o->dump_path) write_ppm(o->dump_path, ahead_shown(fb));
    if (getenv("NES_DEBUG")) debug_line();
    if (o->frame_limit >= 0) fprintf(stderr, "frames=%d fbhash=%08x\n", (int)frames, fb_hash(ahead_shown(fb)));
    return good;
}

// Before anything is read or written: every output replaces only an earlier one of its kind,
// and none is a file the run reads (the ROM, the stored copy, a save, a state, a script) or
// another output, however each is spelt.
static int outputs_apart(const run_opts *o, const char *stored) {
    char sav[PATH_CAP];
    const char *in[3] = {o->rom_arg, stored, state_in};
    for (int i = 0; i < 3; i++) {
        if (!in[i] || !in[i][0]) continue;
        io_input(in[i]);
        // a game's save is read too, and written over at the end
        if (i < 2 && snprintf(sav, sizeof sav, "%s.sav", in[i]) < (int)sizeof sav) io_input(sav);
    }
    const char *out[3] = {o->dump_path, o->trace_path, state_out};
    const int kind[3] = {K_PPM, K_TRACE, K_STATE};
    for (int i = 0; i < 3; i++) {
        if (!out[i]) continue;
        if (!out_free(out[i], kind[i])) return 0;
        io_output(out[i]);
    }
    return io_apart();
}

static int run_main(int argc, char **argv) {
    core_power();
    if (!genie_options(&argc, argv) || !ahead_options(&argc, argv)) return 1;
    run_opts o = parse_args(argc, argv);

    static char stored[PATH_CAP];
    const char *dir = plat_data_dir();
    if (!dir) dir = "";
    stored_copy_path(dir, stored, sizeof stored);
    if (!outputs_apart(&o, stored)) return 1;
    if (!pick_game(&o, stored, dir, argv[0])) return 1;
    choose_mode();
    if (o.trace_path) {
        missing_log = out_open(o.trace_path, "w");
        // a buffer of its own: given none, the C library takes its size from the disk, and a
        // frame's lines would reach the file cut wherever that block fills
        static char trace_buf[1 << 18];
        if (missing_log) setvbuf(missing_log, trace_buf, _IOFBF, sizeof trace_buf);
        trace_game();
    }

    power_on();
    if (!plat_init(o.scale, o.fullscreen)) {
        trace_close();
        return 1;
    }
    if (state_in && !state_read(state_in)) {
        plat_quit();
        trace_close();
        return 1;
    }
    uint32_t frames = run_frames(o.frame_limit, stored, dir);
    int good = exit_reports(&o, frames);
    save_sav();
    plat_quit();
    trace_close();
    return good ? 0 : 1;
}

// Whatever the run wrote takes its name only when it ended well; its files are forgotten after.
int tembrixo_main(int argc, char **argv) {
    int status = run_main(argc, argv);
    if (!outs_finish(status == 0)) status = 1;
    io_reset();
    return status;
}
