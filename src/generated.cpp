// generated: the 6502 interpreter, official instructions with their cycle counts, one or many a call.
// Leaves out decimal arithmetic, interrupts (the Runner enters the NMI) and the unofficial opcodes.
#include "generated.h"

#include <cstdio>
#include <cstring>

#include "core.h"
#include "ppu.h"

static uint8_t warned[256]; // unofficial opcode values already reported
static uint32_t touched;    // counts every write and every read that reaches a device but $2002
static uint32_t polls;      // counts the reads of $2002

// A jump back seen again with nothing touched between and the same registers: the loop
// repeats itself exactly until the units change something it reads: vertical blank, or for a
// loop that polls $2002, the next event that may change it. Looked at after 1, 2, 4, 8 ...
// rounds, so that counting loops cost little.
struct spin {
    uint32_t touched, n;   // touched when the jump back was first seen; times seen since
    uint32_t polls;        // polls then
    uint64_t at;           // cyc_total + owed + cyc at the last look
    uint32_t key;          // ppu_status_key() then, for a loop that polls
    uint64_t regs;         // A X Y S and the six flags then
    uint16_t pc;           // the instruction that jumped back
};
static spin sp;

// bytes of each opcode including the opcode; unofficial opcodes run as one-byte no-ops
const uint8_t OPLEN[256] = {
    //  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    1, 2, 1, 1, 1, 2, 2, 1, 1, 2, 1, 1, 1, 3, 3, 1, // 0x
    2, 2, 1, 1, 1, 2, 2, 1, 1, 3, 1, 1, 1, 3, 3, 1, // 1x
    3, 2, 1, 1, 2, 2, 2, 1, 1, 2, 1, 1, 3, 3, 3, 1, // 2x
    2, 2, 1, 1, 1, 2, 2, 1, 1, 3, 1, 1, 1, 3, 3, 1, // 3x
    1, 2, 1, 1, 1, 2, 2, 1, 1, 2, 1, 1, 3, 3, 3, 1, // 4x
    2, 2, 1, 1, 1, 2, 2, 1, 1, 3, 1, 1, 1, 3, 3, 1, // 5x
    1, 2, 1, 1, 1, 2, 2, 1, 1, 2, 1, 1, 3, 3, 3, 1, // 6x
    2, 2, 1, 1, 1, 2, 2, 1, 1, 3, 1, 1, 1, 3, 3, 1, // 7x
    1, 2, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 3, 3, 3, 1, // 8x
    2, 2, 1, 1, 2, 2, 2, 1, 1, 3, 1, 1, 1, 3, 1, 1, // 9x
    2, 2, 2, 1, 2, 2, 2, 1, 1, 2, 1, 1, 3, 3, 3, 1, // Ax
    2, 2, 1, 1, 2, 2, 2, 1, 1, 3, 1, 1, 3, 3, 3, 1, // Bx
    2, 2, 1, 1, 2, 2, 2, 1, 1, 2, 1, 1, 3, 3, 3, 1, // Cx
    2, 2, 1, 1, 1, 2, 2, 1, 1, 3, 1, 1, 1, 3, 3, 1, // Dx
    2, 2, 1, 1, 2, 2, 2, 1, 1, 2, 1, 1, 3, 3, 3, 1, // Ex
    2, 2, 1, 1, 1, 2, 2, 1, 1, 3, 1, 1, 1, 3, 3, 1, // Fx
};

// base cycles of each opcode; a taken branch and a page crossed (see OPPG) add to it.
// An unofficial opcode costs the 2 cycles of the cheapest real one, so code run into data
// still lets frames end.
const uint8_t OPCYC[256] = {
    //  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    7, 6, 2, 2, 2, 3, 5, 2, 3, 2, 2, 2, 2, 4, 6, 2, // 0x
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // 1x
    6, 6, 2, 2, 3, 3, 5, 2, 4, 2, 2, 2, 4, 4, 6, 2, // 2x
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // 3x
    6, 6, 2, 2, 2, 3, 5, 2, 3, 2, 2, 2, 3, 4, 6, 2, // 4x
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // 5x
    6, 6, 2, 2, 2, 3, 5, 2, 4, 2, 2, 2, 5, 4, 6, 2, // 6x
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // 7x
    2, 6, 2, 2, 3, 3, 3, 2, 2, 2, 2, 2, 4, 4, 4, 2, // 8x
    2, 6, 2, 2, 4, 4, 4, 2, 2, 5, 2, 2, 2, 5, 2, 2, // 9x
    2, 6, 2, 2, 3, 3, 3, 2, 2, 2, 2, 2, 4, 4, 4, 2, // Ax
    2, 5, 2, 2, 4, 4, 4, 2, 2, 4, 2, 2, 4, 4, 4, 2, // Bx
    2, 6, 2, 2, 3, 3, 5, 2, 2, 2, 2, 2, 4, 4, 6, 2, // Cx
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // Dx
    2, 6, 2, 2, 3, 3, 5, 2, 2, 2, 2, 2, 4, 4, 6, 2, // Ex
    2, 5, 2, 2, 2, 4, 6, 2, 2, 4, 2, 2, 2, 4, 7, 2, // Fx
};

