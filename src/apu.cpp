// apu: the sound unit: two pulses, triangle, noise, the DMC level, the frame sequencer and the mixer.
// Leaves out IRQs, DMC sample playback and the hardware's nonlinear mixing.
#include "apu.h"

#include <cstring>

#include "core.h"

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

static pulse pl[2];          // $4000-$4003, $4004-$4007
static triangle tri;         // $4008-$400B
static noise nz_ch;          // $400C-$400F
static int32_t dmc_level;    // $4011

static int32_t fc_cyc, fc_step, fc_mode;  // $4017
static int32_t odd;                       // cycle parity of the pulse and noise timers
static int32_t samp_acc;                  // resampler phase
static double hp_x, hp_y;                 // high-pass filter

int16_t apu_buf[8192];
int32_t apu_n;

static const uint8_t DUTY[4][8] = {
    {0, 1, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {1, 0, 0, 1, 1, 1, 1, 1},
};

static const uint16_t NOISEP[16] = {
    4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068,
};

static const uint8_t LENGTHS[32] = {
    10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
    12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};

static const int32_t S4[4] = {7457, 14913, 22371, 29829};
static const int32_t S5[4] = {7457, 14913, 22371, 37281};

static void quarter(void);
static void half(void);

void apu_power(void)
{
    pl[0] = pl[1] = pulse();
    tri = triangle();
    nz_ch = noise();
    nz_ch.lfsr = 1;
    dmc_level = 0;
    fc_cyc = fc_step = fc_mode = 0;
    odd = 0;
    samp_acc = 0;
    hp_x = hp_y = 0.0;
    memset(apu_buf, 0, sizeof apu_buf);
    apu_n = 0;
}

static void pulse_write(pulse &p, int r, uint8_t d)
{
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
    case 2:
        p.period = (p.period & 0x700) | d;
        break;
    default:
        p.period = (p.period & 0xFF) | ((d & 7) << 8);
        if (p.enabled) p.len = LENGTHS[d >> 3];
        p.seq = 0;
        p.env_start = 1;
        break;
    }
}

void apu_write(uint16_t a, uint8_t d)
{
    if (a < 0x4000 || a > 0x4017) return;
    if (a < 0x4008) {
        pulse_write(pl[(a >> 2) & 1], a & 3, d);
        return;
    }
    switch (a) {
    case 0x4008:
        tri.halt = d >> 7;
        tri.lin_reload = d & 0x7F;
        break;
    case 0x400A:
        tri.period = (tri.period & 0x700) | d;
        break;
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
    case 0x4011:
        dmc_level = d & 0x7F;
        break;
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
    default:
        break;
    }
}

int apu_read(uint16_t)
{
    int r = 0;
    if (pl[0].len > 0) r |= 1;
    if (pl[1].len > 0) r |= 2;
    if (tri.len > 0) r |= 4;
    if (nz_ch.len > 0) r |= 8;
    return r;
}

static void envelope(int32_t &start, int32_t &div, int32_t &level, int32_t vol, int32_t loop)
{
    if (start) {
        start = 0;
        level = 15;
        div = vol;
    } else if (div > 0) {
        div--;
    } else {
        div = vol;
        if (level > 0) level--;
        else if (loop) level = 15;
    }
}

static void quarter(void)
{
    for (int i = 0; i < 2; i++) envelope(pl[i].env_start, pl[i].env_div, pl[i].env_vol, pl[i].vol, pl[i].halt);
    envelope(nz_ch.env_start, nz_ch.env_div, nz_ch.env_vol, nz_ch.vol, nz_ch.halt);
    if (tri.lin_flag) tri.lin = tri.lin_reload;
    else if (tri.lin > 0) tri.lin--;
    if (!tri.halt) tri.lin_flag = 0;
}

