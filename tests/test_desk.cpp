// The desktop layers' shared arithmetic: picture fit, client size, controller byte, data folder, pacing.
// The cases are the ones the Windows build checks under Wine.
#include "desk_cases.h"
#include "support.h"

TEST(Desk, FitKeepsAspectWithBars)
{
    for (const fit_case &c : FIT_CASES) {
        fit_rect r = fit_picture(c.w, c.h);
        EXPECT_EQ(r.x, c.x) << c.name;
        EXPECT_EQ(r.y, c.y) << c.name;
        EXPECT_EQ(r.w, c.dw) << c.name;
        EXPECT_EQ(r.h, c.dh) << c.name;
    }
}

TEST(Desk, ClientSizeByScale)
{
    for (const client_case &c : CLIENT_CASES) {
        int w = 0, h = 0;
        client_size(c.scale, &w, &h);
        EXPECT_EQ(w, c.w) << "scale " << c.scale;
        EXPECT_EQ(h, c.h) << "scale " << c.scale;
    }
}

TEST(Desk, ControllerByteFromKeysPadAndStick)
{
    for (const pad_case &c : PAD_CASES) EXPECT_EQ(pad_merge(c.keys, c.ok, c.buttons, c.lx, c.ly), c.want) << c.name;
}

TEST(Desk, DataFolderCut)
{
    for (const folder_case &c : FOLDER_CASES) {
        char d[260];
        int n = folder_input(c, d);
        EXPECT_STREQ(data_dir_cut(d, n, 260), c.want) << c.name;
    }
}

TEST(Desk, FramePeriod)
{
    for (const period_case &c : PERIOD_CASES) EXPECT_EQ(frame_period(c.qpf), c.want) << c.name;
}
