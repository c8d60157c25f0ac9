// Delay loops counted instead of run: which loops are known from their bytes, and rounds counted
// at once against the same loop stepped one instruction at a time, from every kind of start.
#include <gtest/gtest.h>

#include <vector>

#include "core.h"
#include "generated.h"
#include "ops.h"
#include "runner.h"

static void put(uint16_t a, const std::vector<uint8_t> &v) {
    for (uint8_t b : v) wr(a++, b);
}

// a loop from t: its round's bytes, then the branch back to t
static std::vector<uint8_t> loop_at(uint16_t t, const std::vector<uint8_t> &body, uint8_t br) {
    std::vector<uint8_t> v = body;
    v.push_back(br);
    v.push_back((uint8_t)(t - (t + body.size() + 2)));
    return v;
}

struct shape_case {
    const char *name;
    uint16_t t;                // where the loop starts
    std::vector<uint8_t> body; // its round, before the branch
    uint8_t br;                // the branch back to t
    int is;                    // 1: a delay loop
    uint8_t reg, up, per;      // then: counter (0 X, 1 Y), direction, cycles of a round
    uint8_t poll;              // and whether its round begins with a read of $2002
};

TEST(DelayLoops, AreKnownFromTheirBytes) {
    // clang-format off
    static const shape_case CASES[] = {
        {"DEY BNE", 0x0300, {0x88}, 0xD0, 1, 1, 0, 5, 0},
        {"DEX BNE", 0x0300, {0xCA}, 0xD0, 1, 0, 0, 5, 0},
        {"INX BPL", 0x0300, {0xE8}, 0x10, 1, 0, 1, 5, 0},
        {"INY BMI", 0x0300, {0xC8}, 0x30, 1, 1, 1, 5, 0},
        {"DEX BEQ", 0x0300, {0xCA}, 0xF0, 1, 0, 0, 5, 0},
        {"NOP DEX NOP BNE", 0x0300, {0xEA, 0xCA, 0xEA}, 0xD0, 1, 0, 0, 9, 0},
        {"CLC DEY SEC CLV CLD SED CLI SEI BNE", 0x0300, {0x18, 0x88, 0x38, 0xB8, 0xD8, 0xF8, 0x58, 0x78}, 0xD0,
         1, 1, 0, 19, 0},
        {"DEY BNE back across a page", 0x03FE, {0x88}, 0xD0, 1, 1, 0, 6, 0},
        {"INX NOP NOP BPL back across a page", 0x03FC, {0xE8, 0xEA, 0xEA}, 0x10, 1, 0, 1, 10, 0},
        {"DEY BNE, the next instruction on the next page", 0x03FD, {0x88}, 0xD0, 1, 1, 0, 6, 0},
        {"DEY BNE, the last byte of a page next", 0x03FC, {0x88}, 0xD0, 1, 1, 0, 5, 0},
        {"DEX CPX BNE: left by a compare", 0x0300, {0xCA, 0xE0, 0x03}, 0xD0, 0, 0, 0, 0, 0},
        {"DEX INX BNE: two counters", 0x0300, {0xCA, 0xE8}, 0xD0, 0, 0, 0, 0, 0},
        {"DEX TXA BNE: the flags come from A", 0x0300, {0xCA, 0x8A}, 0xD0, 0, 0, 0, 0, 0},
        {"NOP BNE: no counter", 0x0300, {0xEA}, 0xD0, 0, 0, 0, 0, 0},
        {"DEX BCC: carry never changes", 0x0300, {0xCA}, 0x90, 0, 0, 0, 0, 0},
        {"DEX BVS", 0x0300, {0xCA}, 0x70, 0, 0, 0, 0, 0},
        {"LDA DEX BNE: reads memory", 0x0300, {0xA5, 0x10, 0xCA}, 0xD0, 0, 0, 0, 0, 0},
        {"DEX STA BNE: writes memory", 0x0300, {0xCA, 0x85, 0x10}, 0xD0, 0, 0, 0, 0, 0},
        {"DEX PHA BNE: pushes", 0x0300, {0xCA, 0x48}, 0xD0, 0, 0, 0, 0, 0},
        {"DEX ASL BNE", 0x0300, {0xCA, 0x0A}, 0xD0, 0, 0, 0, 0, 0},
        {"BIT $2002 BVS out DEX BNE", 0x0300, {0x2C, 0x02, 0x20, 0x70, 0x03, 0xCA}, 0xD0, 1, 0, 0, 11, 1},
        {"LDA $2002 BMI out NOP DEY BNE", 0x0300, {0xAD, 0x02, 0x20, 0x30, 0x04, 0xEA, 0x88}, 0xD0, 1, 1, 0, 13, 1},
        {"BIT $3FFA (a mirror) BPL out BEQ out INY BNE", 0x0300, {0x2C, 0xFA, 0x3F, 0x10, 0x05, 0xF0, 0x03, 0xC8},
         0xD0, 1, 1, 1, 13, 1},
        {"BIT $2002 BVS back into the loop", 0x0300, {0x2C, 0x02, 0x20, 0x70, 0xFB, 0xCA}, 0xD0, 0, 0, 0, 0, 0},
        {"BIT $2002 BVS to the loop's branch", 0x0300, {0x2C, 0x02, 0x20, 0x70, 0x01, 0xCA}, 0xD0, 0, 0, 0, 0, 0},
        {"BIT $2001: another register", 0x0300, {0x2C, 0x01, 0x20, 0x70, 0x03, 0xCA}, 0xD0, 0, 0, 0, 0, 0},
        {"BIT $4015: the sound unit", 0x0300, {0x2C, 0x15, 0x40, 0x70, 0x03, 0xCA}, 0xD0, 0, 0, 0, 0, 0},
        {"BIT $2002 DEX BVS: leaves after counting", 0x0300, {0x2C, 0x02, 0x20, 0xCA, 0x70, 0x02}, 0xD0, 0, 0, 0, 0, 0},
        {"DEX BIT $2002 BNE: the read sets Z", 0x0300, {0xCA, 0x2C, 0x02, 0x20}, 0xD0, 0, 0, 0, 0, 0},
    };
    // clang-format on
    for (const shape_case &c : CASES) {
        SCOPED_TRACE(c.name);
        core_power();
        std::vector<uint8_t> code = loop_at(c.t, c.body, c.br);
        put(c.t, code);
        uint16_t p = (uint16_t)(c.t + c.body.size());
        delay_loop d = {};
        ASSERT_EQ(delay_shape(ram + c.t, c.t, p, &d), c.is);
        if (!c.is) continue;
        EXPECT_EQ(d.reg, c.reg);
        EXPECT_EQ(d.up, c.up);
        EXPECT_EQ(d.br, c.br);
        EXPECT_EQ(d.per, c.per);
        EXPECT_EQ(d.poll, c.poll);
    }
    // a branch to somewhere else than the loop's start is not one
    core_power();
    put(0x0300, {0xCA, 0xD0, 0xFC}); // DEX; BNE $02FF
    delay_loop d = {};
    EXPECT_EQ(delay_shape(ram + 0x0300, 0x0300, 0x0301, &d), 0);
}

