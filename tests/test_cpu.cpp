// Tests of the 6502 interpreter: one step at a time on the real bus, with code and data in work RAM.
// The whole-instruction-set test ROMs run through the headless program in test_conformance_cpu.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "core.h"
#include "runner.h"
#include "core_hooks.h"
#include "files.h"
#include "state.h"
#include "generated.h"
#include "support.h"

// the opcode values outside the published instruction set
// clang-format off
static const uint8_t UNOFFICIAL[105] = {
    0x02, 0x03, 0x04, 0x07, 0x0B, 0x0C, 0x0F, 0x12, 0x13, 0x14, 0x17, 0x1A, 0x1B, 0x1C, 0x1F,
    0x22, 0x23, 0x27, 0x2B, 0x2F, 0x32, 0x33, 0x34, 0x37, 0x3A, 0x3B, 0x3C, 0x3F, 0x42, 0x43,
    0x44, 0x47, 0x4B, 0x4F, 0x52, 0x53, 0x54, 0x57, 0x5A, 0x5B, 0x5C, 0x5F, 0x62, 0x63, 0x64,
    0x67, 0x6B, 0x6F, 0x72, 0x73, 0x74, 0x77, 0x7A, 0x7B, 0x7C, 0x7F, 0x80, 0x82, 0x83, 0x87,
    0x89, 0x8B, 0x8F, 0x92, 0x93, 0x97, 0x9B, 0x9C, 0x9E, 0x9F, 0xA3, 0xA7, 0xAB, 0xAF, 0xB2,
    0xB3, 0xB7, 0xBB, 0xBF, 0xC2, 0xC3, 0xC7, 0xCB, 0xCF, 0xD2, 0xD3, 0xD4, 0xD7, 0xDA, 0xDB,
    0xDC, 0xDF, 0xE2, 0xE3, 0xE7, 0xEB, 0xEF, 0xF2, 0xF3, 0xF4, 0xF7, 0xFA, 0xFB, 0xFC, 0xFF,
};
// clang-format on

static int unofficial(int op) {
    // Linear scan of the 105-entry table. It returns 1 or 0 as an int so it compares directly with
    // the bool results in the opcode-table tests.
    for (uint8_t u : UNOFFICIAL)
        if (u == op) return 1;
    return 0;
}

// Each value goes through wr at the next address, so writes pass through the bus. The INC test
// relies on this: $1234 lands on ram[$234]. The uint16_t address wraps from $FFFF to $0000.
static void put(uint16_t a, std::initializer_list<int> v) {
    for (int b : v) wr(a++, b);
}

// Clears cyc before the single step, so after the call cyc holds only this instruction's cycles.
// The return value is the pc of the next instruction.
static uint16_t run(uint16_t pc) {
    cyc = 0;
    return step(pc);
}

// Arguments follow the same N V D I Z C order that flags() packs into bits 5..0.
static void set_flags(int n, int v, int d, int i, int z, int c) {
    fN = (uint8_t)n, fV = (uint8_t)v, fD = (uint8_t)d, fI = (uint8_t)i, fZ = (uint8_t)z, fC = (uint8_t)c;
}

// Packs the six flags into bits 5..0. For example, set_flags(0, 1, 0, 1, 0, 1) reads back as 0x15.
static int flags(void) { return fN << 5 | fV << 4 | fD << 3 | fI << 2 | fZ << 1 | fC; }

// The controller port shifts once per read, so it counts the reads that reach $4016.
// With only B held, the next read shows bit 1 (0x41) exactly when one read has happened.
static void arm_pad(void) {
    pad_state = 0x02;
    // Writing 1 and then 0 reloads the port from pad_state, so the count of reads starts from zero
    // just before the instruction runs.
    wr(0x4016, 1);
    wr(0x4016, 0);
}

// One addressing-mode case. The value 0x9C is planted only at ea, so loading it proves which
// address the mode computed. p1 and p2 are where the pointer's low and high bytes are placed.
struct load_case {
    const char *name;
    uint8_t op, b, hi, len; // the instruction at $0300
    uint8_t x, y;
    uint16_t p1, p2; // pointer bytes, 0 when the mode has none
    uint16_t ptr;    // the pointer they hold
    uint16_t ea;     // where the value must come from
    uint8_t *reg;
    uint32_t cycles;
};

