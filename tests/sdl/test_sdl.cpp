// Tests of the Linux desktop program: a real window on a virtual X display, real keys, real sound
// through SDL's disk driver, each compared with what the headless program gives for the same run.
// Leaves out game controllers, which a test machine cannot plug in.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <stb_image.h> // its implementation is compiled once, in stb_read.cpp

#include "desk.h"
#include "files.h"
#include "support.h"
#include "xsession.h"

namespace fs = std::filesystem;

// The ROM whose picture shows controller 1 (roms/fixtures/sdlpad.s), and the same with another
// palette and other tiles, built from the project's sources.
static const std::string PAD_ROM = std::string(TEMBRIXO_ROM_DIR) + "/sdlpad.nes";
static const std::string OTHER_ROM = std::string(TEMBRIXO_ROM_DIR) + "/sdlpad_other.nes";

static int on_path(const char *tool) {
    const char *path = getenv("PATH");
    std::stringstream ss(path ? path : "");
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return 1;
    return 0;
}

static std::string frames_line(const std::string &err) {
    size_t at = err.rfind("frames=");
    if (at == std::string::npos) return "";
    return err.substr(at, err.find('\n', at) - at);
}

static uint32_t fnv(const bytes &b) {
    uint32_t h = 0x811C9DC5u;
    for (uint8_t c : b) h = (h ^ c) * 16777619u;
    return h;
}

static int frames_of(const std::string &line) { return line.empty() ? -1 : atoi(line.c_str() + 7); }

// A script that changes the buttons every frame makes a recording of a line a frame, so its
// last line tells at any moment how far the run has come.
static std::string every_frame_script(const std::string &path, int frames) {
    std::string text;
    for (int f = 1; f <= frames; f++) text += std::to_string(f) + (f % 2 ? " A\n" : " -\n");
    write_file(path, bytes(text.begin(), text.end()));
    return path;
}

// Polls the recording until it has shown frame last; the ceiling catches a run that hangs,
// nothing else: a busy machine may take any time to get there.
static int reached(const std::string &rec, int last, double seconds = 120) {
    for (double end = now_seconds() + seconds; now_seconds() < end; usleep(20000))
        if (script_last_frame(rec) >= last) return 1;
    return 0;
}

// The buttons of a recording's lines, in order, each as the line gives them ("-" for none).
static std::vector<std::string> pads_of(const std::string &rec) {
    std::vector<std::string> pads;
    for (const std::string &l : lines_of(rec))
        if (!l.empty() && l[0] != '#' && l.find(' ') != std::string::npos) pads.push_back(l.substr(l.find(' ') + 1));
    return pads;
}

// A key that moves no button is shown by what follows it: a marker key pressed after it reaches
// the recording after it, since the window system keeps their order. Returns the buttons of the
// first line after the first `from` that holds the marker's button, "" when none came: a fault
// in the key before shows as a button beside the marker's.
static std::string after_marker(const std::string &rec, size_t from, const std::string &button, double seconds = 60) {
    for (double end = now_seconds() + seconds; now_seconds() < end; usleep(20000)) {
        std::vector<std::string> pads = pads_of(rec);
        for (size_t i = from; i < pads.size(); i++) {
            std::stringstream ss(pads[i]);
            for (std::string b; ss >> b;)
                if (b == button) return pads[i];
        }
    }
    return "";
}

// the picture with an on-screen note over it, as the desktop layers show it
static picture noted(const picture &p, const char *text) {
    std::vector<uint32_t> fb(256 * 240);
    for (size_t i = 0; i < fb.size(); i++) fb[i] = 0xFF000000u | p.px[i];
    const uint32_t *out = with_note(fb.data(), text);
    picture r = p;
    for (size_t i = 0; i < fb.size(); i++) r.px[i] = out[i] & 0xFFFFFF;
    return r;
}

static picture read_png(const std::string &path) {
    picture p;
    int w, h, n;
    unsigned char *px = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!px) return p;
    p.w = w;
    p.h = h;
    for (int i = 0; i < w * h; i++) p.px.push_back((uint32_t)px[3 * i] << 16 | px[3 * i + 1] << 8 | px[3 * i + 2]);
    stbi_image_free(px);
    return p;
}

// Every file the program writes is written beside its name and renamed, so one that is there is
// whole; the ceiling only catches a program that never writes it.
static int wait_file(const std::string &path, double seconds = 60) {
    for (double end = now_seconds() + seconds; now_seconds() < end; usleep(20000))
        if (file_exists(path)) return 1;
    return 0;
}

// A copy of the program per test, so that nothing a run leaves beside its executable is shared.
static std::string own_copy(const std::string &dir) {
    fs::create_directories(dir + "/bin");
    std::string exe = dir + "/bin/tembrixo";
    fs::copy_file(TEMBRIXO_SDL_EXE, exe, fs::copy_options::overwrite_existing);
    return exe;
}

class Sdl : public ::testing::Test {
  protected:
    std::string dir, rom, exe, home, data;
    xsession xs;
    std::vector<pid_t> kids;

    void SetUp() override {
        dir = scratch_dir();
        exe = own_copy(dir);
        home = dir + "/home";
        data = home + "/.local/share/tembrixo";
        fs::create_directories(home);
        rom = dir + "/pad.nes";
        if (!file_exists(PAD_ROM)) GTEST_SKIP() << "own ROM not built (no cc65): " << PAD_ROM;
        write_file(rom, read_file(PAD_ROM));
    }

    void TearDown() override {
        for (pid_t k : kids)
            if (running(k)) wait_exit(k, 0);
        xs_stop(&xs);
        std::error_code ec;
        fs::remove(exe, ec);
    }

    // Skips, or fails under CI, when a tool the test drives is not installed.
    void missing(const char *tool) {
        if (getenv("CI") && std::string(getenv("CI")) == "true")
            ADD_FAILURE() << tool << " is not installed";
        else
            GTEST_SKIP() << tool << " is not installed";
    }

    int tools(std::initializer_list<const char *> names) {
        for (const char *n : names)
            if (!on_path(n)) {
                missing(n);
                return 0;
            }
        return 1;
    }

    int display(void) {
        if (!tools({"Xvfb", "evilwm", "xdotool"})) return 0;
        int ok = xs_start(&xs, 1280, 1024);
        EXPECT_TRUE(ok) << "no virtual display";
        return ok;
    }

    // Each run has a home of its own: the data folder and the chooser's recent files land there.
    pid_t start(const std::vector<std::string> &args, std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {exe};
        argv.insert(argv.end(), args.begin(), args.end());
        env.insert(env.begin(),
                   {"HOME=" + home, "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"});
        env.push_back("LSAN_OPTIONS=suppressions=" TEMBRIXO_LSAN_SUPP ":print_suppressions=0");
        pid_t p = spawn(xs.display >= 0 ? &xs : nullptr, argv, env, dir + "/err.txt");
        if (p > 0) kids.push_back(p);
        return p;
    }

    // waits for the program to end and returns its status; standard error lands in err
    int finish(pid_t p, std::string *err, double seconds = 60) {
        int st = wait_exit(p, seconds);
        *err = read_text(dir + "/err.txt");
        return st;
    }

    // the picture the headless program ends with after these frames, buttons held from frame 1
    picture headless_dump(const std::string &buttons, int frames, std::string *line = nullptr) {
        std::string ppm = dir + "/expected.ppm", script = dir + "/input.txt";
        std::string text = "1 " + (buttons.empty() ? std::string("-") : buttons) + "\n";
        write_file(script, bytes(text.begin(), text.end()));
        run_result r = run_headless({"--input", script, "--frames", std::to_string(frames), "--dump", ppm, rom});
        EXPECT_EQ(r.status, 0) << r.err;
        if (line) *line = frames_line(r.err);
        return read_ppm(ppm);
    }

    // polls the window until it shows the picture fitted to its size; the ceiling only catches a
    // program that never shows it
    std::string wait_picture(unsigned long win, const picture &src, double seconds = 60, int whole = 0) {
        double end = now_seconds() + seconds;
        std::string why = "no screenshot";
        picture want; // fitted once for each size the window has, a busy machine's time is short
        do {
            picture shot;
            int w, h;
            if (window_size(&xs, win, &w, &h) && grab(&xs, win, &shot)) {
                if (want.w != w || want.h != h) want = fit_expected(src, w, h, whole);
                why = diff(shot, want);
                if (why.empty()) return "";
            }
            usleep(20000);
        } while (now_seconds() < end);
        return why;
    }

    // Polls until the picture has changed twice since the call, with the game's idle picture
    // already on screen: held keys have reached the game once it moves, however long a busy
    // machine takes to run a frame; twice, so that one late picture is not taken for it.
    int wait_moving(unsigned long win, int times = 2, double seconds = 60) {
        picture a, b;
        int moves = 0;
        grab(&xs, win, &a);
        for (double end = now_seconds() + seconds; now_seconds() < end; usleep(20000)) {
            if (!grab(&xs, win, &b) || a.px.empty() || diff(a, b).empty()) continue;
            if (++moves == times) return 1;
            a = b;
        }
        return 0;
    }

    // Polls until the window (at scale 1) shows this note over whatever picture, and the same
    // picture twice in a row: a note is drawn opaque, so a picture that has it is its own noted
    // picture. The pause's note shows once another note has gone, and only while paused.
    int wait_note(unsigned long win, const char *text, picture *out, double seconds = 60) {
        picture a;
        for (double end = now_seconds() + seconds; now_seconds() < end; usleep(20000)) {
            if (!grab(&xs, win, out) || out->w != 256 || out->h != 240) continue;
            if (diff(*out, noted(*out, text)).empty() && !a.px.empty() && diff(a, *out).empty()) return 1;
            a = *out;
        }
        return 0;
    }

