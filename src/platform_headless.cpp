// platform_headless: the Runner's services with no window, no sound device and no pacing.
// Adds the automation options: scripted input, WAV, frame and instruction logs, memory dump.
#include "platform_headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "apu.h"
#include "args.h"
#include "core.h"
#include "files.h"
#include "harness.h"
#include "outputs.h"
#include "plat.h"
#include "ppu.h"
#include "runner.h"
#include "script.h"

static char data_dir[PATH_CAP]; // answer of plat_data_dir
static const char *pick_path;   // answer of plat_pick_rom, or null
static FILE *wav;               // every sample, or null
static uint64_t wav_bytes;      // sample bytes written so far
static int wav_seekable;        // a file whose header can be rewritten, not a pipe
static FILE *frame_log;         // one line per frame, or null
static uint32_t frame_no;       // frames completed
static uint32_t samples_hash;   // FNV-1a of this frame's samples, made for the frame log only
static FILE *mem_dump;          // work RAM and PRG RAM at exit, or null

// ---- WAV -------------------------------------------------------------------------------------

static void put32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The sizes stop at the largest the format's 32-bit fields can carry, whole samples.
void wav_header_bytes(uint8_t *h, uint64_t data) {
    if (data > WAV_MAX) data = WAV_MAX;
    memcpy(h, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24);
    put32(h + 24, (uint32_t)SAMPLE_HZ);
    put32(h + 28, (uint32_t)SAMPLE_HZ * 2); // bytes a second: one 16-bit channel
    memcpy(h + 32, "\x02\0\x10\0data", 8);
    put32(h + 4, (uint32_t)(36 + data));
    put32(h + 40, (uint32_t)data);
}

// The header carries the sizes as they stand, so a run that is killed still leaves a playable
// file; a pipe gets one header, with the largest sizes, at the start.
static void wav_header(void) {
    uint8_t h[44];
    wav_header_bytes(h, wav_seekable ? wav_bytes : WAV_MAX);
    if (wav_seekable) fseek(wav, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, wav);
    if (wav_seekable) fseek(wav, 0, SEEK_END);
}

static void wav_open(void) {
    wav_seekable = fseek(wav, 0, SEEK_SET) == 0;
    wav_header();
}

// ---- the services ----------------------------------------------------------------------------

const char *plat_data_dir(void) { return data_dir; }

const char *plat_pick_rom(void) { return pick_path; }

int plat_init(int scale, int fullscreen) {
    (void)scale;
    (void)fullscreen;
    script_rom_check();
    pad_state = script_pad(1);
    return 1;
}

void plat_audio(const int16_t *s, int n) {
    static uint8_t bytes[2 * 8192];
    if (!frame_log && !wav) return;
    if (n > 8192) n = 8192;
    for (int i = 0; i < n; i++) {
        bytes[2 * i] = (uint8_t)s[i];
        bytes[2 * i + 1] = (uint8_t)((uint16_t)s[i] >> 8);
    }
    if (frame_log) samples_hash = fnv1a(bytes, 2 * (size_t)(n > 0 ? n : 0), FNV_BASIS);
    if (wav && n > 0) {
        uint64_t room = WAV_MAX - wav_bytes, len = 2 * (uint64_t)n;
        if (len > room) {
            if (room == 0 || !wav_seekable) return;
            fprintf(stderr, "O WAV chegou ao limite do formato (4 GiB); o resto do som nao foi gravado.\n");
            len = room;
        }
        fwrite(bytes, 1, (size_t)len, wav);
        wav_bytes += len;
        if (wav_seekable) wav_header();
    }
}

// The log follows the machine's own frames; the picture shown may be one run ahead of them.
int plat_frame(const uint32_t *shown, uint8_t *pad) {
    (void)shown;
    frame_no++;
    if (frame_log) {
        fprintf(frame_log, "%u %08x %08x\n", frame_no, log_hash(fb, 256 * 240), samples_hash);
        fflush(frame_log);
    }
    *pad = script_pad(frame_no + 1);
    return 1;
}

void plat_quit(void) {
    if (mem_dump) {
        fwrite(ram, 1, sizeof ram, mem_dump);
        fwrite(prgram, 1, sizeof prgram, mem_dump);
    }
}

// ---- the program -----------------------------------------------------------------------------

// An output's name is refused before the run when something other than an earlier output of
// its kind stands there; it is written beside and takes the name when the run ends well.
static FILE *open_out(const char *path, const char *mode, int kind) {
    if (!out_free(path, kind)) return nullptr;
    FILE *f = out_open(path, mode);
    if (!f) fprintf(stderr, "Nao consegui criar %s\n", path);
    io_output(path);
    return f;
}

// An output of the Runner that is written only at the end, or not at all, is refused at the
// start when its folder is not there, as the outputs opened at once are.
static int folder_for(const char *path) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty() || std::filesystem::is_directory(dir, ec)) return 1;
    fprintf(stderr, "Nao consegui criar %s\n", path);
    return 0;
}

static int frames_arg(const char *v) {
    char *end;
    unsigned long long n = strtoull(v, &end, 10);
    if (v[0] >= '0' && v[0] <= '9' && *end == 0 && n <= (unsigned long long)OPTIONS[O_FRAMES].hi) return 1;
    fprintf(stderr, "Numero invalido para --frames: %s\n", v);
    return 0;
}

