// Tests of the picture unit: registers, video memory, frame timing and the scanline renderer.
// Drive it only through its registers, the dot clock and the shared memories; no ROM involved.
#include <gtest/gtest.h>
#include <cstring>
#include "core.h"
#include "ppu.h"
#include "ppu_colour.h"
#include "runner.h"

static uint8_t chrmem[8192]; // CHR of the test cartridge
static int64_t now;          // dots since power-up

static const uint16_t MIR_V[4] = {0x000, 0x400, 0x000, 0x400};
static const uint16_t MIR_H[4] = {0x000, 0x000, 0x400, 0x400};

// the colour table, transcribed independently of the unit's own copy
// clang-format off
// clang-format off
static const uint32_t PAL[64] = {
    0x666666, 0x002A88, 0x1412A7, 0x3B00A4, 0x5C007E, 0x6E0040, 0x6C0600, 0x561D00,
    0x333500, 0x0B4800, 0x005200, 0x004F08, 0x00404D, 0x000000, 0x000000, 0x000000,
    0xADADAD, 0x155FD9, 0x4240FF, 0x7527FE, 0xA01ACC, 0xB71E7B, 0xB53120, 0x994E00,
    0x6B6D00, 0x388700, 0x0C9300, 0x008F32, 0x007C8D, 0x000000, 0x000000, 0x000000,
    0xFFFEFF, 0x64B0FF, 0x9290FF, 0xC676FF, 0xF36AFF, 0xFE6ECC, 0xFE8170, 0xEA9E22,
    0xBCBE00, 0x88D800, 0x5CE430, 0x45E082, 0x48CDDE, 0x4F4F4F, 0x000000, 0x000000,
    0xFFFEFF, 0xC0DFFF, 0xD3D2FF, 0xE8C8FF, 0xFBC2FF, 0xFEC4EA, 0xFECCC5, 0xF7D8A5,
    0xE4E594, 0xCFEF96, 0xBDF4AB, 0xB3F3CC, 0xB5EBF2, 0xB8B8B8, 0x000000, 0x000000,
};
// clang-format on
// clang-format on

// colour numbers the renderer tests use, all with distinct RGB values
enum { BACK = 0x01, BG1 = 0x16, BG2 = 0x2A, BG3 = 0x12, SP1 = 0x27, SP2 = 0x1A, SP3 = 0x24, SQ1 = 0x05 };

static uint32_t px(int colour) { return PAL[colour] | 0xFF000000u; }

static void power(const uint16_t *mir) {
    core_power();
    memset(chrmem, 0, sizeof chrmem);
    chr_win[0] = chrmem;
    chr_win[1] = chrmem + 4096;
    memcpy(nt_off, mir, sizeof nt_off);
    chr_is_ram = 1;
    now = 0;
}

static void run(int64_t dots) {
    ppu_advance((int32_t)dots);
    now += dots;
}

// dots from power-up to (frame, line, dot); each frame begins on the pre-render line 261
static int64_t at(int frame, int line, int dot) {
    return (int64_t)frame * 89342 + (line == 261 ? 0 : 341 * (line + 1)) + dot;
}

static void run_to(int frame, int line, int dot) { run(at(frame, line, dot) - now); }

static void set_addr(uint16_t a) {
    ppu_read(2);
    ppu_write(6, (uint8_t)(a >> 8));
    ppu_write(6, (uint8_t)a);
}

static void poke(uint16_t a, uint8_t d) {
    set_addr(a);
    ppu_write(7, d);
}

static void scroll(int x, int y, int nt) {
    ppu_write(0, (uint8_t)nt);
    ppu_read(2);
    ppu_write(5, (uint8_t)x);
    ppu_write(5, (uint8_t)y);
}

// background palettes all map colour c alike, so attribute bytes never change a pixel
static void standard_palette(void) {
    palram[0] = BACK;
    for (int p = 0; p < 4; p++) {
        palram[p * 4 + 1] = BG1;
        palram[p * 4 + 2] = BG2;
        palram[p * 4 + 3] = BG3;
    }
    palram[0x11] = SP1;
    palram[0x12] = SP2;
    palram[0x13] = SP3;
    palram[0x15] = SQ1;
}

static int bg_colour(uint32_t p) {
    if (p == px(BACK)) return 0;
    if (p == px(BG1)) return 1;
    if (p == px(BG2)) return 2;
    if (p == px(BG3)) return 3;
    return -1;
}

// ---------------------------------------------------------------- registers and memory

TEST(PpuRegs, ReadBufferLagsByOne) {
    power(MIR_V);
    chrmem[0x0010] = 0x11;
    chrmem[0x1FF0] = 0x22;
    chrmem[0x1FF1] = 0x23;
    vram[0x000] = 0x33;
    vram[0x001] = 0x34;
    vram[0x405] = 0x44;
    vram[0x406] = 0x45;
    vram[0x7FE] = 0x55;
    vram[0x7FF] = 0x56;
    struct Case {
        uint16_t a;
        uint8_t first, second;
    } cases[] = {
        {0x1FF0, 0x22, 0x23},                       // pattern table 1
        {0x2000, 0x33, 0x34}, {0x2C05, 0x44, 0x45}, // $2C00 is the second KB under vertical mirroring
        {0x3405, 0x44, 0x45},                       // $3000-$3EFF repeat the nametables
        {0x2FFE, 0x55, 0x56},
    };
    for (const Case &c : cases) {
        set_addr(0x0010);
        ppu_read(7);
        set_addr(c.a);
        EXPECT_EQ(ppu_read(7), 0x11) << std::hex << c.a; // stale buffer
        EXPECT_EQ(ppu_read(7), c.first) << std::hex << c.a;
        EXPECT_EQ(ppu_read(7), c.second) << std::hex << c.a;
    }
}

TEST(PpuRegs, PaletteMirrorsAndFullBytes) {
    power(MIR_V);
    struct Case {
        uint16_t w, r;
        int same;
    } cases[] = {
        {0x3F10, 0x3F00, 1}, {0x3F00, 0x3F10, 1}, {0x3F14, 0x3F04, 1}, {0x3F18, 0x3F08, 1},
        {0x3F0C, 0x3F1C, 1}, {0x3F04, 0x3F14, 1}, {0x3F01, 0x3F11, 0}, {0x3F15, 0x3F05, 0},
        {0x3F00, 0x3F20, 1}, {0x3F05, 0x3FE5, 1}, {0x3F1F, 0x3F0F, 0}, {0x3F13, 0x3FF3, 1},
    };
    for (const Case &c : cases) {
        for (int a = 0; a < 32; a++) poke((uint16_t)(0x3F00 + a), 0);
        poke(c.w, 0xC5);
        set_addr(c.r);
        EXPECT_EQ(ppu_read(7), c.same ? 0xC5 : 0x00) << std::hex << c.w << " -> " << c.r;
    }
}

