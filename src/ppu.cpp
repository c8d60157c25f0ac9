// ppu: the picture unit: registers, video memory, the dot clock and the scanline renderer.
// Leaves out dot-exact fetches, open bus, colour emphasis, greyscale and the short odd frame.
#include "ppu.h"
#include <cstring>

#include "core.h"

uint32_t fb[256 * 240];
uint32_t frame_done;
uint32_t nmi_pending;
uint8_t oam[256];
uint8_t palram[32];
uint8_t vram[2048];
uint8_t *chr_win[2];
uint16_t nt_off[4];
int chr_is_ram;

static uint8_t ctrl;    // $2000
static uint8_t mask;    // $2001
static uint8_t status;  // $2002
static uint8_t oamaddr; // $2003
static uint8_t rdbuf;   // $2007 read buffer
static uint8_t wlatch;  // $2005/$2006 write toggle
static uint8_t fine_x;  // fine X scroll
static uint16_t t;      // temporary scroll/address
static uint16_t v;      // current scroll/address

static int32_t scanline = 261; // line counter
static int32_t line_dot;       // dots into the line
static uint32_t a_done;        // mid-line action already run

static const uint32_t NESPAL[64] = {
    0x666666, 0x002A88, 0x1412A7, 0x3B00A4, 0x5C007E, 0x6E0040, 0x6C0600, 0x561D00, // 0x00
    0x333500, 0x0B4800, 0x005200, 0x004F08, 0x00404D, 0x000000, 0x000000, 0x000000, // 0x08
    0xADADAD, 0x155FD9, 0x4240FF, 0x7527FE, 0xA01ACC, 0xB71E7B, 0xB53120, 0x994E00, // 0x10
    0x6B6D00, 0x388700, 0x0C9300, 0x008F32, 0x007C8D, 0x000000, 0x000000, 0x000000, // 0x18
    0xFFFEFF, 0x64B0FF, 0x9290FF, 0xC676FF, 0xF36AFF, 0xFE6ECC, 0xFE8170, 0xEA9E22, // 0x20
    0xBCBE00, 0x88D800, 0x5CE430, 0x45E082, 0x48CDDE, 0x4F4F4F, 0x000000, 0x000000, // 0x28
    0xFFFEFF, 0xC0DFFF, 0xD3D2FF, 0xE8C8FF, 0xFBC2FF, 0xFEC4EA, 0xFECCC5, 0xF7D8A5, // 0x30
    0xE4E594, 0xCFEF96, 0xBDF4AB, 0xB3F3CC, 0xB5EBF2, 0xB8B8B8, 0x000000, 0x000000, // 0x38
};

// $3F10/$3F14/$3F18/$3F1C are the same cells as $3F00/$3F04/$3F08/$3F0C
static int pal_index(uint16_t a)
{
    return (a & 3) ? (a & 0x1F) : (a & 0x0F);
}

static uint8_t vram_rd(uint16_t a)
{
    if (!(a & 0x2000)) return chr_win[(a >> 12) & 1][a & 0x0FFF];
    if ((a & 0x3FFF) < 0x3F00) return vram[nt_off[(a >> 10) & 3] + (a & 0x03FF)];
    return palram[pal_index(a)];
}

static void vram_wr(uint16_t a, uint8_t d)
{
    if (!(a & 0x2000)) {
        if (chr_is_ram) chr_win[(a >> 12) & 1][a & 0x0FFF] = d;
    } else if ((a & 0x3FFF) < 0x3F00) {
        vram[nt_off[(a >> 10) & 3] + (a & 0x03FF)] = d;
    } else {
        palram[pal_index(a)] = d;
    }
}

static void step_addr(void)
{
    v = (uint16_t)(v + ((ctrl & 0x04) ? 32 : 1));
}

int ppu_read(int r)
{
    uint8_t d = 0;
    switch (r & 7) {
    case 2:
        d = status;
        wlatch = 0;
        status &= 0x7F;
        break;
    case 4: d = oam[oamaddr]; break;
    case 7:
        if ((v & 0x3FFF) < 0x3F00) {
            d = rdbuf;
            rdbuf = vram_rd(v);
        } else {
            // palette reads bypass the buffer, which still picks up the nametable byte behind them
            d = vram_rd(v);
            rdbuf = vram[nt_off[3] + (v & 0x03FF)];
        }
        step_addr();
        break;
    default: break;
    }
    return d;
}

