// Test support for the desktop program: Xvfb and evilwm per test, children, Xlib look-ups.
// Leaves out any knowledge of the program itself beyond its window title.
#include "xsession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, which spawn copies as the base for each child's environment.
extern char **environ;

// It is reset to zero just before a call whose failure matters, then checked after it; on_x_error
// is installed process-wide by xs_start.
static int x_errors; // X errors seen since the last reset, e.g. a window that went away

// Replacing Xlib's default handler, which prints and exits, lets a failed request only bump the
// counter, so callers can detect it and carry on.
static int on_x_error(Display *, XErrorEvent *) {
    x_errors++;
    return 0;
}

// The monotonic clock keeps every timeout here unaffected by changes to the wall clock.
double now_seconds(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void nap(double seconds) {
    // The seconds are split into whole seconds and nanoseconds, e.g. 0.005 gives {0, 5000000} and
    // 1.25 gives {1, 250000000}.
    timespec t = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    nanosleep(&t, nullptr);
}

// Display number 3 gives ":3".
std::string xs_name(const xsession *s) { return ":" + std::to_string(s->display); }

// The child starts from the parent's environment; each entry in env, plus DISPLAY when a session
// is given, replaces any variable of that name. Stdin and stdout go to /dev/null; stderr goes to
// err_path (truncated) or /dev/null. Returns the pid, or -1 if posix_spawnp fails.
pid_t spawn(const xsession *s, const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &err_path) {
    std::vector<std::string> vars;
    for (char **e = environ; *e; e++) vars.push_back(*e);
    std::vector<std::string> changes = env;
    if (s) changes.push_back("DISPLAY=" + xs_name(s));
    for (const std::string &c : changes) {
        // For an entry with no '=', find gives npos and the whole string is the name, so e.g.
        // "LANG" only removes LANG while "LANG=C" removes it and then adds LANG=C.
        std::string name = c.substr(0, c.find('='));
        // Matching on "name=" keeps FOOBAR when FOO is changed; i only advances when nothing was
        // erased, so adjacent matches are all removed.
        for (size_t i = 0; i < vars.size();)
            if (vars[i].compare(0, name.size() + 1, name + "=") == 0)
                vars.erase(vars.begin() + (long)i);
            else
                i++;
        if (c.find('=') != std::string::npos) vars.push_back(c);
    }
    // These pointers point into vars and args, which must stay alive and unchanged until
    // posix_spawnp returns.
    std::vector<char *> ev, av;
    for (std::string &v : vars) ev.push_back(&v[0]);
    ev.push_back(nullptr);
    // A copy is needed because argv is const and exec wants non-const char pointers.
    std::vector<std::string> args = argv;
    for (std::string &a : args) av.push_back(&a[0]);
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
    posix_spawn_file_actions_destroy(&fa);
    return err == 0 ? pid : -1;
}

// Polls every 5 ms. Returns the exit status, or 128 plus the signal number for a killed child
// (SIGTERM gives 143). Returns -1 on a waitpid error other than EINTR, or on timeout, after the
// child is killed and reaped.
int wait_exit(pid_t pid, double seconds) {
    double end = now_seconds() + seconds;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        if (r < 0 && errno != EINTR) return -1;
        if (now_seconds() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        nap(0.005);
    }
}

// A child that has exited is reaped here, so a later waitpid on it fails and wait_exit then
// returns -1.
int running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// A window manager following EWMH sets this root property to one window id; finding that single
// value is taken as the manager being up.
static int wm_ready(Display *d) {
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    int ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                                &data) == Success &&
             n == 1;
    if (data) XFree(data);
    return ok;
}

