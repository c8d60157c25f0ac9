// ppu: the picture unit: registers, video memory, the dot clock and the scanline renderer.
// Leaves out dot-exact fetches, open bus, colour emphasis, greyscale and the short odd frame.
#include "ppu.h"
#include <cstring>

#include "bits.h"
#include "core.h"
#include "ppu_colour.h"
#include "state.h"

uint32_t fb[256 * VISIBLE_LINES];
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

static int32_t scanline = PRE_LINE; // line counter
static int32_t line_dot;            // dots into the line
static uint32_t a_done;             // mid-line action already run
static uint32_t status_gen;         // counts the changes of status made by the frame's events, not by reads

// Caches only, each made again from the memory it copies whenever that differs from its copy
// (and from scratch after ppu_power): nothing here is machine state, nor needs saving.
static uint8_t pal_seen[32];      // palram the colours were made from
static uint32_t pal_rgb[32];      // palram entries as pixels
static uint32_t pal_ok;           // pal_seen and pal_rgb are made
static uint32_t pal_two[1024][2]; // pal_rgb[i >> 5] and pal_rgb[i & 31]: two columns at once
static uint32_t two_ok;           // pal_two is made from pal_rgb
static uint8_t pal_planes[4][32]; // pal_rgb's bytes as planes, for the vector colour stage
static uint32_t planes_ok;        // pal_planes is made from pal_rgb
static uint32_t oam_new;          // OAM was written since the sprite lists were made
static uint8_t spr_form;          // the sprite bits of ctrl they were made for: height, and 8x8 patterns from $1000
static uint64_t spr_on[240];      // the first eight entries in range on each line, bit i for entry i
static uint64_t spr_edge[256];    // scratch of find_sprites: the entries whose rows begin or end at a line (< 256)
static uint8_t spr_steps[256];    // scratch of find_sprites: how many begin there, less how many end
static uint8_t
    spr_taken[264]; // scratch of over_sprites: the columns a line's entries took, 1 a byte; all 0 between lines
struct spr_entry {
    // as over_sprites takes them, each a load: made with the lists, row0 again with the windows
    const uint8_t *row0;      // its row 0's low plane byte, in the window it is seen through
    const uint8_t (*cols)[8]; // PIX.b[flip]
    uint64_t behind;          // all ones behind the background, else 0
    uint64_t hue;             // pal
    uint16_t base;            // pattern address of its row 0
    uint8_t top;              // first line it covers
    uint8_t vm;               // h - 1 when flipped upside down, else 0: row ^ vm is the pattern row
    uint8_t x;                // first column
    uint8_t flip;             // mirrored left to right
    uint8_t back;             // behind the background
    uint8_t pal;              // its colour indices' high bits: 0x10 | palette << 2
};
static spr_entry spr[64];       // each entry as the lines need it
static uint32_t spr_ok;         // the lists are made
static uint32_t batch_ok;       // the lists and colours were found current in this ppu_catch_up
static uint64_t spr_zero_at[4]; // the lines entry 0 is on, bit l of word l >> 6
static uint64_t spr_over_at[4]; // the lines a ninth entry is in range on too, alike
static uint32_t pal_gen;        // counts the palettes made, from 1
// What a line of fb was made from: with the same key it would come out the same, so it is left
// as it is. Every part is a count that changes whenever what it stands for may have changed;
// pal_gen and spr_gen stay under GEN_END, so that a key is two words.
struct line_key {
    uint64_t gens; // pal_gen of its colours, spr_gen of its sprites << 24 (0 where none was drawn), and
                   // << 48 mask's drawing bits, coarse X, fine X and fine row; 0 where fb is not known
                   // to hold anything made here
    uint64_t bg;   // ver of the strips its background came from, left | right << 32; 0 without one
};
const uint32_t GEN_END = 1u << 24;
static line_key line_keys[240];   // how each line of fb was made
static uint32_t keep_lines = 1;   // lines and coloured strips kept; 0: every line made afresh
static uint32_t spr_gen;          // counts the changes of the sprite lists and their patterns, from 1
static const uint8_t *spr_win[2]; // chr_win when spr_gen was last counted, and what CHR RAM had seen
static uint32_t spr_chr_gen, spr_chr_writes;
// A coarse row of one nametable KB, decoded tile by tile as lines need them, and what it was
// decoded from: names and attributes are compared on use, pattern memory goes by its window,
// chr_gen and the tiles written through $2007 since. A line needs the tiles of a row from some
// column on, then of the next row up to one. A fine row is coloured whole once the palette has
// held for a line, and lines with no sprite are then copied from it.
struct bg_strip {
    uint8_t names[32];    // the row's name bytes
    uint8_t attrs[8];     // the attribute bytes that cover the row
    uint16_t pal[32];     // each tile's palette, as the offset of its rows in TILE
    const uint8_t *pat;   // the pattern window
    uint32_t gen;         // chr_gen when made
    uint32_t seen;        // chr_writes when its tiles were last found unwritten
    uint32_t ok;          // the above hold what it was made from
    uint32_t ver;         // strip_gen when made: a line key's name for what it holds
    uint8_t pre[8];       // by fine row: tiles 0 .. pre-1 are decoded (all of them at 32)
    uint8_t suf[8];       // and tiles suf .. 31 too
    uint32_t rgb_pal[8];  // by fine row: the pal_gen rgb was coloured with, 0 for none
    uint8_t px[8][288];   // colour indices (pattern bits | palette << 2) of its 32 tiles, and slack
    uint32_t rgb[8][264]; // the fine rows coloured, and slack for the copies that read past them
};
static bg_strip strips[64];     // by nametable KB and coarse row, KB << 5 | row
static uint64_t strips_checked; // the strips found current since vid_new was last cleared, bit for bit
static uint32_t vid_new = 1;    // a nametable or pattern may have been written since
static const uint8_t *vid_pat;  // and the background's pattern window and the nametables' places then
static uint64_t vid_nt;
static uint32_t pair_v;           // v's nametable and coarse row | 0x8000 where pair_a, pair_b are found; 0: none
static bg_strip *pair_a, *pair_b; // the strips of that row, kept for its next lines
static int batch_level;           // the colour stage's way, asked once a ppu_catch_up
static colour_joiner batch_join;  // and its way of joining two rows
static uint32_t strip_gen;        // counts the strips made, from 1
static uint32_t chr_gen;          // counts the writes to CHR RAM from outside, from 1
static uint32_t chr_writes;       // counts the pattern writes through $2007
static const uint8_t *wr_win[2];  // the pattern windows whose tiles' writes are followed
static uint32_t wr_at[2][256];    // chr_writes at each tile's last write, by followed window

