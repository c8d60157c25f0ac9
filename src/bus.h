// bus: the CPU's memory map, written once: which part of the machine each address reaches, and
// the memory that answers without side effects. Leaves out the devices themselves (core's rd_io, wr).
#pragma once
#include <cstdint>

#include "core.h"
#include "genie.h"

// The map, from the bottom: 2 KB of work RAM seen four times; the picture unit's eight
// registers repeated up to $3FFF; the sound unit, OAM DMA and the pad port, then nothing, up to
// $5FFF; 8 KB of PRG RAM; two 16 KB windows on the PRG, whose writes reach the board.
const uint16_t RAM_END = 0x2000;     // work RAM and its mirrors below this
const uint16_t RAM_MASK = 0x07FF;    // 2 KB
const uint16_t PPU_END = 0x4000;     // the picture unit's registers from RAM_END to this
const uint16_t PPU_REG_MASK = 7;     // eight of them
const uint16_t DEV_END = 0x6000;     // the device range runs from RAM_END to this; PRG RAM follows
const uint16_t PRGRAM_MASK = 0x1FFF; // 8 KB
const uint16_t PRG_BASE = 0x8000;    // the PRG windows, and the board's registers when written
const uint16_t WIN_MASK = 0x3FFF;    // 16 KB a window
const uint16_t PRG_HIGH = 0xC000;    // the second window
const int WIN_SHIFT = 14;
// the devices' registers outside the picture unit
const uint16_t OAM_DMA = 0x4014;
const uint16_t APU_STATUS = 0x4015;
const uint16_t PAD_PORT = 0x4016;
const uint16_t APU_LAST = 0x4017; // $4000 up to this reach the sound unit when written

// What an address reaches; the recompiler decides with it what an instruction's access needs.
enum { BUS_RAM, BUS_DEV, BUS_PRGRAM, BUS_PRG };
static inline int bus_region(uint32_t a) {
    if (a < RAM_END) return BUS_RAM;
    if (a < DEV_END) return BUS_DEV;
    if (a < PRG_BASE) return BUS_PRGRAM;
    return BUS_PRG;
}

// 1 where a read may have a side effect or see one: a device
static inline int dev_rd(uint16_t a) { return (uint16_t)(a - RAM_END) < DEV_END - RAM_END; }
// 1 where a write reaches more than memory: a device or the board
static inline int dev_wr(uint16_t a) { return dev_rd(a) || a >= PRG_BASE; }

// the picture unit's registers, and the one an address in their range reaches
static inline int is_ppu(uint16_t a) { return (uint16_t)(a - RAM_END) < PPU_END - RAM_END; }
static inline int ppu_reg(uint16_t a) { return a & PPU_REG_MASK; }
// $2002 or one of its mirrors: what a waiting loop may poll
static inline int is_status(uint16_t a) { return is_ppu(a) && ppu_reg(a) == 2; }

// ---- memory without side effects ----------------------------------------------------------------

static inline int prg_window(uint16_t a) { return (a >> WIN_SHIFT) & 1; }
static inline uint8_t *ram_at(uint16_t a) { return ram + (a & RAM_MASK); }
static inline uint8_t ram_rd(uint16_t a) { return *ram_at(a); }
static inline void ram_wr(uint16_t a, uint8_t v) { *ram_at(a) = v; }
static inline uint8_t prgram_rd(uint16_t a) { return prgram[a & PRGRAM_MASK]; }
// every write counts for the battery save, whatever the value
static inline void prgram_wr(uint16_t a, uint8_t v) {
    prgram[a & PRGRAM_MASK] = v;
    sram_dirty = 1;
}
static inline const uint8_t *prg_at(uint16_t a) { return prg_win[prg_window(a)] + (a & WIN_MASK); }
static inline uint8_t prg_rd(uint16_t a) { return *prg_at(a); }

// A read through the map, in the order that costs least: work RAM first, then the PRG, which
// between them take nearly every read a game makes; dev(a) answers for the device range.
template <typename F>
static inline uint8_t bus_rd(uint16_t a, F dev) {
    if (a < RAM_END) return ram_rd(a);
    if (a >= PRG_BASE) return prg_rd(a);
    if (a >= DEV_END) return prgram_rd(a);
    return dev(a);
}

// A read outside the device range (dev_rd(a) is 0), in the same order.
static inline uint8_t mem_rd(uint16_t a) {
    if (a < RAM_END) return ram_rd(a);
    if (a >= PRG_BASE) return prg_rd(a);
    return prgram_rd(a);
}

// What rd gives without its side effects: 0 for the devices, as for an instruction log.
static inline uint8_t peek(uint16_t a) {
    return bus_rd(a, [](uint16_t) { return (uint8_t)0; });
}

// The n bytes from a where they can be read in one piece without the bus: inside one PRG
// window, work RAM (unmirrored) or PRG RAM; else null.
static inline const uint8_t *mem_run(uint16_t a, uint32_t n) {
    uint32_t end = (uint32_t)a + n - 1;
    if (a >= PRG_BASE && (a >> WIN_SHIFT) == (end >> WIN_SHIFT)) return prg_at(a);
    if (end <= RAM_MASK) return ram + a;
    if (a >= DEV_END && end < PRG_BASE) return prgram + (a & PRGRAM_MASK);
    return nullptr;
}

// The distance of the byte the CPU sees at a ($8000 and above) from the start of the PRG, as the
// board maps it now; with Game Genie codes the windows look into patched copies of it.
static inline uint32_t prg_offset(uint16_t a) {
    int w = prg_window(a);
    return (uint32_t)(prg_win[w] - (gg_on ? gg_copy[w] : prg)) + (a & WIN_MASK);
}
// the bank number of a PRG offset, as the missing-block trace gives it
static inline uint32_t prg_bank(uint32_t off) { return off >> WIN_SHIFT; }