    int wait_size(unsigned long win, int w, int h, double seconds = 60) {
        double end = now_seconds() + seconds;
        int cw = 0, ch = 0;
        do {
            if (window_size(&xs, win, &cw, &ch) && cw == w && ch == h) return 1;
            usleep(20000);
        } while (now_seconds() < end);
        ADD_FAILURE() << "window is " << cw << "x" << ch << ", expected " << w << "x" << h;
        return 0;
    }

    // a program that has ended may leave its window on the server for a moment
    int wait_gone(unsigned long win, double seconds = 60) {
        double end = now_seconds() + seconds;
        int w, h;
        while (window_size(&xs, win, &w, &h)) {
            if (now_seconds() > end) return 0;
            usleep(10000);
        }
        return 1;
    }

    unsigned long game_window(void) {
        unsigned long w = find_window(&xs, "tembrixo", 120);
        EXPECT_NE(w, 0ul) << "no window titled tembrixo";
        if (w) {
            EXPECT_TRUE(xdo(&xs, {"windowactivate", "--sync", std::to_string(w)}));
        }
        return w;
    }
};

TEST_F(Sdl, HashLineAndDumpMatchTheHeadlessProgram) {
    if (!display()) return;
    std::vector<std::string> roms = {rom};
    std::string nestest = testrom("nestest/nestest.nes");
    if (!nestest.empty()) roms.push_back(nestest);
    for (const std::string &r : roms) {
        SCOPED_TRACE(r);
        std::string err, ppm = dir + "/sdl.ppm", hppm = dir + "/headless.ppm";
        pid_t p = start({"--frames", "40", "--dump", ppm, r}, {"SDL_AUDIODRIVER=dummy"});
        ASSERT_EQ(finish(p, &err), 0) << err;
        run_result h = run_headless({"--frames", "40", "--dump", hppm, r});
        ASSERT_EQ(h.status, 0) << h.err;
        EXPECT_EQ(frames_line(err), frames_line(h.err));
        EXPECT_EQ(frames_of(frames_line(err)), 40);
        EXPECT_EQ(read_file(ppm), read_file(hppm));
    }
}