TEST(PpuRegs, PaletteReadIsImmediateAndFillsBufferFromNametableBelow) {
    static const uint16_t ONE_LOW[4] = {0, 0, 0, 0};
    struct Case {
        const uint16_t *mir;
        uint16_t a;
        int vram_at;
    } cases[] = {
        {MIR_V, 0x3F00, 0x700},
        {ONE_LOW, 0x3F00, 0x300},
        {MIR_H, 0x3F1D, 0x71D},
    };
    for (const Case &c : cases) {
        power(c.mir);
        vram[c.vram_at] = 0xAB;
        vram[c.vram_at ^ 0x400] = 0xCD;
        poke(c.a, 0x2C);
        set_addr(c.a);
        EXPECT_EQ(ppu_read(7), 0x2C);
        set_addr(0x0000); // leaves the buffer alone
        EXPECT_EQ(ppu_read(7), 0xAB);
    }
}

TEST(PpuRegs, AddressIncrementOneOr32AndPastTop) {
    power(MIR_H);
    poke(0x2000, 0x01);
    ppu_write(7, 0x02);
    ppu_write(0, 0x04);
    ppu_write(7, 0x03);
    ppu_write(7, 0x04);
    EXPECT_EQ(vram[0x000], 0x01);
    EXPECT_EQ(vram[0x001], 0x02);
    EXPECT_EQ(vram[0x002], 0x03);
    EXPECT_EQ(vram[0x022], 0x04);

    // $3FFF + 1 = $4000, which reaches pattern byte 0
    ppu_write(0, 0x00);
    chrmem[0] = 0x77;
    vram[0x7FF] = 0x66;
    poke(0x3FFF, 0x3A);
    set_addr(0x3FFF);
    EXPECT_EQ(ppu_read(7), 0x3A);
    EXPECT_EQ(ppu_read(7), 0x66); // buffer from the nametable under $3FFF
    EXPECT_EQ(ppu_read(7), 0x77); // buffer from $4000 = $0000

    // 0x4000 reads later the address is $7F00: bits 14-15 are ignored
    set_addr(0x3F00);
    for (int i = 0; i < 0x4000; i++) ppu_read(7);
    ppu_write(7, 0x19);
    set_addr(0x3F00);
    EXPECT_EQ(ppu_read(7), 0x19);

    // and the 16-bit address wraps to $0000 after $FFFF
    ppu_write(0, 0x04);
    set_addr(0x3FE0);
    for (int i = 0; i < (0x10000 - 0x3FE0) / 32; i++) ppu_read(7);
    ppu_write(0, 0x00);
    ppu_write(7, 0x5A);
    EXPECT_EQ(chrmem[0], 0x5A);
}

TEST(PpuRegs, PatternWritesOnlyWithChrRam) {
    for (int writable = 0; writable <= 1; writable++) {
        power(MIR_V);
        chr_is_ram = writable;
        chrmem[0x1FFF] = 0x10;
        poke(0x1FFF, 0x99);
        ppu_write(7, 0x42); // the address advanced even when the byte was dropped
        EXPECT_EQ(chrmem[0x1FFF], writable ? 0x99 : 0x10);
        EXPECT_EQ(vram[0x000], 0x42);
    }
}

TEST(PpuRegs, StatusReadClearsToggle) {
    power(MIR_H);
    ppu_write(6, 0x21);
    ppu_read(2);
    ppu_write(6, 0x23);
    ppu_write(6, 0x45);
    ppu_write(7, 0x77);
    EXPECT_EQ(vram[0x345], 0x77);

    // $2005 and $2006 share the toggle: after one $2005 write the next $2006 write is a second one
    power(MIR_H);
    ppu_write(6, 0x20);
    ppu_write(6, 0x00);
    ppu_write(5, 0x00);
    ppu_write(6, 0x10);
    ppu_write(7, 0x88);
    EXPECT_EQ(vram[0x010], 0x88);
}

TEST(PpuRegs, UnreadableRegistersReadZero) {
    power(MIR_V);
    for (int r : {0, 1, 3, 5, 6}) {
        ppu_write(r, 0xFF);
        EXPECT_EQ(ppu_read(r), 0) << r;
        EXPECT_EQ(ppu_read(r + 8), 0) << r;
    }
}

TEST(PpuRegs, OamPortAndDma) {
    power(MIR_V);
    ppu_write(3, 0xFE);
    ppu_write(4, 0xA1);
    ppu_write(4, 0xA2); // wraps to 0
    ppu_write(4, 0xA3);
    EXPECT_EQ(oam[0xFE], 0xA1);
    EXPECT_EQ(oam[0xFF], 0xA2);
    EXPECT_EQ(oam[0x00], 0xA3);
    ppu_write(3, 0xFF);
    EXPECT_EQ(ppu_read(4), 0xA2);
    EXPECT_EQ(ppu_read(4), 0xA2);

    ppu_write(3, 0x10);
    for (int i = 0; i < 256; i++) ppu_oam_dma((uint8_t)(i ^ 0x5A));
    EXPECT_EQ(oam[0x10], 0x5A);
    EXPECT_EQ(oam[0xFF], (0xEF ^ 0x5A));
    EXPECT_EQ(oam[0x00], (0xF0 ^ 0x5A));
    EXPECT_EQ(oam[0x0F], (0xFF ^ 0x5A));
    EXPECT_EQ(ppu_read(4), 0x5A); // the address came back to where the copy began
}

TEST(PpuRegs, NmiOnCtrlWriteDuringVblank) {
    struct Case {
        int vblank, old_nmi, set_nmi, read_status_first, want;
    } cases[] = {
        {1, 0, 1, 0, 1}, {1, 1, 1, 0, 0}, {0, 0, 1, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 1, 1, 0},
    };
    for (const Case &c : cases) {
        power(MIR_V);
        ppu_write(0, c.old_nmi ? 0x80 : 0x00);
        run(c.vblank ? at(0, 241, 5) : at(0, 240, 5));
        nmi_pending = 0;
        if (c.read_status_first) ppu_read(2);
        ppu_write(0, c.set_nmi ? 0x80 : 0x00);
        EXPECT_EQ(nmi_pending, (uint32_t)c.want) << c.vblank << c.old_nmi << c.set_nmi << c.read_status_first;
    }
}

// ---------------------------------------------------------------- timing

TEST(PpuTiming, VblankFrameAndNmiInstants) {
    power(MIR_V);
    ppu_write(0, 0x80);
    run(0);
    EXPECT_EQ(frame_done, 0u);
    run(82521);
    EXPECT_EQ(frame_done, 0u);
    EXPECT_EQ(nmi_pending, 0u);
    EXPECT_EQ(ppu_read(2), 0x00);
    run(1);
    EXPECT_EQ(frame_done, 1u);
    EXPECT_EQ(nmi_pending, 1u);
    EXPECT_EQ(ppu_read(2), 0x80);
    EXPECT_EQ(ppu_read(2), 0x00);

    frame_done = nmi_pending = 0;
    ppu_write(0, 0x00);
    run(89341);
    EXPECT_EQ(frame_done, 0u);
    run(1);
    EXPECT_EQ(frame_done, 1u);
    EXPECT_EQ(nmi_pending, 0u); // NMI disabled: flag and frame only
    run(20 * 341);              // unread, the flag still ends when the pre-render line begins
    EXPECT_EQ(ppu_read(2), 0x00);
}

