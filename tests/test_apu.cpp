// Tests of the sound unit: registers, length and envelope clocks, the frame sequencer, the mixer and the resampler.
// Drive it only through its registers and apu_run, and read apu_buf/apu_n; no ROM involved.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>
#include "apu.h"
#include "core.h"
#include "runner.h"
#include "state.h"

typedef std::vector<int16_t> samples;

static const double CLOCK = CPU_HZ; // in floating point, for rates

static void put(uint16_t a, uint8_t d) { apu_write(a, d); }

// runs `cycles` in calls of at most `chunk`, draining the buffer the way the Runner does
static samples run(int64_t cycles, int chunk = 20000) {
    samples out;
    while (cycles > 0) {
        int c = cycles < chunk ? (int)cycles : chunk;
        apu_run(c);
        out.insert(out.end(), apu_buf, apu_buf + apu_n);
        apu_n = 0;
        cycles -= c;
    }
    return out;
}

// runs single cycles until the unit has made `n` more samples, so the next one is about 40 cycles away
static void run_samples(int n) {
    while (n > 0) {
        apu_run(1);
        n -= apu_n;
        apu_n = 0;
    }
}

static int silent(const samples &s) {
    for (int16_t v : s)
        if (v) return 0;
    return 1;
}

// samples a rising edge of the mix input shows up as: undo the filter's decay, allow the truncation
static int rising_edges(const samples &s, double jump) {
    int n = 0;
    for (size_t k = 1; k < s.size(); k++)
        if (s[k] - 0.995 * s[k - 1] > jump * 40000.0 / 2) n++;
    return n;
}

// every channel sounding: two pulses, triangle, noise and a DMC level
static void tune(void) {
    put(0x4015, 0x0F);
    put(0x4000, 0xBC);
    put(0x4002, 0x80);
    put(0x4003, 0x08);
    put(0x4004, 0x7A);
    put(0x4005, 0x00);
    put(0x4006, 0x33);
    put(0x4007, 0x09);
    put(0x4008, 0xFF);
    put(0x400A, 0x40);
    put(0x400B, 0x08);
    put(0x400C, 0x37);
    put(0x400E, 0x05);
    put(0x400F, 0x08);
    put(0x4011, 0x20);
}

TEST(Apu, ZeroCyclesDoNothing) {
    core_power();
    for (int i = 0; i < 1000; i++) apu_run(0);
    apu_run(40);
    EXPECT_EQ(apu_n, 0);
    apu_run(0);
    EXPECT_EQ(apu_n, 0);
    apu_run(1);
    EXPECT_EQ(apu_n, 1);
}

TEST(Apu, SampleCountFollowsTheRate) {
    static const struct {
        int64_t cycles;
        int chunk;
    } CASES[] = {
        {40, 1},
        {41, 1},
        {41, 41},
        {81, 1},
        {82, 7},
        {29781, 113},
        {1789773, 29781},
        {1789772, 20000},
        {2 * 1789773, 20000},
        {3 * 1789773 + 1000, 17},
    };
    for (const auto &c : CASES) {
        core_power();
        int64_t expect = c.cycles * 44100 / 1789773;
        EXPECT_EQ((int64_t)run(c.cycles, c.chunk).size(), expect) << c.cycles << " cycles";
    }
}

TEST(Apu, FullBufferDropsNewSamplesButKeepsFiltering) {
    core_power();
    tune();
    samples ref = run(600000);

    core_power();
    tune();
    int64_t fill = (int64_t)std::ceil(8192 * CLOCK / 44100);
    int64_t done = 0;
    while (done < fill) {
        int c = (int)std::min<int64_t>(1000, fill - done);
        apu_run(c);
        done += c;
    }
    ASSERT_EQ(apu_n, 8192);
    samples kept(apu_buf, apu_buf + 8192);
    apu_run(100000);
    done += 100000;
    EXPECT_EQ(apu_n, 8192);
    EXPECT_EQ(samples(apu_buf, apu_buf + 8192), kept);
    EXPECT_EQ(kept, samples(ref.begin(), ref.begin() + 8192));

    apu_n = 0;
    int64_t made = done * 44100 / 1789773;
    samples after = run(600000 - done);
    ASSERT_EQ((int64_t)(after.size()), (int64_t)ref.size() - made);
    EXPECT_EQ(after, samples(ref.begin() + made, ref.end()));
    EXPECT_FALSE(silent(after));
}

