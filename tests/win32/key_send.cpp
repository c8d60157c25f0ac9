// key_send: puts key messages in a window's queue as the keyboard driver does for a key held
// down: the first press, then auto-repeats with the previous-state bit set. Leaves out typing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const struct { const char *name; UINT msg; LPARAM bits; } KINDS[] = {
    {"down", WM_KEYDOWN, 0},
    {"repeat", WM_KEYDOWN, 0x40000000},
    {"up", WM_KEYUP, (LPARAM)0xC0000000},
    {"sysdown", WM_SYSKEYDOWN, 0x20000000},
    {"sysrepeat", WM_SYSKEYDOWN, 0x60000000},
    {"sysup", WM_SYSKEYUP, (LPARAM)0xE0000000},
};

// usage: key_send CLASS KIND:VK ... where KIND is one of KINDS or wait (VK is then milliseconds)
int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: key_send CLASS down:VK|repeat:VK|up:VK|sysdown:VK|sysrepeat:VK|sysup:VK|wait:MS ...\n");
        return 2;
    }
    HWND w = FindWindowA(argv[1], nullptr);
    if (!w) {
        fprintf(stderr, "key_send: no window of class %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; i++) {
        const char *colon = strchr(argv[i], ':');
        long v = colon ? strtol(colon + 1, nullptr, 0) : -1;
        size_t n = colon ? (size_t)(colon - argv[i]) : 0;
        int done = 0;
        if (v >= 0 && n == 4 && strncmp(argv[i], "wait", 4) == 0) {
            Sleep((DWORD)v);
            done = 1;
        }
        for (const auto &k : KINDS) {
            if (done || v < 0 || strlen(k.name) != n || strncmp(argv[i], k.name, n) != 0) continue;
            LPARAM lp = 1 | (LPARAM)MapVirtualKeyA((UINT)v, 0) << 16 | k.bits;
            done = PostMessageA(w, k.msg, (WPARAM)v, lp) != 0;
        }
        if (!done) {
            fprintf(stderr, "key_send: cannot do %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