TEST(PpuTiming, FrameEdgesWithAnyCallSize) {
    for (int chunk : {1, 7, 21, 340, 341, 342, 1539, 30000, 82522}) {
        power(MIR_V);
        ppu_write(0, 0x80);
        int64_t edges[2] = {82522, 82522 + 89342};
        int e = 0;
        while (e < 2) {
            run(chunk);
            if (frame_done) {
                EXPECT_GE(now, edges[e]) << chunk;
                EXPECT_LT(now - chunk, edges[e]) << chunk;
                EXPECT_EQ(nmi_pending, 1u) << chunk;
                frame_done = nmi_pending = 0;
                e++;
            }
            ASSERT_LT(now, edges[1] + 100000) << chunk;
        }
    }
}

// the distance it reports must be exact from anywhere in the frame: one dot short of it leaves
// vertical blank unstarted, the last dot starts it
TEST(PpuTiming, VblankDistanceFromEveryPart) {
    for (int64_t pos : {at(0, 261, 0), at(0, 261, 340), at(0, 0, 0), at(0, 120, 257), at(0, 240, 340), at(1, 241, 0),
                        at(1, 241, 1), at(1, 250, 100), at(1, 260, 340)}) {
        power(MIR_V);
        run(pos);
        frame_done = 0;
        int32_t d = ppu_vbl_dots();
        int64_t next = 82522;
        while (next <= now) next += 89342;
        int64_t expect = next - now;
        EXPECT_EQ(d, expect) << pos;
        run(d - 1);
        EXPECT_EQ(frame_done, 0u) << pos;
        run(1);
        EXPECT_EQ(frame_done, 1u) << pos;
    }
}

TEST(PpuTiming, BigCallDrawsEveryLine) {
    power(MIR_V);
    palram[0] = 0x21;
    run(82522);
    EXPECT_EQ(frame_done, 1u);
    int undrawn = 0;
    for (int i = 0; i < 256 * 240; i++) undrawn += fb[i] != px(0x21);
    EXPECT_EQ(undrawn, 0);
}

TEST(PpuTiming, LineDrawnAtDot257FromStateThen) {
    power(MIR_V);
    palram[0] = 0x11;
    run_to(0, 10, 256);
    EXPECT_EQ(fb[10 * 256], 0u);
    EXPECT_EQ(fb[9 * 256 + 255], px(0x11));
    palram[0] = 0x22;
    run(1);
    EXPECT_EQ(fb[10 * 256], px(0x22));
    palram[0] = 0x33;
    run_to(0, 11, 256);
    EXPECT_EQ(fb[10 * 256], px(0x22));
    run(1);
    EXPECT_EQ(fb[11 * 256], px(0x33));
}

// every colour number, and palette bytes above 0x3F, as the backdrop of one line each
TEST(PpuRender, BackdropColoursAndHighPaletteBits) {
    power(MIR_V);
    oam[0] = 20; // a sprite that would be drawn if rendering were on
    oam[3] = 0;
    ppu_oam_changed();
    for (int line = 0; line < 240; line++) {
        run_to(0, line, 100);
        poke(0x3F00, (uint8_t)(line + line / 64 * 0x3F));
    }
    run_to(0, 240, 0);
    for (int line = 0; line < 240; line++) {
        uint8_t val = (uint8_t)(line + line / 64 * 0x3F);
        uint32_t want = px(val & 0x3F);
        for (int x = 0; x < 256; x += 51) ASSERT_EQ(fb[line * 256 + x], want) << line << " " << x;
    }
    EXPECT_EQ(ppu_read(2), 0x00);
}

// ---------------------------------------------------------------- scrolling, observed through the picture

// nametable tile at (coarse Y, any X) of second KB k is (k << 5) | coarse Y; its row r has the
// low plane equal to the tile number and the high plane equal to r
static void fill_rows(void) {
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 0x400; i++) vram[k * 0x400 + i] = (uint8_t)((k << 5) | (i >> 5));
    for (int n = 0; n < 64; n++)
        for (int r = 0; r < 8; r++) {
            chrmem[n * 16 + r] = (uint8_t)n;
            chrmem[n * 16 + r + 8] = (uint8_t)r;
        }
    standard_palette();
}

// tile and row shown in columns 0-7 of a line
static void decode(int line, int *tile, int *row) {
    int lo = 0, hi = 0;
    for (int j = 0; j < 8; j++) {
        int c = bg_colour(fb[line * 256 + j]);
        ASSERT_GE(c, 0) << "line " << line;
        lo = lo << 1 | (c & 1);
        hi = hi << 1 | (c >> 1);
    }
    *tile = lo;
    *row = hi;
}

TEST(PpuScroll, VerticalWrapRules) {
    struct Want {
        int line, kb, cy, fy;
    };
    struct Case {
        int y, nt;
        Want w[4];
    } cases[] = {
        {238, 0, {{0, 0, 29, 6}, {1, 0, 29, 7}, {2, 1, 0, 0}, {10, 1, 1, 0}}}, // 29 switches nametable
        {238, 2, {{0, 1, 29, 6}, {1, 1, 29, 7}, {2, 0, 0, 0}, {10, 0, 1, 0}}},
        {240, 0, {{0, 0, 30, 0}, {8, 0, 31, 0}, {15, 0, 31, 7}, {16, 0, 0, 0}}}, // 30, 31 wrap in place
        {250, 2, {{0, 1, 31, 2}, {5, 1, 31, 7}, {6, 1, 0, 0}, {239, 1, 29, 1}}},
        {0, 0, {{0, 0, 0, 0}, {7, 0, 0, 7}, {8, 0, 1, 0}, {239, 0, 29, 7}}},
    };
    for (const Case &c : cases) {
        power(MIR_H);
        fill_rows();
        scroll(0, c.y, c.nt);
        ppu_write(1, 0x0A);
        run_to(0, 240, 0);
        for (const Want &w : c.w) {
            int tile = -1, row = -1;
            decode(w.line, &tile, &row);
            EXPECT_EQ(tile, (w.kb << 5) | w.cy) << "y " << c.y << " line " << w.line;
            EXPECT_EQ(row, w.fy) << "y " << c.y << " line " << w.line;
        }
    }
}

