// The colour stage: each vector way against the plain ones on random lines and palettes, at
// every alignment, and whole games played with each way giving the same pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core.h"
#include "ppu.h"
#include "ppu_colour.h"
#include "runner.h"
#include "script.h"
#include "support.h"

// Lines of indices that hold every one of the 32, in runs, ramps and at random.
static std::vector<std::vector<uint8_t>> index_lines(std::mt19937 &rng) {
    std::vector<std::vector<uint8_t>> lines;
    std::vector<uint8_t> l(256);
    for (int i = 0; i < 256; i++) l[i] = (uint8_t)(i & 31);
    lines.push_back(l); // each index at each position modulo 32
    for (int i = 0; i < 256; i++) l[i] = (uint8_t)(31 - (i / 8) % 32);
    lines.push_back(l); // runs of eight, as tiles give
    for (int n = 0; n < 40; n++) {
        for (int i = 0; i < 256; i++) l[i] = (uint8_t)(rng() & 31);
        for (int i = 0; i < 32; i++) l[rng() & 255] = (uint8_t)i; // none missing, wherever they land
        lines.push_back(l);
    }
    return lines;
}

// Palettes as the picture unit makes them (opaque) and with every bit of every byte random.
static std::vector<std::vector<uint32_t>> palettes(std::mt19937 &rng) {
    std::vector<std::vector<uint32_t>> pals;
    std::vector<uint32_t> p(32);
    for (int n = 0; n < 6; n++) {
        for (int i = 0; i < 32; i++) p[i] = (uint32_t)rng() | (n < 3 ? 0xFF000000u : 0);
        pals.push_back(p);
    }
    for (int i = 0; i < 32; i++) p[i] = 0x01010101u * (uint32_t)i ^ 0x80402010u; // each byte tells the entry
    pals.push_back(p);
    return pals;
}

TEST(Colour, EveryWayMatchesThePlainLookupAtEveryAlignment) {
    int best = colour_best();
    if (best == COLOUR_PLAIN) GTEST_SKIP() << "this CPU or build has no vector way to compare";
    std::mt19937 rng(20261217);
    auto lines = index_lines(rng);
    auto pals = palettes(rng);
    const uint32_t GUARD = 0xDEADBEEFu;
    // room for the line at any offset of 32 bytes, input and output, and guard words around it
    alignas(64) uint8_t in[256 + 64];
    alignas(64) uint32_t out[256 + 16];
    std::vector<uint32_t> want(256), two(256);
    static uint32_t pairs[1024][2];
    uint8_t planes[4][32];
    int checked = 0;
    for (size_t p = 0; p < pals.size(); p++) {
        const uint32_t *rgb = pals[p].data();
        colour_planes(rgb, planes);
        colour_pairs(rgb, pairs);
        for (size_t n = 0; n < lines.size(); n++) {
            const std::vector<uint8_t> &line = lines[n];
            for (int x = 0; x < 256; x++) want[x] = rgb[line[x]];
            // the plain ways, which the picture unit falls back on
            int ia = (int)(n % 32);
            memcpy(in + ia, line.data(), 256);
            colour_one(two.data(), in + ia, rgb);
            ASSERT_EQ(two, want) << "one lookup a column, palette " << p << " line " << n;
            colour_two(two.data(), in + ia, pairs);
            ASSERT_EQ(two, want) << "two columns a lookup, palette " << p << " line " << n;
            for (int level = COLOUR_SSSE3; level <= best; level++)
                for (int oa = 0; oa < 8; oa++) {
                    for (size_t k = 0; k < sizeof out / sizeof out[0]; k++) out[k] = GUARD;
                    ASSERT_EQ(colour_vec(level, out + 4 + oa, in + ia, planes), 1);
                    for (int x = 0; x < 256; x++)
                        ASSERT_EQ(out[4 + oa + x], want[x])
                            << "way " << level << " palette " << p << " line " << n << " column " << x
                            << " input offset " << ia << " output offset " << oa;
                    for (int k = 0; k < 4 + oa; k++) ASSERT_EQ(out[k], GUARD) << "written before the line";
                    for (size_t k = 4 + oa + 256; k < sizeof out / sizeof out[0]; k++)
                        ASSERT_EQ(out[k], GUARD) << "written after the line";
                    checked++;
                }
        }
    }
    EXPECT_EQ(checked, (int)(pals.size() * lines.size()) * 8 * best);
}

