// Identity of whole runs: the frame log, WAV, memory dump and messages of every own ROM, the
// demo's scripted run and each public test ROM, against references recorded from the plain program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core.h"
#include "runner.h"
#include "platform_headless.h"
#include "runner.h"
#include "script.h"
#include "state.h"
#include "support.h"

// A run to compare: where its ROM is, and the script that plays it.
struct ident_run {
    const char *name;  // reference file tests/identity/<name>.ref
    const char *where; // "own" (built ROMs), "test" (public test ROMs)
    const char *rom;   // path below that folder
    const char *input; // input script below the source folder, or null
    int frames;        // the run's length
};

// clang-format off
static const ident_run RUNS[] = {
    {"demo_scripted", "own", "tembrixo-demo.nes", "roms/demo/demo.input", 3600},
    {"demo_idle", "own", "tembrixo-demo.nes", nullptr, 10000},
    {"own_nrom_v", "own", "nrom_v.nes", nullptr, 10000},
    {"own_nrom_h", "own", "nrom_h.nes", nullptr, 10000},
    {"own_mmc1", "own", "mmc1.nes", nullptr, 10000},
    {"own_pad", "own", "pad.nes", "roms/tests/pad.input", 10000},
    {"own_oam", "own", "oam.nes", nullptr, 10000},
    {"own_ppumem", "own", "ppumem.nes", nullptr, 10000},
    {"own_ppuframe", "own", "ppuframe.nes", nullptr, 10000},
    {"own_apu", "own", "apu.nes", nullptr, 10000},
    {"own_battery", "own", "battery.nes", nullptr, 10000},
    {"nestest", "test", "nestest/nestest.nes", nullptr, 10000},
    {"instr_official", "test", "instr_test-v5/official_only.nes", nullptr, 10000},
    {"ppu_palette_ram", "test", "ppu/palette_ram.nes", nullptr, 10000},
    {"ppu_vram_access", "test", "ppu/vram_access.nes", nullptr, 10000},
    {"ppu_power_up_palette", "test", "ppu/power_up_palette.nes", nullptr, 10000},
    {"ppu_sprite_ram", "test", "ppu/sprite_ram.nes", nullptr, 10000},
    {"ppu_vbl_clear_time", "test", "ppu/vbl_clear_time.nes", nullptr, 10000},
    {"hit_01", "test", "sprite_hit/01.basics.nes", nullptr, 10000},
    {"hit_02", "test", "sprite_hit/02.alignment.nes", nullptr, 10000},
    {"hit_03", "test", "sprite_hit/03.corners.nes", nullptr, 10000},
    {"hit_04", "test", "sprite_hit/04.flip.nes", nullptr, 10000},
    {"hit_05", "test", "sprite_hit/05.left_clip.nes", nullptr, 10000},
    {"hit_06", "test", "sprite_hit/06.right_edge.nes", nullptr, 10000},
    {"hit_07", "test", "sprite_hit/07.screen_bottom.nes", nullptr, 10000},
    {"hit_08", "test", "sprite_hit/08.double_height.nes", nullptr, 10000},
    {"hit_09", "test", "sprite_hit/09.timing_basics.nes", nullptr, 10000},
    {"hit_10", "test", "sprite_hit/10.timing_order.nes", nullptr, 10000},
    {"hit_11", "test", "sprite_hit/11.edge_timing.nes", nullptr, 10000},
};
// clang-format on

// checkpoints in the frame-log chain: a differing frame is named to within this many
static const int SPAN = 100;

static std::string hex(uint32_t h) {
    char s[9];
    snprintf(s, sizeof s, "%08x", h);
    return s;
}

static uint32_t hash_of(const std::string &s) { return fnv1a((const uint8_t *)s.data(), s.size(), FNV_BASIS); }

// The reference: the first line holds the whole-run hashes, valid only at the full length;
// then every SPAN frames the hash of the frame log up to that frame.
static std::string digest(const std::string &log, const std::string &wav, const std::string &mem,
                          const std::string &err, int frames) {
    std::ostringstream out;
    out << "frames " << frames << " wav " << hex(hash_of(wav)) << " mem " << hex(hash_of(mem)) << " err "
        << hex(hash_of(err)) << "\n";
    uint32_t h = 0x811C9DC5;
    std::istringstream in(log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        line += "\n";
        h = fnv1a((const uint8_t *)line.data(), line.size(), h);
        if (++n % SPAN == 0) out << n << " " << hex(h) << "\n";
    }
    return out.str();
}

