// desk: the arithmetic the desktop layers share: picture fit, controller byte, data folder, pacing.
// Leaves out every call to a window system; the layers feed these functions what they read.
#include "desk.h"

const double FRAME_RATE = 60.0988;
const int SCALE_MAX = 16;

// Keeps the 256:240 aspect with no integer scaling; in the wide case the height can fall a
// pixel short, which leaves a one-pixel bar along the bottom.
fit_rect fit_picture(int w, int h)
{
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

// No screen is larger than 16 times the picture (4096 x 3840), and the window system fits a
// window to the screen from there; a larger scale would only overflow the arithmetic.
void client_size(int scale, int *w, int *h)
{
    if (scale <= 0) scale = 3;
    if (scale > SCALE_MAX) scale = SCALE_MAX;
    *w = 256 * scale;
    *h = 240 * scale;
}

// keys already holds the keyboard's controller bits; the pad adds its own, then opposite
// directions cancel on the merged byte, so one on each device cancels too.
uint8_t pad_merge(uint8_t keys, int pad_ok, uint16_t buttons, int lx, int ly)
{
    int b = keys;
    if (pad_ok) {
        if (buttons & (PAD_B | PAD_Y)) b |= 0x01;
        if (buttons & (PAD_A | PAD_X)) b |= 0x02;
        if (buttons & PAD_BACK) b |= 0x04;
        if (buttons & PAD_START) b |= 0x08;
        if ((buttons & PAD_UP) || ly > 12000) b |= 0x10;
        if ((buttons & PAD_DOWN) || ly < -12000) b |= 0x20;
        if ((buttons & PAD_LEFT) || lx < -12000) b |= 0x40;
        if ((buttons & PAD_RIGHT) || lx > 12000) b |= 0x80;
    }
    if ((b & 0x30) == 0x30) b &= ~0x30;
    if ((b & 0xC0) == 0xC0) b &= ~0xC0;
    return (uint8_t)b;
}

// d holds the executable's path of length n in a buffer of cap characters; a failed or
// cut-off path gives no folder at all.
const char *data_dir_cut(char *d, int n, int cap)
{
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

int64_t frame_period(int64_t ticks_per_second)
{
    return (int64_t)((double)ticks_per_second / FRAME_RATE);
}
