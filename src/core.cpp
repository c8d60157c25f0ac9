// core: the Runner, the iNES loader, the NROM and MMC1 boards, the CPU bus and the CPU state.
// Leaves out the instruction set, the picture and sound units, files, saved states and the platform.
#include "core.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ahead.h"
#include "apu.h"
#include "args.h"
#include "core_hooks.h"
#include "files.h"
#include "generated.h"
#include "genie.h"
#include "harness.h"
#include "ops.h"
#include "plat.h"
#include "ppu.h"
#include "state.h"

// CPU state
uint8_t A, X, Y, S = 0xFD;          // accumulator, index registers, stack pointer
uint8_t fN, fV, fD, fZ, fC, fI = 1; // flags
uint32_t cyc;                       // cycles not yet handed to the units
uint8_t ram[2048];                  // work RAM
static uint16_t PC;                 // the Runner's program counter

// cartridge
uint8_t *prg;            // PRG ROM inside the file image
uint32_t prg_size;       // PRG ROM bytes
uint8_t *chr;            // CHR ROM inside the image, or CHR RAM
uint32_t chr_size;       // CHR bytes
int mapper;              // board number
int hdr_vertical;        // NROM mirroring
int battery;             // PRG RAM is saved
static uint8_t *image;   // the accepted file, kept for the whole run
static size_t image_len; // its bytes
static uint8_t *chr_ram; // CHR RAM block of a board without CHR ROM
uint8_t prgram[8192];    // PRG RAM
int sram_dirty;          // written since the last save

uint8_t *prg_win[2];      // PRG windows at $8000 and $C000
uint8_t mm_ctrl = 0x0C;   // MMC1 control: mirroring, PRG mode, CHR mode
uint8_t mm_chr0, mm_chr1; // MMC1 CHR banks for $0000 and $1000
uint8_t mm_prg;           // MMC1 PRG bank
uint8_t mm_shift = 0x10;  // MMC1 serial shift register with its marker bit

// controller port
uint8_t pad_state;        // controller 1 as the platform left it
static uint8_t strobe;    // bit 0 of the last $4016 write
static uint8_t pad_shift; // controller shift register

// the Runner
static int use_blocks;        // 0 interpreter, 1 native blocks
static int interp_asked;      // --interp was given, for every game of the run
static FILE *missing_log;     // missing-block trace
static uint8_t *missing_seen; // per PRG offset: already traced
uint64_t cyc_total;           // cycles handed to the units since reset
uint32_t owed;                // cycles of finished instructions not yet handed to the units
uint32_t owed_vbl;            // owed at which the picture unit reaches vertical blank
int ask;                      // request of a desktop layer
char ask_path[1100];          // its ROM path
int ask_ok;                   // its outcome

// hooks of the headless harness
FILE *cpu_log;                     // instruction log
int start_pc = -1;                 // first PC instead of the reset vector
uint64_t stat_native, stat_interp; // cycles run in native blocks and by the interpreter
uint64_t stat_blocks, stat_steps;  // dispatches of each kind
int stats_on;                      // the counts are wanted: every instruction is dispatched
const char *state_in;              // state to start from
const char *state_out;             // state to leave at the end

// nametable offsets per mirroring: one screen low, one screen high, vertical, horizontal
// clang-format off
static const uint16_t M[4][4] = {
    {0x000, 0x000, 0x000, 0x000},
    {0x400, 0x400, 0x400, 0x400},
    {0x000, 0x400, 0x000, 0x400},
    {0x000, 0x000, 0x400, 0x400},
};
// clang-format on

uint32_t fnv1a(const uint8_t *p, size_t n, uint32_t h) {
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= FNV_PRIME;
    }
    return h;
}

uint32_t prg_hash(void) { return fnv1a(prg, prg_size, FNV_BASIS); }

uint32_t fb_hash(const uint32_t *p) {
    uint32_t h = FNV_BASIS;
    for (int i = 0; i < 256 * 240; i++) {
        uint8_t px[4] = {(uint8_t)p[i], (uint8_t)(p[i] >> 8), (uint8_t)(p[i] >> 16), (uint8_t)(p[i] >> 24)};
        h = fnv1a(px, 4, h);
    }
    return h;
}

