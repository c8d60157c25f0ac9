// The desktop layers' shared arithmetic: picture fit, client size, controller byte, data folder, pacing.
#include <cstring>

#include "desk.h"
#include "support.h"

TEST(Desk, FitKeepsAspectWithBars)
{
    const struct { int w, h, x, y, dw, dh; } CASES[] = {
        {768, 720, 0, 0, 768, 720},     {256, 240, 0, 0, 256, 240},  {1920, 1080, 384, 0, 1152, 1080},
        {800, 900, 0, 75, 800, 750},    {1024, 768, 102, 0, 819, 767}, {0, 0, 0, 0, 0, 0},
        {1, 1000, 0, 500, 1, 0},
    };
    for (const auto &c : CASES) {
        fit_rect r = fit_picture(c.w, c.h);
        EXPECT_EQ(r.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.w, c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(r.h, c.dh) << c.w << "x" << c.h;
    }
}

TEST(Desk, ClientSizeByScale)
{
    const struct { int scale, w, h; } CASES[] = {{1, 256, 240}, {2, 512, 480}, {3, 768, 720}, {0, 768, 720}, {-1, 768, 720}};
    for (const auto &c : CASES) {
        int w = 0, h = 0;
        client_size(c.scale, &w, &h);
        EXPECT_EQ(w, c.w) << c.scale;
        EXPECT_EQ(h, c.h) << c.scale;
    }
}

TEST(Desk, ControllerByteFromKeysPadAndStick)
{
    const struct { const char *name; uint8_t keys; int ok; uint16_t buttons; int lx, ly; uint8_t want; } CASES[] = {
        {"keys pass through", 0x0F, 0, 0, 0, 0, 0x0F},
        {"pad ignored when absent", 0, 0, PAD_A | PAD_START, 0, 20000, 0x00},
        {"B and Y are A", 0, 1, PAD_B, 0, 0, 0x01},
        {"Y is A", 0, 1, PAD_Y, 0, 0, 0x01},
        {"A and X are B", 0, 1, PAD_A | PAD_X, 0, 0, 0x02},
        {"back and start", 0, 1, PAD_BACK | PAD_START, 0, 0, 0x0C},
        {"stick Y 12000 is not up", 0, 1, 0, 0, 12000, 0x00},
        {"stick Y 12001 is up", 0, 1, 0, 0, 12001, 0x10},
        {"stick Y -12000 is not down", 0, 1, 0, 0, -12000, 0x00},
        {"stick Y -12001 is down", 0, 1, 0, 0, -12001, 0x20},
        {"stick X left and right", 0, 1, 0, -12001, 0, 0x40},
        {"stick X right", 0, 1, 0, 12001, 0, 0x80},
        {"up and down cancel", 0x10, 1, PAD_DOWN, 0, 0, 0x00},
        {"left and right cancel", 0xC0, 0, 0, 0, 0, 0x00},
        {"up and left both stay", 0x10, 1, PAD_LEFT, 0, 0, 0x50},
        {"pad d-pad", 0, 1, PAD_UP | PAD_RIGHT, 0, 0, 0x90},
    };
    for (const auto &c : CASES) EXPECT_EQ(pad_merge(c.keys, c.ok, c.buttons, c.lx, c.ly), c.want) << c.name;
}

TEST(Desk, DataFolderCut)
{
    const struct { const char *path; int n; const char *want; } CASES[] = {
        {"C:\\jogos\\tembrixo.exe", -1, "C:\\jogos\\"},
        {"/usr/local/bin/tembrixo", -1, "/usr/local/bin/"},
        {"C:\\a/b\\c.exe", -1, "C:\\a/b\\"},
        {"C:/a\\b/c.exe", -1, "C:/a\\b/"},
        {"tembrixo.exe", -1, ""},
        {"C:\\x.exe", 0, ""},
    };
    for (const auto &c : CASES) {
        char d[260];
        snprintf(d, sizeof d, "%s", c.path);
        int n = c.n < 0 ? (int)strlen(d) : c.n;
        EXPECT_STREQ(data_dir_cut(d, n, 260), c.want) << c.path;
    }
    char d[300];
    memset(d, 'a', sizeof d);
    d[0] = '/';
    d[259] = 0;
    EXPECT_STREQ(data_dir_cut(d, 259, 260), "/") << "259 characters are used";
    d[259] = 'a';
    d[260] = 0;
    EXPECT_STREQ(data_dir_cut(d, 260, 260), "") << "260 means the path was cut off";
}

TEST(Desk, FramePeriod)
{
    EXPECT_EQ(frame_period(10000000), 166392);
    EXPECT_EQ(frame_period(1000), 16);
}
