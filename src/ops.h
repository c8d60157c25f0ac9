// ops: what each official 6502 instruction computes, over the CPU state, written once for the
// interpreter, the recompiler and every generated unit. Leaves out memory access and the cycle
// count, which each of them does its own way.
#pragma once
#include <cstdint>

#include "core.h"
#include "generated.h"

// ---- flags and status ---------------------------------------------------------------------------

static inline void nz(uint8_t v) {
    fN = (uint8_t)(v >> 7);
    fZ = v == 0;
}

// bit 5 is always set; bit 4 tells an instruction's push (1) from an interrupt's (0)
static inline uint8_t status_byte(int brk) {
    return (uint8_t)(fN << 7 | fV << 6 | 0x20 | brk << 4 | fD << 3 | fI << 2 | fZ << 1 | fC);
}

static inline void unpack(uint8_t p) {
    fN = (uint8_t)(p >> 7);
    fV = (uint8_t)(p >> 6 & 1);
    fD = (uint8_t)(p >> 3 & 1);
    fI = (uint8_t)(p >> 2 & 1);
    fZ = (uint8_t)(p >> 1 & 1);
    fC = (uint8_t)(p & 1);
}

// the registers and flags in one value, to tell whether a waiting loop's round changed them
static inline uint64_t regs_word(void) {
    return (uint64_t)A | (uint64_t)X << 8 | (uint64_t)Y << 16 | (uint64_t)S << 24 |
           (uint64_t)(fN | fV << 1 | fD << 2 | fZ << 3 | fC << 4 | fI << 5) << 32;
}

static inline void clc(void) { fC = 0; }
static inline void sec(void) { fC = 1; }
static inline void cli(void) { fI = 0; }
static inline void sei(void) { fI = 1; }
static inline void clv(void) { fV = 0; }
static inline void cld(void) { fD = 0; }
static inline void sed(void) { fD = 1; }
static inline void nop(void) {}

// ---- the stack: page 1, S wrapping within it ---------------------------------------------------

// a push is a write: the interpreter's waiting-loop test counts it
static inline void push(uint8_t v) {
    touched++;
    ram[0x100 + S] = v;
    S--;
}
static inline uint8_t pull(void) {
    S++;
    return ram[0x100 + S];
}

static inline void pha(void) { push(A); }
static inline void php(void) { push(status_byte(1)); }
static inline void pla(void) {
    A = pull();
    nz(A);
}
static inline void plp(void) { unpack(pull()); }

// JSR pushes the address of its own last byte
static inline void jsr_push(uint16_t ret) {
    push((uint8_t)(ret >> 8));
    push((uint8_t)ret);
}
static inline uint16_t rts_pull(void) {
    uint16_t lo = pull();
    return (uint16_t)((lo | pull() << 8) + 1);
}
static inline uint16_t rti_pull(void) {
    unpack(pull());
    uint16_t lo = pull();
    return (uint16_t)(lo | pull() << 8);
}
// BRK pushes the address two bytes on and the flags with bit 4 set; the vector is read after
static inline void brk_push(uint16_t ret) {
    jsr_push(ret);
    push(status_byte(1));
    fI = 1;
}

// ---- registers ----------------------------------------------------------------------------------

static inline void lda(uint8_t m) {
    A = m;
    nz(A);
}
static inline void ldx(uint8_t m) {
    X = m;
    nz(X);
}
static inline void ldy(uint8_t m) {
    Y = m;
    nz(Y);
}
static inline void tax(void) {
    X = A;
    nz(X);
}
static inline void tay(void) {
    Y = A;
    nz(Y);
}
static inline void txa(void) {
    A = X;
    nz(A);
}
static inline void tya(void) {
    A = Y;
    nz(A);
}
static inline void tsx(void) {
    X = S;
    nz(X);
}
static inline void txs(void) { S = X; }
static inline void inx(void) {
    X++;
    nz(X);
}
static inline void iny(void) {
    Y++;
    nz(Y);
}
static inline void dex(void) {
    X--;
    nz(X);
}
static inline void dey(void) {
    Y--;
    nz(Y);
}

// ---- arithmetic and logic -----------------------------------------------------------------------

