// platform_win32: the Windows layer: window and fullscreen, presentation, keyboard and game pad,
// pacing, wave-out sound, the program's folder and the file-open dialog. Leaves out the machine.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commdlg.h>
#include <mmsystem.h>
#include <xinput.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <shellapi.h>

#include "apu.h"
#include "core.h"
#include "desk.h"
#include "keymap.h"
#include "plat.h"
#include "platform_win32.h"
#include "png.h"
#include "runner.h"

typedef DWORD(WINAPI *xget_fn)(DWORD, XINPUT_STATE *);

// window
static HWND hwnd;                // the game window
static int fullscreen_now;       // 1 while the window covers its monitor
static LONG saved_style;         // window style before fullscreen
static WINDOWPLACEMENT saved_wp; // window placement before fullscreen
static char data_dir[PATH_CAP];  // the data folder, for screenshots

// input and pacing
static xget_fn xget;    // XInputGetState, or null
static int in_dialog;   // the open dialog is up: the game window's keys are the dialog's
static int64_t qpf;     // performance-counter ticks per second
static int audio_clock; // 1 while the ring of buffers paces the frames

// sound
static HWAVEOUT hwo;                // the open device, or null
static int16_t wbuf[8 * SOUND_MAX]; // eight slices of a frame's samples, slice i for slot i
static WAVEHDR wh[8];               // header i always points at slice i
static int wnext;                   // next slot to fill

// the picture as it lies in fb: top-down rows of 0xFFRRGGBB, blue in the lowest byte
static const BITMAPINFO PICTURE = {{sizeof(BITMAPINFOHEADER), 256, -240, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, {{0, 0, 0, 0}}};

// The virtual keys of the keys file after the letters, digits, F keys and keypad digits, in K_
// order from K_UP; the key left of 1 is looked up for the layout. Both Enters are VK_RETURN.
static const int NAMED[KEY_COUNT - K_UP] = {
    VK_UP,     VK_DOWN,  VK_LEFT, VK_RIGHT,  VK_RETURN, VK_RETURN, VK_SPACE, VK_TAB,   VK_BACK, VK_LSHIFT,
    VK_RSHIFT, VK_PAUSE, 0,       VK_INSERT, VK_DELETE, VK_HOME,   VK_END,   VK_PRIOR, VK_NEXT,
};

static const char *const XINPUT_DLLS[3] = {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"};

// ---- start-up services ---------------------------------------------------------------------

// Windows gives its names in UTF-16; the Runner takes every path in UTF-8.
static int to_utf8(const wchar_t *w, char *out, int cap) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, out, cap, nullptr, nullptr);
    if (n <= 0) {
        if (cap > 0) out[0] = 0;
        return -1;
    }
    return n - 1;
}

// A GUI-subsystem program has no console of its own: messages reach a redirected stderr as
// they are, and otherwise the console of the command line that started it, if any.
static int has_target(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Started from Explorer there is neither, and the C library cannot take up a standard stream it
// never had. The program then runs itself once more with standard error in a file, and shows
// what a failed run wrote there in a message box, so that a refused ROM does not just vanish.
static int run_with_messages(int *status) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH || !GetTempFileNameW(dir, L"tbx", 0, name)) return 0;
    HANDLE f = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 0;
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = f;
    si.hStdError = f;
    PROCESS_INFORMATION pi;
    wchar_t exe[PATH_CAP];
    DWORD len = GetModuleFileNameW(nullptr, exe, PATH_CAP);
    static wchar_t cmd[32768];
    lstrcpynW(cmd, GetCommandLineW(), 32768);
    AllowSetForegroundWindow(ASFW_ANY);
    if (len == 0 || len >= PATH_CAP ||
        !CreateProcessW(exe, cmd, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(f);
        return 0;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    *status = (int)code;
    static char text[8192];
    DWORD got = 0;
    SetFilePointer(f, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(f, text, sizeof text - 1, &got, nullptr)) got = 0;
    text[got] = 0;
    CloseHandle(f);
    static wchar_t wide[8192];
    if (code != 0 && got > 0 && MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, 8192) > 0)
        MessageBoxW(nullptr, wide, L"tembrixo", MB_OK | MB_ICONERROR);
    return 1;
}