// ---- the cartridge -------------------------------------------------------------------------

char load_why[200]; // why the last ROM was refused, as said on standard error

// A refusal is said on standard error and kept for a window to show.
static void refuse(const char *fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    vsnprintf(load_why, sizeof load_why, fmt, ap);
    vfprintf(stderr, fmt, again);
    va_end(again);
    va_end(ap);
}

// A NES 2.0 size: 12 bits of units, or, when the high nibble is all ones, a power of two times
// an odd factor, which may describe far more than any file holds.
static uint64_t nes2_size(uint8_t lo, uint8_t hi, uint32_t unit) {
    if (hi != 0xF) return (uint64_t)(hi << 8 | lo) * unit;
    int e = lo >> 2;
    return e >= 40 ? ~0ull >> 1 : ((uint64_t)1 << e) * (uint64_t)((lo & 3) * 2 + 1);
}

// Bytes 7 to 15 of the original header were unused, and some tools left their names there
// ("DiskDude!"): such a byte 7 says nothing of the mapper. NES 2.0 marks itself in byte 7 and
// adds the mapper's high bits and the sizes' high nibbles.
int ines_read(const uint8_t *h, ines_hdr *out) {
    if (memcmp(h, "NES\x1A", 4) != 0) return 0;
    int nes2 = (h[7] & 0x0C) == 0x08;
    int junk = !nes2 && ((h[7] & 0x0C) == 0x04 || h[12] || h[13] || h[14] || h[15]);
    out->mapper = (junk ? 0 : h[7] & 0xF0) | h[6] >> 4;
    out->prg_size = h[4] * 16384ull;
    out->chr_size = h[5] * 8192ull;
    if (nes2) {
        out->mapper |= (h[8] & 0x0F) << 8;
        out->prg_size = nes2_size(h[4], h[9] & 0x0F, 16384);
        out->chr_size = nes2_size(h[5], h[9] >> 4, 8192);
    }
    out->start = (h[6] & 4) ? INES_HEAD + 512 : INES_HEAD;
    out->vertical = h[6] & 1;
    out->battery = (h[6] >> 1) & 1;
    return 1;
}

// The whole file is read and checked before the running game is touched, so a refused ROM
// leaves it as it was.
int load_rom(const char *path) {
    long long len = 0;
    int odd;
    FILE *f = open_regular(path, &len, &odd);
    if (!f) {
        refuse("Nao consegui abrir %s\n", path);
        return 0;
    }
    if (len > ROM_MAX) {
        fclose(f);
        refuse("Arquivo grande demais para uma ROM iNES: %s\n", path);
        return 0;
    }
    uint8_t *img = (uint8_t *)malloc(len > 0 ? (size_t)len : 1);
    if (!img || fread(img, 1, (size_t)len, f) != (size_t)len) {
        fclose(f);
        free(img);
        refuse("Nao consegui ler %s\n", path);
        return 0;
    }
    fclose(f);
    ines_hdr h;
    if (len < (long long)INES_HEAD || !ines_read(img, &h)) {
        free(img);
        refuse("Arquivo nao e uma ROM iNES valida.\n");
        return 0;
    }
    if (h.mapper > 1) {
        free(img);
        refuse("Mapper %d nao suportado (so NROM e MMC1).\n", h.mapper);
        return 0;
    }
    // The header's sizes must be backed by the file, or the windows would read past it.
    uint64_t need = h.start + h.prg_size + h.chr_size;
    if (h.prg_size == 0) {
        free(img);
        refuse("ROM sem PRG (tamanho 0): nada para executar.\n");
        return 0;
    }
    if ((uint64_t)len < need) {
        free(img);
        refuse("ROM truncada: o cabecalho pede %llu bytes e o arquivo tem %ld.\n", (unsigned long long)need, (long)len);
        return 0;
    }
    // the boards see PRG in 16 KB banks and CHR in 8 KB ones; NES 2.0 can name other sizes
    if (h.prg_size % 16384 || h.chr_size % 8192) {
        free(img);
        refuse("Tamanho de PRG ou CHR que a placa nao tem: %s\n", path);
        return 0;
    }
    uint8_t *cram = nullptr;
    if (!h.chr_size && !(cram = (uint8_t *)calloc(8192, 1))) {
        free(img);
        refuse("Nao consegui ler %s\n", path);
        return 0;
    }
    free(image);
    free(chr_ram);
    image = img;
    image_len = (size_t)len;
    chr_ram = cram;
    mapper = h.mapper;
    hdr_vertical = h.vertical;
    battery = h.battery;
    prg = img + h.start;
    prg_size = (uint32_t)h.prg_size;
    chr = cram ? cram : prg + prg_size;
    chr_size = cram ? 8192 : (uint32_t)h.chr_size;
    chr_is_ram = cram != nullptr;
    return 1;
}

