// ops: what each official 6502 instruction computes, over the CPU state, written once for the
// interpreter, the recompiler and every generated unit. Leaves out memory access and the cycle
// count, which each of them does its own way.
#pragma once
#include <cstdint>

#include "core.h"
#include "generated.h"

// ---- the state an operation works on ------------------------------------------------------------

// Each operation is written once, over a state r of one of two forms, and called without r it
// works on the first:
// - glob, the shared globals (A, X, Y, S, a byte a flag) that the Runner, states and the native
//   units see;
// - regs, the copy the interpreter's loop holds in locals for a batch, where N and Z are kept as
//   one value that sets them both: Z while its low byte is 0, N while bit 7 or bit 8 is set, so
//   that an instruction's result is kept in one move.
struct glob {
    static constexpr uint8_t &a = A, &x = X, &y = Y, &s = S, &fv = fV, &fd = fD, &fc = fC, &fi = fI;
};
static constexpr glob GLOB = {};
struct regs {
    uint8_t a, x, y, s, fv, fd, fc, fi;
    uint32_t fnz; // N and Z
};

// N and Z from a result
static inline void nz(uint8_t v, const glob & = GLOB) {
    fN = (uint8_t)(v >> 7);
    fZ = v == 0;
}
static inline void nz(uint8_t v, regs &r) { r.fnz = v; }
// N and Z each from its own source (BIT, PLP)
static inline void nz_apart(uint8_t n, uint8_t z, const glob &) {
    fN = n;
    fZ = z;
}
static inline void nz_apart(uint8_t n, uint8_t z, regs &r) { r.fnz = (uint32_t)((z ^ 1) | n << 8); }
static inline uint8_t flag_n(const glob &) { return fN; }
static inline uint8_t flag_n(const regs &r) { return (r.fnz & 0x180) != 0; }
static inline uint8_t flag_z(const glob &) { return fZ; }
static inline uint8_t flag_z(const regs &r) { return (uint8_t)r.fnz == 0; }

// ---- flags and status ---------------------------------------------------------------------------

// bit 5 is always set; bit 4 tells an instruction's push (1) from an interrupt's (0)
template <class R = const glob>
static inline uint8_t status_byte(int brk, R &r = GLOB) {
    return (uint8_t)(flag_n(r) << 7 | r.fv << 6 | 0x20 | brk << 4 | r.fd << 3 | r.fi << 2 | flag_z(r) << 1 | r.fc);
}

template <class R = const glob>
static inline void unpack(uint8_t p, R &r = GLOB) {
    nz_apart((uint8_t)(p >> 7), (uint8_t)(p >> 1 & 1), r);
    r.fv = (uint8_t)(p >> 6 & 1);
    r.fd = (uint8_t)(p >> 3 & 1);
    r.fi = (uint8_t)(p >> 2 & 1);
    r.fc = (uint8_t)(p & 1);
}

// the registers and flags in one value, to tell whether a waiting loop's round changed them
static inline uint64_t regs_word(void) {
    return (uint64_t)A | (uint64_t)X << 8 | (uint64_t)Y << 16 | (uint64_t)S << 24 |
           (uint64_t)(fN | fV << 1 | fD << 2 | fZ << 3 | fC << 4 | fI << 5) << 32;
}

template <class R = const glob>
static inline void clc(R &r = GLOB) {
    r.fc = 0;
}
template <class R = const glob>
static inline void sec(R &r = GLOB) {
    r.fc = 1;
}
template <class R = const glob>
static inline void cli(R &r = GLOB) {
    r.fi = 0;
}
template <class R = const glob>
static inline void sei(R &r = GLOB) {
    r.fi = 1;
}
template <class R = const glob>
static inline void clv(R &r = GLOB) {
    r.fv = 0;
}
template <class R = const glob>
static inline void cld(R &r = GLOB) {
    r.fd = 0;
}
template <class R = const glob>
static inline void sed(R &r = GLOB) {
    r.fd = 1;
}
static inline void nop(void) {}

// ---- the stack: page 1, S wrapping within it ---------------------------------------------------

// a push is a write: the interpreter's waiting-loop test counts it
template <class R = const glob>
static inline void push(uint8_t v, R &r = GLOB) {
    touched++;
    ram[0x100 + r.s] = v;
    r.s--;
}
template <class R = const glob>
static inline uint8_t pull(R &r = GLOB) {
    r.s++;
    return ram[0x100 + r.s];
}

