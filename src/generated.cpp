// generated: the 6502 interpreter, official instructions with their cycle counts, one or many a call.
// Leaves out decimal arithmetic, interrupts (the Runner enters the NMI) and the unofficial opcodes.
#include "generated.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "bits.h"
#include "bus.h"
#include "core.h"
#include "ops.h"
#include "ppu.h"

static uint8_t warned[256]; // unofficial opcode values already reported
uint32_t touched;           // counts every write and every read that reaches a device but $2002
static uint32_t polls;      // counts the reads of $2002

// A jump back seen again with nothing touched between and the same registers: the loop
// repeats itself exactly until the units change something it reads: vertical blank, or for a
// loop that polls $2002, the next event that may change it. Looked at after 1, 2, 4, 8 ...
// rounds, so that counting loops cost little; a delay loop is counted at its first look, a
// polling one at its second.
struct spin {
    uint32_t touched; // touched when the jump back was first seen
    uint32_t polls;   // polls then
    spin_look look;   // what the last look saw
    delay_loop delay; // the loop's shape, when it is a delay loop
    uint8_t shape;    // 1 a delay loop, 0 not one, 2 not looked at yet
    uint16_t pc;      // the instruction that jumped back
};
static spin sp;

// The shape of a loop, kept with its bytes by the address of its branch: a delay loop entered
// again and again (a wait on every line) is worked out once. The PRG itself does not change
// while its game runs (power-on forgets every shape kept), so bytes seen again at the same
// place in it are the same bytes, and need no comparison.
struct shape_memo {
    const uint8_t *at; // where its bytes were read, when that is in the PRG itself; else null
    uint16_t t, p;     // the loop's first instruction and its branch
    uint8_t code[18];  // its bytes then, p - t + 2 of them
    uint8_t shape;     // what delay_shape said
    delay_loop delay;  // and found
};
static shape_memo memo[16];

uint32_t run_steps; // instructions run_to_block has run, for the Runner's statistics

// bytes of each opcode including the opcode; unofficial opcodes run as one-byte no-ops
// clang-format off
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
// clang-format on

// base cycles of each opcode; a taken branch and a page crossed (see OPPG) add to it.
// An unofficial opcode costs the 2 cycles of the cheapest real one, so code run into data
// still lets frames end.
// clang-format off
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
// clang-format on

// 1 when an indexed read that leaves its base's page costs one more cycle
// clang-format off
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
// clang-format on

// addressing mode of each opcode; NOF marks the unofficial ones. The rows are a list, so that the
// interpreter's dispatch is made from them too (see NOF_CASE and THREAD_TO below).
// clang-format off
#define OPMODE_ROWS(ROW) \
    ROW(0, IMP, IZX, NOF, NOF, NOF, ZP , ZP , NOF, IMP, IMM, ACC, NOF, NOF, ABS, ABS, NOF) \
    ROW(1, REL, IZY, NOF, NOF, NOF, ZPX, ZPX, NOF, IMP, ABY, NOF, NOF, NOF, ABX, ABX, NOF) \
    ROW(2, ABS, IZX, NOF, NOF, ZP , ZP , ZP , NOF, IMP, IMM, ACC, NOF, ABS, ABS, ABS, NOF) \
    ROW(3, REL, IZY, NOF, NOF, NOF, ZPX, ZPX, NOF, IMP, ABY, NOF, NOF, NOF, ABX, ABX, NOF) \
    ROW(4, IMP, IZX, NOF, NOF, NOF, ZP , ZP , NOF, IMP, IMM, ACC, NOF, ABS, ABS, ABS, NOF) \
    ROW(5, REL, IZY, NOF, NOF, NOF, ZPX, ZPX, NOF, IMP, ABY, NOF, NOF, NOF, ABX, ABX, NOF) \
    ROW(6, IMP, IZX, NOF, NOF, NOF, ZP , ZP , NOF, IMP, IMM, ACC, NOF, IND, ABS, ABS, NOF) \
    ROW(7, REL, IZY, NOF, NOF, NOF, ZPX, ZPX, NOF, IMP, ABY, NOF, NOF, NOF, ABX, ABX, NOF) \
    ROW(8, NOF, IZX, NOF, NOF, ZP , ZP , ZP , NOF, IMP, NOF, IMP, NOF, ABS, ABS, ABS, NOF) \
    ROW(9, REL, IZY, NOF, NOF, ZPX, ZPX, ZPY, NOF, IMP, ABY, IMP, NOF, NOF, ABX, NOF, NOF) \
    ROW(A, IMM, IZX, IMM, NOF, ZP , ZP , ZP , NOF, IMP, IMM, IMP, NOF, ABS, ABS, ABS, NOF) \
    ROW(B, REL, IZY, NOF, NOF, ZPX, ZPX, ZPY, NOF, IMP, ABY, IMP, NOF, ABX, ABX, ABY, NOF) \
    ROW(C, IMM, IZX, NOF, NOF, ZP , ZP , ZP , NOF, IMP, IMM, IMP, NOF, ABS, ABS, ABS, NOF) \
    ROW(D, REL, IZY, NOF, NOF, NOF, ZPX, ZPX, NOF, IMP, ABY, NOF, NOF, NOF, ABX, ABX, NOF) \
    ROW(E, IMM, IZX, NOF, NOF, ZP , ZP , ZP , NOF, IMP, IMM, IMP, NOF, ABS, ABS, ABS, NOF) \
    ROW(F, REL, IZY, NOF, NOF, NOF, ZPX, ZPX, NOF, IMP, ABY, NOF, NOF, NOF, ABX, ABX, NOF)
#define ROW16(EL, h, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, mA, mB, mC, mD, mE, mF) \
    EL(h, 0, m0) EL(h, 1, m1) EL(h, 2, m2) EL(h, 3, m3) EL(h, 4, m4) EL(h, 5, m5) EL(h, 6, m6) \
    EL(h, 7, m7) EL(h, 8, m8) EL(h, 9, m9) EL(h, A, mA) EL(h, B, mB) EL(h, C, mC) EL(h, D, mD) \
    EL(h, E, mE) EL(h, F, mF)
