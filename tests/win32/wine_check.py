#!/usr/bin/env python3
# wine_check: runs tembrixo.exe under Wine in a virtual X display as a Windows user would, and
# checks it against the headless program. Leaves out building: the .exe comes from the cross build.
import argparse
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import zipfile
import zlib

SCREEN = (1920, 1080)
TITLE = "tembrixo: escolha a sua ROM (so na primeira vez)"
USAGE = "uso: "
HASH_RE = re.compile(r"^frames=(\d+) fbhash=([0-9a-f]{8})$", re.M)
SKIP = 77

opt = None  # command line of this run


class Fail(Exception):
    pass


def need(cond, msg):
    if not cond:
        raise Fail(msg)


# ---- the project's own ROMs for these tests (roms/fixtures, built with ca65) ----------------

def own_rom(name):
    """blocks_scroll and blocks_still: a screen of coloured blocks, moving one pixel a frame or
    standing still; probe: a wandering square wave and the controller byte in nametable byte 0"""
    path = os.path.join(opt.own_roms, name + ".nes")
    need(os.path.exists(path), "own ROM not built (no cc65): " + path)
    with open(path, "rb") as f:
        return f.read()


# ---- images -----------------------------------------------------------------------------------

def read_ppm(path):
    data = open(path, "rb").read()
    need(data.startswith(b"P6\n256 240\n255\n"), "dump without the expected P6 header: " + path)
    return 256, 240, data[15:]


def read_xwd(path):
    """a window dump of xwd as rows of RGB bytes"""
    b = open(path, "rb").read()
    h = struct.unpack(">25I", b[:100])
    hsize, w, ht, order, bpp, bpl, ncolors = h[0], h[4], h[5], h[7], h[11] // 8, h[12], h[19]
    need(h[3] == 24 and bpp in (3, 4), "screenshot of %d bits per pixel" % h[11])
    px = b[hsize + ncolors * 12:]
    if order == 0:
        r, g, bl = 2, 1, 0
    else:
        r, g, bl = bpp - 3, bpp - 2, bpp - 1
    rgb = bytearray(w * ht * 3)
    for y in range(ht):
        row = px[y * bpl:y * bpl + w * bpp]
        o = y * w * 3
        rgb[o:o + w * 3:3] = row[r::bpp]
        rgb[o + 1:o + w * 3:3] = row[g::bpp]
        rgb[o + 2:o + w * 3:3] = row[bl::bpp]
    return w, ht, bytes(rgb)


def write_png(path, w, h, rgb):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def read_png(path):
    """an 8-bit RGB PNG without interlacing, as the program writes them"""
    data = open(path, "rb").read()
    need(data.startswith(b"\x89PNG\r\n\x1a\n"), "not a PNG: " + path)
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, color, _, _, lace = struct.unpack(">IIBBBBB", body)
            need(depth == 8 and color == 2 and lace == 0, "PNG of another kind")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, out, prev = zlib.decompress(idat), bytearray(), bytearray(w * 3)
    stride = w * 3
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return w, h, bytes(out)


def crop(img, x, y, w, h):
    iw, ih, rgb = img
    return w, h, b"".join(rgb[((y + j) * iw + x) * 3:((y + j) * iw + x + w) * 3] for j in range(h))