// The Runner has put in place what a run that ended well wrote; what is left (a refused line,
// a run that never started) is dropped, the earlier files left as they were.
static void close_all(void) {
    outs_finish(0);
    wav = frame_log = cpu_log = mem_dump = nullptr;
    script_clear();
    io_reset();
}

// The headless program's options are the table's rows for it: its own ones are taken here, the
// Runner's are handed on, and a desktop program's is refused, as is any option not in the
// table, so that a mistyped one is never taken for the ROM's name. An option of this layer is
// added to the table, with its id handled in take_own.
// What the line asks of this layer, kept until the Runner is called.
struct own_opts {
    int stats;
    const char *state_in, *state_out;
};

static int take_own(int id, const char *v, own_opts *o) {
    int ok = 1;
    switch (id) {
    case O_INPUT:
        ok = parse_script(v);
        io_input(v);
        break;
    case O_WAV:
        ok = (wav = open_out(v, "wb+", K_WAV)) != nullptr;
        if (ok) wav_open();
        break;
    case O_FRAME_LOG: ok = (frame_log = open_out(v, "w", K_FRAMES)) != nullptr; break;
    case O_CPU_LOG: ok = (cpu_log = open_out(v, "w", K_CPU)) != nullptr; break;
    case O_START_PC: {
        char *end;
        unsigned long pc = strtoul(v, &end, 16);
        ok = v[0] && *end == 0 && pc <= (unsigned long)OPTIONS[O_START_PC].hi;
        if (!ok)
            fprintf(stderr, "Endereco invalido para --start-pc: %s\n", v);
        else
            start_pc = (int)pc;
        break;
    }
    case O_MEM_DUMP: ok = (mem_dump = open_out(v, "wb", K_MEM)) != nullptr; break;
    case O_DATA_DIR: {
        size_t n = strlen(v);
        int sep = n > 0 && (v[n - 1] == '/' || v[n - 1] == '\\');
        ok = n + 2 < sizeof data_dir;
        if (!ok)
            fprintf(stderr, "Pasta longa demais: %s\n", v);
        else
            snprintf(data_dir, sizeof data_dir, "%s%s", v, (n == 0 || sep) ? "" : "/");
        break;
    }
    case O_PICK:
        pick_path = v;
        io_input(v);
        break;
    case O_STATE_IN: o->state_in = v; break;
    case O_STATE_OUT:
        o->state_out = v;
        ok = folder_for(v);
        break;
    case O_STATS: o->stats = 1; break;
    default: break;
    }
    return ok;
}

int headless_main(int argc, char **argv) {
    char **rest = (char **)calloc((size_t)argc + 1, sizeof *rest);
    if (!rest) return 1;
    int nrest = 0, ok = 1;
    own_opts own = {0, nullptr, nullptr};
    rest[nrest++] = argv[0];
    data_dir[0] = 0;
    pick_path = nullptr;
    script_clear();
    io_reset();
    wav_bytes = frame_no = samples_hash = 0;
    start_pc = -1;
    for (int i = 1; i < argc && ok; i++) {
        const char *a = argv[i];
        const opt_row *o = opt_find(a, OPT_RUNNER | OPT_HEADLESS);
        int id = o ? (int)(o - OPTIONS) : -1;
        if (id == O_HELP || id == O_VERSION) {
            if (id == O_HELP) opt_help(stdout, "tembrixo-headless", OPT_RUNNER | OPT_HEADLESS, "");
            fputs(VERSION_LINE, stdout);
            free(rest);
            close_all();
            return 0;
        }
        if (!o && opt_find(a, OPT_DESK)) {
            fprintf(stderr, "A opcao %s e so dos programas com janela.\n", a);
            ok = 0;
            break;
        }
        if (!o && a[0] == '-' && a[1]) {
            fprintf(stderr, "Opcao desconhecida: %s (veja --help)\n", a);
            ok = 0;
            break;
        }
        if (o && o->kind != V_FLAG && i + 1 >= argc) {
            fprintf(stderr, "A opcao %s precisa de um valor.\n", a);
            ok = 0;
            break;
        }
        const char *v = o && o->kind != V_FLAG ? argv[i + 1] : nullptr;
        if (!o || !(o->who & OPT_HEADLESS)) {
            rest[nrest++] = argv[i];
            if (v) rest[nrest++] = argv[++i];
            // the Runner's values checked where they can fail quietly
            if (id == O_FRAMES)
                ok = frames_arg(v);
            else if (id == O_DUMP || id == O_TRACE)
                ok = folder_for(v);
            continue;
        }
        if (v) i++;
        ok = take_own(id, v, &own);
    }
    int stats = own.stats;
    const char *in_state = own.state_in, *out_state = own.state_out;
    int status = 1;
    if (ok) {
        rest[nrest] = nullptr;
        state_in = in_state;
        state_out = out_state;
        stats_on = stats;
        status = tembrixo_main(nrest, rest);
        state_in = state_out = nullptr;
        stats_on = 0;
    }
    if (stats && status == 0) {
        uint64_t all = stat_native + stat_interp;
        fprintf(stderr, "[recomp] ciclos nativos: %.1f%% | despachos: %llu blocos, %llu interpretados\n",
                all ? 100.0 * (double)stat_native / (double)all : 0.0, (unsigned long long)stat_blocks,
                (unsigned long long)stat_steps);
    }
    free(rest);
    close_all();
    start_pc = -1;
    return status;
}