#define MODE_OF(h, l, m) M_##m,
#define MODE_ROW(h, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, mA, mB, mC, mD, mE, mF) \
    ROW16(MODE_OF, h, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, mA, mB, mC, mD, mE, mF)
const uint8_t OPMODE[256] = {OPMODE_ROWS(MODE_ROW)};

// The interpreter's dispatch from the same rows: NOF_CASES, the switch's labels of the unofficial
// values; THREAD_TO, the table of where each value's code begins (the unofficial ones at nof).
#define IF_0(a, b) b
#define IF_1(a, b) a
#define PICK_(c, a, b) IF_##c(a, b)
#define PICK(c, a, b) PICK_(c, a, b)
#define NOF_IMP 0
#define NOF_ACC 0
#define NOF_IMM 0
#define NOF_ZP 0
#define NOF_ZPX 0
#define NOF_ZPY 0
#define NOF_ABS 0
#define NOF_ABX 0
#define NOF_ABY 0
#define NOF_IND 0
#define NOF_IZX 0
#define NOF_IZY 0
#define NOF_REL 0
#define NOF_NOF 1
#define NOF_CASE_OF(h, l, m) PICK(NOF_##m, case 0x##h##l:, )
#define NOF_CASE_ROW(h, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, mA, mB, mC, mD, mE, mF) \
    ROW16(NOF_CASE_OF, h, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, mA, mB, mC, mD, mE, mF)
#define NOF_CASES OPMODE_ROWS(NOF_CASE_ROW)
#define THREAD_OF(h, l, m) PICK(NOF_##m, &&nof, &&op_0x##h##l),
#define THREAD_ROW(h, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, mA, mB, mC, mD, mE, mF) \
    ROW16(THREAD_OF, h, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, mA, mB, mC, mD, mE, mF)
#define THREAD_TO {OPMODE_ROWS(THREAD_ROW)}
// clang-format on

// mnemonic of each opcode, for listings and the recompiler's comments
// clang-format off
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
// clang-format on

void cpu_power(void) {
    memset(warned, 0, sizeof warned);
    memset(memo, 0, sizeof memo);
}

// Unofficial opcodes are not carried out: the next byte runs as the next instruction. The
// native blocks call this too, so the warning comes once per value whoever runs it first.
void unofficial(uint8_t op, uint16_t pc) {
    if (warned[op]) return;
    warned[op] = 1;
    fprintf(stderr, "[cpu] opcode nao oficial %02X em %04X (tratado como NOP)\n", op, pc);
}

// where the picture unit's next event that may change $2002 comes, in CPU cycles
static uint64_t status_change(void) { return cyc_total + (uint32_t)(ppu_status_dots() + 2) / 3; }

// At an instruction that jumped back again, with nothing touched since: when the registers
// (and what $2002 showed, for a loop that reads it) are as then too, each round of the loop
// takes the same cycles and ends in the same state, so the rounds whose reads come before
// the picture unit changes anything they see are counted, not run. The picture unit stands
// at cyc_total, owed cycles behind; the reads would bring it up to date.
void spin_count(spin_look *l, int polled) {
    uint64_t regs = regs_word();
    uint32_t key = polled ? ppu_status_key() : 0;
    uint64_t now = cyc_total + owed + cyc, vbl = cyc_total + owed_vbl;
    if (l->n > 1 && regs == l->regs && key == l->key && now > l->at && now < vbl) {
        uint64_t per = now - l->at, lim = vbl - 1;
        if (polled) {
            uint64_t change = status_change();
            if (change < lim) lim = change;
        }
        if (lim > now) {
            uint64_t k = (lim - now) / per;
            cyc += (uint32_t)(k * per);
            now += k * per;
            // the next event may leave $2002 as it was: look again soon
            if (polled && k) l->n = 0;
        }
    }
    l->regs = regs;
    l->key = key;
    l->at = now;
}

// Only the counter and flags that no branch here tests change, so each round that goes back
// takes the same cycles. A polling round may begin with BIT or LDA of $2002 and then leave the
// loop on the flags that read set, before the counter changes them.
uint8_t delay_shape(const uint8_t *code, uint16_t t, uint16_t p, delay_loop *d) {
    if (p < t || p - t > 16) return 0;
    uint32_t per = 0, counters = 0, i = 0, n = (uint32_t)(p - t);
    d->poll = 0;
    if (n >= 3 && (code[0] == 0x2C || code[0] == 0xAD) && is_status((uint16_t)(code[1] | code[2] << 8))) {
        d->poll = 1;
        per += OPCYC[code[0]];
        i = 3;
        // branches that leave the loop, not taken in a round that goes back
        while (i + 1 < n && OPMODE[code[i]] == M_REL) {
            uint16_t to = branch_target((uint16_t)(t + i + 2), code[i + 1]);
            if (to >= t && to <= p + 1) return 0;
            per += OPCYC[code[i]];
            i += 2;
        }
    }
    for (; i < n; i++) {
        uint8_t op = code[i];
        switch (op) {
        case 0xCA:
            d->reg = 0;
            d->up = 0;
            counters++;
            break; // DEX
        case 0x88:
            d->reg = 1;
            d->up = 0;
            counters++;
            break; // DEY
        case 0xE8:
            d->reg = 0;
            d->up = 1;
            counters++;
            break; // INX
        case 0xC8:
            d->reg = 1;
            d->up = 1;
            counters++;
            break; // INY
        case 0xEA:
        case 0x18:
        case 0x38:
        case 0x58:
        case 0x78:
        case 0xB8:
        case 0xD8:
        case 0xF8: break; // NOP and the flag settings a round repeats: the same value each time
        default: return 0;
        }
        per += OPCYC[op];
    }
    uint8_t br = code[p - t];
    // a branch on N (bits 7-6 00) or Z (11), which only the counter sets here
    if (counters != 1 || OPMODE[br] != M_REL || ((br >> 6) != 0 && (br >> 6) != 3)) return 0;
    uint16_t next = (uint16_t)(p + 2);
    if (branch_target(next, code[p - t + 1]) != t) return 0;
    d->br = br;
    d->per = (uint8_t)(per + OPCYC[br] + branch_cycles(next, t));
    switch (br) {
    case 0x10: d->edge = d->up ? 0x80 : 0xFF; break; // BPL: while below $80
    case 0x30: d->edge = d->up ? 0x00 : 0x7F; break; // BMI: while $80 or above
    case 0xD0: d->edge = 0x00; break;                // BNE
    default: d->edge = d->up ? 0x01 : 0xFF; break;   // BEQ: only from 0, which a step leaves
    }
    return 1;
}

