// The interpreter's waiting loops: runs that count the rounds of loops polling $2002 (or RAM)
// instead of running them, against the same runs stepped one instruction at a time.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

// A run to compare: where its ROM is, and how long.
struct wait_run {
    const char *name;  // for the listing
    const char *where; // "own" (built ROMs), "test" (public test ROMs)
    const char *rom;   // path below that folder
    const char *input; // input script below the source folder, or null
    int frames;
};

// Games that wait for vertical blank and for sprite 0 by polling $2002, on NMI in RAM, and the
// test ROMs that time the flags to the line.
// clang-format off
static const wait_run WAITS[] = {
    {"poll", "own", "bench_poll.nes", nullptr, 240},
    {"parallax", "own", "bench_parallax.nes", nullptr, 120},
    {"sprites", "own", "bench_sprites.nes", nullptr, 120},
    {"demo", "own", "tembrixo-demo.nes", "roms/demo/demo.input", 300},
    {"ppuframe", "own", "ppuframe.nes", nullptr, 120},
    {"delay_loops", "own", "rx_dloop.nes", nullptr, 90},
    {"vbl_clear_time", "test", "ppu/vbl_clear_time.nes", nullptr, 200},
    {"hit_basics", "test", "sprite_hit/01.basics.nes", nullptr, 200},
    {"hit_timing", "test", "sprite_hit/09.timing_basics.nes", nullptr, 200},
    {"hit_order", "test", "sprite_hit/10.timing_order.nes", nullptr, 200},
    {"hit_edge", "test", "sprite_hit/11.edge_timing.nes", nullptr, 200},
};
// clang-format on

static void PrintTo(const wait_run &r, std::ostream *os) { *os << r.name; }

// frame log, WAV, memory dump and the exit line of one run; "--stats" sends every instruction
// through the Runner's one-at-a-time dispatch, where no loop is ever counted
struct wait_outputs {
    std::string log, wav, mem, last;
};

static wait_outputs run_once(const std::string &rom, const wait_run &r, int stepped) {
    std::string dir = scratch_dir();
    std::string copy = dir + "/game.nes";
    write_file(copy, read_file(rom));
    std::vector<std::string> args = {"--frames", std::to_string(r.frames), "--frame-log", dir + "/log",
                                     "--wav",    dir + "/out.wav",         "--mem-dump",  dir + "/mem.bin"};
    if (stepped) args.push_back("--stats");
    if (r.input) {
        args.push_back("--input");
        args.push_back(std::string(TEMBRIXO_SOURCE_DIR) + "/" + r.input);
    }
    args.push_back(copy);
    run_result res = run_headless(args);
    EXPECT_EQ(res.status, 0) << res.err;
    wait_outputs o;
    o.log = read_text(dir + "/log");
    o.wav = read_text(dir + "/out.wav");
    o.mem = read_text(dir + "/mem.bin");
    size_t at = res.err.find("frames=");
    o.last = at == std::string::npos ? "" : res.err.substr(at, res.err.find('\n', at) - at);
    return o;
}

// the first frame-log line where two logs part
static std::string first_difference(const std::string &a, const std::string &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
    size_t start = a.rfind('\n', i == 0 ? 0 : i - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return a.substr(start, a.find('\n', start) - start) + " / " + b.substr(start, b.find('\n', start) - start);
}

class Waiting : public testing::TestWithParam<wait_run> {};

TEST_P(Waiting, CountedLoopsMatchSteppedOnes) {
    const wait_run &r = GetParam();
    NEED_ROM(rom, r.where, r.rom);
    wait_outputs fast = run_once(rom, r, 0), slow = run_once(rom, r, 1);
    ASSERT_FALSE(fast.log.empty());
    EXPECT_EQ(fast.last, slow.last);
    EXPECT_TRUE(fast.log == slow.log) << "first differing frame: " << first_difference(fast.log, slow.log);
    EXPECT_TRUE(fast.wav == slow.wav) << "the WAVs differ";
    EXPECT_TRUE(fast.mem == slow.mem) << "the memory dumps differ";
}

INSTANTIATE_TEST_SUITE_P(Runs, Waiting, testing::ValuesIn(WAITS),
                         [](const testing::TestParamInfo<wait_run> &i) { return std::string(i.param.name); });
