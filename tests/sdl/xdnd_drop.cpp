// xdnd_drop: drops one file on an X window as a file manager would, for the Windows program's
// tests under Wine, whose X11 driver turns the drop into WM_DROPFILES. Leaves out the dragging.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "xsession.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: xdnd_drop WINDOW-ID /absolute/path\n");
        return 2;
    }
    xsession s;
    s.dpy = XOpenDisplay(nullptr);
    if (!s.dpy) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    int ok = xdnd_drop(&s, strtoul(argv[1], nullptr, 0), argv[2]);
    XCloseDisplay((Display *)s.dpy);
    if (!ok) fprintf(stderr, "the window did not take the drop\n");
    return ok ? 0 : 1;
}
