// apu: the sound unit: two pulses, triangle, noise, the DMC level, the frame sequencer and the mixer.
// Leaves out IRQs, DMC sample playback and the hardware's nonlinear mixing.
#include "apu.h"

#include <cmath>
#include <cstring>

#include "core.h"
#include "state.h"

// Every x86-64 CPU has SSE2, which converts two samples an instruction; elsewhere the plain loop,
// which TEMBRIXO_PLAIN_SIMD also asks for so that a build here can meet the references with it
#if (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)) && !defined(TEMBRIXO_PLAIN_SIMD)
#define APU_SSE2 1
#include <emmintrin.h>
#else
#define APU_SSE2 0
#endif

struct pulse {
    int32_t enabled, duty, halt, const_vol, vol, period, timer, seq, len;
    int32_t env_start, env_div, env_vol;
    int32_t sw_en, sw_period, sw_neg, sw_shift, sw_reload, sw_div;
};

struct triangle {
    int32_t enabled, halt, lin_reload, lin, lin_flag, period, timer, seq, len;
};

struct noise {
    int32_t enabled, halt, const_vol, vol, mode, period, timer, len;
    int32_t env_start, env_div, env_vol, lfsr;
};

static pulse pl[2];       // $4000-$4003, $4004-$4007
static triangle tri;      // $4008-$400B
static noise nz_ch;       // $400C-$400F
static int32_t dmc_level; // $4011

static int32_t fc_cyc, fc_step, fc_mode; // $4017
static int32_t odd;                      // cycle parity of the pulse and noise timers
static int32_t samp_acc;                 // resampler phase
static double hp_x, hp_y;                // high-pass filter
static int32_t pending;                  // cycles handed over by apu_owe and not run yet
// Everything above is machine state, none of it a cache of another part (pending is run before
// anything looks at the rest): apu_run keeps its shortcuts in locals for one call. It relies on what the registers can make: timers and periods
// never below 0, fc_step 0-3.

int16_t apu_buf[8192];
int32_t apu_n;

