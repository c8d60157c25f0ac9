// platform_sdl: the Linux desktop layer on SDL2: window and fullscreen, presentation, keyboard and
// game controller, pacing, queued sound, the program's folder and a file chooser. Leaves out the machine.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apu.h"
#include "core.h"
#include "desk.h"
#include "files.h"
#include "keymap.h"
#include "plat.h"
#include "png.h"
#include "runner.h"

extern char **environ;

// window
static SDL_Window *win;          // the game window
static int fullscreen_now;       // 1 while the window covers its display
static int xmap[16384];          // source column of each picture column at the current width
static int xmap_w;               // width xmap was built for, 0 for none
static uint32_t conv[256 * 240]; // the frame in the window's pixel format when that differs

static char data_dir[PATH_CAP]; // the data folder, for screenshots

// input and pacing
static SDL_GameController *pad; // the first game controller, or null
static int after_dialog;        // a dialog closed: keys held when the window has the focus again are dropped
static int64_t qpf;             // performance-counter ticks per second

// sound
static SDL_AudioDeviceID dev;    // the open device, 0 for none
static int playing;              // the device was unpaused once enough sound was queued
static int stalled;              // the device stopped taking sound; the timer paces from then on
static int16_t faded[SOUND_MAX]; // a frame's samples as they are queued

static const int RATE = SAMPLE_HZ;
static const double STALL_SECONDS = 0.5; // a wait without progress this long gives up on the device

// The keys of the keys file after the letters, digits, F keys and keypad digits, in K_ order
// from K_UP: places on the board. Letters and digits follow the layout, as virtual keys do.
static const SDL_Scancode NAMED[KEY_COUNT - K_UP] = {
    SDL_SCANCODE_UP,       SDL_SCANCODE_DOWN,  SDL_SCANCODE_LEFT,   SDL_SCANCODE_RIGHT,     SDL_SCANCODE_RETURN,
    SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE, SDL_SCANCODE_TAB,    SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_LSHIFT,
    SDL_SCANCODE_RSHIFT,   SDL_SCANCODE_PAUSE, SDL_SCANCODE_GRAVE,  SDL_SCANCODE_INSERT,    SDL_SCANCODE_DELETE,
    SDL_SCANCODE_HOME,     SDL_SCANCODE_END,   SDL_SCANCODE_PAGEUP, SDL_SCANCODE_PAGEDOWN,
};

static const struct {
    SDL_GameControllerButton b;
    uint16_t bit;
} BUTTONS[10] = {
    {SDL_CONTROLLER_BUTTON_A, PAD_A},
    {SDL_CONTROLLER_BUTTON_B, PAD_B},
    {SDL_CONTROLLER_BUTTON_X, PAD_X},
    {SDL_CONTROLLER_BUTTON_Y, PAD_Y},
    {SDL_CONTROLLER_BUTTON_BACK, PAD_BACK},
    {SDL_CONTROLLER_BUTTON_START, PAD_START},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_RIGHT},
};

// the file choosers, tried in this order, with the filters of the file-open dialog; the title
// (ZENITY[3], KDIALOG[2]) is the dialog's own
static const char *const ZENITY[7] = {"zenity",
                                      "--file-selection",
                                      "--title",
                                      "",
                                      "--file-filter=ROMs NES (*.nes) | *.nes",
                                      "--file-filter=Todos os arquivos | *",
                                      nullptr};
static const char *const KDIALOG[7] = {
    "kdialog", "--title", "", "--getopenfilename", ".", "*.nes|ROMs NES (*.nes)\n*|Todos os arquivos", nullptr};

// ---- start-up services ---------------------------------------------------------------------

// The per-user data folder ($XDG_DATA_HOME/tembrixo/, else ~/.local/share/tembrixo/), made when
// missing: the build folder is wiped by a clean, and an installed program cannot write beside itself.
const char *plat_data_dir(void) {
    static char d[PATH_CAP];
    data_dir[0] = 0;
    if (!xdg_data_dir(getenv("XDG_DATA_HOME"), getenv("HOME"), d, (int)sizeof d) || !make_folders(d)) return "";
    snprintf(data_dir, sizeof data_dir, "%s", d);
    return d;
}