// the end of s from pos, all of s when pos is npos
static std::string tail_from(const std::string &s, size_t pos) {
    return pos == std::string::npos || pos > s.size() ? s : s.substr(pos);
}

static int lines_in(const std::string &s) { return (int)std::count(s.begin(), s.end(), '\n'); }

// The pixels of a binary PPM dump, as the frame buffer holds them; empty when it is no dump.
static std::vector<uint32_t> ppm_picture(const bytes &ppm) {
    std::vector<uint32_t> pic;
    const size_t head = 15; // "P6\n256 240\n255\n"
    if (ppm.size() != head + 256 * 240 * 3) return pic;
    for (size_t i = 0; i < 256 * 240; i++)
        pic.push_back(0xFF000000u | ppm[head + 3 * i] << 16 | ppm[head + 3 * i + 1] << 8 | ppm[head + 3 * i + 2]);
    return pic;
}

static std::string hex8(uint32_t v) {
    char s[9];
    snprintf(s, sizeof s, "%08x", (unsigned)v);
    return s;
}

// the test's listing names the run rather than dumping the record's bytes
static void PrintTo(const ident_run &r, std::ostream *os) { *os << r.name; }

class Identity : public testing::TestWithParam<ident_run> {};

TEST_P(Identity, RunMatchesItsReference) {
    const ident_run &r = GetParam();
    NEED_ROM(rom, r.where, r.rom);
    // Short builds (the sanitizers) compare a prefix; the whole-run hashes need the whole run.
    int frames = r.frames < TEMBRIXO_IDENTITY_FRAMES ? r.frames : TEMBRIXO_IDENTITY_FRAMES;
    int whole = frames == r.frames;

    // a fresh copy of the ROM, so no earlier save file is read
    std::string dir = scratch_dir();
    std::string copy = dir + "/game.nes";
    write_file(copy, read_file(rom));
    std::vector<std::string> args = {"--frames", std::to_string(frames), "--frame-log", dir + "/log",
                                     "--wav",    dir + "/out.wav",       "--mem-dump",  dir + "/mem.bin",
                                     "--dump",   dir + "/last.ppm"};
    if (r.input) {
        args.push_back("--input");
        args.push_back(std::string(TEMBRIXO_SOURCE_DIR) + "/" + r.input);
    }
    args.push_back(copy);
    run_result res = run_headless(args);
    ASSERT_EQ(res.status, 0) << res.err;
    std::string log = read_text(dir + "/log");
    // the last frame logged is the picture the run ended on, which the exit report names too, in
    // a run of any length (the whole-run hash of the messages below holds only at the full length);
    // the log and the report hash it each their own way
    std::string last = tail_from(log, log.rfind('\n', log.size() < 2 ? 0 : log.size() - 2) + 1);
    std::vector<uint32_t> pic = ppm_picture(read_file(dir + "/last.ppm"));
    ASSERT_EQ(pic.size(), 256u * 240);
    EXPECT_EQ(last.substr(last.find(' ') + 1, 8), hex8(log_hash(pic.data(), pic.size())));
    EXPECT_EQ(tail_from(res.err, res.err.rfind("frames=")),
              "frames=" + std::to_string(frames) + " fbhash=" + hex8(fb_hash(pic.data())) + "\n");
    std::string got = digest(log, read_text(dir + "/out.wav"), read_text(dir + "/mem.bin"), res.err, frames);

    std::string ref_path = std::string(TEMBRIXO_SOURCE_DIR) + "/tests/identity/" + r.name + ".ref";
    if (getenv("TEMBRIXO_IDENTITY_WRITE")) {
        ASSERT_TRUE(whole) << "references are written from whole runs only";
        std::ofstream(ref_path, std::ios::binary) << got;
        return;
    }
    std::string want = read_text(ref_path);
    ASSERT_FALSE(want.empty()) << "no reference " << ref_path;

    std::istringstream g(got), w(want);
    std::string gl, wl;
    std::getline(g, gl);
    std::getline(w, wl);
    int last_good = 0;
    while (std::getline(g, gl)) {
        ASSERT_TRUE((bool)std::getline(w, wl)) << "reference shorter than the run";
        if (gl != wl) {
            FAIL() << "frame log differs between frame " << last_good + 1 << " and frame "
                   << gl.substr(0, gl.find(' '));
        }
        last_good = atoi(gl.c_str());
    }
    // A short or empty frame log yields fewer checkpoints, and fewer compare as equal just as well:
    // the run must have logged every frame it ran, and every one of them fell under a checkpoint.
    ASSERT_EQ(frames % SPAN, 0) << "a run's length must be a whole number of checkpoints";
    EXPECT_EQ(lines_in(log), frames) << "frame-log lines against frames run";
    EXPECT_GT(last_good, 0) << "no frame compared";
    EXPECT_EQ(last_good, frames) << "frames compared against frames run";
    if (whole) {
        std::getline(std::istringstream(got), gl);
        std::getline(std::istringstream(want), wl);
        EXPECT_EQ(gl, wl) << "whole-run hashes (WAV, memory dump, messages) differ";
    }
}