// clang-format off
static constexpr uint8_t DUTY[4][8] = {
    {0, 1, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {1, 0, 0, 1, 1, 1, 1, 1},
};
// clang-format on

// DUTY_RUN.at[d][i]: how many steps from position i of DUTY row d the next one with the other
// level comes
struct duty_runs {
    uint8_t at[4][8];
};

static constexpr duty_runs make_runs(void) {
    duty_runs r{};
    for (int d = 0; d < 4; d++)
        for (int i = 0; i < 8; i++) {
            int k = 1;
            while (k < 8 && DUTY[d][(i + k) & 7] == DUTY[d][i]) k++;
            r.at[d][i] = (uint8_t)k;
        }
    return r;
}

static constexpr duty_runs DUTY_RUN = make_runs();

static const uint16_t NOISEP[16] = {
    4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068,
};

// clang-format off
static const uint8_t LENGTHS[32] = {
    10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
    12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};
// clang-format on

// the resampler counts SAMPLE_HZ a cycle and makes a sample each time it passes the CPU clock
static const int32_t HZ = (int32_t)CPU_HZ;
// a run this short reaches at most one sample, and SAMPLE_HZ times it stays far inside 32 bits
static const uint32_t SHORT_RUN = (uint32_t)(HZ / SAMPLE_HZ + 1);
static const double HP_KEEP = 0.995;    // the high-pass filter keeps this much of its last output a sample
static const double OUT_GAIN = 40000.0; // the mix's full scale to 16-bit samples

// 2^j shifts of the noise register in one mode, by the register's low and high byte
struct noise_jump {
    uint16_t lo[256], hi[128];
};

static noise_jump jumps[2][16];  // [mode][j]
static uint8_t nz_run[256];      // for a register's low byte, the first shift that changes bit 0, or 8
static uint16_t nz_feed[2][128]; // [mode][low 7 bits]: the bit one shift brings in at the top
static int32_t tables_made;      // the two above are made on the first run

static inline int32_t jump(const noise_jump &t, int32_t r) { return t.lo[r & 0xFF] ^ t.hi[r >> 8]; }

static const int32_t S4[4] = {7457, 14913, 22371, 29829};
static const int32_t S5[4] = {7457, 14913, 22371, 37281};

static void quarter(void);
static void half(void);

void apu_power(void) {
    pl[0] = pl[1] = pulse();
    tri = triangle();
    nz_ch = noise();
    nz_ch.lfsr = 1;
    dmc_level = 0;
    fc_cyc = fc_step = fc_mode = 0;
    odd = 0;
    samp_acc = 0;
    hp_x = hp_y = 0.0;
    pending = 0;
    memset(apu_buf, 0, sizeof apu_buf);
    apu_n = 0;
}

static void pulse_write(pulse &p, int r, uint8_t d) {
    switch (r) {
    case 0:
        p.duty = d >> 6;
        p.halt = (d >> 5) & 1;
        p.const_vol = (d >> 4) & 1;
        p.vol = d & 15;
        break;
    case 1:
        p.sw_en = d >> 7;
        p.sw_period = (d >> 4) & 7;
        p.sw_neg = (d >> 3) & 1;
        p.sw_shift = d & 7;
        p.sw_reload = 1;
        break;
    case 2: p.period = (p.period & 0x700) | d; break;
    default:
        p.period = (p.period & 0xFF) | ((d & 7) << 8);
        if (p.enabled) p.len = LENGTHS[d >> 3];
        p.seq = 0;
        p.env_start = 1;
        break;
    }
}

void apu_write(uint16_t a, uint8_t d) {
    if (a < 0x4000 || a > 0x4017) return;
    apu_settle();
    if (a < 0x4008) {
        pulse_write(pl[(a >> 2) & 1], a & 3, d);
        return;
    }
    switch (a) {
    case 0x4008:
        tri.halt = d >> 7;
        tri.lin_reload = d & 0x7F;
        break;
    case 0x400A: tri.period = (tri.period & 0x700) | d; break;
    case 0x400B:
        tri.period = (tri.period & 0xFF) | ((d & 7) << 8);
        if (tri.enabled) tri.len = LENGTHS[d >> 3];
        tri.lin_flag = 1;
        break;
    case 0x400C:
        nz_ch.halt = (d >> 5) & 1;
        nz_ch.const_vol = (d >> 4) & 1;
        nz_ch.vol = d & 15;
        break;
    case 0x400E:
        nz_ch.mode = d >> 7;
        nz_ch.period = NOISEP[d & 15];
        break;
    case 0x400F:
        if (nz_ch.enabled) nz_ch.len = LENGTHS[d >> 3];
        nz_ch.env_start = 1;
        break;
    case 0x4011: dmc_level = d & 0x7F; break;
    case 0x4015:
        pl[0].enabled = d & 1;
        pl[1].enabled = (d >> 1) & 1;
        tri.enabled = (d >> 2) & 1;
        nz_ch.enabled = (d >> 3) & 1;
        if (!pl[0].enabled) pl[0].len = 0;
        if (!pl[1].enabled) pl[1].len = 0;
        if (!tri.enabled) tri.len = 0;
        if (!nz_ch.enabled) nz_ch.len = 0;
        break;
    case 0x4017:
        fc_cyc = 0;
        fc_step = 0;
        fc_mode = d >> 7;
        if (fc_mode) {
            quarter();
            half();
        }
        break;
    default: break;
    }
}

int apu_read(uint16_t) {
    apu_settle();
    int r = 0;
    if (pl[0].len > 0) r |= 1;
    if (pl[1].len > 0) r |= 2;
    if (tri.len > 0) r |= 4;
    if (nz_ch.len > 0) r |= 8;
    return r;
}

static void envelope(int32_t &start, int32_t &div, int32_t &level, int32_t vol, int32_t loop) {
    if (start) {
        start = 0;
        level = 15;
        div = vol;
    } else if (div > 0) {
        div--;
    } else {
        div = vol;
        if (level > 0)
            level--;
        else if (loop)
            level = 15;
    }
}

static void quarter(void) {
    for (int i = 0; i < 2; i++) envelope(pl[i].env_start, pl[i].env_div, pl[i].env_vol, pl[i].vol, pl[i].halt);
    envelope(nz_ch.env_start, nz_ch.env_div, nz_ch.env_vol, nz_ch.vol, nz_ch.halt);
    if (tri.lin_flag)
        tri.lin = tri.lin_reload;
    else if (tri.lin > 0)
        tri.lin--;
    if (!tri.halt) tri.lin_flag = 0;
}

// pulse 1 negates in ones' complement, pulse 2 in two's complement
static int32_t sweep_target(int i) {
    const pulse &p = pl[i];
    int32_t change = p.period >> p.sw_shift;
    if (!p.sw_neg) return p.period + change;
    return p.period - change - (1 - i);
}

static void half(void) {
    for (int i = 0; i < 2; i++) {
        pulse &p = pl[i];
        if (!p.halt && p.len > 0) p.len--;
        if (p.sw_div) {
            if (p.sw_reload) {
                p.sw_div = p.sw_period;
                p.sw_reload = 0;
            } else {
                p.sw_div--;
            }
        }
        if (!p.sw_div) {
            if (p.sw_en && p.sw_shift && p.period > 7) {
                int32_t t = sweep_target(i);
                if (t <= 0x7FF) p.period = t;
            }
            p.sw_div = p.sw_period;
            p.sw_reload = 0;
        }
    }
    if (!tri.halt && tri.len > 0) tri.len--;
    if (!nz_ch.halt && nz_ch.len > 0) nz_ch.len--;
}

// The fast-moving part of the channels, which apu_run keeps in locals between its events.
struct beat {
    int32_t tri_timer, tri_seq;
    int32_t pl_timer[2], pl_seq[2];
    int32_t nz_timer, lfsr;
    int32_t odd;
};

// What the slow part of the channels makes of their levels, worked out again after each sequencer
// step; it lives for one call of apu_run only.
struct voices {
    const uint8_t *duty[2]; // a pulse's DUTY row
    const uint8_t *run[2];  // and its DUTY_RUN row
    int32_t pl_vol[2];      // its level on a high duty step, 0 while it is muted
    int32_t tri_on, nz_vol; // the triangle sounds; the noise level while bit 0 of lfsr is 0
    double nz_part;         // the noise's part of the mix while bit 0 of lfsr is 0
    double dmc;             // the DMC level's part of the mix, which only a write moves
};

static void load(beat &b) {
    b.tri_timer = tri.timer;
    b.tri_seq = tri.seq;
    for (int i = 0; i < 2; i++) {
        b.pl_timer[i] = pl[i].timer;
        b.pl_seq[i] = pl[i].seq;
    }
    b.nz_timer = nz_ch.timer;
    b.lfsr = nz_ch.lfsr;
    b.odd = odd;
}

static void store(const beat &b) {
    tri.timer = b.tri_timer;
    tri.seq = b.tri_seq;
    for (int i = 0; i < 2; i++) {
        pl[i].timer = b.pl_timer[i];
        pl[i].seq = b.pl_seq[i];
    }
    nz_ch.timer = b.nz_timer;
    nz_ch.lfsr = b.lfsr;
    odd = b.odd;
}

// A timer over n ticks: above 0 a tick counts down, at 0 it reloads from period. Returns the reloads.
static inline int32_t count_down(int32_t &timer, int32_t period, int32_t n) {
    if (n <= timer) {
        timer -= n;
        return 0;
    }
    n -= timer + 1;
    if (n <= period) {
        timer = period - n;
        return 1;
    }
    timer = period - n % (period + 1);
    return 1 + n / (period + 1);
}

// k shifts of the noise register, up to 15 - tap at once: their feedback reads only bits that the
// register held before them
static inline int32_t shift_few(int32_t r, int32_t k, int32_t tap) {
    while (k > 0) {
        int32_t m = k < 15 - tap ? k : 15 - tap;
        int32_t f = (r ^ (r >> tap)) & ((1 << m) - 1);
        r = (r >> m) | (f << (15 - m));
        k -= m;
    }
    return r;
}

// A shift is linear over the register's bits, and so are 2^j of them: such a map is the XOR of
// what it makes of the register's low and high byte alone. A muted noise channel keeps shifting at
// up to one shift every other cycle, thousands a frame, which come to a few lookups this way.
static void make_tables(void) {
    for (int mode = 0; mode < 2; mode++) {
        int32_t col[15];
        for (int i = 0; i < 15; i++) col[i] = shift_few(1 << i, 1, mode ? 6 : 1);
        for (int j = 0; j < 16; j++) {
            noise_jump &t = jumps[mode][j];
            t.lo[0] = t.hi[0] = 0;
            for (int x = 1; x < 256; x++) {
                int low = x & -x, bit = 0;
                while (!((low >> bit) & 1)) bit++;
                t.lo[x] = (uint16_t)(t.lo[x & (x - 1)] ^ col[bit]);
                if (x < 128) t.hi[x] = (uint16_t)(t.hi[x & (x - 1)] ^ col[bit + 8]);
            }
            // twice this map is the next one
            for (int i = 0; i < 15; i++) col[i] = jump(t, jump(t, 1 << i));
        }
    }
    for (int x = 0; x < 256; x++) {
        int r = 1;
        while (r < 8 && !((x >> r ^ x) & 1)) r++;
        nz_run[x] = (uint8_t)r;
        if (x < 128)
            for (int mode = 0; mode < 2; mode++) nz_feed[mode][x] = (uint16_t)(((x ^ (x >> (mode ? 6 : 1))) & 1) << 14);
    }
    tables_made = 1;
}

static int32_t shift_far(int32_t r, int32_t k) {
    if (!tables_made) make_tables();
    const noise_jump *t = jumps[nz_ch.mode];
    for (; k >= 1 << 16; k -= 1 << 15) r = jump(t[15], r);
    for (int j = 0; k; j++, k >>= 1)
        if (k & 1) r = jump(t[j], r);
    return r;
}

static inline int32_t shift_noise(int32_t r, int32_t k) {
    return k < 16 ? shift_few(r, k, nz_ch.mode ? 6 : 1) : shift_far(r, k);
}

// The channels' timers over c cycles with no sequencer step among them, in three groups that may
// stand at different cycles: their reloads only move sequence positions, which depend on nothing
// that changes in between. The pulse and noise timers tick on the cycles that start with the
// parity at 0; p is the parity of the first of the c.
static inline void run_tri(beat &b, int32_t c) {
    int32_t k = count_down(b.tri_timer, tri.period, c);
    if (k && tri.len > 0 && tri.lin > 0) b.tri_seq = (b.tri_seq + k) & 31;
}

static inline void run_pulses(beat &b, int32_t c, int32_t p) {
    int32_t h = (c + 1 - p) >> 1;
    b.pl_seq[0] = (b.pl_seq[0] + count_down(b.pl_timer[0], pl[0].period, h)) & 7;
    b.pl_seq[1] = (b.pl_seq[1] + count_down(b.pl_timer[1], pl[1].period, h)) & 7;
}

static inline void run_noise(beat &b, int32_t c, int32_t p) {
    int32_t k = count_down(b.nz_timer, nz_ch.period, (c + 1 - p) >> 1);
    if (k) b.lfsr = shift_noise(b.lfsr, k);
}

static inline void run_timers(beat &b, int32_t n) {
    run_tri(b, n);
    run_pulses(b, n, b.odd);
    run_noise(b, n, b.odd);
    b.odd ^= n & 1;
}

static void levels(voices &v) {
    for (int i = 0; i < 2; i++) {
        const pulse &p = pl[i];
        v.duty[i] = DUTY[p.duty];
        v.run[i] = DUTY_RUN.at[p.duty];
        v.pl_vol[i] = 0;
        if (p.enabled && p.len > 0 && p.period > 7 && sweep_target(i) <= 0x7FF)
            v.pl_vol[i] = p.const_vol ? p.vol : p.env_vol;
    }
    v.tri_on = tri.len > 0 && tri.lin > 0 && tri.period >= 2;
    v.nz_vol = nz_ch.len > 0 ? (nz_ch.const_vol ? nz_ch.vol : nz_ch.env_vol) : 0;
    v.nz_part = v.nz_vol * 0.00494;
    v.dmc = dmc_level * 0.00335;
}

// Each group's part of the mix input, weighed as the mixer does; the input is their sum in the
// order pulses, triangle, noise, DMC, each product and sum the same double operation as ever.
static inline double pulse_part(const beat &b, const voices &v) {
    int32_t p1 = v.duty[0][b.pl_seq[0]] ? v.pl_vol[0] : 0;
    int32_t p2 = v.duty[1][b.pl_seq[1]] ? v.pl_vol[1] : 0;
    return (p1 + p2) * 0.00752;
}

static inline double tri_part(const beat &b, const voices &v) {
    int32_t t = 0;
    if (v.tri_on) t = b.tri_seq < 16 ? 15 - b.tri_seq : b.tri_seq - 16;
    return t * 0.00851;
}

static inline double noise_part(const beat &b, const voices &v) { return b.lfsr & 1 ? 0.0 : v.nz_part; }

// the cycle a silent group changes its level at: far past the end of any stretch
static const int32_t EVER = 1 << 30;

static inline int16_t to16(double y) {
    // the mix can overshoot 16 bits after a long silence; saturating avoids a wrapped click
#if APU_SSE2
    // bounded before the conversion, which then truncates to what the plain bounds after it give
    // (the filter's values stay far inside 32 bits)
    __m128d s = _mm_set_sd(y * OUT_GAIN);
    s = _mm_min_sd(s, _mm_set_sd(32767.0));
    s = _mm_max_sd(s, _mm_set_sd(-32768.0));
    return (int16_t)_mm_cvttsd_si32(s);
#else
    int32_t s = (int32_t)(y * OUT_GAIN);
    s = s > 32767 ? 32767 : s;
    s = s < -32768 ? -32768 : s;
    return (int16_t)s;
#endif
}

// k samples while the filter's input stands still, its output fitting 16 bits and only shrinking:
// each output is the last times HP_KEEP plus the input's step, +0, which changes the product only
// when it is 0 (a -0 turns +0). From a magnitude of 1e-280 on, 8192 samples stay far from 0, so
// that addition can go there.
static inline double fade(double hy, int16_t *out, int32_t k) {
    int32_t i = 0;
    if (std::fabs(hy) >= 1e-280 && k <= 8192) {
#if APU_SSE2
        // four at a time: the same products, truncated alike, and narrowed where they all fit
        const __m128d gain = _mm_set1_pd(OUT_GAIN);
        for (; i + 4 <= k; i += 4) {
            const double a = hy * HP_KEEP, b = a * HP_KEEP, c = b * HP_KEEP;
            hy = c * HP_KEEP;
            const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_set_pd(b, a), gain));
            const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_set_pd(hy, c), gain));
            const __m128i all = _mm_unpacklo_epi64(lo, hi);
            _mm_storel_epi64((__m128i *)(out + i), _mm_packs_epi32(all, all));
        }
