// stepped: the desktop programs' run control on a clock the test steps, for the tests of pacing,
// fast-forward, mute and rewind. Leaves out every window system: keys come from a schedule,
// pictures are counted, and the sound device plays at the stepped clock's pace into a file.
//   TEMBRIXO_STEPS   schedule: lines "t MS ACTION [N]" (at MS ms of the clock), "f FRAME ACTION [N]"
//                    (at the Runner's FRAMEth frame) or "d MS ACTION [N]" (MS ms after the line
//                    before); ACTION fast|rewind 1|0, pause, advance, mute, quit, stall N (the
//                    clock jumps N ms, as when the process is held), shot (F12), open PATH
//   TEMBRIXO_STEP_DATA   the data folder, none without it
//   TEMBRIXO_STEP_LOG    written: "frame N T" at each frame handed over, "present T note" at each
//                        picture shown, T in microseconds of the clock
//   TEMBRIXO_STEP_SOUND  with it a sound device paces the run and writes what it plays (16-bit
//                        samples); without it the timer paces
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core.h"
#include "desk.h"
#include "plat.h"
#include "runner.h"

static const int64_t TPS = 1000000; // the clock counts microseconds
static const int RATE = 44100;

struct step_event {
    int by_frame; // 1: at a frame of the Runner, 0: at a time of the clock, 2: after the last
    int64_t at;   // that frame, or that time in ms
    std::string what;
    std::string arg;
};

static int64_t ticks; // the stepped clock
static std::vector<step_event> plan;
static size_t done_events;    // events of the plan already given
static int64_t given_at;      // ms of the clock when the last one was given
static int frames;            // frames the Runner has handed over
static int fast, rewind_down; // keys held
static FILE *log_f;
static FILE *dev; // the device's output, or null for no device
static std::deque<int16_t> queued;
static int playing;               // the device started once three frames were queued
static int64_t play_from, played; // when it started, and samples played since
static int16_t faded[8192];

// the device plays RATE samples a second of the clock, silence when nothing is queued
static void advance_clock(int64_t us) {
    ticks += us;
    if (!dev || !playing) return;
    int64_t due = (ticks - play_from) * RATE / TPS;
    for (; played < due; played++) {
        int16_t s = 0;
        if (!queued.empty()) {
            s = queued.front();
            queued.pop_front();
        }
        fwrite(&s, 2, 1, dev);
    }
}

static void read_plan(const char *path) {
    FILE *f = path ? fopen(path, "r") : nullptr;
    if (!f) return;
    char kind[8], what[32];
    long long at;
    int used = 0;
    static char line[8192];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\n")] = 0;
        if (sscanf(line, "%7s %lld %31s %n", kind, &at, what, &used) < 3) continue;
        plan.push_back({kind[0] == 'f' ? 1 : kind[0] == 'd' ? 2 : 0, at, what, line + used});
    }
    fclose(f);
}

static void give_events(void) {
    while (done_events < plan.size()) {
        const step_event &e = plan[done_events];
        int64_t ms = ticks / 1000;
        if (e.by_frame == 1 ? frames < e.at : ms < (e.by_frame == 2 ? given_at + e.at : e.at)) return;
        done_events++;
        given_at = ms;
        int n = atoi(e.arg.c_str());
        if (e.what == "fast") fast = n;
        if (e.what == "rewind") rewind_down = n;
        if (e.what == "pause") desk_pause_key();
        if (e.what == "advance") desk_advance_key();
        if (e.what == "mute") desk_mute_key(lay_ms());
        // the process held: the device plays on meanwhile, into silence once its queue runs dry
        if (e.what == "stall") advance_clock((int64_t)n * 1000);
        if (e.what == "quit") desk_stop();
        if (e.what == "shot") desk_screenshot(plat_data_dir(), desk_shown(), lay_ms());
        if (e.what == "open") desk_ask(ASK_OPEN, e.arg.c_str(), lay_ms());
    }
}

const char *plat_data_dir(void) {
    const char *d = getenv("TEMBRIXO_STEP_DATA");
    return d ? d : "";
}
const char *plat_pick_rom(void) { return nullptr; }

int plat_init(int, int) {
    read_plan(getenv("TEMBRIXO_STEPS"));
    const char *l = getenv("TEMBRIXO_STEP_LOG"), *s = getenv("TEMBRIXO_STEP_SOUND");
    log_f = l ? fopen(l, "w") : nullptr;
    dev = s ? fopen(s, "wb") : nullptr;
    desk_run_start(TPS);
    desk_input_start(lay_ms());
    return 1;
}

// as the desktop layers do: a device that no longer takes sound gets no more than eight frames
void plat_audio(const int16_t *s, int n) {
    if (!dev) return;
    if (!desk_fast() && queued.size() >= (size_t)(8 * RATE / FRAME_RATE)) return;
    n = desk_sound(s, n, faded);
    for (int i = 0; i < n; i++) queued.push_back(faded[i]);
}

int plat_frame(const uint32_t *fb, uint8_t *pad) {
    frames++;
    if (log_f) fprintf(log_f, "frame %d %lld\n", frames, (long long)ticks);
    return desk_frame(fb, pad);
}

void plat_quit(void) {
    desk_input_quit();
    if (log_f) fclose(log_f);
    if (dev) fclose(dev);
}

void lay_pump(void) { give_events(); }
void lay_present(void) {
    const char *note = desk_note(lay_ms());
    if (log_f) fprintf(log_f, "present %lld %s\n", (long long)ticks, note ? note : "");
}
void lay_rest(int ms) { advance_clock((int64_t)ms * 1000); }
int64_t lay_ticks(void) { return ticks; }
uint32_t lay_ms(void) { return (uint32_t)(ticks / 1000); }
int lay_fast_held(void) { return fast; }
uint8_t lay_read_pad(void) { return 0; }
int lay_rewind_held(void) { return rewind_down; }
void lay_hush(void) { queued.clear(); }

// waits while more than three frames of sound are queued, as the desktop layers do
int lay_pace_sound(void) {
    if (!dev) return 0;
    const size_t ahead = (size_t)(3 * RATE / FRAME_RATE);
    if (queued.size() <= ahead) return 1;
    if (!playing) {
        playing = 1;
        play_from = ticks;
    }
    while (queued.size() > ahead) advance_clock(1000);
    return 1;
}

int main(int argc, char **argv) {
    if (!desk_options(&argc, argv)) return 1;
    if (!desk_input_options(&argc, argv)) return 1;
    return tembrixo_main(argc, argv);
}