// Worked example, "LDA ($FF),Y crossing": the low byte comes from $FF and the high byte from
// $0000, giving $0420. Adding $F0 gives $0510, which leaves the page and costs 6 cycles. "LDA
// ($80,X)" reads its pointer at $80+$90 = $110, wrapped to $10.
TEST(Cpu, LoadsFindTheirEffectiveAddress) {
    // clang-format off
    static const load_case CASES[] = {
        {"LDA ($FF),Y", 0xB1, 0xFF, 0, 2, 0, 0x10, 0x00FF, 0x0000, 0x0420, 0x0430, &A, 5},
        {"LDA ($FF),Y crossing", 0xB1, 0xFF, 0, 2, 0, 0xF0, 0x00FF, 0x0000, 0x0420, 0x0510, &A, 6},
        {"LDA ($80,X)", 0xA1, 0x80, 0, 2, 0x90, 0, 0x0010, 0x0011, 0x0440, 0x0440, &A, 6},
        {"LDA ($FF,X)", 0xA1, 0xFF, 0, 2, 0, 0, 0x00FF, 0x0000, 0x0450, 0x0450, &A, 6},
        {"LDA $F0,X", 0xB5, 0xF0, 0, 2, 0x20, 0, 0, 0, 0, 0x0010, &A, 4},
        {"LDY $F0,X", 0xB4, 0xF0, 0, 2, 0x20, 0, 0, 0, 0, 0x0010, &Y, 4},
        {"LDX $F0,Y", 0xB6, 0xF0, 0, 2, 0, 0x20, 0, 0, 0, 0x0010, &X, 4},
        {"LDA $FFF0,X", 0xBD, 0xF0, 0xFF, 3, 0x20, 0, 0, 0, 0, 0x0010, &A, 5},
        {"LDA $12F0,X crossing", 0xBD, 0xF0, 0x12, 3, 0x20, 0, 0, 0, 0, 0x1310, &A, 5},
        {"LDA $12F0,X", 0xBD, 0xF0, 0x12, 3, 0x0F, 0, 0, 0, 0, 0x12FF, &A, 4},
        {"LDA $12F0,Y crossing", 0xB9, 0xF0, 0x12, 3, 0, 0x20, 0, 0, 0, 0x1310, &A, 5},
        {"LDY $12F0,X crossing", 0xBC, 0xF0, 0x12, 3, 0x20, 0, 0, 0, 0, 0x1310, &Y, 5},
        {"LDX $12F0,Y crossing", 0xBE, 0xF0, 0x12, 3, 0, 0x20, 0, 0, 0, 0x1310, &X, 5},
        {"LDA $1234", 0xAD, 0x34, 0x12, 3, 0, 0, 0, 0, 0, 0x1234, &A, 4},
        {"LDA $34", 0xA5, 0x34, 0, 2, 0, 0, 0, 0, 0, 0x0034, &A, 3},
    };
    // clang-format on
    for (const load_case &t : CASES) {
        SCOPED_TRACE(t.name);
        core_power();
        X = t.x;
        Y = t.y;
        put(0x0300, {t.op, t.b, t.hi});
        // Only indirect modes fill in the pointer slots. "($FF),Y" has p2 = 0 but p1 nonzero, so
        // it still enters here.
        if (t.p1 || t.p2) {
            wr(t.p1, t.ptr & 0xFF);
            wr(t.p2, t.ptr >> 8);
            // where a pointer that leaves page zero would find its high byte
            wr(0x0100, 0x06);
        }
        // 0x9C has bit 7 set and is nonzero, which is why N = 1 and Z = 0 are expected below.
        wr(t.ea, 0x9C);
        // The next pc must be the opcode address plus the instruction length, whatever the mode.
        EXPECT_EQ(run(0x0300), 0x0300 + t.len);
        EXPECT_EQ(*t.reg, 0x9C);
        EXPECT_EQ(fN, 1);
        EXPECT_EQ(fZ, 0);
        EXPECT_EQ(cyc, t.cycles);
    }
}

// Every case lands its operand on the controller port at $4016. The absolute form reads it
// directly, $3FF6+X with X = $20 reaches it, and the ($F0),Y pointer $3FF6 plus Y = $20 also
// reaches it. An extra read of the operand would shift the port twice.
TEST(Cpu, ReadsAreNotRepeated) {
    static const struct {
        const char *name;
        uint8_t op, b, hi;
        uint32_t cycles;
    } CASES[] = {
        {"LDA $4016", 0xAD, 0x16, 0x40, 4}, {"LDA $3FF6,X", 0xBD, 0xF6, 0x3F, 5}, {"LDA ($F0),Y", 0xB1, 0xF0, 0x00, 6},
        {"BIT $4016", 0x2C, 0x16, 0x40, 4}, {"CMP $3FF6,X", 0xDD, 0xF6, 0x3F, 5}, {"ADC ($F0),Y", 0x71, 0xF0, 0x00, 6},
    };
    for (const auto &t : CASES) {
        SCOPED_TRACE(t.name);
        core_power();
        // $20 is the index that carries $3FF6 into $4016. It also crosses a page, which is why the
        // indexed forms expect the extra cycle.
        X = Y = 0x20;
        // The ($F0),Y cases find their pointer, $3FF6, at $F0 and $F1.
        put(0x00F0, {0xF6, 0x3F});
        put(0x0300, {t.op, t.b, t.hi});
        // Armed after the code is written, so only the instruction's own reads shift the port.
        arm_pad();
        run(0x0300);
        EXPECT_EQ(cyc, t.cycles);
        EXPECT_EQ(rd(0x4016), 0x41) << "the operand must be read exactly once";
    }
}

