// desk_check: the desktop arithmetic checked by tables on the Windows build, under Wine or Windows.
// Leaves out any window: only the pure functions of desk are called.
#include <cstdio>
#include <cstring>

#include "desk.h"

static int passed, failed;  // checks that held and that did not

static void check(int ok, const char *what, const char *name)
{
    if (ok) {
        passed++;
        return;
    }
    failed++;
    printf("FAILED %s: %s\n", what, name);
}

static void fit_cases(void)
{
    static const struct { const char *name; int w, h, x, y, dw, dh; } CASES[] = {
        {"scale 3 fills", 768, 720, 0, 0, 768, 720},
        {"scale 1 fills", 256, 240, 0, 0, 256, 240},
        {"full HD: side bars", 1920, 1080, 384, 0, 1152, 1080},
        {"tall: bars above and below", 800, 900, 0, 75, 800, 750},
        {"4:3: uneven side bars and a bottom line", 1024, 768, 102, 0, 819, 767},
        {"1280x1024", 1280, 1024, 94, 0, 1092, 1023},
        {"very tall", 1, 1000, 0, 500, 1, 0},
    };
    for (const auto &c : CASES) {
        fit_rect r = fit_picture(c.w, c.h);
        check(r.x == c.x && r.y == c.y && r.w == c.dw && r.h == c.dh, "fit_picture", c.name);
    }
}

static void client_cases(void)
{
    static const struct { int scale, w, h; } CASES[] = {
        {1, 256, 240}, {2, 512, 480}, {3, 768, 720}, {0, 768, 720}, {-1, 768, 720}, {4, 1024, 960},
    };
    for (const auto &c : CASES) {
        int w = 0, h = 0;
        client_size(c.scale, &w, &h);
        char name[32];
        snprintf(name, sizeof name, "scale %d", c.scale);
        check(w == c.w && h == c.h, "client_size", name);
    }
}

static void pad_cases(void)
{
    static const struct { const char *name; uint8_t keys; int ok; uint16_t buttons; int lx, ly; uint8_t want; } CASES[] = {
        {"keyboard alone", 0x8B, 0, 0, 0, 0, 0x8B},
        {"no pad: its state is not looked at", 0x01, 0, PAD_START | PAD_UP, 0, 30000, 0x01},
        {"B and Y press A", 0, 1, PAD_B | PAD_Y, 0, 0, 0x01},
        {"A and X press B", 0, 1, PAD_X, 0, 0, 0x02},
        {"Back is Select, Start is Start", 0, 1, PAD_BACK | PAD_START, 0, 0, 0x0C},
        {"shoulder-free d-pad", 0, 1, PAD_DOWN | PAD_LEFT, 0, 0, 0x60},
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
    for (const auto &c : CASES)
        check(pad_merge(c.keys, c.ok, c.buttons, c.lx, c.ly) == c.want, "pad_merge", c.name);
}

static void folder_cases(void)
{
    static char long259[261], long260[261];
    memset(long259, 'a', 259);
    memcpy(long259, "C:\\", 3);
    memset(long260, 'a', 260);
    memcpy(long260, "C:\\", 3);
    static const struct { const char *name; const char *path; int n; const char *want; } CASES[] = {
        {"backslashes", "C:\\jogos\\tembrixo.exe", -1, "C:\\jogos\\"},
        {"slashes only", "Z:/tmp/x/tembrixo.exe", -1, "Z:/tmp/x/"},
        {"slash after backslash", "C:\\a/b\\c/tembrixo.exe", -1, "C:\\a/b\\c/"},
        {"backslash after slash", "C:/a/b\\tembrixo.exe", -1, "C:/a/b\\"},
        {"no separator", "tembrixo.exe", -1, ""},
        {"call failed", "C:\\x\\tembrixo.exe", 0, ""},
        {"259 characters are used", long259, 259, "C:\\"},
        {"260 characters are cut off", long260, 260, ""},
    };
    for (const auto &c : CASES) {
        char d[260];
        int n = c.n < 0 ? (int)strlen(c.path) : c.n;
        memcpy(d, c.path, n < 260 ? (size_t)n : 260);
        if (n < 260) d[n] = 0;
        check(strcmp(data_dir_cut(d, n, 260), c.want) == 0, "data_dir_cut", c.name);
    }
}

static void period_cases(void)
{
    static const struct { const char *name; int64_t qpf, want; } CASES[] = {
        {"10 MHz counter", 10000000, 166392},
        {"1 kHz counter", 1000, 16},
        {"3.579545 MHz counter", 3579545, 59561},
    };
    for (const auto &c : CASES) check(frame_period(c.qpf) == c.want, "frame_period", c.name);
}

int main(void)
{
    fit_cases();
    client_cases();
    pad_cases();
    folder_cases();
    period_cases();
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
