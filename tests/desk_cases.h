// Cases for the desktop arithmetic, shared by the native unit tests and the check run under Wine,
// so that both platforms are held to one table.
#pragma once
#include <cstdint>
#include <cstring>

#include "desk.h"

struct fit_case {
    const char *name;
    int w, h, x, y, dw, dh;
};
// clang-format off
static const fit_case FIT_CASES[] = {
    {"scale 3 fills", 768, 720, 0, 0, 768, 720},
    {"scale 1 fills", 256, 240, 0, 0, 256, 240},
    {"full HD: side bars", 1920, 1080, 384, 0, 1152, 1080},
    {"tall: bars above and below", 800, 900, 0, 75, 800, 750},
    {"4:3: uneven side bars and a bottom line", 1024, 768, 102, 0, 819, 767},
    {"1280x1024", 1280, 1024, 94, 0, 1092, 1023},
    {"minimised", 0, 0, 0, 0, 0, 0},
    {"very tall", 1, 1000, 0, 500, 1, 0},
};
// clang-format on

// --inteiro: the largest whole multiple, centred; below one whole multiple the ordinary fit
// clang-format off
static const fit_case WHOLE_CASES[] = {
    {"scale 3 fills", 768, 720, 0, 0, 768, 720},
    {"full HD: 4x, not 4.5x", 1920, 1080, 448, 60, 1024, 960},
    {"4:3 window: 3x", 1024, 768, 128, 24, 768, 720},
    {"wide and low: the height decides", 1000, 300, 372, 30, 256, 240},
    {"just under 2x", 511, 479, 127, 119, 256, 240},
    {"smaller than 1x: fitted as without", 200, 100, 47, 0, 106, 99},
    {"minimised", 0, 0, 0, 0, 0, 0},
};
// clang-format on

struct client_case {
    int scale, w, h;
};
// clang-format off
static const client_case CLIENT_CASES[] = {
    {1, 256, 240}, {2, 512, 480}, {3, 768, 720}, {0, 768, 720}, {-1, 768, 720}, {4, 1024, 960},
    {16, 4096, 3840}, {17, 4096, 3840}, {9000000, 4096, 3840}, {2147483647, 4096, 3840},
};
// clang-format on

struct pad_case {
    const char *name;
    uint8_t keys;
    int ok;
    uint16_t buttons;
    int lx, ly;
    uint8_t want;
};
// clang-format off
static const pad_case PAD_CASES[] = {
    {"keyboard alone", 0x8B, 0, 0, 0, 0, 0x8B},
    {"no pad: its state is not looked at", 0x01, 0, PAD_START | PAD_UP, 0, 30000, 0x01},
    {"B and Y press A", 0, 1, PAD_B | PAD_Y, 0, 0, 0x01},
    {"Y alone presses A", 0, 1, PAD_Y, 0, 0, 0x01},
    {"A and X press B", 0, 1, PAD_A | PAD_X, 0, 0, 0x02},
    {"X alone presses B", 0, 1, PAD_X, 0, 0, 0x02},
    {"Back is Select, Start is Start", 0, 1, PAD_BACK | PAD_START, 0, 0, 0x0C},
    {"d-pad down and left", 0, 1, PAD_DOWN | PAD_LEFT, 0, 0, 0x60},
    {"d-pad up and right", 0, 1, PAD_UP | PAD_RIGHT, 0, 0, 0x90},
    {"stick Y 12000 is not Up", 0, 1, 0, 0, 12000, 0x00},
    {"stick Y 12001 is Up", 0, 1, 0, 0, 12001, 0x10},
    {"stick Y -12000 is not Down", 0, 1, 0, 0, -12000, 0x00},
    {"stick Y -12001 is Down", 0, 1, 0, 0, -12001, 0x20},
    {"stick X -12001 is Left", 0, 1, 0, -12001, 0, 0x40},
    {"stick X 12000 is not Right", 0, 1, 0, 12000, 0, 0x00},
    {"stick X 32767 is Right", 0, 1, 0, 32767, 0, 0x80},
    {"Up and Down on the keyboard cancel", 0x31, 0, 0, 0, 0, 0x01},
    {"Left and Right on the keyboard cancel", 0xC8, 0, 0, 0, 0, 0x08},
    {"Up on the keyboard, Down on the pad cancel", 0x10, 1, PAD_DOWN, 0, 0, 0x00},
    {"Left on the keyboard, stick right cancel", 0x40, 1, 0, 20000, 0, 0x00},
    {"Up and Left both stay", 0x10, 1, PAD_LEFT, 0, 0, 0x50},
    {"all four directions cancel in pairs", 0xF0, 0, 0, 0, 0, 0x00},
};
// clang-format on

// A path of n characters (n of 259 or more stands for a path the system had to cut off).
struct folder_case {
    const char *name;
    const char *path;
    int n;
    const char *want;
};
// clang-format off
static const folder_case FOLDER_CASES[] = {
    {"backslashes", "C:\\jogos\\tembrixo.exe", -1, "C:\\jogos\\"},
    {"slashes only", "Z:/tmp/x/tembrixo.exe", -1, "Z:/tmp/x/"},
    {"slash after backslash", "C:\\a/b\\c/tembrixo.exe", -1, "C:\\a/b\\c/"},
    {"backslash after slash", "C:/a/b\\tembrixo.exe", -1, "C:/a/b\\"},
    {"no separator", "tembrixo.exe", -1, ""},
    {"call failed", "C:\\x\\tembrixo.exe", 0, ""},
    {"259 characters are used", "C:\\", 259, "C:\\"},
    {"260 characters are cut off", "C:\\", 260, ""},
};
// clang-format on

// Fills d (260 characters) as the system would for a case, and returns the length it reports.
static inline int folder_input(const folder_case &c, char *d) {
    int n = c.n < 0 ? (int)strlen(c.path) : c.n;
    size_t given = strlen(c.path);
    memset(d, 'a', 260);
    memcpy(d, c.path, given);
    if (c.n < 0 || n < 259) d[given] = 0;
    if (n < 260) d[n] = 0;
    return n;
}

// The timer-paced frame period: ticks per second / 60.0988, truncated toward zero. Worked out by
// hand; the comments show why each wrong reading fails: rounding to nearest, the exact frame rate
// of 1789773 x 3 / 89342 = 60.09849 frames a second, or whole sixtieths.
struct period_case {
    const char *name;
    int64_t qpf, want;
};
// clang-format off
static const period_case PERIOD_CASES[] = {
    // 10^7 / 60.0988 = 166392.67 (rounded 166393; exact rate 166393.54; sixtieths 166666)
    {"10 MHz counter", 10000000, 166392},
    // 1000 / 60.0988 = 16.639 (rounded 17)
    {"1 kHz counter", 1000, 16},
    // 3579545 / 60.0988 = 59561.006 (sixtieths 59659)
    {"3.579545 MHz counter", 3579545, 59561},
    // 10^9 / 60.0988 = 16639267.34 (exact rate 16639354.08; sixtieths 16666666)
    {"1 GHz counter", 1000000000, 16639267},
    // 24 x 10^6 / 60.0988 = 399342.42 (exact rate 399344.50; sixtieths 400000)
    {"24 MHz counter", 24000000, 399342},
};
// clang-format on