// Each opcode runs twice on base address $02F0. An index of $0F stays on page $02 ($02FF), while
// $20 moves to $0310. Reads then pay `extra` cycles, while stores and read-modify-write forms have
// a fixed cost, with extra = 0.
TEST(Cpu, PagePenaltyOnlyForReads) {
    enum { AX, AY, IY };
    static const struct {
        uint8_t op;
        int mode;
        uint32_t base, extra;
    } CASES[] = {
        {0x1D, AX, 4, 1}, {0x19, AY, 4, 1}, {0x11, IY, 5, 1}, // ORA
        {0x3D, AX, 4, 1}, {0x39, AY, 4, 1}, {0x31, IY, 5, 1}, // AND
        {0x5D, AX, 4, 1}, {0x59, AY, 4, 1}, {0x51, IY, 5, 1}, // EOR
        {0x7D, AX, 4, 1}, {0x79, AY, 4, 1}, {0x71, IY, 5, 1}, // ADC
        {0xBD, AX, 4, 1}, {0xB9, AY, 4, 1}, {0xB1, IY, 5, 1}, // LDA
        {0xDD, AX, 4, 1}, {0xD9, AY, 4, 1}, {0xD1, IY, 5, 1}, // CMP
        {0xFD, AX, 4, 1}, {0xF9, AY, 4, 1}, {0xF1, IY, 5, 1}, // SBC
        {0xBE, AY, 4, 1}, {0xBC, AX, 4, 1},                   // LDX, LDY
        {0x9D, AX, 5, 0}, {0x99, AY, 5, 0}, {0x91, IY, 6, 0}, // STA
        {0x1E, AX, 7, 0}, {0x3E, AX, 7, 0}, {0x5E, AX, 7, 0}, // ASL ROL LSR
        {0x7E, AX, 7, 0}, {0xDE, AX, 7, 0}, {0xFE, AX, 7, 0}, // ROR DEC INC
    };
    for (const auto &t : CASES) {
        for (int cross = 0; cross < 2; cross++) {
            SCOPED_TRACE(testing::Message() << "opcode " << std::hex << (int)t.op << " crossing " << cross);
            core_power();
            // Both X and Y get the same index, so one setup serves every mode.
            X = Y = cross ? 0x20 : 0x0F;
            // The pointer for the ($10),Y forms holds $02F0, the same base as the absolute forms.
            put(0x0010, {0xF0, 0x02});
            if (t.mode == IY)
                put(0x0300, {t.op, 0x10, 0xEA});
            else
                put(0x0300, {t.op, 0xF0, 0x02});
            // The (zp),Y forms are two bytes long. Their third byte, 0xEA, is never part of the
            // instruction.
            EXPECT_EQ(run(0x0300), t.mode == IY ? 0x0302 : 0x0303);
            EXPECT_EQ(cyc, t.base + (cross ? t.extra : 0));
        }
        // the recompiler takes the penalty from the table, so it must say what step does
        EXPECT_EQ(OPPG[t.op], t.extra) << std::hex << (int)t.op;
    }
    // Every opcode outside abs,X, abs,Y and (zp),Y must have no penalty in OPPG. The number of
    // such opcodes must equal the rows above, so an indexed opcode with no row makes the count
    // fail.
    int indexed = 0;
    for (int op = 0; op < 256; op++) {
        int m = OPMODE[op];
        int ix = m == M_ABX || m == M_ABY || m == M_IZY;
        indexed += ix;
        if (!ix) {
            EXPECT_EQ(OPPG[op], 0) << std::hex << op;
        }
    }
    EXPECT_EQ(indexed, (int)(sizeof CASES / sizeof CASES[0]));
}

// Memory is set up so that a missing wrap lands on a different byte. $FF holds $20, $00 holds $05
// and $0100 holds $06. So ($FF),Y with Y = $20 must write $0540, while taking the high byte from
// $0100 would hit $0640. Zero page $F0+$20 must wrap to $0010, not $0110.
TEST(Cpu, StoresWriteOnlyTheirTarget) {
    static const struct {
        const char *name;
        uint8_t op, b, hi, x, y;
        uint16_t ea, wrong; // wrong: where a missing wrap would write
        uint32_t cycles;
    } CASES[] = {
        {"STX $F0,Y", 0x96, 0xF0, 0, 0, 0x20, 0x0010, 0x0110, 4},
        {"STY $F0,X", 0x94, 0xF0, 0, 0x20, 0, 0x0010, 0x0110, 4},
        {"STA $F0,X", 0x95, 0xF0, 0, 0x20, 0, 0x0010, 0x0110, 4},
        {"STA $12F0,X", 0x9D, 0xF0, 0x12, 0x20, 0, 0x1310, 0x1210, 5},
        {"STA ($FF),Y", 0x91, 0xFF, 0, 0, 0x20, 0x0540, 0x0640, 6},
        {"STA ($F0,X)", 0x81, 0xF0, 0, 0x0F, 0, 0x0520, 0x0620, 6},
    };
    for (const auto &t : CASES) {
        SCOPED_TRACE(t.name);
        core_power();
        A = 0x11;
        // The registers that are not used for indexing get the distinct values $22 and $33. This
        // lets the stored byte show which register was written.
        X = t.x ? t.x : 0x22;
        Y = t.y ? t.y : 0x33;
        // STX ($96) stores X, STY ($94) stores Y, and every other row is an STA.
        uint8_t want = t.op == 0x96 ? X : t.op == 0x94 ? Y : A;
        put(0x00FF, {0x20});
        put(0x0000, {0x05});
        put(0x0100, {0x06});
        put(0x0300, {t.op, t.b, t.hi});
        // ram is the 2 KB work RAM, so addresses are masked with $7FF to find their byte.
        uint8_t before[2048];
        memcpy(before, ram, sizeof ram);
        set_flags(0, 1, 0, 1, 0, 1);
        run(0x0300);
        EXPECT_EQ(cyc, t.cycles);
        EXPECT_EQ(ram[t.ea & 0x7FF], want);
        EXPECT_EQ(ram[t.wrong & 0x7FF], before[t.wrong & 0x7FF]);
        // The target's byte is put back first, so the memcmp catches any other byte the store
        // touched.
        ram[t.ea & 0x7FF] = before[t.ea & 0x7FF];
        EXPECT_EQ(memcmp(before, ram, sizeof ram), 0) << "a store changed more than its target";
        EXPECT_EQ(flags(), 0x15) << "stores change no flag";
    }
}