template <class R = const glob>
static inline void pha(R &r = GLOB) {
    push(r.a, r);
}
template <class R = const glob>
static inline void php(R &r = GLOB) {
    push(status_byte(1, r), r);
}
template <class R = const glob>
static inline void pla(R &r = GLOB) {
    r.a = pull(r);
    nz(r.a, r);
}
template <class R = const glob>
static inline void plp(R &r = GLOB) {
    unpack(pull(r), r);
}

// JSR pushes the address of its own last byte
template <class R = const glob>
static inline void jsr_push(uint16_t ret, R &r = GLOB) {
    push((uint8_t)(ret >> 8), r);
    push((uint8_t)ret, r);
}
template <class R = const glob>
static inline uint16_t rts_pull(R &r = GLOB) {
    uint16_t lo = pull(r);
    return (uint16_t)((lo | pull(r) << 8) + 1);
}
template <class R = const glob>
static inline uint16_t rti_pull(R &r = GLOB) {
    unpack(pull(r), r);
    uint16_t lo = pull(r);
    return (uint16_t)(lo | pull(r) << 8);
}
// BRK pushes the address two bytes on and the flags with bit 4 set; the vector is read after
template <class R = const glob>
static inline void brk_push(uint16_t ret, R &r = GLOB) {
    jsr_push(ret, r);
    push(status_byte(1, r), r);
    r.fi = 1;
}

// ---- registers ----------------------------------------------------------------------------------

template <class R = const glob>
static inline void lda(uint8_t m, R &r = GLOB) {
    r.a = m;
    nz(r.a, r);
}
template <class R = const glob>
static inline void ldx(uint8_t m, R &r = GLOB) {
    r.x = m;
    nz(r.x, r);
}
template <class R = const glob>
static inline void ldy(uint8_t m, R &r = GLOB) {
    r.y = m;
    nz(r.y, r);
}
template <class R = const glob>
static inline void tax(R &r = GLOB) {
    r.x = r.a;
    nz(r.x, r);
}
template <class R = const glob>
static inline void tay(R &r = GLOB) {
    r.y = r.a;
    nz(r.y, r);
}
template <class R = const glob>
static inline void txa(R &r = GLOB) {
    r.a = r.x;
    nz(r.a, r);
}
template <class R = const glob>
static inline void tya(R &r = GLOB) {
    r.a = r.y;
    nz(r.a, r);
}
template <class R = const glob>
static inline void tsx(R &r = GLOB) {
    r.x = r.s;
    nz(r.x, r);
}
template <class R = const glob>
static inline void txs(R &r = GLOB) {
    r.s = r.x;
}
template <class R = const glob>
static inline void inx(R &r = GLOB) {
    r.x++;
    nz(r.x, r);
}
template <class R = const glob>
static inline void iny(R &r = GLOB) {
    r.y++;
    nz(r.y, r);
}
template <class R = const glob>
static inline void dex(R &r = GLOB) {
    r.x--;
    nz(r.x, r);
}
template <class R = const glob>
static inline void dey(R &r = GLOB) {
    r.y--;
    nz(r.y, r);
}

// ---- arithmetic and logic -----------------------------------------------------------------------

// binary only: the console's CPU has no decimal mode, so fD is never consulted
template <class R = const glob>
static inline void adc(uint8_t m, R &r = GLOB) {
    unsigned sum = (unsigned)(r.a + m + r.fc);
    r.fc = sum > 0xFF;
    r.fv = (uint8_t)(((r.a ^ sum) & (m ^ sum)) >> 7 & 1);
    r.a = (uint8_t)sum;
    nz(r.a, r);
}
template <class R = const glob>
static inline void sbc(uint8_t m, R &r = GLOB) {
    adc((uint8_t)(m ^ 0xFF), r);
}
template <class R = const glob>
static inline void ora(uint8_t m, R &r = GLOB) {
    r.a |= m;
    nz(r.a, r);
}
template <class R = const glob>
static inline void and_(uint8_t m, R &r = GLOB) {
    r.a &= m;
    nz(r.a, r);
}
template <class R = const glob>
static inline void eor(uint8_t m, R &r = GLOB) {
    r.a ^= m;
    nz(r.a, r);
}
template <class R = const glob>
static inline void compare(uint8_t v, uint8_t m, R &r = GLOB) {
    r.fc = v >= m;
    nz((uint8_t)(v - m), r);
}
template <class R = const glob>
static inline void cmp(uint8_t m, R &r = GLOB) {
    compare(r.a, m, r);
}
template <class R = const glob>
static inline void cpx(uint8_t m, R &r = GLOB) {
    compare(r.x, m, r);
}
template <class R = const glob>
static inline void cpy(uint8_t m, R &r = GLOB) {
    compare(r.y, m, r);
}
template <class R = const glob>
static inline void bit(uint8_t m, R &r = GLOB) {
    nz_apart((uint8_t)(m >> 7), (r.a & m) == 0, r);
    r.fv = (uint8_t)(m >> 6 & 1);
}

