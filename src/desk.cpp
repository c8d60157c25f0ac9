// desk: what the desktop layers share: picture fit, controller byte, data folder, pacing, options,
// on-screen notes and screenshot names. Leaves out every call to a window system.
#include "desk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "core.h"
#include "keymap.h"

const double FRAME_RATE = 60.0988;
int whole_pixels; // --inteiro was given
int turbo = 3;    // --turbo: fast-forward's multiple of real time, 0 for no cap

static char note[64];             // the note on screen
static uint32_t note_from;        // when it was shown, in milliseconds
static int note_on;               // a note is set
static uint32_t noted[256 * 240]; // the picture with the note drawn over it

static const uint32_t NOTE_MS = 2000;
static const int NOTE_CHARS = 40;    // characters a note shows across the picture
static const int64_t PACE_SLACK = 4; // frames behind the schedule that are still caught up

// 5 x 7 glyphs, one byte a row, bit 4 leftmost; letters have one case only
static const struct {
    char c;
    uint8_t rows[7];
} GLYPHS[] = {
    {'a', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'b', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'c', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'d', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'e', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'f', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'g', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'h', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'i', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'j', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'k', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'l', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'m', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'n', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'o', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'p', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'r', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'s', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'t', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'u', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'v', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'w', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'x', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
};

// what --help says after the options
static const char HELP_TAIL[] =
    "Sem ROM, roda a copia da ultima ROM guardada na pasta de dados.\n"
    "Teclas: setas, X (A), Z (B), Tab (Select), Enter (Start); P pausa, N um quadro,\n"
    "  ` (segurada) avanco rapido, R (segurada) volta no tempo, M som, F5/F7 salva/carrega\n"
    "  estado, 0-9 slot, F12 imagem, F11 tela cheia, Ctrl+O abre ROM, Ctrl+R reinicia, Esc sai.\n";

void desk_help(FILE *f) { opt_help(f, "tembrixo", OPT_RUNNER | OPT_DESK, HELP_TAIL); }

// a whole number in the option's range for the rate, or 0 for none
static int turbo_value(const char *v, int *out) {
    char *end;
    long n = strtol(v, &end, 10);
    if (end == v || *end || (n != 0 && (n < OPTIONS[O_TURBO].lo || n > OPTIONS[O_TURBO].hi))) return 0;
    *out = (int)n;
    return 1;
}

// The desktop programs' own options, taken off the line before the Runner reads it; 0 with a
// message for one it cannot take.
int desk_options(int *argc, char **argv) {
    const char *v;
    int r;
    if (opt_flag(argc, argv, OPTIONS[O_INTEIRO].name)) whole_pixels = 1;
    while ((r = opt_take(argc, argv, OPTIONS[O_TURBO].name, &v)) > 0) {
        if (!turbo_value(v, &turbo)) {
            fprintf(stderr,
                    "A opcao --turbo aceita de %d a %d (vezes a velocidade normal) ou 0 (sem limite), nao %s.\n",
                    (int)OPTIONS[O_TURBO].lo, (int)OPTIONS[O_TURBO].hi, v);
            return 0;
        }
    }
    return r == 0;
}

// as the headless program reads it: anywhere on the line
int wants_help(int argc, char **argv) { return arg_present(argc, argv, OPTIONS[O_HELP].name); }

// Keeps the 256:240 aspect with no integer scaling; in the wide case the height can fall a
// pixel short, which leaves a one-pixel bar along the bottom.
fit_rect fit_picture(int w, int h) {
    fit_rect r;
    if ((int64_t)w * 240 >= (int64_t)h * 256) {
        r.w = (int)((int64_t)h * 256 / 240);
        r.x = (w - r.w) / 2;
    } else {
        r.w = w;
        r.x = 0;
    }
    r.h = (int)((int64_t)r.w * 240 / 256);
    r.y = (h - r.h) / 2;
    return r;
}

// --inteiro: the largest whole multiple that fits, centred; below 1x the ordinary fit
fit_rect fit_shown(int w, int h) {
    int k = w / 256 < h / 240 ? w / 256 : h / 240;
    if (!whole_pixels || k < 1) return fit_picture(w, h);
    fit_rect r = {(w - 256 * k) / 2, (h - 240 * k) / 2, 256 * k, 240 * k};
    return r;
}

// No screen is larger than 16 times the picture (4096 x 3840), and the window system fits a
// window to the screen from there; a larger scale would only overflow the arithmetic.
void client_size(int scale, int *w, int *h) {
    if (scale <= 0) scale = 3;
    if (scale > OPTIONS[O_SCALE].hi) scale = (int)OPTIONS[O_SCALE].hi;
    *w = 256 * scale;
    *h = 240 * scale;
}

// keys already holds the keyboard's controller bits; the pad adds its own, then opposite
// directions cancel on the merged byte, so one on each device cancels too.
uint8_t pad_merge(uint8_t keys, int pad_ok, uint16_t buttons, int lx, int ly) {
    pad_snap p = {pad_ok, buttons, lx, ly, 0, 0};
    return pad_cancel(keys | keys_buttons(nullptr, 0, &p));
}

uint8_t pad_cancel(int b) {
    if ((b & (BTN_UP | BTN_DOWN)) == (BTN_UP | BTN_DOWN)) b &= ~(BTN_UP | BTN_DOWN);
    if ((b & (BTN_LEFT | BTN_RIGHT)) == (BTN_LEFT | BTN_RIGHT)) b &= ~(BTN_LEFT | BTN_RIGHT);
    return (uint8_t)b;
}

// d holds the executable's path of length n in a buffer of cap characters; a failed or
// cut-off path gives no folder at all.
const char *data_dir_cut(char *d, int n, int cap) {
    if (n <= 0 || n >= cap) return "";
    for (int i = n - 1; i >= 0; i--) {
        if (d[i] == '\\' || d[i] == '/') {
            d[i + 1] = 0;
            return d;
        }
    }
    d[0] = 0;
    return d;
}

// The per-user data folder by the XDG rules: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share, each with tembrixo/ added; an empty or relative value counts as unset.
// 0, and an empty out, when neither gives a folder.
int xdg_data_dir(const char *xdg, const char *home, char *out, int cap) {
    out[0] = 0;
    int n = -1;
    if (xdg && xdg[0] == '/')
        n = snprintf(out, (size_t)cap, "%s/tembrixo/", xdg);
    else if (home && home[0] == '/')
        n = snprintf(out, (size_t)cap, "%s/.local/share/tembrixo/", home);
    if (n < 0 || n >= cap) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

int64_t frame_period(int64_t ticks_per_second) { return (int64_t)((double)ticks_per_second / FRAME_RATE); }

// A late frame runs at once and the schedule catches up, but after a stall longer than a few
// frames (a dialog, a suspended process) it starts again from now: the missed frames would only
// race by.
int64_t pace_next(int64_t next_t, int64_t now, int64_t period) {
    next_t += period;
    if (now - next_t > PACE_SLACK * period) next_t = now;
    return next_t;
}

// Sound that stops or starts on a sample far from zero clicks; a ramp of FADE samples does not.
int fade_out(int16_t last, int16_t *out) {
    for (int i = 0; i < FADE; i++) out[i] = (int16_t)(last * (FADE - 1 - i) / FADE);
    return FADE;
}

void fade_in(int16_t *s, int n) {
    for (int i = 0; i < n && i < FADE; i++) s[i] = (int16_t)(s[i] * i / FADE);
}

// ---- notes and screenshots -------------------------------------------------------------------

void note_show(const char *text, uint32_t now_ms) {
    snprintf(note, sizeof note, "%s", text);
    note_from = now_ms;
    note_on = 1;
}

// A refusal of the Runner's, shortened to what a note shows: its first clause, no end of line,
// and what still does not fit cut off with two dots.
void note_reason(const char *why, uint32_t now_ms) {
    char text[NOTE_CHARS + 1];
    int n = 0, k = 0;
    while (why[k] && why[k] != '\n' && !(why[k] == ' ' && why[k + 1] == '(') && !(why[k] == ':' && why[k + 1] == ' '))
        k++;
    if (k > 0 && why[k - 1] == '.') k--;
    int room = NOTE_CHARS - n;
    if (k > room) {
        memcpy(text + n, why, (size_t)(room - 2));
        memcpy(text + NOTE_CHARS - 2, "..", 3);
    } else {
        memcpy(text + n, why, (size_t)k);
        text[n + k] = 0;
    }
    note_show(text, now_ms);
}

const char *note_now(uint32_t now_ms) {
    if (note_on && now_ms - note_from < NOTE_MS) return note;
    note_on = 0;
    return nullptr;
}

static const uint8_t *glyph(char c) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    for (const auto &g : GLYPHS)
        if (g.c == c) return g.rows;
    return nullptr;
}

// White letters on a dark band at the bottom left of the picture, in the console's own pixels:
// games keep their score and lives at the top, and the band keeps the letters readable on any
// picture.
const uint32_t *with_note(const uint32_t *pic, const char *text) {
    if (!text || !text[0]) return pic;
    memcpy(noted, pic, sizeof noted);
    int len = (int)strlen(text);
    if (len > NOTE_CHARS) len = NOTE_CHARS;
    int w = len * 6 + 5, h = 13, x0 = 4, y0 = 240 - 4 - h;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w && x < 256; x++) noted[y * 256 + x] = 0xFF101010;
    for (int i = 0; i < len; i++) {
        const uint8_t *g = glyph(text[i]);
        if (!g) continue;
        for (int r = 0; r < 7; r++)
            for (int c = 0; c < 5; c++)
                if (g[r] & (0x10 >> c)) noted[(y0 + 3 + r) * 256 + x0 + 3 + i * 6 + c] = 0xFFFFFFFF;
    }
    return noted;
}

int shot_name(char *out, int cap, const char *dir, int n) {
    return snprintf(out, (size_t)cap, "%stembrixo-%04d.png", dir, n) < cap;
}

// one file per game and slot, the game known by its PRG hash
int state_name(char *out, int cap, const char *dir, uint32_t prg_hash, int slot) {
    return snprintf(out, (size_t)cap, "%s%08x-%d.estado", dir, (unsigned)prg_hash, slot) < cap;
}