const uint8_t *cart_image(size_t *len) {
    *len = image_len;
    return image;
}

void mmc1_apply(void) {
    memcpy(nt_off, M[mm_ctrl & 3], sizeof nt_off);
    uint32_t nb = prg_size / 16384, p = mm_prg & 0x0F;
    if ((mm_ctrl & 0x0C) == 0x0C) {
        prg_win[0] = prg + (p % nb) * 16384;
        prg_win[1] = prg + (nb - 1) * 16384;
    } else if (mm_ctrl & 0x08) {
        prg_win[0] = prg;
        prg_win[1] = prg + (p % nb) * 16384;
    } else {
        uint32_t e = p & ~1u;
        prg_win[0] = prg + (e % nb) * 16384;
        prg_win[1] = prg + ((e + 1) % nb) * 16384;
    }
    uint32_t nc = chr_size / 4096;
    if (mm_ctrl & 0x10) {
        chr_win[0] = chr + (mm_chr0 % nc) * 4096;
        chr_win[1] = chr + (mm_chr1 % nc) * 4096;
    } else {
        uint32_t e = mm_chr0 & ~1u;
        chr_win[0] = chr + (e % nc) * 4096;
        chr_win[1] = chr + ((e + 1) % nc) * 4096;
    }
    if (gg_on) genie_windows();
}

static void mmc1_write(int a, int v) {
    if (v & 0x80) {
        mm_ctrl |= 0x0C;
        mm_shift = 0x10;
        mmc1_apply();
        return;
    }
    uint8_t n = (uint8_t)(((v & 1) << 4) | (mm_shift >> 1));
    if (!(mm_shift & 1)) {
        mm_shift = n;
        return;
    }
    switch ((a >> 13) & 3) {
    case 0: mm_ctrl = n; break;
    case 1: mm_chr0 = n; break;
    case 2: mm_chr1 = n; break;
    default: mm_prg = n; break;
    }
    mm_shift = 0x10;
    mmc1_apply();
}

static void nrom_setup(void) {
    prg_win[0] = prg;
    prg_win[1] = prg_size > 16384 ? prg + 16384 : prg;
    chr_win[0] = chr;
    chr_win[1] = chr + 4096;
    memcpy(nt_off, M[hdr_vertical ? 2 : 3], sizeof nt_off);
    if (gg_on) genie_windows();
}

// the windows follow from the board's registers
void cart_apply(void) {
    if (mapper == 1)
        mmc1_apply();
    else
        nrom_setup();
}

// ---- CPU bus -------------------------------------------------------------------------------

// $2000-$5FFF: the picture unit, the sound unit and the controller port
int rd_io(int a) {
    catch_up();
    if (a < 0x4000) return ppu_read(a & 7);
    if (a == 0x4015) return apu_read(0x4015);
    if (a == 0x4016) {
        int r = 0x40 | (pad_shift & 1);
        if (!strobe) pad_shift = (uint8_t)((pad_shift >> 1) | 0x80);
        return r;
    }
    return 0;
}

// Work RAM and the PRG windows come first; whatever reaches the picture or sound unit, or
// changes what they see (the MMC1 banks and mirroring), first brings them up to date.
int rd(int a) {
    a &= 0xFFFF;
    if (a < 0x2000) return ram[a & 0x7FF];
    if (a >= 0x8000) return prg_win[(a >> 14) & 1][a & 0x3FFF];
    if (a >= 0x6000) return prgram[a & 0x1FFF];
    return rd_io(a);
}