TEST(Colour, WaysAreChosenWithinWhatTheCpuHas) {
    int was = colour_level();
    int best = colour_best();
    EXPECT_EQ(colour_use(COLOUR_AVX2 + 1), best);
    EXPECT_EQ(colour_level(), best);
    EXPECT_EQ(colour_use(-1), COLOUR_PLAIN);
    EXPECT_EQ(colour_level(), COLOUR_PLAIN);
    // a way the CPU lacks, and the plain way, are refused and write nothing
    uint8_t in[256] = {0};
    uint8_t planes[4][32];
    uint32_t rgb[32];
    for (int i = 0; i < 32; i++) rgb[i] = 0xFF000000u | (uint32_t)i;
    colour_planes(rgb, planes);
    std::vector<uint32_t> out(256, 7);
    for (int level = COLOUR_PLAIN; level <= COLOUR_AVX2 + 1; level++) {
        int done = colour_vec(level, out.data(), in, planes);
        EXPECT_EQ(done, level > COLOUR_PLAIN && level <= best) << "way " << level;
        EXPECT_EQ(out[0], done ? rgb[0] : 7u) << "way " << level;
        out.assign(256, 7);
    }
    colour_use(was);
}

// Pixels made before, joined at every offset by each way, against two plain copies: nothing
// written outside the line, and the pixels read past each row's 256 (which the picture unit's rows
// keep as slack) never shown.
TEST(Colour, JoinedRowsMatchTwoPlainCopiesAtEveryOffset) {
    int was = colour_level();
    std::mt19937 rng(20261218);
    const uint32_t GUARD = 0xDEADBEEFu;
    std::vector<uint32_t> a(264), b(264), want(256), out(256 + 16);
    for (uint32_t &p : a) p = (uint32_t)rng();
    for (uint32_t &p : b) p = (uint32_t)rng();
    for (int level = COLOUR_PLAIN; level <= colour_best(); level++) {
        colour_use(level);
        for (int o = 0; o < 256; o++) {
            for (int x = 0; x < 256; x++) want[x] = x < 256 - o ? a[o + x] : b[x - (256 - o)];
            out.assign(out.size(), GUARD);
            colour_join(level, out.data() + 8, a.data(), b.data(), o);
            for (int x = 0; x < 256; x++)
                ASSERT_EQ(out[8 + x], want[x]) << "way " << level << " offset " << o << " column " << x;
            for (int k = 0; k < 8; k++)
                ASSERT_EQ(out[k], GUARD) << "written before the line, way " << level << " offset " << o;
            for (size_t k = 8 + 256; k < out.size(); k++)
                ASSERT_EQ(out[k], GUARD) << "written after the line, way " << level << " offset " << o;
        }
    }
    colour_use(was);
}

// Runs of sprite pixels coloured over a line by each way, against the rule written out pixel by
// pixel: only the shown pixels change, with every colour of the sprites' half of the palette, at
// every column a run may start on (the last ending at column 255), and nothing written outside
// the line.
TEST(Colour, SpritePixelsOverALineMatchThePlainRuleAtEveryColumn) {
    std::mt19937 rng(20261219);
    const uint32_t GUARD = 0xDEADBEEFu;
    uint32_t rgb[32];
    for (uint32_t &c : rgb) c = (uint32_t)rng();
    std::vector<uint32_t> line(256), want(256), out(256 + 16);
    for (int level = COLOUR_PLAIN; level <= colour_best(); level++)
        for (int x = 0; x <= 248; x++) {
            colour_eight runs[8];
            int n = 1 + (int)(rng() % 8);
            for (int k = 0; k < n; k++) {
                // the first run at x, the others anywhere, over each other as runs of a line may not be
                runs[k].x = k ? (int32_t)(rng() % 249) : x;
                for (int j = 0; j < 8; j++) {
                    runs[k].idx[j] = (uint8_t)(16 + rng() % 16);
                    runs[k].on[j] = rng() % 3 ? 0xFF : 0;
                }
            }
            for (uint32_t &p : line) p = (uint32_t)rng();
            want = line;
            for (int k = 0; k < n; k++)
                for (int j = 0; j < 8; j++)
                    if (runs[k].on[j]) want[runs[k].x + j] = rgb[runs[k].idx[j]];
            out.assign(out.size(), GUARD);
            std::copy(line.begin(), line.end(), out.begin() + 8);
            colour_over(level, out.data() + 8, runs, n, rgb);
            for (int c = 0; c < 256; c++)
                ASSERT_EQ(out[8 + c], want[c]) << "way " << level << " first run at " << x << " column " << c;
            for (int k = 0; k < 8; k++) ASSERT_EQ(out[k], GUARD) << "written before the line, way " << level;
            for (size_t k = 8 + 256; k < out.size(); k++)
                ASSERT_EQ(out[k], GUARD) << "written after the line, way " << level;
        }
}