// Each row runs twice: the accumulator form at 2 cycles, then the zero-page form on $40 at 5
// cycles. Worked example: ROL of $81 with carry in 1 gives $03 and carry out 1.
TEST(Cpu, ReadModifyWrite) {
    // accumulator form, zero-page form, input, carry in, output, carry out
    static const struct {
        const char *name;
        uint8_t acc, zp, in, cin, out, cout;
    } CASES[] = {
        {"ASL", 0x0A, 0x06, 0x81, 0, 0x02, 1},
        {"ASL zero", 0x0A, 0x06, 0x80, 1, 0x00, 1},
        {"LSR", 0x4A, 0x46, 0x81, 0, 0x40, 1},
        {"LSR zero", 0x4A, 0x46, 0x01, 1, 0x00, 1},
        {"ROL", 0x2A, 0x26, 0x81, 1, 0x03, 1},
        {"ROL negative", 0x2A, 0x26, 0x40, 0, 0x80, 0},
        {"ROR", 0x6A, 0x66, 0x81, 1, 0xC0, 1},
        {"ROR zero", 0x6A, 0x66, 0x01, 0, 0x00, 1},
        {"ROR carry in only", 0x6A, 0x66, 0x00, 1, 0x80, 0},
    };
    for (const auto &t : CASES) {
        SCOPED_TRACE(t.name);
        core_power();
        A = t.in;
        fC = t.cin;
        put(0x0300, {t.acc});
        EXPECT_EQ(run(0x0300), 0x0301);
        EXPECT_EQ(A, t.out);
        EXPECT_EQ(fC, t.cout);
        EXPECT_EQ(fN, t.out >> 7);
        EXPECT_EQ(fZ, t.out == 0);
        EXPECT_EQ(cyc, 2u);

        // Powered again so the second form starts from the same state. A = $5A checks that the
        // memory form leaves A alone.
        core_power();
        A = 0x5A;
        fC = t.cin;
        put(0x0040, {t.in});
        put(0x0300, {t.zp, 0x40});
        EXPECT_EQ(run(0x0300), 0x0302);
        EXPECT_EQ(ram[0x40], t.out);
        EXPECT_EQ(A, 0x5A);
        EXPECT_EQ(fC, t.cout);
        EXPECT_EQ(fN, t.out >> 7);
        EXPECT_EQ(fZ, t.out == 0);
        EXPECT_EQ(cyc, 5u);
    }
}

// INC $1234 reaches ram[$234] through the RAM mirror. $FF+1 wraps to 0 and sets Z. The following
// DEC reuses that 0 and wraps it to $FF, setting N.
TEST(Cpu, IncrementAndDecrementWrap) {
    core_power();
    put(0x1234, {0xFF});
    put(0x0300, {0xEE, 0x34, 0x12}); // INC $1234
    EXPECT_EQ(run(0x0300), 0x0303);
    EXPECT_EQ(ram[0x234], 0x00);
    EXPECT_EQ(fZ, 1);
    EXPECT_EQ(fN, 0);
    EXPECT_EQ(cyc, 6u);

    put(0x0300, {0xCE, 0x34, 0x12}); // DEC $1234
    EXPECT_EQ(run(0x0300), 0x0303);
    EXPECT_EQ(ram[0x234], 0xFF);
    EXPECT_EQ(fZ, 0);
    EXPECT_EQ(fN, 1);
    EXPECT_EQ(cyc, 6u);

    X = 0xFF;
    put(0x0300, {0xE8}); // INX
    run(0x0300);
    EXPECT_EQ(X, 0);
    EXPECT_EQ(fZ, 1);
    Y = 0;
    put(0x0300, {0x88}); // DEY
    run(0x0300);
    EXPECT_EQ(Y, 0xFF);
    EXPECT_EQ(fN, 1);
    EXPECT_EQ(cyc, 2u);
}

