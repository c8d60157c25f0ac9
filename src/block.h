// block: what the recompiler's native blocks call beside the instruction set's ops: the bus with
// the block's cycle count held in a local, and the hand-over to the units. Leaves out the map (bus.h).
#pragma once
#include <cstdint>

#include "bus.h"
#include "core.h"
#include "generated.h"
#include "ops.h"
#include "ppu.h"

// A block keeps its cycle count in c, a local the compiler can hold in a register; cyc gets
// it back before anything outside the block may read or change it, and c is read again after.
static inline uint16_t leave(uint32_t c, uint16_t pc) {
    cyc = c;
    return pc;
}

// a device, or the board
static inline uint8_t rd_dev(uint32_t &c, uint16_t a) {
    cyc = c;
    uint8_t v = (uint8_t)rd_io(a);
    c = cyc;
    return v;
}
static inline void wr_dev(uint32_t &c, uint16_t a, uint8_t v) {
    cyc = c;
    wr(a, v);
    c = cyc;
}

// an address known only when the instruction runs
static inline uint8_t rdm(uint32_t &c, uint16_t a) {
    return bus_rd(a, [&c](uint16_t d) { return rd_dev(c, d); });
}
static inline void wrm(uint32_t &c, uint16_t a, uint8_t v) {
    if (a < RAM_END)
        ram_wr(a, v);
    else
        wr_dev(c, a, v);
}

// the cycles a block may add before the Runner would bring the units to vertical blank
static inline uint32_t limit(void) { return owed_vbl - owed; }

// Before an access to the units the cycles so far go to their account, as between two
// blocks; where that reaches vertical blank the block returns as it would have there.
static inline int flush(uint32_t &c) {
    cyc = c;
    take_cycles();
    c = cyc;
    return frame_done || nmi_pending;
}