#endif
        for (; i < k; i++) {
            hy = hy * HP_KEEP;
            out[i] = (int16_t)(int32_t)(hy * OUT_GAIN);
        }
    }
    for (; i < k; i++) {
        hy = 0.0 + hy * HP_KEEP;
        out[i] = (int16_t)(int32_t)(hy * OUT_GAIN);
    }
    return hy;
}

// n samples' filtering while the input stands still, their outputs dropped (a full buffer, or an
// output already at 0); the +0 goes where the output cannot reach 0, as in fade()
static inline double decay(double hy, int32_t n) {
    int32_t i = 0;
    if (std::fabs(hy) >= 1e-280 && n <= 8192) {
        for (; i + 4 <= n; i += 4) hy = hy * HP_KEEP * HP_KEEP * HP_KEEP * HP_KEEP;
        for (; i < n; i++) hy = hy * HP_KEEP;
    }
    for (; i < n; i++) hy = 0.0 + hy * HP_KEEP;
    return hy;
}

// m samples of one mix input x, each through the filter in turn; a full buffer drops the samples
// but not their filtering. After the first sample the filter's input stands still, and when its
// output then repeats itself exactly (silence, or a decay that rounding holds) so do all the rest.
static void samples(double x, int32_t m) {
    double hx = hp_x, hy = hp_y;
    int32_t keep = 8192 - apu_n;
    if (keep > m) keep = m;
    if (keep < 0) keep = 0;
    int16_t *out = apu_buf + apu_n;
    apu_n += keep;
    int32_t i = 0;
    if (hx != x) {
        hy = (x - hx) + hy * HP_KEEP;
        hx = x;
        if (keep) out[0] = to16(hy);
        i = 1;
    }
    if (i < m) {
        double y = (x - hx) + hy * HP_KEEP;
        if (y == hy) {
            // +0 after -0 is the one change that this lets through, and it holds from there
            hy = y;
            int16_t s = to16(y);
            for (; i < keep; i++) out[i] = s;
            i = m;
        }
    }
    const double dx = x - hx; // the filter's input step, +0 from here on
    // the output only shrinks towards 0 from here: once a sample fits 16 bits the rest do (below
    // 0.8191 it does, 32764 at most), and once one truncates to 0 the rest do (they still go
    // through the filter)
    while (i < keep && !(std::fabs(hy) < 0.8191)) {
        hy = dx + hy * HP_KEEP;
        out[i++] = to16(hy);
    }
    // a block at a time, up to one whose last sample is 0; the first block is one sample, which is
    // where a long silence already stands at 0
    if (i < keep) {
        hy = dx + hy * HP_KEEP;
        out[i] = (int16_t)(int32_t)(hy * OUT_GAIN);
        if (!out[i++]) {
            memset(out + i, 0, sizeof *out * (size_t)(keep - i));
            keep = i; // the rest still go through the filter below
        }
    }
    while (i < keep) {
        int32_t k = keep - i < 32 ? keep - i : 32;
        hy = fade(hy, out + i, k);
        i += k;
        if (!out[i - 1]) {
            memset(out + i, 0, sizeof *out * (size_t)(keep - i));
            break;
        }
    }
    if (i < m) hy = decay(hy, m - i);
    hp_x = hx;
    hp_y = hy;
}