// The state after each round that went back, and at the exit, stepped one instruction at a time.
struct round_end {
    uint32_t cyc;
    uint64_t regs;
};

static void start(uint16_t t, const std::vector<uint8_t> &code, uint8_t *reg, uint8_t v, uint32_t vbl) {
    core_power();
    put(t, code);
    *reg = v;
    fC = 1, fV = 1, fD = 0, fI = 1, fN = 0, fZ = 0;
    A = 0x5A;
    cyc_total = 0;
    owed = 0;
    owed_vbl = vbl;
    cyc = 0;
}

TEST(DelayLoops, CountedRoundsEndAsSteppedOnesDo) {
    static const struct {
        const char *name;
        uint16_t t;
        std::vector<uint8_t> body;
        uint8_t br;
    } LOOPS[] = {
        {"DEY BNE", 0x0300, {0x88}, 0xD0},
        {"NOP DEX BNE", 0x0300, {0xEA, 0xCA}, 0xD0},
        {"CLC DEY SEC BNE", 0x0300, {0x18, 0x88, 0x38}, 0xD0},
        {"INX BNE", 0x0300, {0xE8}, 0xD0},
        {"INY CLD BPL", 0x0300, {0xC8, 0xD8}, 0x10},
        {"DEX BPL", 0x0300, {0xCA}, 0x10},
        {"DEY CLV BMI", 0x0300, {0x88, 0xB8}, 0x30},
        {"NOP INX NOP BMI", 0x0300, {0xEA, 0xE8, 0xEA}, 0x30},
        {"DEX BEQ", 0x0300, {0xCA}, 0xF0},
        {"DEY BNE across a page", 0x03FE, {0x88}, 0xD0},
        {"INX NOP BMI across a page", 0x03FD, {0xE8, 0xEA}, 0x30},
    };
    static const uint8_t STARTS[] = {0x00, 0x01, 0x02, 0x03, 0x40, 0x7E, 0x7F, 0x80, 0x81, 0xC0, 0xFE, 0xFF};
    // vertical blank far away, or this many cycles after the first round has gone back
    static const int NEAR[] = {-1, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 17, 50, 101, 400};
    int counted = 0;
    for (const auto &l : LOOPS) {
        std::vector<uint8_t> code = loop_at(l.t, l.body, l.br);
        uint16_t p = (uint16_t)(l.t + l.body.size()), out = (uint16_t)(p + 2);
        delay_loop d = {};
        ASSERT_EQ(delay_shape(code.data(), l.t, p, &d), 1) << l.name;
        uint8_t *reg = d.reg ? &Y : &X;
        for (uint8_t v : STARTS) {
            // the stepped run
            start(l.t, code, reg, v, 1u << 30);
            std::vector<round_end> ends;
            for (uint16_t pc = l.t; pc != out;) {
                uint16_t at = pc;
                pc = step(pc);
                ASSERT_LT(cyc, 100000u) << l.name << " never ends";
                if (at == p && pc == l.t) ends.push_back({cyc, regs_word()});
            }
            round_end exit = {cyc, regs_word()};
            for (int near : NEAR) {
                SCOPED_TRACE(testing::Message() << l.name << " from " << (int)v << ", vertical blank " << near);
                if (ends.empty()) continue; // left after its first round: nothing to count
                uint32_t vbl = near < 0 ? 1u << 30 : ends[0].cyc + (uint32_t)near;
                start(l.t, code, reg, v, vbl);
                uint16_t pc = l.t;
                do pc = step(pc);
                while (!(pc == l.t && cyc == ends[0].cyc));
                delay_count(&d);
                // the counted state is one the stepped run passed through, before vertical blank
                size_t i = 0;
                while (i < ends.size() && ends[i].cyc != cyc) i++;
                ASSERT_LT(i, ends.size()) << "no round ends at cycle " << cyc;
                EXPECT_EQ(regs_word(), ends[i].regs);
                EXPECT_LT(cyc, vbl);
                // and the last one that is: the next round leaves the loop or meets vertical blank
                if (i + 1 < ends.size()) {
                    EXPECT_GE(ends[i + 1].cyc, vbl) << "stopped early";
                }
                counted += i > 0;
                while (pc != out) pc = step(pc);
                EXPECT_EQ(cyc, exit.cyc);
                EXPECT_EQ(regs_word(), exit.regs);
            }
        }
    }
    EXPECT_GT(counted, 500) << "rounds were counted in most runs";
}