void ppu_write(int r, uint8_t d)
{
    switch (r & 7) {
    case 0: {
        uint8_t old = ctrl;
        ctrl = d;
        t = (uint16_t)((t & 0xF3FF) | ((d & 3) << 10));
        if ((d & 0x80) && (status & 0x80) && !(old & 0x80)) nmi_pending = 1;
        break;
    }
    case 1: mask = d; break;
    case 3: oamaddr = d; break;
    case 4: oam[oamaddr++] = d; break;
    case 5:
        if (!wlatch) {
            t = (uint16_t)((t & 0xFFE0) | (d >> 3));
            fine_x = d & 7;
            wlatch = 1;
        } else {
            t = (uint16_t)((t & 0x8C1F) | ((d & 7) << 12) | ((d >> 3) << 5));
            wlatch = 0;
        }
        break;
    case 6:
        if (!wlatch) {
            t = (uint16_t)(((d & 0x3F) << 8) | (t & 0x00FF));
            wlatch = 1;
        } else {
            t = (uint16_t)((t & 0xFF00) | d);
            v = t;
            wlatch = 0;
        }
        break;
    case 7:
        vram_wr(v, d);
        step_addr();
        break;
    default: break;
    }
}

void ppu_oam_dma(uint8_t d)
{
    oam[oamaddr++] = d;
}

static void render_bg(uint8_t *bg)
{
    int cx = v & 0x1F, cy = (v >> 5) & 0x1F, nt = (v >> 10) & 3, fy = (v >> 12) & 7;
    int base = (ctrl & 0x10) ? 0x1000 : 0;
    for (int k = 0; k < 33; k++) {
        int tile = vram_rd((uint16_t)(0x2000 | (nt << 10) | (cy << 5) | cx));
        int attr = vram_rd((uint16_t)(0x23C0 | (nt << 10) | ((cy >> 2) << 3) | (cx >> 2)));
        int pal = (attr >> ((cx & 2) | ((cy & 2) << 1))) & 3;
        int a = base + tile * 16 + fy;
        const uint8_t *p = chr_win[a >> 12] + (a & 0x0FFF);
        int lo = p[0], hi = p[8];
        int x0 = 8 * k - fine_x;
        for (int j = 0; j < 8; j++) {
            int x = x0 + j;
            if (x < 0 || x > 255) continue;
            int c = (((hi >> (7 - j)) & 1) << 1) | ((lo >> (7 - j)) & 1);
            if (c) bg[x] = (uint8_t)((pal << 2) | c);
        }
        if (++cx == 32) {
            cx = 0;
            nt ^= 1;
        }
    }
    if (!(mask & 0x02)) memset(bg, 0, 8);
}

static void render_sprites(int line, uint8_t *sp, uint8_t *s0)
{
    int h = (ctrl & 0x20) ? 16 : 8;
    int clip = !(mask & 0x04);
    int n = 0;
    for (int i = 0; i < 64; i++) {
        const uint8_t *e = oam + i * 4;
        unsigned row = (unsigned)(line - (e[0] + 1));
        if (row >= (unsigned)h) continue;
        if (++n == 9) {
            status |= 0x20;
            break;
        }
        int at = e[2];
        if (at & 0x80) row = (unsigned)(h - 1) - row;
        int a;
        if (h == 8) {
            a = ((ctrl & 0x08) ? 0x1000 : 0) + e[1] * 16 + (int)row;
        } else {
            int tile = (e[1] & 0xFE) + (row >= 8 ? 1 : 0);
            a = ((e[1] & 1) ? 0x1000 : 0) + tile * 16 + (int)(row & 7);
        }
        int lo = vram_rd((uint16_t)a), hi = vram_rd((uint16_t)(a + 8));
        uint8_t tag = (uint8_t)(0x80 | (((at >> 5) & 1) << 6) | ((at & 3) << 2));
        for (int j = 0; j < 8; j++) {
            int bit = (at & 0x40) ? j : 7 - j;
            int c = (((hi >> bit) & 1) << 1) | ((lo >> bit) & 1);
            int x = e[3] + j;
            if (!c || x > 255 || sp[x] || (clip && x <= 7)) continue;
            sp[x] = (uint8_t)(tag | c);
            if (i == 0) s0[x] = 1;
        }
    }
}