void wr(int a, int v) {
    a &= 0xFFFF;
    v &= 0xFF;
    if (a < 0x2000) {
        ram[a & 0x7FF] = (uint8_t)v;
        return;
    }
    if (a >= 0x8000) {
        if (mapper == 1) {
            catch_up();
            mmc1_write(a, v);
        }
        return;
    }
    if (a >= 0x6000) {
        prgram[a & 0x1FFF] = (uint8_t)v;
        sram_dirty = 1;
        return;
    }
    catch_up();
    if (a < 0x4000) {
        ppu_write(a & 7, (uint8_t)v);
    } else if (a == 0x4014) {
        if (v >= 0x20 && v < 0x60) {
            // the register pages a byte at a time: a read there may see the last byte written
            for (int i = 0; i < 256; i++) ppu_oam_dma((uint8_t)rd(v * 256 + i));
        } else {
            uint8_t page[256];
            for (int i = 0; v >= 0x60 && i < 256; i++) page[i] = (uint8_t)rd(v * 256 + i);
            ppu_oam_page(v < 0x20 ? ram + ((v & 7) << 8) : page);
        }
        cyc += OAM_DMA_CYCLES;
    } else if (a == 0x4016) {
        strobe = (uint8_t)(v & 1);
        pad_shift = pad_state;
    } else if (a <= 0x4017) {
        apu_write((uint16_t)a, (uint8_t)v);
    }
}

// ---- the Runner ----------------------------------------------------------------------------

// The units are handed their cycles late, all at once: before anything can see them (a
// register access in rd or wr, vertical blank), never in the middle of an instruction. So
// an access meets them where they stood when its instruction began, as when they were run
// after every instruction; one call for many cycles gives what many calls give.
void catch_up(void) {
    uint32_t c = owed;
    if (!c) return;
    owed = 0;
    cyc_total += c;
    apu_owe(c);
    ppu_advance((int32_t)(3 * c));
    owed_vbl = cyc_vbl();
}

// cyc is handed to the picture unit as three dots a cycle, after the cycles still owed
uint32_t cyc_vbl(void) { return (uint32_t)(ppu_vbl_dots() + 2) / 3 - owed; }

static uint32_t prg_offset(uint16_t a) {
    int w = (a >> 14) & 1;
    return (uint32_t)(prg_win[w] - (gg_on ? gg_copy[w] : prg)) + (a & 0x3FFF);
}

static void log_missing(uint32_t off, uint16_t a) {
    if (!missing_log || off >= prg_size || missing_seen[off]) return;
    missing_seen[off] = 1;
    fprintf(missing_log, "%u %04X\n", off >> 14, a);
}

// The trace's lines reach the file at the end of each frame, whole: a frame runs at most some
// 15000 instructions, whose lines fit the buffer. A write that fails ends the trace, said once.
static void trace_flush(void) {
    if (missing_log && fflush(missing_log) != 0) {
        fprintf(stderr, "Aviso: nao consegui gravar o rastro de --trace-missing; ele para aqui.\n");
        fclose(missing_log);
        missing_log = nullptr;
    }
}

// Reads an instruction's bytes for the log without the side effects of the registers.
static int peek(int a) {
    a &= 0xFFFF;
    if (a < 0x2000) return ram[a & 0x7FF];
    if (a >= 0x8000) return prg_win[(a >> 14) & 1][a & 0x3FFF];
    if (a >= 0x6000) return prgram[a & 0x1FFF];
    return 0;
}

static void log_instruction(uint16_t pc) {
    int n = OPLEN[peek(pc)];
    char bytes[16] = "";
    for (int i = 0; i < n; i++) snprintf(bytes + i * 3, sizeof bytes - i * 3, "%02X ", peek(pc + i));
    fprintf(cpu_log, "%04X  %-10s%-32sA:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu\n", pc, bytes, "", A, X, Y,
            status_byte(0), S, (unsigned long long)(cyc_total + owed + cyc));
}

