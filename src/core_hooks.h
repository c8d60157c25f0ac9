// core_hooks: the cartridge's inner registers, for the tests that check them and set them and the
// Runner's debug line. Leaves out everything another module of the program may use: that is in core.h.
#pragma once
#include <cstdint>

extern int hdr_vertical;                                    // vertical mirroring flag (NROM)
extern uint8_t mm_ctrl, mm_chr0, mm_chr1, mm_prg, mm_shift; // MMC1 registers
void mmc1_apply(void);
