// desk: what the desktop layers share: picture fit, controller byte, data folder, pacing, options,
// on-screen notes, screenshots and the asks to the Runner. Leaves out every call to a window system.
#pragma once
#include <cstdint>
#include <cstdio>

struct fit_rect {
    int x, y, w, h;
}; // where the picture goes inside a client area

// XInput's button bits, which every desktop layer maps its game pad onto
enum {
    PAD_UP = 0x0001,
    PAD_DOWN = 0x0002,
    PAD_LEFT = 0x0004,
    PAD_RIGHT = 0x0008,
    PAD_START = 0x0010,
    PAD_BACK = 0x0020,
    PAD_A = 0x1000,
    PAD_B = 0x2000,
    PAD_X = 0x4000,
    PAD_Y = 0x8000
};

enum { FADE = 64 };        // samples over which fast-forward's silence begins and ends
enum { SOUND_MAX = 2048 }; // samples of one frame a device is given at most

extern const double FRAME_RATE; // frames per second of the emulated console
extern int whole_pixels;        // --inteiro: the picture at whole multiples only
extern int turbo;               // --turbo: fast-forward's multiple of real time, 0 for no cap

void desk_help(FILE *f); // --help of the desktop programs
int wants_help(int argc, char **argv);
int desk_options(int *argc, char **argv);
fit_rect fit_picture(int w, int h);
fit_rect fit_shown(int w, int h);
void client_size(int scale, int *w, int *h);
uint8_t pad_merge(uint8_t keys, int pad_ok, uint16_t buttons, int lx, int ly);
uint8_t pad_cancel(int bits); // opposite directions held together count as neither
const char *data_dir_cut(char *d, int n, int cap);
int xdg_data_dir(const char *xdg, const char *home, char *out, int cap);
int64_t frame_period(int64_t ticks_per_second);
int64_t pace_next(int64_t next_t, int64_t now, int64_t period); // the end of the next frame's slot
int fade_out(int16_t last, int16_t *out);
void fade_in(int16_t *s, int n);

// on-screen notes: drawn over a copy of the picture that is shown, never into the frame buffer
void note_show(const char *text, uint32_t now_ms);
void note_reason(const char *why, uint32_t now_ms);
const char *note_now(uint32_t now_ms);
const uint32_t *with_note(const uint32_t *pic, const char *text);
int shot_name(char *out, int cap, const char *dir, int n);
int state_name(char *out, int cap, const char *dir, uint32_t prg_hash, int slot);

// The keys both layers answer alike, each with the time of the layer's own clock (desk_keys.cpp)
void desk_ask(int what, const char *path, uint32_t now_ms);
void desk_state_key(int what, const char *data_dir, uint32_t now_ms);
void desk_slot_key(int n, uint32_t now_ms);
void desk_screenshot(const char *data_dir, const uint32_t *pic, uint32_t now_ms);
void desk_answered(uint32_t now_ms);
int desk_act(int a, int key, const char *data_dir, uint32_t now_ms); // 0: the layer's own (open, full screen)

// Controller 1 played, replayed from a script (--input) or recorded to one (--gravar) (desk_input.cpp)
int desk_input_options(int *argc, char **argv);
void desk_input_start(uint32_t now_ms);
uint8_t desk_pad(uint8_t live, uint8_t held, uint32_t now_ms);
void desk_input_cut(const char *why);
void desk_input_back(void);
void desk_input_rewound(uint32_t now_ms);
void desk_input_quit(void);

// What run control needs of a window system: each desktop layer defines these once, as it
// defines the plat_ services (desk_run.cpp calls them)
void lay_pump(void);        // takes the window's events
void lay_present(void);     // shows desk_shown() with desk_note() over it
void lay_rest(int ms);      // gives up the processor for about ms milliseconds
int64_t lay_ticks(void);    // the high-resolution counter
uint32_t lay_ms(void);      // the millisecond clock of notes and recordings
int lay_fast_held(void);    // the fast-forward key or trigger is down
uint8_t lay_read_pad(void); // controller 1 from the keyboard and the pad, BTN_ bits
int lay_pace_sound(void);   // waits while the device is ahead; 0 when no device paces
void lay_hush(void);        // drops the sound already queued
int lay_rewind_held(void);  // the rewind key or trigger is down

void desk_run_start(int64_t ticks_per_second);
int desk_frame(const uint32_t *fb, uint8_t *pad);
int desk_sound(const int16_t *s, int n, int16_t *out);
void desk_stop(void);
void desk_pause_key(void);
void desk_advance_key(void);
void desk_mute_key(uint32_t now_ms);
void desk_clock_now(void);
int desk_paused(void);
int desk_fast(void);
const uint32_t *desk_shown(void);
const char *desk_note(uint32_t now_ms);