// Runs a chooser with its standard output on a pipe; 0 when the program is not installed.
static int chooser(const char *const *argv, char *path, int cap, int *chosen) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // the toolkits chatter on stderr; the Runner's messages are the program's only output there
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], &fa, nullptr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return 0;
    }
    int n = 0, too_long = 0;
    char buf[512];
    for (;;) {
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; i++) {
            if (n < cap - 1)
                path[n++] = buf[i];
            else
                too_long = 1;
        }
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    while (n > 0 && (path[n - 1] == '\n' || path[n - 1] == '\r')) n--;
    path[n] = 0;
    *chosen = WIFEXITED(st) && WEXITSTATUS(st) == 0 && n > 0 && !too_long;
    return 1;
}

// longer than any path the Runner takes, so that a chosen file too long for it is refused as one
// given on the command line would be, never taken for a cancel
static const char *pick(const char *title) {
    static char path[2 * PATH_CAP];
    const char *z[7], *k[7];
    memcpy(z, ZENITY, sizeof z);
    memcpy(k, KDIALOG, sizeof k);
    z[3] = title;
    k[2] = title;
    int chosen = 0;
    path[0] = 0;
    if (!chooser(z, path, (int)sizeof path, &chosen) && !chooser(k, path, (int)sizeof path, &chosen)) return nullptr;
    return chosen ? path : nullptr;
}

const char *plat_pick_rom(void) { return pick("tembrixo: escolha a sua ROM (so na primeira vez)"); }

// ---- window and presentation ---------------------------------------------------------------

static void fill(SDL_Surface *s, int x0, int y0, int x1, int y1, Uint32 black) {
    SDL_Rect r = {x0, y0, x1 - x0, y1 - y0};
    if (r.w > 0 && r.h > 0) SDL_FillRect(s, &r, black);
}

// Each picture pixel takes the source pixel under its centre: whole pixels are repeated or
// dropped, never blended.
static void stretch(SDL_Surface *s, fit_rect r, const void *src, int bpp) {
    if (xmap_w != r.w) {
        for (int dx = 0; dx < r.w && dx < 16384; dx++)
            xmap[dx] = (int)(((int64_t)2 * dx + 1) * 256 / ((int64_t)2 * r.w));
        xmap_w = r.w;
    }
    int prev_sy = -1;
    uint8_t *prev_row = nullptr;
    for (int dy = 0; dy < r.h; dy++) {
        int sy = (int)(((int64_t)2 * dy + 1) * 240 / ((int64_t)2 * r.h));
        uint8_t *row = (uint8_t *)s->pixels + (size_t)(r.y + dy) * s->pitch + (size_t)r.x * bpp;
        if (sy == prev_sy) {
            memcpy(row, prev_row, (size_t)r.w * bpp);
            continue;
        }
        const uint8_t *line = (const uint8_t *)src + (size_t)sy * 256 * bpp;
        for (int dx = 0; dx < r.w; dx++) {
            int sx = dx < 16384 ? xmap[dx] : (int)(((int64_t)2 * dx + 1) * 256 / ((int64_t)2 * r.w));
            if (bpp == 4)
                ((uint32_t *)row)[dx] = ((const uint32_t *)line)[sx];
            else
                memcpy(row + (size_t)dx * bpp, line + (size_t)sx * bpp, (size_t)bpp);
        }
        prev_sy = sy;
        prev_row = row;
    }
}