// with rendering off v keeps what was written; stepping starts again when rendering comes on
TEST(PpuScroll, StepsOnlyWhileRendering) {
    struct Case {
        uint8_t early_mask;
        int cy, fy;
    } cases[] = {
        {0x00, 17, 1}, // v = $1234 untouched: coarse Y 17, fine Y 1
        {0x10, 29, 5}, // sprites alone also step: 100 lines further down
    };
    for (const Case &c : cases) {
        power(MIR_H);
        fill_rows();
        ppu_write(1, c.early_mask);
        run_to(0, 0, 0);  // after the pre-render line, which must not reload v
        set_addr(0x5234); // bit 14 of the first byte is dropped
        run_to(0, 100, 0);
        ppu_write(1, 0x0A);
        run_to(0, 102, 0);
        int tile = -1, row = -1;
        decode(100, &tile, &row);
        EXPECT_EQ(tile, c.cy) << (int)c.early_mask;
        EXPECT_EQ(row, c.fy) << (int)c.early_mask;
        decode(101, &tile, &row);
        EXPECT_EQ(row, (c.fy + 1) & 7) << (int)c.early_mask;
    }
}

TEST(PpuScroll, PreRenderReloadOnlyWithRendering) {
    for (int on = 0; on <= 1; on++) {
        power(MIR_H);
        fill_rows();
        set_addr(0x2000); // v = $2000: coarse Y 0, fine Y 2
        scroll(0, 8 * 12 + 3, 2);
        ppu_write(1, on ? 0x0A : 0x00);
        run_to(0, 0, 0);
        ppu_write(1, 0x0A);
        run_to(0, 1, 0);
        int tile = -1, row = -1;
        decode(0, &tile, &row);
        EXPECT_EQ(tile, on ? (1 << 5) | 12 : 0) << on;
        EXPECT_EQ(row, on ? 3 : 2) << on;
    }
}

// each tile's pixels spell its number: low plane n, high plane NOT n, so no pixel is transparent
static void fill_columns(void) {
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 0x400; i++) vram[k * 0x400 + i] = (uint8_t)((k << 5) | (i & 31));
    for (int n = 0; n < 64; n++)
        for (int r = 0; r < 8; r++) {
            chrmem[n * 16 + r] = (uint8_t)n;
            chrmem[n * 16 + r + 8] = (uint8_t)~n;
        }
    standard_palette();
}

// colour expected in column x when the line starts at coarse X cx of second KB kb with fine X fx
static int column_colour(int x, int kb, int cx, int fx) {
    int k = (x + fx) / 8, j = (x + fx) % 8;
    int c = cx + k;
    int tile = c < 32 ? (kb << 5) | c : ((kb ^ 1) << 5) | (c - 32);
    return (tile >> (7 - j)) & 1 ? 1 : 2;
}

static int line_matches(int line, int kb, int cx, int fx) {
    for (int x = 0; x < 256; x++)
        if (bg_colour(fb[line * 256 + x]) != column_colour(x, kb, cx, fx)) return 0;
    return 1;
}

TEST(PpuScroll, HorizontalFineAndNametableCrossing) {
    struct Case {
        int x, nt, kb;
    } cases[] = {
        {0, 0, 0}, {7, 0, 0}, {3, 1, 1}, {30 * 8 + 3, 0, 0}, {31 * 8 + 7, 1, 1}, {12 * 8 + 5, 0, 0},
    };
    for (const Case &c : cases) {
        power(MIR_V);
        fill_columns();
        scroll(c.x, 0, c.nt);
        ppu_write(1, 0x0A);
        run_to(0, 2, 0);
        EXPECT_TRUE(line_matches(0, c.kb, c.x >> 3, c.x & 7)) << c.x;
        EXPECT_TRUE(line_matches(1, c.kb, c.x >> 3, c.x & 7)) << c.x;
    }
}

// a $2005 write lands in t at once but reaches v only at the next dot-257 reload; fine X is read live
TEST(PpuScroll, MidFrameHorizontalWrite) {
    struct Case {
        int dot;
        int cx50, fx50, cx51, fx51;
    } cases[] = {
        {100, 1, 5, 2, 5}, // before line 50 is drawn: its fine X changes, its coarse X does not
        {256, 1, 5, 2, 5},
        {257, 1, 1, 1, 5}, // after: line 51 still starts at the old coarse X
    };
    for (const Case &c : cases) {
        power(MIR_V);
        fill_columns();
        scroll(9, 0, 0);
        ppu_write(1, 0x0A);
        run_to(0, 50, c.dot);
        ppu_read(2);
        ppu_write(5, 2 * 8 + 5);
        run_to(0, 53, 0);
        EXPECT_TRUE(line_matches(49, 0, 1, 1)) << c.dot;
        EXPECT_TRUE(line_matches(50, 0, c.cx50, c.fx50)) << c.dot;
        EXPECT_TRUE(line_matches(51, 0, c.cx51, c.fx51)) << c.dot;
        EXPECT_TRUE(line_matches(52, 0, 2, 5)) << c.dot;
    }
}

// each attribute byte gives the four 2x2-tile quadrants of its 4x4 block their palettes
TEST(PpuRender, AttributeQuadrants) {
    power(MIR_V);
    standard_palette();
    static const int QUAD[4] = {BG1, 0x2C, 0x38, 0x06};
    for (int p = 0; p < 4; p++) palram[p * 4 + 1] = (uint8_t)QUAD[p];
    for (int r = 0; r < 8; r++) chrmem[0x10 + r] = 0xFF;
    for (int i = 0; i < 0x3C0; i++) vram[i] = vram[0x400 + i] = 1;
    vram[0x3C0 + 0] = 0xE4;     // block (0,0): quadrants 0,1,2,3
    vram[0x3C0 + 9] = 0x1B;     // block (1,1): 3,2,1,0
    vram[0x400 + 0x3C0] = 0xAA; // second nametable's block (0,0): all 2
    scroll(8 * 1, 0, 0);
    ppu_write(1, 0x0A);
    run_to(0, 240, 0);
    struct Case {
        int x, y, pal;
    } cases[] = {
        {0, 0, 0},
        {8, 0, 1},
        {0, 16, 2},
        {8, 16, 3},
        {32 - 8 + 4, 32 + 1, 3},
        {32 - 8 + 20, 32 + 8, 2},
        {32 - 8, 48, 1},
        {32 - 8 + 16, 63, 0},
        {248, 0, 2},
        {255, 31, 2},
    };
    for (const Case &c : cases) EXPECT_EQ(fb[c.y * 256 + c.x], px(QUAD[c.pal])) << c.x << "," << c.y;
}

// ---------------------------------------------------------------- sprites

// tile 1 at $0000: solid colour 1 background; sprite tiles at $1000:
// tile 1 solid colour 1, tile 2 solid colour 2, tile 3 rows r: pixels at columns r (colour 1) and 7 (colour 3)
static void sprite_setup(void) {
    standard_palette();
    for (int r = 0; r < 8; r++) {
        chrmem[0x0010 + r] = 0xFF;
        chrmem[0x1010 + r] = 0xFF;
        chrmem[0x1020 + r + 8] = 0xFF;
        chrmem[0x1030 + r] = (uint8_t)((0x80 >> r) | 0x01);
        chrmem[0x1030 + r + 8] = 0x01;
    }
    memset(oam, 0xF0, sizeof oam); // every entry below the screen
    ppu_oam_changed();
    ppu_write(0, 0x08);
}

