// platform_web: the page's layer on Emscripten: the canvas, Web Audio, keys and game pad through
// the browser, the data folder in IndexedDB, and the batch mode. Leaves out the machine and the page.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "desk.h"
#include "files.h"
#include "plat.h"
#include "png.h"
#include "runner.h"
#include "script.h"

// what the page asked for on main's command line
static int batch;            // --lote: frames as fast as they run, the headless program's input
static int stepped;          // --passo: frames run only as the page grants them (tests)
static const char *demo_rom; // the game played when nothing is stored

static char data_dir[PATH_CAP]; // the data folder, kept in IndexedDB by the page; empty in batch mode
static uint32_t frame_no;       // frames handed to plat_frame
static int asked_last;          // the last frame left an ask, whose answer changes the stored files
static uint32_t runner_frames;  // frames as the Runner counts them, for its battery saves
static int save_due;            // the Runner writes the battery save before the next frame
static int keep_asked;          // the page is being hidden or closed: the battery save is due

// input
static struct held_key {
    char code[32];       // the key's place on the board, as the browser names it
    uint8_t bit;         // the controller bit it holds, chosen when it went down
} held[16];              // the keys down, at most this many
static int fast_key;     // the key left of 1 is down
static int rewind_key;   // R is down without Ctrl
static int r_of_restart; // the R of a Ctrl+R is still down: no rewind until it is let go
static int gesture;      // the player has pressed or clicked: sound may start

// the clocks: the browser's, or in step mode one the page steps
static uint64_t granted;   // frames the page allows in step mode
static uint64_t steps_run; // frames run in step mode, which is its clock
static int busy;           // a granted frame is under way
static int slept;          // the layer gave the browser a turn since the last pump

// sound
static int sound_on;             // the page's audio context is running
static int stalled;              // the context stopped taking sound; the timer paces from then on
static int16_t faded[SOUND_MAX]; // a frame's samples as they are queued

static char shots[] = "/capturas/"; // F12's pictures before the page hands them over
static int shots_n;                 // the last picture's number

static const double STALL_SECONDS = 0.5; // a wait without progress this long gives up on the sound

// The letters follow the keyboard layout (the key the browser reports); the other keys are
// places on the board (its code).
static const struct {
    const char *key, *code;
    uint8_t bit;
} KEYS[12] = {
    {"x", nullptr, BTN_A},
    {"z", nullptr, BTN_B},
    {nullptr, "ShiftRight", BTN_SELECT},
    {nullptr, "Tab", BTN_SELECT},
    {nullptr, "Backspace", BTN_SELECT},
    {nullptr, "Enter", BTN_START},
    {nullptr, "NumpadEnter", BTN_START},
    {nullptr, "Space", BTN_START},
    {nullptr, "ArrowUp", BTN_UP},
    {nullptr, "ArrowDown", BTN_DOWN},
    {nullptr, "ArrowLeft", BTN_LEFT},
    {nullptr, "ArrowRight", BTN_RIGHT},
};

// The standard mapping's buttons, in the positions XInput names
static const struct {
    int b;
    uint16_t bit;
} BUTTONS[10] = {
    {0, PAD_A},     {1, PAD_B},   {2, PAD_X},     {3, PAD_Y},     {8, PAD_BACK},
    {9, PAD_START}, {12, PAD_UP}, {13, PAD_DOWN}, {14, PAD_LEFT}, {15, PAD_RIGHT},
};

// ---- the page's side -------------------------------------------------------------------------

// The picture is 256 x 240 on the canvas; the page scales the canvas by whole multiples.
EM_JS(void, js_show, (const uint32_t *pic), {
    var c = Module.canvas;
    if (!c) return;
    if (!Module.ctx2d) {
        Module.ctx2d = c.getContext('2d');
        Module.img = Module.ctx2d.createImageData(256, 240);
    }
    var d = Module.img.data, p = pic >> 2;
    for (var i = 0; i < 256 * 240; i++) {
        var v = HEAPU32[p + i];
        d[4 * i] = (v >> 16) & 255;
        d[4 * i + 1] = (v >> 8) & 255;
        d[4 * i + 2] = v & 255;
        d[4 * i + 3] = 255;
    }
    Module.ctx2d.putImageData(Module.img, 0, 0);
});