// The rounds of d from now that surely go back and end before lim, counted into its register,
// that register's N and Z (in the state r) and cyc; how many
template <class R>
static uint64_t count_rounds(const delay_loop *d, uint64_t now, uint64_t lim, R &r) {
    uint8_t &reg = d->reg ? r.y : r.x, v = reg;
    // rounds from here to the one that falls through; those before it all go back
    uint8_t dist = (uint8_t)(d->up ? d->edge - v : v - d->edge);
    if (dist < 2 || now >= lim) return 0;
    // all of them but the last, unless lim comes first: most loops end well before it, and then
    // no division is needed
    uint64_t k = (uint32_t)dist - 1;
    if (lim - now < k * d->per) k = (lim - now) / d->per;
    if (!k) return 0;
    reg = (uint8_t)(d->up ? v + k : v - k);
    nz(reg, r);
    cyc += (uint32_t)(k * d->per);
    return k;
}

void delay_count(const delay_loop *d) { count_rounds(d, cyc_total + owed + cyc, cyc_total + owed_vbl - 1, GLOB); }

// the registers and flags but the counter and the flags it sets
static uint64_t regs_but(const delay_loop *d) {
    uint8_t *r = d->reg ? &Y : &X, v = *r, n = fN, z = fZ;
    *r = 0, fN = 0, fZ = 0;
    uint64_t w = regs_word();
    *r = v, fN = n, fZ = z;
    return w;
}

void delay_poll_count(spin_look *l, const delay_loop *d) {
    uint64_t regs = regs_but(d);
    uint32_t key = ppu_status_key();
    uint64_t now = cyc_total + owed + cyc, vbl = cyc_total + owed_vbl;
    if (l->n > 1 && regs == l->regs && key == l->key && now > l->at && now < vbl) {
        // every read since the last look saw what $2002 shows now, and went on as the next will
        uint64_t lim = vbl - 1, change = status_change();
        if (change < lim) lim = change;
        uint64_t k = count_rounds(d, now, lim, GLOB);
        if (k) {
            now += k * d->per;
            l->n = 0; // the next event may leave $2002 as it was: look again soon
        }
    }
    l->regs = regs;
    l->key = key;
    l->at = now;
}

// The bytes of the loop from t to the branch at p, where they can be read without the bus
static const uint8_t *loop_bytes(uint16_t t, uint16_t p) { return mem_run(t, (uint32_t)p + 2 - t); }

static uint8_t loop_shape(uint16_t t, uint16_t p, delay_loop *d) {
    shape_memo *m = &memo[p & 15];
    // kept from the PRG, which lay whole in t's window, and that window shows the same place
    if (m->at && m->t == t && m->p == p && m->at == prg_at(t)) {
        *d = m->delay;
        return m->shape;
    }
    const uint8_t *code = loop_bytes(t, p);
    if (!code) return 0;
    uint32_t n = (uint32_t)p + 2 - t;
    if (n > sizeof memo[0].code) return delay_shape(code, t, p, d);
    if (m->t == t && m->p == p && (code == m->at || memcmp(m->code, code, n) == 0)) {
        *d = m->delay;
        return m->shape;
    }
    m->shape = delay_shape(code, t, p, &m->delay);
    m->t = t;
    m->p = p;
    uintptr_t from = (uintptr_t)code, base = (uintptr_t)prg;
    m->at = !gg_on && from >= base && from - base + n <= prg_size ? code : nullptr;
    memcpy(m->code, code, n);
    *d = m->delay;
    return m->shape;
}

// The loop's helpers keep its cycle count in a register only where every call of them is
// inlined, which the compiler would stop doing in a function this large; elsewhere the hint is
// left out and the helpers are ordinary lambdas.
#if defined(__GNUC__) || defined(__clang__)
#define INLINED __attribute__((always_inline))
#else
#define INLINED
#endif

// A loop from t to the jump back at p seen again: counted as a delay loop, or as a waiting
// loop. A plain delay loop's count needs only its counter, its flags and the cycles, so the
// interpreter's loop hands it the counter alone and keeps the other registers in its locals;
// the other loops are looked at on the globals, written back first.
static inline INLINED uint8_t plain_delay(uint16_t p, uint16_t t) {
    if (sp.shape == 2) sp.shape = loop_shape(t, p, &sp.delay);
    return sp.shape && !sp.delay.poll;
}

// a plain delay loop's counter after its rounds are counted, from its value v now
static uint8_t count_plain(uint8_t v) {
    regs t = {};
    t.x = t.y = v;
    count_rounds(&sp.delay, cyc_total + owed + cyc, cyc_total + owed_vbl - 1, t);
    return sp.delay.reg ? t.y : t.x;
}

static void look(void) {
    if (!sp.shape)
        spin_count(&sp.look, polls != sp.polls);
    else
        delay_poll_count(&sp.look, &sp.delay);
}

// Where the compiler takes a label's address, each instruction's code goes on to the next one's
// through a table of them (THREAD_TO) while the fetch stays in the window; elsewhere, and for
// every other fetch, the switch alone dispatches. An official opcode's case carries its label.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(TEMBRIXO_PLAIN_DISPATCH)
#define THREADED 1
#define OP(x)                                                                                                          \
    case x:                                                                                                            \
        op_##x
