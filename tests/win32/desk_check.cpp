// desk_check: the desktop arithmetic checked by tables on the Windows build, under Wine or Windows.
// Leaves out any window: only the pure functions of desk are called.
#include <cstdio>
#include <cstring>

#include "desk_cases.h"

static int passed, failed; // checks that held and that did not

static void check(int ok, const char *what, const char *name) {
    if (ok) {
        passed++;
        return;
    }
    failed++;
    printf("FAILED %s: %s\n", what, name);
}

static void fit_cases(void) {
    for (const fit_case &c : FIT_CASES) {
        fit_rect r = fit_picture(c.w, c.h);
        check(r.x == c.x && r.y == c.y && r.w == c.dw && r.h == c.dh, "fit_picture", c.name);
    }
}

static void whole_cases(void) {
    whole_pixels = 1;
    for (const fit_case &c : WHOLE_CASES) {
        fit_rect r = fit_shown(c.w, c.h);
        check(r.x == c.x && r.y == c.y && r.w == c.dw && r.h == c.dh, "fit_shown", c.name);
    }
    whole_pixels = 0;
}

static void client_cases(void) {
    for (const client_case &c : CLIENT_CASES) {
        int w = 0, h = 0;
        client_size(c.scale, &w, &h);
        char name[32];
        snprintf(name, sizeof name, "scale %d", c.scale);
        check(w == c.w && h == c.h, "client_size", name);
    }
}

static void pad_cases(void) {
    for (const pad_case &c : PAD_CASES)
        check(pad_merge(c.keys, c.ok, c.buttons, c.lx, c.ly) == c.want, "pad_merge", c.name);
}

static void folder_cases(void) {
    for (const folder_case &c : FOLDER_CASES) {
        char d[260];
        int n = folder_input(c, d);
        check(strcmp(data_dir_cut(d, n, 260), c.want) == 0, "data_dir_cut", c.name);
    }
}

static void period_cases(void) {
    for (const period_case &c : PERIOD_CASES) check(frame_period(c.qpf) == c.want, "frame_period", c.name);
}

int main(void) {
    fit_cases();
    whole_cases();
    client_cases();
    pad_cases();
    folder_cases();
    period_cases();
    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