static void sprite(int i, int y, int tile, int attr, int x) {
    oam[i * 4] = (uint8_t)y;
    oam[i * 4 + 1] = (uint8_t)tile;
    oam[i * 4 + 2] = (uint8_t)attr;
    oam[i * 4 + 3] = (uint8_t)x;
    ppu_oam_changed();
}

static void draw_frame(uint8_t m) {
    ppu_write(1, m);
    run_to(0, 240, 0);
}

TEST(PpuSprites, YAndXEdges) {
    struct Case {
        int y, x;
        int first_line, last_line, first_col, last_col;
    } cases[] = {
        {0, 0, 1, 8, 0, 7},          {100, 250, 101, 108, 250, 255}, // cut at the right, no wrap
        {231, 17, 232, 239, 17, 24}, {238, 40, 239, 239, 40, 47},    {239, 40, -1, -1, 40, 47}, // never drawn
        {255, 40, -1, -1, 40, 47},
    };
    for (const Case &c : cases) {
        power(MIR_V);
        sprite_setup();
        sprite(5, c.y, 1, 0, c.x);
        draw_frame(0x1E);
        for (int line = 0; line < 240; line++)
            for (int x = 0; x < 256; x++) {
                int in = line >= c.first_line && line <= c.last_line && c.first_line >= 0 && x >= c.first_col &&
                         x <= c.last_col;
                ASSERT_EQ(fb[line * 256 + x], px(in ? SP1 : BACK)) << c.y << "," << c.x << " at " << line << "," << x;
            }
    }
}

TEST(PpuSprites, Flips8x8) {
    struct Case {
        int attr;
        int flip_cols, flip_rows;
    } cases[] = {
        {0x00, 0, 0}, {0x40, 1, 0}, {0x80, 0, 1}, {0xC0, 1, 1}, {0x1C, 0, 0}, // bits 2-4 do nothing
    };
    for (const Case &c : cases) {
        power(MIR_V);
        sprite_setup();
        sprite(0, 49, 3, c.attr, 100);
        draw_frame(0x1E);
        for (int r = 0; r < 8; r++) {
            int src = c.flip_rows ? 7 - r : r;
            int diag = c.flip_cols ? 7 - src : src, edge = c.flip_cols ? 0 : 7;
            for (int j = 0; j < 8; j++) {
                int col = j == edge ? SP3 : j == diag ? SP1 : BACK;
                if (j == edge && j == diag) col = SP3;
                EXPECT_EQ(fb[(50 + r) * 256 + 100 + j], px(col)) << c.attr << " row " << r << " col " << j;
            }
        }
    }
}

TEST(PpuSprites, Tall8x16TablesAndFlip) {
    // tile pair 2/3 at $1000 (tile byte 3): top rows colour 1 at column r, bottom rows colour 2 at column r;
    // pair 2/3 at $0000 (tile byte 2): solid colour 3
    struct Case {
        int tile_byte, ctrl_bit3, vflip;
    } cases[] = {
        {0x03, 0, 0}, {0x03, 1, 0}, {0x03, 0, 1}, {0x02, 1, 0}, {0x02, 0, 0},
    };
    for (const Case &c : cases) {
        power(MIR_V);
        sprite_setup();
        for (int r = 0; r < 8; r++) {
            chrmem[0x1020 + r] = (uint8_t)(0x80 >> r);
            chrmem[0x1020 + r + 8] = 0;
            chrmem[0x1030 + r] = 0;
            chrmem[0x1030 + r + 8] = (uint8_t)(0x80 >> r);
            chrmem[0x0020 + r] = chrmem[0x0020 + r + 8] = 0xFF;
            chrmem[0x0030 + r] = chrmem[0x0030 + r + 8] = 0xFF;
        }
        ppu_write(0, (uint8_t)(0x20 | (c.ctrl_bit3 ? 0x08 : 0)));
        sprite(0, 59, c.tile_byte, c.vflip ? 0x80 : 0, 8);
        draw_frame(0x1E);
        for (int r = 0; r < 16; r++)
            for (int j = 0; j < 8; j++) {
                int col;
                if (!(c.tile_byte & 1)) {
                    col = SP3;
                } else {
                    int src = c.vflip ? 15 - r : r;
                    col = (src & 7) == j ? (src < 8 ? SP1 : SP2) : BACK;
                }
                EXPECT_EQ(fb[(60 + r) * 256 + 8 + j], px(col)) << c.tile_byte << " " << c.vflip << " row " << r;
            }
        EXPECT_EQ(fb[76 * 256 + 8], px(BACK));
    }
}

TEST(PpuSprites, OverflowAtNinthInRange) {
    for (int count = 7; count <= 10; count++) {
        power(MIR_V);
        sprite_setup();
        for (int i = 0; i < count; i++) sprite(10 + i, 80, 1, 0, i * 16);
        sprite(2, 120, 1, 0, 0); // elsewhere: not counted on line 81
        draw_frame(0x1E);
        int drawn = 0;
        for (int i = 0; i < count; i++) drawn += fb[81 * 256 + i * 16] == px(SP1);
        EXPECT_EQ(drawn, count < 8 ? count : 8) << count;
        EXPECT_EQ(ppu_read(2) & 0x20, count > 8 ? 0x20 : 0) << count;
    }
}

TEST(PpuSprites, Priority) {
    // columns 0-127: opaque background; 128-255: transparent
    struct Case {
        int x;
        int a0, a1;
        int want;
    } cases[] = {
        {40, 0x00, -1, SP1},   // in front of opaque background
        {40, 0x20, -1, BG1},   // behind opaque background
        {160, 0x20, -1, SP1},  // behind, but background transparent
        {40, 0x20, 0x01, BG1}, // lower entry wins even behind; background shows through
        {160, 0x20, 0x01, SP1}, {40, 0x01, 0x00, SQ1}, {40, 0x21, 0x20, BG1},
    };
    for (const Case &c : cases) {
        power(MIR_V);
        sprite_setup();
        for (int i = 0; i < 0x3C0; i++) vram[i] = (i & 31) < 16 ? 1 : 0;
        sprite(0, 99, 1, c.a0, c.x);
        if (c.a1 >= 0) sprite(1, 99, 1, c.a1, c.x);
        draw_frame(0x1E);
        EXPECT_EQ(fb[100 * 256 + c.x + 3], px(c.want)) << c.x << " " << c.a0 << " " << c.a1;
        EXPECT_EQ(fb[100 * 256 + c.x + 9], px(c.x < 120 ? BG1 : BACK));
    }
}

TEST(PpuSprites, LeftClipping) {
    struct Case {
        uint8_t m;
        int bg_left, sp_left;
    } cases[] = {
        {0x1E, 1, 1},
        {0x1C, 0, 1},
        {0x1A, 1, 0},
        {0x18, 0, 0},
    };
    for (const Case &c : cases) {
        power(MIR_V);
        sprite_setup();
        for (int i = 0; i < 0x3C0; i++) vram[i] = 1;
        sprite(0, 9, 2, 0, 4);
        draw_frame(c.m);
        for (int x = 0; x < 16; x++) {
            int want = x >= 4 && x < 12 && (x >= 8 || c.sp_left) ? SP2 : (x >= 8 || c.bg_left) ? BG1 : BACK;
            EXPECT_EQ(fb[10 * 256 + x], px(want)) << (int)c.m << " x " << x;
        }
    }
}