// A hold of at least this many samples goes to samples(), whose checks for an output that stands
// still or has come to 0 pay for their setup only over long holds (those of a level held for good).
static const int32_t LONG_HOLD = 128;

// The noise steps this many cycles apart or closer (two per period + 1) changes its level about
// every sample: stretch() then works it out sample by sample, at less cost than an event.
static const int32_t FAST_NOISE = 16;

// n cycles with no sequencer step at the start of any, after lag cycles that the timers have yet
// to run: the samples made in them, each with the levels of its own cycle. A group's level holds
// for as many cycles as its timers, period and position tell; the samples in between take the mix
// input as it stands, and at the first sample past a hold only that group is run up to it and
// weighed again. With noisy at 1 the noise is run up to every sample instead. On return lag holds
// the cycles after the last sample, not yet run. With full at 0 the caller has made sure that the
// buffer takes every sample of the stretch.
template <int full, int noisy>
static void stretch(beat &b, const voices &v, int32_t n, int32_t &lag) {
    int32_t acc = samp_acc;
    int32_t ds = (HZ - 1 - acc) / SAMPLE_HZ + 1; // as when a cycle at a time finds acc past its bound
    if (ds < 1) ds = 1;
    if (ds > n) {
        lag += n;
        samp_acc = acc + SAMPLE_HZ * n;
        return;
    }
    run_timers(b, lag + ds);
    acc += SAMPLE_HZ * ds - HZ;
    // cycles count from that first sample on, up to the stretch's last, end
    const int32_t par = b.odd, end = n - ds;
    int32_t now = 0;
    double pa = pulse_part(b, v), ta = tri_part(b, v), na = noise_part(b, v);
    double pt = pa + ta, x = pt + na + v.dmc;
    double hx = hp_x, hy = hp_y;
    int16_t *out = apu_buf + apu_n, *const lim = apu_buf + 8192;
    hy = (x - hx) + hy * HP_KEEP;
    hx = x;
    if (!full || out < lim) *out++ = to16(hy);
    // a loaded state may leave acc past its bound after this first sample; the next ones count
    // their cycles as any sample does, every group run up to each
    int over = 0; // the stretch ends before the next sample
    while (acc >= SAMPLE_HZ) {
        ds = (HZ - 1 - acc) / SAMPLE_HZ + 1;
        if (ds < 1) ds = 1;
        if (ds > end - now) {
            over = 1;
            break;
        }
        acc += SAMPLE_HZ * ds - HZ;
        now += ds;
        run_timers(b, ds);
        pa = pulse_part(b, v);
        ta = tri_part(b, v);
        na = noise_part(b, v);
        pt = pa + ta;
        x = pt + na + v.dmc;
        hy = (x - hx) + hy * HP_KEEP;
        hx = x;
        if (!full || out < lim) *out++ = to16(hy);
    }
    // From here each group counts in cycles of the stretch: the cycle of its timers' next reload and
    // the first cycle with a new level. A pulse or the noise reloads on its (timer + 1)th tick, on a
    // cycle that starts with the parity at 0, and then every 2 (period + 1) cycles; the triangle on
    // its (timer + 1)th cycle and then every period + 1.
    const int32_t p0 = par ^ (now & 1);
    int32_t pr[2], pc[2], pq[2], pl_lv[2], ps[2];
    for (int i = 0; i < 2; i++) {
        ps[i] = 2 * (pl[i].period + 1);
        pr[i] = now + 1 + 2 * b.pl_timer[i] + p0;
        pq[i] = b.pl_seq[i];
        pl_lv[i] = v.duty[i][pq[i]] ? v.pl_vol[i] : 0;
        pc[i] = v.pl_vol[i] ? pr[i] + ps[i] * (v.run[i][pq[i]] - 1) : EVER;
    }
    int32_t pcut = pc[0] < pc[1] ? pc[0] : pc[1];
    const int32_t ts = tri.period + 1, tri_moves = tri.len > 0 && tri.lin > 0;
    int32_t tr = now + 1 + b.tri_timer, tq = b.tri_seq;
    int32_t tcut = v.tri_on ? tr + ((tq & 15) == 15 ? ts : 0) : EVER;
    const int32_t nz_span = 2 * (nz_ch.period + 1);
    const uint16_t *const feed = nz_feed[nz_ch.mode];
    int32_t nr = now + 1 + 2 * b.nz_timer + p0, lfsr = b.lfsr;
    int32_t ncut = !noisy && v.nz_vol ? nr + nz_span * (nz_run[lfsr & 0xFF] - 1) : EVER;
    // a fast noise counts the cycles up to its next shift from the current sample instead, and
    // shifts one step at a time
    int32_t nz_next = nr - now;
    while (!over) {
        int32_t until = pcut < tcut ? pcut : tcut;
        until = (ncut < until ? ncut : until) - 1; // the last cycle that keeps every level
        const int32_t stop = until < end ? until : end;
        int32_t d;
        if (!noisy) {
            // m samples on the next stop - now cycles, the last on the kth, take the mix input as it
            // stands; the one after them comes past the hold. Unsigned 32 bits hold these: a
            // stretch is at most 37281 cycles, and acc below SAMPLE_HZ here.
            const uint32_t span = (uint32_t)(stop - now), ua = (uint32_t)acc;
            const uint32_t um = (ua + (uint32_t)SAMPLE_HZ * span) / (uint32_t)HZ;
            const int32_t m = (int32_t)um;
            if (m) {
                const uint32_t uk = (um * (uint32_t)HZ - ua + (uint32_t)SAMPLE_HZ - 1) / (uint32_t)SAMPLE_HZ;
                if (m >= LONG_HOLD) {
                    hp_x = hx;
                    hp_y = hy;
                    apu_n = (int32_t)(out - apu_buf);
                    samples(x, m);
                    hy = hp_y;
                    out = apu_buf + apu_n;
                } else {
                    const double dx = x - hx; // +0: the filter's input stands still
                    int32_t keep = m, i = 0;
                    if (full && keep > lim - out) keep = lim > out ? (int32_t)(lim - out) : 0;
                    // the output only shrinks from here: below 0.8191 it fits 16 bits, as in samples()
                    if (std::fabs(hy) < 0.8191) {
                        hy = fade(hy, out, keep);
                        i = keep;
                    }
                    for (; i < keep; i++) {
                        hy = dx + hy * HP_KEEP;
                        out[i] = to16(hy);
                    }
                    for (; i < m; i++) hy = dx + hy * HP_KEEP;
                    out += keep;
                }
                acc = (int32_t)(ua + (uint32_t)SAMPLE_HZ * uk - um * (uint32_t)HZ);
                now += (int32_t)uk;
            }
            // below SAMPLE_HZ, acc reaches HZ in 40 or 41 cycles
            d = acc + 40 * SAMPLE_HZ >= HZ ? 40 : 41;
            acc += SAMPLE_HZ * d - HZ;
            now += d;
        } else {
            // the samples while the pulses and the triangle hold, the noise run up to each; the mix
            // input is one of two sums, by the noise's bit 0
            const double xs[2] = {pt + v.nz_part + v.dmc, pt + 0.0 + v.dmc};
            for (;;) {
                d = acc + 40 * SAMPLE_HZ >= HZ ? 40 : 41;
                acc += SAMPLE_HZ * d - HZ;
                now += d;
                if (now > stop) break;
                for (nz_next -= d; nz_next <= 0; nz_next += nz_span) lfsr = (lfsr >> 1) | feed[lfsr & 0x7F];
                x = xs[lfsr & 1];
                hy = (x - hx) + hy * HP_KEEP;
                hx = x;
                if (!full || out < lim) *out++ = to16(hy);
            }
        }
        if (now > end) {
            // that sample comes after the stretch
            now -= d;
            acc -= SAMPLE_HZ * d - HZ;
            break;
        }
        if (now >= pcut) {
            // a pulse's level changes on the reload that ends its run of equal duty steps; more
            // reloads may come before the sample
            for (int i = 0; i < 2; i++)
                if (now >= pc[i]) {
                    pq[i] = (pq[i] + v.run[i][pq[i]]) & 7;
                    for (pr[i] = pc[i] + ps[i]; pr[i] <= now; pr[i] += ps[i]) pq[i] = (pq[i] + 1) & 7;
                    pl_lv[i] = v.duty[i][pq[i]] ? v.pl_vol[i] : 0;
                    pc[i] = pr[i] + ps[i] * (v.run[i][pq[i]] - 1);
                }
            pcut = pc[0] < pc[1] ? pc[0] : pc[1];
            pa = (pl_lv[0] + pl_lv[1]) * 0.00752;
        }
        if (now >= tcut) {
            // the triangle's level changes on every reload but the one from its top or its bottom
            do {
                tq = (tq + 1) & 31;
                tr += ts;
            } while (tr <= now);
            tcut = tr + ((tq & 15) == 15 ? ts : 0);
            ta = (tq < 16 ? 15 - tq : tq - 16) * 0.00851;
        }
        if (noisy) {
            for (nz_next -= d; nz_next <= 0; nz_next += nz_span) lfsr = (lfsr >> 1) | feed[lfsr & 0x7F];
            na = lfsr & 1 ? 0.0 : v.nz_part;
        } else if (now >= ncut) {
            // the jth shift brings bit j down to bit 0
            int32_t k = nz_run[lfsr & 0xFF];
            for (nr = ncut + nz_span; nr <= now; nr += nz_span) k++;
            lfsr = shift_noise(lfsr, k);
            ncut = nr + nz_span * (nz_run[lfsr & 0xFF] - 1);
            na = lfsr & 1 ? 0.0 : v.nz_part;
        }
        pt = pa + ta;
        x = pt + na + v.dmc;
        hy = (x - hx) + hy * HP_KEEP;
        hx = x;
        if (!full || out < lim) *out++ = to16(hy);
    }
    // every group's timers up to the stretch's last sample
    const int32_t pn = par ^ (now & 1);
    for (int i = 0; i < 2; i++) {
        if (pr[i] <= now) {
            int32_t k = (now - pr[i]) / ps[i] + 1;
            pq[i] += k;
            pr[i] += k * ps[i];
        }
        b.pl_seq[i] = pq[i] & 7;
        b.pl_timer[i] = (pr[i] - now - 1 - pn) >> 1;
    }
    if (tr <= now) {
        int32_t k = (now - tr) / ts + 1;
        if (tri_moves) tq += k;
        tr += k * ts;
    }
    b.tri_seq = tq & 31;
    b.tri_timer = tr - now - 1;
    if (noisy) {
        b.lfsr = lfsr;
        b.nz_timer = (nz_next - 1 - pn) >> 1;
    } else {
        if (nr <= now) {
            int32_t k = (now - nr) / nz_span + 1;
            lfsr = shift_noise(lfsr, k);
            nr += k * nz_span;
        }
        b.lfsr = lfsr;
        b.nz_timer = (nr - now - 1 - pn) >> 1;
    }
    b.odd = pn;
    hp_x = hx;
    hp_y = hy;
    apu_n = (int32_t)(out - apu_buf);
    samp_acc = acc + SAMPLE_HZ * (end - now);
    lag = end - now;
}