// A level L written into a silent unit mixes to x = L x 0.00335; the filter starts from rest, so
// its output is x, then x x 0.995 per sample, and sample k is 40000 x L x 0.00335 x 0.995^k
// = 134 L x 0.995^k, truncated. Worked out by hand from those three numbers:
//   L 127: 17018; x0.995 16932.91; 16848.25; sample 10: 16185.99; 100 (0.995^100 = 0.605770):
//          10309.001; 299 (0.995^299 = 0.223409): 3801.98
//   L 64:  8576; 8533.12; 8490.45; 8156.72; 5195.09; 1915.96
//   L 1:   134; 133.33; 132.66; 127.45; 81.17; 29.94
// Bit 7 of the write is not part of the level, so $FF is 127 and $80 is 0.
TEST(Apu, DmcLevelStepDecays) {
    static const int AT[6] = {0, 1, 2, 10, 100, 299}; // sample numbers after the write
    static const struct {
        uint8_t write;
        int16_t want[6];
    } CASES[] = {
        {127, {17018, 16932, 16848, 16185, 10309, 3801}},
        {0xFF, {17018, 16932, 16848, 16185, 10309, 3801}},
        {64, {8576, 8533, 8490, 8156, 5195, 1915}},
        {1, {134, 133, 132, 127, 81, 29}},
        {0x80, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : CASES) {
        core_power();
        EXPECT_TRUE(silent(run(1000)));
        put(0x4011, c.write);
        samples s = run(20000);
        ASSERT_GT(s.size(), 300u);
        for (int i = 0; i < 6; i++) EXPECT_EQ(s[AT[i]], c.want[i]) << "write " << (int)c.write << ", sample " << AT[i];
        for (size_t k = 1; k < 300; k++) ASSERT_LE(s[k], s[k - 1]) << "write " << (int)c.write << ", sample " << k;
    }
}

// Held for thousands of samples, a level's decay is the filter's, down to 0 and past it: the unit
// makes such a stretch in one go. Worked out by hand: the DMC level L weighs 0.00335, so the
// first sample after the write is 40000 x 0.00335 x L = 134 L, and with the input standing still
// sample k is 134 L x 0.995^k, truncated toward zero (0.995^k = e^(-0.0050125418 k)):
//   k 1: 0.995   2: 0.990025   10: 0.9511101   100: 0.6057704   500: 0.0815719
//   L 1 (134):    133.33    132.66    127.449    81.173    10.931
//   L 3 (402):    399.99    397.99    382.346   243.520    32.792
//   L 100 (13400): 13333.0 (a whole number, left out: truncation may fall either side),
//                  13266.34, 12744.88, 8117.32, 1093.06
// A sample is 1 from the first k with 134 L x 0.995^k < 2, k > ln(67 L) / 0.0050125418, to the
// last before it drops below 1, k > ln(134 L) / 0.0050125418:
//   L 1: ln 67 = 4.204693 -> 838.83, ln 134 = 4.897840 -> 977.12: ones 839 to 977
//   L 3: ln 201 = 5.303305 -> 1058.01 (2.00007 at 1058), ln 402 = 5.996452 -> 1196.30: 1059 to 1196
//   L 100: ln 6700 = 8.809863 -> 1757.56, ln 13400 = 9.503010 -> 1895.85: 1758 to 1895
TEST(Apu, HeldLevelDecaysToZero) {
    static const struct {
        int level;
        int16_t at[5]; // samples 1, 2, 10, 100 and 500
        int first_one, first_zero;
    } CASES[] = {
        {1, {133, 132, 127, 81, 10}, 839, 978},
        {3, {399, 397, 382, 243, 32}, 1059, 1197},
        {100, {0, 13266, 12744, 8117, 1093}, 1758, 1896},
    };
    static const int K[5] = {1, 2, 10, 100, 500};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.level);
        core_power();
        run(1000);
        put(0x4011, (uint8_t)c.level);
        samples s = run(160000, 160000);
        ASSERT_GT(s.size(), 3000u);
        for (int i = 0; i < 5; i++) {
            if (!c.at[i]) continue;
            EXPECT_EQ(s[K[i]], c.at[i]) << "sample " << K[i];
        }
        for (size_t k = 1; k < s.size(); k++) ASSERT_LE(s[k], s[k - 1]) << "sample " << k;
        EXPECT_EQ(s[c.first_one - 1], 2);
        EXPECT_EQ(s[c.first_one], 1);
        EXPECT_EQ(s[c.first_zero - 1], 1);
        EXPECT_EQ(s[c.first_zero], 0);
        EXPECT_EQ(s.back(), 0);
    }
}

TEST(Apu, IgnoredWritesChangeNothing) {
    static const struct {
        uint16_t a;
        uint8_t d;
        int changes;
    } CASES[] = {
        {0x4009, 0xFF, 0}, {0x400D, 0xFF, 0}, {0x4010, 0xFF, 0}, {0x4012, 0xFF, 0},
        {0x4013, 0xFF, 0}, {0x4015, 0x1F, 0}, {0x4018, 0x00, 0}, {0x4415, 0x00, 0},
        {0x3FF5, 0x00, 0}, {0x4035, 0x00, 0}, {0x4011, 0x50, 1}, {0x4015, 0x0E, 1},
    };
    core_power();
    tune();
    samples head = run(10000);
    samples ref = run(30000);
    for (const auto &c : CASES) {
        core_power();
        tune();
        EXPECT_EQ(run(10000), head);
        put(c.a, c.d);
        EXPECT_EQ(run(30000) != ref, c.changes == 1) << std::hex << c.a << " " << (int)c.d;
    }
}

TEST(Apu, StatusReportsLengthCounters) {
    static const uint8_t ENABLES[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x05, 0x0A, 0x0F, 0xFF, 0xF0};
    static const uint16_t LENREG[4] = {0x4003, 0x4007, 0x400B, 0x400F};
    for (uint8_t e : ENABLES) {
        core_power();
        put(0x4015, e);
        for (uint16_t a : LENREG) put(a, 0x08);
        EXPECT_EQ(apu_read(0x4015), e & 0x0F) << (int)e;
        EXPECT_EQ(apu_read(0x4015), e & 0x0F) << "second read, " << (int)e;
        put(0x4015, 0x00);
        EXPECT_EQ(apu_read(0x4015), 0);
        put(0x4015, 0x0F);
        EXPECT_EQ(apu_read(0x4015), 0) << "lengths do not come back";
    }
}

TEST(Apu, FrameCounterBit7ClocksAtOnce) {
    static const struct {
        int bit;
        uint16_t ctl;
        uint8_t halt;
        uint16_t len;
    } CH[] = {
        {0, 0x4000, 0x20, 0x4003},
        {1, 0x4004, 0x20, 0x4007},
        {2, 0x4008, 0x80, 0x400B},
        {3, 0x400C, 0x20, 0x400F},
    };
    for (const auto &c : CH) {
        for (int halted = 0; halted < 2; halted++) {
            core_power();
            put(0x4015, 0x0F);
            put(c.ctl, halted ? c.halt : 0);
            put(c.len, 0x18); // length 2
            int bit = 1 << c.bit;
            EXPECT_EQ(apu_read(0x4015), bit);
            put(0x4017, 0x00);
            put(0x4017, 0x40);
            EXPECT_EQ(apu_read(0x4015), bit);
            put(0x4017, 0x80);
            EXPECT_EQ(apu_read(0x4015), bit);
            put(0x4017, 0xC0);
            EXPECT_EQ(apu_read(0x4015), halted ? bit : 0) << "channel " << c.bit;
        }
    }
}