TEST_F(Sdl, WindowSizeFollowsTheScale) {
    if (!display()) return;
    static const struct {
        const char *scale;
        int w, h;
    } CASES[] = {{"1", 256, 240}, {"2", 512, 480}, {"3", 768, 720}, {"0", 768, 720}, {"-2", 768, 720}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.scale);
        pid_t p = start({"--scale", c.scale, rom}, {"SDL_AUDIODRIVER=dummy"});
        unsigned long win = game_window();
        ASSERT_NE(win, 0ul);
        int w = 0, h = 0;
        EXPECT_TRUE(window_size(&xs, win, &w, &h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        close_request(&xs, win);
        std::string err;
        EXPECT_EQ(finish(p, &err), 0) << err;
        wait_gone(win);
    }
}

TEST_F(Sdl, WindowShowsTheDumpFittedAtEverySize) {
    if (!display()) return;
    picture still = headless_dump("", 10);
    ASSERT_EQ(still.w, 256);
    pid_t p = start({"--scale", "2", rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    EXPECT_EQ(wait_picture(win, still), "") << "512x480";
    // wide with a one-pixel bar at the bottom, tall with bars above and below, and a shrink
    static const struct { int w, h; } SIZES[] = {{1024, 768}, {300, 700}, {800, 900}, {200, 100}};
    for (const auto &s : SIZES) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        xdo(&xs, {"windowmove", std::to_string(win), "0", "0"});
        xdo(&xs, {"windowsize", std::to_string(win), std::to_string(s.w), std::to_string(s.h)});
        if (!wait_size(win, s.w, s.h)) continue;
        EXPECT_EQ(wait_picture(win, still), "");
    }
    xdo(&xs, {"key", "Escape"});
    std::string err;
    EXPECT_EQ(finish(p, &err), 0) << err;
}

TEST_F(Sdl, FullscreenKeysAndEscape) {
    if (!display()) return;
    picture still = headless_dump("", 10);
    std::string ppm = dir + "/end.ppm";
    pid_t p = start({"--frames", "1000000", "--dump", ppm, rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_TRUE(wait_size(win, 768, 720));

    xdo(&xs, {"key", "F11"});
    ASSERT_TRUE(wait_size(win, xs.screen_w, xs.screen_h));
    EXPECT_EQ(wait_picture(win, still), "") << "fullscreen";
    xdo(&xs, {"key", "Escape"});
    EXPECT_TRUE(wait_size(win, 768, 720)) << "Esc leaves fullscreen";
    xdo(&xs, {"key", "alt+Return"});
    EXPECT_TRUE(wait_size(win, xs.screen_w, xs.screen_h)) << "Alt+Enter";
    xdo(&xs, {"key", "F11"});
    EXPECT_TRUE(wait_size(win, 768, 720)) << "F11 again";

    // a held F11 repeats, but only its first press switches
    xdo(&xs, {"keydown", "F11"});
    EXPECT_TRUE(wait_size(win, xs.screen_w, xs.screen_h)) << "held F11";
    int windowed = 0;
    for (double end = now_seconds() + 1.2; now_seconds() < end; usleep(10000)) {
        int w = 0, h = 0;
        window_size(&xs, win, &w, &h);
        windowed += w != xs.screen_w || h != xs.screen_h;
    }
    xdo(&xs, {"keyup", "F11"});
    EXPECT_EQ(windowed, 0) << "switched back while F11 was held";
    xdo(&xs, {"key", "F11"});
    EXPECT_TRUE(wait_size(win, 768, 720));
    // Enter alone is Start, not a switch: the pause's note, which stays, shows once the keys
    // before it were taken
    xdo(&xs, {"key", "Return"});
    xdo(&xs, {"key", "p"});
    EXPECT_EQ(wait_picture(win, noted(still, "pausa")), "");
    EXPECT_TRUE(wait_size(win, 768, 720, 0));
    xdo(&xs, {"key", "p"});
    EXPECT_TRUE(running(p));

    xdo(&xs, {"key", "Escape"});
    std::string err;
    ASSERT_EQ(finish(p, &err), 0) << err;
    std::string line = frames_line(err);
    EXPECT_GT(frames_of(line), 0) << err;
    bytes dump = read_file(ppm);
    ASSERT_EQ(dump.size(), 15u + 256 * 240 * 3);
    // the hash line describes the picture that was dumped
    bytes px;
    for (size_t i = 15; i < dump.size(); i += 3) px.insert(px.end(), {dump[i + 2], dump[i + 1], dump[i], 0xFF});
    char want[16];
    snprintf(want, sizeof want, "%08x", fnv(px));
    EXPECT_NE(line.find(want), std::string::npos) << line;
}

TEST_F(Sdl, StartedFullscreenLeavesToTheAskedSize) {
    if (!display()) return;
    pid_t p = start({"--fullscreen", "--scale", "1", rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    EXPECT_TRUE(wait_size(win, xs.screen_w, xs.screen_h));
    xdo(&xs, {"key", "Escape"});
    EXPECT_TRUE(wait_size(win, 256, 240));
    // Esc held in fullscreen: the first press leaves it, the repeats end the run
    xdo(&xs, {"key", "F11"});
    EXPECT_TRUE(wait_size(win, xs.screen_w, xs.screen_h));
    xdo(&xs, {"keydown", "Escape"});
    std::string err;
    EXPECT_EQ(finish(p, &err, 20), 0) << err;
    xdo(&xs, {"keyup", "Escape"});
}

// The call whose pump sees the end neither shows nor counts its frame, though the machine has
// already run it: the reports show N frames and the picture of frame N + 1.
TEST_F(Sdl, TheEndingFrameIsNotCounted) {
    if (!display()) return;
    picture still = headless_dump("", 10);
    for (const char *how : {"escape", "close"}) {
        SCOPED_TRACE(how);
        std::string ppm = dir + "/end.ppm";
        pid_t p = start({"--frames", "1000000", "--dump", ppm, rom}, {"SDL_AUDIODRIVER=dummy"});
        unsigned long win = game_window();
        ASSERT_NE(win, 0ul);
        ASSERT_EQ(wait_picture(win, still), "");
        xdo(&xs, {"keydown", "Tab", "Return"});
        EXPECT_TRUE(wait_moving(win)) << "Select and Start should scroll the picture";
        if (std::string(how) == "escape")
            xdo(&xs, {"key", "Escape"});
        else
            close_request(&xs, win);
        std::string err;
        int st = finish(p, &err);
        xdo(&xs, {"keyup", "Tab", "Return"});
        wait_gone(win);
        ASSERT_EQ(st, 0) << err;
        std::string line = frames_line(err);
        int n = frames_of(line);
        ASSERT_GT(n, 10) << err;
        std::string next, same;
        picture after = headless_dump("SELECT START", n + 1, &next);
        picture at = headless_dump("SELECT START", n, &same);
        EXPECT_NE(diff(at, after), "") << "the fixture should change every frame";
        EXPECT_EQ(line.substr(line.find(' ')), next.substr(next.find(' ')));
        EXPECT_EQ(diff(read_ppm(ppm), after), "");
    }
}

TEST_F(Sdl, KeysReachTheControllerPort) {
    if (!display()) return;
    picture idle = headless_dump("", 10);
    std::string rec = dir + "/partida.txt";
    pid_t p = start({"--scale", "1", "--gravar", rec, rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_EQ(wait_picture(win, idle), "");
    static const struct {
        const char *keys, *buttons;
    } CASES[] = {{"x", "A"},
                 {"z", "B"},
                 {"Shift_R", "SELECT"},
                 {"Tab", "SELECT"},
                 {"BackSpace", "SELECT"},
                 {"Return", "START"},
                 {"KP_Enter", "START"},
                 {"space", "START"},
                 {"Up", "UP"},
                 {"Down", "DOWN"},
                 {"Left", "LEFT"},
                 {"Right", "RIGHT"},
                 {"x z Right", "A B RIGHT"},
                 {"Left Right Up", "UP"},
                 {"Up Down", ""},
                 {"Shift_L", ""},
                 {"a", ""}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.keys);
        std::vector<std::string> keys;
        std::stringstream ss(c.keys);
        for (std::string k; ss >> k;) keys.push_back(k);
        picture want = headless_dump(c.buttons, 10);
        std::vector<std::string> down = {"keydown"}, up = {"keyup"};
        down.insert(down.end(), keys.begin(), keys.end());
        up.insert(up.end(), keys.begin(), keys.end());
        size_t from = pads_of(rec).size();
        xdo(&xs, down);
        if (*c.buttons) {
            EXPECT_NE(diff(want, idle), "");
            EXPECT_EQ(wait_picture(win, want), "");
        } else {
            // X, held after them, reaches the game alone
            xdo(&xs, {"keydown", "x"});
            EXPECT_EQ(after_marker(rec, from, "A"), "A");
            xdo(&xs, {"keyup", "x"});
        }
        xdo(&xs, up);
        EXPECT_EQ(wait_picture(win, idle), "") << "after release";
    }
    close_request(&xs, win);
    std::string err;
    EXPECT_EQ(finish(p, &err), 0) << err;
}

// The keys file moves the buttons: a remapped key plays, the key it replaced no longer does, and a
// bad line is told while the game starts all the same. --teclas writes the template only once.
TEST_F(Sdl, RemappedKeysMoveThePlayer) {
    std::vector<std::string> no_display = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share",
                                           "DISPLAY=", "WAYLAND_DISPLAY="};
    run_result t = run_program(exe, {"--teclas"}, no_display);
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.err.find("Modelo das teclas gravado em " + data + "/teclas.txt"), std::string::npos) << t.err;
    bytes made = read_file(data + "/teclas.txt");
    EXPECT_FALSE(made.empty());
    t = run_program(exe, {"--teclas"}, no_display);
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("Ja existe " + data + "/teclas.txt; nao escrevo por cima"), std::string::npos) << t.err;
    EXPECT_EQ(read_file(data + "/teclas.txt"), made);

    if (!display()) return;
    std::string text = "a = c\ndireita = d\nsom = xq\n";
    write_file(data + "/teclas.txt", bytes(text.begin(), text.end()));
    picture idle = headless_dump("", 10);
    std::string rec = dir + "/partida.txt";
    pid_t p = start({"--scale", "1", "--gravar", rec, rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_EQ(wait_picture(win, idle), "");
    static const struct {
        const char *key, *buttons;
    } CASES[] = {{"c", "A"}, {"d", "RIGHT"}, {"x", ""}, {"Right", ""}, {"z", "B"}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.key);
        size_t from = pads_of(rec).size();
        xdo(&xs, {"keydown", c.key});
        if (*c.buttons) {
            EXPECT_EQ(wait_picture(win, headless_dump(c.buttons, 10)), "");
        } else {
            // C, A's key now, held after it reaches the game alone
            xdo(&xs, {"keydown", "c"});
            EXPECT_EQ(after_marker(rec, from, "A"), "A");
            xdo(&xs, {"keyup", "c"});
        }
        xdo(&xs, {"keyup", c.key});
        EXPECT_EQ(wait_picture(win, idle), "") << "after release";
    }
    close_request(&xs, win);
    std::string err;
    EXPECT_EQ(finish(p, &err), 0) << err;
    EXPECT_NE(err.find(data + "/teclas.txt linha 3: tecla desconhecida: xq; som fica com o padrao\n"),
              std::string::npos)
        << err;
}

static bytes trim_leading_zero_samples(const bytes &b) {
    size_t i = 0;
    while (i + 1 < b.size() && b[i] == 0 && b[i + 1] == 0) i += 2;
    return bytes(b.begin() + (long)i, b.end());
}

TEST_F(Sdl, SoundDeviceGetsTheSamplesOfTheHeadlessWav) {
    if (!display()) return;
    std::string raw = dir + "/device.raw", wav = dir + "/headless.wav";
    const int frames = 60;
    // a device at less than half speed: sound paces the run, not the clock
    pid_t p = start({"--frames", std::to_string(frames), rom},
                    {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, "SDL_DISKAUDIODELAY=25"});
    std::string err;
    ASSERT_EQ(finish(p, &err), 0) << err;
    run_result h = run_headless({"--frames", std::to_string(frames), "--wav", wav, rom});
    ASSERT_EQ(h.status, 0) << h.err;
    bytes w = read_file(wav);
    ASSERT_GT(w.size(), 44u);
    bytes want = trim_leading_zero_samples(bytes(w.begin() + 44, w.end()));
    bytes got = trim_leading_zero_samples(read_file(raw));
    ASSERT_GT(want.size(), 2u * 735 * (frames - 10)) << "the fixture should be heard";
    // Every sample the device played is the machine's, in order. A busy machine may starve the
    // device (it plays silence), or the layer gives a device starved for half a second up for the
    // timer and drops frames it cannot queue; the device's exact stream is counted against a
    // stepped clock (RunControl.MuteSilencesTheDeviceAndNothingElse).
    std::vector<int16_t> heard, made;
    for (size_t i = 0; i + 1 < got.size(); i += 2)
        if (int16_t v = (int16_t)(got[i] | got[i + 1] << 8)) heard.push_back(v);
    for (size_t i = 0; i + 1 < want.size(); i += 2)
        if (int16_t v = (int16_t)(want[i] | want[i + 1] << 8)) made.push_back(v);
    size_t k = 0;
    for (size_t i = 0; i < made.size() && k < heard.size(); i++) k += made[i] == heard[k];
    EXPECT_EQ(k, heard.size()) << "played sample " << k << " is none of the machine's, in order";
    EXPECT_GE(heard.size(), made.size() / 2) << "most of the sound reached the device";
}

// With no sound device, or one that plays nothing, the run goes on to its last frame: it is
// paced by the timer, whose pace is counted against a stepped clock
// (RunControl.TheTimerPacesAFrameAPeriod); here no second is measured, a busy machine may take
// any time. The recording gets a line a frame all the way.
TEST_F(Sdl, WithoutASoundDeviceTheRunGoesOn) {
    if (!display()) return;
    const int frames = 120;
    std::string script = every_frame_script(dir + "/cada.txt", frames), rec = dir + "/partida.txt";
    run_result h = run_headless({"--frames", std::to_string(frames), "--input", script, rom});
    ASSERT_EQ(h.status, 0) << h.err;
    for (const char *driver : {"dummy", "none"}) {
        SCOPED_TRACE(driver);
        std::error_code ec;
        fs::remove(rec, ec);
        pid_t p = start({"--frames", std::to_string(frames), "--input", script, "--gravar", rec, rom},
                        {std::string("SDL_AUDIODRIVER=") + driver});
        std::string err;
        ASSERT_EQ(finish(p, &err, 300), 0) << err;
        EXPECT_EQ(frames_line(err), frames_line(h.err));
        std::vector<std::string> pads = pads_of(rec);
        ASSERT_EQ(pads.size(), (size_t)frames) << "a line a frame";
        for (int f = 0; f < frames; f++) EXPECT_EQ(pads[f], f % 2 ? "-" : "A") << "frame " << f + 1;
    }
}

TEST_F(Sdl, AStalledSoundDeviceFallsBackToTheTimer) {
    if (!display()) return;
    const int frames = 60;
    // the device takes one buffer, then sleeps for a hundred seconds
    pid_t p = start({"--frames", std::to_string(frames), rom},
                    {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir + "/stall.raw", "SDL_DISKAUDIODELAY=100000"});
    std::string err;
    ASSERT_EQ(finish(p, &err, 90), 0) << "waited on the device" << err;
    run_result h = run_headless({"--frames", std::to_string(frames), rom});
    EXPECT_EQ(frames_line(err), frames_line(h.err));
}

// SDL falls back to drivers that show nothing when there is no display; a run there would go
// on unseen for ever, with the stored copy when no ROM is named.
TEST_F(Sdl, NoDisplayIsOneLineAndStatusOne) {
    fs::create_directories(data);
    fs::copy_file(rom, data + "/tembrixo.nes");
    static const char *DRIVERS[] = {"SDL_VIDEODRIVER=x11", "SDL_VIDEODRIVER=offscreen", "SDL_VIDEODRIVER=dummy",
                                    "SDL_VIDEODRIVER"};
    for (const char *driver : DRIVERS) {
        for (int named : {1, 0}) {
            SCOPED_TRACE(std::string(driver) + (named ? " with a ROM" : " with the stored copy"));
            std::vector<std::string> args = {"--frames", "5"};
            if (named) args.push_back(rom);
            pid_t p = start(args, {"DISPLAY", "WAYLAND_DISPLAY", driver, "SDL_AUDIODRIVER=dummy"});
            std::string err;
            ASSERT_EQ(finish(p, &err, 20), 1) << err;
            const std::string why = "Nao consegui abrir a janela: ";
            size_t at = err.find(why);
            ASSERT_NE(at, std::string::npos) << err;
            EXPECT_EQ(err.find(why, at + 1), std::string::npos);
            EXPECT_EQ(err.find('\n', at), err.size() - 1) << "the last line, and one line";
            EXPECT_GT(err.size() - at, why.size() + 1) << "says why";
            EXPECT_EQ(err.find("frames="), std::string::npos);
        }
    }
}

TEST_F(Sdl, HelpListsTheOptionsAndRunsNothing) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"--scale", "2", "--help", rom}}) {
        run_result r = run_program(
            exe, args, {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share", "DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("uso: tembrixo ", 0), 0u) << r.out;
        for (const char *o :
             {"--scale", "--fullscreen", "--interp", "--trace-missing", "--frames", "--dump", "--trocar-rom", "--input",
              "--gravar", "--genie", "--adiante", "--turbo", "--teclas", "--help"})
            EXPECT_NE(r.out.find(std::string("\n  ") + o), std::string::npos) << o;
        for (const char *k : {"R (segurada) volta no tempo", " M som", "` (segurada) avanco rapido", "P pausa"})
            EXPECT_NE(r.out.find(k), std::string::npos) << k;
        EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
                  std::string("tembrixo ") + TEMBRIXO_VERSION + "\n");
    }
    for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"--scale", "2", "--version", rom}}) {
        run_result r = run_program(exe, args, {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share", "DISPLAY="});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, std::string("tembrixo ") + TEMBRIXO_VERSION + "\n");
    }
    EXPECT_FALSE(file_exists(data + "/tembrixo.nes")) << "nothing ran";
}

// A malformed code or run-ahead count ends the program before a window opens.
TEST_F(Sdl, BadGenieCodeOrRunAheadIsRefused) {
    const struct {
        std::vector<std::string> args;
        const char *msg;
    } CASES[] = {
        {{"--genie", "SXIOPB"}, "Codigo Game Genie invalido: SXIOPB ("},
        {{"--adiante", "5"}, "Valor invalido para --adiante: 5 (de 0 a 4)"},
    };
    for (auto &c : CASES) {
        std::vector<std::string> args = c.args;
        args.push_back(rom);
        run_result r = run_program(
            exe, args, {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share", "DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
    }
    EXPECT_FALSE(file_exists(data + "/tembrixo.nes")) << "nothing ran";
}

// The frames from a key press to a picture that shows it, in the window, counted with a scripted
// press: START on the demo's title. The plain run shows it on the second picture after the frame
// that reads it; each frame run ahead shows it one picture sooner, down to the first. The picture
// without the press comes from the headless program with the same run-ahead.
TEST_F(Sdl, RunAheadShowsAKeyPressSooner) {
    if (!display()) return;
    std::string demo = dir + "/demo.nes";
    if (!file_exists(std::string(TEMBRIXO_ROM_DIR) + "/tembrixo-demo.nes"))
        GTEST_SKIP() << "the demo ROM was not built";
    write_file(demo, read_file(std::string(TEMBRIXO_ROM_DIR) + "/tembrixo-demo.nes"));
    const int PRESS = 30;
    std::string press = dir + "/press.txt", text = "1 -\n" + std::to_string(PRESS) + " START\n";
    write_file(press, bytes(text.begin(), text.end()));
    int lag[3];
    for (int n = 0; n < 3; n++) {
        lag[n] = -1;
        for (int j = 0; j < 4 && lag[n] < 0; j++) {
            std::string frames = std::to_string(PRESS + j), ahead = std::to_string(n), err;
            pid_t p = start({"--scale", "1", "--input", press, "--frames", frames, "--adiante", ahead, demo},
                            {"SDL_AUDIODRIVER=dummy"});
            ASSERT_EQ(finish(p, &err), 0) << err;
            run_result idle = run_headless({"--frames", frames, "--adiante", ahead, demo});
            ASSERT_EQ(idle.status, 0) << idle.err;
            ASSERT_EQ(frames_of(frames_line(err)), PRESS + j) << err;
            if (frames_line(err) != frames_line(idle.err)) lag[n] = j + 1;
        }
    }
    EXPECT_EQ(lag[0], 2) << "the demo shows a press on the second picture after the frame that reads it";
    EXPECT_EQ(lag[1], 1);
    EXPECT_EQ(lag[2], 1) << "no picture before the frame that reads the key can show it";
}

// The stored copy lives in the per-user data folder, never beside the executable, which a clean
// build deletes and an installed program cannot write.
TEST_F(Sdl, StoredCopyGoesToThePerUserDataFolder) {
    if (!display()) return;
    static const struct {
        const char *xdg;
        const char *where;
    } CASES[] = {{nullptr, "/home/.local/share/tembrixo/"}, {"/xdg", "/xdg/tembrixo/"}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.where);
        std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
        if (c.xdg) env.push_back("XDG_DATA_HOME=" + dir + c.xdg);
        pid_t p = start({"--frames", "3", rom}, env);
        std::string err;
        ASSERT_EQ(finish(p, &err), 0) << err;
        EXPECT_EQ(read_file(dir + c.where + "tembrixo.nes"), read_file(rom));
        // started again with no ROM, it plays that copy
        p = start({"--frames", "3"}, env);
        ASSERT_EQ(finish(p, &err), 0) << err;
        EXPECT_NE(err.find("frames=3 "), std::string::npos) << err;
        EXPECT_FALSE(file_exists(dir + "/bin/tembrixo.nes"));
    }
}

// A chosen path is taken as far as a path on the command line would be: one that fits the
// Runner's buffer plays, a longer one is refused with the same message.
TEST_F(Sdl, ThePickerTakesLongPathsAsTheCommandLineDoes) {
    if (!display()) return;
    std::string bin = dir + "/fakebin", deep = dir;
    fs::create_directories(bin);
    while (deep.size() < 400) deep += "/pasta-com-um-nome-bem-comprido-" + std::to_string(deep.size());
    fs::create_directories(deep);
    std::string long_rom = deep + "/jogo.nes";
    fs::copy_file(rom, long_rom);
    std::string too_long = deep;
    while (too_long.size() <= PATH_CAP) too_long += "/x" + std::string(100, 'y');
    too_long += "/jogo.nes";
    for (const std::string &chosen : {long_rom, too_long}) {
        SCOPED_TRACE(chosen.size());
        std::string zenity = "#!/bin/sh\nprintf '%s\\n' '" + chosen + "'\n";
        write_file(bin + "/zenity", bytes(zenity.begin(), zenity.end()));
        fs::permissions(bin + "/zenity", fs::perms::owner_all);
        fs::remove_all(data);
        pid_t p = start({"--frames", "3"}, {"SDL_AUDIODRIVER=dummy", "PATH=" + bin + ":/usr/bin:/bin"});
        std::string err;
        int st = finish(p, &err);
        run_result given = run_program(exe, {"--frames", "3", chosen},
                                       {"HOME=" + dir + "/home2", "XDG_DATA_HOME=" + dir + "/home2",
                                        "DISPLAY=" + xs_name(&xs), "SDL_AUDIODRIVER=dummy",
                                        "LSAN_OPTIONS=suppressions=" TEMBRIXO_LSAN_SUPP ":print_suppressions=0"});
        EXPECT_EQ(st, given.status) << err;
        EXPECT_EQ(err, given.err);
        if (chosen == long_rom)
            EXPECT_EQ(st, 0) << err;
        else
            EXPECT_EQ(err, "Nao consegui abrir " + chosen + "\n");
    }
}

TEST_F(Sdl, WithNoChooserInstalledThePickerIsCancelled) {
    pid_t p = start({}, {"PATH=" + dir + "/nothing-here"});
    std::string err;
    ASSERT_EQ(finish(p, &err), 1) << err;
    EXPECT_EQ(err, "uso: " + exe + " [--scale N] [--fullscreen] [--interp] [--trace-missing arq] sua_rom.nes\n");
    EXPECT_FALSE(file_exists(data + "/tembrixo.nes"));
}

TEST_F(Sdl, PickerChoosesARomAndKeepsItsCopy) {
    if (!display() || !tools({"zenity"})) return;
    const std::string title = "tembrixo: escolha a sua ROM (so na primeira vez)";
    for (int choose : {0, 1}) {
        SCOPED_TRACE(choose ? "chosen" : "cancelled");
        pid_t p = start({}, {"SDL_AUDIODRIVER=dummy"});
        unsigned long dlg = find_window(&xs, title, 120);
        ASSERT_NE(dlg, 0ul) << "no dialog with the title";
        // a dialog still starting up can miss keys, so each answer is given until it closes; the
        // wait grows, as an answer given again can cancel one that a busy machine is still checking
        std::vector<std::vector<std::string>> answer = {{"key", "Escape"}};
        if (choose)
            answer = {{"key", "ctrl+l"}, {"sleep", "0.3"}, {"key", "ctrl+a"}, {"type", "--delay", "10", rom},
                      {"sleep", "0.2"},  {"key", "Return"}};
        int closed = 0;
        for (int tries = 0; tries < 6 && !closed; tries++) {
            xdo(&xs, {"windowactivate", "--sync", std::to_string(dlg)});
            for (const auto &a : answer) xdo(&xs, a);
            closed = wait_gone(dlg, 4 + 2 * tries);
        }
        ASSERT_TRUE(closed);
        std::string err;
        if (!choose) {
            ASSERT_EQ(finish(p, &err), 1) << err;
            EXPECT_NE(err.find("uso: "), std::string::npos) << err;
            continue;
        }
        unsigned long win = find_window(&xs, "tembrixo", 120);
        ASSERT_NE(win, 0ul) << read_text(dir + "/err.txt");
        close_request(&xs, win);
        ASSERT_EQ(finish(p, &err), 0) << err;
        EXPECT_EQ(read_file(data + "/tembrixo.nes"), read_file(rom));
        EXPECT_FALSE(file_exists(dir + "/bin/tembrixo.nes"));
    }
}

// F12 writes the frame buffer as it is, numbered without overwriting; its note shows in the window
// but never reaches the frame buffer, so the dump and the hash line know nothing of it.
TEST_F(Sdl, ScreenshotIsTheFrameAndTheNoteOnlyOnScreen) {
    if (!display()) return;
    std::string line;
    picture still = headless_dump("", 10, &line);
    std::string ppm = dir + "/end.ppm";
    pid_t p = start({"--scale", "1", "--frames", "1000000", "--dump", ppm, rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_EQ(wait_picture(win, still), "");
    xdo(&xs, {"key", "F12"});
    ASSERT_TRUE(wait_file(data + "/tembrixo-0001.png"));
    EXPECT_EQ(wait_picture(win, noted(still, "imagem salva: tembrixo-0001.png")), "");
    bytes first = read_file(data + "/tembrixo-0001.png");
    EXPECT_EQ(diff(read_png(data + "/tembrixo-0001.png"), still), "");
    xdo(&xs, {"key", "F12"});
    ASSERT_TRUE(wait_file(data + "/tembrixo-0002.png"));
    EXPECT_EQ(wait_picture(win, noted(still, "imagem salva: tembrixo-0002.png")), "");
    EXPECT_EQ(diff(read_png(data + "/tembrixo-0002.png"), still), "");
    EXPECT_EQ(read_file(data + "/tembrixo-0001.png"), first) << "never written over";
    EXPECT_EQ(wait_picture(win, still), "") << "the note goes away";
    xdo(&xs, {"key", "Escape"});
    std::string err;
    ASSERT_EQ(finish(p, &err), 0) << err;
    EXPECT_EQ(diff(read_ppm(ppm), still), "");
    std::string got = frames_line(err);
    ASSERT_FALSE(got.empty()) << err;
    EXPECT_EQ(got.substr(got.find(' ')), line.substr(line.find(' ')));
}

// Paused, the picture holds while the buttons that scroll it stay down; N runs exactly one
// frame; the frame count at the end tells which frame is on screen.
TEST_F(Sdl, PauseHoldsTheRunAndFrameAdvanceRunsOneFrame) {
    if (!display()) return;
    pid_t p = start({"--scale", "1", "--frames", "1000000", rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_EQ(wait_picture(win, headless_dump("", 10)), "");
    xdo(&xs, {"keydown", "Tab", "Return"});
    EXPECT_TRUE(wait_moving(win)) << "Select and Start should scroll the picture";
    xdo(&xs, {"key", "p"});
    // the pause's note is drawn only while paused: the picture under it is then held
    picture a, b;
    ASSERT_TRUE(wait_note(win, "pausa", &a)) << "no pause";
    xdo(&xs, {"key", "n"});
    int moved = 0;
    for (double end = now_seconds() + 60; !moved && now_seconds() < end; usleep(20000)) {
        grab(&xs, win, &b);
        moved = !diff(a, b).empty();
    }
    EXPECT_TRUE(moved) << "frame advance showed nothing new";
    picture shown;
    ASSERT_TRUE(wait_note(win, "pausa", &shown));
    xdo(&xs, {"key", "Escape"});
    std::string err;
    int st = finish(p, &err);
    xdo(&xs, {"keyup", "Tab", "Return"});
    ASSERT_EQ(st, 0) << err;
    int n = frames_of(frames_line(err));
    ASSERT_GT(n, 5) << err;
    picture want = headless_dump("SELECT START", n + 1);
    EXPECT_EQ(diff(shown, fit_expected(noted(want, "pausa"), 256, 240)), "");
    EXPECT_NE(diff(shown, fit_expected(noted(headless_dump("SELECT START", n), "pausa"), 256, 240)), "");
}

// Held, the key left of 1 reaches the run control: fast-forward fades the device's sound out over
// FADE samples and gives it nothing more until the key is let go, and the game's course is the
// same. Its rate is counted against a stepped clock (RunControl.FastForwardHoldsItsRate); here
// only frames and samples are counted, never seconds.
TEST_F(Sdl, FastForwardKeyReachesTheRunControl) {
    if (!display()) return;
    const int frames = 600;
    std::string script = every_frame_script(dir + "/cada.txt", frames), rec = dir + "/partida.txt";
    std::string raw = dir + "/device.raw";
    pid_t p = start(
        {"--turbo", "0", "--scale", "1", "--frames", std::to_string(frames), "--input", script, "--gravar", rec, rom},
        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_TRUE(reached(rec, 60));
    xdo(&xs, {"keydown", "grave"});
    ASSERT_TRUE(reached(rec, 200));
    // let go well before the end: the frames after it are played at the device's pace, and with
    // them whatever was queued before, the ramp included
    xdo(&xs, {"keyup", "grave"});
    std::string err;
    int st = finish(p, &err, 300);
    ASSERT_EQ(st, 0) << err;
    run_result h = run_headless({"--frames", std::to_string(frames), "--input", script, rom});
    EXPECT_EQ(frames_line(err), frames_line(h.err));
    // The ramp: sample i of FADE is last x (FADE - 1 - i) / FADE, last far from zero. It is
    // known by its own samples, not by the one before it: a device that a busy machine starved
    // played silence between the last sample given and the ramp.
    bytes b = read_file(raw);
    std::vector<int16_t> got;
    for (size_t i = 0; i + 1 < b.size(); i += 2) got.push_back((int16_t)(b[i] | b[i + 1] << 8));
    int ramps = 0;
    for (size_t j = 0; j + FADE <= got.size() && !ramps; j++) {
        // got[j] is last x (FADE - 1) / FADE rounded toward zero, so last is one of a few
        int near = got[j] * FADE / (FADE - 1);
        for (int last = near - 2; last <= near + 2 && !ramps; last++) {
            int ok = last > 2 * FADE || last < -2 * FADE;
            for (int i = 0; ok && i < FADE; i++) ok = got[j + i] == (int16_t)(last * (FADE - 1 - i) / FADE);
            ramps += ok;
        }
    }
    EXPECT_EQ(ramps, 1) << "no fade-out: the key did not start fast-forward";
}

// M reaches the run control: it takes the sound away and gives it back, with a note, and the
// machine makes every sample as before.
TEST_F(Sdl, MuteKeyReachesTheRunControl) {
    if (!display()) return;
    std::string raw = dir + "/device.raw", wav = dir + "/headless.wav";
    const int frames = 200;
    const size_t frame_bytes = 2 * 735;
    picture still = headless_dump("", 10);
    pid_t p = start({"--scale", "1", "--frames", std::to_string(frames), rom},
                    {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    auto heard = [&](size_t n) {
        for (double end = now_seconds() + 120; now_seconds() < end; usleep(10000))
            if (fs::exists(raw) && fs::file_size(raw) >= n) return 1;
        return 0;
    };
    ASSERT_TRUE(heard(40 * frame_bytes));
    xdo(&xs, {"key", "m"});
    EXPECT_EQ(wait_picture(win, noted(still, "som desligado")), "");
    size_t muted_at = fs::file_size(raw);
    ASSERT_TRUE(heard(muted_at + 40 * frame_bytes));
    xdo(&xs, {"key", "m"});
    EXPECT_EQ(wait_picture(win, noted(still, "som ligado")), "");
    std::string err;
    ASSERT_EQ(finish(p, &err), 0) << err;
    run_result h = run_headless({"--frames", std::to_string(frames), "--wav", wav, rom});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(frames_line(err), frames_line(h.err)) << "the machine ran as it does unmuted";
    // what the device gets, sample by sample, is counted against a stepped clock
    // (RunControl.MuteSilencesTheDeviceAndNothingElse): a device here may run dry on a busy machine
}

// The demo played by a script whose buttons change every frame: the game's course is the
// script's whatever the window does, and a recording of the run gets a line a frame.
static std::string demo_every_frame(const std::string &path) {
    static const char *MOVES[] = {"RIGHT A", "UP A", "UP RIGHT A", "DOWN A", "DOWN LEFT A", "A"};
    std::string text;
    for (int f = 1; f <= 30000; f++) {
        std::string pad = f < 90 ? "-" : f < 92 ? "START" : MOVES[(f / 30) % 6];
        if (f % 2 && f >= 92)
            pad += " B";
        else if (f % 2)
            pad = "B";
        text += std::to_string(f) + " " + pad + "\n";
    }
    write_file(path, bytes(text.begin(), text.end()));
    return path;
}

// Held, R plays the game backwards, paused or not; on release the frame shown is where play goes
// on from: it is the scripted run's frame, the recording is cut there and goes on, and what
// follows is the scripted run's too. With run-ahead on, the frames gone back to are shown all
// the same, not the picture run ahead of where the rewind began.
TEST_F(Sdl, RewindGoesBackAndPlayGoesOnFromTheFrameShown) {
    if (!display()) return;
    std::string built = std::string(TEMBRIXO_ROM_DIR) + "/tembrixo-demo.nes", demo = dir + "/tembrixo-demo.nes";
    if (!file_exists(built)) GTEST_SKIP() << "the demo ROM was not built";
    // a copy: the headless runs keep the battery game's save beside it
    write_file(demo, read_file(built));
    std::string script = demo_every_frame(dir + "/roteiro.txt");
    auto scripted = [&](int frames) {
        run_result h =
            run_headless({"--input", script, "--frames", std::to_string(frames), "--dump", dir + "/s.ppm", demo});
        EXPECT_EQ(h.status, 0) << h.err;
        return read_ppm(dir + "/s.ppm");
    };
    for (const char *ahead : {"1", "0"}) {
        SCOPED_TRACE(std::string("--adiante ") + ahead);
        std::string rec = dir + "/partida" + ahead + ".txt";
        pid_t p = start({"--scale", "1", "--adiante", ahead, "--input", script, "--gravar", rec, demo},
                        {"SDL_AUDIODRIVER=dummy"});
        unsigned long win = game_window();
        ASSERT_NE(win, 0ul);
        ASSERT_TRUE(reached(rec, 300));
        xdo(&xs, {"key", "p"});
        picture before;
        ASSERT_TRUE(wait_note(win, "pausa", &before));
        int m = script_last_frame(rec);
        ASSERT_NE(diff(scripted(m - 30), scripted(m - 29)), "") << "the game should move from frame to frame";

        // held until ten pictures have gone by, each a frame further back, however slowly
        xdo(&xs, {"keydown", "r"});
        EXPECT_TRUE(wait_moving(win, 10)) << "no frames went back";
        xdo(&xs, {"keyup", "r"});
        for (double end = now_seconds() + 60; script_last_frame(rec) >= m && now_seconds() < end;) usleep(20000);
        int d = script_last_frame(rec);
        EXPECT_LT(d, m - 5) << "the recording is cut where the rewind stopped";
        EXPECT_EQ(wait_picture(win, noted(scripted(d + 1), "pausa")), "") << "the frame after the recording's last";
        if (ahead[0] != '0') {
            // the rest plays pictures run ahead with the buttons of the frame before, which no script has
            xdo(&xs, {"key", "Escape"});
            std::string err;
            ASSERT_EQ(finish(p, &err), 0) << err;
            continue;
        }

        xdo(&xs, {"key", "p"});
        ASSERT_TRUE(reached(rec, d + 60));
        xdo(&xs, {"key", "p"});
        picture after;
        ASSERT_TRUE(wait_note(win, "pausa", &after));
        int d2 = script_last_frame(rec);
        EXPECT_EQ(wait_picture(win, noted(scripted(d2 + 1), "pausa")), "") << "play went on as the script has it";
        xdo(&xs, {"key", "Escape"});
        std::string err;
        ASSERT_EQ(finish(p, &err), 0) << err;
        std::string text = read_text(rec);
        EXPECT_NE(text.find("\n# fim no quadro " + std::to_string(d2) + "\n"), std::string::npos)
            << text.substr(text.size() - 200);
        std::string a = dir + "/a.log", b = dir + "/b.log", n = std::to_string(d2);
        ASSERT_EQ(run_headless({"--input", rec, "--frames", n, "--frame-log", a, demo}).status, 0);
        ASSERT_EQ(run_headless({"--input", script, "--frames", n, "--frame-log", b, demo}).status, 0);
        EXPECT_TRUE(read_text(a) == read_text(b)) << "the recording replays the timeline kept";
        printf("  paused at frame %d, rewound to %d, went on to %d\n", m + 1, d + 1, d2 + 1);
    }
}

// --inteiro keeps every console pixel the same size: the largest whole multiple, bars around it.
TEST_F(Sdl, WholePixelsInTheWindowAndInFullscreen) {
    if (!display()) return;
    picture still = headless_dump("", 10);
    pid_t p = start({"--inteiro", "--scale", "2", rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_TRUE(wait_size(win, 512, 480));
    EXPECT_EQ(wait_picture(win, still, 10, 1), "");
    static const struct { int w, h; } SIZES[] = {{1024, 768}, {700, 300}, {200, 100}};
    for (const auto &s : SIZES) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        xdo(&xs, {"windowmove", std::to_string(win), "0", "0"});
        xdo(&xs, {"windowsize", std::to_string(win), std::to_string(s.w), std::to_string(s.h)});
        if (!wait_size(win, s.w, s.h)) continue;
        EXPECT_EQ(wait_picture(win, still, 10, 1), "");
    }
    xdo(&xs, {"key", "F11"});
    ASSERT_TRUE(wait_size(win, xs.screen_w, xs.screen_h));
    EXPECT_EQ(wait_picture(win, still, 10, 1), "") << "fullscreen";
    xdo(&xs, {"key", "F11"});
    xdo(&xs, {"key", "Escape"});
    std::string err;
    EXPECT_EQ(finish(p, &err), 0) << err;
}

// A ROM opened with Ctrl+O (the same chooser) or dropped on the window replaces the running game
// as one named on the command line would; a file that is no ROM leaves the game as it was; Ctrl+R
// powers the game on again. Paused throughout, so that each step shows one known frame.
TEST_F(Sdl, GamesOpenFromTheWindowAndStartAgain) {
    if (!display()) return;
    std::string rom2 = dir + "/other.nes", bad = dir + "/nao-e-rom.nes";
    write_file(rom2, read_file(OTHER_ROM));
    write_file(bad, bytes(64, 'x'));
    auto dump_of = [&](const std::string &r, int frames) {
        run_result h = run_headless({"--frames", std::to_string(frames), "--dump", dir + "/f.ppm", r});
        EXPECT_EQ(h.status, 0) << h.err;
        return read_ppm(dir + "/f.ppm");
    };
    picture still = dump_of(rom, 10), first2 = dump_of(rom2, 1), first1 = dump_of(rom, 1);
    picture black = still;
    black.px.assign(black.px.size(), 0);
    ASSERT_NE(diff(dump_of(rom2, 10), still), "") << "the two games should look different";

    std::string bin = dir + "/fakebin";
    fs::create_directories(bin);
    std::string zenity = "#!/bin/sh\ncat '" + dir + "/choice.txt'\n";
    write_file(bin + "/zenity", bytes(zenity.begin(), zenity.end()));
    fs::permissions(bin + "/zenity", fs::perms::owner_all);
    auto choose = [&](const std::string &path) {
        std::string line = path + "\n";
        write_file(dir + "/choice.txt", bytes(line.begin(), line.end()));
    };

    pid_t p = start({"--scale", "1", rom}, {"SDL_AUDIODRIVER=dummy", "PATH=" + bin + ":/usr/bin:/bin"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_EQ(wait_picture(win, still), "");
    xdo(&xs, {"key", "p"});
    EXPECT_EQ(wait_picture(win, noted(still, "pausa")), "");

    choose(rom2);
    xdo(&xs, {"key", "ctrl+o"});
    EXPECT_EQ(wait_picture(win, noted(black, "jogo aberto")), "") << "opened, powered on, still paused";
    xdo(&xs, {"key", "n"});
    EXPECT_EQ(wait_picture(win, noted(first2, "pausa")), "") << "the other game's first frame";
    EXPECT_EQ(read_file(data + "/tembrixo.nes"), read_file(rom2)) << "the stored copy";

    choose(bad);
    xdo(&xs, {"key", "ctrl+o"});
    EXPECT_EQ(wait_picture(win, noted(first2, "Arquivo nao e uma ROM iNES valida")), "") << "refused, nothing ran";
    EXPECT_EQ(read_file(data + "/tembrixo.nes"), read_file(rom2));

    // Ctrl let go before R, as hands often do: the R left down alone is no rewind key, which would
    // put its own note over the restart's and hold the paused game where it is while R is down
    xdo(&xs, {"keydown", "ctrl+r", "keyup", "ctrl"});
    EXPECT_EQ(wait_picture(win, noted(black, "jogo reiniciado")), "");
    xdo(&xs, {"key", "n"});
    EXPECT_EQ(wait_picture(win, noted(first2, "pausa")), "") << "started again from power-on, R still down";
    xdo(&xs, {"keyup", "r"});

    ASSERT_TRUE(xdnd_drop(&xs, win, rom)) << "the window took no drop";
    EXPECT_EQ(wait_picture(win, noted(black, "jogo aberto")), "");
    xdo(&xs, {"key", "n"});
    EXPECT_EQ(wait_picture(win, noted(first1, "pausa")), "") << "the dropped game's first frame";
    EXPECT_EQ(read_file(data + "/tembrixo.nes"), read_file(rom));

    xdo(&xs, {"key", "p"});
    EXPECT_EQ(wait_picture(win, still), "") << "runs again";
    xdo(&xs, {"key", "Escape"});
    std::string err;
    ASSERT_EQ(finish(p, &err), 0) << err;
    size_t at = err.find("Arquivo nao e uma ROM iNES valida.\n");
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("Arquivo nao e uma ROM iNES valida.", at + 1), std::string::npos) << err;
}

// Ctrl+O's chooser has a title of its own. Keys typed while it is up are its, not the game's: a P
// typed then does not pause, and an arrow still held when it closes moves nothing until it is
// let go and pressed again.
TEST_F(Sdl, TheOpenDialogKeepsItsKeys) {
    if (!display() || !tools({"xdotool"})) return;
    picture idle = headless_dump("", 10), right = headless_dump("RIGHT", 10);
    std::string bin = dir + "/fakebin";
    fs::create_directories(bin);
    // the arguments are written last, as the chooser closes
    std::string zenity = "#!/bin/sh\nxdotool key p\nxdotool keydown Right\nsleep 0.3\nprintf '%s\\n' \"$@\" > '" + dir +
                         "/args.tmp'\nmv '" + dir + "/args.tmp' '" + dir + "/args.txt'\nexit 1\n";
    write_file(bin + "/zenity", bytes(zenity.begin(), zenity.end()));
    fs::permissions(bin + "/zenity", fs::perms::owner_all);
    pid_t p = start({"--scale", "1", rom}, {"SDL_AUDIODRIVER=dummy", "PATH=" + bin + ":/usr/bin:/bin"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_EQ(wait_picture(win, idle), "");
    xdo(&xs, {"key", "ctrl+o"});
    ASSERT_TRUE(wait_file(dir + "/args.txt"));
    std::string args = read_text(dir + "/args.txt");
    EXPECT_NE(args.find("\ntembrixo: escolha a sua ROM\n"), std::string::npos) << args;
    // M's note shows once the keys queued before it have been taken: Right still held moves
    // nothing, and once the note goes the P typed into the chooser has not paused the game
    xdo(&xs, {"key", "m"});
    EXPECT_EQ(wait_picture(win, noted(idle, "som desligado")), "") << "Right held since the dialog";
    EXPECT_EQ(wait_picture(win, idle), "") << "not paused";
    xdo(&xs, {"keyup", "Right"});
    xdo(&xs, {"key", "m"});
    EXPECT_EQ(wait_picture(win, noted(idle, "som ligado")), "") << "the release was taken";
    xdo(&xs, {"keydown", "Right"});
    EXPECT_EQ(wait_picture(win, right), "") << "pressed again after its release";
    xdo(&xs, {"keyup", "Right"});
    close_request(&xs, win);
    std::string err;
    EXPECT_EQ(finish(p, &err), 0) << err;
}

// F5 saves the machine to the slot, F7 brings it back: the same picture, and the same next frame.
// An empty slot and a damaged file are said on screen and leave the game as it was.
TEST_F(Sdl, StatesSaveAndLoadOnTheDemo) {
    if (!display()) return;
    std::string built = std::string(TEMBRIXO_ROM_DIR) + "/tembrixo-demo.nes", demo = dir + "/tembrixo-demo.nes";
    if (!file_exists(built)) GTEST_SKIP() << "the demo ROM was not built";
    write_file(demo, read_file(built)); // runs without a data folder save beside their ROM
    // Start from a script, as the demo's own play has it: a key tapped by hand can fall between
    // two frames on a busy machine. The game then scrolls on its own, frame after frame.
    std::string script = dir + "/start.txt", rec = dir + "/partida.txt", text = "1 -\n90 START\n92 -\n";
    write_file(script, bytes(text.begin(), text.end()));
    pid_t p = start({"--scale", "1", "--input", script, "--gravar", rec, demo}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_TRUE(reached(rec, 92)) << "Start should begin a game";
    ASSERT_TRUE(wait_moving(win)) << "the game should scroll";
    // the picture once the step's note has given way to the pause's
    auto steady = [&](picture *out) { return wait_note(win, "pausa", out); };
    xdo(&xs, {"key", "p"});
    picture paused;
    ASSERT_TRUE(steady(&paused));
    xdo(&xs, {"key", "F12"});
    ASSERT_TRUE(wait_file(data + "/tembrixo-0001.png"));
    picture saved_frame = read_png(data + "/tembrixo-0001.png");
    xdo(&xs, {"key", "F5"});
    EXPECT_EQ(wait_picture(win, noted(saved_frame, "estado 0 salvo")), "");
    xdo(&xs, {"key", "n"});
    picture next_after_save;
    ASSERT_TRUE(steady(&next_after_save));
    EXPECT_NE(diff(next_after_save, fit_expected(noted(saved_frame, "pausa"), 256, 240)), "")
        << "the game should move from frame to frame";

    // played on a while, so that what the load brings back is not what was there
    xdo(&xs, {"key", "p"});
    EXPECT_TRUE(wait_moving(win)) << "the game runs again";
    xdo(&xs, {"key", "p"});
    xdo(&xs, {"key", "F7"});
    EXPECT_EQ(wait_picture(win, noted(saved_frame, "estado 0 carregado")), "") << "the saved picture is back";
    xdo(&xs, {"key", "n"});
    picture next_after_load;
    ASSERT_TRUE(steady(&next_after_load));
    EXPECT_EQ(diff(next_after_load, next_after_save), "") << "and so is the machine";

    xdo(&xs, {"key", "4"});
    xdo(&xs, {"key", "F7"});
    xdo(&xs, {"key", "F12"});
    ASSERT_TRUE(wait_file(data + "/tembrixo-0002.png"));
    picture here = read_png(data + "/tembrixo-0002.png");
    EXPECT_EQ(wait_picture(win, noted(here, "imagem salva: tembrixo-0002.png")), "");

    std::vector<std::string> states;
    for (const auto &e : fs::directory_iterator(data))
        if (e.path().extension() == ".estado") states.push_back(e.path().string());
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].substr(states[0].size() - 9), "-0.estado");
    bytes st = read_file(states[0]);
    st[st.size() / 2] ^= 1;
    write_file(states[0], st);
    xdo(&xs, {"key", "0"});
    xdo(&xs, {"key", "F7"});
    EXPECT_EQ(wait_picture(win, noted(here, "estado 0 recusado")), "") << "the game as it was";
    xdo(&xs, {"key", "4"});
    xdo(&xs, {"key", "F7"});
    EXPECT_EQ(wait_picture(win, noted(here, "sem estado no slot 4")), "");
    xdo(&xs, {"key", "Escape"});
    std::string err;
    ASSERT_EQ(finish(p, &err), 0) << err;
    EXPECT_NE(err.find("Estado danificado ou incompleto: " + states[0] + "\n"), std::string::npos) << err;
}

// A player's keys recorded with --gravar replay to the same frames in the headless program and
// in the desktop program.
TEST_F(Sdl, ARecordedSessionReplaysToTheSameFrames) {
    if (!display()) return;
    std::string built = std::string(TEMBRIXO_ROM_DIR) + "/tembrixo-demo.nes", demo = dir + "/tembrixo-demo.nes";
    if (!file_exists(built)) GTEST_SKIP() << "the demo ROM was not built";
    write_file(demo, read_file(built)); // runs without a data folder save beside their ROM
    std::string rec = dir + "/partida.txt";
    pid_t p = start({"--scale", "1", "--gravar", rec, "--frames", "1000000", demo}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    // each key held until the game has been given it and let go until it has been given none:
    // a key tapped for a set time can fall between two frames on a busy machine
    static const struct {
        const char *key, *button;
    } KEYS[] = {{"Return", "START"}, {"Right", "RIGHT"}, {"x", "A"}, {"Left", "LEFT"}, {"Up", "UP"}, {"z", "B"}};
    for (const auto &k : KEYS) {
        size_t from = pads_of(rec).size();
        xdo(&xs, {"keydown", k.key});
        EXPECT_EQ(after_marker(rec, from, k.button), k.button);
        from = pads_of(rec).size();
        xdo(&xs, {"keyup", k.key});
        EXPECT_EQ(after_marker(rec, from, "-"), "-");
    }
    xdo(&xs, {"key", "Escape"});
    std::string err;
    ASSERT_EQ(finish(p, &err), 0) << err;
    // Ended by Esc, the run counts N frames and shows frame N + 1, which it has already run
    std::string played = frames_line(err), n = std::to_string(frames_of(played));
    ASSERT_GT(frames_of(played), 0) << err;
    std::string text = read_text(rec), next = std::to_string(frames_of(played) + 1);
    auto hash = [](const std::string &line) { return line.substr(line.find(' ') + 1); };
    EXPECT_EQ(text.rfind("# tembrixo gravacao PRG ", 0), 0u) << text;
    EXPECT_NE(text.find(" START\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# fim no quadro " + n + "\n"), std::string::npos) << text;
    run_result idle = run_headless({"--frames", next, demo});
    EXPECT_NE(hash(frames_line(idle.err)), hash(played)) << "the keys should have changed the game";
    run_result h = run_headless({"--input", rec, "--frames", next, demo});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(hash(frames_line(h.err)), hash(played));
    p = start({"--scale", "1", "--input", rec, "--frames", next, demo}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_EQ(finish(p, &err, 300), 0) << err;
    EXPECT_EQ(hash(frames_line(err)), hash(played)) << "replayed in the window";
}

// A run killed while recording leaves a file that replays the frames up to where it stopped.
TEST_F(Sdl, AKilledRecordingReplaysUpToTheCut) {
    if (!display()) return;
    std::string script = dir + "/roteiro.txt", rec = dir + "/partida.txt";
    static const char *PADS[] = {"A", "-", "B START", "UP LEFT", "SELECT", "RIGHT DOWN A", "-"};
    std::string text;
    for (int f = 1, i = 0; f < 20000; f += 1 + (f * 7) % 23, i++) text += std::to_string(f) + " " + PADS[i % 7] + "\n";
    write_file(script, bytes(text.begin(), text.end()));
    pid_t p = start({"--scale", "1", "--input", script, "--gravar", rec, rom}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_NE(game_window(), 0ul);
    ASSERT_TRUE(reached(rec, 150));
    kill(p, SIGKILL);
    wait_exit(p, 10);
    int cut = script_last_frame(rec);
    ASSERT_GE(cut, 150);
    EXPECT_EQ(read_text(rec).find("# fim"), std::string::npos) << "the run was cut, not ended";
    std::string a = dir + "/a.log", b = dir + "/b.log", n = std::to_string(cut);
    ASSERT_EQ(run_headless({"--input", rec, "--frames", n, "--frame-log", a, rom}).status, 0);
    ASSERT_EQ(run_headless({"--input", script, "--frames", n, "--frame-log", b, rom}).status, 0);
    std::string log = read_text(a);
    EXPECT_EQ(log, read_text(b));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), cut);
}

// A recording that cannot be created leaves the run to go on; a script that is not one, or an
// option without its file, ends it before the window opens.
TEST_F(Sdl, RecordingAndReplayRefusals) {
    std::string bad = dir + "/ruim.txt", gone = dir + "/nao/existe/partida.txt";
    std::string bad_text = "1 A\n2 JUMP\n";
    write_file(bad, bytes(bad_text.begin(), bad_text.end()));
    static const struct {
        std::vector<std::string> args;
        const char *err;
    } CASES[] = {
        {{"--input", "ruim.txt"}, "ruim.txt:2: linha de roteiro invalida"},
        {{"--input", "nada.txt"}, "Nao consegui abrir "},
        {{"--gravar"}, "A opcao --gravar precisa de um valor.\n"},
        {{"--input"}, "A opcao --input precisa de um valor.\n"},
    };
    for (const auto &c : CASES) {
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(a == "ruim.txt" || a == "nada.txt" ? dir + "/" + a : a);
        if (args.size() > 1) args.push_back(rom);
        run_result r = run_program(exe, args, {"HOME=" + home, "DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("janela"), std::string::npos) << "refused before the window: " << r.err;
    }
    if (!display()) return;
    std::string other = dir + "/outra.txt";
    std::string text = "# tembrixo gravacao PRG 00000000\n1 A\n5 A\n";
    write_file(other, bytes(text.begin(), text.end()));
    pid_t p = start({"--gravar", gone, "--input", other, "--frames", "5", rom}, {"SDL_AUDIODRIVER=dummy"});
    std::string err;
    ASSERT_EQ(finish(p, &err), 0) << err;
    EXPECT_NE(err.find("Nao consegui criar " + gone + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Aviso: " + other + " foi gravado com outra ROM (PRG 00000000; esta e "), std::string::npos)
        << err;
    std::string line;
    headless_dump("A", 5, &line);
    EXPECT_EQ(frames_line(err), line) << "played all the same";
}

// F12 makes its file only where nothing stands at the name, a link included, and only in the data
// folder; F7 on a slot whose file is a FIFO is refused at once. The window says each.
TEST_F(Sdl, ScreenshotsAndStatesNeverGoThroughOddFiles) {
    if (!display()) return;
    picture still = headless_dump("", 10);
    fs::create_directories(data);
    std::string outside = dir + "/outside.png";
    fs::create_symlink(outside, data + "/tembrixo-0001.png");
    pid_t p = start({"--scale", "1", rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_EQ(wait_picture(win, still), "");
    xdo(&xs, {"key", "F12"});
    EXPECT_EQ(wait_picture(win, noted(still, "imagem salva: tembrixo-0002.png")), "");
    EXPECT_TRUE(file_exists(data + "/tembrixo-0002.png"));
    EXPECT_FALSE(file_exists(outside)) << "nothing written through the link";

    // the slot's state file is a FIFO: refused without waiting, and the game runs on
    char name[64];
    bytes image = read_file(rom);
    snprintf(name, sizeof name, "/%08x-0.estado", fnv(bytes(image.begin() + 16, image.end())));
    ASSERT_EQ(mkfifo((data + name).c_str(), 0600), 0);
    xdo(&xs, {"key", "F7"});
    EXPECT_EQ(wait_picture(win, noted(still, "estado 0 recusado")), "");
    xdo(&xs, {"key", "Escape"});
    std::string err;
    EXPECT_EQ(finish(p, &err, 20), 0) << err;
    EXPECT_NE(err.find("Nao consegui abrir " + data + name + "\n"), std::string::npos) << err;

    // with no data folder F12 says so, as F5 does, and writes nothing where the program stands
    p = start({"--scale", "1", rom}, {"SDL_AUDIODRIVER=dummy", "HOME=", "XDG_DATA_HOME="});
    win = game_window();
    ASSERT_NE(win, 0ul);
    ASSERT_EQ(wait_picture(win, still), "");
    xdo(&xs, {"key", "F12"});
    EXPECT_EQ(wait_picture(win, noted(still, "sem pasta de dados")), "");
    xdo(&xs, {"key", "Escape"});
    EXPECT_EQ(finish(p, &err, 20), 0) << err;
    for (const auto &e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".png") << e.path();
}

// An empty or relative XDG_DATA_HOME is no folder: the data folder is the one under HOME.
TEST_F(Sdl, DataFolderFollowsTheXdgRules) {
    for (const char *xdg : {"XDG_DATA_HOME=", "XDG_DATA_HOME=relativo"}) {
        std::string err;
        fs::remove_all(home + "/.local");
        run_result r = run_program(exe, {"--frames", "1", rom},
                                   {"HOME=" + home, xdg, "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
        (void)r; // no window here: the folder is found before it
        EXPECT_EQ(read_file(data + "/tembrixo.nes"), read_file(rom)) << xdg << "\n" << r.err;
        EXPECT_FALSE(fs::exists("relativo")) << xdg << ": not taken from the current folder";
    }
}

// A recording into a FIFO: written as a stream when a reader is there, refused at once when not.
TEST_F(Sdl, RecordingIntoAFifo) {
    if (!display()) return;
    std::string fifo = dir + "/gravacao.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    picture still = headless_dump("", 10);
    // runs until told to end: a run of a set length may be over before a busy machine looks
    pid_t p = start({"--scale", "1", "--gravar", fifo, rom}, {"SDL_AUDIODRIVER=dummy"});
    unsigned long win = game_window();
    ASSERT_NE(win, 0ul);
    EXPECT_EQ(wait_picture(win, noted(still, "gravacao nao criada")), "") << "no reader: said in the window";
    xdo(&xs, {"key", "Escape"});
    std::string err;
    EXPECT_EQ(finish(p, &err, 30), 0) << err;
    EXPECT_NE(err.find("Nao consegui criar " + fifo + "\n"), std::string::npos) << err;

    std::string got;
    std::thread reader([&] { got = read_text(fifo); }); // blocks in its open until a writer comes
    usleep(100000); // the reader is blocked in its open; nothing here depends on when it got there
    p = start({"--scale", "1", "--gravar", fifo, "--frames", "30", rom}, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(finish(p, &err, 30), 0) << err;
    reader.join();
    EXPECT_EQ(got.find("# tembrixo gravacao PRG "), 0u) << got;
    EXPECT_NE(got.find("# fim no quadro 30\n"), std::string::npos) << got;

    // into a pipe the shell made, which nothing but the program may read from
    std::string piped = dir + "/pelo-cano.txt";
    p = spawn(&xs, {"bash", "-c", "\"$0\" --scale 1 --gravar >(cat > \"$1\") --frames 30 \"$2\"", exe, piped, rom},
              {"HOME=" + home, "XDG_DATA_HOME", "SDL_AUDIODRIVER=dummy",
               "LSAN_OPTIONS=suppressions=" TEMBRIXO_LSAN_SUPP ":print_suppressions=0"},
              dir + "/err.txt");
    EXPECT_EQ(finish(p, &err, 30), 0) << err;
    std::string text;
    for (double end = now_seconds() + 60; now_seconds() < end; usleep(20000)) {
        text = read_text(piped);
        if (text.find("# fim no quadro 30\n") != std::string::npos) break;
    }
    EXPECT_EQ(text.find("# tembrixo gravacao PRG "), 0u) << text << err;
    EXPECT_NE(text.find("# fim no quadro 30\n"), std::string::npos) << text << err;
}

// A run whose process was stopped for a while goes on when it is let go, with the timer and with
// a sound device: its keys still reach the game and it ends as asked. That pacing then starts
// again from the moment it went on is counted against a stepped clock
// (RunControl.PacingStartsAgainAfterALongStall); no second is measured here.
TEST_F(Sdl, ARunStoppedAndContinuedGoesOn) {
    if (!display()) return;
    const double STALL = 3.0;
    struct sound_case {
        const char *name;
        std::vector<std::string> env;
    };
    // clang-format off
    const sound_case CASES[] = {
        {"timer", {"SDL_AUDIODRIVER=dummy"}},
        {"sound device", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir + "/s.raw", "SDL_DISKAUDIODELAY=10"}},
    };
    // clang-format on
    picture still = headless_dump("", 10);
    for (const sound_case &c : CASES) {
        SCOPED_TRACE(c.name);
        pid_t p = start({"--scale", "1", "--frames", "1000000", rom}, c.env);
        unsigned long win = game_window();
        ASSERT_NE(win, 0ul);
        ASSERT_EQ(wait_picture(win, still), "");
        kill(p, SIGSTOP);
        usleep((useconds_t)(STALL * 1e6)); // the stall itself, not a wait for anything
        kill(p, SIGCONT);
        xdo(&xs, {"keydown", "Tab", "Return"});
        EXPECT_TRUE(wait_moving(win)) << "Select and Start should scroll the picture";
        xdo(&xs, {"key", "Escape"});
        std::string err;
        int st = finish(p, &err, 60);
        xdo(&xs, {"keyup", "Tab", "Return"});
        ASSERT_EQ(st, 0) << err;
        EXPECT_GT(frames_of(frames_line(err)), 0) << err;
        wait_gone(win);
    }
}