// 1 when an indexed read that leaves its base's page costs one more cycle
const uint8_t OPPG[256] = {
    //  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x
    0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, // 1x
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 2x
    0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, // 3x
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 4x
    0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, // 5x
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 6x
    0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, // 7x
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 8x
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 9x
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // Ax
    0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, // Bx
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // Cx
    0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, // Dx
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // Ex
    0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, // Fx
};

// addressing mode of each opcode; M_NOF marks the unofficial ones
const uint8_t OPMODE[256] = {
    M_IMP, M_IZX, M_NOF, M_NOF, M_NOF, M_ZP,  M_ZP,  M_NOF, M_IMP, M_IMM, M_ACC, M_NOF, M_NOF, M_ABS, M_ABS, M_NOF, // 0x
    M_REL, M_IZY, M_NOF, M_NOF, M_NOF, M_ZPX, M_ZPX, M_NOF, M_IMP, M_ABY, M_NOF, M_NOF, M_NOF, M_ABX, M_ABX, M_NOF, // 1x
    M_ABS, M_IZX, M_NOF, M_NOF, M_ZP,  M_ZP,  M_ZP,  M_NOF, M_IMP, M_IMM, M_ACC, M_NOF, M_ABS, M_ABS, M_ABS, M_NOF, // 2x
    M_REL, M_IZY, M_NOF, M_NOF, M_NOF, M_ZPX, M_ZPX, M_NOF, M_IMP, M_ABY, M_NOF, M_NOF, M_NOF, M_ABX, M_ABX, M_NOF, // 3x
    M_IMP, M_IZX, M_NOF, M_NOF, M_NOF, M_ZP,  M_ZP,  M_NOF, M_IMP, M_IMM, M_ACC, M_NOF, M_ABS, M_ABS, M_ABS, M_NOF, // 4x
    M_REL, M_IZY, M_NOF, M_NOF, M_NOF, M_ZPX, M_ZPX, M_NOF, M_IMP, M_ABY, M_NOF, M_NOF, M_NOF, M_ABX, M_ABX, M_NOF, // 5x
    M_IMP, M_IZX, M_NOF, M_NOF, M_NOF, M_ZP,  M_ZP,  M_NOF, M_IMP, M_IMM, M_ACC, M_NOF, M_IND, M_ABS, M_ABS, M_NOF, // 6x
    M_REL, M_IZY, M_NOF, M_NOF, M_NOF, M_ZPX, M_ZPX, M_NOF, M_IMP, M_ABY, M_NOF, M_NOF, M_NOF, M_ABX, M_ABX, M_NOF, // 7x
    M_NOF, M_IZX, M_NOF, M_NOF, M_ZP,  M_ZP,  M_ZP,  M_NOF, M_IMP, M_NOF, M_IMP, M_NOF, M_ABS, M_ABS, M_ABS, M_NOF, // 8x
    M_REL, M_IZY, M_NOF, M_NOF, M_ZPX, M_ZPX, M_ZPY, M_NOF, M_IMP, M_ABY, M_IMP, M_NOF, M_NOF, M_ABX, M_NOF, M_NOF, // 9x
    M_IMM, M_IZX, M_IMM, M_NOF, M_ZP,  M_ZP,  M_ZP,  M_NOF, M_IMP, M_IMM, M_IMP, M_NOF, M_ABS, M_ABS, M_ABS, M_NOF, // Ax
    M_REL, M_IZY, M_NOF, M_NOF, M_ZPX, M_ZPX, M_ZPY, M_NOF, M_IMP, M_ABY, M_IMP, M_NOF, M_ABX, M_ABX, M_ABY, M_NOF, // Bx
    M_IMM, M_IZX, M_NOF, M_NOF, M_ZP,  M_ZP,  M_ZP,  M_NOF, M_IMP, M_IMM, M_IMP, M_NOF, M_ABS, M_ABS, M_ABS, M_NOF, // Cx
    M_REL, M_IZY, M_NOF, M_NOF, M_NOF, M_ZPX, M_ZPX, M_NOF, M_IMP, M_ABY, M_NOF, M_NOF, M_NOF, M_ABX, M_ABX, M_NOF, // Dx
    M_IMM, M_IZX, M_NOF, M_NOF, M_ZP,  M_ZP,  M_ZP,  M_NOF, M_IMP, M_IMM, M_IMP, M_NOF, M_ABS, M_ABS, M_ABS, M_NOF, // Ex
    M_REL, M_IZY, M_NOF, M_NOF, M_NOF, M_ZPX, M_ZPX, M_NOF, M_IMP, M_ABY, M_NOF, M_NOF, M_NOF, M_ABX, M_ABX, M_NOF, // Fx
};