#define NOF_LABEL nof
#else
#define THREADED 0
#define OP(x) case x
#define NOF_LABEL default
#endif

// A device access from the interpreter's loop, out of line: the c cycles of the instructions
// finished before it go to the units' account first.
static uint8_t rd_dev_at(uint32_t c, uint16_t a) {
    // a $2002 read changes nothing that a second read in a row would not change again
    if (is_status(a))
        polls++;
    else
        touched++;
    owed += c;
    return (uint8_t)rd_io(a);
}
static void wr_dev_at(uint32_t c, uint16_t a, uint8_t v) {
    owed += c;
    wr(a, v);
}

// The registers and flags go into the loop's locals when a batch begins and back to the shared
// globals when it ends and before a loop is counted, which reads and sets them there. No device
// reads them (an access meets the units, the board and the port only), so an access needs
// neither. A single step works on the globals themselves.
static inline void regs_load(regs &r) {
    r.a = A;
    r.x = X;
    r.y = Y;
    r.s = S;
    r.fv = fV;
    r.fd = fD;
    r.fc = fC;
    r.fi = fI;
    nz_apart(fN, fZ, r);
}
static inline void regs_store(const regs &r) {
    A = r.a;
    X = r.x;
    Y = r.y;
    S = r.s;
    fV = r.fv;
    fD = r.fd;
    fC = r.fc;
    fI = r.fi;
    fN = flag_n(r);
    fZ = flag_z(r);
}
static inline void regs_load(const glob &) {}
static inline void regs_store(const glob &) {}