// With no blocks and no trace the PRG offset is not needed.
static uint16_t dispatch(uint16_t pc) {
    if (cpu_log) log_instruction(pc);
    if (pc >= 0x8000 && (use_blocks == 1 || missing_log)) {
        uint32_t off = prg_offset(pc);
        if (use_blocks == 1 && off < PRG_SIZE && blk_pc[off] == pc && blk_fn[off]) {
            // a block may hand its cycles to the units' account before an access to them
            uint64_t c0 = cyc_total + owed + cyc;
            uint16_t next = blk_fn[off](pc);
            stat_native += cyc_total + owed + cyc - c0;
            stat_blocks++;
            return next;
        }
        log_missing(off, pc);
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
    FILE *f = open_output(path, "wb");
    if (!f) return;
    static uint8_t rgb[256 * 240 * 3];
    for (int i = 0; i < 256 * 240; i++) {
        rgb[i * 3] = (uint8_t)(pic[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(pic[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)pic[i];
    }
    fputs("P6\n256 240\n255\n", f);
    fwrite(rgb, 1, sizeof rgb, f);
    fclose(f);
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
    A = X = Y = 0;
    S = 0xFD;
    fN = fV = fD = fZ = fC = 0;
    fI = 1;
    cyc_total = 0;
    owed = 0;
    memset(ram, 0, sizeof ram);
    mm_ctrl = 0x0C;
    mm_chr0 = mm_chr1 = mm_prg = 0;
    mm_shift = 0x10;
    strobe = pad_shift = 0;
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
    if (missing_log) fclose(missing_log);
    missing_log = nullptr;
    free(missing_seen);
    missing_seen = nullptr;
}

// The CPU, work RAM, the cartridge's RAM and registers and the controller port; the windows
// follow from the registers.
void core_state(st_rec *r) {
    uint8_t cpu[11] = {A, X, Y, S, fN, fV, fD, fZ, fC, fI, 0};
    st_bytes(r, cpu, sizeof cpu);
    A = cpu[0], X = cpu[1], Y = cpu[2], S = cpu[3];
    fN = cpu[4], fV = cpu[5], fD = cpu[6], fZ = cpu[7], fC = cpu[8], fI = cpu[9];
    st_check(r, (fN | fV | fD | fZ | fC | fI) <= 1);
    st_bytes(r, &PC, sizeof PC);
    st_bytes(r, &cyc, sizeof cyc);
    // an instruction's cycles, an OAM DMA and an interrupt's at most: more would overflow the
    // picture unit's count, or freeze the run
    st_check(r, cyc < 2 * OAM_DMA_CYCLES);
    st_bytes(r, &cyc_total, sizeof cyc_total);
    st_bytes(r, ram, sizeof ram);
    st_bytes(r, prgram, sizeof prgram);
    if (chr_is_ram && st_bytes_changed(r, chr, chr_size)) ppu_chr_changed();
    uint8_t board[8] = {mm_ctrl, mm_chr0, mm_chr1, mm_prg, mm_shift, pad_state, strobe, pad_shift};
    st_bytes(r, board, sizeof board);
    mm_ctrl = board[0], mm_chr0 = board[1], mm_chr1 = board[2], mm_prg = board[3], mm_shift = board[4];
    pad_state = board[5], strobe = board[6], pad_shift = board[7];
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
        use_blocks = 1;
        mode = "codigo nativo recompilado";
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
        fclose(missing_log);
        missing_log = nullptr;
    }
}

static void trace_close(void) {
    trace_flush();
    if (missing_log) fclose(missing_log);
    missing_log = nullptr;
}

// A path that does not fit its buffer is refused, never cut short into another file's name.
static int load_path(const char *path, char *rom, size_t romsz) {
    if (!path) return 0;
    if (snprintf(rom, romsz, "%s", path) >= (int)romsz) {
        refuse("Nao consegui abrir %s\n", path);
        return 0;
    }
    return load_rom(rom);
}

// A ROM opened from the window replaces the running one as one named on the command line
// would; one the loader refuses leaves the running game as it was.
static int open_game(const char *path, const char *stored, const char *dir) {
    static char rom[1100];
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
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int more = i + 1 < argc;
        if (!strcmp(a, "--scale") && more)
            o.scale = arg_int(argv[++i]);
        else if (!strcmp(a, "--fullscreen"))
            o.fullscreen = 1;
        else if (!strcmp(a, "--trace-missing") && more)
            o.trace_path = argv[++i];
        else if (!strcmp(a, "--frames") && more)
            o.frame_limit = arg_int(argv[++i]);
        else if (!strcmp(a, "--dump") && more)
            o.dump_path = argv[++i];
        else if (!strcmp(a, "--interp"))
            interp_asked = 1;
        else if (!strcmp(a, "--trocar-rom"))
            o.change_rom = 1;
        else
            o.rom_arg = a;
    }
    return o;
}

// The ROM of the run: the one named, else the stored copy, else the picker's; --trocar-rom asks
// even when the stored copy could not be removed. The running ROM's path is copied, since a
// picker's buffer is overwritten by its next call.
static int pick_game(const run_opts *o, const char *stored, const char *dir, const char *self) {
    static char rom[1100];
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
        if (!rom[0])
            fprintf(stderr, "uso: %s [--scale N] [--fullscreen] [--interp] [--trace-missing arq] sua_rom.nes\n", self);
        return 0;
    }
    take_game(rom, sizeof rom, stored, dir, from_stored);
    return 1;
}

// with no log, no trace and no blocks the interpreter runs on its own until it must stop
static int plain_run(void) { return !cpu_log && !missing_log && use_blocks != 1 && !stats_on; }

static void run_frame(int plain) {
    frame_done = 0;
    do {
        if (nmi_pending) enter_nmi();
        if (plain) {
            PC = run_cpu(PC);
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
    run_frame(plain_run());
    cpu_log = log;
    missing_log = trace;
}

// A frame run again from a kept state, as rewinding does: its sound was heard the first time.
void core_frame(void) {
    run_frame(plain_run());
    apu_n = 0;
}

// Frames until the platform or the frame limit ends the run; returns how many ran.
static uint32_t run_frames(int frame_limit, const char *stored, const char *dir) {
    int plain = plain_run();
    uint32_t frames = 0;
    for (;;) {
        run_frame(plain);
        trace_flush();
        plat_audio(apu_buf, apu_n);
        apu_n = 0;
        if (ahead_begin()) {
            for (int i = 0; i < ahead_n; i++) frame_ahead();
            ahead_end();
        }
        if (!plat_frame(ahead_shown(fb), &pad_state)) break;
        frames++;
        if (!answer_asks(stored, dir)) break;
        if (frames % SAVE_PERIOD == 0) save_sav();
        if (frames >= (uint32_t)frame_limit) break;
    }
    return frames;
}

static void exit_reports(const run_opts *o, uint32_t frames) {
    if (state_out && !state_write(state_out)) fprintf(stderr, "Nao consegui criar %s\n", state_out);
    if (o->dump_path) write_ppm(o->dump_path, ahead_shown(fb));
    if (getenv("NES_DEBUG")) debug_line();
    if (o->frame_limit >= 0) fprintf(stderr, "frames=%d fbhash=%08x\n", (int)frames, fb_hash(ahead_shown(fb)));
}

int tembrixo_main(int argc, char **argv) {
    core_power();
    if (!genie_options(&argc, argv) || !ahead_options(&argc, argv)) return 1;
    run_opts o = parse_args(argc, argv);

    static char stored[1100];
    const char *dir = plat_data_dir();
    if (!dir) dir = "";
    stored_copy_path(dir, stored, sizeof stored);
    if (!pick_game(&o, stored, dir, argv[0])) return 1;
    choose_mode();
    if (o.trace_path) {
        missing_log = open_output(o.trace_path, "w");
        if (missing_log) setvbuf(missing_log, nullptr, _IOFBF, 1 << 18);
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
    exit_reports(&o, frames);
    save_sav();
    plat_quit();
    trace_close();
    return 0;
}