int win32_console(int *status) {
    int err_ok = has_target(STD_ERROR_HANDLE), out_ok = has_target(STD_OUTPUT_HANDLE);
    if (err_ok && out_ok) return 0;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!err_ok && freopen("CONOUT$", "w", stderr)) setvbuf(stderr, nullptr, _IONBF, 0);
        if (!out_ok && freopen("CONOUT$", "w", stdout)) setvbuf(stdout, nullptr, _IONBF, 0);
        return 0;
    }
    return !err_ok && run_with_messages(status);
}

// The arguments as UTF-8, from the UTF-16 command line; the ANSI ones lose what the code page lacks.
char **win32_args(int *argc) {
    int n = 0;
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) return nullptr;
    char **out = (char **)calloc((size_t)n + 1, sizeof *out);
    for (int i = 0; out && i < n; i++) {
        int len = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
        out[i] = (char *)calloc(len > 0 ? (size_t)len : 1, 1);
        if (!out[i]) return nullptr;
        if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w[i], -1, out[i], len, nullptr, nullptr);
    }
    LocalFree(w);
    *argc = n;
    return out;
}

// The executable's folder; a path the wide call cuts off gives no folder, as with the ANSI call.
const char *plat_data_dir(void) {
    static wchar_t w[PATH_CAP];
    static char d[PATH_CAP];
    DWORD n = GetModuleFileNameW(nullptr, w, PATH_CAP);
    if (n == 0 || n >= PATH_CAP) return "";
    const char *r = data_dir_cut(d, to_utf8(w, d, (int)sizeof d), (int)sizeof d);
    snprintf(data_dir, sizeof data_dir, "%s", r);
    return r;
}

static const char *pick(const wchar_t *title, HWND owner) {
    static wchar_t w[PATH_CAP];
    static char path[4 * PATH_CAP]; // as UTF-8; where it goes, what is past PATH_CAP is refused
    w[0] = 0;
    OPENFILENAMEW o;
    memset(&o, 0, sizeof o);
    o.lStructSize = sizeof o;
    o.hwndOwner = owner;
    o.lpstrFilter = L"ROMs NES (*.nes)\0*.nes\0Todos os arquivos\0*.*\0";
    o.lpstrFile = w;
    o.nMaxFile = PATH_CAP;
    o.lpstrTitle = title;
    o.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&o)) return nullptr;
    return to_utf8(w, path, (int)sizeof path) > 0 ? path : nullptr;
}

const char *plat_pick_rom(void) { return pick(L"tembrixo: escolha a sua ROM (so na primeira vez)", nullptr); }

// ---- window --------------------------------------------------------------------------------

static void paint(HDC dc) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    int w = rc.right, h = rc.bottom;
    if (w <= 0 || h <= 0) return;
    fit_rect f = fit_shown(w, h);
    RECT bars[4] = {
        {0, 0, w, f.y},
        {0, f.y + f.h, w, h},
        {0, f.y, f.x, f.y + f.h},
        {f.x + f.w, f.y, w, f.y + f.h},
    };
    HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
    for (int i = 0; i < 4; i++) FillRect(dc, &bars[i], black);
    if (!desk_shown()) return;
    const char *text = desk_note((uint32_t)GetTickCount());
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, f.x, f.y, f.w, f.h, 0, 0, 256, 240, with_note(desk_shown(), text), &PICTURE, DIB_RGB_COLORS,
                  SRCCOPY);
}