// Each frame's picture hash of a game played from power-on with the colour stage's way `level`,
// with lines and coloured strips kept from frame to frame (keep 1) or every line made afresh.
static std::vector<uint32_t> play(const std::string &rom, const char *input, int level, int frames, int keep = 1) {
    std::vector<uint32_t> hashes;
    colour_use(level);
    int kept = ppu_keep_lines(keep);
    core_power();
    if (!load_rom(rom.c_str())) {
        ppu_keep_lines(kept);
        return hashes;
    }
    power_on();
    script_clear();
    if (input && !parse_script((std::string(TEMBRIXO_SOURCE_DIR) + "/" + input).c_str())) {
        ppu_keep_lines(kept);
        return hashes;
    }
    for (int f = 1; f <= frames; f++) {
        pad_state = input ? script_pad((uint32_t)f) : 0;
        core_frame();
        hashes.push_back(fb_hash(fb));
    }
    script_clear();
    ppu_keep_lines(kept);
    return hashes;
}

// Scrolling lines, palettes changed between frames and sprites over them: every way shows the
// pictures of the plain one.
TEST(Colour, GamesLookTheSameWithEveryWay) {
    struct game {
        const char *rom, *input;
        int frames;
    };
    // clang-format off
    static const game GAMES[] = {
        {"tembrixo-demo.nes", "roms/demo/demo.input", 900},
        {"bench_parallax.nes", nullptr, 120},
        {"bench_sprites.nes", nullptr, 60},
    };
    // clang-format on
    int was = colour_level();
    for (const game &g : GAMES) {
        NEED_ROM(rom, "own", g.rom);
        std::vector<uint32_t> plain = play(rom, g.input, COLOUR_PLAIN, g.frames);
        ASSERT_EQ(plain.size(), (size_t)g.frames) << g.rom;
        for (int level = COLOUR_SSSE3; level <= colour_best(); level++) {
            std::vector<uint32_t> vec = play(rom, g.input, level, g.frames);
            ASSERT_EQ(vec.size(), plain.size()) << g.rom;
            for (int f = 0; f < g.frames; f++)
                ASSERT_EQ(vec[f], plain[f]) << g.rom << " way " << level << " frame " << f + 1;
        }
    }
    colour_use(was);
}

// A line left as it was, or copied from its strips' coloured rows, shows what the line made
// afresh shows, frame for frame: scrolling, sprites, palettes changed between frames, a status bar
// split by a sprite 0 hit, and still screens.
TEST(Colour, KeptLinesShowWhatLinesMadeAfreshShow) {
    struct game {
        const char *where, *rom, *input;
        int frames;
    };
    // clang-format off
    static const game GAMES[] = {
        {"own", "tembrixo-demo.nes", "roms/demo/demo.input", 900},
        {"own", "bench_poll.nes", nullptr, 120},
        {"own", "bench_parallax.nes", nullptr, 120},
        {"own", "bench_sprites.nes", nullptr, 60},
        {"public", "sprite_hit/01.basics.nes", nullptr, 60},
    };
    // clang-format on
    int was = colour_level();
    for (const game &g : GAMES) {
        NEED_ROM(rom, g.where, g.rom);
        for (int level : {(int)COLOUR_PLAIN, colour_best()}) {
            std::vector<uint32_t> afresh = play(rom, g.input, level, g.frames, 0);
            std::vector<uint32_t> kept = play(rom, g.input, level, g.frames, 1);
            ASSERT_EQ(afresh.size(), (size_t)g.frames) << g.rom;
            ASSERT_EQ(kept.size(), afresh.size()) << g.rom;
            for (int f = 0; f < g.frames; f++)
                ASSERT_EQ(kept[f], afresh[f]) << g.rom << " way " << level << " frame " << f + 1;
        }
    }
    colour_use(was);
}