// mnemonic of each opcode, for listings and the recompiler's comments
const char OPNAME[256][4] = {
    "BRK", "ORA", "???", "???", "???", "ORA", "ASL", "???", "PHP", "ORA", "ASL", "???", "???", "ORA", "ASL", "???", // 0x
    "BPL", "ORA", "???", "???", "???", "ORA", "ASL", "???", "CLC", "ORA", "???", "???", "???", "ORA", "ASL", "???", // 1x
    "JSR", "AND", "???", "???", "BIT", "AND", "ROL", "???", "PLP", "AND", "ROL", "???", "BIT", "AND", "ROL", "???", // 2x
    "BMI", "AND", "???", "???", "???", "AND", "ROL", "???", "SEC", "AND", "???", "???", "???", "AND", "ROL", "???", // 3x
    "RTI", "EOR", "???", "???", "???", "EOR", "LSR", "???", "PHA", "EOR", "LSR", "???", "JMP", "EOR", "LSR", "???", // 4x
    "BVC", "EOR", "???", "???", "???", "EOR", "LSR", "???", "CLI", "EOR", "???", "???", "???", "EOR", "LSR", "???", // 5x
    "RTS", "ADC", "???", "???", "???", "ADC", "ROR", "???", "PLA", "ADC", "ROR", "???", "JMP", "ADC", "ROR", "???", // 6x
    "BVS", "ADC", "???", "???", "???", "ADC", "ROR", "???", "SEI", "ADC", "???", "???", "???", "ADC", "ROR", "???", // 7x
    "???", "STA", "???", "???", "STY", "STA", "STX", "???", "DEY", "???", "TXA", "???", "STY", "STA", "STX", "???", // 8x
    "BCC", "STA", "???", "???", "STY", "STA", "STX", "???", "TYA", "STA", "TXS", "???", "???", "STA", "???", "???", // 9x
    "LDY", "LDA", "LDX", "???", "LDY", "LDA", "LDX", "???", "TAY", "LDA", "TAX", "???", "LDY", "LDA", "LDX", "???", // Ax
    "BCS", "LDA", "???", "???", "LDY", "LDA", "LDX", "???", "CLV", "LDA", "TSX", "???", "LDY", "LDA", "LDX", "???", // Bx
    "CPY", "CMP", "???", "???", "CPY", "CMP", "DEC", "???", "INY", "CMP", "DEX", "???", "CPY", "CMP", "DEC", "???", // Cx
    "BNE", "CMP", "???", "???", "???", "CMP", "DEC", "???", "CLD", "CMP", "???", "???", "???", "CMP", "DEC", "???", // Dx
    "CPX", "SBC", "???", "???", "CPX", "SBC", "INC", "???", "INX", "SBC", "NOP", "???", "CPX", "SBC", "INC", "???", // Ex
    "BEQ", "SBC", "???", "???", "???", "SBC", "INC", "???", "SED", "SBC", "???", "???", "???", "SBC", "INC", "???", // Fx
};

void cpu_power(void) { memset(warned, 0, sizeof warned); }

