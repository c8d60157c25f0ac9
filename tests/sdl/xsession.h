// Test support for the desktop program: a virtual X display with a window manager, child
// processes with a deadline, window look-up, screenshots, close requests and xdotool.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct xsession {
    pid_t xvfb = 0;      // the X server
    pid_t wm = 0;        // the window manager
    int display = -1;    // display number chosen by the server
    void *dpy = nullptr; // our own connection, an Xlib Display
    int screen_w = 0, screen_h = 0;
};

struct picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px; // 0xRRGGBB, row by row
};

int xs_start(xsession *s, int w, int h);
void xs_stop(xsession *s);
std::string xs_name(const xsession *s); // ":N"

// Starts a program with DISPLAY set to the session's (or with no display when s is null); each env
// entry "NAME=VALUE" is set, a bare "NAME" is removed. Standard error goes to err_path.
pid_t spawn(const xsession *s, const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &err_path);
// Exit status, or -1 after killing a program that had not ended by the deadline.
int wait_exit(pid_t pid, double seconds);
int running(pid_t pid);
double now_seconds(void);

unsigned long find_window(xsession *s, const std::string &title, double seconds);
int window_size(xsession *s, unsigned long win, int *w, int *h);
int grab(xsession *s, unsigned long win, picture *p);
void close_request(xsession *s, unsigned long win);
int xdo(const xsession *s, const std::vector<std::string> &args);
// Drops a file on a window the way a file manager does (XDND); 1 when the window took it.
int xdnd_drop(xsession *s, unsigned long win, const std::string &path);

// Binary PPM of 256 x 240 as the Runner dumps it; empty picture when malformed.
picture read_ppm(const std::string &path);
// The window's client area as the fit rule draws a 256 x 240 picture into w x h; with whole,
// at the largest whole multiple that fits, centred.
picture fit_expected(const picture &src, int w, int h, int whole = 0);
// First differing pixel as text, or empty when equal.
std::string diff(const picture &a, const picture &b);