// The data folder goes to IndexedDB; a write asked for while one is under way follows it.
EM_JS(void, js_persist, (void), {
    if (!Module.persist) return;
    Module.persist();
});

// Sound starts only after a gesture of the player's, as browsers require.
EM_JS(int, js_sound_open, (void), {
    if (Module.snd) return Module.snd.ctx.state == 'running';
    var C = window.AudioContext || window.webkitAudioContext;
    if (!C) return 0;
    var ctx;
    try {
        ctx = new C({sampleRate : 44100});
    } catch (e) {
        return 0;
    }
    Module.snd = {ctx : ctx, at : 0, srcs : []};
    ctx.resume();
    return ctx.state == 'running';
});

EM_JS(int, js_sound_running, (void), { return Module.snd && Module.snd.ctx.state == 'running' ? 1 : 0; });

// Each frame's samples follow the last ones on the audio clock; after a gap, three frames ahead
// of it, so that the speaker never runs dry between frames.
EM_JS(void, js_sound_push, (const int16_t *s, int n), {
    var a = Module.snd;
    if (!a || a.ctx.state != 'running') return;
    var b = a.ctx.createBuffer(1, n, 44100), d = b.getChannelData(0), p = s >> 1;
    for (var i = 0; i < n; i++) d[i] = HEAP16[p + i] / 32768;
    var src = a.ctx.createBufferSource();
    src.buffer = b;
    src.connect(a.ctx.destination);
    var now = a.ctx.currentTime;
    if (a.at < now) a.at = now + 3 * 735 / 44100;
    src.start(a.at);
    a.at += n / 44100;
    a.srcs.push(src);
    src.onended = function() {
        var k = a.srcs.indexOf(src);
        if (k >= 0) a.srcs.splice(k, 1);
    };
});

// seconds of sound queued ahead of the audio clock, and the clock itself
EM_JS(double, js_sound_ahead, (void), {
    var a = Module.snd;
    return a ? Math.max(0, a.at - a.ctx.currentTime) : 0;
});
EM_JS(double, js_sound_clock, (void), { return Module.snd ? Module.snd.ctx.currentTime : 0; });

EM_JS(void, js_sound_hush, (void), {
    var a = Module.snd;
    if (!a) return;
    a.srcs.forEach(function(s) {
        try {
            s.stop();
        } catch (e) {
        }
    });
    a.srcs = [];
    a.at = 0;
});

EM_JS(void, js_pick, (void), {
    if (Module.pick) Module.pick();
});

EM_JS(void, js_download, (const char *path, const char *name), {
    if (Module.download) Module.download(UTF8ToString(path), UTF8ToString(name));
});

EM_JS(void, js_done, (int status), {
    if (Module.done) Module.done(status);
});

// ---- start-up services -----------------------------------------------------------------------

const char *plat_data_dir(void) { return data_dir; }

// With nothing stored (or a stored copy that no longer loads) the demo plays; the page opens
// the player's games itself.
const char *plat_pick_rom(void) { return batch ? nullptr : demo_rom; }

static uint32_t now_ms(void);

static void release_keys(void) {
    memset(held, 0, sizeof held);
    fast_key = rewind_key = r_of_restart = 0;
}

static uint8_t key_bit(const EmscriptenKeyboardEvent *e) {
    for (const auto &k : KEYS) {
        if (k.key && e->key[0] && !e->key[1] && (e->key[0] | 0x20) == k.key[0]) return k.bit;
        if (k.code && !strcmp(e->code, k.code)) return k.bit;
    }
    return 0;
}

static void hold(const char *code, uint8_t bit) {
    for (auto &h : held)
        if (h.code[0] && !strcmp(h.code, code)) return;
    for (auto &h : held) {
        if (h.code[0]) continue;
        snprintf(h.code, sizeof h.code, "%s", code);
        h.bit = bit;
        return;
    }
}