TEST(PpuSprites, SpriteZeroHitRules) {
    // background: tile 1 (opaque) in coarse X 0-15, transparent elsewhere; sprite 0 solid unless noted
    struct Case {
        int x, tile, attr;
        uint8_t m;
        int hit;
    } cases[] = {
        {40, 1, 0x00, 0x1E, 1},  {40, 1, 0x20, 0x1E, 1}, // behind the background still hits
        {200, 1, 0x00, 0x1E, 0},                         // over transparent background
        {124, 1, 0x00, 0x1E, 1},                         // overlaps the opaque edge at 124-127
        {0, 1, 0x00, 0x1E, 1},   {0, 1, 0x00, 0x1C, 0},  // background hidden at 0-7
        {0, 1, 0x00, 0x1A, 0},                           // sprites hidden at 0-7
        {4, 1, 0x00, 0x1A, 1},                           // columns 8-11 remain
        {40, 1, 0x00, 0x10, 0},                          // background off
        {40, 1, 0x00, 0x08, 0},                          // sprites off
        {40, 0, 0x00, 0x1E, 0},                          // transparent sprite
        {255, 1, 0x00, 0x1E, 0},                         // column 255 never hits
        {254, 1, 0x00, 0x1E, 1},
    };
    for (const Case &c : cases) {
        power(MIR_V);
        sprite_setup();
        for (int i = 0; i < 0x3C0; i++) vram[i] = (i & 31) < 16 ? 1 : 0;
        if (c.x >= 248)
            for (int i = 0; i < 0x3C0; i++) vram[i] = 1;
        sprite(0, 30, c.tile, c.attr, c.x);
        ppu_write(1, c.m);
        run_to(0, 31, 256);
        EXPECT_EQ(ppu_read(2) & 0x40, 0) << c.x << " " << (int)c.m;
        run(1);
        EXPECT_EQ(ppu_read(2) & 0x40, c.hit ? 0x40 : 0) << c.x << " " << (int)c.m;
    }
}

TEST(PpuSprites, ZeroHitNotOtherSprites) {
    power(MIR_V);
    sprite_setup();
    for (int i = 0; i < 0x3C0; i++) vram[i] = 1;
    sprite(1, 30, 1, 0, 40);
    sprite(0, 30, 1, 0, 200);
    ppu_write(1, 0x1E);
    run_to(0, 240, 0);
    EXPECT_EQ(ppu_read(2) & 0x40, 0x40); // sprite 0 hits at 200

    power(MIR_V);
    sprite_setup();
    for (int i = 0; i < 0x3C0; i++) vram[i] = 1;
    sprite(1, 30, 1, 0, 40);
    sprite(0, 30, 0, 0, 40); // transparent sprite 0 under an opaque sprite 1
    ppu_write(1, 0x1E);
    run_to(0, 240, 0);
    EXPECT_EQ(ppu_read(2) & 0x40, 0);
}

TEST(PpuSprites, FlagsLastUntilPreRender) {
    power(MIR_V);
    sprite_setup();
    for (int i = 0; i < 0x3C0; i++) vram[i] = 1;
    for (int i = 0; i < 9; i++) sprite(i, 150, 1, 0, i * 20);
    ppu_write(1, 0x1E);
    run_to(0, 151, 256);
    EXPECT_EQ(ppu_read(2), 0x00);
    run(1);
    ppu_write(1, 0x00); // turning rendering off keeps the flags
    EXPECT_EQ(ppu_read(2), 0x60);
    run_to(0, 241, 0);
    EXPECT_EQ(ppu_read(2), 0xE0);
    EXPECT_EQ(ppu_read(2), 0x60);
    run_to(0, 260, 340);
    EXPECT_EQ(ppu_read(2), 0x60);
    run(1); // the pre-render line begins
    EXPECT_EQ(ppu_read(2), 0x00);
}

// ---------------------------------------------------------------- whole lines against a model

// The renderer's rules column by column, as plainly as they can be written, with the scroll
// registers that the test itself sets and steps; the unit draws whole tiles and keeps lists and
// colour tables between lines, and must give the same pixels and flags on every line.
struct line_model {
    uint8_t ctrl, mask, fine_x, status;
    uint16_t v, t;
};

static int model_chr(int a) { return chr_win[(a >> 12) & 1][a & 0x0FFF]; }

static int model_nt(int a) { return vram[nt_off[(a >> 10) & 3] + (a & 0x3FF)]; }

static void model_line(line_model &m, int line, uint32_t *out) {
    uint8_t bg[256] = {0}, sp[256] = {0}, s0[256] = {0};
    if (m.mask & 0x08) {
        int cx = m.v & 31, cy = (m.v >> 5) & 31, nt = (m.v >> 10) & 3, fy = (m.v >> 12) & 7;
        for (int k = 0; k < 33; k++) {
            int tile = model_nt((nt << 10) | (cy << 5) | cx);
            int attr = model_nt((nt << 10) | 0x3C0 | ((cy >> 2) << 3) | (cx >> 2));
            int pal = (attr >> ((cx & 2) | ((cy & 2) << 1))) & 3;
            int a = ((m.ctrl & 0x10) ? 0x1000 : 0) + tile * 16 + fy;
            for (int j = 0; j < 8; j++) {
                int x = 8 * k - m.fine_x + j;
                int c = ((model_chr(a + 8) >> (7 - j)) & 1) << 1 | ((model_chr(a) >> (7 - j)) & 1);
                if (x >= 0 && x < 256) bg[x] = (uint8_t)(c ? (pal << 2) | c : 0);
            }
            if (++cx == 32) {
                cx = 0;
                nt ^= 1;
            }
        }
        if (!(m.mask & 0x02)) memset(bg, 0, 8);
    }
    if (m.mask & 0x10) {
        int h = (m.ctrl & 0x20) ? 16 : 8, n = 0;
        for (int i = 0; i < 64; i++) {
            const uint8_t *e = oam + i * 4;
            int row = line - (e[0] + 1);
            if (row < 0 || row >= h) continue;
            if (++n == 9) {
                m.status |= 0x20;
                break;
            }
            if (e[2] & 0x80) row = h - 1 - row;
            int a = h == 8 ? ((m.ctrl & 0x08) ? 0x1000 : 0) + e[1] * 16 + row
                           : ((e[1] & 1) ? 0x1000 : 0) + ((e[1] & 0xFE) + row / 8) * 16 + row % 8;
            for (int j = 0; j < 8; j++) {
                int bit = (e[2] & 0x40) ? j : 7 - j;
                int c = ((model_chr(a + 8) >> bit) & 1) << 1 | ((model_chr(a) >> bit) & 1);
                int x = e[3] + j;
                if (!c || x > 255 || sp[x] || (x < 8 && !(m.mask & 0x04))) continue;
                sp[x] = (uint8_t)(0x80 | ((e[2] >> 5) & 1) << 6 | (e[2] & 3) << 2 | c);
                if (i == 0) s0[x] = 1;
            }
        }
        if (m.mask & 0x08)
            for (int x = 0; x < 255; x++)
                if (s0[x] && bg[x]) m.status |= 0x40;
    }
    for (int x = 0; x < 256; x++) {
        int s = sp[x], b = bg[x];
        int colour = s && (!b || !(s & 0x40)) ? palram[0x10 + (s & 0x0F)] : palram[b & 0x0F];
        out[x] = px(colour & 0x3F);
    }
}