// Xvfb picks a free display and writes its number, ending in a newline, to the descriptor given
// with -displayfd. The read end is close-on-exec, so only the write end is inherited.
int xs_start(xsession *s, int w, int h) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // E.g. w=640, h=480 gives "640x480x24", a 24-bit screen that grab's pixel shifts rely on.
    std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
    s->xvfb = spawn(
        nullptr, {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
        {}, "");
    // Closing the parent's write end means the read below sees end-of-file if Xvfb exits without
    // writing.
    close(fds[1]);
    if (s->xvfb <= 0) {
        close(fds[0]);
        return 0;
    }
    std::string num;
    pollfd p = {fds[0], POLLIN, 0};
    // a ceiling that only catches a server that never comes up: many starting at once on a busy
    // machine may each take half a minute
    double end = now_seconds() + 120;
    // Polling in 200 ms slices lets the deadline be rechecked; a slice with no event reads
    // nothing. The loop stops on EOF, a read error or the newline.
    while (now_seconds() < end && poll(&p, 1, 200) >= 0) {
        char c;
        ssize_t got = p.revents ? read(fds[0], &c, 1) : 0;
        if (p.revents && got <= 0) break;
        if (got == 1 && c == '\n') break;
        if (got == 1) num += c;
    }
    close(fds[0]);
    // On failure s->xvfb stays set, so xs_stop can still end the server.
    if (num.empty()) return 0;
    s->display = atoi(num.c_str());
    XSetErrorHandler(on_x_error);
    Display *d = XOpenDisplay(xs_name(s).c_str());
    if (!d) return 0;
    s->dpy = d;
    s->screen_w = DisplayWidth(d, DefaultScreen(d));
    s->screen_h = DisplayHeight(d, DefaultScreen(d));
    // evilwm gets DISPLAY for this session through spawn. The final wm_ready call makes a timeout
    // return 0.
    s->wm = spawn(s, {"evilwm", "-fn", "fixed"}, {}, "");
    end = now_seconds() + 120;
    while (now_seconds() < end && !wm_ready(d)) nap(0.02);
    return wm_ready(d);
}

void xs_stop(xsession *s) {
    // The connection is closed before the server is ended. The window manager is stopped before
    // Xvfb, each given 5 s after SIGTERM.
    if (s->dpy) XCloseDisplay((Display *)s->dpy);
    s->dpy = nullptr;
    pid_t kids[2] = {s->wm, s->xvfb};
    for (pid_t k : kids)
        if (k > 0) {
            kill(k, SIGTERM);
            if (wait_exit(k, 5) < 0) kill(k, SIGKILL);
        }
    // Zeroing the pids makes a second xs_stop call skip the kills.
    s->wm = s->xvfb = 0;
}

// A depth-first walk that returns the first viewable window whose WM_NAME equals title exactly, or
// 0. A titled window that is not viewable is passed over, but its children are still searched.
static unsigned long search(Display *d, Window w, const std::string &title) {
    char *name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        int hit = title == name;
        XFree(name);
        if (hit) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
        }
    }
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    unsigned long found = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
        for (unsigned int i = 0; i < n && !found; i++) found = search(d, kids[i], title);
        if (kids) XFree(kids);
    }
    return found;
}

unsigned long find_window(xsession *s, const std::string &title, double seconds) {
    Display *d = (Display *)s->dpy;
    double end = now_seconds() + seconds;
    // Retries every 20 ms until a hit or the deadline; with seconds of 0 it searches once.
    for (;;) {
        unsigned long w = search(d, DefaultRootWindow(d), title);
        if (w || now_seconds() > end) return w;
        nap(0.02);
    }
}

int window_size(xsession *s, unsigned long win, int *w, int *h) {
    XWindowAttributes a;
    x_errors = 0;
    // A window that has gone away raises BadWindow through on_x_error, so the counter is checked
    // as well as the return value.
    if (!XGetWindowAttributes((Display *)s->dpy, win, &a) || x_errors) return 0;
    *w = a.width;
    *h = a.height;
    return 1;
}

