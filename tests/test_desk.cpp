// The desktop layers' shared arithmetic: picture fit, client size, controller byte, data folder, pacing.
// The cases are the ones the Windows build checks under Wine.
#include <cstring>
#include <string>

#include "desk_cases.h"
#include "support.h"

// Each FIT_CASES entry gives a picture size and the rectangle expected back; all four of x, y,
// width and height must match, and a mismatch prints the case's name.
TEST(Desk, FitKeepsAspectWithBars) {
    for (const fit_case &c : FIT_CASES) {
        fit_rect r = fit_picture(c.w, c.h);
        EXPECT_EQ(r.x, c.x) << c.name;
        EXPECT_EQ(r.y, c.y) << c.name;
        EXPECT_EQ(r.w, c.dw) << c.name;
        EXPECT_EQ(r.h, c.dh) << c.name;
    }
}

TEST(Desk, WholePixelFitOnlyWithTheOption) {
    for (int on : {1, 0}) {
        whole_pixels = on;
        for (const fit_case &c : WHOLE_CASES) {
            // With the option on, the result must be the table's whole-pixel rectangle; with it
            // off, fit_shown must give exactly what plain fit_picture gives for the same size.
            fit_rect r = fit_shown(c.w, c.h), want = on ? fit_rect{c.x, c.y, c.dw, c.dh} : fit_picture(c.w, c.h);
            EXPECT_EQ(r.x, want.x) << c.name;
            EXPECT_EQ(r.y, want.y) << c.name;
            EXPECT_EQ(r.w, want.w) << c.name;
            EXPECT_EQ(r.h, want.h) << c.name;
        }
    }
    whole_pixels = 0;
}

// The option is the desktop's own: taken off the line, the rest kept in order for the Runner.
TEST(Desk, DesktopOptionsLeaveTheRestToTheRunner) {
    // Writable arrays, because desk_options rewrites argv in place.
    char a0[] = "tembrixo", a1[] = "--scale", a2[] = "2", a3[] = "--inteiro", a4[] = "jogo.nes";
    char *argv[] = {a0, a1, a2, a3, a4, nullptr};
    int argc = 5;
    whole_pixels = 0;
    // desk_options takes argc by pointer: "--inteiro" is removed and argc drops from 5 to 4, the
    // later entries shift down, and argv stays null-terminated at the new count.
    desk_options(&argc, argv);
    EXPECT_EQ(whole_pixels, 1);
    ASSERT_EQ(argc, 4);
    EXPECT_STREQ(argv[1], "--scale");
    EXPECT_STREQ(argv[2], "2");
    EXPECT_STREQ(argv[3], "jogo.nes");
    EXPECT_EQ(argv[4], nullptr);
    whole_pixels = 0;
}

// --turbo takes 2 to 50 times real time, or 0 for no cap; anything else ends the run with a message.
TEST(Desk, TurboTakesARateOrNoCap) {
    // Each case has the text after --turbo, whether desk_options accepts it, and turbo afterwards;
    // a refused value leaves the preset 3 alone. For example "1" is below 2, "51" above 50, "3x"
    // has trailing letters, and null means --turbo is the last argument.
    static const struct {
        const char *value;
        int ok, rate;
    } CASES[] = {{"2", 1, 2},  {"50", 1, 50}, {"0", 1, 0},  {"7", 1, 7}, {"1", 0, 3},
                 {"51", 0, 3}, {"-2", 0, 3},  {"3x", 0, 3}, {"", 0, 3},  {nullptr, 0, 3}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        char a0[] = "tembrixo", a1[] = "--turbo", a3[] = "jogo.nes";
        // v owns a mutable copy of the value, so argv[2] can point into it.
        std::string v = c.value ? c.value : "";
        char *argv[] = {a0, a1, nullptr, nullptr, nullptr};
        int argc = 2;
        // Without a value, argv holds only the program and --turbo, with argc 2, so the option has
        // nothing after it.
        if (c.value) {
            argv[2] = &v[0];
            argv[3] = a3;
            argc = 4;
        }
        turbo = 3;
        EXPECT_EQ(desk_options(&argc, argv), c.ok);
        EXPECT_EQ(turbo, c.rate);
        // On success, --turbo and its value are both taken off, which leaves the program and the
        // ROM name.
        if (c.ok) {
            ASSERT_EQ(argc, 2);
            EXPECT_STREQ(argv[1], "jogo.nes");
        }
    }
    turbo = 3;
}

