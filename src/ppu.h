// ppu: the picture unit: registers, video memory, the dot clock and the scanline renderer.
// Leaves out dot-exact fetches, open bus, colour emphasis and the short odd frame.
#pragma once
#include <cstdint>

// the picture unit's clock: dots of a line, lines of a frame, and the lines and dot where it acts
const int32_t DOTS_PER_LINE = 341;
const int32_t LINES_PER_FRAME = 262;
const int32_t VISIBLE_LINES = 240;
const int32_t VBL_LINE = 241; // vertical blank begins as this line starts
const int32_t PRE_LINE = 261; // the pre-render line: the flags clear, v takes t
const int32_t DRAW_DOT = 257; // the dot at which a line is drawn

// register bits
enum {
    CTRL_INC32 = 0x04,    // $2000: $2007 steps v by 32
    CTRL_SPR_HI = 0x08,   // $2000: 8x8 sprites from $1000
    CTRL_BG_HI = 0x10,    // $2000: background from $1000
    CTRL_SPR16 = 0x20,    // $2000: 8x16 sprites
    CTRL_NMI = 0x80,      // $2000: NMI at vertical blank
    MASK_BG_LEFT = 0x02,  // $2001: background in columns 0-7
    MASK_SPR_LEFT = 0x04, // $2001: sprites in columns 0-7
    MASK_BG = 0x08,       // $2001: background shown
    MASK_SPR = 0x10,      // $2001: sprites shown
    STAT_OVERFLOW = 0x20, // $2002: more than eight sprites on a line
    STAT_HIT = 0x40,      // $2002: sprite 0 hit
    STAT_VBL = 0x80,      // $2002: in vertical blank
};

extern uint32_t fb[256 * 240]; // the picture, 0xFFRRGGBB per pixel
extern uint32_t frame_done;    // vertical blank began; cleared by the Runner
extern uint32_t nmi_pending;   // NMI requested; cleared by the Runner
extern uint8_t oam[256];       // sprite memory
extern uint8_t palram[32];     // palette RAM
extern uint8_t vram[2048];     // nametable RAM
extern uint8_t *chr_win[2];    // CHR seen at PPU $0000 and $1000, set by the cartridge
extern uint16_t nt_off[4];     // vram offset of each nametable, set by the cartridge
extern int chr_is_ram;         // pattern writes through $2007 reach CHR

int ppu_read(int r);
void ppu_write(int r, uint8_t d);
void ppu_oam_dma(uint8_t d);
void ppu_oam_page(const uint8_t *page); // a DMA from memory that reads no register
void ppu_advance(int32_t dots);
int32_t ppu_vbl_dots(void);    // dots whose advance starts the next vertical blank
int32_t ppu_status_dots(void); // dots whose advance may change what $2002 shows
uint32_t ppu_status_key(void); // what $2002 shows, and a count of its changes by the frame's events
void ppu_power(void);
void ppu_chr_changed(void);  // CHR RAM was written outside $2007 (a state, power-on, a test)
void ppu_oam_changed(void);  // OAM was written outside $2004 and DMA (a state, a test)
void ppu_vram_changed(void); // a nametable was written outside $2007 (a test)
int ppu_keep_lines(int on);  // 0: no line or coloured strip kept from one frame to the next; the setting before