// The decimal flag is set on some rows and must not matter. $19+$19 gives binary $32 with D = 1.
// SBC uses carry as not-borrow: $00-$00 with C = 0 gives $FF and C = 0. V is set when two operands
// of one sign produce the other sign, as in $50+$50 = $A0.
TEST(Cpu, AddAndSubtractIgnoreDecimal) {
    static const struct {
        const char *name;
        uint8_t op, a, m, cin, d;
        uint8_t out, c, v;
    } CASES[] = {
        {"ADC #$19 decimal set", 0x69, 0x19, 0x19, 0, 1, 0x32, 0, 0},
        {"ADC #$50 to $50", 0x69, 0x50, 0x50, 0, 0, 0xA0, 0, 1},
        {"ADC #$FF to $01", 0x69, 0x01, 0xFF, 0, 0, 0x00, 1, 0},
        {"ADC #$80 to $80", 0x69, 0x80, 0x80, 0, 0, 0x00, 1, 1},
        {"ADC #$00 to $FF carry in", 0x69, 0xFF, 0x00, 1, 0, 0x00, 1, 0},
        {"ADC #$7F to $00 carry in", 0x69, 0x00, 0x7F, 1, 0, 0x80, 0, 1},
        {"SBC #$01 from $00", 0xE9, 0x00, 0x01, 1, 0, 0xFF, 0, 0},
        {"SBC #$01 from $80", 0xE9, 0x80, 0x01, 1, 0, 0x7F, 1, 1},
        {"SBC #$00 with borrow", 0xE9, 0x00, 0x00, 0, 0, 0xFF, 0, 0},
        {"SBC #$FF from $7F", 0xE9, 0x7F, 0xFF, 1, 0, 0x80, 0, 1},
        {"SBC #$10 from $30 decimal set", 0xE9, 0x30, 0x10, 1, 1, 0x20, 1, 0},
    };
    for (const auto &t : CASES) {
        SCOPED_TRACE(t.name);
        core_power();
        A = t.a;
        fC = t.cin;
        fD = t.d;
        put(0x0300, {t.op, t.m});
        EXPECT_EQ(run(0x0300), 0x0302);
        EXPECT_EQ(A, t.out);
        EXPECT_EQ(fC, t.c);
        EXPECT_EQ(fV, t.v);
        EXPECT_EQ(fN, t.out >> 7);
        EXPECT_EQ(fZ, t.out == 0);
        // D stays as it was, since the instructions read it but never change it.
        EXPECT_EQ(fD, t.d);
        EXPECT_EQ(cyc, 2u);
    }
}

// C is set when the register is at least the operand, unsigned. Z is set when they are equal, and
// N is bit 7 of the difference. "CMP above" gives $90-$10 = $80, so N = 1 and C = 1. "CMP
// unsigned" gives $01-$FF = $02, so all three are clear.
TEST(Cpu, CompareAndBit) {
    static const struct {
        const char *name;
        uint8_t op;
        uint8_t *reg;
        uint8_t r, m, n, z, c;
    } CASES[] = {
        {"CMP equal", 0xC9, &A, 0x10, 0x10, 0, 1, 1}, {"CMP below", 0xC9, &A, 0x0F, 0x10, 1, 0, 0},
        {"CMP above", 0xC9, &A, 0x90, 0x10, 1, 0, 1}, {"CMP unsigned", 0xC9, &A, 0x01, 0xFF, 0, 0, 0},
        {"CPX equal", 0xE0, &X, 0x80, 0x80, 0, 1, 1}, {"CPX below", 0xE0, &X, 0x00, 0x01, 1, 0, 0},
        {"CPY above", 0xC0, &Y, 0x02, 0x01, 0, 0, 1}, {"CPY below", 0xC0, &Y, 0x7F, 0x80, 1, 0, 0},
    };
    for (const auto &t : CASES) {
        SCOPED_TRACE(t.name);
        core_power();
        *t.reg = t.r;
        put(0x0300, {t.op, t.m});
        EXPECT_EQ(run(0x0300), 0x0302);
        // Compares only set flags; the register is unchanged.
        EXPECT_EQ(*t.reg, t.r);
        EXPECT_EQ(fN, t.n);
        EXPECT_EQ(fZ, t.z);
        EXPECT_EQ(fC, t.c);
    }

    // For BIT, Z comes from A AND memory, here $3F AND $C0 = 0. N and V are copied from bits 7 and
    // 6 of memory, not from the AND.
    core_power();
    A = 0x3F;
    put(0x0040, {0xC0});
    put(0x0300, {0x24, 0x40}); // BIT $40
    run(0x0300);
    EXPECT_EQ(A, 0x3F);
    EXPECT_EQ(fZ, 1);
    EXPECT_EQ(fN, 1);
    EXPECT_EQ(fV, 1);
    EXPECT_EQ(cyc, 3u);
    A = 0x01;
    put(0x0040, {0x01});
    run(0x0300);
    EXPECT_EQ(fZ, 0);
    EXPECT_EQ(fN, 0);
    EXPECT_EQ(fV, 0);
}

// With offset 5, a taken branch goes to $0302+5 = $0307 in 3 cycles. A branch not taken falls
// through to $0302 in 2 cycles.
TEST(Cpu, BranchesTestTheirFlag) {
    static const struct {
        const char *name;
        uint8_t op;
        uint8_t *flag;
        uint8_t when;
    } CASES[] = {
        {"BPL", 0x10, &fN, 0}, {"BMI", 0x30, &fN, 1}, {"BVC", 0x50, &fV, 0}, {"BVS", 0x70, &fV, 1},
        {"BCC", 0x90, &fC, 0}, {"BCS", 0xB0, &fC, 1}, {"BNE", 0xD0, &fZ, 0}, {"BEQ", 0xF0, &fZ, 1},
    };
    for (const auto &t : CASES) {
        SCOPED_TRACE(t.name);
        core_power();
        put(0x0300, {t.op, 0x05});
        *t.flag = t.when;
        EXPECT_EQ(run(0x0300), 0x0307);
        EXPECT_EQ(cyc, 3u);
        *t.flag = (uint8_t)!t.when;
        EXPECT_EQ(run(0x0300), 0x0302);
        EXPECT_EQ(cyc, 2u);
    }
}