TEST(Apu, HalfClocksFollowTheStepTables) {
    static const struct {
        int64_t before;
        uint8_t fc;
        uint8_t len;
        int64_t fall;
    } CASES[] = {
        {0, 0x00, 0x18, 29829},         // length 2: half clocks at 14913 and 29829
        {10000, 0x00, 0x18, 29829},     // restart after the power-up quarter clock
        {0, 0x80, 0x18, 14913},         // one clock at once, one at 14913
        {0, 0x80, 0x28, 37281 + 14913}, // length 4, five-step sequence wraps at 37281
        {0, 0x00, 0x28, 29829 + 29829}, // length 4, four-step sequence wraps at 29829
        {5000, 0xC0, 0x28, 37281 + 14913},
    };
    for (const auto &c : CASES) {
        core_power();
        put(0x4015, 0x01);
        put(0x4003, c.len);
        run(c.before);
        put(0x4017, c.fc);
        int64_t t = 0;
        while (apu_read(0x4015) && t < 200000) {
            apu_run(1);
            apu_n = 0;
            t++;
        }
        EXPECT_EQ(t, c.fall) << "after " << c.before << ", $4017=" << (int)c.fc << ", len " << (int)c.len;
    }
}

// a length write restarts the envelope (pulse, noise) or reloads the linear counter (triangle)
TEST(Apu, LengthWriteRestartsDecayedChannel) {
    static const struct {
        uint8_t en;
        uint16_t ctl;
        uint8_t ctl_d;
        uint16_t per;
        uint8_t per_d;
        uint16_t len;
        uint8_t len_d;
    } CH[] = {
        {0x01, 0x4000, 0x80, 0x4002, 0xC8, 0x4003, 0x08},
        {0x02, 0x4004, 0x80, 0x4006, 0xC8, 0x4007, 0x08},
        {0x04, 0x4008, 0x01, 0x400A, 0xFF, 0x400B, 0x0F},
        {0x08, 0x400C, 0x00, 0x400E, 0x04, 0x400F, 0x08},
    };
    for (const auto &c : CH) {
        for (int again = 0; again < 2; again++) {
            core_power();
            put(0x4015, c.en);
            put(c.ctl, c.ctl_d);
            put(c.per, c.per_d);
            put(c.len, c.len_d);
            for (int i = 0; i < 20; i++) put(0x4017, 0x80);
            EXPECT_TRUE(silent(run(7000))) << std::hex << c.len;
            if (again) put(c.len, c.len_d);
            put(0x4017, 0x80);
            EXPECT_EQ(!silent(run(7000)), again == 1) << std::hex << c.len;
        }
    }
}

// the triangle only sounds once a quarter clock has loaded its linear counter
TEST(Apu, QuarterClockComes7457CyclesAfterRestart) {
    for (int mode = 0; mode < 3; mode++) {
        for (int64_t t = 640; t < (mode < 2 ? 690 : 641); t++) {
            core_power();
            put(0x4015, 0x04);
            put(0x4008, 0x7F);
            put(0x400A, 0xFF);
            put(0x400B, 0xFF);
            run(t);
            int64_t at = t + 7457;
            if (mode < 2)
                put(0x4017, mode ? 0x40 : 0x00);
            else
                at = 7457; // no restart: the power-up sequence
            for (int64_t c = t + 1; c < at + 2000; c++) {
                apu_run(1);
                if (!apu_n) continue;
                ASSERT_EQ(apu_buf[0] != 0, c >= at) << "restart at " << t << ", sample at cycle " << c;
                apu_n = 0;
            }
        }
    }
}

TEST(Apu, SweepAdjustsPeriod) {
    // again: the sweep register is written a second time after the first clock
    static const struct {
        int ch;
        int period;
        uint8_t sweep;
        int clocks;
        int again;
        int expect;
        int other;
    } CASES[] = {
        {0, 100, 0x89, 1, 0, 49, 50}, // negated, shift 1: ones' complement on pulse 1
        {1, 100, 0x89, 1, 0, 50, 49}, // two's complement on pulse 2
        {0, 100, 0x81, 1, 0, 150, 100},
        {1, 0x300, 0x82, 2, 0, 0x4B0, 0x3C0},
        {0, 100, 0x88, 3, 0, 100, 49},        // shift 0
        {1, 100, 0x09, 3, 0, 100, 50},        // not enabled
        {0, 7, 0x81, 1, 0, 7, 10},            // too low to sweep
        {1, 0x600, 0x81, 1, 0, 0x600, 0x7FF}, // target past 0x7FF
        {0, 0x100, 0xA1, 3, 0, 0x240, 0x180}, // divider period 2: clocks 1 and 3 adjust
        {0, 0x100, 0xA1, 5, 0, 0x360, 0x240},
        {1, 0x100, 0xA1, 2, 1, 0x180, 0x240}, // the rewrite reloads the running divider
        {1, 0x100, 0xA1, 4, 1, 0x240, 0x360},
    };
    for (const auto &c : CASES) {
        uint16_t base = (uint16_t)(0x4000 + 4 * c.ch);
        samples got[3];
        for (int pass = 0; pass < 3; pass++) {
            int p = pass == 0 ? c.period : pass == 1 ? c.expect : c.other;
            core_power();
            put(0x4015, 0x03);
            put(base, 0xBF);
            put(base + 1, pass == 0 ? c.sweep : 0x08);
            put(base + 2, (uint8_t)p);
            put(base + 3, (uint8_t)(0xF8 | p >> 8));
            for (int i = 0; i < c.clocks; i++) {
                put(0x4017, 0x80);
                if (i == 0 && c.again && pass == 0) put(base + 1, c.sweep);
            }
            put(base + 1, 0x08);
            got[pass] = run(30000);
        }
        EXPECT_EQ(got[0], got[1]) << "pulse " << c.ch + 1 << " period " << c.period << " sweep " << (int)c.sweep;
        EXPECT_NE(got[0], got[2]) << "pulse " << c.ch + 1 << " period " << c.period << " sweep " << (int)c.sweep;
    }
}