static void paint(void) {
    SDL_Surface *s = SDL_GetWindowSurface(win);
    if (!s || s->w <= 0 || s->h <= 0) return;
    int w = s->w, h = s->h;
    fit_rect r = fit_shown(w, h);
    Uint32 black = SDL_MapRGB(s->format, 0, 0, 0);
    fill(s, 0, 0, w, r.y, black);
    fill(s, 0, r.y + r.h, w, h, black);
    fill(s, 0, r.y, r.x, r.y + r.h, black);
    fill(s, r.x + r.w, r.y, w, r.y + r.h, black);
    if (desk_shown() && r.w > 0 && r.h > 0) {
        const uint32_t *pic = with_note(desk_shown(), desk_note(SDL_GetTicks()));
        const void *src = pic;
        int bpp = s->format->BytesPerPixel;
        Uint32 f = s->format->format;
        if (f != SDL_PIXELFORMAT_ARGB8888 && f != SDL_PIXELFORMAT_RGB888) {
            if (bpp > 4 || SDL_ConvertPixels(256, 240, SDL_PIXELFORMAT_ARGB8888, pic, 256 * 4, f, conv, 256 * bpp) != 0)
                bpp = 0;
            src = conv;
        }
        if (bpp > 0 && (!SDL_MUSTLOCK(s) || SDL_LockSurface(s) == 0)) {
            stretch(s, r, src, bpp);
            if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        }
    }
    SDL_UpdateWindowSurface(win);
}

static void toggle_fullscreen(void) {
    if (!fullscreen_now) {
        SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_ShowCursor(SDL_DISABLE);
    } else {
        SDL_SetWindowFullscreen(win, 0);
        SDL_ShowCursor(SDL_ENABLE);
    }
    fullscreen_now = !fullscreen_now;
}

static void open_first_pad(void) {
    for (int i = 0; !pad && i < SDL_NumJoysticks(); i++)
        if (SDL_IsGameController(i)) pad = SDL_GameControllerOpen(i);
}

static void open_sound(void) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    // the dummy driver plays nothing and keeps no time worth pacing by
    const char *driver = SDL_GetCurrentAudioDriver();
    if (driver && !strcmp(driver, "dummy")) return;
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

// A machine without a sound card is no failure, but the sound libraries say otherwise on stderr.
static void open_sound_quietly(void) {
    fflush(stderr);
    int keep = dup(2), null = open("/dev/null", O_WRONLY);
    if (keep >= 0 && null >= 0) dup2(null, 2);
    open_sound();
    if (keep >= 0 && null >= 0) dup2(keep, 2);
    if (keep >= 0) close(keep);
    if (null >= 0) close(null);
}

int plat_init(int scale, int fullscreen) {
    keys_load(data_dir);
    SDL_SetMainReady();
    // Drawing into a window surface of plain memory; SDL's default probes OpenGL on every new
    // surface and may rebuild the window for it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // the game pad plays in the background too, and its A B X Y are positions, not labels
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "Nao consegui abrir a janela: %s\n", SDL_GetError());
        return 0;
    }
    // with no display SDL may pick a driver that shows nothing, and the run would go on unseen
    const char *video = SDL_GetCurrentVideoDriver();
    if (video && (!strcmp(video, "offscreen") || !strcmp(video, "dummy"))) {
        fprintf(stderr, "Nao consegui abrir a janela: sem tela (driver de video %s)\n", video);
        SDL_Quit();
        return 0;
    }
    qpf = (int64_t)SDL_GetPerformanceFrequency();
    desk_run_start(qpf);
    int w, h;
    client_size(scale, &w, &h);
    win = SDL_CreateWindow("tembrixo", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, SDL_WINDOW_RESIZABLE);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    if (!win) {
        fprintf(stderr, "Nao consegui abrir a janela: %s\n", SDL_GetError());
        return 0;
    }
    if (fullscreen) toggle_fullscreen();
    open_sound_quietly();
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) open_first_pad();
    desk_input_start(SDL_GetTicks());
    return 1;
}

// ---- once a frame --------------------------------------------------------------------------