// One instruction at pc; or, with many, one after another, each one's cycles going to the
// units' account as the Runner's frame loop takes them, until vertical blank or an NMI request;
// with many 2 or 3, also until an instruction that has a native block worth entering (2 counts
// the instructions for the Runner's statistics).
// (A template, so that each caller's loop is compiled without the others' tests.)
//
// The batch keeps its cycle count in c, a local, and hands it to owed only where something
// outside may look: before a device access, a waiting loop's count and at the end. The units
// see owed alone, so an access still meets them where they stood when its instruction began:
// every instruction adds its cycles after its accesses. Vertical blank is a deadline, lim
// cycles on, and c counts from -lim, so that the one test after each instruction is c's sign;
// an access sets both to 0, so that test also catches what the access may have done (an NMI
// asked for, cycles added to cyc by a DMA, the deadline moved). A write to the board finds
// the windows again at once.
// The bytes of an instruction in a PRG window are read through win at off, pc's distance
// from the window's first address at, kept across instructions while pc stays in the window.
template <int many>
static uint16_t go(uint16_t pc) {
    typename std::conditional<many == 0, const glob, regs>::type r{};
    regs_load(r);
    uint32_t c = 0, lim = 0;
    // off stays pc - at as pc moves; it is a place in the window from 0 to WIN_MASK - 3, where
    // all three bytes are in it and the next instruction does not wrap past $FFFF
    const uint8_t *win, *enter = nullptr;
    uint16_t at;
    uint32_t off;
    auto seek = [&win, &enter, &at, &off](uint16_t a) INLINED {
        at = a >= PRG_BASE ? (uint16_t)(a & ~WIN_MASK) : PRG_BASE;
        win = prg_win[prg_window(at)];
        if (many == 3) enter = enter_at(prg_window(at), win);
        off = (uint32_t)a - at;
    };
    // where a read may reach a device; work RAM, PRG RAM and the PRG windows have no side
    // effects, so they are read here without the bus. Zero-page addresses never leave work RAM.
    auto rb = [&c, &lim](uint16_t a) INLINED -> uint8_t {
        if (!dev_rd(a)) return mem_rd(a);
        uint8_t v = rd_dev_at(c + lim, a);
        c = lim = 0;
        return v;
    };
    // a write to the board may switch the windows under pc
    auto wb = [&c, &lim, &seek, &pc](uint16_t a, uint8_t v) INLINED {
        touched++;
        if (a < RAM_END) {
            ram_wr(a, v);
        } else if (!dev_wr(a)) {
            prgram_wr(a, v);
        } else {
            wr_dev_at(c + lim, a, v);
            c = lim = 0;
            if (a >= PRG_BASE) seek(pc);
        }
    };
    // a taken branch at p: its extra cycles counted here, its target returned
    auto branch = [&c](uint16_t p, uint8_t b) INLINED -> uint16_t {
        uint16_t next = (uint16_t)(p + 2), t = branch_target(next, b);
        c += branch_cycles(next, t);
        return t;
    };
#if THREADED
    static const void *const TO[256] = THREAD_TO;
#define DISPATCH                                                                                                       \
    if (off <= WIN_MASK - 3) {                                                                                         \
        op = win[off];                                                                                                 \
        w = le16(win + off + 1);                                                                                       \
        b = (uint8_t)w;                                                                                                \
        goto *TO[op];                                                                                                  \
    }
#else
#define DISPATCH
#endif
// The next instruction in memory, n bytes on: with nothing to look at before it, it follows
// at once.
#define NEXT(n)                                                                                                        \
    {                                                                                                                  \
        if ((many == 1 || many == 3) && (int32_t)c < 0) {                                                              \
            pc = (uint16_t)(pc + (n));                                                                                 \
            off += (n);                                                                                                \
            DISPATCH                                                                                                   \
            continue;                                                                                                  \
        }                                                                                                              \
        nx = (uint16_t)(pc + (n));                                                                                     \
        goto jump;                                                                                                     \
    }
    seek(pc);
    for (;;) {
        // all three bytes are fetched for every opcode, with their side effects where they have any
        uint8_t op, b;
        uint16_t w;
        if (off > WIN_MASK - 3 && pc >= PRG_BASE) seek(pc);
        // with many 2 or 3, a block worth entering ends the batch before its first instruction;
        // outside the PRG that test is the fetch's own. Blocks run only without Game Genie
        // codes, so the window looks into the PRG itself. With 3 the test is made only here,
        // after a jump or a slow step, not where one instruction goes on to the next: a block's
        // first line is nearly always a jump's target, and the test between every two
        // instructions made code run from RAM slower than in the plain interpreter.
        if (off <= WIN_MASK - 3) {
            if (many == 3 && enter[off]) break;
            if (many == 2 && block_to_run(pc, (uint32_t)(win - prg) + off)) break;
            op = win[off];
            w = le16(win + off + 1);
            b = (uint8_t)w;
        } else {
            if (many >= 2 && pc >= PRG_BASE && block_worth(pc)) break;
            op = rb(pc);
            b = rb((uint16_t)(pc + 1));
            w = (uint16_t)(b | rb((uint16_t)(pc + 2)) << 8);
            // an instruction that may wrap past $FFFF takes the long way after it
            c += lim;
            lim = 0;
        }
        uint16_t ea, base, lo, nx;

        switch (op) {
            // 0x
            OP(0x00) : brk_push((uint16_t)(pc + 2), r);
            lo = rb(0xFFFE);
            nx = (uint16_t)(lo | rb(0xFFFF) << 8);
            c += OPCYC[0x00];
            goto jump;
            OP(0x01) : ora(rb(izx(b, r)), r);
            c += OPCYC[0x01];
            NEXT(2);
            OP(0x05) : ora(rb(b), r);
            c += OPCYC[0x05];
            NEXT(2);
            OP(0x06) : wb(b, asl(rb(b), r));
            c += OPCYC[0x06];
            NEXT(2);
            OP(0x08) : php(r);
            c += OPCYC[0x08];
            NEXT(1);
            OP(0x09) : ora(b, r);
            c += OPCYC[0x09];
            NEXT(2);
            OP(0x0A) : r.a = asl(r.a, r);
            c += OPCYC[0x0A];
            NEXT(1);
            OP(0x0D) : ora(rb(w), r);
            c += OPCYC[0x0D];
            NEXT(3);
            OP(0x0E) : wb(w, asl(rb(w), r));
            c += OPCYC[0x0E];
            NEXT(3);
            // 1x
            OP(0x10) : c += OPCYC[0x10];
            if (!taken(0x10, r)) NEXT(2);
            nx = branch(pc, b);
            goto jump;
            OP(0x11) : base = zptr(b);
            ea = idx(base, r.y);
            ora(rb(ea), r);
            c += OPCYC[0x11] + pg(base, ea);
            NEXT(2);
            OP(0x15) : ora(rb(zx(b, r)), r);
            c += OPCYC[0x15];
            NEXT(2);
            OP(0x16) : ea = zx(b, r);
            wb(ea, asl(rb(ea), r));
            c += OPCYC[0x16];
            NEXT(2);
            OP(0x18) : clc(r);
            c += OPCYC[0x18];
            NEXT(1);
            OP(0x19) : ea = idx(w, r.y);
            ora(rb(ea), r);
            c += OPCYC[0x19] + pg(w, ea);
            NEXT(3);
            OP(0x1D) : ea = idx(w, r.x);
            ora(rb(ea), r);
            c += OPCYC[0x1D] + pg(w, ea);
            NEXT(3);
            OP(0x1E) : ea = idx(w, r.x);
            wb(ea, asl(rb(ea), r));
            c += OPCYC[0x1E];
            NEXT(3);
            // 2x
            OP(0x20) : jsr_push((uint16_t)(pc + 2), r);
            c += OPCYC[0x20];
            nx = w;
            goto jump;
            OP(0x21) : and_(rb(izx(b, r)), r);
            c += OPCYC[0x21];
            NEXT(2);
            OP(0x24) : bit(rb(b), r);
            c += OPCYC[0x24];
            NEXT(2);
            OP(0x25) : and_(rb(b), r);
            c += OPCYC[0x25];
            NEXT(2);
            OP(0x26) : wb(b, rol(rb(b), r));
            c += OPCYC[0x26];
            NEXT(2);
            OP(0x28) : plp(r);
            c += OPCYC[0x28];
            NEXT(1);
            OP(0x29) : and_(b, r);
            c += OPCYC[0x29];
            NEXT(2);
            OP(0x2A) : r.a = rol(r.a, r);
            c += OPCYC[0x2A];
            NEXT(1);
            OP(0x2C) : bit(rb(w), r);
            c += OPCYC[0x2C];
            NEXT(3);
            OP(0x2D) : and_(rb(w), r);
            c += OPCYC[0x2D];
            NEXT(3);
            OP(0x2E) : wb(w, rol(rb(w), r));
            c += OPCYC[0x2E];
            NEXT(3);
            // 3x
            OP(0x30) : c += OPCYC[0x30];
            if (!taken(0x30, r)) NEXT(2);
            nx = branch(pc, b);
            goto jump;
            OP(0x31) : base = zptr(b);
            ea = idx(base, r.y);
            and_(rb(ea), r);
            c += OPCYC[0x31] + pg(base, ea);
            NEXT(2);
            OP(0x35) : and_(rb(zx(b, r)), r);
            c += OPCYC[0x35];
            NEXT(2);
            OP(0x36) : ea = zx(b, r);
            wb(ea, rol(rb(ea), r));
            c += OPCYC[0x36];
            NEXT(2);
            OP(0x38) : sec(r);
            c += OPCYC[0x38];
            NEXT(1);
            OP(0x39) : ea = idx(w, r.y);
            and_(rb(ea), r);
            c += OPCYC[0x39] + pg(w, ea);
            NEXT(3);
            OP(0x3D) : ea = idx(w, r.x);
            and_(rb(ea), r);
            c += OPCYC[0x3D] + pg(w, ea);
            NEXT(3);
            OP(0x3E) : ea = idx(w, r.x);
            wb(ea, rol(rb(ea), r));
            c += OPCYC[0x3E];
            NEXT(3);
            // 4x
            OP(0x40) : c += OPCYC[0x40];
            nx = rti_pull(r);
            goto jump;
            OP(0x41) : eor(rb(izx(b, r)), r);
            c += OPCYC[0x41];
            NEXT(2);
            OP(0x45) : eor(rb(b), r);
            c += OPCYC[0x45];
            NEXT(2);
            OP(0x46) : wb(b, lsr(rb(b), r));
            c += OPCYC[0x46];
            NEXT(2);
            OP(0x48) : pha(r);
            c += OPCYC[0x48];
            NEXT(1);
            OP(0x49) : eor(b, r);
            c += OPCYC[0x49];
            NEXT(2);
            OP(0x4A) : r.a = lsr(r.a, r);
            c += OPCYC[0x4A];
            NEXT(1);
            OP(0x4C) : c += OPCYC[0x4C];
            nx = w;
            goto jump;
            OP(0x4D) : eor(rb(w), r);
            c += OPCYC[0x4D];
            NEXT(3);
            OP(0x4E) : wb(w, lsr(rb(w), r));
            c += OPCYC[0x4E];
            NEXT(3);
            // 5x
            OP(0x50) : c += OPCYC[0x50];
            if (!taken(0x50, r)) NEXT(2);
            nx = branch(pc, b);
            goto jump;
            OP(0x51) : base = zptr(b);
            ea = idx(base, r.y);
            eor(rb(ea), r);
            c += OPCYC[0x51] + pg(base, ea);
            NEXT(2);
            OP(0x55) : eor(rb(zx(b, r)), r);
            c += OPCYC[0x55];
            NEXT(2);
            OP(0x56) : ea = zx(b, r);
            wb(ea, lsr(rb(ea), r));
            c += OPCYC[0x56];
            NEXT(2);
            OP(0x58) : cli(r);
            c += OPCYC[0x58];
            NEXT(1);
            OP(0x59) : ea = idx(w, r.y);
            eor(rb(ea), r);
            c += OPCYC[0x59] + pg(w, ea);
            NEXT(3);
            OP(0x5D) : ea = idx(w, r.x);
            eor(rb(ea), r);
            c += OPCYC[0x5D] + pg(w, ea);
            NEXT(3);
            OP(0x5E) : ea = idx(w, r.x);
            wb(ea, lsr(rb(ea), r));
            c += OPCYC[0x5E];
            NEXT(3);
            // 6x
            OP(0x60) : c += OPCYC[0x60];
            nx = rts_pull(r);
            goto jump;
            OP(0x61) : adc(rb(izx(b, r)), r);
            c += OPCYC[0x61];
            NEXT(2);
            OP(0x65) : adc(rb(b), r);
            c += OPCYC[0x65];
            NEXT(2);
            OP(0x66) : wb(b, ror(rb(b), r));
            c += OPCYC[0x66];
            NEXT(2);
            OP(0x68) : pla(r);
            c += OPCYC[0x68];
            NEXT(1);
            OP(0x69) : adc(b, r);
            c += OPCYC[0x69];
            NEXT(2);
            OP(0x6A) : r.a = ror(r.a, r);
            c += OPCYC[0x6A];
            NEXT(1);
            OP(0x6C) : lo = rb(w);
            nx = (uint16_t)(lo | rb(ind_hi(w)) << 8);
            c += OPCYC[0x6C];
            goto jump;
            OP(0x6D) : adc(rb(w), r);
            c += OPCYC[0x6D];
            NEXT(3);
            OP(0x6E) : wb(w, ror(rb(w), r));
            c += OPCYC[0x6E];
            NEXT(3);
            // 7x
            OP(0x70) : c += OPCYC[0x70];
            if (!taken(0x70, r)) NEXT(2);
            nx = branch(pc, b);
            goto jump;
            OP(0x71) : base = zptr(b);
            ea = idx(base, r.y);
            adc(rb(ea), r);
            c += OPCYC[0x71] + pg(base, ea);
            NEXT(2);
            OP(0x75) : adc(rb(zx(b, r)), r);
            c += OPCYC[0x75];
            NEXT(2);
            OP(0x76) : ea = zx(b, r);
            wb(ea, ror(rb(ea), r));
            c += OPCYC[0x76];
            NEXT(2);
            OP(0x78) : sei(r);
            c += OPCYC[0x78];
            NEXT(1);
            OP(0x79) : ea = idx(w, r.y);
            adc(rb(ea), r);
            c += OPCYC[0x79] + pg(w, ea);
            NEXT(3);
            OP(0x7D) : ea = idx(w, r.x);
            adc(rb(ea), r);
            c += OPCYC[0x7D] + pg(w, ea);
            NEXT(3);
            OP(0x7E) : ea = idx(w, r.x);
            wb(ea, ror(rb(ea), r));
            c += OPCYC[0x7E];
            NEXT(3);
            // 8x
            OP(0x81) : wb(izx(b, r), r.a);
            c += OPCYC[0x81];
            NEXT(2);
            OP(0x84) : wb(b, r.y);
            c += OPCYC[0x84];
            NEXT(2);
            OP(0x85) : wb(b, r.a);
            c += OPCYC[0x85];
            NEXT(2);
            OP(0x86) : wb(b, r.x);
            c += OPCYC[0x86];
            NEXT(2);
            OP(0x88) : dey(r);
            c += OPCYC[0x88];
            NEXT(1);
            OP(0x8A) : txa(r);
            c += OPCYC[0x8A];
            NEXT(1);
            OP(0x8C) : wb(w, r.y);
            c += OPCYC[0x8C];
            NEXT(3);
            OP(0x8D) : wb(w, r.a);
            c += OPCYC[0x8D];
            NEXT(3);
            OP(0x8E) : wb(w, r.x);
            c += OPCYC[0x8E];
            NEXT(3);
            // 9x
            OP(0x90) : c += OPCYC[0x90];
            if (!taken(0x90, r)) NEXT(2);
            nx = branch(pc, b);
            goto jump;
            OP(0x91) : wb(idx(zptr(b), r.y), r.a);
            c += OPCYC[0x91];
            NEXT(2);
            OP(0x94) : wb(zx(b, r), r.y);
            c += OPCYC[0x94];
            NEXT(2);
            OP(0x95) : wb(zx(b, r), r.a);
            c += OPCYC[0x95];
            NEXT(2);
            OP(0x96) : wb(zy(b, r), r.x);
            c += OPCYC[0x96];
            NEXT(2);
            OP(0x98) : tya(r);
            c += OPCYC[0x98];
            NEXT(1);
            OP(0x99) : wb(idx(w, r.y), r.a);
            c += OPCYC[0x99];
            NEXT(3);
            OP(0x9A) : txs(r);
            c += OPCYC[0x9A];
            NEXT(1);
            OP(0x9D) : wb(idx(w, r.x), r.a);
            c += OPCYC[0x9D];
            NEXT(3);
            // Ax
            OP(0xA0) : ldy(b, r);
            c += OPCYC[0xA0];
            NEXT(2);
            OP(0xA1) : lda(rb(izx(b, r)), r);
            c += OPCYC[0xA1];
            NEXT(2);
            OP(0xA2) : ldx(b, r);
            c += OPCYC[0xA2];
            NEXT(2);
            OP(0xA4) : ldy(rb(b), r);
            c += OPCYC[0xA4];
            NEXT(2);
            OP(0xA5) : lda(rb(b), r);
            c += OPCYC[0xA5];
            NEXT(2);
            OP(0xA6) : ldx(rb(b), r);
            c += OPCYC[0xA6];
            NEXT(2);
            OP(0xA8) : tay(r);
            c += OPCYC[0xA8];
            NEXT(1);
            OP(0xA9) : lda(b, r);
            c += OPCYC[0xA9];
            NEXT(2);
            OP(0xAA) : tax(r);
            c += OPCYC[0xAA];
            NEXT(1);
            OP(0xAC) : ldy(rb(w), r);
            c += OPCYC[0xAC];
            NEXT(3);
            OP(0xAD) : lda(rb(w), r);
            c += OPCYC[0xAD];
            NEXT(3);
            OP(0xAE) : ldx(rb(w), r);
            c += OPCYC[0xAE];
            NEXT(3);
            // Bx
            OP(0xB0) : c += OPCYC[0xB0];
            if (!taken(0xB0, r)) NEXT(2);
            nx = branch(pc, b);
            goto jump;
            OP(0xB1) : base = zptr(b);
            ea = idx(base, r.y);
            lda(rb(ea), r);
            c += OPCYC[0xB1] + pg(base, ea);
            NEXT(2);
            OP(0xB4) : ldy(rb(zx(b, r)), r);
            c += OPCYC[0xB4];
            NEXT(2);
            OP(0xB5) : lda(rb(zx(b, r)), r);
            c += OPCYC[0xB5];
            NEXT(2);
            OP(0xB6) : ldx(rb(zy(b, r)), r);
            c += OPCYC[0xB6];
            NEXT(2);
            OP(0xB8) : clv(r);
            c += OPCYC[0xB8];
            NEXT(1);
            OP(0xB9) : ea = idx(w, r.y);
            lda(rb(ea), r);
            c += OPCYC[0xB9] + pg(w, ea);
            NEXT(3);
            OP(0xBA) : tsx(r);
            c += OPCYC[0xBA];
            NEXT(1);
            OP(0xBC) : ea = idx(w, r.x);
            ldy(rb(ea), r);
            c += OPCYC[0xBC] + pg(w, ea);
            NEXT(3);
            OP(0xBD) : ea = idx(w, r.x);
            lda(rb(ea), r);
            c += OPCYC[0xBD] + pg(w, ea);
            NEXT(3);
            OP(0xBE) : ea = idx(w, r.y);
            ldx(rb(ea), r);
            c += OPCYC[0xBE] + pg(w, ea);
            NEXT(3);
            // Cx
            OP(0xC0) : cpy(b, r);
            c += OPCYC[0xC0];
            NEXT(2);
            OP(0xC1) : cmp(rb(izx(b, r)), r);
            c += OPCYC[0xC1];
            NEXT(2);
            OP(0xC4) : cpy(rb(b), r);
            c += OPCYC[0xC4];
            NEXT(2);
            OP(0xC5) : cmp(rb(b), r);
            c += OPCYC[0xC5];
            NEXT(2);
            OP(0xC6) : wb(b, dec(rb(b), r));
            c += OPCYC[0xC6];
            NEXT(2);
            OP(0xC8) : iny(r);
            c += OPCYC[0xC8];
            NEXT(1);
            OP(0xC9) : cmp(b, r);
            c += OPCYC[0xC9];
            NEXT(2);
            OP(0xCA) : dex(r);
            c += OPCYC[0xCA];
            NEXT(1);
            OP(0xCC) : cpy(rb(w), r);
            c += OPCYC[0xCC];
            NEXT(3);
            OP(0xCD) : cmp(rb(w), r);
            c += OPCYC[0xCD];
            NEXT(3);
            OP(0xCE) : wb(w, dec(rb(w), r));
            c += OPCYC[0xCE];
            NEXT(3);
            // Dx
            OP(0xD0) : c += OPCYC[0xD0];
            if (!taken(0xD0, r)) NEXT(2);
            nx = branch(pc, b);
            goto jump;
            OP(0xD1) : base = zptr(b);
            ea = idx(base, r.y);
            cmp(rb(ea), r);
            c += OPCYC[0xD1] + pg(base, ea);
            NEXT(2);
            OP(0xD5) : cmp(rb(zx(b, r)), r);
            c += OPCYC[0xD5];
            NEXT(2);
            OP(0xD6) : ea = zx(b, r);
            wb(ea, dec(rb(ea), r));
            c += OPCYC[0xD6];
            NEXT(2);
            OP(0xD8) : cld(r);
            c += OPCYC[0xD8];
            NEXT(1);
            OP(0xD9) : ea = idx(w, r.y);
            cmp(rb(ea), r);
            c += OPCYC[0xD9] + pg(w, ea);
            NEXT(3);
            OP(0xDD) : ea = idx(w, r.x);
            cmp(rb(ea), r);
            c += OPCYC[0xDD] + pg(w, ea);
            NEXT(3);
            OP(0xDE) : ea = idx(w, r.x);
            wb(ea, dec(rb(ea), r));
            c += OPCYC[0xDE];
            NEXT(3);
            // Ex
            OP(0xE0) : cpx(b, r);
            c += OPCYC[0xE0];
            NEXT(2);
            OP(0xE1) : sbc(rb(izx(b, r)), r);
            c += OPCYC[0xE1];
            NEXT(2);
            OP(0xE4) : cpx(rb(b), r);
            c += OPCYC[0xE4];
            NEXT(2);
            OP(0xE5) : sbc(rb(b), r);
            c += OPCYC[0xE5];
            NEXT(2);
            OP(0xE6) : wb(b, inc(rb(b), r));
            c += OPCYC[0xE6];
            NEXT(2);
            OP(0xE8) : inx(r);
            c += OPCYC[0xE8];
            NEXT(1);
            OP(0xE9) : sbc(b, r);
            c += OPCYC[0xE9];
            NEXT(2);
            OP(0xEA) : nop();
            c += OPCYC[0xEA];
            NEXT(1);
            OP(0xEC) : cpx(rb(w), r);
            c += OPCYC[0xEC];
            NEXT(3);
            OP(0xED) : sbc(rb(w), r);
            c += OPCYC[0xED];
            NEXT(3);
            OP(0xEE) : wb(w, inc(rb(w), r));
            c += OPCYC[0xEE];
            NEXT(3);
            // Fx
            OP(0xF0) : c += OPCYC[0xF0];
            if (!taken(0xF0, r)) NEXT(2);
            nx = branch(pc, b);
            goto jump;
            OP(0xF1) : base = zptr(b);
            ea = idx(base, r.y);
            sbc(rb(ea), r);
            c += OPCYC[0xF1] + pg(base, ea);
            NEXT(2);
            OP(0xF5) : sbc(rb(zx(b, r)), r);
            c += OPCYC[0xF5];
            NEXT(2);
            OP(0xF6) : ea = zx(b, r);
            wb(ea, inc(rb(ea), r));
            c += OPCYC[0xF6];
            NEXT(2);
            OP(0xF8) : sed(r);
            c += OPCYC[0xF8];
            NEXT(1);
            OP(0xF9) : ea = idx(w, r.y);
            sbc(rb(ea), r);
            c += OPCYC[0xF9] + pg(w, ea);
            NEXT(3);
            OP(0xFD) : ea = idx(w, r.x);
            sbc(rb(ea), r);
            c += OPCYC[0xFD] + pg(w, ea);
            NEXT(3);
            OP(0xFE) : ea = idx(w, r.x);
            wb(ea, inc(rb(ea), r));
            c += OPCYC[0xFE];
            NEXT(3);
            // the unofficial values, as OPMODE marks them: with them the switch covers all 256 and needs
            // no range test
            NOF_CASES
        NOF_LABEL:
            unofficial(op, pc);
            c += OPCYC[op];
            NEXT(1);
        }
    jump:
        if (!many) {
            cyc += c + lim;
            return nx;
        }
        if (many == 2) run_steps++;
        if (nx <= pc) {
            if (sp.pc == pc && sp.touched == touched) {
                sp.look.n++;
                if ((sp.look.n & (sp.look.n - 1)) == 0) {
                    owed += c + lim;
                    c = lim = 0;
                    if (plain_delay(pc, nx)) {
                        // the counter by value: a reference would keep X and Y out of registers
                        uint8_t v = sp.delay.reg ? r.y : r.x, to = count_plain(v);
                        if (to != v) {
                            if (sp.delay.reg)
                                r.y = to;
                            else
                                r.x = to;
                            nz(to, r);
                        }
                    } else {
                        regs_store(r);
                        look();
                        regs_load(r);
                    }
                }
            } else {
                sp.pc = pc;
                sp.touched = touched;
                sp.polls = polls;
                sp.look.n = 0;
                sp.shape = 2;
            }
        }
        off += (uint32_t)(nx - pc);
        pc = nx;
        if ((int32_t)c >= 0) {
            // as take_cycles, with what an access or a count left in cyc
            uint32_t t = c + lim + cyc;
            cyc = 0;
            lim = owed_vbl > owed ? owed_vbl - owed : 0;
            if (t >= lim) {
                owed += t;
                t = 0;
                catch_up();
                lim = owed_vbl > owed ? owed_vbl - owed : 0;
            }
            c = t - lim;
            if (frame_done || nmi_pending) break;
        }
    }
#undef NEXT
#undef DISPATCH
    owed += c + lim;
    regs_store(r);
    return pc;
}

uint16_t step(uint16_t pc) { return go<0>(pc); }

uint16_t run_cpu(uint16_t pc) {
    sp = spin();
    return go<1>(pc);
}

uint16_t run_to_block(uint16_t pc) {
    sp = spin();
    return go<2>(pc);
}

// The Runner's dispatch for native blocks, without its tests and counts: each hand-over between
// a block and the interpreter's loop is a call, not a trip through the frame loop.
uint16_t run_native(uint16_t pc) {
    for (;;) {
        blk_t fn = block_worth(pc);
        if (fn) {
            pc = fn(pc);
            take_cycles();
        } else {
            sp = spin();
            pc = go<3>(pc);
        }
        if (frame_done || nmi_pending) return pc;
    }
}
