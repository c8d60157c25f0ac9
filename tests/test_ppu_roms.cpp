// Picture-unit conformance: the public PPU and sprite 0 hit ROMs run by the headless program.
// Each ROM leaves its result code in zero page; codes that are not 1 follow from the line-granular timing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "support.h"

struct rom_case {
    const char *rom;
    int addr; // zero-page byte that holds the result code
    int want;
    const char *why;
};

// A code other than 1 is a failure the machine's model makes on purpose; its comment names the
// choice. A change that makes such a ROM pass is a change of that choice, made deliberately with
// this table, and one that makes a passing ROM fail shows up here.
// clang-format off
static const rom_case CASES[] = {
    {"ppu/palette_ram.nes", 0xF0, 1, "passes"},
    {"ppu/vram_access.nes", 0xF0, 1, "passes"},
    // the readme names masking as check 5, but this ROM fails that check only when the read gives $E3
    {"ppu/sprite_ram.nes", 0xF0, 1, "OAM bytes read back whole"},
    // Model: palette RAM, like all of the picture unit's memory, starts at zero with the program,
    // where the ROM expects the particular contents of a console's palette at power-on.
    {"ppu/power_up_palette.nes", 0xF0, 2, "palette RAM starts at zero"},
    // Model: a $2002 read takes effect at the start of its instruction, before that instruction's
    // dots are counted, and the pre-render line clears the flag at its dot 0. The second read comes
    // 6814 dots after vertical blank began, 9 dots before the hardware's read, and the flag lasts
    // 20 lines of 341 = 6820 dots, so the read still sees it set.
    {"ppu/vbl_clear_time.nes", 0xF0, 3, "flag still set at the second read"},
    {"sprite_hit/01.basics.nes", 0xF8, 1, "passes"},
    {"sprite_hit/02.alignment.nes", 0xF8, 1, "passes"},
    {"sprite_hit/03.corners.nes", 0xF8, 1, "passes"},
    {"sprite_hit/04.flip.nes", 0xF8, 1, "passes"},
    {"sprite_hit/05.left_clip.nes", 0xF8, 1, "passes"},
    {"sprite_hit/06.right_edge.nes", 0xF8, 1, "passes"},
    {"sprite_hit/07.screen_bottom.nes", 0xF8, 1, "passes"},
    {"sprite_hit/08.double_height.nes", 0xF8, 1, "passes"},
    // Model: each line is drawn whole at its dot 257, and the hit flag shows then for the whole line,
    // not at the dot of the hitting pixel. A hit at the left edge of a line is seen up to 256 dots
    // late, which these two ROMs time; hits are thus later than the hardware's, never sooner.
    {"sprite_hit/09.timing_basics.nes", 0xF8, 3, "upper-left hit seen too late"},
    {"sprite_hit/10.timing_order.nes", 0xF8, 3, "upper-left hit seen too late"},
    {"sprite_hit/11.edge_timing.nes", 0xF8, 1, "only checks that hits are not seen too soon"},
};
// clang-format on

class PpuRoms : public ::testing::TestWithParam<rom_case> {};

TEST_P(PpuRoms, ResultCode) {
    const rom_case &c = GetParam();
    NEED_TESTROM(rom, c.rom);
    std::string dir = scratch_dir();
    std::string mem = dir + "/mem.bin";
    run_result r = run_headless({"--frames", "600", "--mem-dump", mem, "--data-dir", dir, rom});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes m = read_file(mem);
    ASSERT_EQ(m.size(), 2048u + 8192u);
    EXPECT_EQ(m[c.addr], c.want) << c.rom << ": " << c.why;
}

static std::string rom_name(const ::testing::TestParamInfo<rom_case> &info) {
    std::string s = info.param.rom;
    for (char &ch : s)
        if (!isalnum((unsigned char)ch)) ch = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Public, PpuRoms, ::testing::ValuesIn(CASES), rom_name);