// Work RAM, PRG RAM and the PRG windows have no side effects, so they are read here without
// the bus; everything else goes through it. Zero-page addresses never leave work RAM.
static inline uint8_t rb(uint16_t a) {
    if (a < 0x2000) return ram[a & 0x7FF];
    if (a >= 0x8000) return prg_win[(a >> 14) & 1][a & 0x3FFF];
    if (a >= 0x6000) return prgram[a & 0x1FFF];
    // a $2002 read changes nothing that a second read in a row would not change again
    if ((a & 0xE007) == 0x2002) polls++;
    else touched++;
    return (uint8_t)rd_io(a);
}
static inline void wb(uint16_t a, uint8_t v) {
    touched++;
    if (a < 0x2000) ram[a & 0x7FF] = v;
    else wr(a, v);
}

// zero-page indexing never leaves page zero
static inline uint8_t zx(uint8_t b) { return (uint8_t)(b + X); }
static inline uint8_t zy(uint8_t b) { return (uint8_t)(b + Y); }

// a pointer kept in zero page; its high byte wraps to $00 instead of reaching $0100
static inline uint16_t zptr(uint8_t p) {
    uint16_t lo = rb(p);
    return (uint16_t)(lo | rb((uint8_t)(p + 1)) << 8);
}
static inline uint16_t ix(uint8_t b) { return zptr(zx(b)); }

// 1 when the indexed address left the page of its base (a wrap past $FFFF counts)
static inline uint32_t pg(uint16_t base, uint16_t ea) { return (base ^ ea) > 0xFF; }

static inline void nz(uint8_t v) {
    fN = (uint8_t)(v >> 7);
    fZ = v == 0;
}

static inline void push(uint8_t v) {
    touched++;
    ram[0x100 + S] = v;
    S--;
}
static inline uint8_t pull(void) {
    S++;
    return ram[0x100 + S];
}

static inline void unpack(uint8_t p) {
    fN = (uint8_t)(p >> 7);
    fV = (uint8_t)(p >> 6 & 1);
    fD = (uint8_t)(p >> 3 & 1);
    fI = (uint8_t)(p >> 2 & 1);
    fZ = (uint8_t)(p >> 1 & 1);
    fC = (uint8_t)(p & 1);
}

// binary only: the console's CPU has no decimal mode, so fD is never consulted
static inline void adc(uint8_t m) {
    unsigned sum = (unsigned)(A + m + fC);
    fC = sum > 0xFF;
    fV = (uint8_t)(((A ^ sum) & (m ^ sum)) >> 7 & 1);
    A = (uint8_t)sum;
    nz(A);
}
static inline void sbc(uint8_t m) { adc((uint8_t)(m ^ 0xFF)); }
static inline void ora(uint8_t m) { A |= m; nz(A); }
static inline void and_(uint8_t m) { A &= m; nz(A); }
static inline void eor(uint8_t m) { A ^= m; nz(A); }
static inline void cmp(uint8_t r, uint8_t m) {
    fC = r >= m;
    nz((uint8_t)(r - m));
}
static inline void bit(uint8_t m) {
    fZ = (A & m) == 0;
    fN = (uint8_t)(m >> 7);
    fV = (uint8_t)(m >> 6 & 1);
}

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
static inline uint8_t inc(uint8_t v) { v++; nz(v); return v; }
static inline uint8_t dec(uint8_t v) { v--; nz(v); return v; }

// next is the address after the branch; a taken branch costs one more cycle, and one more
// again when its target is on another page
static inline uint16_t branch(int take, uint16_t next, uint8_t b) {
    if (!take) return next;
    uint16_t t = (uint16_t)(next + b - (b & 0x80 ? 0x100 : 0));
    cyc += 1 + pg(next, t);
    return t;
}