static void let_go(const char *code) {
    for (auto &h : held)
        if (h.code[0] && !strcmp(h.code, code)) h.code[0] = 0;
}

static void sound_start(void) {
    gesture = 1;
    if (!batch && !stepped && !sound_on) sound_on = js_sound_open();
}

// The desktop's keys; the browser's own meaning of each (reload, focus, scrolling) is taken away.
static EM_BOOL key_down(int type, const EmscriptenKeyboardEvent *e, void *user) {
    (void)type;
    (void)user;
    sound_start();
    const char *k = e->key;
    int one = k[0] && !k[1];
    char c = one ? (char)(k[0] | 0x20) : 0;
    uint8_t bit = key_bit(e);
    if (bit) {
        hold(e->code, bit);
        return 1;
    }
    if (!strcmp(e->code, "Backquote")) {
        fast_key = 1;
        return 1;
    }
    if (e->ctrlKey && c == 'r') {
        if (!e->repeat) {
            r_of_restart = 1;
            desk_ask(ASK_RESTART, nullptr, now_ms());
        }
        return 1;
    }
    if (e->ctrlKey && c == 'o') {
        js_pick();
        return 1;
    }
    if (e->ctrlKey || e->altKey || e->metaKey) return 0;
    if (c == 'r') {
        rewind_key = !r_of_restart;
        return 1;
    }
    int f5 = !strcmp(k, "F5"), f7 = !strcmp(k, "F7"), f12 = !strcmp(k, "F12");
    if (e->repeat) return one || f5 || f7 || f12;
    if (c == 'p' || !strcmp(k, "Pause")) {
        desk_pause_key();
    } else if (c == 'n') {
        desk_advance_key();
    } else if (c == 'm') {
        desk_mute_key(now_ms());
    } else if (f12) {
        char name[PATH_CAP];
        desk_screenshot(shots, desk_shown(), now_ms());
        while (shot_name(name, (int)sizeof name, shots, shots_n + 1) && exists_any(name)) shots_n++;
        if (shot_name(name, (int)sizeof name, shots, shots_n) && exists_any(name))
            js_download(name, name + strlen(shots));
    } else if (f5 || f7) {
        desk_state_key(f5 ? ASK_SAVE_STATE : ASK_LOAD_STATE, data_dir, now_ms());
    } else if (c >= '0' && c <= '9') {
        desk_slot_key(c - '0', now_ms());
    } else {
        return 0;
    }
    return 1;
}

static EM_BOOL key_up(int type, const EmscriptenKeyboardEvent *e, void *user) {
    (void)type;
    (void)user;
    let_go(e->code);
    if (!strcmp(e->code, "Backquote")) fast_key = 0;
    if ((e->key[0] | 0x20) == 'r' && !e->key[1]) rewind_key = r_of_restart = 0;
    return key_bit(e) != 0;
}

static EM_BOOL lost_focus(int type, const EmscriptenFocusEvent *e, void *user) {
    (void)type;
    (void)e;
    (void)user;
    release_keys();
    return 0;
}

static EM_BOOL clicked(int type, const EmscriptenMouseEvent *e, void *user) {
    (void)type;
    (void)e;
    (void)user;
    sound_start();
    return 0;
}

// The battery save goes to IndexedDB when the page is hidden or closed. Writing it waits for
// IndexedDB (the files module's fsync does, under Asyncify), which only the run itself may do, not
// an event handler: the event asks, and the run writes before its next frame. A page closed at once
// keeps the Runner's last save, at most SAVE_PERIOD frames old.
static void keep_if_asked(void) {
    if (!keep_asked || batch) return;
    keep_asked = 0;
    save_sav();
    js_persist();
}

static EM_BOOL hidden(int type, const EmscriptenVisibilityChangeEvent *e, void *user) {
    (void)type;
    (void)user;
    if (e->hidden) keep_asked = 1;
    return 0;
}

static const char *closing(int type, const void *reserved, void *user) {
    (void)type;
    (void)reserved;
    (void)user;
    keep_asked = 1;
    return nullptr;
}

