// The background kept decoded between frames, against pattern memory that changes behind the
// picture unit: a machine taken back to an earlier frame shows what it showed the first time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core.h"
#include "ppu.h"
#include "rewind.h"
#include "runner.h"
#include "state.h"
#include "support.h"

static std::vector<uint32_t> picture(void) { return std::vector<uint32_t>(fb, fb + 256 * VISIBLE_LINES); }

static int differing(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

// A frame is drawn while CHR RAM holds other patterns than the ones the machine goes back to:
// through a loaded state, or through the rewind history (which loads a state and plays frames
// on from it). The frame after going back must be the one first drawn from those patterns.
TEST(BgStrips, GoingBackOverOtherPatternsDrawsTheFirstFrameAgain) {
    NEED_ROM(demo, "own", "tembrixo-demo.nes");
    static uint8_t saved[STATE_MAX];
    for (int way = 0; way < 2; way++) {
        const char *name = way ? "rewind" : "state";
        core_power();
        ASSERT_TRUE(load_rom(demo.c_str()));
        power_on();
        ASSERT_EQ(chr_is_ram, 1) << "the demo keeps its patterns in CHR RAM";
        rewind_forget();
        pad_state = 0;
        for (int f = 0; f < 120; f++) {
            core_frame();
            rewind_keep(pad_state);
        }
        uint32_t n = state_save(saved, sizeof saved);
        ASSERT_GT(n, 0u);
        core_frame();
        rewind_keep(pad_state);
        std::vector<uint32_t> want = picture();

        // every pattern byte inverted, as a game could have uploaded them, and a frame drawn from them
        for (uint32_t i = 0; i < chr_size; i++) chr[i] = (uint8_t)~chr[i];
        ppu_chr_changed();
        core_frame();
        rewind_keep(pad_state);
        ASSERT_GT(differing(picture(), want), 256 * 40) << name << ": the background should show the other patterns";

        if (way) {
            ASSERT_EQ(rewind_back(), 1) << name;
            ASSERT_EQ(rewind_back(), 1) << name;
        } else {
            ASSERT_EQ(state_load(saved, n, "teste"), 1) << name;
        }
        core_frame();
        EXPECT_EQ(differing(picture(), want), 0) << name << ": the frame after going back";
    }
    rewind_forget();
}