void plat_audio(const int16_t *s, int n) {
    if (!dev) return;
    // a device that no longer takes sound gets no more than the ring of eight frames would hold
    if (!desk_fast() && SDL_GetQueuedAudioSize(dev) >= (Uint32)(8 * RATE / FRAME_RATE) * 2) return;
    n = desk_sound(s, n, faded);
    if (n > 0) SDL_QueueAudio(dev, faded, (Uint32)n * 2);
}

static SDL_Scancode scan_of(int k) {
    if (k >= K_A && k < K_A + 26) return SDL_GetScancodeFromKey(SDLK_a + (k - K_A));
    if (k >= K_0 && k < K_0 + 10) return SDL_GetScancodeFromKey(SDLK_0 + (k - K_0));
    if (k >= K_F1 && k < K_F1 + 12) return (SDL_Scancode)(SDL_SCANCODE_F1 + (k - K_F1));
    if (k == K_KP0) return SDL_SCANCODE_KP_0;
    if (k > K_KP0 && k < K_KP0 + 10) return (SDL_Scancode)(SDL_SCANCODE_KP_1 + (k - K_KP0 - 1));
    if (k >= K_UP && k < KEY_COUNT) return NAMED[k - K_UP];
    return SDL_SCANCODE_UNKNOWN;
}

static int key_of(const SDL_Keysym &s) {
    if (s.sym >= SDLK_a && s.sym <= SDLK_z) return K_A + (int)(s.sym - SDLK_a);
    if (s.sym >= SDLK_0 && s.sym <= SDLK_9) return K_0 + (int)(s.sym - SDLK_0);
    for (int k = K_F1; k < KEY_COUNT; k++)
        if (scan_of(k) == s.scancode) return k;
    return K_NONE;
}

static int mods_of(int mod) { return (mod & KMOD_CTRL ? KM_CTRL : 0) | (mod & KMOD_ALT ? KM_ALT : 0); }

// a key of the keys file down at this moment, whatever has the focus
static int raw_down(int k) {
    SDL_Scancode c = scan_of(k);
    return c != SDL_SCANCODE_UNKNOWN && SDL_GetKeyboardState(nullptr)[c];
}

// The keys typed into the dialog and those still held when it closes are the dialog's, not the
// game's: queued ones are dropped, held ones count only once let go.
static void open_dialog(void) {
    const char *path = pick("tembrixo: escolha a sua ROM");
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    keys_drop_held(raw_down);
    after_dialog = 1;
    if (path) desk_ask(ASK_OPEN, path, SDL_GetTicks());
}

// what a key of the keys file or a pad button does once pressed; key is K_NONE for the pad
static void act(int a, int key) {
    if (desk_act(a, key, data_dir, SDL_GetTicks())) return;
    if (a == ACT_OPEN)
        open_dialog();
    else if (a == ACT_FULL)
        toggle_fullscreen();
}

static void key_down(const SDL_KeyboardEvent &k) {
    if (k.keysym.sym == SDLK_ESCAPE) {
        if (fullscreen_now)
            toggle_fullscreen();
        else
            desk_stop();
        return;
    }
    if (k.repeat) return;
    int key = key_of(k.keysym), a = keys_action(key, mods_of(k.keysym.mod), 1);
    if (a >= 0) act(a, key);
}

static pad_snap pad_now(void) {
    pad_snap p = {0, 0, 0, 0, 0, 0};
    p.ok = pad && SDL_GameControllerGetAttached(pad);
    if (!p.ok) return p;
    for (const auto &b : BUTTONS)
        if (SDL_GameControllerGetButton(pad, b.b)) p.buttons = (uint16_t)(p.buttons | b.bit);
    p.lx = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    p.ly = -(int)SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY); // up is negative here
    p.lt = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 8000;
    p.rt = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 8000;
    return p;
}