// The target is pc+2 plus the signed offset. The extra cycle depends on whether the target's page
// differs from that of pc+2, not from the branch's own page. Example: at $02FE, pc+2 is $0300, so
// offset $02 reaches $0302 in 3 cycles, but $FF reaches $02FF in 4.
TEST(Cpu, BranchTimingFollowsTheTargetPage) {
    static const struct {
        uint16_t pc;
        uint8_t b;
        uint16_t to;
        uint32_t cycles;
    } CASES[] = {
        {0x01F0, 0x10, 0x0202, 4}, {0x0200, 0xF0, 0x01F2, 4}, {0x0200, 0xFE, 0x0200, 3},
        {0x02F0, 0x0D, 0x02FF, 3}, {0x02F0, 0x0E, 0x0300, 4}, {0x0200, 0x80, 0x0182, 4},
        {0x0200, 0x7F, 0x0281, 3}, {0x02FE, 0x02, 0x0302, 3}, {0x02FE, 0xFF, 0x02FF, 4},
    };
    for (const auto &t : CASES) {
        SCOPED_TRACE(testing::Message() << "BNE at " << std::hex << t.pc << " offset " << (int)t.b);
        core_power();
        // Z clear makes every BNE here taken.
        fZ = 0;
        put(t.pc, {0xD0, t.b});
        EXPECT_EQ(run(t.pc), t.to);
        EXPECT_EQ(cyc, t.cycles);
    }
}

// JMP ($12FF) takes its low byte $34 from $12FF and its high byte from $1200 rather than $1300,
// giving $5634 instead of $7834.
TEST(Cpu, JumpIndirectStaysInItsPage) {
    core_power();
    put(0x12FF, {0x34});
    put(0x1200, {0x56});
    put(0x1300, {0x78});
    put(0x0600, {0x6C, 0xFF, 0x12});
    EXPECT_EQ(run(0x0600), 0x5634);
    EXPECT_EQ(cyc, 5u);

    put(0x0600, {0x4C, 0xCD, 0xAB});
    EXPECT_EQ(run(0x0600), 0xABCD);
    EXPECT_EQ(cyc, 3u);
}

// After power-on S is $FD. JSR at $0300 pushes $0302, the last byte of the JSR: high $03 goes to
// $1FD and low $02 to $1FC. RTS adds 1 to the pulled address, giving $0303.
TEST(Cpu, SubroutinesAndTheStack) {
    core_power();
    put(0x0300, {0x20, 0x00, 0x04}); // JSR $0400
    put(0x0400, {0x60});             // RTS
    EXPECT_EQ(run(0x0300), 0x0400);
    EXPECT_EQ(cyc, 6u);
    EXPECT_EQ(S, 0xFB);
    EXPECT_EQ(ram[0x1FD], 0x03);
    EXPECT_EQ(ram[0x1FC], 0x02);
    EXPECT_EQ(run(0x0400), 0x0303);
    EXPECT_EQ(cyc, 6u);
    EXPECT_EQ(S, 0xFD);

    // JSR with S = $00 wraps within page 1
    S = 0x00;
    EXPECT_EQ(run(0x0300), 0x0400);
    EXPECT_EQ(ram[0x100], 0x03);
    EXPECT_EQ(ram[0x1FF], 0x02);
    EXPECT_EQ(S, 0xFE);

    // RTS of $FFFF continues at $0000
    S = 0xFD;
    // RTS pulls $FFFF from $1FE and $1FF, and adding 1 wraps the pc to $0000.
    ram[0x1FE] = ram[0x1FF] = 0xFF;
    EXPECT_EQ(run(0x0400), 0x0000);
    EXPECT_EQ(S, 0xFF);

    // PLA with S = $FF takes $0100
    ram[0x100] = 0x80;
    // PLA increments S from $FF to $00 before reading, so it takes $0100.
    put(0x0300, {0x68});
    EXPECT_EQ(run(0x0300), 0x0301);
    EXPECT_EQ(A, 0x80);
    EXPECT_EQ(fN, 1);
    EXPECT_EQ(fZ, 0);
    EXPECT_EQ(S, 0x00);
    EXPECT_EQ(cyc, 4u);

    // PHA with S = $00 writes $0100 and leaves $FF
    A = 0x42;
    // PHA writes at $0100 first and then decrements S, which wraps to $FF.
    put(0x0300, {0x48});
    EXPECT_EQ(run(0x0300), 0x0301);
    EXPECT_EQ(ram[0x100], 0x42);
    EXPECT_EQ(S, 0xFF);
    EXPECT_EQ(cyc, 3u);

    // RTI: status, then low and high, no + 1
    S = 0xFC;
    put(0x01FD, {0xC3, 0x34, 0x12});
    put(0x0300, {0x40});
    set_flags(0, 0, 0, 1, 0, 0);
    EXPECT_EQ(run(0x0300), 0x1234);
    EXPECT_EQ(S, 0xFF);
    EXPECT_EQ(flags(), 0x33);
    EXPECT_EQ(cyc, 6u);
}