TEST(Apu, PulseMutedByLowPeriodOrHighTarget) {
    static const struct {
        int ch;
        int period;
        uint8_t sweep;
        int sounds;
    } CASES[] = {
        {0, 7, 0x00, 0},     {0, 8, 0x00, 1},     {1, 7, 0x08, 0},     {1, 8, 0x08, 1},     {0, 0x3FF, 0x00, 1},
        {0, 0x400, 0x00, 0}, {1, 0x400, 0x00, 0}, {0, 0x400, 0x01, 1}, {0, 0x7FF, 0x08, 1}, {0, 0x7F0, 0x07, 1},
        {0, 0x7F1, 0x07, 0}, {1, 0x7FF, 0x09, 1}, {0, 0x7FF, 0x0F, 1}, {1, 0x7FF, 0x01, 0},
    };
    for (const auto &c : CASES) {
        uint16_t base = (uint16_t)(0x4000 + 4 * c.ch);
        core_power();
        put(0x4015, 0x03);
        put(base, 0xBF);
        put(base + 1, c.sweep);
        put(base + 2, (uint8_t)c.period);
        put(base + 3, (uint8_t)(0xF8 | c.period >> 8));
        EXPECT_EQ(!silent(run(40000)), c.sounds == 1)
            << "pulse " << c.ch + 1 << " period " << c.period << " sweep " << (int)c.sweep;
    }
}

// a rising edge of a duty-2 pulse every 16 x (period + 1) cycles: its timer steps every other cycle
TEST(Apu, PulsePitch) {
    static const struct {
        int ch;
        int period;
    } CASES[] = {{0, 511}, {1, 511}, {0, 100}, {1, 300}, {0, 2000}};
    for (const auto &c : CASES) {
        uint16_t base = (uint16_t)(0x4000 + 4 * c.ch);
        core_power();
        put(0x4015, 0x03);
        put(base, 0xBF);
        put(base + 1, 0x08);
        put(base + 2, (uint8_t)c.period);
        put(base + 3, (uint8_t)(0xF8 | c.period >> 8));
        int n = rising_edges(run(1789773), 15 * 0.00752);
        double expect = CLOCK / (16.0 * (c.period + 1));
        EXPECT_LE(std::fabs(n - expect), 1.0) << "period " << c.period << ": " << n << " edges";
    }
}

// from power-up the pulse steps on cycles 1, 1 + 2 (period + 1), ...; duty 0 is high only on position 1
TEST(Apu, PulseTimerPhaseAtFirstSample) {
    static const int PERIODS[] = {18, 19, 20, 25};
    for (int p : PERIODS) {
        core_power();
        put(0x4015, 0x01);
        put(0x4000, 0x3F);
        put(0x4002, (uint8_t)p);
        put(0x4003, 0xF8);
        apu_run(41);
        ASSERT_EQ(apu_n, 1);
        // volume 15 weighs 15 x 0.00752 = 0.1128, 4512 on the 16-bit scale (40000 x 0.1128)
        int pos = 1 + 40 / (2 * (p + 1));
        EXPECT_EQ(apu_buf[0], pos == 1 ? 4512 : 0) << "period " << p;
    }
}

// The noise register as the machine has it: 15 bits starting at 1, each shift feeding bit 0 xor
// bit 1 (bit 6 in mode 1) into bit 14, on cycles 1, 1 + 2 (period + 1), ...; sample k is taken
// at cycle ((k + 1) x 1789773 + 44099) / 44100. For each of n samples, whether the channel
// sounds (bit 0 clear) there, counting only from cycle `from` on.
static std::vector<int> noise_on(size_t n, int mode, int period, int64_t from) {
    std::vector<int> on(n);
    int lfsr = 1;
    int64_t shifts = 0;
    for (size_t k = 0; k < n; k++) {
        int64_t at = ((int64_t)(k + 1) * 1789773 + 44099) / 44100;
        for (; shifts < (at - 1) / (2 * (period + 1)) + 1; shifts++) {
            int fb = (lfsr ^ (lfsr >> (mode ? 6 : 1))) & 1;
            lfsr = (lfsr >> 1) | (fb << 14);
        }
        on[k] = at > from && !(lfsr & 1);
    }
    return on;
}

// What the high-pass filter makes of a level switched on and off, whatever its weight and pole:
// the sample rises where the level comes on, falls where it goes off, and where it stands still
// decays toward 0 without crossing it. Returns the first sample that breaks this, -1 if none.
static long noise_shape(const samples &s, const std::vector<int> &on) {
    if (on.empty() || s.size() != on.size()) return 0;
    if (on[0] ? s[0] <= 0 : s[0] != 0) return 0;
    for (size_t k = 1; k < s.size(); k++) {
        int ok = on[k] > on[k - 1]   ? s[k] > s[k - 1]
                 : on[k] < on[k - 1] ? s[k] < s[k - 1]
                                     : std::abs(s[k]) <= std::abs(s[k - 1]) && (long)s[k] * s[k - 1] >= 0;
        if (!ok) return (long)k;
    }
    return -1;
}