// ---- shifts, rotates and the other read-modify-writes: the value in, the value to write out ----

template <class R = const glob>
static inline uint8_t asl(uint8_t v, R &r = GLOB) {
    r.fc = (uint8_t)(v >> 7);
    v = (uint8_t)(v << 1);
    nz(v, r);
    return v;
}
template <class R = const glob>
static inline uint8_t lsr(uint8_t v, R &r = GLOB) {
    r.fc = (uint8_t)(v & 1);
    v = (uint8_t)(v >> 1);
    nz(v, r);
    return v;
}
template <class R = const glob>
static inline uint8_t rol(uint8_t v, R &r = GLOB) {
    uint8_t c = r.fc;
    r.fc = (uint8_t)(v >> 7);
    v = (uint8_t)(v << 1 | c);
    nz(v, r);
    return v;
}
template <class R = const glob>
static inline uint8_t ror(uint8_t v, R &r = GLOB) {
    uint8_t c = r.fc;
    r.fc = (uint8_t)(v & 1);
    v = (uint8_t)(v >> 1 | c << 7);
    nz(v, r);
    return v;
}
template <class R = const glob>
static inline uint8_t inc(uint8_t v, R &r = GLOB) {
    v++;
    nz(v, r);
    return v;
}
template <class R = const glob>
static inline uint8_t dec(uint8_t v, R &r = GLOB) {
    v--;
    nz(v, r);
    return v;
}

// ---- addresses ------------------------------------------------------------------------------------

// zero-page indexing never leaves page zero
template <class R = const glob>
static inline uint8_t zx(uint8_t b, R &r = GLOB) {
    return (uint8_t)(b + r.x);
}
template <class R = const glob>
static inline uint8_t zy(uint8_t b, R &r = GLOB) {
    return (uint8_t)(b + r.y);
}

// a pointer kept in zero page; its high byte wraps to $00 instead of reaching $0100
static inline uint16_t zptr(uint8_t p) { return (uint16_t)(ram[p] | ram[(uint8_t)(p + 1)] << 8); }
template <class R = const glob>
static inline uint16_t izx(uint8_t b, R &r = GLOB) {
    return zptr(zx(b, r));
}

// absolute indexing wraps past $FFFF
static inline uint16_t idx(uint16_t base, uint8_t v) { return (uint16_t)(base + v); }

// 1 when the indexed address left the page of its base (a wrap past $FFFF counts)
static inline uint32_t pg(uint16_t base, uint16_t ea) { return (base ^ ea) > 0xFF; }

// JMP (ind) takes the pointer's high byte from the same page: ($xxFF) reads $xx00
static inline uint16_t ind_hi(uint16_t w) { return (uint16_t)((w & 0xFF00) | ((w + 1) & 0xFF)); }

// ---- branches ---------------------------------------------------------------------------------------

// the condition of the branch opcode op: bits 7-6 pick the flag, bit 5 the value that takes it
template <class R = const glob>
static inline int taken(uint8_t op, R &r = GLOB) {
    int f;
    switch (op >> 6) {
    case 0: f = flag_n(r); break;
    case 1: f = r.fv; break;
    case 2: f = r.fc; break;
    default: f = flag_z(r); break;
    }
    return f == (op >> 5 & 1);
}

// next is the address after the branch, b its offset byte
static inline uint16_t branch_target(uint16_t next, uint8_t b) { return (uint16_t)(next + (int8_t)b); }

// a taken branch costs one more cycle, and one more again when its target is on another page
static inline uint32_t branch_cycles(uint16_t next, uint16_t t) { return 1 + pg(next, t); }