// PHP pushes with bits 4 and 5 always set. All flags clear gives $30, all set gives $FF, and N
// with C gives $B1. S drops by one per push, from $FD down to $FA.
TEST(Cpu, StatusBytes) {
    core_power();
    put(0x0300, {0x08}); // PHP
    set_flags(0, 0, 0, 0, 0, 0);
    run(0x0300);
    EXPECT_EQ(ram[0x1FD], 0x30);
    EXPECT_EQ(S, 0xFC);
    EXPECT_EQ(cyc, 3u);
    set_flags(1, 1, 1, 1, 1, 1);
    run(0x0300);
    EXPECT_EQ(ram[0x1FC], 0xFF);
    set_flags(1, 0, 0, 0, 0, 1);
    run(0x0300);
    EXPECT_EQ(ram[0x1FB], 0xB1);

    // PLP ignores bits 4 and 5 of the pulled byte. Both $FF and $CF restore all six flags, so both
    // give 0x3F, while $30 gives none.
    static const struct {
        uint8_t pulled;
        int flags; // N V D I Z C as bits 5..0
    } PLP[] = {{0x30, 0x00}, {0xFF, 0x3F}, {0x08, 0x08}, {0xC3, 0x33}, {0x04, 0x04}, {0xCF, 0x3F}};
    for (const auto &t : PLP) {
        SCOPED_TRACE(testing::Message() << "PLP of " << std::hex << (int)t.pulled);
        S = 0xFF;
        ram[0x100] = t.pulled;
        // Every flag starts at the opposite of its expected value, so each one has to be written
        // by PLP.
        set_flags(t.flags & 0x20 ? 0 : 1, t.flags & 0x10 ? 0 : 1, t.flags & 8 ? 0 : 1, t.flags & 4 ? 0 : 1,
                  t.flags & 2 ? 0 : 1, t.flags & 1 ? 0 : 1);
        put(0x0300, {0x28});
        EXPECT_EQ(run(0x0300), 0x0301);
        EXPECT_EQ(flags(), t.flags);
        EXPECT_EQ(S, 0x00);
        EXPECT_EQ(cyc, 4u);
    }
}

TEST(Cpu, FlagInstructionsAndTransfers) {
    static const struct {
        uint8_t op;
        uint8_t *flag;
        uint8_t to;
    } CASES[] = {{0x18, &fC, 0}, {0x38, &fC, 1}, {0x58, &fI, 0}, {0x78, &fI, 1},
                 {0xB8, &fV, 0}, {0xD8, &fD, 0}, {0xF8, &fD, 1}};
    // The target flag starts opposite to its result while the others are set. Restoring it to 1
    // afterwards means flags() is 0x3F only if no other flag moved.
    for (const auto &t : CASES) {
        core_power();
        set_flags(1, 1, 1, 1, 1, 1);
        *t.flag = (uint8_t)!t.to;
        put(0x0300, {t.op});
        EXPECT_EQ(run(0x0300), 0x0301);
        EXPECT_EQ(*t.flag, t.to) << std::hex << (int)t.op;
        *t.flag = 1;
        EXPECT_EQ(flags(), 0x3F) << "only its own flag changes";
        EXPECT_EQ(cyc, 2u);
    }

    core_power();
    // Transfers into S set no flags, while transfers into X or A set N and Z from the value moved.
    X = 0x00;
    fZ = 0;
    put(0x0300, {0x9A}); // TXS changes no flag
    run(0x0300);
    EXPECT_EQ(S, 0x00);
    EXPECT_EQ(fZ, 0);
    S = 0x80;
    put(0x0300, {0xBA}); // TSX
    run(0x0300);
    EXPECT_EQ(X, 0x80);
    EXPECT_EQ(fN, 1);
    A = 0;
    put(0x0300, {0xAA}); // TAX
    run(0x0300);
    EXPECT_EQ(X, 0);
    EXPECT_EQ(fZ, 1);
    EXPECT_EQ(fN, 0);
    Y = 0xF0;
    put(0x0300, {0x98}); // TYA
    run(0x0300);
    EXPECT_EQ(A, 0xF0);
    EXPECT_EQ(fN, 1);
}

// Pass 0 warns once per opcode, pass 1 must be silent, and pass 2 follows cpu_power and must warn
// again. Each unofficial opcode acts as a one-byte, 2-cycle instruction that leaves registers,
// flags (0x2A here) and RAM untouched.
TEST(Cpu, UnofficialOpcodesDoNothingAndWarnOnce) {
    core_power();
    for (int pass = 0; pass < 3; pass++) {
        if (pass == 2) cpu_power();
        for (uint8_t op : UNOFFICIAL) {
            SCOPED_TRACE(testing::Message() << "opcode " << std::hex << (int)op << " pass " << pass);
            // The operand bytes $10 and $20 follow each opcode, so reading a longer instruction
            // would move the next pc past $0601.
            put(0x0600, {op, 0x10, 0x20});
            A = 0x12, X = 0x34, Y = 0x56, S = 0x78;
            set_flags(1, 0, 1, 0, 1, 0);
            uint8_t before[2048];
            memcpy(before, ram, sizeof ram);
            testing::internal::CaptureStderr();
            uint16_t next = run(0x0600);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(next, 0x0601);
            EXPECT_EQ(cyc, 2u);
            EXPECT_TRUE(A == 0x12 && X == 0x34 && Y == 0x56 && S == 0x78);
            EXPECT_EQ(flags(), 0x2A);
            EXPECT_EQ(memcmp(before, ram, sizeof ram), 0);
            char want[80];
            // The expected text carries the opcode in two hex digits and the address 0600.
            snprintf(want, sizeof want, "[cpu] opcode nao oficial %02X em 0600 (tratado como NOP)\n", op);
            EXPECT_EQ(err, pass == 1 ? std::string() : std::string(want));
        }
    }
}