// binary only: the console's CPU has no decimal mode, so fD is never consulted
static inline void adc(uint8_t m) {
    unsigned sum = (unsigned)(A + m + fC);
    fC = sum > 0xFF;
    fV = (uint8_t)(((A ^ sum) & (m ^ sum)) >> 7 & 1);
    A = (uint8_t)sum;
    nz(A);
}
static inline void sbc(uint8_t m) { adc((uint8_t)(m ^ 0xFF)); }
static inline void ora(uint8_t m) {
    A |= m;
    nz(A);
}
static inline void and_(uint8_t m) {
    A &= m;
    nz(A);
}
static inline void eor(uint8_t m) {
    A ^= m;
    nz(A);
}
static inline void compare(uint8_t r, uint8_t m) {
    fC = r >= m;
    nz((uint8_t)(r - m));
}
static inline void cmp(uint8_t m) { compare(A, m); }
static inline void cpx(uint8_t m) { compare(X, m); }
static inline void cpy(uint8_t m) { compare(Y, m); }
static inline void bit(uint8_t m) {
    fZ = (A & m) == 0;
    fN = (uint8_t)(m >> 7);
    fV = (uint8_t)(m >> 6 & 1);
}

// ---- shifts, rotates and the other read-modify-writes: the value in, the value to write out ----

static inline uint8_t asl(uint8_t v) {
    fC = (uint8_t)(v >> 7);
    v = (uint8_t)(v << 1);
    nz(v);
    return v;
}
static inline uint8_t lsr(uint8_t v) {
    fC = (uint8_t)(v & 1);
    v = (uint8_t)(v >> 1);
    nz(v);
    return v;
}
static inline uint8_t rol(uint8_t v) {
    uint8_t c = fC;
    fC = (uint8_t)(v >> 7);
    v = (uint8_t)(v << 1 | c);
    nz(v);
    return v;
}
static inline uint8_t ror(uint8_t v) {
    uint8_t c = fC;
    fC = (uint8_t)(v & 1);
    v = (uint8_t)(v >> 1 | c << 7);
    nz(v);
    return v;
}
static inline uint8_t inc(uint8_t v) {
    v++;
    nz(v);
    return v;
}
static inline uint8_t dec(uint8_t v) {
    v--;
    nz(v);
    return v;
}

// ---- addresses ------------------------------------------------------------------------------------

// zero-page indexing never leaves page zero
static inline uint8_t zx(uint8_t b) { return (uint8_t)(b + X); }
static inline uint8_t zy(uint8_t b) { return (uint8_t)(b + Y); }

// a pointer kept in zero page; its high byte wraps to $00 instead of reaching $0100
static inline uint16_t zptr(uint8_t p) { return (uint16_t)(ram[p] | ram[(uint8_t)(p + 1)] << 8); }
static inline uint16_t izx(uint8_t b) { return zptr(zx(b)); }

// absolute indexing wraps past $FFFF
static inline uint16_t idx(uint16_t base, uint8_t r) { return (uint16_t)(base + r); }

// 1 when the indexed address left the page of its base (a wrap past $FFFF counts)
static inline uint32_t pg(uint16_t base, uint16_t ea) { return (base ^ ea) > 0xFF; }

// JMP (ind) takes the pointer's high byte from the same page: ($xxFF) reads $xx00
static inline uint16_t ind_hi(uint16_t w) { return (uint16_t)((w & 0xFF00) | ((w + 1) & 0xFF)); }

// ---- branches ---------------------------------------------------------------------------------------

// the condition of the branch opcode op: bits 7-6 pick the flag, bit 5 the value that takes it
static inline int taken(uint8_t op) {
    int f;
    switch (op >> 6) {
    case 0: f = fN; break;
    case 1: f = fV; break;
    case 2: f = fC; break;
    default: f = fZ; break;
    }
    return f == (op >> 5 & 1);
}

// next is the address after the branch, b its offset byte
static inline uint16_t branch_target(uint16_t next, uint8_t b) { return (uint16_t)(next + b - (b & 0x80 ? 0x100 : 0)); }

// a taken branch costs one more cycle, and one more again when its target is on another page
static inline uint32_t branch_cycles(uint16_t next, uint16_t t) { return 1 + pg(next, t); }