static void model_step_v(line_model &m) {
    if ((m.v & 0x7000) != 0x7000) {
        m.v = (uint16_t)(((m.v + 0x1000) & 0xFBE0) | (m.t & 0x041F));
        return;
    }
    int cy = (m.v >> 5) & 31;
    m.v &= 0x8FFF;
    if (cy == 29) m.v ^= 0x0800;
    cy = cy == 29 || cy == 31 ? 0 : cy + 1;
    m.v = (uint16_t)((m.v & 0xFC1F & 0xFBE0) | (cy << 5) | (m.t & 0x041F));
}

static uint32_t seed;

static int rnd(int n) {
    seed = seed * 1103515245u + 12345u;
    return (int)((seed >> 8) % (unsigned)n);
}

// what may change before a line is drawn, each with its own odds (1 in n; 0 never)
struct churn {
    int scroll, ctrl, mask, oam_byte, oam_port, oam_dma, palette, names, pattern, pattern_port;
    int sprite_rows; // sprites are placed on rows 0..sprite_rows-1 (more than 240 hides some)
    int windows;     // a pattern window is pointed at another 4 KB page, one of three
    int spr_window;  // the sprites' window alone ($1000 while ctrl is not churned) is, alike
    int mirror;      // the nametables' places change, as a board's mirroring register does
};

static uint8_t chrmore[4096]; // a third page of CHR for the windows to show

static void churn_line(line_model &m, const churn &c) {
    if (c.scroll && !rnd(c.scroll)) {
        int fx = rnd(8), v = rnd(0x4000);
        ppu_read(2);
        ppu_write(5, (uint8_t)fx);
        ppu_read(2);
        ppu_write(6, (uint8_t)(v >> 8));
        ppu_write(6, (uint8_t)v);
        m.fine_x = (uint8_t)fx;
        m.v = m.t = (uint16_t)v;
    }
    if (c.ctrl && !rnd(c.ctrl)) {
        uint8_t d = (uint8_t)(rnd(256) & 0x7F); // no NMI: nothing here takes it
        ppu_write(0, d);
        m.ctrl = d;
        m.t = (uint16_t)((m.t & 0xF3FF) | ((d & 3) << 10));
    }
    if (c.mask && !rnd(c.mask)) {
        uint8_t d = (uint8_t)rnd(256);
        if (rnd(4)) d |= 0x18; // mostly drawing both
        ppu_write(1, d);
        m.mask = d;
    }
    if (c.oam_byte && !rnd(c.oam_byte)) {
        // written behind the unit's back, as a loaded state does, and announced as it does
        oam[rnd(256)] = (uint8_t)rnd(256);
        ppu_oam_changed();
    }
    if (c.oam_port && !rnd(c.oam_port)) {
        ppu_write(3, (uint8_t)rnd(256));
        for (int i = rnd(8); i >= 0; i--) ppu_write(4, (uint8_t)rnd(256));
    }
    if (c.oam_dma && !rnd(c.oam_dma))
        for (int i = 0; i < 64; i++) {
            ppu_oam_dma((uint8_t)rnd(c.sprite_rows));
            ppu_oam_dma((uint8_t)rnd(256));
            ppu_oam_dma((uint8_t)rnd(256));
            ppu_oam_dma((uint8_t)(rnd(3) ? rnd(256) : 248 + rnd(8))); // often at the right edge
        }
    if (c.palette && !rnd(c.palette)) palram[rnd(32)] = (uint8_t)rnd(256);
    if (c.names && !rnd(c.names)) {
        vram[rnd(2048)] = (uint8_t)rnd(256);
        ppu_vram_changed();
    }
    if (c.pattern && !rnd(c.pattern)) {
        // written behind the unit's back, as a loaded state does, and announced as it does
        chrmem[rnd(8192)] = (uint8_t)rnd(256);
        ppu_chr_changed();
    }
    if (c.pattern_port && !rnd(c.pattern_port)) {
        int a = rnd(0x2000);
        ppu_read(2);
        ppu_write(6, (uint8_t)(a >> 8));
        ppu_write(6, (uint8_t)a);
        ppu_write(7, (uint8_t)rnd(256));
        m.t = (uint16_t)a;
        m.v = (uint16_t)(a + ((m.ctrl & 0x04) ? 32 : 1));
    }
    uint8_t *const pages[3] = {chrmem, chrmem + 4096, chrmore};
    if (c.windows && !rnd(c.windows)) chr_win[rnd(2)] = pages[rnd(3)];
    if (c.spr_window && !rnd(c.spr_window)) chr_win[1] = pages[rnd(3)];
    static const uint16_t ONE_LO[4] = {0, 0, 0, 0}, ONE_HI[4] = {0x400, 0x400, 0x400, 0x400};
    const uint16_t *const places[4] = {MIR_V, MIR_H, ONE_LO, ONE_HI};
    if (c.mirror && !rnd(c.mirror)) memcpy(nt_off, places[rnd(4)], sizeof nt_off);
}