int grab(xsession *s, unsigned long win, picture *p) {
    Display *d = (Display *)s->dpy;
    int w, h;
    if (!window_size(s, win, &w, &h)) return 0;
    // Syncing before the reset keeps earlier queued errors out of the count; syncing after makes
    // any error from XGetImage arrive before the check.
    XSync(d, False);
    x_errors = 0;
    XImage *img = XGetImage(d, win, 0, 0, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    XSync(d, False);
    if (!img || x_errors) {
        if (img) XDestroyImage(img);
        return 0;
    }
    p->w = w;
    p->h = h;
    p->px.assign((size_t)w * h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned long v = XGetPixel(img, x, y);
            // Each channel's mask is shifted down by a fixed amount, which fits
            // 0xff0000/0xff00/0xff masks. E.g. v=0x123456 gives r=0x12, g=0x34, b=0x56, stored
            // again as 0x123456.
            uint32_t r = (uint32_t)((v & img->red_mask) >> 16), g = (uint32_t)((v & img->green_mask) >> 8),
                     b = (uint32_t)(v & img->blue_mask);
            p->px[(size_t)y * w + x] = r << 16 | g << 8 | b;
        }
    XDestroyImage(img);
    return 1;
}

// Sends the WM_DELETE_WINDOW request a window manager sends for a close button. XSync makes sure
// it has reached the server before returning.
void close_request(xsession *s, unsigned long win) {
    Display *d = (Display *)s->dpy;
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, win, False, NoEventMask, &e);
    XSync(d, False);
}

int xdo(const xsession *s, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn(s, argv, {}, "");
    // Success means xdotool started and exited with status 0 within 20 s.
    return pid > 0 && wait_exit(pid, 20) == 0;
}

picture read_ppm(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string head = "P6\n256 240\n255\n";
    picture p;
    // Only a binary P6 of exactly 256x240 with this exact header and no trailing bytes is
    // accepted; anything else returns a default-constructed picture.
    if (all.size() != head.size() + 256 * 240 * 3 || all.compare(0, head.size(), head) != 0) return p;
    p.w = 256;
    p.h = 240;
    p.px.resize(256 * 240);
    const unsigned char *b = (const unsigned char *)all.data() + head.size();
    // Three bytes per pixel are packed as 0xRRGGBB, the same layout grab produces.
    for (size_t i = 0; i < p.px.size(); i++) p.px[i] = (uint32_t)b[3 * i] << 16 | b[3 * i + 1] << 8 | b[3 * i + 2];
    return p;
}

// The picture keeps 256:240 at the largest size that fits, centred; each window pixel shows the
// picture pixel under its centre.
picture fit_expected(const picture &src, int w, int h, int whole) {
    // k is the largest whole scale fitting both axes. For 800x600: 800/256=3 and 600/240=2, so
    // k=2; with whole set, dw=512 and dx0=144, then dh=480 and dy0=60.
    int dw, dx0, k = w / 256 < h / 240 ? w / 256 : h / 240;
    // When whole is set but the window is smaller than 256x240 (k=0), this falls through to the
    // fractional fit.
    if (whole && k >= 1) {
        dw = 256 * k;
        dx0 = (w - dw) / 2;
    } else if ((long long)w * 240 >= (long long)h * 256) {
        dw = (int)((long long)h * 256 / 240);
        dx0 = (w - dw) / 2;
    } else {
        dw = w;
        dx0 = 0;
    }
    // Integer division truncates, so dh can be a pixel short of the exact ratio; dy0 centres what
    // is left.
    int dh = (int)((long long)dw * 240 / 256), dy0 = (h - dh) / 2;
    picture p;
    p.w = w;
    p.h = h;
    // Pixels outside the picture stay 0, black.
    p.px.assign((size_t)w * h, 0);
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++) {
            // With dw=512, x=0 gives cx=0.25 and x=1 gives 0.75, both column 0; x=2 gives 1.25,
            // column 1. So each source column fills two window columns.
            double cx = (x + 0.5) * 256.0 / dw, cy = (y + 0.5) * 240.0 / dh;
            p.px[(size_t)(dy0 + y) * w + dx0 + x] = src.px[(size_t)(int)cy * 256 + (int)cx];
        }
    return p;
}

std::string diff(const picture &a, const picture &b) {
    // Sizes are compared first. Otherwise the first mismatch in row-major order is reported, e.g.
    // "pixel (3,0): ff0000 vs 000000". An empty string means equal.
    if (a.w != b.w || a.h != b.h)
        return "size " + std::to_string(a.w) + "x" + std::to_string(a.h) + " vs " + std::to_string(b.w) + "x" +
               std::to_string(b.h);
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            uint32_t u = a.px[(size_t)y * a.w + x], v = b.px[(size_t)y * a.w + x];
            if (u != v) {
                char t[96];
                snprintf(t, sizeof t, "pixel (%d,%d): %06x vs %06x", x, y, (unsigned)u, (unsigned)v);
                return t;
            }
        }
    return "";
}