static void pump(void) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT: desk_stop(); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                desk_stop();
            else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
                paint();
            // the window system hands back the keys held while the dialog had the focus
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED && after_dialog) {
                keys_drop_held(raw_down);
                after_dialog = 0;
            }
            break;
        case SDL_KEYDOWN: key_down(e.key); break;
        case SDL_KEYUP: keys_up(key_of(e.key.keysym)); break;
        case SDL_DROPFILE:
            if (e.drop.file) desk_ask(ASK_OPEN, e.drop.file, SDL_GetTicks());
            SDL_free(e.drop.file);
            break;
        case SDL_CONTROLLERDEVICEADDED: open_first_pad(); break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (pad && e.cdevice.which == SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad))) {
                SDL_GameControllerClose(pad);
                pad = nullptr;
                open_first_pad();
            }
            break;
        default: break;
        }
    }
    pad_snap p = pad_now();
    uint32_t pressed = keys_pad_pressed(&p);
    for (int a = 0; a < ACT_COUNT; a++)
        if (pressed >> a & 1) act(a, K_NONE);
}

// the keyboard counts only while the window has the focus; the pad always
static int (*keyboard(void))(int) { return SDL_GetKeyboardFocus() == win ? raw_down : nullptr; }

static uint8_t read_pad(void) {
    pad_snap p = pad_now();
    return pad_cancel(keys_buttons(keyboard(), mods_of(SDL_GetModState()), &p));
}

static int fast_held(void) {
    pad_snap p = pad_now();
    return keys_held(ACT_FAST, keyboard(), mods_of(SDL_GetModState()), &p);
}

// A Ctrl+R whose Ctrl is let go first, as hands and key senders often do, leaves R down alone
// for a moment; that R was dropped, so it does not rewind the game just restarted.
static int rewind_held(void) {
    pad_snap p = pad_now();
    return keys_held(ACT_REWIND, keyboard(), mods_of(SDL_GetModState()), &p);
}

// Waits while more than three frames of sound are queued. Playback starts only once that much
// is there, so the speaker never runs dry between the first frames.
static void wait_audio(void) {
    const Uint32 ahead = (Uint32)(3 * RATE / FRAME_RATE) * 2;
    Uint32 q = SDL_GetQueuedAudioSize(dev);
    if (q <= ahead) return;
    if (!playing) {
        SDL_PauseAudioDevice(dev, 0);
        playing = 1;
    }
    int64_t since = (int64_t)SDL_GetPerformanceCounter(), before = since;
    while (q > ahead) {
        SDL_Delay(1);
        Uint32 now_q = SDL_GetQueuedAudioSize(dev);
        int64_t now = (int64_t)SDL_GetPerformanceCounter();
        // a sleep that took far longer than asked was the whole process held, not the device
        if (now_q < q || now - before > qpf / 10) since = now;
        before = now;
        if (now - since >= (int64_t)(STALL_SECONDS * (double)qpf)) {
            stalled = 1;
            desk_clock_now();
            return;
        }
        q = now_q;
    }
}

static int pace_sound(void) {
    if (!dev || stalled) return 0;
    wait_audio();
    return 1;
}

static void hush(void) {
    if (dev) SDL_ClearQueuedAudio(dev);
}

// the services the shared run control asks of this layer
void lay_pump(void) { pump(); }
void lay_present(void) { paint(); }
void lay_rest(int ms) { SDL_Delay((Uint32)ms); }
int64_t lay_ticks(void) { return (int64_t)SDL_GetPerformanceCounter(); }
uint32_t lay_ms(void) { return SDL_GetTicks(); }
int lay_fast_held(void) { return fast_held(); }
uint8_t lay_read_pad(void) { return read_pad(); }
int lay_pace_sound(void) { return pace_sound(); }
void lay_hush(void) { hush(); }
int lay_rewind_held(void) { return rewind_held(); }

int plat_frame(const uint32_t *fb, uint8_t *pad_out) { return desk_frame(fb, pad_out); }

void plat_quit(void) {
    desk_input_quit();
    // a stalled device's thread may never come back, and closing it would wait for it
    if (stalled) return;
    if (dev) SDL_CloseAudioDevice(dev);
    SDL_Quit();
}