// n cycles as above, with the buffer checked sample by sample only when it may fill up (samples
// come 40 or 41 cycles apart, once 39 after a loaded phase past its bound), and the noise worked
// out every sample when it is fast
static inline void stretch_any(beat &b, const voices &v, int32_t n, int32_t &lag) {
    if (!v.pl_vol[0] && !v.pl_vol[1] && !v.tri_on && !v.nz_vol) {
        // nothing sounds: every sample takes the one mix input, and the timers wait for a step or
        // the end of the run
        int32_t m = (int32_t)((samp_acc + (int64_t)SAMPLE_HZ * n) / HZ);
        if (m) samples(pulse_part(b, v) + tri_part(b, v) + noise_part(b, v) + v.dmc, m);
        samp_acc = (int32_t)(samp_acc + (int64_t)SAMPLE_HZ * n - (int64_t)m * HZ);
        lag += n;
        return;
    }
    int fits = apu_n >= 0 && apu_n + n / 39 + 2 <= 8192, fast = v.nz_vol && nz_ch.period <= FAST_NOISE;
    if (fits && fast)
        stretch<0, 1>(b, v, n, lag);
    else if (fits)
        stretch<0, 0>(b, v, n, lag);
    else if (fast)
        stretch<1, 1>(b, v, n, lag);
    else
        stretch<1, 0>(b, v, n, lag);
}