// The noise register's course, sample by sample, in both modes and at short and long periods.
// One case worked out by hand: mode 0, period 32 (a shift every 66 cycles), volume 9, weight
// 0.00494, so the level is 40000 x 9 x 0.00494 = 1778.4 on the 16-bit scale. The first shift
// (cycle 1) makes the register 0x4000 and the channel sounds; shifts 2 to 14 move that bit down;
// shift 15 (cycle 925) feeds it back, 0x4001, silent; shift 16 (cycle 991) makes 0x6000, sounding.
// Samples 0 to 21 fall on cycles 41 to 893, 22 and 23 on 934 and 975, 24 on 1015.
//   k 0..21: 1778.4 x 0.995^k   k 1: 1769.508   2: 1760.660   10 (0.9511101): 1691.454
//            21 (0.9000874): 1600.715
//   k 22: -1778.4 + 0.995 x 1600.715 = -185.688   k 23: 0.995 x -185.688 = -184.760
//   k 24: 1778.4 + 0.995 x -184.760 = 1594.564; each truncated toward zero
TEST(Apu, NoiseFollowsItsShiftRegister) {
    static const struct {
        int mode;
        int index;
        int period;
        int vol;
    } CASES[] = {
        {0, 0, 4, 15}, {1, 0, 4, 15}, {0, 3, 32, 9}, {1, 8, 202, 4}, {0, 15, 4068, 15},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " period " + std::to_string(c.period));
        core_power();
        put(0x4015, 0x08);
        put(0x400C, (uint8_t)(0x30 | c.vol));
        put(0x400E, (uint8_t)(c.mode << 7 | c.index));
        put(0x400F, 0x08);
        samples s = run(200000);
        EXPECT_EQ(noise_shape(s, noise_on(s.size(), c.mode, c.period, 0)), -1);
        if (c.period != 32) continue;
        static const struct {
            int k;
            int16_t want;
        } HAND[] = {{0, 1778}, {1, 1769}, {2, 1760}, {10, 1691}, {21, 1600}, {22, -185}, {23, -184}, {24, 1594}};
        for (const auto &h : HAND) EXPECT_EQ(s[h.k], h.want) << "sample " << h.k;
    }
}

// A silent noise channel's register keeps shifting, many shifts in one go when a call covers them:
// when the channel sounds again it holds what one shift at a time makes, after any length of silence
TEST(Apu, SilentNoiseKeepsShifting) {
    static const struct {
        int index;
        int period;
    } PERIODS[] = {{0, 4}, {1, 8}, {3, 32}, {8, 202}, {15, 4068}};
    std::mt19937 rng(5);
    for (int c = 0; c < 160; c++) {
        int mode = c & 1;
        const auto &p = PERIODS[c % 8 < 4 ? 0 : rng() % 5];
        // short silences stay within one call's quick path; the rest cross samples and sequencer steps
        int64_t quiet = c < 20 ? 21 + c : 1 + rng() % 40000;
        core_power();
        put(0x400C, 0x3F);
        put(0x400E, (uint8_t)(mode << 7 | p.index));
        samples s = run(quiet, (int)quiet);
        put(0x4015, 0x08);
        put(0x400F, 0x08);
        samples after = run(4000, 4000);
        s.insert(s.end(), after.begin(), after.end());
        ASSERT_FALSE(silent(s));
        ASSERT_EQ(noise_shape(s, noise_on(s.size(), mode, p.period, quiet)), -1)
            << "mode " << mode << " period " << p.period << ", silent for " << quiet << " cycles";
    }
}

TEST(Apu, TriangleMutedAtPeriodZeroOrOne) {
    static const struct {
        int period;
        int sounds;
    } CASES[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {0x7FF, 1}};
    for (const auto &c : CASES) {
        core_power();
        put(0x4015, 0x04);
        put(0x4008, 0xFF);
        put(0x400A, (uint8_t)c.period);
        put(0x400B, (uint8_t)(0xF8 | c.period >> 8));
        put(0x4017, 0x80);
        EXPECT_EQ(!silent(run(5000)), c.sounds == 1) << "period " << c.period;
    }
}

// at period 0 the sequencer steps every cycle; a slow period then shows where it got to
TEST(Apu, MutedTriangleKeepsStepping) {
    static const int64_t CYCLES[] = {0, 3, 9, 14, 15, 20, 30, 31, 1000, 1001};
    for (int64_t n : CYCLES) {
        core_power();
        put(0x4015, 0x04);
        put(0x4008, 0xFF);
        put(0x400B, 0xF8);
        put(0x4017, 0x80);
        EXPECT_TRUE(silent(run(n, 1)));
        put(0x400A, 0xFF);
        put(0x400B, 0xFF);
        // level L weighs L x 0.00851, 340.4 L on the 16-bit scale (40000 x 0.00851), truncated
        static const int16_t TRI[16] = {0,    340,  680,  1021, 1361, 1702, 2042, 2382,
                                        2723, 3063, 3404, 3744, 4084, 4425, 4765, 5106};
        int seq = (int)((n + 1) & 31);
        int level = seq < 16 ? 15 - seq : seq - 16;
        run_samples(1);
        EXPECT_EQ(apu_buf[0], TRI[level]) << n << " cycles";
    }
}

TEST(Apu, TriangleLinearCounter) {
    static const struct {
        int halt;
        int reload;
        int clocks;
        int sounds;
    } CASES[] = {
        {0, 1, 1, 1}, {0, 1, 2, 0}, {1, 1, 2, 1}, {1, 1, 6, 1}, {0, 3, 3, 1}, {0, 3, 4, 0}, {1, 0, 1, 0},
    };
    for (const auto &c : CASES) {
        core_power();
        put(0x4015, 0x04);
        put(0x4008, (uint8_t)(c.halt << 7 | c.reload));
        put(0x400A, 0xFF);
        put(0x400B, 0x0F);
        for (int i = 0; i < c.clocks; i++) put(0x4017, 0x80);
        EXPECT_EQ(!silent(run(5000)), c.sounds == 1)
            << "halt " << c.halt << " reload " << c.reload << " clocks " << c.clocks;
    }
}

