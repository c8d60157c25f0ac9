// The rewind history in the test process: each frame it gives back is the machine's state as
// that frame left it, bit for bit, picture and all, and it runs out at the oldest frame it keeps.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core.h"
#include "rewind.h"
#include "runner.h"
#include "script.h"
#include "state.h"
#include "support.h"

static std::vector<uint8_t> state_now(void) {
    static uint8_t buf[STATE_MAX];
    uint32_t n = state_save(buf, sizeof buf);
    return std::vector<uint8_t>(buf, buf + n);
}

// The demo played by its own script from power-on, A tapped on top, a frame at a time as the Runner plays it;
// the states of the frames in `want` are taken on the way.
static int play_demo(uint32_t frames, std::map<uint32_t, std::vector<uint8_t>> *want) {
    std::string demo = std::string(TEMBRIXO_ROM_DIR) + "/tembrixo-demo.nes";
    if (!file_exists(demo)) return 0;
    core_power();
    if (!load_rom(demo.c_str())) return 0;
    power_on();
    script_clear();
    if (!parse_script((std::string(TEMBRIXO_SOURCE_DIR) + "/roms/demo/demo.input").c_str())) return 0;
    rewind_forget();
    for (uint32_t f = 1; f <= frames; f++) {
        // A changes every frame, so that each frame's controller byte counts
        pad_state = (uint8_t)(script_pad(f) ^ (f % 2 ? BTN_A : 0));
        core_frame();
        if (want && want->count(f)) (*want)[f] = state_now();
        rewind_keep(pad_state);
    }
    script_clear();
    return 1;
}

TEST(Rewind, EachFrameBackIsTheStateItLeft) {
    const uint32_t frames = 700;
    std::map<uint32_t, std::vector<uint8_t>> want;
    for (uint32_t f : {699u, 698u, 697u, 696u, 695u, 650u, 601u, 600u, 599u, 333u, 2u}) want[f] = {};
    if (!play_demo(frames, &want)) GTEST_SKIP() << "the demo ROM was not built";
    EXPECT_NE(want[600], want[601]) << "the game should move from frame to frame";
    for (uint32_t f = frames - 1; f >= 2; f--) {
        ASSERT_EQ(rewind_back(), 1) << f;
        ASSERT_EQ(rewind_frame(), f);
        if (want.count(f)) {
            ASSERT_TRUE(state_now() == want[f]) << "frame " << f;
        }
    }
    // play goes on from the frame reached, and that frame can be gone back to again
    std::vector<uint8_t> from = state_now();
    core_frame();
    rewind_keep(pad_state);
    EXPECT_EQ(rewind_frame(), 3u);
    ASSERT_EQ(rewind_back(), 1);
    EXPECT_TRUE(state_now() == from) << "a frame kept after going back";
}

TEST(Rewind, RunsOutAtTheOldestFrameKept) {
    if (!play_demo(50, nullptr)) GTEST_SKIP() << "the demo ROM was not built";
    int back = 0;
    while (rewind_back()) back++;
    EXPECT_EQ(back, 48) << "frame 1 is the oldest kept, and the frames after it can be shown";
    EXPECT_EQ(rewind_frame(), 2u);
    EXPECT_EQ(rewind_back(), 0) << "and stays so";
    core_frame();
    rewind_keep(pad_state);
    EXPECT_EQ(rewind_back(), 1) << "what it ran out at is kept";
    rewind_forget();
    EXPECT_EQ(rewind_back(), 0) << "nothing kept";
}

// A machine whose state the reader would refuse (here its CPU cycle count is past what an
// instruction leaves, as a fault would make it) ends the history, said once; the machine is left
// as it was, and a new game starts a history that works.
TEST(Rewind, AStateThatWillNotLoadIsSaidOnceAndEndsTheHistory) {
    if (!play_demo(40, nullptr)) GTEST_SKIP() << "the demo ROM was not built";
    testing::internal::CaptureStderr();
    for (int f = 0; f < 8; f++) {
        core_frame();
        cyc = 5000;
        rewind_keep(pad_state);
        cyc = 0;
    }
    std::vector<uint8_t> before = state_now();
    for (int i = 0; i < 3; i++) EXPECT_EQ(rewind_back(), 0) << i;
    EXPECT_TRUE(state_now() == before) << "a refused state leaves the machine as it was";
    for (int f = 0; f < 8; f++) {
        core_frame();
        rewind_keep(pad_state);
    }
    EXPECT_EQ(rewind_back(), 0) << "no history is kept after the fault";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Aviso: o historico nao recarrega; voltar no tempo desligado.\n");
    rewind_forget();
    for (int f = 0; f < 8; f++) {
        core_frame();
        rewind_keep(pad_state);
    }
    EXPECT_EQ(rewind_back(), 1) << "a new history after the machine was replaced";
}

// What the README promises a player: the history reaches back the last 9000 frames (149.8 s)
// within its budget of 48 MB of packed states. make bench prints the line too.
TEST(Rewind, HistoryHoldsWhatTheReadmeSays) {
    const uint32_t frames = 9000 + 600;
    if (!play_demo(frames, nullptr)) GTEST_SKIP() << "the demo ROM was not built";
    size_t bytes = rewind_bytes();
    int back = 0;
    while (rewind_back()) back++;
    printf("rewind history: %.1f MB after %u frames; %d frames (%.1f s) back\n", bytes / 1048576.0, (unsigned)frames,
           back, back / 60.0988);
    EXPECT_LE(bytes, 48u << 20);
    EXPECT_GE(back, 9000);
    EXPECT_GE(back / 60.0988, 149.75);
}