// Runs from sequencer step to sequencer step, each stretch between them sample by sample. A call
// keeps nothing of its own beyond its end, so any split of a run into calls makes the same run.
void apu_run(int cycles) {
    const int32_t *steps = fc_mode ? S5 : S4;
    beat b;
    // most calls of a Runner that hands over each instruction's cycles end before any event
    if ((uint32_t)cycles < SHORT_RUN && samp_acc + SAMPLE_HZ * cycles < HZ && fc_cyc + cycles < steps[fc_step]) {
        if (!cycles) return;
        load(b);
        run_timers(b, cycles);
        store(b);
        fc_cyc += cycles;
        samp_acc += SAMPLE_HZ * cycles;
        return;
    }
    if (!tables_made) make_tables();
    load(b);
    voices v;
    levels(v);
    int32_t left = cycles;
    int32_t lag = 0; // cycles the timers have yet to run: only a sample or a step looks at them
    while (left > 0) {
        int32_t df = steps[fc_step] - fc_cyc; // cycles up to and including the next step's
        int32_t n = df >= 1 && df <= left ? df - 1 : left;
        stretch_any(b, v, n, lag);
        fc_cyc += n;
        left -= n;
        if (!left) break;
        // the step comes at the start of its cycle, before that cycle's timers and its sample
        run_timers(b, lag);
        lag = 0;
        fc_cyc++;
        quarter();
        if (fc_step & 1) half();
        if (fc_step == 3) {
            fc_step = 0;
            fc_cyc = 0;
        } else {
            fc_step++;
        }
        levels(v);
        stretch_any(b, v, 1, lag);
        left--;
    }
    run_timers(b, lag);
    store(b);
}

