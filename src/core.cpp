// core: the cartridge (the iNES loader, the NROM and MMC1 boards), the CPU bus and the CPU state.
// Leaves out the Runner, the instruction set, the picture and sound units, files and saved states.
#include "core.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "bus.h"
#include "core_hooks.h"
#include "files.h"
#include "genie.h"
#include "ppu.h"
#include "state.h"

// CPU state
uint8_t A, X, Y, S = 0xFD;          // accumulator, index registers, stack pointer
uint8_t fN, fV, fD, fZ, fC, fI = 1; // flags
uint32_t cyc;                       // cycles not yet handed to the units
uint8_t ram[2048];                  // work RAM
uint16_t PC;                        // the program counter between two dispatches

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

// the units' account
uint64_t cyc_total; // cycles handed to the units since reset
uint32_t owed;      // cycles of finished instructions not yet handed to the units
uint32_t owed_vbl;  // owed at which the picture unit reaches vertical blank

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

// A word-wide hash of the pixel values, four lanes at a time: the frame log hashes every frame,
// and FNV-1a, a byte at a time in one chain, cost more than the emulation. Each step multiplies
// by an odd number and folds the high half down, so a change in any bit reaches the result.
static uint64_t mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

uint32_t log_hash(const uint32_t *p, size_t n) {
    uint64_t h[4] = {1, 2, 3, 4};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 4; k++) h[k] = mix(h[k], p[i + 2 * k] | (uint64_t)p[i + 2 * k + 1] << 32);
    uint64_t r = n;
    for (; i < n; i++) r = mix(r, p[i]);
    for (int k = 0; k < 4; k++) r = mix(r, h[k]);
    return (uint32_t)r;
}

void pic_rgb(const uint32_t *pic, uint8_t *rgb) {
    for (int i = 0; i < 256 * 240; i++) {
        rgb[3 * i] = (uint8_t)(pic[i] >> 16);
        rgb[3 * i + 1] = (uint8_t)(pic[i] >> 8);
        rgb[3 * i + 2] = (uint8_t)pic[i];
    }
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

// A path that does not fit its buffer is refused, never cut short into another file's name.
int load_path(const char *path, char *rom, size_t romsz) {
    if (!path) return 0;
    if (snprintf(rom, romsz, "%s", path) >= (int)romsz) {
        refuse("Nao consegui abrir %s\n", path);
        return 0;
    }
    return load_rom(rom);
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
    if (is_ppu((uint16_t)a)) return ppu_read(ppu_reg((uint16_t)a));
    if (a == APU_STATUS) return apu_read(APU_STATUS);
    if (a == PAD_PORT) {
        int r = 0x40 | (pad_shift & 1);
        if (!strobe) pad_shift = (uint8_t)((pad_shift >> 1) | 0x80);
        return r;
    }
    return 0;
}

// Work RAM and the PRG windows come first; whatever reaches the picture or sound unit, or
// changes what they see (the MMC1 banks and mirroring), first brings them up to date.
int rd(int a) {
    return bus_rd((uint16_t)a, [](uint16_t d) { return (uint8_t)rd_io(d); });
}

void wr(int a, int v) {
    uint16_t m = (uint16_t)a;
    v &= 0xFF;
    switch (bus_region(m)) {
    case BUS_RAM: ram_wr(m, (uint8_t)v); return;
    case BUS_PRGRAM: prgram_wr(m, (uint8_t)v); return;
    case BUS_PRG:
        if (mapper == 1) {
            catch_up();
            mmc1_write(m, v);
        }
        return;
    }
    catch_up();
    if (is_ppu(m)) {
        ppu_write(ppu_reg(m), (uint8_t)v);
    } else if (m == OAM_DMA) {
        uint16_t from = (uint16_t)(v << 8);
        if (dev_rd(from)) {
            // the register pages a byte at a time: a read there may see the last byte written
            for (int i = 0; i < 256; i++) ppu_oam_dma((uint8_t)rd(from + i));
        } else {
            // a page of memory lies whole in work RAM, PRG RAM or one window
            ppu_oam_page(from < RAM_END ? ram_at(from) : mem_run(from, 256));
        }
        cyc += OAM_DMA_CYCLES;
    } else if (m == PAD_PORT) {
        strobe = (uint8_t)(v & 1);
        pad_shift = pad_state;
    } else if (m <= APU_LAST) {
        apu_write(m, (uint8_t)v);
    }
}

// ---- the units' account -------------------------------------------------------------------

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

// The CPU, work RAM, the board's registers and the port as the power finds them; the units
// are the Runner's to power.
void core_reset(void) {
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
}

// The CPU, work RAM and PRG RAM as states hold them; CHR RAM follows when the board has it, then
// CORE_BOARD. The spare byte was kept by the first format and is never read.
static const st_field CORE_CPU[] = {
    st_val("A", &A, ST_U8),
    st_val("X", &X, ST_U8),
    st_val("Y", &Y, ST_U8),
    st_val("S", &S, ST_U8),
    st_val("fN", &fN, ST_U8, 0, 1),
    st_val("fV", &fV, ST_U8, 0, 1),
    st_val("fD", &fD, ST_U8, 0, 1),
    st_val("fZ", &fZ, ST_U8, 0, 1),
    st_val("fC", &fC, ST_U8, 0, 1),
    st_val("fI", &fI, ST_U8, 0, 1),
    st_spare("cpu_spare"),
    st_val("PC", &PC, ST_U16),
    // an instruction's cycles, an OAM DMA and an interrupt's at most: more would overflow the
    // picture unit's count, or freeze the run
    st_val("cyc", &cyc, ST_U32, 0, 2 * OAM_DMA_CYCLES - 1),
    st_val("cyc_total", &cyc_total, ST_U64),
    st_row("ram", ram, ST_U8, sizeof ram),
    st_row("prgram", prgram, ST_U8, sizeof prgram),
};

// The cartridge's registers and the controller port; the windows follow from the registers.
// clang-format off
static const st_field CORE_BOARD[] = {
    st_val("mm_ctrl", &mm_ctrl, ST_U8),
    st_val("mm_chr0", &mm_chr0, ST_U8),
    st_val("mm_chr1", &mm_chr1, ST_U8),
    st_val("mm_prg", &mm_prg, ST_U8),
    st_val("mm_shift", &mm_shift, ST_U8),
    st_val("pad_state", &pad_state, ST_U8),
    st_val("strobe", &strobe, ST_U8),
    st_val("pad_shift", &pad_shift, ST_U8),
};
// clang-format on

void core_state(st_rec *r) {
    st_fields(r, CORE_CPU);
    if (chr_is_ram && st_bytes_changed(r, "chr_ram", chr, chr_size)) ppu_chr_changed();
    st_fields(r, CORE_BOARD);
}
