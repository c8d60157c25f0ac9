// ppu: the picture unit: registers, video memory, the dot clock and the scanline renderer.
// Leaves out dot-exact fetches, open bus, colour emphasis and the short odd frame.
#pragma once
#include <cstdint>

extern uint32_t fb[256 * 240];       // the picture, 0xFFRRGGBB per pixel
extern uint32_t frame_done;          // vertical blank began; cleared by the Runner
extern uint32_t nmi_pending;         // NMI requested; cleared by the Runner
extern uint8_t oam[256];             // sprite memory
extern uint8_t palram[32];           // palette RAM
extern uint8_t vram[2048];           // nametable RAM
extern uint8_t *chr_win[2];          // CHR seen at PPU $0000 and $1000, set by the cartridge
extern uint16_t nt_off[4];           // vram offset of each nametable, set by the cartridge
extern int chr_is_ram;               // pattern writes through $2007 reach CHR

int ppu_read(int r);
void ppu_write(int r, uint8_t d);
void ppu_oam_dma(uint8_t d);
void ppu_advance(int32_t dots);
int32_t ppu_vbl_dots(void);       // dots whose advance starts the next vertical blank
void ppu_power(void);