// Nothing outside the unit sees its cycles run until a register access, a state or the frame's
// end asks for its samples, so they wait here: one run for many makes what many runs make.
void apu_owe(uint32_t cycles) { pending += (int32_t)cycles; }

void apu_settle(void) {
    int32_t c = pending;
    pending = 0;
    apu_run(c);
}

// Everything of the sound unit that decides what comes next, filter and resampler included, as
// states hold it: each channel's record by its own table.
// clang-format off
static const st_field PULSE_FIELDS[] = {
    st_member("enabled", offsetof(pulse, enabled), ST_I32, 0, 1),
    st_member("duty", offsetof(pulse, duty), ST_I32, 0, 3),
    st_member("halt", offsetof(pulse, halt), ST_I32, 0, 1),
    st_member("const_vol", offsetof(pulse, const_vol), ST_I32, 0, 1),
    st_member("vol", offsetof(pulse, vol), ST_I32, 0, 15),
    st_member("period", offsetof(pulse, period), ST_I32, 0, 0x7FF),
    st_member("timer", offsetof(pulse, timer), ST_I32, 0, 0x7FF),
    st_member("seq", offsetof(pulse, seq), ST_I32, 0, 7),
    st_member("len", offsetof(pulse, len), ST_I32, 0, 254),
    st_member("env_start", offsetof(pulse, env_start), ST_I32, 0, 1),
    st_member("env_div", offsetof(pulse, env_div), ST_I32, 0, 15),
    st_member("env_vol", offsetof(pulse, env_vol), ST_I32, 0, 15),
    st_member("sw_en", offsetof(pulse, sw_en), ST_I32, 0, 1),
    st_member("sw_period", offsetof(pulse, sw_period), ST_I32, 0, 7),
    st_member("sw_neg", offsetof(pulse, sw_neg), ST_I32, 0, 1),
    st_member("sw_shift", offsetof(pulse, sw_shift), ST_I32, 0, 7),
    st_member("sw_reload", offsetof(pulse, sw_reload), ST_I32, 0, 1),
    st_member("sw_div", offsetof(pulse, sw_div), ST_I32, 0, 7),
};

