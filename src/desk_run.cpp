// desk_run: the run control both desktop layers share: pause, frame advance, fast-forward,
// rewind, mute and the pacing of frames by the timer. Leaves out the window systems, reached
// through the lay_ services each layer defines.
#include <cstdio>

#include "ahead.h"
#include "core.h"
#include "desk.h"
#include "ppu.h"
#include "rewind.h"
#include "runner.h"

static int64_t tps;           // its counter's ticks per second
static int64_t next_t;        // end of the current frame's slot (timer clock)
static int running = 1;       // cleared for good by a close request or Esc
static int paused;            // P or Pause holds the run
static int advance;           // one frame to run while paused
static int fast;              // fast-forward held: paced at turbo times real time, no sound
static uint32_t shown_frames; // frames presented, for skipping some while fast
static const uint32_t *shown; // frame last handed to desk_frame; never copied
static int muted;             // M took the sound away
static int rewinding;         // the rewind key is held: frames go backwards
static int ran_out;           // the history ran out during this rewind, and it was said
static int asked_before;      // the last call left an ask: this call ends no new frame
static int hushed;            // the sound was faded out, by fast-forward or mute
static int16_t last_sample;   // the last sample given to the device

void desk_run_start(int64_t ticks_per_second) {
    tps = ticks_per_second;
    next_t = lay_ticks();
}

void desk_stop(void) { running = 0; }
int desk_paused(void) { return paused; }
int desk_fast(void) { return fast; }
const uint32_t *desk_shown(void) { return shown; }
void desk_clock_now(void) { next_t = lay_ticks(); }

static void set_pause(int on) {
    paused = on;
    // what is already queued would go on playing into the pause
    if (on) lay_hush();
    if (!on) desk_clock_now();
}

void desk_pause_key(void) { set_pause(!paused); }

void desk_advance_key(void) {
    if (!paused)
        set_pause(1);
    else
        advance = 1;
}

// Only what the device is given goes: the machine makes every sample as before.
void desk_mute_key(uint32_t now_ms) {
    muted = !muted;
    note_show(muted ? "som desligado" : "som ligado", now_ms);
}

// the note over the picture: the last one shown, else the pause's own
const char *desk_note(uint32_t now_ms) {
    const char *text = note_now(now_ms);
    if (!text && rewinding) text = "voltando";
    if (!text && paused) text = "pausa";
    return text;
}

// Slots follow one another from a fixed start, so a late wake-up shortens the next wait and the
// rate holds on average.
static void wait_slot(int64_t period) {
    next_t = pace_next(next_t, lay_ticks(), period);
    while (lay_ticks() < next_t) lay_rest(1);
}

// One frame back, shown at real speed, with no sound; the sound comes back with a ramp.
static void rewind_step(void) {
    if (!rewinding) {
        rewinding = 1;
        ran_out = 0;
        lay_hush();
        hushed = 1;
        last_sample = 0;
        desk_clock_now();
    }
    if (rewind_back()) {
        // the picture of a frame run ahead belongs to the timeline left behind
        ahead_forget();
        shown = fb;
        desk_input_back();
    } else if (!ran_out) {
        note_show("fim do historico", lay_ms());
        ran_out = 1;
    }
    lay_present();
    wait_slot(frame_period(tps));
}

static void rewind_end(void) {
    rewinding = 0;
    desk_input_rewound(lay_ms());
    desk_clock_now();
}

int desk_frame(const uint32_t *pic, uint8_t *pad) {
    desk_answered(lay_ms());
    lay_pump();
    if (!running) return 0;
    shown = pic;
    if (!asked_before) rewind_keep(*pad);
    // while paused or rewinding the window lives on; the frame is handed back only to run one more
    while (running && ask == ASK_NONE && ((paused && !advance) || lay_rewind_held())) {
        if (lay_rewind_held()) {
            rewind_step();
        } else {
            if (rewinding) rewind_end();
            lay_present();
            lay_rest(15);
        }
        lay_pump();
    }
    if (rewinding) rewind_end();
    if (!running) return 0;
    asked_before = ask != ASK_NONE;
    advance = 0;
    int was_fast = fast;
    fast = !paused && lay_fast_held();
    if (!fast || shown_frames % 4 == 0) lay_present();
    shown_frames++;
    *pad = desk_pad(lay_read_pad(), *pad, lay_ms());
    if (fast) {
        if (!was_fast) desk_clock_now();
        if (turbo > 0) wait_slot(frame_period(tps) / turbo);
        return 1;
    }
    if (was_fast) desk_clock_now();
    if (!lay_pace_sound()) wait_slot(frame_period(tps));
    return 1;
}

// A frame's samples as the device gets them: none while paused, a ramp down to silence once
// fast-forward starts, and a ramp up when it ends. Muted, the device gets silence as long as
// the frame, so that it goes on pacing the run. Returns how many go to the device.
int desk_sound(const int16_t *s, int n, int16_t *out) {
    if (n <= 0 || paused) return 0;
    if (fast) {
        if (hushed) return 0;
        hushed = 1;
        n = fade_out(last_sample, out);
        last_sample = 0;
        return n;
    }
    if (n > SOUND_MAX) n = SOUND_MAX;
    if (muted) {
        int k = hushed ? 0 : fade_out(last_sample, out);
        if (n < k) n = k;
        for (int i = k; i < n; i++) out[i] = 0;
        hushed = 1;
        last_sample = 0;
        return n;
    }
    for (int i = 0; i < n; i++) out[i] = s[i];
    if (hushed) fade_in(out, n);
    hushed = 0;
    last_sample = out[n - 1];
    return n;
}