static void render_line(int line)
{
    uint8_t bg[256], sp[256], s0[256];
    memset(bg, 0, sizeof bg);
    memset(sp, 0, sizeof sp);
    memset(s0, 0, sizeof s0);
    if (mask & 0x08) render_bg(bg);
    if (mask & 0x10) {
        render_sprites(line, sp, s0);
        if (mask & 0x08) {
            // the real chip never reports a hit at x = 255
            for (int x = 0; x < 255; x++) {
                if (s0[x] && bg[x]) {
                    status |= 0x40;
                    break;
                }
            }
        }
    }
    // the 32 palette entries turned to pixels once, so composing is one lookup a column
    uint32_t rgb[32];
    for (int i = 0; i < 32; i++)
        rgb[i] = NESPAL[palram[i] & 0x3F] | 0xFF000000u;
    uint32_t *out = fb + line * 256;
    for (int x = 0; x < 256; x++) {
        int s = sp[x], b = bg[x];
        if (s && (!b || !(s & 0x40)))
            out[x] = rgb[0x10 + (s & 0x0F)];
        else
            out[x] = rgb[b & 0x0F];
    }
}

static void next_line_v(void)
{
    if ((v & 0x7000) != 0x7000) {
        v = (uint16_t)(((v + 0x1000) & 0xFBE0) | (t & 0x041F));
        return;
    }
    v &= 0x8FFF;
    int cy = (v >> 5) & 0x1F;
    if (cy == 29) {
        cy = 0;
        v ^= 0x0800;
    } else if (cy == 31) {
        cy = 0;
    } else {
        cy++;
    }
    v = (uint16_t)((v & 0xFC1F) | (cy << 5));
    v = (uint16_t)((v & 0xFBE0) | (t & 0x041F));
}

static void mid_line(void)
{
    int on = (mask & 0x18) != 0;
    if (scanline < 240) {
        render_line(scanline);
        if (on) next_line_v();
    } else if (scanline == 261 && on) {
        v = (uint16_t)((v & 0x8000) | (t & 0x7FFF));
    }
}

static void line_start(void)
{
    line_dot -= 341;
    scanline++;
    if (scanline == 241) {
        status |= 0x80;
        if (ctrl & 0x80) nmi_pending = 1;
        frame_done = 1;
    } else if (scanline == 262) {
        scanline = 0;
    } else if (scanline == 261) {
        status &= 0x1F;
    }
    a_done = 0;
}

void ppu_advance(int32_t dots)
{
    line_dot += dots;
    for (;;) {
        if (!a_done) {
            if (line_dot <= 256) return;
            mid_line();
            a_done = 1;
        }
        if (line_dot <= 340) return;
        line_start();
    }
}

// Native blocks stop at the instruction that reaches vertical blank, as the interpreter's frame
// loop does; this is how far away it is.
int32_t ppu_vbl_dots(void)
{
    int32_t lines = scanline == 261 ? 241 : scanline <= 240 ? 240 - scanline : 502 - scanline;
    return lines * 341 + 341 - line_dot;
}

void ppu_power(void)
{
    ctrl = mask = status = oamaddr = rdbuf = wlatch = fine_x = 0;
    t = v = 0;
    scanline = 261;
    line_dot = 0;
    a_done = 0;
    memset(fb, 0, sizeof fb);
    frame_done = nmi_pending = 0;
    memset(oam, 0, sizeof oam);
    memset(palram, 0, sizeof palram);
    memset(vram, 0, sizeof vram);
    chr_win[0] = chr_win[1] = nullptr;
    memset(nt_off, 0, sizeof nt_off);
    chr_is_ram = 0;
}

// Everything of the picture unit that decides what comes next, the picture on hand included.
void ppu_state(st_rec *r)
{
    st_bytes(r, fb, sizeof fb);
    st_bytes(r, &frame_done, sizeof frame_done);
    st_bytes(r, &nmi_pending, sizeof nmi_pending);
    st_bytes(r, oam, sizeof oam);
    st_bytes(r, palram, sizeof palram);
    st_bytes(r, vram, sizeof vram);
    uint8_t regs[7] = {ctrl, mask, status, oamaddr, rdbuf, wlatch, fine_x};
    st_bytes(r, regs, sizeof regs);
    ctrl = regs[0], mask = regs[1], status = regs[2], oamaddr = regs[3];
    rdbuf = regs[4], wlatch = regs[5], fine_x = regs[6];
    st_bytes(r, &t, sizeof t);
    st_bytes(r, &v, sizeof v);
    st_bytes(r, &scanline, sizeof scanline);
    st_bytes(r, &line_dot, sizeof line_dot);
    st_bytes(r, &a_done, sizeof a_done);
}