static const st_field TRIANGLE_FIELDS[] = {
    st_member("enabled", offsetof(triangle, enabled), ST_I32, 0, 1),
    st_member("halt", offsetof(triangle, halt), ST_I32, 0, 1),
    st_member("lin_reload", offsetof(triangle, lin_reload), ST_I32, 0, 127),
    st_member("lin", offsetof(triangle, lin), ST_I32, 0, 127),
    st_member("lin_flag", offsetof(triangle, lin_flag), ST_I32, 0, 1),
    st_member("period", offsetof(triangle, period), ST_I32, 0, 0x7FF),
    st_member("timer", offsetof(triangle, timer), ST_I32, 0, 0x7FF),
    st_member("seq", offsetof(triangle, seq), ST_I32, 0, 31),
    st_member("len", offsetof(triangle, len), ST_I32, 0, 254),
};

static const st_field NOISE_FIELDS[] = {
    st_member("enabled", offsetof(noise, enabled), ST_I32, 0, 1),
    st_member("halt", offsetof(noise, halt), ST_I32, 0, 1),
    st_member("const_vol", offsetof(noise, const_vol), ST_I32, 0, 1),
    st_member("vol", offsetof(noise, vol), ST_I32, 0, 15),
    st_member("mode", offsetof(noise, mode), ST_I32, 0, 1),
    st_member("period", offsetof(noise, period), ST_I32, 0, 4068),
    st_member("timer", offsetof(noise, timer), ST_I32, 0, 4068),
    st_member("len", offsetof(noise, len), ST_I32, 0, 254),
    st_member("env_start", offsetof(noise, env_start), ST_I32, 0, 1),
    st_member("env_div", offsetof(noise, env_div), ST_I32, 0, 15),
    st_member("env_vol", offsetof(noise, env_vol), ST_I32, 0, 15),
    st_member("lfsr", offsetof(noise, lfsr), ST_I32, 0, 0x7FFF),
};

static const st_field APU_FIELDS[] = {
    st_record("pl[0]", &pl[0], PULSE_FIELDS),
    st_record("pl[1]", &pl[1], PULSE_FIELDS),
    st_record("tri", &tri, TRIANGLE_FIELDS),
    st_record("nz_ch", &nz_ch, NOISE_FIELDS),
    st_val("dmc_level", &dmc_level, ST_I32, 0, 127),
    st_val("fc_cyc", &fc_cyc, ST_I32),
    st_val("fc_step", &fc_step, ST_I32, 0, 3),
    st_val("fc_mode", &fc_mode, ST_I32, 0, 1),
    st_val("odd", &odd, ST_I32, 0, 1),
    st_val("samp_acc", &samp_acc, ST_I32, 0, HZ - 1 + SAMPLE_HZ),
    // a filter value that is no number would reach the 16-bit conversion
    st_val("hp_x", &hp_x, ST_F64, -1000, 1000),
    st_val("hp_y", &hp_y, ST_F64, -1000, 1000),
};
// clang-format on

void apu_state(st_rec *r) {
    // what is owed is run before the unit is copied out; a load comes after such a copy, and
    // must not run the unit on fields a refused state has just put there
    if (!r->load) apu_settle();
    st_fields(r, APU_FIELDS);
    // the sequencer stands at or past its last step and short of its next one, in its mode's list:
    // a count past the next step would never meet it; its step and mode index the lists only once
    // every field so far is in range
    if (!r->bad) {
        const int32_t *steps = fc_mode ? S5 : S4;
        st_check(r, fc_cyc >= (fc_step ? steps[fc_step - 1] : 0) && fc_cyc < steps[fc_step]);
    }
}