// ---- a file dropped as a file manager drops it ----------------------------------------------

static void dnd_send(Display *d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    // XDND messages are format 32 with five longs. With no event mask, the event goes to the
    // client that created the target window. Flushing sends it now, since the caller then polls
    // for replies.
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    long l[5] = {l0, l1, l2, l3, l4};
    for (int i = 0; i < 5; i++) e.xclient.data.l[i] = l[i];
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
}

// The source side of the XDND protocol: enter, position, drop, then the URI list handed over
// through the selection when the target asks for it, until the target says it has finished.
int xdnd_drop(xsession *s, unsigned long win, const std::string &path) {
    Display *d = (Display *)s->dpy;
    Atom aware = XInternAtom(d, "XdndAware", False), enter = XInternAtom(d, "XdndEnter", False);
    Atom position = XInternAtom(d, "XdndPosition", False), status = XInternAtom(d, "XdndStatus", False);
    Atom drop = XInternAtom(d, "XdndDrop", False), finished = XInternAtom(d, "XdndFinished", False);
    Atom selection = XInternAtom(d, "XdndSelection", False), copy = XInternAtom(d, "XdndActionCopy", False);
    Atom uris = XInternAtom(d, "text/uri-list", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *prop = nullptr;
    // The target must carry XdndAware, whose value is the highest protocol version it speaks.
    if (XGetWindowProperty(d, win, aware, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &prop) != Success ||
        !prop || n == 0) {
        if (prop) XFree(prop);
        return 0;
    }
    // Clamped to 5, e.g. 3 stays 3 and 7 becomes 5. It goes in the top byte of XdndEnter's second
    // long.
    long version = *(Atom *)prop < 5 ? (long)*(Atom *)prop : 5;
    XFree(prop);
    // An unmapped 1x1 window serves as the source id in every message. As the XdndSelection owner,
    // it makes SelectionRequest events come to this connection.
    Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, src, CurrentTime);
    int x = 0, y = 0;
    Window child;
    // Position messages carry root coordinates packed as x<<16|y, so the point 10,10 inside the
    // target is translated first.
    XTranslateCoordinates(d, win, DefaultRootWindow(d), 10, 10, &x, &y, &child);
    // Only text/uri-list is offered, as the first of the three type slots. Bit 0 of the second
    // long stays clear, meaning no longer type list.
    dnd_send(d, win, enter, (long)src, version << 24, (long)uris, 0, 0);
    dnd_send(d, win, position, (long)src, 0, (long)x << 16 | y, CurrentTime, (long)copy);
    // A single URI ended by CRLF; the path is used as given, with no percent-encoding.
    std::string list = "file://" + path + "\r\n";
    int dropped = 0, done = 0;
    // Gives up after 10 s, returning 0 if XdndFinished never came.
    for (double end = now_seconds() + 10; !done && now_seconds() < end;) {
        // XPending does not block, so the deadline is rechecked between 10 ms naps.
        if (!XPending(d)) {
            nap(0.01);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        // The first XdndStatus, whatever its accept flag, triggers the single drop; later ones are
        // ignored.
        if (e.type == ClientMessage && e.xclient.message_type == status && !dropped) {
            dnd_send(d, win, drop, (long)src, 0, CurrentTime, 0, 0);
            dropped = 1;
        } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
            done = 1;
        } else if (e.type == SelectionRequest) {
            XSelectionRequestEvent &r = e.xselectionrequest;
            XEvent reply;
            memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == uris) {
                XChangeProperty(d, r.requestor, r.property, uris, 8, PropModeReplace,
                                (const unsigned char *)list.data(), (int)list.size());
                reply.xselection.property = r.property;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        }
    }
    // Destroying the source window also gives up its ownership of XdndSelection.
    XDestroyWindow(d, src);
    XFlush(d);
    return done;
}