// an enveloped channel after n clocks sounds like the same channel at a constant volume
TEST(Apu, EnvelopeDecayAndLoop) {
    static const struct {
        int ch;
        int loop;
        int vol;
        int clocks;
    } CASES[] = {
        {0, 1, 0, 1},  {0, 1, 0, 16}, {0, 1, 0, 17}, {0, 1, 0, 20}, {0, 0, 0, 5}, {0, 0, 0, 16},
        {0, 0, 0, 17}, {0, 0, 0, 40}, {1, 1, 0, 18}, {1, 0, 2, 4},  {1, 0, 2, 7}, {1, 1, 1, 34},
        {2, 1, 0, 17}, {2, 0, 0, 17}, {2, 0, 0, 9},  {2, 1, 3, 70},
    };
    static const uint16_t BASE[3] = {0x4000, 0x4004, 0x400C};
    for (const auto &c : CASES) {
        int k = (c.clocks - 1) / (c.vol + 1);
        int level = c.loop ? 15 - k % 16 : (k > 15 ? 0 : 15 - k);
        uint16_t base = BASE[c.ch];
        samples got[2];
        for (int pass = 0; pass < 2; pass++) {
            core_power();
            put(0x4015, 0x0B);
            uint8_t ctl = (uint8_t)(c.loop << 5 | (pass ? 0x10 | level : c.vol));
            put(base, (uint8_t)(0x80 | ctl));
            put(base + 1, 0x08);
            put(base + 2, 0xC8);
            put(base + 3, 0x08);
            for (int i = 0; i < c.clocks; i++) put(0x4017, 0x80);
            got[pass] = run(7000);
        }
        EXPECT_EQ(got[0], got[1]) << "channel " << c.ch << " loop " << c.loop << " vol " << c.vol << " clocks "
                                  << c.clocks;
        EXPECT_EQ(silent(got[1]), level == 0);
    }
}

TEST(Apu, ChunkSizeDoesNotMatter) {
    static const int CHUNKS[] = {1, 2, 3, 7, 41, 997};
    core_power();
    tune();
    samples ref = run(60000, 60000);
    put(0x4017, 0x80);
    put(0x4004, 0x3A);
    samples ref2 = run(60000, 60000);
    ASSERT_FALSE(silent(ref));
    for (int ch : CHUNKS) {
        core_power();
        tune();
        EXPECT_EQ(run(60000, ch), ref) << "chunks of " << ch;
        put(0x4017, 0x80);
        put(0x4004, 0x3A);
        EXPECT_EQ(run(60000, ch), ref2) << "chunks of " << ch;
    }
}

// after a long silence every channel at its peak overshoots 16 bits; the sample holds at the top
TEST(Apu, LoudestSampleSaturates) {
    core_power();
    // the first noise shift turns the register from 1 into 0x4000, then the longest period holds it there
    put(0x400E, 0x0F);
    run_samples(100);
    put(0x4015, 0x0F);
    put(0x4000, 0xBF);
    put(0x4004, 0xBF);
    put(0x4002, 0x00);
    put(0x4006, 0x00);
    put(0x4003, 0xFA);
    put(0x4007, 0xFA);
    put(0x4008, 0xFF);
    put(0x400A, 0xFF);
    put(0x400B, 0xFF);
    put(0x400C, 0x3F);
    put(0x400F, 0xF8);
    put(0x4011, 0x7F);
    put(0x4017, 0x80);
    // Pulses on duty position 1, triangle one step down from its peak. Worked out by hand from the
    // mixer's weights (pulse 0.00752, triangle 0.00851, noise 0.00494, DMC 0.00335) and the
    // filter's pole 0.995, with 40000 as full scale:
    //   x = 30 x 0.00752 + 14 x 0.00851 + 15 x 0.00494 + 127 x 0.00335
    //     = 0.2256 + 0.11914 + 0.0741 + 0.42545 = 0.84429, and 40000 x = 33771.6, past 32767.
    // The levels hold, so the filter's output after k more samples is 33771.6 x 0.995^k:
    //   k 1: 33602.74   5 (0.975249): 32935.71   6 (0.970373): 32771.03   all saturated;
    //   k 7 (0.965521): 32607.18   8 (0.960693): 32444.14   10 (0.951110): 32120.51
    //   k 14 (0.932230): 31482.90, truncated toward zero
    run_samples(1);
    EXPECT_EQ(apu_buf[0], 32767);
    apu_n = 0;
    apu_run(600);
    ASSERT_GE(apu_n, 14);
    static const struct {
        int k;
        int16_t want;
    } AFTER[] = {{1, 32767}, {5, 32767}, {6, 32767}, {7, 32607}, {8, 32444}, {10, 32120}, {14, 31482}};
    for (const auto &a : AFTER) EXPECT_EQ(apu_buf[a.k - 1], a.want) << "sample " << a.k << " after the top";
    for (int k = 0; k < 6; k++) EXPECT_EQ(apu_buf[k], 32767) << "saturated until the decay takes it below";
}

// A register write at a cycle position of a run.
struct timed_write {
    int64_t at;
    uint16_t a;
    uint8_t d;
};

// writes that keep the channels busy: short lengths that run out, envelopes, sweeps that move and
// mute, small and zero periods, both sequencer modes, channels switched off and on again
static std::vector<timed_write> busy_script(uint32_t seed, int64_t total) {
    static const uint16_t REGS[] = {0x4000, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x4008,
                                    0x400A, 0x400B, 0x400C, 0x400E, 0x400F, 0x4011, 0x4015, 0x4017};
    std::mt19937 rng(seed);
    std::vector<timed_write> w;
    for (uint16_t a : {0x4015, 0x4003, 0x4007, 0x400B, 0x400F})
        w.push_back({0, a, (uint8_t)(a == 0x4015 ? 0x0F : 0x08)});
    for (int64_t at = 0; at < total;) {
        uint32_t r = rng();
        // mostly short gaps as a sound driver writes, sometimes long enough for the lengths to run out
        at += r % 4 == 0 ? 1 + rng() % 60000 : r % 4 == 1 ? 0 : 1 + rng() % 3000;
        uint16_t a = REGS[rng() % (sizeof REGS / sizeof REGS[0])];
        uint8_t d = (uint8_t)rng();
        if (a == 0x4015) d = rng() % 2 ? 0x0F : d;
        if (a == 0x4002 || a == 0x4006 || a == 0x400A) d = rng() % 3 ? d : (uint8_t)(rng() % 9);
        if ((a == 0x4003 || a == 0x4007 || a == 0x400B) && rng() % 3 == 0) d &= 0xF8;
        w.push_back({at, a, d});
    }
    return w;
}