// At an instruction that jumped back again, with nothing touched since: when the registers
// (and what $2002 showed, for a loop that reads it) are as then too, each round of the loop
// takes the same cycles and ends in the same state, so the rounds whose reads come before
// the picture unit changes anything they see are counted, not run. The picture unit stands
// at cyc_total, owed cycles behind; the reads would bring it up to date.
static void spin_check(void) {
    uint64_t regs = (uint64_t)A | (uint64_t)X << 8 | (uint64_t)Y << 16 | (uint64_t)S << 24 |
                    (uint64_t)(fN | fV << 1 | fD << 2 | fZ << 3 | fC << 4 | fI << 5) << 32;
    int polled = polls != sp.polls;
    uint32_t key = polled ? ppu_status_key() : 0;
    uint64_t now = cyc_total + owed + cyc, vbl = cyc_total + owed_vbl;
    if (sp.n > 1 && regs == sp.regs && key == sp.key && now > sp.at && now < vbl) {
        uint64_t per = now - sp.at, lim = vbl - 1;
        if (polled) {
            uint64_t change = cyc_total + (uint32_t)(ppu_status_dots() + 2) / 3;
            if (change < lim) lim = change;
        }
        if (lim > now) {
            uint64_t k = (lim - now) / per;
            owed += (uint32_t)(k * per);
            now += k * per;
            // the next event may leave $2002 as it was: look again soon
            if (polled && k) sp.n = 0;
        }
    }
    sp.regs = regs;
    sp.key = key;
    sp.at = now;
}