def fit(w, h, whole=False):
    """where the picture lands in a w x h client area, with its aspect kept; with whole, at the
    largest whole multiple that fits"""
    k = min(w // 256, h // 240)
    if whole and k >= 1:
        return (w - 256 * k) // 2, (h - 240 * k) // 2, 256 * k, 240 * k
    if w * 240 >= h * 256:
        dw = h * 256 // 240
        x = (w - dw) // 2
    else:
        dw, x = w, 0
    dh = dw * 240 // 256
    return x, (h - dh) // 2, dw, dh


def picture_faults(client, ref, whole=False):
    """what is wrong with a screenshot of the client area, against the reference picture: the bars
    must be black and every picture pixel must be a reference pixel one step at most from where
    whole-pixel scaling takes it"""
    cw, ch, rgb = client
    rw, rh, ref_rgb = ref
    x, y, dw, dh = fit(cw, ch, whole)
    faults = []
    black_row = bytes(cw * 3)
    for j in list(range(0, y)) + list(range(y + dh, ch)):
        if rgb[j * cw * 3:(j + 1) * cw * 3] != black_row:
            faults.append("bar not black on line %d" % j)
            break
    for j in range(y, y + dh):
        row = rgb[j * cw * 3:(j + 1) * cw * 3]
        if row[:x * 3] != bytes(x * 3) or row[(x + dw) * 3:] != bytes((cw - x - dw) * 3):
            faults.append("side bar not black on line %d" % j)
            break
    cols = [min(rw - 1, (i * rw) // dw) for i in range(dw)]
    bad = 0
    for j in range(dh):
        sy = min(rh - 1, (j * rh) // dh)
        row = rgb[((y + j) * cw + x) * 3:((y + j) * cw + x + dw) * 3]
        want = b"".join(ref_rgb[(sy * rw + sx) * 3:(sy * rw + sx) * 3 + 3] for sx in cols)
        if row == want:
            continue
        for i in range(dw):
            got = row[i * 3:i * 3 + 3]
            if got == want[i * 3:i * 3 + 3]:
                continue
            near = False
            for yy in (sy - 1, sy, sy + 1):
                for xx in (cols[i] - 1, cols[i], cols[i] + 1):
                    if 0 <= xx < rw and 0 <= yy < rh and ref_rgb[(yy * rw + xx) * 3:(yy * rw + xx) * 3 + 3] == got:
                        near = True
            if not near:
                bad += 1
                if bad == 1:
                    faults.append("pixel (%d,%d) %s is not from the reference picture"
                                  % (x + i, y + j, got.hex()))
    if bad:
        faults.append("%d picture pixels wrong" % bad)
    return faults


# ---- the session: one virtual display and one Wine prefix ------------------------------------

def work(*parts):
    return os.path.join(opt.work, *parts)


def load_session():
    try:
        with open(work("session.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def is_ours(pid):
    """the virtual display this script started, not another process that took its number"""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = f.read().split(b"\0")
    except OSError:
        return False
    return bool(words) and words[0].endswith(b"Xvfb") and b"-wr" in words and b"%dx%dx24" % SCREEN in words


def base_env(display):
    env = dict(os.environ)
    env.update(WINEPREFIX=work("prefix"), WINEDEBUG="-all", DISPLAY=":%d" % display,
               HOME=work("home"), WINEDLLOVERRIDES="mscoree=;mshtml=;winealsa.drv=d")
    return env


def quiet(cmd, env, timeout):
    """a helper process whose output goes to the session log, never to ctest's pipe"""
    with open(work("session.log"), "ab") as log:
        return subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                              timeout=timeout).returncode


# what the program makes for a player: none of it may stay in the build folder once the tests end
PLAYER_FILES = re.compile(r"(\.sav|\.estado|\.tmp|\.bad|tembrixo\.nes(\.lock)?|tembrixo-\d{4}\.png|teclas\.txt)$")


def clear_player_files():
    """the runs' own copy of the program and everything the program made beside it or elsewhere
    in the work folder; Wine's prefix is left for the next session"""
    shutil.rmtree(work("program"), ignore_errors=True)
    for top, dirs, files in os.walk(opt.work):
        if top == opt.work and "prefix" in dirs:
            dirs.remove("prefix")
        for f in files:
            if PLAYER_FILES.search(f):
                os.remove(os.path.join(top, f))
        if os.path.basename(top) == "saves":
            shutil.rmtree(top, ignore_errors=True)


def cmd_stop():
    clear_player_files()
    s = load_session()
    if not s:
        return 0
    env = base_env(s["display"])
    try:
        quiet(["wineserver", "-k"], env, 30)
    except (OSError, subprocess.TimeoutExpired):
        pass
    pid = s.get("xvfb")
    if pid and is_ours(pid):
        os.kill(pid, signal.SIGTERM)
        for _ in range(50):
            if not is_ours(pid):
                break
            time.sleep(0.1)
    os.remove(work("session.json"))
    print("session stopped")
    return 0


def cmd_start():
    os.makedirs(work("home"), exist_ok=True)
    cmd_stop()
    # the runs use a copy of the program: its folder is its data folder, and the one in the
    # build folder is the player's
    os.makedirs(work("program"), exist_ok=True)
    shutil.copyfile(opt.built_exe, opt.exe)
    rfd, wfd = os.pipe()
    with open(work("session.log"), "ab") as log:
        x = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % SCREEN,
                              "-nolisten", "tcp", "-wr"], pass_fds=(wfd,), stdin=subprocess.DEVNULL,
                             stdout=log, stderr=log, start_new_session=True)
    os.close(wfd)
    num = b""
    deadline = time.time() + 30
    while not num.endswith(b"\n") and time.time() < deadline:
        if not select.select([rfd], [], [], max(0.0, deadline - time.time()))[0]:
            break
        chunk = os.read(rfd, 16)
        if not chunk:
            break
        num += chunk
    os.close(rfd)
    need(num.strip().isdigit(), "Xvfb gave no display number (see %s)" % work("session.log"))
    display = int(num)
    with open(work("session.json"), "w") as f:
        json.dump({"display": display, "xvfb": x.pid}, f)
    env = base_env(display)
    os.makedirs(work("prefix"), exist_ok=True)
    # a server that outlives each run, so that every run skips Wine's start-up
    quiet(["wineserver", "-p"], env, 60)
    t = time.time()
    need(quiet(["wine", "wineboot", "-u"], env, 240) == 0, "wineboot failed (see session.log)")
    print("display :%d, Wine prefix ready in %.1f s" % (display, time.time() - t))
    return 0


# ---- running the program ----------------------------------------------------------------------

class Run:
    """one Windows program under Wine, its output in files so that no pipe is left to ctest"""

    def __init__(self, name, args, cwd=None, env=None):
        self.out, self.err = work(name + ".out"), work(name + ".err")
        self.t0 = time.time()
        with open(self.out, "wb") as o, open(self.err, "wb") as e:
            self.p = subprocess.Popen(["wine"] + args, cwd=cwd or opt.work, env=env or ENV,
                                      stdin=subprocess.DEVNULL, stdout=o, stderr=e)

    def stderr(self):
        with open(self.err, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.out, errors="replace") as f:
            return f.read()

    def wait(self, timeout=60):
        try:
            self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Fail("%s still running after %d s; stderr:\n%s" % (self.p.args, timeout, self.stderr()))
        return self.p.returncode

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()

    def hash_line(self):
        m = HASH_RE.findall(self.stderr())
        need(len(m) == 1, "expected one hash line, stderr:\n" + self.stderr())
        return int(m[0][0]), m[0][1]

    def wait_text(self, text, timeout):
        """seconds from the start until the text shows on stderr"""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.stderr():
                return time.time() - self.t0
            need(self.p.poll() is None or text in self.stderr(),
                 "ended (status %s) before printing %r:\n%s" % (self.p.returncode, text, self.stderr()))
            time.sleep(0.01)
        raise Fail("no %r after %d s:\n%s" % (text, timeout, self.stderr()))


def headless(rom, frames, *extra):
    # a copy made here starts each run from a blank save, as a run of tembrixo.exe on a new copy does
    if os.path.abspath(rom).startswith(os.path.abspath(opt.work) + os.sep) and os.path.exists(rom + ".sav"):
        os.remove(rom + ".sav")
    r = subprocess.run([opt.headless, "--frames", str(frames)] + list(extra) + [rom],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, timeout=120)
    m = HASH_RE.findall(r.stderr)
    need(r.returncode == 0 and len(m) == 1, "headless run failed:\n" + r.stderr)
    return m[0][1]


def rom_file(name, data):
    path = work(name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---- the window, seen from the X side ---------------------------------------------------------

def xdo(*args):
    r = subprocess.run(["xdotool"] + [str(a) for a in args], env=ENV, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=30)
    return r.returncode, r.stdout


def find_window(title, run=None, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        rc, out = xdo("search", "--onlyvisible", "--name", "^%s$" % re.escape(title))
        ids = out.split()
        if rc == 0 and ids:
            need(len(ids) == 1, "more than one window titled %r" % title)
            return int(ids[0])
        if run:
            need(run.p.poll() is None, "ended (status %s) with no window:\n%s" % (run.p.returncode, run.stderr()))
        time.sleep(0.05)
    raise Fail("no window titled %r after %d s" % (title, timeout))


def geometry(win):
    rc, out = xdo("getwindowgeometry", "--shell", win)
    need(rc == 0, "window %d is gone" % win)
    g = dict(line.split("=", 1) for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def until(what, fn, timeout=30.0):
    deadline = time.time() + timeout
    while True:
        got = fn()
        if got[0] or time.time() > deadline:
            need(got[0], "%s: %s" % (what, got[1]))
            return got[1]
        time.sleep(0.1)


def shot(win):
    path = work("shot.xwd")
    r = subprocess.run(["xwd", "-silent", "-id", str(win), "-out", path], env=ENV,
                       stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    need(r.returncode == 0, "xwd failed: %s" % r.stderr)
    return read_xwd(path)


def shows_picture(win, ref, save=None, whole=False):
    """waits until the client area shows the reference picture fitted with black bars"""
    def look():
        img = shot(win)
        faults = picture_faults(img, ref, whole)
        return not faults, "%dx%d: %s" % (img[0], img[1], "; ".join(faults) or "ok")
    # a loaded machine may take many seconds to show the first frame: the deadline is generous,
    # and a picture that is right ends the wait at once
    msg = until("picture in the window", look, 120.0)
    if save:
        img = shot(win)
        write_png(work(save), *img)
        msg += ", saved " + work(save)
    print("  " + msg)


def keys(win, *args):
    """keys typed by a person: the window gets the X focus, then XTEST events"""
    xdo("windowfocus", "--sync", win)
    time.sleep(0.2)
    rc, _ = xdo(*args)
    need(rc == 0, "xdotool %s failed" % " ".join(args))


def hold(vk, presses, alt=False, release=True):
    """a key held down, as the keyboard driver queues it: the press, then auto-repeat messages
    with the previous-state bit set (X input has no repeats of a key it already holds down)"""
    kind = "sys" if alt else ""
    seq = [kind + "down:%d" % vk]
    for i in range(presses - 1):
        seq += ["wait:%d" % (500 if i == 0 else 100), kind + "repeat:%d" % vk]
    if release:
        seq.append(kind + "up:%d" % vk)
    r = Run("key_send", [os.path.join(opt.bin, "tembrixo_key_send.exe"), "tembrixo"] + seq)
    need(r.wait(30) == 0, "key_send failed: " + r.stderr())


def release_keys():
    """lets go of every key left down, in X and in Wine, which keeps a key that went up while none
    of its windows had the focus down for every program after, so that each case starts with no
    key pressed whatever ran before it"""
    import ctypes
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    xt = ctypes.cdll.LoadLibrary("libXtst.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    d = x.XOpenDisplay(ENV["DISPLAY"].encode())
    need(d, "cannot open the X display")
    down = ctypes.create_string_buffer(32)
    x.XQueryKeymap(d, down)
    held = [k for k in range(8, 256) if down.raw[k // 8] >> (k % 8) & 1]
    for k in held:
        xt.XTestFakeKeyEvent(d, k, 0, 0)
    x.XSync(d, 0)
    x.XCloseDisplay(d)
    r = Run("release", [os.path.join(opt.bin, "tembrixo_key_send.exe"), "--release"])
    need(r.wait(30) == 0, "keys left down: " + r.stdout() + r.stderr())
    if held or r.stdout():
        print("  keys left down, let go: X keycodes %s; Wine %s" % (held, r.stdout().strip() or "none"))


def close_box(win):
    """what a window manager's close button sends: WM_DELETE_WINDOW"""
    import ctypes
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class Client(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", Client), ("pad", ctypes.c_long * 24)]

    d = x.XOpenDisplay(ENV["DISPLAY"].encode())
    need(d, "cannot open the X display")
    ev = Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = win
    ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, win, 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)


def client_for(scale):
    s = scale if scale > 0 else 3
    return 256 * s, 240 * s


def ends_with_reports(run, rom):
    """the run ended as the Runner ends a run: status 0, and the hash line counts the frames
    shown while it hashes the picture of the one more frame that was made but never shown"""
    need(run.wait(60) == 0, "status %s:\n%s" % (run.p.returncode, run.stderr()))
    n, h = run.hash_line()
    need(n > 0, "no frame counted")
    want = headless(rom, n + 1)
    need(h == want, "frames=%d fbhash=%s, but the picture of frame %d hashes to %s" % (n, h, n + 1, want))
    return n


# ---- the cases --------------------------------------------------------------------------------

def case_desk():
    r = Run("desk", [os.path.join(opt.bin, "tembrixo_desk_check.exe")])
    rc = r.wait(60)
    print(r.stdout())
    need(rc == 0 and re.search(r"^\d+ passed, 0 failed$", r.stdout(), re.M), "table checks failed")


def public_roms():
    names = ["nestest/nestest.nes", "ppu/palette_ram.nes", "ppu/vbl_clear_time.nes",
             "sprite_hit/01.basics.nes", "sprite_hit/09.timing_basics.nes"]
    if not os.path.isdir(opt.roms):
        need(os.environ.get("CI") != "true", "test ROM folder missing: " + opt.roms)
        print("  test ROM folder %s missing: only the project's own ROMs" % opt.roms)
        return []
    return [os.path.join(opt.roms, n) for n in names]


def case_hashes():
    # the parallax bench draws all four background palettes and a sprite on lines that move each frame
    roms = [rom_file("scroll.nes", own_rom("blocks_scroll")), rom_file("probe.nes", own_rom("probe")),
            rom_file("parallax.nes", own_rom("bench_parallax"))] + public_roms()
    # one at a time: each run also rewrites the stored copy beside the .exe
    for i, rom in enumerate(roms):
        r = Run("hash%d" % i, [opt.exe, "--frames", "120", rom])
        need(r.wait(90) == 0, "%s: status %s\n%s" % (rom, r.p.returncode, r.stderr()))
        n, h = r.hash_line()
        want = headless(rom, 120)
        need(n == 120 and h == want, "%s: %d frames, hash %s; headless has 120 frames, %s" % (rom, n, h, want))
        print("  %s: frames=120 fbhash=%s, as headless" % (os.path.basename(rom), h))


def case_genie_ahead():
    """a code and run-ahead play as they do headless; a bad code is refused with status 1"""
    rom = rom_file("scroll.nes", own_rom("blocks_scroll"))
    opts = ["--genie", "GOSSIP", "--genie", "ZEXPYGLA", "--adiante", "2"]
    r = Run("genie_ahead", [opt.exe, "--frames", "60"] + opts + [rom])
    need(r.wait(90) == 0, "status %s\n%s" % (r.p.returncode, r.stderr()))
    n, h = r.hash_line()
    want = headless(rom, 60, *opts)
    need(n == 60 and h == want, "%d frames, hash %s; headless has 60 frames, %s" % (n, h, want))
    need(h != headless(rom, 60), "the scrolling picture two frames ahead is the same as the real one")
    r = Run("genie_bad", [opt.exe, "--genie", "GOSSIB", rom])
    need(r.wait(60) == 1, "status %s for a malformed code" % r.p.returncode)
    need("Codigo Game Genie invalido: GOSSIB" in r.stderr(), "no message naming the code:\n" + r.stderr())
    print("  --genie and --adiante 2: frames=60 fbhash=%s, as headless; a bad code ends with status 1" % h)


def picture_ref(scroll=False):
    rom = rom_file("scroll.nes" if scroll else "picture.nes", own_rom("blocks_scroll" if scroll else "blocks_still"))
    headless(rom, 10, "--dump", work("picture.ppm"))
    return rom, read_ppm(work("picture.ppm"))


def case_window_sizes():
    rom, ref = picture_ref()
    for scale in (1, 2, 3, 0, -1):
        r = Run("scale", [opt.exe, "--scale", str(scale), "--frames", "100000", rom])
        try:
            win = find_window("tembrixo", r)
            w, h = client_for(scale)
            until("client area for --scale %d" % scale,
                  lambda: (geometry(win)[2:] == (w, h), "%s, want %dx%d" % (geometry(win)[2:], w, h)))
            print("  --scale %d: client area %dx%d" % (scale, w, h))
            shows_picture(win, ref, "window-scale%d.png" % scale if scale == 2 else None)
            keys(win, "key", "Escape")
            need(r.wait(30) == 0, "status %s after Esc" % r.p.returncode)
            # the next run's window is told from this one only once this one has left the display
            until("the window of --scale %d gone" % scale, lambda: (xdo("getwindowgeometry", win)[0] != 0, "still there"))
        finally:
            r.kill()


def case_resize():
    rom, ref = picture_ref()
    r = Run("resize", [opt.exe, "--scale", "1", "--frames", "100000", rom])
    try:
        win = find_window("tembrixo", r)
        for w, h, name in ((1024, 768, "wide"), (800, 900, "tall")):
            xdo("windowsize", win, w, h)
            until("resize to %dx%d" % (w, h),
                  lambda: (geometry(win)[2:] == (w, h), str(geometry(win))))
            x, y, dw, dh = fit(w, h)
            print("  %s client %dx%d: picture %dx%d at (%d,%d)" % (name, w, h, dw, dh, x, y))
            shows_picture(win, ref, "window-%s.png" % name)
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s after Esc" % r.p.returncode)
    finally:
        r.kill()


def case_fullscreen_keys():
    rom, ref = picture_ref()
    full = (0, 0) + SCREEN
    r = Run("fullscreen", [opt.exe, "--scale", "2", "--frames", "100000", rom])
    try:
        win = find_window("tembrixo", r)
        windowed = until("window of 512x480", lambda: (geometry(win)[2:] == (512, 480), geometry(win)))

        def becomes(want, what):
            # settled: Wine and the window manager may pass through the wanted place on the way to
            # another, which a loaded machine lets a look catch; three looks in a row must agree
            looks = []

            def settled():
                looks.append(geometry(win))
                return looks[-3:] == [want] * 3, "geometry %s, want %s" % (looks[-1], want)
            until(what, settled)

        def stays(want, what):
            for _ in range(6):
                time.sleep(0.1)
                need(geometry(win) == want, "%s: geometry %s, want %s" % (what, geometry(win), want))

        keys(win, "key", "F11")
        becomes(full, "F11 covers the screen")
        shows_picture(win, ref, "fullscreen.png")
        keys(win, "key", "F11")
        becomes(windowed, "F11 again restores the window")
        shows_picture(win, ref)
        keys(win, "key", "Return")
        stays(windowed, "Enter without Alt")
        keys(win, "key", "alt+Return")
        becomes(full, "Alt+Enter covers the screen")
        keys(win, "key", "alt+Return")
        becomes(windowed, "Alt+Enter again restores the window")
        hold(0x7A, 4)
        becomes(full, "held F11 switches")
        stays(full, "held F11 switches once")
        hold(0x0D, 4, alt=True)
        becomes(windowed, "held Alt+Enter switches")
        stays(windowed, "held Alt+Enter switches once")
        keys(win, "key", "F11")
        becomes(full, "F11 after held keys")
        keys(win, "key", "Escape")
        becomes(windowed, "Esc leaves fullscreen")
        stays(windowed, "Esc in fullscreen does not end the run")
        need(r.p.poll() is None, "Esc in fullscreen ended the run")
        print("  F11, Alt+Enter, held F11, held Alt+Enter and Esc switch as they should; Enter alone does not")
        keys(win, "key", "F11")
        becomes(full, "F11 once more")
        hold(0x1B, 2, release=False)
        n = ends_with_reports(r, rom)
        print("  Esc held in fullscreen: leaves it, then ends the run after %d frames" % n)
    finally:
        r.kill()


def case_run_ends():
    rom, _ = picture_ref(scroll=True)
    for name, act in (("Esc while windowed", lambda w: keys(w, "key", "Escape")),
                      ("Alt+F4", lambda w: keys(w, "key", "alt+F4")),
                      ("close box", close_box)):
        r = Run("ends", [opt.exe, "--scale", "1", "--frames", "100000", rom])
        try:
            win = find_window("tembrixo", r)
            time.sleep(1.0)
            act(win)
            n = ends_with_reports(r, rom)
            print("  %s: status 0, frames=%d, the hash of frame %d's picture" % (name, n, n + 1))
        finally:
            r.kill()


def exe_dir(name):
    d = work(name)
    if os.path.isdir(d):
        for f in os.listdir(d):
            os.remove(os.path.join(d, f))
    else:
        os.makedirs(d)
    exe = os.path.join(d, "tembrixo.exe")
    with open(opt.exe, "rb") as src, open(exe, "wb") as dst:
        dst.write(src.read())
    return d, exe, os.path.join(d, "tembrixo.nes")


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def case_stored_copy():
    d, exe, copy = exe_dir("stored")
    rom_a = rom_file("scroll.nes", own_rom("blocks_scroll"))
    rom_b = rom_file("probe.nes", own_rom("probe"))
    r = Run("stored", [exe, "--frames", "5", rom_a], cwd=d)
    need(r.wait(60) == 0 and r.hash_line()[1] == headless(rom_a, 5), "run of a ROM path:\n" + r.stderr())
    need(os.path.isfile(copy) and same_bytes(copy, rom_a), "no copy of the ROM beside the .exe")
    print("  a run with a ROM path keeps its copy as tembrixo.nes beside the .exe")
    r = Run("stored", [exe, "--frames", "5"], cwd=d)
    need(r.wait(60) == 0 and r.hash_line()[1] == headless(rom_a, 5), "run with no arguments:\n" + r.stderr())
    need(xdo("search", "--name", "^%s$" % re.escape(TITLE))[1].split() == [], "a dialog is open")
    print("  a run with no arguments plays the copy, no dialog")
    r = Run("stored", [exe, "--frames", "5", rom_b], cwd=d)
    need(r.wait(60) == 0 and same_bytes(copy, rom_b), "another ROM path did not replace the copy")
    print("  another ROM path replaces the copy")


def dialog_shown(run, copy):
    """the open dialog as the user sees it: its title, its filters and an empty file name"""
    find_window(TITLE, run)
    need(not os.path.exists(copy), "the stored copy is still there with the dialog open")
    p = Run("probe", [os.path.join(opt.bin, "tembrixo_dialog_probe.exe"), TITLE])
    need(p.wait(60) == 0, "dialog probe failed:\n" + p.stdout() + p.stderr())
    seen = p.stdout()
    need("title=[%s]\n" % TITLE in seen, "dialog title:\n" + seen)
    need(re.search(r"^control ComboBox .*text=\[ROMs NES \(\*\.nes\)\] sel=0 "
                   r"items=\[ROMs NES \(\*\.nes\)\]\[Todos os arquivos\]$", seen, re.M),
         "file type filters:\n" + seen)
    need(re.search(r"^control Edit id=\d+ text=\[\]$", seen, re.M), "file name not empty:\n" + seen)
    print("  dialog %r with filters ROMs NES (*.nes) | Todos os arquivos, the first selected" % TITLE)


def case_picker_cancel():
    rom_a = rom_file("scroll.nes", own_rom("blocks_scroll"))
    cases = (("--trocar-rom with a stored copy", ["--trocar-rom"], rom_a, 1),
             ("no arguments, stored copy no iNES file", [], None, 0))
    for name, args, stored, usage in cases:
        d, exe, copy = exe_dir("cancel")
        with open(copy, "wb") as f:
            f.write(open(stored, "rb").read() if stored else b"not a ROM at all\n" * 4)
        r = Run("cancel", [exe] + args, cwd=d)
        try:
            dialog_shown(r, copy)
            keys(find_window(TITLE, r), "key", "Escape")
            need(r.wait(30) == 1, "status %s after cancel, want 1" % r.p.returncode)
        finally:
            r.kill()
        err = r.stderr()
        need((USAGE in err) == bool(usage), "usage line %s expected:\n%s" % ("" if usage else "not", err))
        if not stored:
            need("Arquivo nao e uma ROM iNES valida." in err, "no loader message:\n" + err)
        print("  %s: cancel gives status 1, %s usage line" % (name, "with the" if usage else "no"))


def case_picker_choose():
    rom_a = rom_file("scroll.nes", own_rom("blocks_scroll"))
    rom_b = rom_file("probe.nes", own_rom("probe"))
    d, exe, copy = exe_dir("choose")
    with open(copy, "wb") as f:
        f.write(open(rom_a, "rb").read())
    r = Run("choose", [exe, "--trocar-rom", "--frames", "5"], cwd=d)
    try:
        dialog_shown(r, copy)
        keys(find_window(TITLE, r), "type", "--delay", "20", winpath(rom_b))
        keys(find_window(TITLE, r), "key", "Return")
        need(r.wait(60) == 0, "status %s:\n%s" % (r.p.returncode, r.stderr()))
    finally:
        r.kill()
    need(r.hash_line()[1] == headless(rom_b, 5), "the chosen ROM did not run:\n" + r.stderr())
    need(os.path.isfile(copy) and same_bytes(copy, rom_b), "the chosen ROM was not kept beside the .exe")
    print("  the ROM chosen in the dialog runs and is kept as the stored copy")


def case_help():
    r = Run("help", [opt.exe, "--help"])
    need(r.wait(60) == 0, "status %s:\n%s" % (r.p.returncode, r.stderr()))
    out = r.stdout()
    need(out.startswith("uso: tembrixo "), "no usage text on standard output:\n" + out + r.stderr())
    for o in ("--scale", "--fullscreen", "--interp", "--trace-missing", "--frames", "--dump",
              "--trocar-rom", "--input", "--gravar", "--genie", "--adiante", "--turbo", "--teclas", "--help"):
        need("\n  " + o in out, "option %s not listed:\n%s" % (o, out))
    for k in ("R (segurada) volta no tempo", " M som", "` (segurada) avanco rapido", "P pausa"):
        need(k in out, "key %r not listed:\n%s" % (k, out))
    need("Nao consegui" not in r.stderr(), "--help taken for a ROM:\n" + r.stderr())
    line = "tembrixo %s\n" % opt.program_version
    need(out.replace("\r\n", "\n").endswith(line), "--help does not end with the version:\n" + out)
    v = Run("version", [opt.exe, "--version"])
    need(v.wait(60) == 0, "--version: status %s:\n%s" % (v.p.returncode, v.stderr()))
    need(v.stdout().replace("\r\n", "\n") == line, "--version printed %r, not %r" % (v.stdout(), line))
    print("  --help lists the options on standard output, status 0; --version prints the version")


def case_unicode_paths():
    """names outside the system's code page, for the ROM, its save and the program's own folder"""
    d = work("unicode ąęł 日本語")
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    exe = os.path.join(d, "tembrixo.exe")
    with open(opt.exe, "rb") as src, open(exe, "wb") as dst:
        dst.write(src.read())
    rom = rom_file("jogo żółć ゲーム.nes", own_rom("blocks_scroll"))
    want = headless(rom, 5)
    r = Run("unicode", [exe, "--frames", "5", rom], cwd=d)
    need(r.wait(60) == 0 and r.hash_line()[1] == want, "run of a ROM with such a name:\n" + r.stderr())
    copy = os.path.join(d, "tembrixo.nes")
    need(os.path.isfile(copy) and same_bytes(copy, rom), "no stored copy in the folder of the .exe")
    print("  a ROM named ąęł 日本語 plays and its copy lands beside an .exe in such a folder")
    r = Run("unicode", [exe, "--frames", "5"], cwd=d)
    need(r.wait(60) == 0 and r.hash_line()[1] == want, "run of the stored copy:\n" + r.stderr())
    print("  started again with no ROM, it plays that copy")


def case_message_box():
    """started as Explorer starts it, with no console: a refused ROM says why in a message box"""
    bad = rom_file("nao-e-rom.nes", b"not a ROM at all\n" * 4)
    r = Run("box", ["start", "/wait", "/unix", opt.exe, bad])
    try:
        p = Run("box-probe", [os.path.join(opt.bin, "tembrixo_dialog_probe.exe"), "tembrixo"])
        need(p.wait(60) == 0, "no message box:\n" + p.stdout() + p.stderr())
        seen = p.stdout()
        need(re.search(r"^control Static .*text=\[Arquivo nao e uma ROM iNES valida\.\s*\]$", seen, re.M),
             "message box text:\n" + seen)
        print("  the loader's message is shown in a message box")
        keys(find_window("tembrixo", r), "key", "Return")
        need(r.wait(30) == 1, "status %s, want 1" % r.p.returncode)
    finally:
        r.kill()


def wait_file(path, timeout=120):
    until("file " + path, lambda: (os.path.isfile(path), "not written"), timeout)


def case_screenshot():
    """F12 writes the frame as it is beside the .exe, numbered; its note is only on screen"""
    rom, ref = picture_ref()
    d, exe, copy = exe_dir("shots")
    ppm = work("shots-end.ppm")
    r = Run("shots", [exe, "--scale", "1", "--frames", "1000000", "--dump", ppm, rom], cwd=d)
    try:
        win = find_window("tembrixo", r)
        shows_picture(win, ref)
        first = os.path.join(d, "tembrixo-0001.png")
        keys(win, "key", "F12")
        wait_file(first)
        until("a note over the picture", lambda: (picture_faults(shot(win), ref) != [], "no note"), 3)
        # a screenshot is written beside its name and renamed: one that is there is whole
        need(read_png(first) == ref, "the PNG is not the frame")
        before = open(first, "rb").read()
        keys(win, "key", "F12")
        wait_file(os.path.join(d, "tembrixo-0002.png"))
        need(read_png(os.path.join(d, "tembrixo-0002.png")) == ref, "the second PNG is not the frame")
        need(open(first, "rb").read() == before, "the first PNG was written over")
        print("  F12 twice: tembrixo-0001.png and -0002.png, each the frame; a note on screen")
        until("the note goes away", lambda: (picture_faults(shot(win), ref) == [], "still there"), 6)
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        r.kill()
    need(read_ppm(ppm) == ref, "the dump has the note in it")
    need(r.hash_line()[1] == headless(rom, 10), "the hash has the note in it")
    print("  the dump and the hash line know nothing of the note")


def pause_band(img):
    """the note "pausa" is over the picture at scale 1: its dark band (5 letters of 6 pixels and
    5 more, 13 rows, 4 pixels from the left and the bottom) holds only the band's colour and the
    letters' white, and ends where a longer note's would go on"""
    w, h, px = img
    if w != 256 or h != 240:
        return False
    band, white = b"\x10\x10\x10", b"\xff\xff\xff"

    def at(x, y):
        return px[(y * w + x) * 3:(y * w + x) * 3 + 3]
    inside = all(at(x, y) in (band, white) for y in range(223, 236) for x in range(4, 39))
    edge = all(at(4, y) == band for y in range(223, 236))
    beyond = all(at(39, y) == band for y in range(223, 236))
    return inside and edge and not beyond


def case_pause():
    """P holds the run while the window lives on; N runs one frame; P again goes on"""
    rom = rom_file("scroll.nes", own_rom("blocks_scroll"))
    r = Run("pause", [opt.exe, "--scale", "1", "--frames", "1000000", rom])
    try:
        win = find_window("tembrixo", r)
        keys(win, "key", "p")

        # the pause's note is drawn only while paused, so a busy machine's slow frames are not
        # taken for a pause
        def paused():
            a = shot(win)
            return pause_band(a) and shot(win) == a, "no pause note"
        until("paused", paused, 120)
        a = shot(win)[2]
        time.sleep(0.8)
        need(shot(win)[2] == a, "moved while paused")
        print("  paused: the scrolling picture holds")
        keys(win, "key", "n")
        b = until("one frame on", lambda: (shot(win)[2] != a, "nothing new"), 120)
        b = shot(win)[2]
        time.sleep(0.5)
        need(shot(win)[2] == b, "more than one frame ran")
        print("  N runs one frame and holds again")
        keys(win, "key", "p")
        until("running again", lambda: (shot(win)[2] != b, "still paused"), 120)
        print("  P again: running")
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        r.kill()


def case_fast_forward():
    """the key left of 1 held with --turbo 0: the same frames; released while the
    program runs, as Wine keeps a key it never saw go up pressed for the programs after this one"""
    rom = rom_file("scroll.nes", own_rom("blocks_scroll"))
    r = Run("fast", [opt.exe, "--turbo", "0", "--scale", "1", "--frames", "1000000", rom])
    try:
        win = find_window("tembrixo", r)
        keys(win, "keydown", "grave")
        t0 = time.time()
        time.sleep(1.5)
        xdo("keyup", "grave")
        took = time.time() - t0
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        xdo("keyup", "grave")
        r.kill()
    n, h = r.hash_line()
    need(h == headless(rom, n + 1), "another result:\n" + r.stderr())
    # the rate is counted against a stepped clock (RunControl.FastForwardHoldsItsRate), never here
    print("  %d frames in %.2f s with the key held, the same picture" % (n, took))


def every_frame_script(name, frames):
    """buttons that change every frame: the recording of a run gets a line a frame, so its last
    line tells at any moment how far the run has come"""
    path = work(name)
    with open(path, "w") as f:
        for i in range(1, frames + 1):
            f.write("%d %s\n" % (i, "A" if i % 2 else "-"))
    return path


def demo_every_frame(name):
    """the demo played by a script whose buttons change every frame: the game's course is the
    script's whatever the window does, and a recording of the run gets a line a frame"""
    moves = ("RIGHT A", "UP A", "UP RIGHT A", "DOWN A", "DOWN LEFT A", "A")
    path = work(name)
    with open(path, "w") as f:
        for i in range(1, 30001):
            pad = "-" if i < 90 else "START" if i < 92 else moves[(i // 30) % 6]
            if i % 2:
                pad = pad + " B" if i >= 92 else "B"
            f.write("%d %s\n" % (i, pad))
    return path


def demo_copy():
    """a copy of the demo ROM in the work folder, since the headless runs have no data folder and
    keep the battery game's save beside their ROM; None where it was not built (a failure in CI)"""
    if not opt.demo or not os.path.exists(opt.demo):
        need(os.environ.get("CI") != "true", "the demo ROM was not built: " + opt.demo)
        return None
    with open(opt.demo, "rb") as f:
        return rom_file("tembrixo-demo.nes", f.read())


def case_rewind():
    """R held plays the game backwards, paused or not; on release the frame shown is where play
    goes on from: the scripted run's frame, the recording cut there and going on, and what
    follows is the scripted run's too"""
    demo = demo_copy()
    if not demo:
        return SKIP
    script = demo_every_frame("rewind-script.txt")
    rec = work("rewind-rec.txt")
    if os.path.exists(rec):
        os.remove(rec)

    def scripted(frames):
        ppm = work("rewind.ppm")
        headless(demo, frames, "--input", script, "--dump", ppm)
        return read_ppm(ppm)

    def off_note(img):
        """the picture above the band at the bottom where notes are drawn"""
        return crop(img, 0, 0, 256, 220)

    def last():
        return script_last(rec) if os.path.exists(rec) else 0

    def still():
        a = shot(win)
        time.sleep(0.3)
        b = shot(win)
        return a == b, b if a == b else "the picture moves while paused"

    def shows(frame):
        want = off_note(scripted(frame))

        def look():
            got = off_note(shot(win))
            n = sum(1 for i in range(0, len(got[2]), 3) if got[2][i:i + 3] != want[2][i:i + 3])
            return n == 0, "%d pixels differ from frame %d" % (n, frame)
        return look

    r = Run("rewind", [opt.exe, "--scale", "1", "--input", winpath(script), "--gravar", winpath(rec), demo])
    try:
        win = find_window("tembrixo", r)
        until("the game under way", lambda: (last() >= 300, "at frame %d" % last()), 30)
        keys(win, "key", "p")
        until("paused", still, 10)
        m = last()
        need(scripted(m - 30) != scripted(m - 29), "the game should move from frame to frame")
        keys(win, "keydown", "r")
        t0 = time.time()
        while time.time() < t0 + 1:
            time.sleep(0.02)
        xdo("keyup", "r")
        until("the recording cut", lambda: (last() < m, "still at frame %d" % last()), 10)
        d = last()
        need(d < m - 5, "rewound from frame %d to %d only" % (m + 1, d + 1))
        until("the frame after the recording's last", shows(d + 1), 10)
        keys(win, "key", "p")
        until("play going on", lambda: (last() >= d + 60, "at frame %d" % last()), 30)
        keys(win, "key", "p")
        until("paused again", still, 10)
        d2 = last()
        until("play went on as the script has it", shows(d2 + 1), 10)
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        xdo("keyup", "r")
        r.kill()
    text = open(rec).read()
    need(text.endswith("# fim no quadro %d\n" % d2), "the recording's end:\n" + text[-200:])
    need(headless(demo, d2, "--input", rec) == headless(demo, d2, "--input", script),
         "the recording does not replay the timeline kept")
    print("  paused at frame %d, rewound to %d, went on to %d; the recording replays to the same hash"
          % (m + 1, d + 1, d2 + 1))


def case_drop():
    """a ROM dropped on the window (XDND, which Wine turns into WM_DROPFILES) replaces the game"""
    if not opt.xdnd:
        need(os.environ.get("CI") != "true", "no XDND helper was built")
        print("  no XDND helper")
        return SKIP
    rom_a, ref_a = picture_ref()
    rom_b = rom_file("scroll.nes", own_rom("blocks_scroll"))
    bad = rom_file("nao-e-rom.nes", b"not a ROM at all\n" * 4)
    d, exe, copy = exe_dir("drop")
    r = Run("drop", [exe, "--scale", "2", "--frames", "1000000", rom_a], cwd=d)
    try:
        win = find_window("tembrixo", r)
        shows_picture(win, ref_a)
        for path in (bad, rom_b):
            p = subprocess.run([opt.xdnd, str(win), path], env=ENV, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=30)
            need(p.returncode == 0, "drop of %s: %s" % (path, p.stdout))
            if path == bad:
                r.wait_text("Arquivo nao e uma ROM iNES valida.", 10)
                time.sleep(0.5)
                need(same_bytes(copy, rom_a), "a refused file replaced the stored copy")
                print("  a dropped file that is no ROM: the loader's message, the game goes on")
            else:
                until("the dropped ROM kept", lambda: (same_bytes(copy, rom_b), "stored copy unchanged"), 10)
                until("the dropped ROM runs", lambda: (picture_faults(shot(win), ref_a) != [], "same picture"), 5)
                print("  a dropped ROM runs and becomes the stored copy")
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        r.kill()
    need(r.stderr().count("[recomp] modo:") == 2, "mode lines:\n" + r.stderr())


def case_states():
    """F5 saves to the slot beside the .exe, F7 brings back the picture and the machine; a second
    F5 replaces the file; an empty slot changes nothing"""
    rom = rom_file("scroll.nes", own_rom("blocks_scroll"))
    d, exe, copy = exe_dir("states")
    r = Run("states", [exe, "--scale", "1", "--frames", "1000000", rom], cwd=d)
    try:
        win = find_window("tembrixo", r)
        time.sleep(0.5)
        keys(win, "key", "p")

        def settled():
            """the paused picture once a note has given way to the pause's; a busy machine may
            take a key late, and its note goes late with it"""
            time.sleep(2.3)

            def alike():
                a = shot(win)[2]
                time.sleep(0.3)
                b = shot(win)[2]
                return a == b, b if a == b else "the picture moves while paused"
            return until("a still picture", alike, 8.0)
        keys(win, "key", "F5")
        def slot0():
            return [os.path.join(d, f) for f in os.listdir(d) if f.endswith("-0.estado")]
        until("a state file", lambda: (slot0(), "none in " + d), 10)
        state = slot0()[0]
        keys(win, "key", "n")
        after_save = settled()
        keys(win, "key", "p")
        time.sleep(1.0)
        keys(win, "key", "p")
        moved = settled()
        need(moved != after_save, "the game did not move on")
        keys(win, "key", "4")
        keys(win, "key", "F7")
        need(settled() == moved, "an empty slot changed the game")
        keys(win, "key", "0")
        keys(win, "key", "F7")
        keys(win, "key", "n")
        need(settled() == after_save, "after F7 and one frame the picture is not the one after F5 and one frame")
        print("  F5, one frame, play on, F7, one frame: the same picture; an empty slot changes nothing")
        before = open(state, "rb").read()
        keys(win, "key", "n")
        keys(win, "key", "n")
        keys(win, "key", "F5")
        until("the state replaced", lambda: (open(state, "rb").read() != before, "unchanged"), 10)
        need(not [f for f in os.listdir(d) if f.endswith(".tmp")], "a temporary file is left")
        print("  a second F5 replaces the slot's file, no temporary file left")
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        r.kill()


def case_kept_state():
    """the demo's state kept from a build of g++ (tests/states, cut where no button is held) loads
    in the MinGW build, and its F5 right after writes the same bytes: the layout is the format's,
    not a compiler's"""
    demo = demo_copy()
    if not demo:
        return SKIP
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "states", "demo-600.state"), "rb") as f:
        kept = f.read()
    d, exe, copy = exe_dir("kept_state")
    prg_hash = struct.unpack("<I", kept[12:16])[0]
    with open(os.path.join(d, "%08x-2.estado" % prg_hash), "wb") as f:
        f.write(kept)
    saved = os.path.join(d, "%08x-3.estado" % prg_hash)
    r = Run("kept_state", [exe, "--scale", "1", "--frames", "1000000", demo], cwd=d)
    try:
        win = find_window("tembrixo", r)
        time.sleep(0.5)
        keys(win, "key", "p")
        keys(win, "key", "2")
        keys(win, "key", "F7")
        keys(win, "key", "3")
        keys(win, "key", "F5")
        until("a state file", lambda: (os.path.exists(saved), "none in " + d), 10)

        def same():
            got = open(saved, "rb").read()
            diff = [i for i in range(min(len(got), len(kept))) if got[i] != kept[i]]
            return got == kept, "%d bytes of %d, %d differ, from %s" % (len(got), len(kept), len(diff), diff[:4])
        until("the kept state written again byte for byte", same, 10)
        print("  the kept state loads, and F5 writes it again byte for byte")
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        r.kill()


def case_whole_pixels():
    rom, ref = picture_ref()
    r = Run("whole", [opt.exe, "--inteiro", "--scale", "2", "--frames", "100000", rom])
    try:
        win = find_window("tembrixo", r)
        until("window of 512x480", lambda: (geometry(win)[2:] == (512, 480), geometry(win)))
        shows_picture(win, ref, whole=True)
        xdo("windowsize", win, 1024, 768)
        until("resize", lambda: (geometry(win)[2:] == (1024, 768), str(geometry(win))))
        shows_picture(win, ref, "whole-1024x768.png", whole=True)
        keys(win, "key", "F11")
        until("fullscreen", lambda: (geometry(win) == (0, 0) + SCREEN, str(geometry(win))))
        shows_picture(win, ref, "whole-fullscreen.png", whole=True)
        keys(win, "key", "F11")
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        r.kill()


def script_last(path):
    """the frame of a script's last line"""
    at = 0
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                at = int(line.split()[0])
    return at


def case_record():
    """keys played into the window with --gravar replay to the same frames in the headless program
    and in tembrixo.exe with --input; a run killed while recording replays up to where it stopped"""
    demo = demo_copy()
    if not demo:
        return SKIP
    bad = work("ruim.txt")
    with open(bad, "w") as f:
        f.write("1 A\n2 JUMP\n")
    r = Run("bad_script", [opt.exe, "--input", winpath(bad), demo])
    need(r.wait(60) == 1 and winpath(bad) + ":2: linha de roteiro invalida" in r.stderr(),
         "a malformed line: status %s\n%s" % (r.p.returncode, r.stderr()))
    rec = work("partida.txt")
    if os.path.exists(rec):
        os.remove(rec)
    r = Run("record", [opt.exe, "--scale", "1", "--gravar", winpath(rec), "--frames", "360", demo])
    try:
        win = find_window("tembrixo", r)
        for k in ("Return", "Right", "x", "Left", "Up", "z"):
            keys(win, "keydown", k)
            time.sleep(0.25)
            xdo("keyup", k)
            time.sleep(0.15)
        need(r.wait(60) == 0, "status %s\n%s" % (r.p.returncode, r.stderr()))
    finally:
        xdo("keyup", "Return", "Right", "x", "Left", "Up", "z")
        r.kill()
    n, played = r.hash_line()
    text = open(rec).read()
    need(n == 360 and text.startswith("# tembrixo gravacao PRG ") and " START\n" in text
         and text.endswith("# fim no quadro 360\n"), "the recording:\n" + text)
    need(played != headless(demo, 360), "the keys did not change the game")
    need(headless(demo, 360, "--input", rec) == played, "the headless replay differs")
    r = Run("replay", [opt.exe, "--scale", "1", "--input", winpath(rec), "--frames", "360", demo])
    need(r.wait(60) == 0 and r.hash_line() == (360, played), "the replay in the window differs:\n" + r.stderr())
    print("  %d lines recorded; the headless program and the window replay them to fbhash=%s"
          % (text.count("\n"), played))

    cut = work("cortada.txt")
    if os.path.exists(cut):
        os.remove(cut)
    r = Run("cut", [opt.exe, "--scale", "1", "--input", winpath(rec), "--gravar", winpath(cut), demo])
    try:
        find_window("tembrixo", r)
        until("a recording past frame 150", lambda: (os.path.exists(cut) and script_last(cut) >= 150,
                                                     "not yet"), 30)
        time.sleep(0.4)
    finally:
        r.kill()
    k = script_last(cut)
    need("# fim" not in open(cut).read(), "the run was cut, not ended")
    need(headless(demo, k, "--input", cut) == headless(demo, k, "--input", rec),
         "the cut recording does not replay its %d frames" % k)
    print("  killed at frame %d or later: the file replays its frames" % k)


KEY_CASES = (
    (("x",), 0x01), (("z",), 0x02), (("Shift_R",), 0x04), (("Tab",), 0x04), (("BackSpace",), 0x04),
    (("Return",), 0x08), (("space",), 0x08), (("Up",), 0x10), (("Down",), 0x20), (("Left",), 0x40),
    (("Right",), 0x80), (("Shift_L",), 0x00), (("Up", "Down"), 0x00), (("Left", "Right"), 0x00),
    (("Up", "Left"), 0x50), (("x", "z", "Return", "Right"), 0x8B),
)


def held_byte(name, exe, rom, held, want, **kw):
    """the controller byte a game reads while the keys held are down, as NES_DEBUG tells it at
    exit; it must be want. Returns it and the run's messages."""
    r = Run(name, [exe, "--scale", "1", rom], **kw)
    try:
        win = find_window("tembrixo", r)
        down = []
        for k in held:
            down += ["keydown", k]
        keys(win, *down)
        time.sleep(0.4)
        keys(win, "key", "Escape")
        # released while the window is still there: Wine keeps a key it never saw go up
        # pressed for the programs after this one
        xdo("keyup", *held)
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        xdo("keyup", *held)
        r.kill()
        release_keys()
    m = re.search(r"vram: ([0-9A-F]{2})", r.stderr())
    need(m, "no NES_DEBUG line:\n" + r.stderr())
    got = int(m.group(1), 16)
    need(got == want, "keys %s: controller byte %02X, want %02X" % ("+".join(held), got, want))
    return got, r.stderr()


def case_keyboard():
    rom = rom_file("probe.nes", own_rom("probe"))
    env = dict(ENV, NES_DEBUG="1")
    for held, want in KEY_CASES:
        got, _ = held_byte("keys", opt.exe, rom, held, want, env=env)
        print("  %-22s -> %02X" % ("+".join(held), got))


def case_keys_file():
    """--teclas writes the template beside the .exe once; a keys file there moves the buttons: a
    remapped key plays, the key it replaced does not, and a bad line is told while the game runs"""
    rom = rom_file("probe.nes", own_rom("probe"))
    d, exe, _ = exe_dir("keys_file")
    keys_txt = os.path.join(d, "teclas.txt")
    r = Run("teclas", [exe, "--teclas"], cwd=d)
    need(r.wait(60) == 0, "--teclas: status %s\n%s" % (r.p.returncode, r.stderr()))
    need("Modelo das teclas gravado em " in r.stderr() and os.path.exists(keys_txt), "no template:\n" + r.stderr())
    made = open(keys_txt, "rb").read()
    r = Run("teclas", [exe, "--teclas"], cwd=d)
    need(r.wait(60) == 1 and "nao escrevo por cima" in r.stderr(), "written over:\n" + r.stderr())
    need(open(keys_txt, "rb").read() == made, "the template changed")
    with open(keys_txt, "w") as f:
        f.write("a = c\ndireita = d\nsom = xq\n")
    env = dict(ENV, NES_DEBUG="1")
    for held, want in ((("c",), 0x01), (("d",), 0x80), (("x",), 0x00), (("Right",), 0x00), (("z", "d"), 0x82)):
        got, err = held_byte("keys_file", exe, rom, held, want, cwd=d, env=env)
        need("teclas.txt linha 3: tecla desconhecida: xq; som fica com o padrao" in err, "the bad line not told:\n" + err)
        # WINEDEBUG=-all: the log holds the program's messages, none of Wine's own
        need(not re.search(r"^[0-9a-f]{4}:(fixme|err|warn|trace):", err, re.M), "Wine's messages:\n" + err)
        print("  %-8s -> %02X" % ("+".join(held), got))


def case_open_dialog():
    """Ctrl+O's dialog has a title of its own; a key still held when it closes plays no button
    until it is let go, and the Esc that cancels it does not end the game"""
    rom = rom_file("probe.nes", own_rom("probe"))
    title = "tembrixo: escolha a sua ROM"
    r = Run("open_dialog", [opt.exe, "--scale", "1", rom], env=dict(ENV, NES_DEBUG="1"))
    try:
        win = find_window("tembrixo", r)
        time.sleep(0.5)
        keys(win, "key", "ctrl+o")
        dlg = find_window(title, r)
        keys(dlg, "keydown", "Right")
        keys(dlg, "key", "Escape")
        until("the dialog closed", lambda: (xdo("search", "--name", "^%s$" % re.escape(title))[1].split() == [],
                                            "still open"), 10)
        time.sleep(0.5)
        need(r.p.poll() is None, "the Esc of the dialog ended the game:\n" + r.stderr())
        keys(win, "key", "Escape")
        xdo("keyup", "Right")
        need(r.wait(30) == 0, "status %s" % r.p.returncode)
    finally:
        xdo("keyup", "Right")
        r.kill()
        release_keys()
    m = re.search(r"vram: ([0-9A-F]{2})", r.stderr())
    need(m, "no NES_DEBUG line:\n" + r.stderr())
    need(int(m.group(1), 16) == 0, "Right, held since the dialog, pressed %s" % m.group(1))
    print("  dialog %r; its keys did not reach the game" % title)


def frames_time(env, frames, rom, speaker=None):
    """seconds from the window's first showing to the hash line; with a speaker, what it had
    played by then is kept as r.heard"""
    r = Run("paced", [opt.exe, "--scale", "1", "--frames", str(frames), rom], env=env)
    try:
        find_window("tembrixo", r)
        t0 = time.time() - r.t0
        t1 = r.wait_text("frames=", 60)
        if speaker:
            r.heard = bytes(speaker.data)
        need(r.wait(60) == 0, "status %s:\n%s" % (r.p.returncode, r.stderr()))
    finally:
        r.kill()
    return t1 - t0, r


def case_timer_pacing():
    """with no sound device the timer paces the run, which goes on to its last frame; the pace
    itself is counted against a stepped clock (RunControl.TheTimerPacesAFrameAPeriod), never in
    seconds here, as a busy machine may take any time"""
    rom = rom_file("probe.nes", own_rom("probe"))
    d, r = frames_time(ENV, 121, rom)
    n, h = r.hash_line()
    need(n == 121 and h == headless(rom, 121), "wrong end of run:\n" + r.stderr())
    print("  no sound device: 121 frames, the headless program's picture (%.2f s, not measured)" % d)


def stalled_frames(env, stall):
    """frames shown by a run whose process is stopped for a while, and the seconds it ran"""
    rom, ref = picture_ref()
    r = Run("stall", [opt.exe, "--scale", "1", "--frames", "100000", rom], env=env)
    try:
        win = find_window("tembrixo", r)
        shows_picture(win, ref)
        os.kill(r.p.pid, signal.SIGSTOP)
        time.sleep(stall)  # the stall itself, not a wait for anything
        os.kill(r.p.pid, signal.SIGCONT)
        time.sleep(1.0)
        keys(win, "key", "Escape")
        need(r.wait(60) == 0, "status %s:\n%s" % (r.p.returncode, r.stderr()))
        ran = time.time() - r.t0 - stall
        return r.hash_line()[0], ran
    finally:
        r.kill()


def case_pacing_stall():
    """a process stopped for 3 s goes on when let go and ends as asked; that pacing then starts
    again from that moment is counted against a stepped clock
    (RunControl.PacingStartsAgainAfterALongStall), never in seconds here"""
    n, ran = stalled_frames(ENV, 3.0)
    print("  no sound device: %d frames around a 3 s stall (%.2f s of running, not measured)" % (n, ran))
    need(n > 0, "no frames")


# ---- sound through a file-backed ALSA device -------------------------------------------------

class Speaker:
    """Wine's ALSA output written to a pipe that this side drains at a chosen rate of samples
    a second from its first sample on, so the device plays as slowly or as fast as asked and
    never takes a burst for the time Wine took to start; a rate of 0 stops it"""

    def __init__(self, name, rate):
        import threading
        self.home = work(name + "-home")
        os.makedirs(self.home, exist_ok=True)
        fifo = os.path.join(self.home, "speaker")
        if os.path.exists(fifo):
            os.remove(fifo)
        os.mkfifo(fifo)
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write('pcm.!default {\n type file\n slave.pcm "null"\n file "%s"\n format "raw"\n}\n' % fifo)
        self.fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            import fcntl
            fcntl.fcntl(self.fd, 1031, 4096)  # F_SETPIPE_SZ: little slack between device and drain
        except OSError:
            pass
        self.data, self.rate, self.stop_after = bytearray(), rate, None
        self.stalled, self.done = False, False
        self.thread = threading.Thread(target=self.drain)
        self.thread.start()

    def env(self):
        env = dict(ENV, HOME=self.home)
        env["WINEDLLOVERRIDES"] = "mscoree=;mshtml="
        return env

    def drain(self):
        t0 = None
        while not self.done:
            if self.stop_after is not None and len(self.data) >= self.stop_after:
                self.stalled = True
                time.sleep(0.01)
                continue
            if t0 is None and self.data:
                t0 = time.time()
            due = 2 if t0 is None else int((time.time() - t0) * self.rate) * 2 + 2 - len(self.data)
            if due <= 0:
                time.sleep(0.002)
                continue
            try:
                b = os.read(self.fd, min(due, 65536))
            except BlockingIOError:
                b = b""
            if b:
                self.data.extend(b)
            else:
                time.sleep(0.002)

    def resume(self):
        self.stop_after = None

    def close(self):
        self.done = True
        self.thread.join()
        os.close(self.fd)

    def samples(self):
        return struct.unpack("<%dh" % (len(self.data) // 2), bytes(self.data[:len(self.data) // 2 * 2]))


def alsa_ok():
    lib = "/usr/lib/x86_64-linux-gnu/wine/x86_64-unix/winealsa.so"
    if os.path.exists(lib):
        return True
    need(os.environ.get("CI") != "true", "Wine has no ALSA driver here: " + lib)
    print("  Wine has no ALSA driver here: skipped")
    return False


def played_in_order(played, made):
    """how many of the made samples were played in order, with only silence put between them,
    and how many of the played ones that accounts for"""
    i = j = 0
    while j < len(played):
        if i < len(made) and played[j] == made[i]:
            i += 1
        elif played[j] != 0:
            break
        j += 1
    return i, j


def case_sound_file():
    if not alsa_ok():
        return SKIP
    rom = rom_file("probe.nes", own_rom("probe"))
    headless(rom, 240, "--wav", work("made.wav"))
    with open(work("made.wav"), "rb") as f:
        raw = f.read()[44:]
    made = struct.unpack("<%dh" % (len(raw) // 2), raw)
    need(sum(1 for s in made if s) > len(made) // 2, "the ROM made no sound")
    # Every sample the device plays is the machine's, in order, at either rate. How far the run
    # may go ahead of the device is counted against a stepped clock (RunControl.*), never in
    # seconds here: a device that a busy machine starves is given up for the timer.
    for rate in (44100, 22050):
        sp = Speaker("speaker", rate)
        try:
            took, r = frames_time(sp.env(), 240, rom, sp)
        finally:
            sp.close()
        played = sp.samples()
        n, j = played_in_order(played, made)
        heard, _ = played_in_order(struct.unpack("<%dh" % (len(r.heard) // 2), r.heard[:len(r.heard) // 2 * 2]), made)
        print("  device at %d samples/s: %d of %d samples played in order, %d of silence between; %d played "
              "by the end of the run, which took %.2f s" % (rate, n, len(made), j - n, heard, took))
        need(j == len(played), "played sample %d is none of the headless program's" % j)
        # what is still queued when the run ends is stopped, and a device that a busy machine
        # starved is given up for the timer, which drops what it cannot queue
        if rate == 44100:
            need(n >= len(made) // 2, "only %d samples played" % n)


def case_sound_stall():
    if not alsa_ok():
        return SKIP
    rom = rom_file("probe.nes", own_rom("probe"))
    sp = Speaker("stall", 44100)
    sp.stop_after = 60000
    r = Run("stall", [opt.exe, "--scale", "1", "--frames", "240", rom], env=sp.env())
    try:
        t = r.wait_text("frames=", 40)
        stalled = sp.stalled
        sp.resume()
        need(r.wait(60) == 0, "status %s" % r.p.returncode)
    finally:
        sp.close()
        r.kill()
    need(stalled, "the device never stopped")
    n, h = r.hash_line()
    need(n == 240 and h == headless(rom, 240), "wrong end of run:\n" + r.stderr())
    print("  device stopped after %d bytes; the run went on by the timer and ended after %.1f s"
          % (60000, t))


def case_mute():
    """M gives the device silence of the frames' length and M again the sound; the machine runs
    as it does unmuted"""
    if not alsa_ok():
        return SKIP
    rom = rom_file("probe.nes", own_rom("probe"))
    frame_bytes = 2 * 735
    sp = Speaker("mute", 44100)
    r = Run("mute", [opt.exe, "--scale", "1", "--frames", "300", rom], env=sp.env())
    try:
        win = find_window("tembrixo", r)
        until("sound under way", lambda: (len(sp.data) >= 40 * frame_bytes, "%d bytes" % len(sp.data)), 120)
        keys(win, "key", "m")
        at = len(sp.data)
        until("silence played", lambda: (len(sp.data) >= at + 60 * frame_bytes, "%d bytes" % len(sp.data)), 120)
        keys(win, "key", "m")
        need(r.wait(60) == 0, "status %s" % r.p.returncode)
    finally:
        sp.close()
        r.kill()
    n, h = r.hash_line()
    need(n == 300 and h == headless(rom, 300), "the machine ran otherwise:\n" + r.stderr())
    played = sp.samples()
    longest, run, end = 0, 0, 0
    for i, v in enumerate(played):
        run = run + 1 if v == 0 else 0
        if run > longest:
            longest, end = run, i
    loud_after = sum(1 for v in played[end + 1:] if v)
    print("  %d samples of silence while muted, %d sounding samples after" % (longest, loud_after))
    need(longest >= 30 * 735, "no long silence while muted: %d samples at most" % longest)
    need(loud_after > 10 * 735, "the sound did not come back")


def case_dist_zip():
    """the release zip as a player gets it: unzipped anywhere, started with no argument from
    another folder, it asks for a ROM, plays it, and keeps its copy and the save beside the .exe;
    the next start plays that copy with no dialog"""
    if not os.path.isfile(opt.zip):
        need(os.environ.get("CI") != "true", "no release zip: " + opt.zip)
        print("  no release zip to unpack (the dist_make test makes it)")
        return SKIP
    demo = demo_copy()
    if demo is None:
        return SKIP
    d = work("unzipped")
    shutil.rmtree(d, ignore_errors=True)
    with zipfile.ZipFile(opt.zip) as z:
        z.extractall(d)
    folder = os.path.join(d, "tembrixo-%s-win64" % opt.program_version)
    exe, copy = os.path.join(folder, "tembrixo.exe"), os.path.join(folder, "tembrixo.nes")
    r = Run("unzipped", [exe], cwd=d)
    try:
        keys(find_window(TITLE, r), "type", "--delay", "20", winpath(demo))
        keys(find_window(TITLE, r), "key", "Return")
        win = find_window("tembrixo", r)
        time.sleep(1.0)
        keys(win, "key", "Escape")
        need(r.wait(30) == 0, "status %s:\n%s" % (r.p.returncode, r.stderr()))
    finally:
        r.kill()
    need(os.path.isfile(copy) and same_bytes(copy, demo), "the chosen ROM was not kept beside the .exe")
    need(os.path.isfile(copy + ".sav"), "the battery game's save is not beside the .exe")
    print("  no argument: the dialog, the game, then its copy and save beside the unzipped .exe")
    ref = work("unzipped-ref")
    shutil.rmtree(ref, ignore_errors=True)
    os.makedirs(ref)
    for f in ("tembrixo.nes", "tembrixo.nes.sav"):
        shutil.copyfile(os.path.join(folder, f), os.path.join(ref, f))
    h = subprocess.run([opt.headless, "--data-dir", ref, "--frames", "30"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    m = HASH_RE.findall(h.stderr)
    need(h.returncode == 0 and len(m) == 1, "headless run of the kept copy failed:\n" + h.stderr)
    r = Run("unzipped", [exe, "--frames", "30"], cwd=d)
    need(r.wait(60) == 0, "second start: status %s:\n%s" % (r.p.returncode, r.stderr()))
    need(r.hash_line()[1] == m[0][1], "the second start did not play the kept copy with its save")
    print("  the next start plays the kept copy with its save, as the headless program does")


CASES = {
    "desk": case_desk, "hashes": case_hashes, "window_sizes": case_window_sizes,
    "resize": case_resize, "fullscreen_keys": case_fullscreen_keys, "run_ends": case_run_ends,
    "stored_copy": case_stored_copy, "picker_cancel": case_picker_cancel,
    "picker_choose": case_picker_choose, "keyboard": case_keyboard,
    "timer_pacing": case_timer_pacing, "pacing_stall": case_pacing_stall, "sound_file": case_sound_file, "sound_stall": case_sound_stall,
    "help": case_help, "unicode_paths": case_unicode_paths, "message_box": case_message_box,
    "screenshot": case_screenshot, "pause": case_pause, "fast_forward": case_fast_forward,
    "drop": case_drop, "rewind": case_rewind, "mute": case_mute, "whole_pixels": case_whole_pixels, "states": case_states, "kept_state": case_kept_state, "record": case_record,
    "genie_ahead": case_genie_ahead, "dist_zip": case_dist_zip, "keys_file": case_keys_file,
    "open_dialog": case_open_dialog,
}

ENV = None


def main():
    global opt, ENV
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--headless", required=True)
    ap.add_argument("--roms", required=True)
    ap.add_argument("--xdnd", default="")
    ap.add_argument("--demo", default="")
    ap.add_argument("--own-roms", required=True)
    ap.add_argument("--program-version", required=True)
    ap.add_argument("--zip", default="")
    ap.add_argument("case", choices=["start", "stop"] + sorted(CASES))
    opt = ap.parse_args()
    os.makedirs(opt.work, exist_ok=True)
    opt.built_exe, opt.exe = opt.exe, work("program", "tembrixo.exe")
    try:
        if opt.case == "start":
            return cmd_start()
        if opt.case == "stop":
            return cmd_stop()
        s = load_session()
        need(s, "no Wine session: the win32_session_start test sets it up")
        ENV = base_env(s["display"])
        if opt.case != "desk":  # the one case run beside others, without the display to itself
            release_keys()
        rc = CASES[opt.case]()
        print("ok" if rc is None else "skipped")
        return rc or 0
    except Fail as e:
        print("FAILED: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