// What a run shows: every sample, and the status byte after every call with when it was read.
struct run_view {
    samples s;
    std::vector<std::pair<int64_t, int>> status;
};

// Plays the script to `total` cycles. Between writes: one call up to the next write without `rng`;
// single cycles with `rng` null and `single` set; else calls whose bound is drawn anew each time,
// so tiny and huge calls mix.
static run_view play(const std::vector<timed_write> &w, int64_t total, std::mt19937 *rng, int single = 0) {
    static const int MOST[] = {1, 3, 50, 2000, 70000};
    run_view v;
    core_power();
    size_t i = 0;
    for (int64_t pos = 0; pos < total;) {
        for (; i < w.size() && w[i].at == pos; i++) put(w[i].a, w[i].d);
        int64_t next = i < w.size() && w[i].at < total ? w[i].at : total;
        while (pos < next) {
            int64_t c = next - pos;
            if (single) c = 1;
            if (rng) c = std::min<int64_t>(c, 1 + (*rng)() % MOST[(*rng)() % 5]);
            apu_run((int)c);
            v.s.insert(v.s.end(), apu_buf, apu_buf + apu_n);
            apu_n = 0;
            pos += c;
            v.status.push_back({pos, apu_read(0x4015)});
        }
    }
    return v;
}

// where two runs' samples first part, or -1; a whole vector in a failure message would drown it
static int64_t first_diff(const samples &a, const samples &b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; k++)
        if (a[k] != b[k]) return (int64_t)k;
    return a.size() == b.size() ? -1 : (int64_t)n;
}

// The Runner may hand over its cycles in calls of any size: any split of a run between two writes
// makes the same samples and length counters as one call, and as one cycle at a time; and those are
// still what the unit made when it stepped each cycle in turn (hashes recorded from that program).
TEST(Apu, AnySplitOfARunGivesTheSameRun) {
    const int64_t TOTAL = 1500000;
    static const uint32_t RECORDED[] = {0x000025A6, 0x26D7BF73, 0x7CB0D65F};
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::vector<timed_write> w = busy_script(seed, TOTAL);
        run_view whole = play(w, TOTAL, nullptr);
        ASSERT_FALSE(silent(whole.s));
        ASSERT_EQ((int64_t)whole.s.size(), TOTAL * 44100 / 1789773);

        run_view cycles = play(w, TOTAL, nullptr, 1);
        std::vector<int> by_cycle(TOTAL + 1, -1);
        int on = 0, off = 0;
        for (auto &st : cycles.status) {
            by_cycle[st.first] = st.second;
            on |= st.second;
            off |= ~st.second & 15;
        }
        EXPECT_EQ(first_diff(cycles.s, whole.s), -1) << "seed " << seed;
        // every channel's length both loads and runs out
        EXPECT_EQ(on, 15);
        EXPECT_EQ(off, 15) << "seed " << seed;
        std::vector<uint8_t> bytes;
        for (int16_t x : cycles.s) {
            bytes.push_back((uint8_t)x);
            bytes.push_back((uint8_t)((uint16_t)x >> 8));
        }
        for (int64_t k = 1; k <= TOTAL; k++) bytes.push_back((uint8_t)by_cycle[k]);
        EXPECT_EQ(fnv1a(bytes.data(), bytes.size(), FNV_BASIS), RECORDED[seed - 1]) << "seed " << seed;

        for (uint32_t split = 10; split < 13; split++) {
            std::mt19937 rng(seed * 100 + split);
            run_view got = play(w, TOTAL, &rng);
            EXPECT_EQ(first_diff(got.s, whole.s), -1) << "seed " << seed << " split " << split;
            int bad = 0;
            for (auto &st : got.status)
                if (by_cycle[st.first] != st.second && bad++ < 3)
                    ADD_FAILURE() << "seed " << seed << " split " << split << ": status " << st.second << " at cycle "
                                  << st.first << ", one cycle at a time gives " << by_cycle[st.first];
            EXPECT_GT(got.status.size(), whole.status.size()) << "the split made no extra calls";
        }
    }
}

// High notes: pulses down to the shortest period that sounds, where more than one duty step and
// more than one level change fall between two samples; the triangle down to period 2; the noise at
// its four fastest rates, worked out sample by sample; constant and decaying volumes, all duties,
// the sequencer in both modes. Every sample and status byte of a run in one call between writes, and
// of runs split at random, is what one cycle at a time gives.
TEST(Apu, HighNotesPlayAsOneCycleAtATime) {
    const int64_t TOTAL = 700000;
    for (uint32_t seed : {7u, 8u, 9u}) {
        std::mt19937 rng(seed);
        std::vector<timed_write> w;
        for (uint16_t a : {0x4015, 0x4003, 0x4007, 0x400B, 0x400F})
            w.push_back({0, a, (uint8_t)(a == 0x4015 ? 0x0F : 0x08)});
        for (int64_t at = 0; at < TOTAL;) {
            at += rng() % 2 ? 1 + rng() % 8000 : 0;
            uint32_t r = rng();
            uint8_t d = (uint8_t)rng();
            switch (r % 9) {
            case 0: w.push_back({at, (uint16_t)(0x4000 + 4 * (rng() % 2)), d}); break;
            case 1: w.push_back({at, (uint16_t)(0x4002 + 4 * (rng() % 2)), (uint8_t)(8 + rng() % 40)}); break;
            case 2: w.push_back({at, (uint16_t)(0x4003 + 4 * (rng() % 2)), (uint8_t)(d & 0xF8)}); break;
            case 3: w.push_back({at, 0x400A, (uint8_t)(rng() % 60)}); break;
            case 4: w.push_back({at, 0x400B, (uint8_t)(d & 0xF8)}); break;
            case 5: w.push_back({at, 0x400E, (uint8_t)((d & 0x80) | rng() % 4)}); break;
            case 6: w.push_back({at, 0x400C, d}); break;
            case 7: w.push_back({at, 0x4008, (uint8_t)(d | 0x80)}); break;
            default:
                w.push_back({at, rng() % 2 ? (uint16_t)0x4017 : (uint16_t)0x4015, rng() % 2 ? d : (uint8_t)0x0F});
                break;
            }
        }
        run_view cycles = play(w, TOTAL, nullptr, 1);
        ASSERT_FALSE(silent(cycles.s));
        run_view whole = play(w, TOTAL, nullptr);
        EXPECT_EQ(first_diff(whole.s, cycles.s), -1) << "seed " << seed;
        std::mt19937 split(seed);
        run_view got = play(w, TOTAL, &split);
        EXPECT_EQ(first_diff(got.s, cycles.s), -1) << "seed " << seed << " split";
        std::vector<int> by_cycle(TOTAL + 1, -1);
        for (auto &st : cycles.status) by_cycle[st.first] = st.second;
        int bad = 0;
        for (auto &st : got.status) bad += by_cycle[st.first] != st.second;
        EXPECT_EQ(bad, 0) << "seed " << seed << ": status bytes unlike one cycle at a time";
    }
}