// clang-format off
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
// clang-format on

// PIX.b[f][d][j] is bit 7 - j of d (f 0) or bit j (f 1, mirrored): a pattern byte as 8 pixels,
// laid out so that one 8-byte load gives them in screen order whatever the byte order.
// PIX.rev[d] is d with its bits in screen order, bit j for bit 7 - j.
struct pix_table {
    uint8_t b[2][256][8];
    uint8_t rev[256];
};

static constexpr pix_table make_pix(void) {
    pix_table p{};
    for (int d = 0; d < 256; d++)
        for (int j = 0; j < 8; j++) {
            p.b[0][d][j] = (uint8_t)((d >> (7 - j)) & 1);
            p.b[1][d][j] = (uint8_t)((d >> j) & 1);
            p.rev[d] = (uint8_t)(p.rev[d] | ((d >> (7 - j)) & 1) << j);
        }
    return p;
}

static constexpr pix_table PIX = make_pix();
static const uint64_t ONES = 0x0101010101010101ull;

// $3F10/$3F14/$3F18/$3F1C are the same cells as $3F00/$3F04/$3F08/$3F0C
static int pal_index(uint16_t a) { return (a & 3) ? (a & 0x1F) : (a & 0x0F); }

static void forget_strips(void) {
    for (int i = 0; i < 64; i++) strips[i].ok = 0;
    vid_new = 1;
}

// Every writer of CHR RAM calls this, so that no strip outlives the patterns it shows.
void ppu_chr_changed(void) {
    vid_new = 1;
    if (++chr_gen == 0) {
        forget_strips();
        chr_gen = 1;
    }
}

// No window's tile writes followed: what they told is told by chr_gen from here on.
static void forget_writes(void) {
    ppu_chr_changed();
    wr_win[0] = wr_win[1] = nullptr;
    memset(wr_at, 0, sizeof wr_at);
    chr_writes = 0;
}

// Tile number tile of pattern window w was written through $2007. A game that animates a few
// tiles a frame so makes again only the strips that show them. A window not followed yet takes
// the place of one that is, whose strips can then no longer be checked tile by tile.
static void tile_written(const uint8_t *w, int tile) {
    vid_new = 1;
    // the cartridge's windows are whole 4 KB pages of CHR; two that overlap otherwise are not
    // followed tile by tile
    uintptr_t d = (uintptr_t)chr_win[0] - (uintptr_t)chr_win[1];
    if (d && (d < 4096 || d > ~(uintptr_t)4095)) ppu_chr_changed();
    int i = wr_win[0] == w ? 0 : wr_win[1] == w ? 1 : -1;
    if (i < 0) {
        i = !wr_win[0] ? 0 : !wr_win[1] ? 1 : 0;
        ppu_chr_changed();
        wr_win[i] = w;
        memset(wr_at[i], 0, sizeof wr_at[i]);
    }
    if (++chr_writes == 0) {
        forget_writes();
        tile_written(w, tile);
        return;
    }
    wr_at[i][tile] = chr_writes;
}

static uint8_t vram_rd(uint16_t a) {
    if (!(a & 0x2000)) return chr_win[(a >> 12) & 1][a & 0x0FFF];
    if ((a & 0x3FFF) < 0x3F00) return vram[nt_off[(a >> 10) & 3] + (a & 0x03FF)];
    return palram[pal_index(a)];
}

static void vram_wr(uint16_t a, uint8_t d) {
    if (!(a & 0x2000)) {
        if (chr_is_ram) {
            chr_win[(a >> 12) & 1][a & 0x0FFF] = d;
            tile_written(chr_win[(a >> 12) & 1], (a >> 4) & 0xFF);
        }
    } else if ((a & 0x3FFF) < 0x3F00) {
        vram[nt_off[(a >> 10) & 3] + (a & 0x03FF)] = d;
        vid_new = 1;
    } else {
        palram[pal_index(a)] = d;
    }
}

static void set_status(int s) {
    if (s == status) return;
    status = (uint8_t)s;
    status_gen++;
}

// v is 15 bits wide, as the hardware's is: it wraps from $7FFF to $0000
static void step_addr(void) { v = (uint16_t)((v + ((ctrl & CTRL_INC32) ? 32 : 1)) & 0x7FFF); }

