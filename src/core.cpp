// core: the Runner, the iNES loader, the NROM and MMC1 boards, the CPU bus and the CPU state.
// Leaves out the instruction set, the picture and sound units and everything of the platform.
#include "core.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "apu.h"
#include "generated.h"
#include "plat.h"
#include "ppu.h"

// CPU state
uint8_t A, X, Y, S = 0xFD;          // accumulator, index registers, stack pointer
uint8_t fN, fV, fD, fZ, fC, fI = 1; // flags
uint32_t cyc;                       // cycles not yet handed to the units
uint8_t ram[2048];                  // work RAM
static uint16_t PC;                 // the Runner's program counter

// cartridge
uint8_t *prg;                // PRG ROM inside the file image
uint32_t prg_size;           // PRG ROM bytes
uint8_t *chr;                // CHR ROM inside the image, or CHR RAM
uint32_t chr_size;           // CHR bytes
int mapper;                  // board number
int hdr_vertical;            // NROM mirroring
int battery;                 // PRG RAM is saved
static uint8_t *image;       // the accepted file, kept for the whole run
static uint8_t *chr_ram;     // CHR RAM block of a board without CHR ROM

uint8_t prgram[8192];        // PRG RAM
int sram_dirty;              // written since the last save
char sav_path[1024];         // save file

uint8_t *prg_win[2];         // PRG windows at $8000 and $C000
uint8_t mm_ctrl = 0x0C;      // MMC1 control: mirroring, PRG mode, CHR mode
uint8_t mm_chr0, mm_chr1;    // MMC1 CHR banks for $0000 and $1000
uint8_t mm_prg;              // MMC1 PRG bank
uint8_t mm_shift = 0x10;     // MMC1 serial shift register with its marker bit

uint8_t pad_state;           // controller 1 as the platform left it
static uint8_t strobe;       // bit 0 of the last $4016 write
static uint8_t pad_shift;    // controller shift register

int use_blocks;                      // -1, 0 or 1
static FILE *missing_log;            // missing-block trace
static uint8_t *missing_seen;        // per PRG offset: already traced

FILE *cpu_log;               // instruction log of the headless tool
int start_pc = -1;           // first PC instead of the reset vector
static uint64_t cyc_total;   // cycles handed to the units since reset, for the instruction log
uint32_t owed;               // cycles of finished instructions not yet handed to the units
uint32_t owed_vbl;           // owed at which the picture unit reaches vertical blank

// nametable offsets per mirroring: one screen low, one screen high, vertical, horizontal
static const uint16_t M[4][4] = {
    {0x000, 0x000, 0x000, 0x000},
    {0x400, 0x400, 0x400, 0x400},
    {0x000, 0x400, 0x000, 0x400},
    {0x000, 0x000, 0x400, 0x400},
};