TEST(Cpu, OfficialOpcodesRunSilentlyAndMatchTheirLength) {
    // Opcodes whose next pc is not pc plus their length are excluded from the length check: BRK,
    // JSR, RTI, RTS, both JMPs and the branches.
    static const uint8_t FLOW[] = {0x00, 0x20, 0x40, 0x4C, 0x60, 0x6C, 0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0};
    int official = 0;
    for (int op = 0; op < 256; op++) {
        // MODELEN is indexed by addressing mode, so OPLEN must agree with OPMODE for every opcode.
        static const uint8_t MODELEN[] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 1};
        EXPECT_EQ(OPLEN[op], MODELEN[OPMODE[op]]) << std::hex << op;
        EXPECT_EQ(OPMODE[op] == M_NOF, unofficial(op)) << std::hex << op;
        EXPECT_EQ(std::string(OPNAME[op]) == "???", unofficial(op)) << std::hex << op;
        if (unofficial(op)) continue;
        official++;
        int flow = 0;
        for (uint8_t f : FLOW) flow |= f == op;
        if (flow) continue;
        core_power();
        // Operands $10 and $02 give absolute $0210 or zero page $10, both inside work RAM, so no
        // official opcode touches a port here.
        put(0x0600, {op, 0x10, 0x02});
        testing::internal::CaptureStderr();
        uint16_t next = run(0x0600);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << std::hex << op;
        EXPECT_EQ(next, 0x0600 + OPLEN[op]) << std::hex << op;
        EXPECT_GE(cyc, 2u) << std::hex << op;
    }
    // 256 opcodes less the 105 unofficial ones.
    EXPECT_EQ(official, 151);
}

// A 16 KB NROM cartridge seen at both $8000 and $C000, for code and vectors at the top of memory.
static void cartridge(const bytes &image) {
    std::string path = scratch_dir() + "/cpu.nes";
    write_file(path, ines(image, bytes(8192, 0), 0));
    ASSERT_EQ(load_rom(path.c_str()), 1);
    prg_win[0] = prg_win[1] = prg;
}

// The ROM is filled with NOP. $FF00 holds $12, and $FFFE and $FFFF hold the BRK vector $AD00. The
// byte $AD also serves as an LDA absolute opcode at $FFFF.
TEST(Cpu, TopOfMemoryWraps) {
    core_power();
    bytes rom(16384, 0xEA);
    put_code(rom, 0xFF00, {0x12});
    put_code(rom, 0xFFFE, {0x00, 0xAD}); // BRK vector $AD00; also BRK at $FFFE and LDA abs at $FFFF
    cartridge(rom);

    // LDA at $FFFF takes its operand from $0000 and $0001 and continues at $0002
    put(0x0000, {0x34, 0x02});
    put(0x0234, {0x77});
    // The operand bytes at $0000 and $0001 form $0234, and the next pc wraps to $0002.
    EXPECT_EQ(run(0xFFFF), 0x0002);
    EXPECT_EQ(A, 0x77);
    EXPECT_EQ(cyc, 4u);

    // JMP ($FFFF) takes the high byte from $FF00
    put(0x0300, {0x6C, 0xFF, 0xFF});
    // The low byte $AD comes from $FFFF and the high byte $12 from $FF00, giving $12AD.
    EXPECT_EQ(run(0x0300), 0x12AD);

    // BRK at $FFFE returns to $0000; N and C set push $B1; I is set and D kept
    set_flags(1, 0, 0, 0, 0, 1);
    // BRK at $FFFE pushes $FFFE+2, which wraps to $0000, and then the status byte. S falls from
    // $FD to $FA.
    EXPECT_EQ(run(0xFFFE), 0xAD00);
    EXPECT_EQ(cyc, 7u);
    EXPECT_EQ(S, 0xFA);
    EXPECT_EQ(ram[0x1FD], 0x00);
    EXPECT_EQ(ram[0x1FC], 0x00);
    EXPECT_EQ(ram[0x1FB], 0xB1);
    EXPECT_EQ(fI, 1);
    EXPECT_EQ(fD, 0);

    // BRK returns past its padding byte; RTI comes back there with the flags pushed
    core_power();
    cartridge(rom);
    set_flags(0, 1, 1, 0, 1, 0);
    // BRK skips the byte after it, so the pushed return address is $0302. The pushed status $7A is
    // V, D and Z plus bits 4 and 5.
    put(0x0300, {0x00, 0xFF});
    EXPECT_EQ(run(0x0300), 0xAD00);
    EXPECT_EQ(ram[0x1FB], 0x7A);
    EXPECT_EQ(fD, 1);
    put(0x0400, {0x40});
    EXPECT_EQ(run(0x0400), 0x0302);
    EXPECT_EQ(flags(), 0x1A);

    // NOP at $FFFF continues at $0000
    rom[0x3FFF] = 0xEA;
    cartridge(rom);
    EXPECT_EQ(run(0xFFFF), 0x0000);
    EXPECT_EQ(cyc, 2u);
}

TEST(Cpu, FetchReadsThreeBytesForEveryOpcode) {
    core_power();
    cartridge(prg_with(1, 0x8000, 0x8000));
    // at $4014 the three bytes are $4014 (reads 0: BRK), $4015 and the controller port
    arm_pad();
    // The BRK at $4014 needs only one byte, so only a fetch that always reads three bytes touches
    // $4016 before the check below.
    run(0x4014);
    EXPECT_EQ(rd(0x4016), 0x41) << "the third byte of a one-byte opcode must be read";
}