// pulse 1 negates in ones' complement, pulse 2 in two's complement
static int32_t sweep_target(int i)
{
    const pulse &p = pl[i];
    int32_t change = p.period >> p.sw_shift;
    if (!p.sw_neg) return p.period + change;
    return p.period - change - (1 - i);
}

static void half(void)
{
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

static void step_pulse(pulse &p)
{
    if (p.timer > 0) {
        p.timer--;
    } else {
        p.timer = p.period;
        p.seq = (p.seq + 1) & 7;
    }
}

static void step_noise(void)
{
    if (nz_ch.timer > 0) {
        nz_ch.timer--;
        return;
    }
    nz_ch.timer = nz_ch.period;
    int32_t fb = (nz_ch.lfsr ^ (nz_ch.lfsr >> (nz_ch.mode ? 6 : 1))) & 1;
    nz_ch.lfsr = (nz_ch.lfsr >> 1) | (fb << 14);
}

static int32_t pulse_level(int i)
{
    const pulse &p = pl[i];
    if (!p.enabled || p.len <= 0 || !DUTY[p.duty][p.seq] || p.period <= 7 || sweep_target(i) > 0x7FF) return 0;
    return p.const_vol ? p.vol : p.env_vol;
}

static void sample(void)
{
    int32_t p1 = pulse_level(0), p2 = pulse_level(1);
    int32_t t = 0;
    if (tri.len > 0 && tri.lin > 0 && tri.period >= 2) t = tri.seq < 16 ? 15 - tri.seq : tri.seq - 16;
    int32_t n = 0;
    if (nz_ch.len > 0 && !(nz_ch.lfsr & 1)) n = nz_ch.const_vol ? nz_ch.vol : nz_ch.env_vol;
    double x = (p1 + p2) * 0.00752 + t * 0.00851 + n * 0.00494 + dmc_level * 0.00335;
    double y = (x - hp_x) + hp_y * 0.995;
    hp_x = x;
    hp_y = y;
    if (apu_n > 8191) return;
    // the mix can overshoot 16 bits after a long silence; saturating avoids a wrapped click
    int32_t s = (int32_t)(y * 40000.0);
    if (s > 32767) s = 32767;
    if (s < -32768) s = -32768;
    apu_buf[apu_n++] = (int16_t)s;
}

void apu_run(int cycles)
{
    const int32_t *steps = fc_mode ? S5 : S4;
    for (int c = 0; c < cycles; c++) {
        if (++fc_cyc == steps[fc_step]) {
            quarter();
            if (fc_step & 1) half();
            if (fc_step == 3) {
                fc_step = 0;
                fc_cyc = 0;
            } else {
                fc_step++;
            }
        }
        if (tri.timer > 0) {
            tri.timer--;
        } else {
            tri.timer = tri.period;
            if (tri.len > 0 && tri.lin > 0) tri.seq = (tri.seq + 1) & 31;
        }
        if (!odd) {
            step_pulse(pl[0]);
            step_pulse(pl[1]);
            step_noise();
        }
        odd = 1 - odd;
        if (samp_acc + 44100 <= 1789772) {
            samp_acc += 44100;
            continue;
        }
        samp_acc += 44100 - 1789773;
        sample();
    }
}

// Everything of the sound unit that decides what comes next, filter and resampler included.
void apu_state(st_rec *r)
{
    st_bytes(r, pl, sizeof pl);
    st_bytes(r, &tri, sizeof tri);
    st_bytes(r, &nz_ch, sizeof nz_ch);
    st_bytes(r, &dmc_level, sizeof dmc_level);
    st_bytes(r, &fc_cyc, sizeof fc_cyc);
    st_bytes(r, &fc_step, sizeof fc_step);
    st_bytes(r, &fc_mode, sizeof fc_mode);
    st_bytes(r, &odd, sizeof odd);
    st_bytes(r, &samp_acc, sizeof samp_acc);
    st_bytes(r, &hp_x, sizeof hp_x);
    st_bytes(r, &hp_y, sizeof hp_y);
}