int plat_init(int scale, int fullscreen) {
    (void)scale;
    (void)fullscreen;
    if (batch) {
        script_rom_check();
        pad_state = script_pad(1);
        return 1;
    }
    desk_run_start(1000000);
    const char *win = EMSCRIPTEN_EVENT_TARGET_WINDOW;
    emscripten_set_keydown_callback(win, nullptr, 1, key_down);
    emscripten_set_keyup_callback(win, nullptr, 1, key_up);
    emscripten_set_blur_callback(win, nullptr, 1, lost_focus);
    emscripten_set_mousedown_callback(win, nullptr, 1, clicked);
    emscripten_set_visibilitychange_callback(nullptr, 1, hidden);
    emscripten_set_beforeunload_callback(nullptr, closing);
    make_folders(shots);
    desk_input_start(now_ms());
    return 1;
}

// ---- once a frame ----------------------------------------------------------------------------

void plat_audio(const int16_t *s, int n) {
    if (!sound_on || stalled) return;
    n = desk_sound(s, n, faded);
    if (n > 0) js_sound_push(faded, n);
}

static uint8_t read_pad(void) {
    uint8_t keys = 0;
    for (const auto &h : held)
        if (h.code[0]) keys = (uint8_t)(keys | h.bit);
    uint16_t buttons = 0;
    int ok = 0, lx = 0, ly = 0;
    EmscriptenGamepadEvent g;
    if (emscripten_sample_gamepad_data() == EMSCRIPTEN_RESULT_SUCCESS) {
        int n = emscripten_get_num_gamepads();
        for (int i = 0; i < n && !ok; i++) {
            if (emscripten_get_gamepad_status(i, &g) != EMSCRIPTEN_RESULT_SUCCESS || !g.connected) continue;
            ok = 1;
            for (const auto &b : BUTTONS)
                if (b.b < g.numButtons && g.digitalButton[b.b]) buttons = (uint16_t)(buttons | b.bit);
            if (g.numAxes >= 2) {
                lx = (int)(g.axis[0] * 32767);
                ly = -(int)(g.axis[1] * 32767); // the browser's up is negative
            }
        }
    }
    return pad_merge(keys, ok, buttons, lx, ly);
}

// the pad's triggers, as analog buttons 6 (left) and 7 (right)
static int trigger(int b) {
    EmscriptenGamepadEvent g;
    if (emscripten_sample_gamepad_data() != EMSCRIPTEN_RESULT_SUCCESS) return 0;
    for (int i = 0; i < emscripten_get_num_gamepads(); i++)
        if (emscripten_get_gamepad_status(i, &g) == EMSCRIPTEN_RESULT_SUCCESS && g.connected)
            return b < g.numButtons && g.analogButton[b] > 8000.0 / 32767;
    return 0;
}

static void rest(int ms) {
    emscripten_sleep((unsigned)ms);
    slept = 1;
}

// Waits while more than three frames of sound are queued; a clock that stands still that long
// is a context the browser stopped, and the timer paces from then on.
static int pace_sound(void) {
    if (stepped) return 1;
    if (!sound_on || stalled) return 0;
    if (!js_sound_running()) return 0;
    const double ahead = 3 / FRAME_RATE;
    double since = emscripten_get_now(), clock = js_sound_clock();
    while (js_sound_ahead() > ahead) {
        rest(1);
        double c = js_sound_clock(), now = emscripten_get_now();
        if (c != clock) since = now;
        clock = c;
        if (now - since >= STALL_SECONDS * 1000) {
            stalled = 1;
            desk_clock_now();
            return 0;
        }
    }
    return 1;
}

static uint32_t now_ms(void) {
    if (stepped) return (uint32_t)((double)steps_run * 1000 / FRAME_RATE);
    return (uint32_t)emscripten_get_now();
}

