// key_send: puts key messages in a window's queue as the keyboard driver does for a key held
// down: the first press, then auto-repeats with the previous-state bit set; or lets go of every
// key the system still counts as down. Leaves out typing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const struct {
    const char *name;
    UINT msg;
    LPARAM bits;
} KINDS[] = {
    {"down", WM_KEYDOWN, 0},
    {"repeat", WM_KEYDOWN, 0x40000000},
    {"up", WM_KEYUP, (LPARAM)0xC0000000},
    {"sysdown", WM_SYSKEYDOWN, 0x20000000},
    {"sysrepeat", WM_SYSKEYDOWN, 0x60000000},
    {"sysup", WM_SYSKEYUP, (LPARAM)0xE0000000},
};

// keys whose up needs the extended flag: Wine tells the right-hand Shift from the left one by it
static int extended(int vk) {
    return vk == VK_RSHIFT || vk == VK_RCONTROL || vk == VK_RMENU || (vk >= VK_PRIOR && vk <= VK_DOWN) ||
           vk == VK_INSERT || vk == VK_DELETE || vk == VK_LWIN || vk == VK_RWIN || vk == VK_APPS || vk == VK_DIVIDE ||
           vk == VK_NUMLOCK;
}

// Wine keeps a key down that went up while none of its windows had the focus, for every program
// after; a key-up through SendInput is one it sees. 0 when no key is left down.
static int release_all(void) {
    for (int pass = 0; pass < 3; pass++) {
        int down = 0;
        for (int vk = 8; vk < 256; vk++) {
            if (GetAsyncKeyState(vk) >= 0) continue;
            printf("%s%02X", down ? " " : "released:", vk);
            down++;
            // Shift, Ctrl and Alt are down while either of their sides is
            if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;
            INPUT in;
            memset(&in, 0, sizeof in);
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = (WORD)vk;
            in.ki.wScan = (WORD)MapVirtualKeyA((UINT)vk, 0);
            in.ki.dwFlags = KEYEVENTF_KEYUP | (extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
            SendInput(1, &in, sizeof in);
        }
        if (down) printf("\n");
        if (!down) return 0;
        Sleep(50);
    }
    fprintf(stderr, "key_send: keys still down after their release\n");
    return 1;
}

// usage: key_send --release | key_send CLASS KIND:VK ... where KIND is one of KINDS or wait (VK is then milliseconds)
int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: key_send --release | key_send CLASS "
                        "down:VK|repeat:VK|up:VK|sysdown:VK|sysrepeat:VK|sysup:VK|wait:MS ...\n");
        return 2;
    }
    if (strcmp(argv[1], "--release") == 0) return release_all();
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