static uint8_t saved_buf[4096];
static st_place saved_places[256];

// Saves the unit's state into saved_buf: where the named field stands in it (null if nowhere), and
// the state's size in bytes.
static const st_place *save_find(const char *name, uint32_t *bytes) {
    st_rec save{};
    save.p = saved_buf;
    save.cap = sizeof saved_buf;
    save.list = saved_places;
    save.list_cap = 256;
    apu_state(&save);
    *bytes = save.n;
    for (uint32_t i = 0; i < save.listed && i < save.list_cap; i++)
        if (!strcmp(saved_places[i].name, name)) return &saved_places[i];
    return nullptr;
}

// Puts one field of the unit's own state at the given bytes, as a loaded file may.
static void set_field(const char *name, const void *val, uint32_t size) {
    uint32_t bytes = 0;
    const st_place *at = save_find(name, &bytes);
    ASSERT_NE(at, nullptr) << name;
    ASSERT_EQ(at->size, size);
    memcpy(saved_buf + at->at, val, size);
    st_rec load{};
    load.p = saved_buf;
    load.cap = bytes;
    load.load = 1;
    apu_state(&load);
    ASSERT_EQ(load.bad, 0) << "a state with " << name << " changed is refused";
}

static void set_phase(int32_t acc) { set_field("samp_acc", &acc, 4); }

// Copies one field out of the unit's own state.
static void get_field(const char *name, void *val, uint32_t size) {
    uint32_t bytes = 0;
    const st_place *at = save_find(name, &bytes);
    ASSERT_NE(at, nullptr) << name;
    ASSERT_EQ(at->size, size);
    memcpy(val, saved_buf + at->at, size);
}

// The filter's value after a silence, as a state keeps it, is the same bit for bit from one call as
// from one cycle at a time: from values on both sides of 1e-280, where the loops for held samples
// start to leave out the +0 addition, and into the values too small for a normal double.
TEST(Apu, SilenceLeavesTheFilterValueOfOneCycleAtATime) {
    static const double START[] = {0.5, -0.3, 2e-279, -2e-279, 5e-281, -1e-300, 3e-320};
    for (double y : START) {
        SCOPED_TRACE(y);
        uint64_t got[2];
        for (int single = 0; single < 2; single++) {
            core_power();
            run(1000);
            set_field("hp_y", &y, 8);
            samples s = run(300000, single ? 1 : 300000);
            ASSERT_GT(s.size(), 7000u);
            get_field("hp_y", &got[single], 8);
        }
        double moved;
        memcpy(&moved, &got[0], 8);
        EXPECT_NE(moved, y) << "the silence did not go through the filter";
        EXPECT_EQ(got[0], got[1]);
    }
}

// A filter output past full scale in a loaded state, in silence: the samples hold at the bound of
// their sign until the decay takes them inside. Sample k is 40000 x y x 0.995^k, truncated, where
// 0.995^39 = 0.8224323 (32897.3 for y 1, past 32767; 29607.6 for y 0.9), 0.995^40 = 0.8183201
// (32732.8; 29459.5) and 0.995^100 = 0.6057704 (24230.8; 21807.7).
TEST(Apu, FilterPastFullScaleSaturatesBothWays) {
    static const struct {
        double y;
        int16_t first, at39, at40, at100;
    } CASES[] = {
        {1.0, 32767, 32767, 32732, 24230},
        {-1.0, -32768, -32768, -32732, -24230},
        {-0.9, -32768, -29607, -29459, -21807},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.y);
        core_power();
        run(1000);
        set_field("hp_y", &c.y, 8);
        samples s = run(5000, 5000);
        ASSERT_GE(s.size(), 100u);
        EXPECT_EQ(s[0], c.first);
        EXPECT_EQ(s[38], c.at39);
        EXPECT_EQ(s[39], c.at40);
        EXPECT_EQ(s[99], c.at100);
    }
}

// A state may carry the phase up to a sample's worth past its bound, where the unit itself never
// leaves it between calls: the samples after it come on the cycles that one cycle at a time gives
// them, in one call as well (the first ones 39 cycles apart when the phase is far past). The noise
// at its shortest period moves every sample, so no held level evens the count out.
TEST(Apu, APhasePastItsBoundPlaysAsOneCycleAtATime) {
    static const int32_t PHASES[] = {(int32_t)CPU_HZ, (int32_t)CPU_HZ + 30000, (int32_t)CPU_HZ - 1 + SAMPLE_HZ};
    for (int32_t phase : PHASES) {
        samples got[2];
        for (int single = 0; single < 2; single++) {
            core_power();
            tune();
            put(0x400E, 0x00);
            run(5000);
            set_phase(phase);
            got[single] = run(3000, single ? 1 : 3000);
        }
        ASSERT_FALSE(silent(got[0]));
        EXPECT_EQ(first_diff(got[0], got[1]), -1) << "phase " << phase;
    }
}