// The machine's state after each of a run's frames, as a hash. With `fresh` each state is also
// loaded into a machine powered on anew, which then plays the next frame, as --state-out and
// --state-in do between two runs; 0 stands where a state would not load.
static std::vector<uint32_t> states_of(const std::string &rom, const char *input, int frames, int fresh) {
    static uint8_t buf[STATE_MAX];
    std::vector<uint32_t> out;
    core_power();
    if (!load_rom(rom.c_str())) return out;
    power_on();
    script_clear();
    if (input && !parse_script((std::string(TEMBRIXO_SOURCE_DIR) + "/" + input).c_str())) return out;
    for (int f = 1; f <= frames; f++) {
        pad_state = script_pad((uint32_t)f);
        core_frame();
        uint32_t n = state_save(buf, sizeof buf);
        out.push_back(n ? fnv1a(buf, n, FNV_BASIS) : 0);
        if (!fresh) continue;
        core_power();
        int ok = n && load_rom(rom.c_str());
        power_on();
        if (!ok || !state_load(buf, n, "quadro")) {
            out.back() = 0;
            break;
        }
    }
    script_clear();
    return out;
}

static void states_load_back(const std::string &rom, const char *input, int frames) {
    std::vector<uint32_t> straight = states_of(rom, input, frames, 0);
    std::vector<uint32_t> cut = states_of(rom, input, frames, 1);
    ASSERT_EQ(straight.size(), (size_t)frames) << "the ROM did not load";
    for (size_t i = 0; i < straight.size(); i++) {
        ASSERT_LT(i, cut.size()) << "the state of frame " << i << " did not load back";
        ASSERT_NE(cut[i], 0u) << "the state of frame " << i + 1 << " did not load back";
        ASSERT_EQ(cut[i], straight[i]) << "frame " << i + 1 << " played from a loaded state differs";
    }
}

// A state written after any frame loads back into a new machine and the game plays on from it
// exactly as it did without the cut.
TEST_P(Identity, EveryFrameStateLoadsBackAndPlaysOn) {
    const ident_run &r = GetParam();
    NEED_ROM(rom, r.where, r.rom);
    states_load_back(rom, r.input, 600);
}

// A game that writes $2007 on and on without setting the address again: the picture unit's
// address wraps within its 15 bits, and every state it leaves loads.
TEST(IdentityStates, AnAddressRunningOnStillLoads) {
    NEED_ROM(rom, "own", "vramrun.nes");
    states_load_back(rom, nullptr, 120);
}

INSTANTIATE_TEST_SUITE_P(Runs, Identity, testing::ValuesIn(RUNS),
                         [](const testing::TestParamInfo<ident_run> &i) { return std::string(i.param.name); });

// Every public test ROM in the folder has a whole run above, so none runs unchecked.
TEST(IdentityRuns, CoverEveryPublicTestRom) {
    NEED_TESTROM(root, "README.md");
    std::vector<std::string> missing;
    int found = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(TEMBRIXO_TESTROMS)) {
        if (e.path().extension() != ".nes") continue;
        found++;
        std::string rel = std::filesystem::relative(e.path(), TEMBRIXO_TESTROMS).generic_string();
        int listed = 0;
        for (const ident_run &r : RUNS) listed |= std::string(r.where) == "test" && rel == r.rom;
        if (!listed) missing.push_back(rel);
    }
    EXPECT_GE(found, 18) << "public test ROMs found";
    EXPECT_TRUE(missing.empty()) << "no identity run for " << testing::PrintToString(missing);
}