// the services the shared run control asks of this layer
void lay_pump(void) {
    keep_if_asked();
    // a run that never waits (behind time, or fast-forward without a cap) still lets the page live
    if (!slept) emscripten_sleep(0);
    slept = 0;
}
void lay_present(void) {
    if (desk_shown()) js_show(with_note(desk_shown(), desk_note(now_ms())));
}
void lay_rest(int ms) { rest(ms); }
int64_t lay_ticks(void) {
    if (stepped) return (int64_t)((double)steps_run * 1000000 / FRAME_RATE);
    return (int64_t)(emscripten_get_now() * 1000);
}
uint32_t lay_ms(void) { return now_ms(); }
int lay_fast_held(void) { return fast_key || trigger(7); }
uint8_t lay_read_pad(void) { return read_pad(); }
int lay_pace_sound(void) { return pace_sound(); }
void lay_hush(void) {
    if (sound_on) js_sound_hush();
}
int lay_rewind_held(void) { return (rewind_key && !r_of_restart) || trigger(6); }

// In step mode the frame waits, shown, for the page to grant it; a frame is done, for the page,
// once the run is back waiting for the next grant.
static void wait_grant(void) {
    busy = 0;
    while (granted == 0) {
        keep_if_asked();
        lay_present();
        rest(4);
    }
    granted--;
    busy = 1;
    steps_run++;
}

// The frame after an ask answers it and is no frame of the Runner's count; the frame after the
// Runner's count reaches a multiple of SAVE_PERIOD follows its battery save. What either wrote
// goes to IndexedDB at once.
int plat_frame(const uint32_t *fb, uint8_t *pad) {
    frame_no++;
    if (batch) {
        *pad = script_pad(frame_no + 1);
        return 1;
    }
    int answer = asked_last;
    if (answer || save_due) js_persist();
    save_due = 0;
    if (stepped) wait_grant();
    if (!sound_on && gesture && !stepped) sound_start();
    int go = desk_frame(fb, pad);
    if (!answer) save_due = ++runner_frames % SAVE_PERIOD == 0;
    asked_last = ask != ASK_NONE;
    return go;
}

void plat_quit(void) {
    if (!batch) desk_input_quit();
    if (sound_on) js_sound_hush();
}

// ---- what the page calls ---------------------------------------------------------------------

// A file the page was given (its button or a drop), already in the file system.
extern "C" EMSCRIPTEN_KEEPALIVE void web_open(const char *path) {
    sound_start();
    desk_ask(ASK_OPEN, path, now_ms());
}

extern "C" EMSCRIPTEN_KEEPALIVE void web_step(int n) {
    if (n > 0) granted += (uint64_t)n;
}

// frames still to run of those granted, 0 once they all ran
extern "C" EMSCRIPTEN_KEEPALIVE int web_pending(void) { return (int)granted + busy + (ask != ASK_NONE); }

extern "C" EMSCRIPTEN_KEEPALIVE uint32_t web_hash(void) { return desk_shown() ? fb_hash(desk_shown()) : 0; }

extern "C" EMSCRIPTEN_KEEPALIVE const char *web_note(void) {
    const char *t = desk_note(now_ms());
    return t ? t : "";
}

// The page names the mode (--lote or --passo) and the demo beside the Runner's own arguments
// (the batch's game among them); a batch's script is read here as the headless program reads it.
int main(int argc, char **argv) {
    int i = 1;
    static char *args[16];
    int n = 0;
    args[n++] = (char *)"tembrixo";
    for (; i < argc && n < 14; i++) {
        if (!strcmp(argv[i], "--lote")) {
            batch = 1;
        } else if (!strcmp(argv[i], "--passo")) {
            stepped = 1;
        } else if (!strcmp(argv[i], "--demo") && i + 1 < argc) {
            demo_rom = argv[++i];
        } else if (!strcmp(argv[i], "--input") && i + 1 < argc) {
            if (!parse_script(argv[++i])) {
                js_done(1);
                return 1;
            }
        } else {
            args[n++] = argv[i];
        }
    }
    snprintf(data_dir, sizeof data_dir, "%s", batch ? "" : "/dados/");
    args[n] = nullptr;
    int status = tembrixo_main(n, args);
    if (!batch) js_persist();
    js_done(status);
    return status;
}
