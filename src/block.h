// block: what the recompiler's native blocks call beside the instruction set's ops: the bus with
// the block's cycle count held in a local, and the hand-over to the units. Leaves out the map (bus.h).
#pragma once
#include <cstdint>
#include <cstring>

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

// ---- what the recompiler makes of a line ------------------------------------------------------

// mnemonics whose value read goes to a register or the flags, and the read-modify-writes
static inline int reads_value(const char *n) {
    static const char *R[] = {"LDA", "LDX", "LDY", "ADC", "SBC", "AND", "ORA", "EOR", "CMP", "CPX", "CPY", "BIT"};
    for (const char *r : R)
        if (!strcmp(n, r)) return 1;
    return 0;
}
static inline int modifies(const char *n) {
    static const char *R[] = {"ASL", "LSR", "ROL", "ROR", "INC", "DEC"};
    for (const char *r : R)
        if (!strcmp(n, r)) return 1;
    return 0;
}

// 1 for an instruction (opcode op, operand w) whose line in a block neither returns nor reaches a
// device or the board: it only adds its cycles and goes on, and one test before a run of such
// lines stands for all of theirs. Every implied, accumulator, immediate and unofficial one, and
// the memory accesses whose addresses no device or board answers.
static inline int plain_line(uint8_t op, uint16_t w) {
    int mode = OPMODE[op];
    if (ends_block(op) || op == 0x20 || op == 0x4C || mode == M_REL) return 0;
    if (mode == M_NOF || mode == M_ACC || mode == M_IMP || mode == M_IMM) return 1;
    int rd_ = reads_value(OPNAME[op]);
    uint32_t lo = 0, hi = 0xFFFF;
    switch (mode) {
    case M_ZP: return 1;
    case M_ABS: return !(bus_region(w) == BUS_DEV || (!rd_ && bus_region(w) == BUS_PRG));
    case M_ZPX:
    case M_ZPY: hi = 0xFF; break;
    case M_ABX:
    case M_ABY:
        lo = w;
        hi = (uint32_t)w + 0xFF;
        if (hi > 0xFFFF) lo = 0, hi = 0xFFFF;
        break;
    }
    int r0 = bus_region(lo), r1 = bus_region(hi);
    return r0 == r1 && r0 != BUS_DEV && !(r0 == BUS_PRG && !rd_);
}