static void toggle_fullscreen(void) {
    if (!fullscreen_now) {
        saved_wp.length = sizeof saved_wp;
        GetWindowPlacement(hwnd, &saved_wp);
        saved_style = GetWindowLongA(hwnd, GWL_STYLE);
        MONITORINFO mi;
        memset(&mi, 0, sizeof mi);
        mi.cbSize = sizeof mi;
        GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
        SetWindowLongA(hwnd, GWL_STYLE, (LONG)((DWORD)saved_style & 0xFF30FFFFu));
        SetWindowPos(hwnd, HWND_TOP, mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right - mi.rcMonitor.left,
                     mi.rcMonitor.bottom - mi.rcMonitor.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
        ShowCursor(FALSE);
    } else {
        SetWindowLongA(hwnd, GWL_STYLE, saved_style);
        SetWindowPlacement(hwnd, &saved_wp);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
        ShowCursor(TRUE);
    }
    fullscreen_now = !fullscreen_now;
}

static void dropped(HDROP d) {
    static wchar_t w[PATH_CAP];
    static char path[4 * PATH_CAP]; // as UTF-8; where it goes, what is past PATH_CAP is refused
    if (DragQueryFileW(d, 0, w, PATH_CAP) > 0 && to_utf8(w, path, (int)sizeof path) > 0)
        desk_ask(ASK_OPEN, path, (uint32_t)GetTickCount());
    DragFinish(d);
}

static int vk_of(int k) {
    if (k >= K_A && k < K_A + 26) return 'A' + (k - K_A);
    if (k >= K_0 && k < K_0 + 10) return '0' + (k - K_0);
    if (k >= K_F1 && k < K_F1 + 12) return VK_F1 + (k - K_F1);
    if (k >= K_KP0 && k < K_KP0 + 10) return VK_NUMPAD0 + (k - K_KP0);
    if (k == K_GRAVE) return (int)MapVirtualKeyA(0x29, MAPVK_VSC_TO_VK);
    if (k >= K_UP && k < KEY_COUNT) return NAMED[k - K_UP];
    return 0;
}

// The key of a key message: Shift is told left from right by its scan code, and the keypad's
// Enter by the extended-key bit.
static int key_of(WPARAM wp, LPARAM lp) {
    int vk = (int)wp;
    if (vk == VK_SHIFT) vk = (int)MapVirtualKeyA((UINT)(lp >> 16) & 0xFF, MAPVK_VSC_TO_VK_EX);
    if (vk == VK_RETURN) return lp & 0x01000000 ? K_KP_ENTER : K_ENTER;
    for (int k = K_A; k < KEY_COUNT; k++)
        if (vk_of(k) == vk) return k;
    return K_NONE;
}

static int raw_down(int k) {
    int vk = vk_of(k);
    return vk && GetAsyncKeyState(vk) < 0;
}

// the keyboard counts only while the window is in the foreground; the pad always
static int (*keyboard(void))(int) { return GetForegroundWindow() == hwnd ? raw_down : nullptr; }

static int mods_held(void) {
    return (GetAsyncKeyState(VK_CONTROL) < 0 ? KM_CTRL : 0) | (GetAsyncKeyState(VK_MENU) < 0 ? KM_ALT : 0);
}

// The dialog belongs to the window, which it disables while it is up; key messages that reach the
// window all the same are dropped, and keys still held when it closes count only once let go.
static void open_dialog(void) {
    in_dialog = 1;
    const char *path = pick(L"tembrixo: escolha a sua ROM", hwnd);
    in_dialog = 0;
    MSG m;
    while (PeekMessageW(&m, hwnd, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    keys_drop_held(raw_down);
    if (path) desk_ask(ASK_OPEN, path, (uint32_t)GetTickCount());
}

// what a key of the keys file or a pad button does once pressed; key is K_NONE for the pad
static void act(int a, int key) {
    if (desk_act(a, key, data_dir, (uint32_t)GetTickCount())) return;
    if (a == ACT_OPEN)
        open_dialog();
    else if (a == ACT_FULL)
        toggle_fullscreen();
}

// A first press of a key of the keys file; Alt's messages come as system keys and take only the
// bindings that name Alt, so Alt+F4 and the window menu stay the system's.
static int key_press(WPARAM wp, LPARAM lp, int sys) {
    int alt = sys && (lp & 0x20000000);
    int mods = (GetKeyState(VK_CONTROL) < 0 ? KM_CTRL : 0) | (alt ? KM_ALT : 0);
    int key = key_of(wp, lp), a = keys_action(key, mods, !alt);
    if (a < 0) return 0;
    act(a, key);
    return 1;
}

static LRESULT CALLBACK wndproc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    int first = (lp & 0x40000000) == 0;
    switch (msg) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        paint(dc);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_CLOSE: desk_stop(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (in_dialog) return 0;
        if (msg == WM_KEYDOWN && wp == VK_ESCAPE) {
            if (fullscreen_now)
                toggle_fullscreen();
            else
                desk_stop();
            return 0;
        }
        if (first && key_press(wp, lp, msg == WM_SYSKEYDOWN)) return 0;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP: keys_up(key_of(wp, lp)); break;
    case WM_DROPFILES: dropped((HDROP)wp); return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

// ---- sound ---------------------------------------------------------------------------------

static void open_sound(void) {
    WAVEFORMATEX fmt;
    memset(&fmt, 0, sizeof fmt);
    fmt.wFormatTag = WAVE_FORMAT_PCM;
    fmt.nChannels = 1;
    fmt.nSamplesPerSec = SAMPLE_HZ;
    fmt.nAvgBytesPerSec = SAMPLE_HZ * 2; // one 16-bit channel
    fmt.nBlockAlign = 2;
    fmt.wBitsPerSample = 16;
    if (waveOutOpen(&hwo, WAVE_MAPPER, &fmt, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        hwo = nullptr;
        return;
    }
    for (int i = 0; i < 8; i++) {
        memset(&wh[i], 0, sizeof wh[i]);
        wh[i].lpData = (LPSTR)(wbuf + SOUND_MAX * i);
        wh[i].dwBufferLength = 2;
        waveOutPrepareHeader(hwo, &wh[i], sizeof wh[i]);
    }
    audio_clock = 1;
}

void plat_audio(const int16_t *s, int n) {
    if (n <= 0 || !hwo || desk_paused()) return;
    WAVEHDR *h = &wh[wnext];
    int16_t *slice = wbuf + SOUND_MAX * wnext;
    if (((volatile DWORD &)h->dwFlags) & WHDR_INQUEUE) return;
    n = desk_sound(s, n, slice);
    if (n <= 0) return;
    h->dwBufferLength = (DWORD)n * 2;
    waveOutWrite(hwo, h, sizeof *h);
    wnext = (wnext + 1) % 8;
}

static void hush(void) {
    if (hwo) waveOutReset(hwo);
}

static int queued(void) {
    int q = 0;
    for (int i = 0; i < 8; i++)
        if (((volatile DWORD &)wh[i].dwFlags) & WHDR_INQUEUE) q++;
    return q;
}

// ---- start and frame -----------------------------------------------------------------------

int plat_init(int scale, int fullscreen) {
    keys_load(data_dir);
    SetProcessDPIAware();
    timeBeginPeriod(1);
    LARGE_INTEGER li;
    QueryPerformanceFrequency(&li);
    qpf = li.QuadPart;
    desk_run_start(qpf);
    HINSTANCE inst = GetModuleHandleA(nullptr);

    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = wndproc;
    wc.hInstance = inst;
    wc.hIcon = LoadIconA(nullptr, (LPCSTR)IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    wc.lpszClassName = "tembrixo";
    RegisterClassA(&wc);

    RECT r = {0, 0, 0, 0};
    int cw, ch;
    client_size(scale, &cw, &ch);
    r.right = cw;
    r.bottom = ch;
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    hwnd = CreateWindowExA(0, "tembrixo", "tembrixo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                           r.right - r.left, r.bottom - r.top, nullptr, nullptr, inst, nullptr);
    if (!hwnd) {
        fprintf(stderr, "Nao consegui abrir a janela (erro %lu)\n", (unsigned long)GetLastError());
        return 0;
    }
    DragAcceptFiles(hwnd, TRUE);
    if (fullscreen) toggle_fullscreen();

    open_sound();

    for (int i = 0; i < 3; i++) {
        HMODULE lib = LoadLibraryA(XINPUT_DLLS[i]);
        if (lib) {
            xget = (xget_fn)(void (*)(void))GetProcAddress(lib, "XInputGetState");
            break;
        }
    }
    desk_input_start((uint32_t)GetTickCount());
    return 1;
}

static pad_snap pad_now(void) {
    XINPUT_STATE st;
    memset(&st, 0, sizeof st);
    pad_snap p = {0, 0, 0, 0, 0, 0};
    p.ok = xget && xget(0, &st) == ERROR_SUCCESS;
    if (!p.ok) return p;
    p.buttons = st.Gamepad.wButtons;
    p.lx = st.Gamepad.sThumbLX;
    p.ly = st.Gamepad.sThumbLY;
    p.lt = st.Gamepad.bLeftTrigger > XINPUT_GAMEPAD_TRIGGER_THRESHOLD;
    p.rt = st.Gamepad.bRightTrigger > XINPUT_GAMEPAD_TRIGGER_THRESHOLD;
    return p;
}

static uint8_t read_pad(void) {
    pad_snap p = pad_now();
    return pad_cancel(keys_buttons(keyboard(), mods_held(), &p));
}

static int64_t now(void) {
    LARGE_INTEGER li;
    QueryPerformanceCounter(&li);
    return li.QuadPart;
}

// A device that stops giving buffers back would hold the run forever; after half a second
// without one the timer takes over from the current moment.
static void wait_ring(void) {
    int q = queued(), last = q;
    int64_t since = now(), before = since;
    while (q > 3) {
        Sleep(1);
        q = queued();
        // a sleep that took far longer than asked was the whole process held, not the device
        if (q < last || now() - before > qpf / 10) since = now();
        before = now();
        last = q;
        if (q > 3 && now() - since >= qpf / 2) {
            audio_clock = 0;
            desk_clock_now();
            return;
        }
    }
}

static int fast_held(void) {
    pad_snap p = pad_now();
    return keys_held(ACT_FAST, keyboard(), mods_held(), &p);
}

// The R of a Ctrl+R whose Ctrl is let go first was dropped, so it does not rewind the game just
// restarted.
static int rewind_held(void) {
    pad_snap p = pad_now();
    return keys_held(ACT_REWIND, keyboard(), mods_held(), &p);
}

static void pump(void) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) desk_stop();
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    pad_snap p = pad_now();
    uint32_t pressed = keys_pad_pressed(&p);
    for (int a = 0; a < ACT_COUNT; a++)
        if (pressed >> a & 1) act(a, K_NONE);
}

static void present(void) {
    HDC dc = GetDC(hwnd);
    paint(dc);
    ReleaseDC(hwnd, dc);
}

static int pace_sound(void) {
    if (!audio_clock) return 0;
    wait_ring();
    return 1;
}

// the services the shared run control asks of this layer
void lay_pump(void) { pump(); }
void lay_present(void) { present(); }
void lay_rest(int ms) { Sleep((DWORD)ms); }
int64_t lay_ticks(void) { return now(); }
uint32_t lay_ms(void) { return (uint32_t)GetTickCount(); }
int lay_fast_held(void) { return fast_held(); }
uint8_t lay_read_pad(void) { return read_pad(); }
int lay_pace_sound(void) { return pace_sound(); }
void lay_hush(void) { hush(); }
int lay_rewind_held(void) { return rewind_held(); }

int plat_frame(const uint32_t *fb, uint8_t *pad) { return desk_frame(fb, pad); }

void plat_quit(void) {
    desk_input_quit();
    if (hwo) {
        waveOutReset(hwo);
        for (int i = 0; i < 8; i++) waveOutUnprepareHeader(hwo, &wh[i], sizeof wh[i]);
        waveOutClose(hwo);
    }
    timeEndPeriod(1);
}