// One instruction at pc; or, with many, one after another, each one's cycles going to the
// units' account as the Runner's frame loop takes them, until vertical blank or an NMI request.
static uint16_t go(uint16_t pc, int many) {
    for (;;) {
        const uint16_t pc1 = (uint16_t)(pc + 1), pc2 = (uint16_t)(pc + 2), pc3 = (uint16_t)(pc + 3);
        // all three bytes are fetched for every opcode, with their side effects where they have any
        uint8_t op, b;
        uint16_t w;
        if (pc >= 0x8000 && (pc & 0x3FFF) <= 0x3FFD) {
            const uint8_t *p = prg_win[(pc >> 14) & 1] + (pc & 0x3FFF);
            op = p[0];
            b = p[1];
            w = (uint16_t)(b | p[2] << 8);
        } else {
            op = rb(pc);
            b = rb(pc1);
            w = (uint16_t)(b | rb(pc2) << 8);
        }
        uint16_t ea, base, lo, nx;

        switch (op) {
        // 0x
        case 0x00:
            push((uint8_t)(pc2 >> 8));
            push((uint8_t)pc2);
            push(status_byte(1));
            fI = 1;
            lo = rb(0xFFFE);
            cyc += OPCYC[op];
            nx = (uint16_t)(lo | rb(0xFFFF) << 8);
            break;
        case 0x01: ora(rb(ix(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x05: ora(rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0x06: wb(b, asl(rb(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x08: push(status_byte(1)); cyc += OPCYC[op]; nx = pc1; break;
        case 0x09: ora(b); cyc += OPCYC[op]; nx = pc2; break;
        case 0x0A: A = asl(A); cyc += OPCYC[op]; nx = pc1; break;
        case 0x0D: ora(rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0x0E: wb(w, asl(rb(w))); cyc += OPCYC[op]; nx = pc3; break;
        // 1x
        case 0x10: cyc += OPCYC[op]; nx = branch(!fN, pc2, b); break;
        case 0x11: base = zptr(b); ea = (uint16_t)(base + Y); ora(rb(ea)); cyc += OPCYC[op] + pg(base, ea); nx = pc2; break;
        case 0x15: ora(rb(zx(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x16: ea = zx(b); wb(ea, asl(rb(ea))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x18: fC = 0; cyc += OPCYC[op]; nx = pc1; break;
        case 0x19: ea = (uint16_t)(w + Y); ora(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0x1D: ea = (uint16_t)(w + X); ora(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0x1E: ea = (uint16_t)(w + X); wb(ea, asl(rb(ea))); cyc += OPCYC[op]; nx = pc3; break;
        // 2x
        case 0x20:
            push((uint8_t)(pc2 >> 8));
            push((uint8_t)pc2);
            cyc += OPCYC[op];
            nx = w;
            break;
        case 0x21: and_(rb(ix(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x24: bit(rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0x25: and_(rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0x26: wb(b, rol(rb(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x28: unpack(pull()); cyc += OPCYC[op]; nx = pc1; break;
        case 0x29: and_(b); cyc += OPCYC[op]; nx = pc2; break;
        case 0x2A: A = rol(A); cyc += OPCYC[op]; nx = pc1; break;
        case 0x2C: bit(rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0x2D: and_(rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0x2E: wb(w, rol(rb(w))); cyc += OPCYC[op]; nx = pc3; break;
        // 3x
        case 0x30: cyc += OPCYC[op]; nx = branch(fN, pc2, b); break;
        case 0x31: base = zptr(b); ea = (uint16_t)(base + Y); and_(rb(ea)); cyc += OPCYC[op] + pg(base, ea); nx = pc2; break;
        case 0x35: and_(rb(zx(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x36: ea = zx(b); wb(ea, rol(rb(ea))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x38: fC = 1; cyc += OPCYC[op]; nx = pc1; break;
        case 0x39: ea = (uint16_t)(w + Y); and_(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0x3D: ea = (uint16_t)(w + X); and_(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0x3E: ea = (uint16_t)(w + X); wb(ea, rol(rb(ea))); cyc += OPCYC[op]; nx = pc3; break;
        // 4x
        case 0x40:
            unpack(pull());
            lo = pull();
            cyc += OPCYC[op];
            nx = (uint16_t)(lo | pull() << 8);
            break;
        case 0x41: eor(rb(ix(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x45: eor(rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0x46: wb(b, lsr(rb(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x48: push(A); cyc += OPCYC[op]; nx = pc1; break;
        case 0x49: eor(b); cyc += OPCYC[op]; nx = pc2; break;
        case 0x4A: A = lsr(A); cyc += OPCYC[op]; nx = pc1; break;
        case 0x4C: cyc += OPCYC[op]; nx = w; break;
        case 0x4D: eor(rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0x4E: wb(w, lsr(rb(w))); cyc += OPCYC[op]; nx = pc3; break;
        // 5x
        case 0x50: cyc += OPCYC[op]; nx = branch(!fV, pc2, b); break;
        case 0x51: base = zptr(b); ea = (uint16_t)(base + Y); eor(rb(ea)); cyc += OPCYC[op] + pg(base, ea); nx = pc2; break;
        case 0x55: eor(rb(zx(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x56: ea = zx(b); wb(ea, lsr(rb(ea))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x58: fI = 0; cyc += OPCYC[op]; nx = pc1; break;
        case 0x59: ea = (uint16_t)(w + Y); eor(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0x5D: ea = (uint16_t)(w + X); eor(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0x5E: ea = (uint16_t)(w + X); wb(ea, lsr(rb(ea))); cyc += OPCYC[op]; nx = pc3; break;
        // 6x
        case 0x60:
            lo = pull();
            cyc += OPCYC[op];
            nx = (uint16_t)((lo | pull() << 8) + 1);
            break;
        case 0x61: adc(rb(ix(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x65: adc(rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0x66: wb(b, ror(rb(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x68: A = pull(); nz(A); cyc += OPCYC[op]; nx = pc1; break;
        case 0x69: adc(b); cyc += OPCYC[op]; nx = pc2; break;
        case 0x6A: A = ror(A); cyc += OPCYC[op]; nx = pc1; break;
        case 0x6C:
            // the pointer's high byte comes from the same page: JMP ($xxFF) reads $xx00
            lo = rb(w);
            cyc += OPCYC[op];
            nx = (uint16_t)(lo | rb((uint16_t)((w & 0xFF00) | ((w + 1) & 0xFF))) << 8);
            break;
        case 0x6D: adc(rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0x6E: wb(w, ror(rb(w))); cyc += OPCYC[op]; nx = pc3; break;
        // 7x
        case 0x70: cyc += OPCYC[op]; nx = branch(fV, pc2, b); break;
        case 0x71: base = zptr(b); ea = (uint16_t)(base + Y); adc(rb(ea)); cyc += OPCYC[op] + pg(base, ea); nx = pc2; break;
        case 0x75: adc(rb(zx(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x76: ea = zx(b); wb(ea, ror(rb(ea))); cyc += OPCYC[op]; nx = pc2; break;
        case 0x78: fI = 1; cyc += OPCYC[op]; nx = pc1; break;
        case 0x79: ea = (uint16_t)(w + Y); adc(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0x7D: ea = (uint16_t)(w + X); adc(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0x7E: ea = (uint16_t)(w + X); wb(ea, ror(rb(ea))); cyc += OPCYC[op]; nx = pc3; break;
        // 8x
        case 0x81: wb(ix(b), A); cyc += OPCYC[op]; nx = pc2; break;
        case 0x84: wb(b, Y); cyc += OPCYC[op]; nx = pc2; break;
        case 0x85: wb(b, A); cyc += OPCYC[op]; nx = pc2; break;
        case 0x86: wb(b, X); cyc += OPCYC[op]; nx = pc2; break;
        case 0x88: Y--; nz(Y); cyc += OPCYC[op]; nx = pc1; break;
        case 0x8A: A = X; nz(A); cyc += OPCYC[op]; nx = pc1; break;
        case 0x8C: wb(w, Y); cyc += OPCYC[op]; nx = pc3; break;
        case 0x8D: wb(w, A); cyc += OPCYC[op]; nx = pc3; break;
        case 0x8E: wb(w, X); cyc += OPCYC[op]; nx = pc3; break;
        // 9x
        case 0x90: cyc += OPCYC[op]; nx = branch(!fC, pc2, b); break;
        case 0x91: wb((uint16_t)(zptr(b) + Y), A); cyc += OPCYC[op]; nx = pc2; break;
        case 0x94: wb(zx(b), Y); cyc += OPCYC[op]; nx = pc2; break;
        case 0x95: wb(zx(b), A); cyc += OPCYC[op]; nx = pc2; break;
        case 0x96: wb(zy(b), X); cyc += OPCYC[op]; nx = pc2; break;
        case 0x98: A = Y; nz(A); cyc += OPCYC[op]; nx = pc1; break;
        case 0x99: wb((uint16_t)(w + Y), A); cyc += OPCYC[op]; nx = pc3; break;
        case 0x9A: S = X; cyc += OPCYC[op]; nx = pc1; break;
        case 0x9D: wb((uint16_t)(w + X), A); cyc += OPCYC[op]; nx = pc3; break;
        // Ax
        case 0xA0: Y = b; nz(Y); cyc += OPCYC[op]; nx = pc2; break;
        case 0xA1: A = rb(ix(b)); nz(A); cyc += OPCYC[op]; nx = pc2; break;
        case 0xA2: X = b; nz(X); cyc += OPCYC[op]; nx = pc2; break;
        case 0xA4: Y = rb(b); nz(Y); cyc += OPCYC[op]; nx = pc2; break;
        case 0xA5: A = rb(b); nz(A); cyc += OPCYC[op]; nx = pc2; break;
        case 0xA6: X = rb(b); nz(X); cyc += OPCYC[op]; nx = pc2; break;
        case 0xA8: Y = A; nz(Y); cyc += OPCYC[op]; nx = pc1; break;
        case 0xA9: A = b; nz(A); cyc += OPCYC[op]; nx = pc2; break;
        case 0xAA: X = A; nz(X); cyc += OPCYC[op]; nx = pc1; break;
        case 0xAC: Y = rb(w); nz(Y); cyc += OPCYC[op]; nx = pc3; break;
        case 0xAD: A = rb(w); nz(A); cyc += OPCYC[op]; nx = pc3; break;
        case 0xAE: X = rb(w); nz(X); cyc += OPCYC[op]; nx = pc3; break;
        // Bx
        case 0xB0: cyc += OPCYC[op]; nx = branch(fC, pc2, b); break;
        case 0xB1: base = zptr(b); ea = (uint16_t)(base + Y); A = rb(ea); nz(A); cyc += OPCYC[op] + pg(base, ea); nx = pc2; break;
        case 0xB4: Y = rb(zx(b)); nz(Y); cyc += OPCYC[op]; nx = pc2; break;
        case 0xB5: A = rb(zx(b)); nz(A); cyc += OPCYC[op]; nx = pc2; break;
        case 0xB6: X = rb(zy(b)); nz(X); cyc += OPCYC[op]; nx = pc2; break;
        case 0xB8: fV = 0; cyc += OPCYC[op]; nx = pc1; break;
        case 0xB9: ea = (uint16_t)(w + Y); A = rb(ea); nz(A); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0xBA: X = S; nz(X); cyc += OPCYC[op]; nx = pc1; break;
        case 0xBC: ea = (uint16_t)(w + X); Y = rb(ea); nz(Y); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0xBD: ea = (uint16_t)(w + X); A = rb(ea); nz(A); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0xBE: ea = (uint16_t)(w + Y); X = rb(ea); nz(X); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        // Cx
        case 0xC0: cmp(Y, b); cyc += OPCYC[op]; nx = pc2; break;
        case 0xC1: cmp(A, rb(ix(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0xC4: cmp(Y, rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0xC5: cmp(A, rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0xC6: wb(b, dec(rb(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0xC8: Y++; nz(Y); cyc += OPCYC[op]; nx = pc1; break;
        case 0xC9: cmp(A, b); cyc += OPCYC[op]; nx = pc2; break;
        case 0xCA: X--; nz(X); cyc += OPCYC[op]; nx = pc1; break;
        case 0xCC: cmp(Y, rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0xCD: cmp(A, rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0xCE: wb(w, dec(rb(w))); cyc += OPCYC[op]; nx = pc3; break;
        // Dx
        case 0xD0: cyc += OPCYC[op]; nx = branch(!fZ, pc2, b); break;
        case 0xD1: base = zptr(b); ea = (uint16_t)(base + Y); cmp(A, rb(ea)); cyc += OPCYC[op] + pg(base, ea); nx = pc2; break;
        case 0xD5: cmp(A, rb(zx(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0xD6: ea = zx(b); wb(ea, dec(rb(ea))); cyc += OPCYC[op]; nx = pc2; break;
        case 0xD8: fD = 0; cyc += OPCYC[op]; nx = pc1; break;
        case 0xD9: ea = (uint16_t)(w + Y); cmp(A, rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0xDD: ea = (uint16_t)(w + X); cmp(A, rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0xDE: ea = (uint16_t)(w + X); wb(ea, dec(rb(ea))); cyc += OPCYC[op]; nx = pc3; break;
        // Ex
        case 0xE0: cmp(X, b); cyc += OPCYC[op]; nx = pc2; break;
        case 0xE1: sbc(rb(ix(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0xE4: cmp(X, rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0xE5: sbc(rb(b)); cyc += OPCYC[op]; nx = pc2; break;
        case 0xE6: wb(b, inc(rb(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0xE8: X++; nz(X); cyc += OPCYC[op]; nx = pc1; break;
        case 0xE9: sbc(b); cyc += OPCYC[op]; nx = pc2; break;
        case 0xEA: cyc += OPCYC[op]; nx = pc1; break;
        case 0xEC: cmp(X, rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0xED: sbc(rb(w)); cyc += OPCYC[op]; nx = pc3; break;
        case 0xEE: wb(w, inc(rb(w))); cyc += OPCYC[op]; nx = pc3; break;
        // Fx
        case 0xF0: cyc += OPCYC[op]; nx = branch(fZ, pc2, b); break;
        case 0xF1: base = zptr(b); ea = (uint16_t)(base + Y); sbc(rb(ea)); cyc += OPCYC[op] + pg(base, ea); nx = pc2; break;
        case 0xF5: sbc(rb(zx(b))); cyc += OPCYC[op]; nx = pc2; break;
        case 0xF6: ea = zx(b); wb(ea, inc(rb(ea))); cyc += OPCYC[op]; nx = pc2; break;
        case 0xF8: fD = 1; cyc += OPCYC[op]; nx = pc1; break;
        case 0xF9: ea = (uint16_t)(w + Y); sbc(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0xFD: ea = (uint16_t)(w + X); sbc(rb(ea)); cyc += OPCYC[op] + pg(w, ea); nx = pc3; break;
        case 0xFE: ea = (uint16_t)(w + X); wb(ea, inc(rb(ea))); cyc += OPCYC[op]; nx = pc3; break;
        default:
            // unofficial opcodes are not carried out; the next byte runs as the next instruction
            if (!warned[op]) {
                warned[op] = 1;
                fprintf(stderr, "[cpu] opcode nao oficial %02X em %04X (tratado como NOP)\n", op, pc);
            }
            cyc += OPCYC[op];
            nx = pc1;
            break;
        }
        if (!many) return nx;
        if (nx <= pc) {
            if (sp.pc == pc && sp.touched == touched) {
                sp.n++;
                if ((sp.n & (sp.n - 1)) == 0) spin_check();
            } else {
                sp.pc = pc;
                sp.touched = touched;
                sp.polls = polls;
                sp.n = 0;
            }
        }
        pc = nx;
        take_cycles();
        if (frame_done || nmi_pending) return pc;
    }
}

uint16_t step(uint16_t pc) { return go(pc, 0); }

uint16_t run_cpu(uint16_t pc) {
    sp = spin();
    return go(pc, 1);
}