TEST(PpuRender, EveryLineMatchesColumnModel) {
    struct Case {
        const char *name;
        const uint16_t *mir;
        churn c;
    } cases[] = {
        // name                    mir    scroll ctrl mask byte port dma pal  nt pat pport rows win swin mir
        {"still", MIR_V, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 0}},
        {"scroll every line", MIR_H, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 0}},
        {"scroll some lines", MIR_V, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 0}},
        {"ctrl and 8x16 toggling", MIR_V, {7, 3, 0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 0}},
        {"mask and clipping", MIR_H, {7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 0}},
        {"oam bytes", MIR_V, {9, 9, 0, 1, 0, 0, 0, 0, 0, 0, 240, 0, 0, 0}},
        {"oam port", MIR_V, {9, 9, 0, 0, 2, 0, 0, 0, 0, 0, 240, 0, 0, 0}},
        {"oam dma mid-frame", MIR_H, {9, 5, 0, 0, 0, 40, 0, 0, 0, 0, 240, 0, 0, 0}},
        {"few sprites", MIR_V, {9, 5, 0, 0, 0, 30, 0, 0, 0, 0, 2000, 0, 0, 0}},
        {"palette every line", MIR_V, {9, 0, 0, 0, 0, 0, 1, 0, 0, 0, 240, 0, 0, 0}},
        {"palette now and then", MIR_H, {9, 0, 0, 0, 0, 0, 6, 0, 0, 0, 240, 0, 0, 0}},
        {"memories", MIR_V, {9, 9, 9, 3, 0, 0, 3, 1, 1, 0, 240, 0, 0, 0}},
        {"patterns through the port", MIR_V, {0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 240, 0, 0, 0}},
        {"windows switched", MIR_V, {0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 240, 3, 0, 0}},
        {"sprite window switched", MIR_V, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 40, 0}},
        {"mirroring switched", MIR_V, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 2}},
        {"all at once", MIR_H, {3, 3, 3, 2, 3, 20, 2, 1, 1, 3, 600, 7, 0, 9}},
    };
    // each way of colouring, with lines and strips kept (their copies and the sprites coloured
    // over them) and every line made afresh
    int was_level = colour_level();
    for (int level = COLOUR_PLAIN; level <= colour_best(); level++)
        for (int keep = 1; keep >= 0; keep--) {
            colour_use(level);
            int kept = ppu_keep_lines(keep);
            for (const Case &c : cases) {
                seed = 0x5EED0000u + (uint32_t)(&c - cases);
                power(c.mir);
                for (int i = 0; i < 8192; i++) chrmem[i] = (uint8_t)rnd(256);
                for (int i = 0; i < 4096; i++) chrmore[i] = (uint8_t)rnd(256);
                for (int i = 0; i < 2048; i++) vram[i] = (uint8_t)rnd(256);
                for (int i = 0; i < 32; i++) palram[i] = (uint8_t)rnd(256);
                for (int i = 0; i < 256; i++) oam[i] = (uint8_t)((i & 3) ? rnd(256) : rnd(c.c.sprite_rows));
                ppu_oam_changed();
                line_model m = {0x08, 0x1E, 0, 0, 0, 0};
                ppu_write(0, m.ctrl);
                ppu_write(1, m.mask);
                uint32_t want[256];
                int bad_lines = 0;
                for (int frame = 0; frame < 3; frame++) {
                    run_to(frame, 261, 0);
                    m.status = 0;
                    run_to(frame, 261, 257);
                    if (m.mask & 0x18) m.v = (uint16_t)((m.v & 0x8000) | (m.t & 0x7FFF));
                    for (int line = 0; line < 240; line++) {
                        run_to(frame, line, 100);
                        churn_line(m, c.c);
                        run_to(frame, line, 257);
                        model_line(m, line, want);
                        if (memcmp(want, fb + line * 256, sizeof want) && bad_lines++ < 3) {
                            int x = 0;
                            while (want[x] == fb[line * 256 + x]) x++;
                            ADD_FAILURE() << c.name << " way " << level << " keep " << keep << ": frame " << frame
                                          << " line " << line << " column " << x << std::hex << " got "
                                          << fb[line * 256 + x] << " want " << want[x];
                        }
                        ASSERT_EQ(ppu_read(2) & 0x60, m.status) << c.name << " way " << level << " keep " << keep
                                                                << ": frame " << frame << " line " << line;
                        if (m.mask & 0x18) model_step_v(m);
                    }
                }
            }
            ppu_keep_lines(kept);
        }
    colour_use(was_level);
}

// ---------------------------------------------------------------- when status may change

// The lines that may raise a flag still clear, scanned one by one as plainly as the rule reads:
// a line drawn with sprites on raises overflow if a ninth entry is in range, and sprite 0 hit if
// entry 0 is in range and the background is on. Dots from (line, dot) to the first such line's
// drawing, to the start of vertical blank, or to the pre-render line's clear of flags still set.
static int32_t model_status_dots(int line, int dot, int st, uint8_t ctrl, uint8_t mask) {
    int h = (ctrl & 0x20) ? 16 : 8;
    int32_t start = -dot;
    int l = line, drawn = dot >= 257;
    for (;;) {
        if (!drawn && l < 240 && (mask & 0x10)) {
            int n = 0;
            for (int i = 0; i < 64; i++) n += (unsigned)(l - (oam[i * 4] + 1)) < (unsigned)h;
            int zero = (unsigned)(l - (oam[0] + 1)) < (unsigned)h;
            if ((n > 8 && !(st & 0x20)) || (zero && (mask & 0x08) && !(st & 0x40))) return start + 257;
        }
        start += 341;
        l = l + 1 == 262 ? 0 : l + 1;
        drawn = 0;
        if (l == 241) return start;
        if (l == 261 && (st & 0xE0)) return start;
    }
}

TEST(PpuWait, StatusDotsMatchLineModel) {
    seed = 0x57A7D075u;
    power(MIR_V);
    // every fourth tile blank, so that entry 0 is often in range on a line without a hit
    for (int i = 0; i < 8192; i++) chrmem[i] = (uint8_t)((i >> 4) & 3 ? rnd(256) : 0);
    for (int i = 0; i < 2048; i++) vram[i] = (uint8_t)rnd(256);
    uint8_t ctrl = 0, mask = 0x1E;
    ppu_write(1, mask);
    int at_line = 0, waited = 0;
    for (int round = 0; round < 3000; round++) {
        // new sprites now and then: crowded on a few rows, so that lines overflow, or spread out
        if (!rnd(40)) {
            int rows = rnd(2) ? 40 : 300;
            for (int i = 0; i < 256; i++) oam[i] = (uint8_t)((i & 3) ? rnd(256) : 100 + rnd(rows) - rows / 2);
            ppu_oam_changed();
        }
        if (!rnd(30)) {
            oam[rnd(4) * 4] = (uint8_t)rnd(256);
            ppu_oam_changed();
        }
        if (!rnd(25)) {
            ctrl = (uint8_t)(rnd(256) & 0x7F);
            ppu_write(0, ctrl);
        }
        if (!rnd(25)) {
            mask = (uint8_t)(rnd(256) | (rnd(3) ? 0x18 : 0));
            ppu_write(1, mask);
        }
        run(1 + rnd(rnd(4) ? 400 : 30000));
        int st = ppu_read(2) & 0x7F; // the read clears vertical blank, as a polling loop's does
        int64_t pos = now % 89342;
        int line = pos < 341 ? 261 : (int)(pos / 341) - 1, dot = (int)(pos < 341 ? pos : pos % 341);
        int32_t want = model_status_dots(line, dot, st, ctrl, mask);
        ASSERT_EQ(ppu_status_dots(), want) << "round " << round << " line " << line << " dot " << dot;
        at_line += (dot + want) % 341 == 257;
        if (rnd(2)) {
            // nothing $2002 shows changes before then
            uint32_t key = ppu_status_key();
            run(want - 1);
            ASSERT_EQ(ppu_status_key(), key) << "round " << round << " line " << line << " dot " << dot;
            waited++;
        }
    }
    EXPECT_GT(waited, 1000);
    EXPECT_GT(at_line, 300); // many answers are a line's drawing, not a frame's events
}