// A note is drawn over a copy, inside its band at the bottom, and goes after two seconds.
TEST(Desk, NotesStayOffTheFrameAndInTheirBand) {
    static uint32_t pic[256 * 240];
    // The frame is filled with opaque, varying colours from a multiplicative hash of the pixel
    // index. The shift by 8 keeps the top byte clear for the 0xFF alpha.
    for (int i = 0; i < 256 * 240; i++) pic[i] = 0xFF000000u | (uint32_t)i * 2654435761u >> 8;
    static uint32_t before[256 * 240];
    memcpy(before, pic, sizeof pic);
    // With no text, the same frame pointer comes back and no copy is made.
    EXPECT_EQ(with_note(pic, nullptr), pic);
    const uint32_t *out = with_note(pic, "estado 3 salvo");
    EXPECT_NE(out, pic);
    EXPECT_EQ(memcmp(pic, before, sizeof pic), 0) << "the frame itself is untouched";
    int white = 0, outside = 0;
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 256; x++) {
            uint32_t p = out[y * 256 + x];
            // The band is rows 223 to 235 and columns 4 to 92: 14 characters of "estado 3 salvo"
            // at 6 pixels each, plus 5 more, after the x offset of 4.
            int in_band = y >= 223 && y < 236 && x >= 4 && x < 4 + 14 * 6 + 5;
            if (!in_band && p != pic[y * 256 + x]) outside++;
            if (in_band && p == 0xFFFFFFFFu) white++;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(white, 14 * 6) << "every letter and digit has a glyph";
    // The note is shown at time 1000, so it lasts until 2999; at 3000 it is gone.
    note_show("pausa", 1000);
    EXPECT_STREQ(note_now(2999), "pausa");
    EXPECT_EQ(note_now(3000), nullptr);
    // Once the note has expired, asking with an earlier time does not bring it back.
    EXPECT_EQ(note_now(1500), nullptr) << "gone for good";
}

// Fast-forward's silence starts and ends on a ramp, never on a jump.
TEST(Desk, SoundFadesOutAndIn) {
    int16_t tail[FADE];
    // fade_out starts from a last sample of -20000 and fills all FADE samples. It must move by at
    // most one step of 20000/FADE each time and end at exactly 0.
    ASSERT_EQ(fade_out(-20000, tail), FADE);
    EXPECT_GT(tail[0], -20000 - 1);
    EXPECT_LE(tail[0], -20000 + 20000 / FADE + 1) << "the first step is one step";
    EXPECT_EQ(tail[FADE - 1], 0);
    for (int i = 1; i < FADE; i++) EXPECT_LE(abs(tail[i] - tail[i - 1]), 20000 / FADE + 1) << i;
    int16_t s[100];
    for (int i = 0; i < 100; i++) s[i] = 30000;
    // fade_in ramps the first FADE samples of the buffer up from 0; from index FADE on, the
    // samples must stay at 30000.
    fade_in(s, 100);
    EXPECT_EQ(s[0], 0);
    for (int i = 1; i < FADE; i++) EXPECT_LE(s[i] - s[i - 1], 30000 / FADE + 1) << i;
    EXPECT_EQ(s[FADE], 30000) << "untouched after the ramp";
    EXPECT_EQ(s[99], 30000);
}

TEST(Desk, ScreenshotAndStateNames) {
    char s[64];
    // The number is padded to four digits after the folder, for example 7 gives "0007".
    EXPECT_TRUE(shot_name(s, sizeof s, "/d/", 7));
    EXPECT_STREQ(s, "/d/tembrixo-0007.png");
    // The 32-bit value becomes eight lowercase hex digits, followed by "-" and the slot. The false
    // case needs "/d/00000001-3.estado", which does not fit in 10 bytes.
    EXPECT_TRUE(state_name(s, sizeof s, "C:\\j\\", 0x00ABCDEFu, 3));
    EXPECT_STREQ(s, "C:\\j\\00abcdef-3.estado");
    EXPECT_FALSE(state_name(s, 10, "/d/", 1, 3)) << "a name that does not fit is no name";
}

TEST(Desk, ClientSizeByScale) {
    for (const client_case &c : CLIENT_CASES) {
        int w = 0, h = 0;
        // The outputs start at 0, so a client_size that writes nothing fails the check.
        client_size(c.scale, &w, &h);
        EXPECT_EQ(w, c.w) << "scale " << c.scale;
        EXPECT_EQ(h, c.h) << "scale " << c.scale;
    }
}

TEST(Desk, ControllerByteFromKeysPadAndStick) {
    // pad_merge folds keyboard bits, the pad's buttons (used according to ok) and the stick's
    // lx/ly into one controller byte.
    for (const pad_case &c : PAD_CASES) EXPECT_EQ(pad_merge(c.keys, c.ok, c.buttons, c.lx, c.ly), c.want) << c.name;
}

TEST(Desk, DataFolderCut) {
    for (const folder_case &c : FOLDER_CASES) {
        char d[260];
        // folder_input fills d from the case and returns a count; data_dir_cut gets that count and
        // the 260-byte capacity.
        int n = folder_input(c, d);
        EXPECT_STREQ(data_dir_cut(d, n, 260), c.want) << c.name;
    }
}

TEST(Desk, FramePeriod) {
    // Each case maps a qpf value to the expected frame period.
    for (const period_case &c : PERIOD_CASES) EXPECT_EQ(frame_period(c.qpf), c.want) << c.name;
}