int ppu_read(int r) {
    uint8_t d = 0;
    switch (r & 7) {
    case 2:
        d = status;
        wlatch = 0;
        status &= (uint8_t)~STAT_VBL;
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

void ppu_write(int r, uint8_t d) {
    switch (r & 7) {
    case 0: {
        uint8_t old = ctrl;
        ctrl = d;
        t = (uint16_t)((t & 0xF3FF) | ((d & 3) << 10));
        if ((d & CTRL_NMI) && (status & STAT_VBL) && !(old & CTRL_NMI)) nmi_pending = 1;
        break;
    }
    case 1: mask = d; break;
    case 3: oamaddr = d; break;
    case 4:
        oam[oamaddr++] = d;
        oam_new = 1;
        break;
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

void ppu_oam_dma(uint8_t d) {
    oam[oamaddr++] = d;
    oam_new = 1;
}

// 256 bytes of a DMA at once, from oamaddr on round to where it began
void ppu_oam_page(const uint8_t *page) {
    memcpy(oam + oamaddr, page, (size_t)(256 - oamaddr));
    memcpy(oam, page + (256 - oamaddr), oamaddr);
    oam_new = 1;
}

// Every writer of OAM outside the registers and DMA calls this (a state, a test), so that the
// sprite lists are made again without comparing 256 bytes for each run of lines.
void ppu_oam_changed(void) { oam_new = 1; }

// Every writer of the nametables outside $2007 calls this (a test), so that the strips are
// compared with them again; a state's load does it itself.
void ppu_vram_changed(void) { vid_new = 1; }

// 1 in each byte whose 2-bit colour is not 0
static uint64_t opaque(uint64_t w) { return (w | (w >> 1)) & ONES; }

static uint64_t ld8(const uint8_t *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

static void st8(uint8_t *p, uint64_t w) { memcpy(p, &w, 8); }

// Pixels of a pattern row pair, 0-3 a byte, in screen order, from cols: PIX.b[1] mirrors them.
static uint64_t row_pixels(const uint8_t (*cols)[8], int lo, int hi) { return ld8(cols[lo]) | ld8(cols[hi]) << 1; }

// TILE.b[p][0][d]: the 8 background pixels of low plane byte d in palette p, 1 | p << 2 where
// its bit is set, in screen order; TILE.b[p][1][d] the same for the high plane, 2 | p << 2. The
// pixels of a row pair are the two ORed: a pixel with both bits gets p << 2 twice, which ORs to once.
struct tile_table {
    uint8_t b[4][2][256][8];
};

static tile_table make_tile(void) {
    tile_table tab{};
    for (int p = 0; p < 4; p++)
        for (int h = 0; h < 2; h++)
            for (int d = 0; d < 256; d++)
                for (int j = 0; j < 8; j++) tab.b[p][h][d][j] = (uint8_t)(((d >> (7 - j)) & 1) ? (1 << h) | p << 2 : 0);
    return tab;
}

static const tile_table TILE = make_tile();   // made as the program starts, once
static const int TILE_PAL = sizeof TILE.b[0]; // bytes from one palette's rows to the next

// Tiles from .. to-1 of fine row fy of strip s, decoded from its pattern window and the names
// and palettes it was keyed to: two lookups and an OR a tile.
static void decode_tiles(bg_strip *s, int fy, int from, int to) {
    uint8_t *dst = s->px[fy];
    const uint8_t *rows = s->pat + fy;
    const uint8_t *lo = TILE.b[0][0][0], *hi = TILE.b[0][1][0];
    for (int k = from; k < to; k++) {
        const uint8_t *p = rows + s->names[k] * 16;
        int o = s->pal[k];
        st8(dst + 8 * k, ld8(lo + o + p[0] * 8) | ld8(hi + o + p[8] * 8));
    }
}

// Lines no longer known to be what their keys say: fb was written from outside, or a count that
// keys hold has come round.
static void forget_lines(void) { memset(line_keys, 0, sizeof line_keys); }

// A count of strips made, a new name for what the strip just made holds. When the count comes
// round every strip and line is made again, so that no name stands for two things.
static uint32_t next_strip_gen(void) {
    if (++strip_gen == 0) {
        forget_strips();
        forget_lines();
        strips_checked = 0;
        pair_v = 0;
        strip_gen = 1;
    }
    return strip_gen;
}

// Strip s keyed again to the names and attributes at vram offset off and pattern window pat,
// all it held forgotten, unless keyed (its names, attributes, window and chr_gen still hold) and
// none of its tiles was written since. Not static, so that compilers keep it out of line and the
// check before it stays small.
bg_strip *make_strip(bg_strip *s, int keyed, int off, int cy, const uint8_t *pat) {
    if (keyed && s->seen != chr_writes) {
        int i = wr_win[0] == pat ? 0 : wr_win[1] == pat ? 1 : -1;
        for (int k = 0; i >= 0 && k < 32 && keyed; k++)
            if (wr_at[i][s->names[k]] > s->seen) keyed = 0;
        s->seen = chr_writes;
    }
    if (keyed) return s;
    memcpy(s->names, vram + off + (cy << 5), 32);
    memcpy(s->attrs, vram + off + 0x3C0 + (cy >> 2) * 8, 8);
    // an attribute byte covers four tiles of the row: its left quadrant two, its right two
    int shift = (cy & 2) << 1;
    for (int i = 0; i < 8; i++) {
        int a = s->attrs[i] >> shift;
        uint16_t *q = s->pal + 4 * i;
        q[0] = q[1] = (uint16_t)((a & 3) * TILE_PAL);
        q[2] = q[3] = (uint16_t)(((a >> 2) & 3) * TILE_PAL);
    }
    s->pat = pat;
    s->gen = chr_gen;
    s->seen = chr_writes;
    s->ok = 1;
    s->ver = next_strip_gen();
    memset(s->pre, 0, sizeof s->pre);
    memset(s->suf, 32, sizeof s->suf);
    memset(s->rgb_pal, 0, sizeof s->rgb_pal);
    return s;
}

// The strip of coarse row cy of the nametable at vram offset off, its tiles from pattern window
// pat, as made before when nothing it came from has changed since. Nothing changes while one
// call of ppu_catch_up draws its lines, so a strip is checked once in it.
static inline bg_strip *strip_at(int off, int cy, const uint8_t *pat) {
    int i = (off >> 5 & 32) | cy;
    bg_strip *s = &strips[i];
    uint64_t bit = (uint64_t)1 << i;
    if (strips_checked & bit) return s;
    strips_checked |= bit;
    const uint8_t *names = vram + off + (cy << 5);
    const uint8_t *attrs = vram + off + 0x3C0 + (cy >> 2) * 8;
    uint64_t d = ld8(s->names) ^ ld8(names);
    d |= ld8(s->names + 8) ^ ld8(names + 8);
    d |= ld8(s->names + 16) ^ ld8(names + 16);
    d |= ld8(s->names + 24) ^ ld8(names + 24);
    d |= ld8(s->attrs) ^ ld8(attrs);
    int keyed = !d && s->ok && s->pat == pat && s->gen == chr_gen;
    if (keyed && s->seen == chr_writes) return s;
    return make_strip(s, keyed, off, cy, pat);
}

// Fine row fy of strip s with at least tiles 0 .. to-1 (from 0) or from .. 31 (to 32) decoded.
static const uint8_t *strip_tiles(bg_strip *s, int fy, int from, int to) {
    if (s->pre[fy] >= to || s->suf[fy] <= from) return s->px[fy];
    if (from == 0 && s->pre[fy] < to) {
        decode_tiles(s, fy, s->pre[fy], to);
        s->pre[fy] = (uint8_t)to;
    }
    if (s->pre[fy] >= s->suf[fy]) {
        s->pre[fy] = 32;
        s->suf[fy] = 0;
    }
    if (to == 32 && s->suf[fy] > from) {
        decode_tiles(s, fy, from, s->suf[fy]);
        s->suf[fy] = (uint8_t)from;
        if (s->pre[fy] >= s->suf[fy]) s->pre[fy] = 32;
    }
    return s->px[fy];
}

// n bytes from src to dst in whole 32-byte pieces, so up to 31 more: a copy of a length known
// only here starts slowly on some hosts. The strips and the line keep slack for the rest.
static void copy_pieces(uint8_t *dst, const uint8_t *src, int n) {
    for (int k = 0; k < n; k += 32) memcpy(dst + k, src + k, 32);
}

// The line's 33 tiles at row[0..263] (and up to row[287] overwritten), the first under column
// -fine_x, from strips a (coarse X on) and b (on into the next nametable); the line's first
// column. Where the line is one strip's row as it stands (scrolled by whole nametables only) and
// is to be left as it is (whole), that row instead, uncopied.
static const uint8_t *render_bg(uint8_t *row, bg_strip *a, bg_strip *b, int whole) {
    int cx = v & 0x1F, fy = (v >> 12) & 7;
    if (whole && cx == 0 && fine_x == 0) return strip_tiles(a, fy, 0, 32);
    const uint8_t *pa, *pb;
    if (a == b) {
        pa = pb = strip_tiles(a, fy, 0, 32);
    } else {
        pa = strip_tiles(a, fy, cx, 32);
        pb = strip_tiles(b, fy, 0, cx + 1);
    }
    copy_pieces(row, pa + cx * 8, 256 - cx * 8);
    copy_pieces(row + 256 - cx * 8, pb, 8 + cx * 8);
    st8(row + 264, 0);
    return row + fine_x;
}

// Which entries each line shows: the first eight in range, and whether a ninth is. Each entry
// marks only the line where its rows begin and the one where they end; a running sum fills in
// the lines between. Not static, so that compilers keep it out of the lines that only check.
void find_sprites(int form) {
    int h = (form & CTRL_SPR16) ? 16 : 8;
    oam_new = 0;
    spr_form = (uint8_t)form;
    spr_ok = 1;
    memset(spr_edge, 0, sizeof spr_edge);
    memset(spr_steps, 0, sizeof spr_steps);
    memset(spr_zero_at, 0, sizeof spr_zero_at);
    memset(spr_over_at, 0, sizeof spr_over_at);
    for (int i = 0; i < 64; i++) {
        const uint8_t *e = oam + i * 4;
        int top = e[0] + 1;
        if (top >= VISIBLE_LINES) continue;
        uint64_t bit = (uint64_t)1 << i;
        spr_edge[top] ^= bit;
        spr_edge[top + h] ^= bit;
        spr_steps[top]++;
        spr_steps[top + h]--;
        spr_entry &s = spr[i];
        s.base = (uint16_t)(h == 8 ? ((form & CTRL_SPR_HI) << 9) + e[1] * 16 : ((e[1] & 1) << 12) + (e[1] & 0xFE) * 16);
        s.top = (uint8_t)top;
        s.vm = (uint8_t)((e[2] & 0x80) ? h - 1 : 0);
        s.x = e[3];
        s.flip = (uint8_t)((e[2] >> 6) & 1);
        s.back = (uint8_t)((e[2] >> 5) & 1);
        s.pal = (uint8_t)(0x10 | (e[2] & 3) << 2);
        s.cols = PIX.b[s.flip];
        s.behind = 0 - (uint64_t)s.back;
        s.hue = s.pal;
    }
    for (int l = oam[0] + 1; l < oam[0] + 1 + h && l < VISIBLE_LINES; l++)
        spr_zero_at[l >> 6] |= (uint64_t)1 << (l & 63);
    uint64_t on = 0;
    int n = 0;
    for (int l = 0; l < VISIBLE_LINES; l++) {
        on ^= spr_edge[l];
        n += (int8_t)spr_steps[l];
        spr_on[l] = on;
        if (n > 8) {
            spr_over_at[l >> 6] |= (uint64_t)1 << (l & 63);
            uint64_t rest = on;
            for (int k = 0; k < 8; k++) rest &= rest - 1;
            spr_on[l] = on ^ rest;
        }
    }
}

// The sprite lists made again if OAM was written or the sprite bits of ctrl changed, and counted in spr_gen
// with any change of what their patterns may be.
void sprites_again(void);

static inline void sprites_current(void) {
    int form = (ctrl & CTRL_SPR16) ? CTRL_SPR16 : ctrl & CTRL_SPR_HI;
    if (spr_ok && spr_form == form && !oam_new && spr_win[0] == chr_win[0] && spr_win[1] == chr_win[1] &&
        spr_chr_gen == chr_gen && spr_chr_writes == chr_writes)
        return;
    sprites_again();
}

// Not static, so that compilers keep it out of sprites_current's check.
void sprites_again(void) {
    int form = (ctrl & CTRL_SPR16) ? CTRL_SPR16 : ctrl & CTRL_SPR_HI;
    int made = !spr_ok || spr_form != form || oam_new;
    if (made) find_sprites(form);
    // the lines keyed by spr_gen also show the patterns, which the windows or CHR RAM may change
    if (made || spr_win[0] != chr_win[0] || spr_win[1] != chr_win[1] || spr_chr_gen != chr_gen ||
        spr_chr_writes != chr_writes) {
        spr_win[0] = chr_win[0];
        spr_win[1] = chr_win[1];
        for (int i = 0; i < 64; i++) spr[i].row0 = chr_win[spr[i].base >> 12] + (spr[i].base & 0x0FFF);
        spr_chr_gen = chr_gen;
        spr_chr_writes = chr_writes;
        if (++spr_gen == GEN_END) {
            forget_lines();
            spr_gen = 1;
        }
    }
}

// Sprites over the line's colour indices px[0..255] (with 8 bytes of slack after them), from
// lists made current. A column taken by an entry is lost to the later ones even where the
// background then covers it.
static void render_sprites(int line, uint8_t *px) {
    uint64_t on = spr_on[line];
    if (!on) return;
    if ((spr_over_at[line >> 6] >> (line & 63)) & 1) set_status(status | STAT_OVERFLOW);
    // the columns taken, 1 in a byte each as the pixels' words hold them, and room for entries
    // that run past column 255
    uint8_t taken[264];
    memset(taken, 0, sizeof taken);
    if (!(mask & MASK_SPR_LEFT)) st8(taken, ONES); // left clipping: no entry draws in columns 0-7
    // Sprite-0 hit: only entry 0 can hit, and only the first hit of a frame changes anything.
    // The whole line is drawn at DRAW_DOT (257), so a hit anywhere on it is set there, not at
    // its pixel's dot: $2002 shows it from dot 257 of the line on. ppu_status_dots foresees this
    // rule for counted waiting loops, from the lines find_sprites marks in spr_zero_at; a change
    // to when or whether a hit is set is made in both.
    int test_hit = (on & 1) && (mask & MASK_BG) && !(status & STAT_HIT);
    const uint8_t *const win[2] = {chr_win[0], chr_win[1]};
    for (; on; on &= on - 1) {
        const spr_entry s = spr[low_bit(on)];
        unsigned row = (unsigned)(line - s.top) ^ s.vm;
        int a = s.base + (int)(row + (row & 8)); // rows 8-15 of 8x16 are the next tile
        const uint8_t *p = win[a >> 12] + (a & 0x0FFF);
        uint64_t w = row_pixels(PIX.b[s.flip], p[0], p[8]);
        // the columns where either plane is set and no earlier entry drew
        uint8_t *tk = taken + s.x, *dst = px + s.x;
        uint64_t was = ld8(tk);
        uint64_t mine = opaque(w) & ~was;
        st8(tk, was | mine);
        uint64_t bg = ld8(dst);
        uint64_t bg_on = opaque(bg);
        if (test_hit) {
            test_hit = 0;
            uint8_t hit[8];
            st8(hit, mine & bg_on);
            // the real chip never reports a hit at x = 255
            for (int j = 0; j < 8 && s.x + j < 255; j++)
                if (hit[j]) set_status(status | STAT_HIT);
        }
        uint64_t m = (mine & ~(bg_on & (0 - (uint64_t)s.back))) * 0xFF;
        st8(dst, (bg & ~m) | ((w | mine * s.pal) & m));
    }
}

// The background's colour indices of columns x .. x+7 of the line from its strips' fine rows pa
// and pb (whole), whose column 0 is pa[o]; 0 in the columns under clip (8 where the left columns
// hide the background, else 0).
static uint64_t bg_eight(const uint8_t *pa, const uint8_t *pb, int o, int x, int clip) {
    int p = o + x;
    uint64_t bg;
    if (p <= 248) {
        bg = ld8(pa + p);
    } else if (p >= 256) {
        bg = ld8(pb + p - 256);
    } else {
        uint8_t two[16];
        st8(two, ld8(pa + p));
        st8(two + 256 - p, ld8(pb));
        bg = ld8(two);
    }
    if (x < clip) {
        uint8_t c[8];
        st8(c, bg);
        memset(c, 0, (size_t)(8 - x));
        bg = ld8(c);
    }
    return bg;
}

// Sprites over a line already coloured from its strips (out), by render_sprites' rules, with
// the background's colour indices from the strips' fine rows pa and pb as bg_eight takes them:
// only the sprites' shown pixels are coloured and written.
static void over_sprites(int line, uint32_t *out, const uint8_t *pa, const uint8_t *pb, int o, int bg_left) {
    uint64_t on = spr_on[line];
    if ((spr_over_at[line >> 6] >> (line & 63)) & 1) set_status(status | STAT_OVERFLOW);
    uint8_t *const taken = spr_taken;
    if (!(mask & MASK_SPR_LEFT)) st8(taken, ONES);
    int test_hit = (on & 1) && (mask & MASK_BG) && !(status & STAT_HIT);
    const int clip = bg_left ? 0 : 8;
    colour_eight runs[8];
    int xs[8]; // the entries' columns, whose taken bytes are cleared again at the end
    int n = 0, nx = 0;
    for (; on; on &= on - 1) {
        // the entry's parts each loaded as it is, before the stores below could be taken to change them
        const spr_entry &e = spr[low_bit(on)];
        const int x = e.x, top = e.top, vm = e.vm;
        const uint8_t *const row0 = e.row0;
        const uint8_t(*const cols)[8] = e.cols;
        const uint64_t back = e.behind, pal = e.hue;
        unsigned row = (unsigned)(line - top) ^ (unsigned)vm;
        const uint8_t *p = row0 + (row + (row & 8)); // rows 8-15 of 8x16 are the next tile
        uint64_t w = row_pixels(cols, p[0], p[8]);
        uint8_t *tk = taken + x;
        xs[nx++] = x;
        uint64_t was = ld8(tk);
        uint64_t mine = opaque(w) & ~was;
        st8(tk, was | mine);
        uint64_t bg_on = opaque(bg_eight(pa, pb, o, x, clip));
        if (test_hit) {
            test_hit = 0;
            uint8_t hit[8];
            st8(hit, mine & bg_on);
            for (int j = 0; j < 8 && x + j < 255; j++)
                if (hit[j]) set_status(status | STAT_HIT);
        }
        uint64_t m = mine & ~(bg_on & back);
        if (!m) continue;
        colour_eight &r = runs[n++];
        st8(r.idx, w | mine * pal);
        st8(r.on, m * 0xFF);
        r.x = x;
        if (x > 248) {
            // columns past 255 are not the line's: the run moved back to end at 255
            int past = x - 248;
            memmove(r.idx + past, r.idx, (size_t)(8 - past));
            memmove(r.on + past, r.on, (size_t)(8 - past));
            memset(r.on, 0, (size_t)past);
            r.x = 248;
        }
    }
    colour_over(batch_level, out, runs, n, pal_rgb);
    st8(taken, 0);
    for (int k = 0; k < nx; k++) st8(taken + xs[k], 0);
}

// The 32 palette entries as pixels, made again only when palram differs from what they came
// from; then 1.
static int make_colours(void) {
    if (pal_ok && !memcmp(pal_seen, palram, sizeof pal_seen)) return 0;
    memcpy(pal_seen, palram, sizeof pal_seen);
    pal_ok = 1;
    two_ok = planes_ok = 0;
    if (++pal_gen == GEN_END) {
        // coloured strips and line keys hold pal_gen
        forget_strips();
        forget_lines();
        strips_checked = 0;
        pair_v = 0;
        pal_gen = 1;
    }
    for (int i = 0; i < 32; i++) pal_rgb[i] = NESPAL[palram[i] & 0x3F] | 0xFF000000u;
    return 1;
}

static void make_pairs(void) {
    colour_pairs(pal_rgb, pal_two);
    two_ok = 1;
}

// out[0..255] from the colour indices px[0..255]
static void colour_row(uint32_t *out, const uint8_t *px, int fresh) {
    int level = batch_level; // rows are coloured only while lines are drawn
    if (level != COLOUR_PLAIN) {
        if (!planes_ok) colour_planes(pal_rgb, pal_planes);
        planes_ok = 1;
        if (colour_vec(level, out, px, pal_planes)) return;
    }
    // Two columns a lookup once the palette has held for a line (a game that rewrites it on
    // every line would rebuild the pairs in vain), else one.
    if (!fresh && !two_ok) make_pairs();
    if (two_ok)
        colour_two(out, px, pal_two);
    else
        colour_one(out, px, pal_rgb);
}

// Fine row fy of strip s coloured whole with the palette as it stands. Not static, so that
// compilers keep it out of line and the check before it stays small.
void colour_strip(bg_strip *s, int fy) {
    colour_row(s->rgb[fy], strip_tiles(s, fy, 0, 32), 0);
    s->rgb_pal[fy] = pal_gen;
}

static inline const uint32_t *strip_rgb(bg_strip *s, int fy) {
    if (s->rgb_pal[fy] != pal_gen) colour_strip(s, fy);
    return s->rgb[fy];
}

// The strips of the nametable and coarse row v shows, found for the first line of a row in a
// ppu_catch_up and kept for the next lines of that row. Not static, so that compilers keep it out
// of the lines that only reuse them.
void find_pair(uint32_t vv) {
    int cy = (vv >> 5) & 0x1F, nt = (vv >> 10) & 3;
    const uint8_t *pat = chr_win[(ctrl & CTRL_BG_HI) ? 1 : 0];
    pair_a = strip_at(nt_off[nt], cy, pat);
    pair_b = nt_off[nt ^ 1] == nt_off[nt] ? pair_a : strip_at(nt_off[nt ^ 1], cy, pat);
    pair_v = (vv & 0x0FE0) | 0x8000;
}

// The first line of a ppu_catch_up: colours and sprite lists made current; 1 where the colours
// were made again. Not static, so that compilers keep it out of the lines after it.
int begin_lines(void) {
    // nothing writes palram, OAM, ctrl, mask, the nametables or the patterns while one call of
    // ppu_catch_up draws its lines
    int fresh = make_colours();
    if (mask & MASK_SPR) sprites_current();
    batch_level = colour_level();
    batch_join = colour_join_way(batch_level);
    batch_ok = 1;
    return fresh;
}

// Line `line` of fb made afresh from the strips a and b (none with the background hidden), with
// key k. Not static, so that compilers keep it out of the check whether a line is as it was.
void draw_line(int line, const line_key &k, int fresh, bg_strip *a, bg_strip *b, int spr_here) {
    const uint32_t mk = mask, vv = v, fx = fine_x;
    line_key &have = line_keys[line];
    have = k;
    if (!keep_lines) have.gens = 0;
    uint32_t *out = fb + line * 256;
    if (!a && !spr_here) {
        for (int x = 0; x < 256; x++) out[x] = pal_rgb[0];
        return;
    }
    // A line is copied from its strips' coloured rows once the palette has held for a line (a
    // game that rewrites it on every line would colour whole rows in vain), and its sprites'
    // pixels coloured over it.
    if (a && !fresh && keep_lines) {
        int fy = (vv >> 12) & 7, o = (int)((vv & 0x1F) * 8 + fx);
        const uint32_t *ra = strip_rgb(a, fy), *rb = strip_rgb(b, fy);
        batch_join(out, ra, rb, o);
        if (!(mk & MASK_BG_LEFT))
            for (int x = 0; x < 8; x++) out[x] = pal_rgb[0];
        if (spr_here) over_sprites(line, out, a->px[fy], b->px[fy], o, mk & MASK_BG_LEFT);
        return;
    }
    // colour indices of the line: background 0-15, sprites 0x10-0x1F; slack for fine X, for
    // sprites that run past column 255 and for the background's whole pieces
    uint8_t buf[288];
    uint8_t *draw = buf; // the line's column 0 in buf
    const uint8_t *px = buf;
    if (a) {
        px = render_bg(buf, a, b, !spr_here && (mk & MASK_BG_LEFT));
        draw = buf + fx;
        if (!(mk & MASK_BG_LEFT)) memset(draw, 0, 8);
    } else {
        memset(buf, 0, 272);
    }
    if (spr_here) render_sprites(line, draw);
    colour_row(out, px, fresh);
}

// The registers are read once into locals: the byte stores of the steps below could otherwise
// be taken to change them, and they would be read again after each.
static void render_line(int line) {
    int fresh = 0;
    if (!batch_ok) fresh = begin_lines();
    const uint32_t mk = mask, vv = v;
    int spr_here = (mk & MASK_SPR) && spr_on[line];
    uint64_t form = mk & (MASK_BG_LEFT | MASK_SPR_LEFT | MASK_BG | MASK_SPR);
    line_key k = {0, 0};
    bg_strip *a = nullptr, *b = nullptr;
    if (mk & MASK_BG) {
        if (((vv & 0x0FE0) | 0x8000) != pair_v) find_pair(vv);
        a = pair_a;
        b = pair_b;
        k.bg = a->ver | (uint64_t)b->ver << 32;
        form |= (vv & 0x1F) << 5 | (uint32_t)fine_x << 10 | (vv & 0x7000) << 1;
    }
    k.gens = pal_gen | (uint64_t)(spr_here ? spr_gen : 0) << 24 | form << 48;
    // A line made as before is left as it is, but for the flags it raises: overflow is known
    // from the lists, a hit only from the pixels.
    const line_key &have = line_keys[line];
    int hit_test = spr_here && (spr_on[line] & 1) && (mk & MASK_BG) && !(status & STAT_HIT);
    if (!hit_test && have.gens == k.gens && have.bg == k.bg) {
        if (spr_here && ((spr_over_at[line >> 6] >> (line & 63)) & 1)) set_status(status | STAT_OVERFLOW);
        return;
    }
    draw_line(line, k, fresh, a, b, spr_here);
}

static void next_line_v(void) {
    if ((v & 0x7000) != 0x7000) {
        v = (uint16_t)(((v + 0x1000) & 0xFBE0) | (t & 0x041F));
        return;
    }
    v &= 0x0FFF;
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

static void mid_line(void) {
    int on = (mask & (MASK_BG | MASK_SPR)) != 0;
    if (scanline < VISIBLE_LINES) {
        render_line(scanline);
        if (on) next_line_v();
    } else if (scanline == PRE_LINE && on) {
        v = (uint16_t)(t & 0x7FFF);
    }
}

static void line_start(void) {
    line_dot -= DOTS_PER_LINE;
    scanline++;
    if (scanline == VBL_LINE) {
        set_status(status | STAT_VBL);
        if (ctrl & CTRL_NMI) nmi_pending = 1;
        frame_done = 1;
    } else if (scanline == LINES_PER_FRAME) {
        scanline = 0;
    } else if (scanline == PRE_LINE) {
        set_status(status & (uint8_t) ~(STAT_VBL | STAT_HIT | STAT_OVERFLOW));
    }
    a_done = 0;
}

// Not static, so that compilers keep it out of line and ppu_advance needs no stack frame.
void ppu_catch_up(void) {
    batch_ok = 0;
    // A strip found current stays so, without comparing its names again, until video memory is
    // written, or the background's window or the nametables' places change: a game that writes
    // the scroll on every line makes each line a ppu_catch_up of its own.
    uint64_t nt;
    memcpy(&nt, nt_off, sizeof nt);
    const uint8_t *pat = chr_win[(ctrl & CTRL_BG_HI) ? 1 : 0];
    if (vid_new || pat != vid_pat || nt != vid_nt) {
        strips_checked = 0;
        pair_v = 0;
        vid_new = 0;
        vid_pat = pat;
        vid_nt = nt;
    }
    for (;;) {
        if (!a_done) {
            if (line_dot < DRAW_DOT) return;
            mid_line();
            a_done = 1;
        }
        if (line_dot < DOTS_PER_LINE) return;
        line_start();
    }
}

// Most calls reach neither dot 257 nor the line's end; they are an addition and one comparison.
void ppu_advance(int32_t dots) {
    line_dot += dots;
    if (line_dot >= (a_done ? DOTS_PER_LINE : DRAW_DOT)) ppu_catch_up();
}

// Native blocks stop at the instruction that reaches vertical blank, as the interpreter's frame
// loop does; this is how far away it is.
int32_t ppu_vbl_dots(void) {
    int32_t lines = scanline < VBL_LINE ? VBL_LINE - 1 - scanline : LINES_PER_FRAME + VBL_LINE - 1 - scanline;
    return lines * DOTS_PER_LINE + DOTS_PER_LINE - line_dot;
}

// What $2002 would show and how many times the frame's events have changed it: a loop that
// polls it sees the same while both stay the same.
uint32_t ppu_status_key(void) { return status | status_gen << 8; }

// Dots whose advance may change status (as ppu_vbl_dots counts them): the next line drawn
// that may raise a sprite flag still clear, the start of vertical blank, or the pre-render
// line's clear. The sprite-0 hit is render_sprites' rule seen ahead: a line where entry 0 is
// in range (spr_zero_at) with the background shown may hit, and its hit comes at DRAW_DOT.
int32_t ppu_status_dots(void) {
    sprites_current();
    uint64_t may[4] = {0, 0, 0, 0}; // the lines whose drawing may raise a flag
    if (mask & MASK_SPR) {
        uint64_t over = (status & STAT_OVERFLOW) ? 0 : ~(uint64_t)0;
        uint64_t hit = ((mask & MASK_BG) && !(status & STAT_HIT)) ? ~(uint64_t)0 : 0;
        for (int k = 0; k < 4; k++) may[k] = (spr_over_at[k] & over) | (spr_zero_at[k] & hit);
    }
    int32_t start = -line_dot; // dots from here to the start of line l
    int l = scanline, first = scanline + (int)a_done;
    if (l >= VISIBLE_LINES) {
        if (l < VBL_LINE) return (VBL_LINE - l) * DOTS_PER_LINE + start;
        if (l < PRE_LINE && (status & (STAT_VBL | STAT_HIT | STAT_OVERFLOW)))
            return (PRE_LINE - l) * DOTS_PER_LINE + start;
        start += (LINES_PER_FRAME - l) * DOTS_PER_LINE;
        l = first = 0;
    }
    for (int k = first >> 6; k < 4; k++) {
        uint64_t b = may[k];
        if (k == first >> 6) b &= ~(uint64_t)0 << (first & 63);
        if (b) return (k * 64 + low_bit(b) - l) * DOTS_PER_LINE + start + DRAW_DOT;
    }
    return (VBL_LINE - l) * DOTS_PER_LINE + start;
}

// Off, every line is made and coloured afresh, as a test compares with; the lines' keys are
// forgotten either way. The setting before.
int ppu_keep_lines(int on) {
    int was = (int)keep_lines;
    keep_lines = on ? 1 : 0;
    forget_lines();
    return was;
}

void ppu_power(void) {
    ctrl = mask = status = oamaddr = rdbuf = wlatch = fine_x = 0;
    t = v = 0;
    scanline = PRE_LINE;
    line_dot = 0;
    a_done = 0;
    pal_ok = two_ok = spr_ok = 0;
    forget_strips();
    forget_writes();
    forget_lines();
    memset(fb, 0, sizeof fb);
    frame_done = nmi_pending = 0;
    memset(oam, 0, sizeof oam);
    memset(palram, 0, sizeof palram);
    memset(vram, 0, sizeof vram);
}

// Everything of the picture unit that decides what comes next, the picture on hand included, as
// states hold it.
// clang-format off
static const st_field PPU_FIELDS[] = {
    st_row("fb", fb, ST_U32, sizeof fb / sizeof fb[0]),
    st_val("frame_done", &frame_done, ST_U32, 0, 1),
    st_val("nmi_pending", &nmi_pending, ST_U32, 0, 1),
    st_row("oam", oam, ST_U8, sizeof oam),
    st_row("palram", palram, ST_U8, sizeof palram),
    st_row("vram", vram, ST_U8, sizeof vram),
    st_val("ctrl", &ctrl, ST_U8),
    st_val("mask", &mask, ST_U8),
    st_val("status", &status, ST_U8),
    st_val("oamaddr", &oamaddr, ST_U8),
    st_val("rdbuf", &rdbuf, ST_U8),
    st_val("wlatch", &wlatch, ST_U8, 0, 1),
    st_val("fine_x", &fine_x, ST_U8, 0, 7),
    st_val("t", &t, ST_U16, 0, 0x7FFF),
    st_val("v", &v, ST_U16, 0, 0x7FFF),
    st_val("scanline", &scanline, ST_I32, 0, LINES_PER_FRAME - 1),
    st_val("line_dot", &line_dot, ST_I32, 0, DOTS_PER_LINE - 1),
    st_val("a_done", &a_done, ST_U32, 0, 1),
};
// clang-format on

void ppu_state(st_rec *r) {
    st_fields(r, PPU_FIELDS);
    forget_lines();
    oam_new = 1;
    vid_new = 1;
}