uint32_t fnv1a(const uint8_t *p, size_t n, uint32_t h)
{
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// ---- loading, copying, saving -------------------------------------------------------------

int load_rom(const char *path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    long len = -1;
    if (fseek(f, 0, SEEK_END) == 0) len = ftell(f);
    if (len < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        fprintf(stderr, "Nao consegui ler %s\n", path);
        return 0;
    }
    uint8_t *img = (uint8_t *)malloc(len > 0 ? (size_t)len : 1);
    if (!img || fread(img, 1, (size_t)len, f) != (size_t)len) {
        fclose(f);
        free(img);
        fprintf(stderr, "Nao consegui ler %s\n", path);
        return 0;
    }
    fclose(f);
    if (len <= 15 || memcmp(img, "NES\x1A", 4) != 0) {
        free(img);
        fprintf(stderr, "Arquivo nao e uma ROM iNES valida.\n");
        return 0;
    }
    hdr_vertical = img[6] & 1;
    battery = (img[6] >> 1) & 1;
    mapper = (img[7] & 0xF0) | (img[6] >> 4);
    prg_size = img[4] * 16384u;
    chr_size = img[5] * 8192u;
    if (mapper > 1) {
        free(img);
        fprintf(stderr, "Mapper %d nao suportado (so NROM e MMC1).\n", mapper);
        return 0;
    }
    // The header's sizes must be backed by the file, or the windows would read past it.
    uint32_t start = (img[6] & 4) ? 528u : 16u;
    uint64_t need = (uint64_t)start + prg_size + chr_size;
    if (prg_size == 0) {
        free(img);
        fprintf(stderr, "ROM sem PRG (tamanho 0): nada para executar.\n");
        return 0;
    }
    if ((uint64_t)len < need) {
        free(img);
        fprintf(stderr, "ROM truncada: o cabecalho pede %llu bytes e o arquivo tem %ld.\n",
                (unsigned long long)need, len);
        return 0;
    }
    free(image);
    free(chr_ram);
    image = img;
    chr_ram = nullptr;
    prg = img + start;
    if (img[5]) {
        chr = prg + prg_size;
        chr_is_ram = 0;
    } else {
        chr_size = 8192;
        chr_ram = (uint8_t *)calloc(8192, 1);
        if (!chr_ram) {
            fprintf(stderr, "Nao consegui ler %s\n", path);
            return 0;
        }
        chr = chr_ram;
        chr_is_ram = 1;
    }
    return 1;
}

int copy_file(const char *src, const char *dst)
{
    static uint8_t buf[65536];
    FILE *in = fopen(src, "rb");
    if (!in) return 0;
    FILE *out = fopen(dst, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    int good = 1;
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) good = 0;
    if (ferror(in)) good = 0;
    fclose(in);
    if (fclose(out) != 0) good = 0;
    return good;
}

// The save goes to a file beside it first, so a crash or a full disk never leaves a cut save.
void save_sav(void)
{
    if (!battery || !sram_dirty || !sav_path[0]) return;
    char tmp[sizeof sav_path + 8];
    snprintf(tmp, sizeof tmp, "%s.tmp", sav_path);
    FILE *f = fopen(tmp, "wb");
    if (!f) return;
    int good = fwrite(prgram, 1, sizeof prgram, f) == sizeof prgram;
    if (fflush(f) != 0) good = 0;
    if (fclose(f) != 0) good = 0;
    std::error_code ec;
    if (good) std::filesystem::rename(tmp, sav_path, ec);
    if (!good || ec) {
        remove(tmp);
        return;
    }
    sram_dirty = 0;
}

// ---- boards --------------------------------------------------------------------------------

void mmc1_apply(void)
{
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
}

static void mmc1_write(int a, int v)
{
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

static void nrom_setup(void)
{
    prg_win[0] = prg;
    prg_win[1] = prg_size > 16384 ? prg + 16384 : prg;
    chr_win[0] = chr;
    chr_win[1] = chr + 4096;
    memcpy(nt_off, M[hdr_vertical ? 2 : 3], sizeof nt_off);
}

// ---- CPU bus -------------------------------------------------------------------------------

// $2000-$5FFF: the picture unit, the sound unit and the controller port
int rd_io(int a)
{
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
int rd(int a)
{
    a &= 0xFFFF;
    if (a < 0x2000) return ram[a & 0x7FF];
    if (a >= 0x8000) return prg_win[(a >> 14) & 1][a & 0x3FFF];
    if (a >= 0x6000) return prgram[a & 0x1FFF];
    return rd_io(a);
}

void wr(int a, int v)
{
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
        for (int i = 0; i < 256; i++) ppu_oam_dma((uint8_t)rd(v * 256 + i));
        cyc += 513;
    } else if (a == 0x4016) {
        strobe = (uint8_t)(v & 1);
        pad_shift = pad_state;
    } else if (a <= 0x4017) {
        apu_write((uint16_t)a, (uint8_t)v);
    }
}

// ---- the Runner ----------------------------------------------------------------------------

// bit 5 is always set; bit 4 tells an instruction's push (1) from an interrupt's (0)
uint8_t status_byte(int brk)
{
    return (uint8_t)(fN << 7 | fV << 6 | 0x20 | brk << 4 | fD << 3 | fI << 2 | fZ << 1 | fC);
}

// The units are handed their cycles late, all at once: before anything can see them (a
// register access in rd or wr, vertical blank), never in the middle of an instruction. So
// an access meets them where they stood when its instruction began, as when they were run
// after every instruction; one call for many cycles gives what many calls give.
void catch_up(void)
{
    uint32_t c = owed;
    if (!c) return;
    owed = 0;
    cyc_total += c;
    apu_run((int)c);
    ppu_advance((int32_t)(3 * c));
    owed_vbl = (uint32_t)(ppu_vbl_dots() + 2) / 3;
}

// cyc is handed to the picture unit as three dots a cycle, after the cycles still owed
uint32_t cyc_vbl(void)
{
    return (uint32_t)(ppu_vbl_dots() + 2) / 3 - owed;
}

static uint32_t prg_offset(uint16_t a)
{
    return (uint32_t)(prg_win[(a >> 14) & 1] - prg) + (a & 0x3FFF);
}

static void log_missing(uint32_t off, uint16_t a)
{
    if (!missing_log || off >= prg_size || missing_seen[off]) return;
    missing_seen[off] = 1;
    fprintf(missing_log, "%u %04X\n", off >> 14, a);
}

// Reads an instruction's bytes for the log without the side effects of the registers.
static int peek(int a)
{
    a &= 0xFFFF;
    if (a < 0x2000) return ram[a & 0x7FF];
    if (a >= 0x8000) return prg_win[(a >> 14) & 1][a & 0x3FFF];
    if (a >= 0x6000) return prgram[a & 0x1FFF];
    return 0;
}

static void log_instruction(uint16_t pc)
{
    int n = OPLEN[peek(pc)];
    char bytes[16] = "";
    for (int i = 0; i < n; i++)
        snprintf(bytes + i * 3, sizeof bytes - i * 3, "%02X ", peek(pc + i));
    fprintf(cpu_log, "%04X  %-10s%-32sA:%02X X:%02X Y:%02X P:%02X SP:%02X CYC:%llu\n", pc, bytes, "",
            A, X, Y, status_byte(0), S, (unsigned long long)(cyc_total + owed + cyc));
}

// With no blocks and no trace the PRG offset is not needed.
static uint16_t dispatch(uint16_t pc)
{
    if (cpu_log) log_instruction(pc);
    if (pc >= 0x8000 && (use_blocks == 1 || missing_log)) {
        uint32_t off = prg_offset(pc);
        if (use_blocks == 1 && off < PRG_SIZE && blk_pc[off] == pc && blk_fn[off])
            return blk_fn[off](pc);
        log_missing(off, pc);
    }
    return step(pc);
}

static void enter_nmi(void)
{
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

static void write_ppm(const char *path)
{
    FILE *f = fopen(path, "wb");
    if (!f) return;
    static uint8_t rgb[256 * 240 * 3];
    for (int i = 0; i < 256 * 240; i++) {
        rgb[i * 3] = (uint8_t)(fb[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(fb[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)fb[i];
    }
    fputs("P6\n256 240\n255\n", f);
    fwrite(rgb, 1, sizeof rgb, f);
    fclose(f);
}

static void debug_line(void)
{
    fprintf(stderr, "PC=%04X S=%02X mm ctrl=%02X prg=%02X pal:", PC, S, mm_ctrl, mm_prg);
    for (int i = 0; i < 8; i++) fprintf(stderr, " %02X", palram[i]);
    fprintf(stderr, " vram:");
    for (int i = 0; i < 8; i++) fprintf(stderr, " %02X", vram[i]);
    fprintf(stderr, " chr:");
    for (int i = 16; i < 24; i++) fprintf(stderr, " %02X", chr[i]);
    fprintf(stderr, "\n");
}

uint32_t fb_hash(const uint32_t *p)
{
    uint32_t h = 0x811C9DC5;
    for (int i = 0; i < 256 * 240; i++) {
        uint8_t px[4] = {(uint8_t)p[i], (uint8_t)(p[i] >> 8), (uint8_t)(p[i] >> 16),
                         (uint8_t)(p[i] >> 24)};
        h = fnv1a(px, 4, h);
    }
    return h;
}

// Two names of one file must not be told apart by their spelling: copying a file onto
// itself would empty it.
static int same_file(const char *a, const char *b)
{
    if (strcmp(a, b) == 0) return 1;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Puts every module back to its power-on values, so that a second run in one process
// starts like the first.
void core_power(void)
{
    A = X = Y = 0;
    S = 0xFD;
    fN = fV = fD = fZ = fC = 0;
    fI = 1;
    cyc = 0;
    cyc_total = 0;
    owed = 0;
    PC = 0;
    memset(ram, 0, sizeof ram);
    memset(prgram, 0, sizeof prgram);
    sram_dirty = 0;
    sav_path[0] = 0;
    mm_ctrl = 0x0C;
    mm_chr0 = mm_chr1 = mm_prg = 0;
    mm_shift = 0x10;
    pad_state = strobe = pad_shift = 0;
    use_blocks = 0;
    if (missing_log) fclose(missing_log);
    missing_log = nullptr;
    free(missing_seen);
    missing_seen = nullptr;
    ppu_power();
    apu_power();
    cpu_power();
}

// A path that does not fit its buffer is refused, never cut short into another file's name.
static int load_path(const char *path, char *rom, size_t romsz)
{
    if (snprintf(rom, romsz, "%s", path) >= (int)romsz) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    return load_rom(rom);
}

static int load_picked(const char *picked, char *rom, size_t romsz)
{
    return picked && load_path(picked, rom, romsz);
}

int tembrixo_main(int argc, char **argv)
{
    int scale = 3, fullscreen = 0, frame_limit = -1, change_rom = 0;
    const char *trace_path = nullptr, *dump_path = nullptr, *rom_arg = nullptr;
    core_power();
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int more = i + 1 < argc;
        if (!strcmp(a, "--scale") && more) scale = atoi(argv[++i]);
        else if (!strcmp(a, "--fullscreen")) fullscreen = 1;
        else if (!strcmp(a, "--trace-missing") && more) trace_path = argv[++i];
        else if (!strcmp(a, "--frames") && more) frame_limit = atoi(argv[++i]);
        else if (!strcmp(a, "--dump") && more) dump_path = argv[++i];
        else if (!strcmp(a, "--interp")) use_blocks = -1;
        else if (!strcmp(a, "--trocar-rom")) change_rom = 1;
        else rom_arg = a;
    }

    // The running ROM's path is copied, since a picker's buffer is overwritten by its next call.
    static char stored[1100];
    static char rom[1100];
    memset(stored, 0, sizeof stored);
    rom[0] = 0;
    const char *dir = plat_data_dir();
    if (dir && dir[0] && snprintf(stored, sizeof stored, "%s%s.nes", dir, "tembrixo") >= (int)sizeof stored)
        stored[0] = 0;
    if (change_rom && stored[0]) remove(stored);

    int copy = 1;
    if (rom_arg) {
        if (!load_path(rom_arg, rom, sizeof rom)) return 1;
    } else {
        FILE *f = stored[0] ? fopen(stored, "rb") : nullptr;
        if (f) {
            fclose(f);
            snprintf(rom, sizeof rom, "%s", stored);
            if (load_rom(rom)) {
                copy = 0;
            } else {
                remove(stored);
                if (!load_picked(plat_pick_rom(), rom, sizeof rom)) return 1;
            }
        } else if (!load_picked(plat_pick_rom(), rom, sizeof rom)) {
            if (!rom[0])
                fprintf(stderr, "uso: %s [--scale N] [--fullscreen] [--interp] [--trace-missing arq] sua_rom.nes\n",
                        argv[0]);
            return 1;
        }
    }
    if (copy && stored[0]) {
        if (same_file(rom, stored) || copy_file(rom, stored)) snprintf(rom, sizeof rom, "%s", stored);
    }

    if (snprintf(sav_path, sizeof sav_path, "%s.sav", rom) >= (int)sizeof sav_path) sav_path[0] = 0;
    if (battery && sav_path[0]) {
        FILE *f = fopen(sav_path, "rb");
        if (f) {
            size_t got = fread(prgram, 1, sizeof prgram, f);
            (void)got;
            fclose(f);
        }
    }

    const char *mode = "interpretador";
    if (use_blocks == -1) {
        use_blocks = 0;
    } else if (PRG_SIZE != 0 && PRG_SIZE == prg_size && fnv1a(prg, prg_size, 0x811C9DC5) == PRG_HASH) {
        use_blocks = 1;
        mode = "codigo nativo recompilado";
    } else {
        use_blocks = 0;
        fprintf(stderr, "[recomp] esta ROM nao e a que foi recompilada: usando o interpretador (funciona igual).\n");
    }
    fprintf(stderr, "[recomp] modo: %s | mapper %d | PRG %uKB\n", mode, mapper, prg_size >> 10);

    if (trace_path) {
        missing_log = fopen(trace_path, "w");
        if (missing_log) {
            missing_seen = (uint8_t *)calloc(prg_size, 1);
            if (!missing_seen) {
                fclose(missing_log);
                missing_log = nullptr;
            }
        }
    }

    if (mapper == 1) mmc1_apply();
    else nrom_setup();
    if (!plat_init(scale, fullscreen)) {
        if (missing_log) fclose(missing_log);
        missing_log = nullptr;
        return 1;
    }
    PC = (uint16_t)rd(0xFFFC);
    PC = (uint16_t)(PC | rd(0xFFFD) << 8);
    if (start_pc >= 0) PC = (uint16_t)start_pc;
    S = 0xFD;
    fI = 1;
    cyc = 7;
    owed_vbl = cyc_vbl();

    // with no log, no trace and no blocks the interpreter runs on its own until it must stop
    int plain = !cpu_log && !missing_log && use_blocks != 1;
    uint32_t frames = 0;
    for (;;) {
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
        plat_audio(apu_buf, apu_n);
        apu_n = 0;
        if (!plat_frame(fb, &pad_state)) break;
        frames++;
        if (frames % 300 == 0) save_sav();
        if (frames >= (uint32_t)frame_limit) break;
    }

    if (dump_path) write_ppm(dump_path);
    if (getenv("NES_DEBUG")) debug_line();
    if (frame_limit >= 0) fprintf(stderr, "frames=%d fbhash=%08x\n", (int)frames, fb_hash(fb));
    save_sav();
    plat_quit();
    if (missing_log) fclose(missing_log);
    missing_log = nullptr;
    return 0;
}
