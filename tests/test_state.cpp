// Saved states through the headless program: a run cut in two by --state-out and --state-in
// gives the frames of one straight run, and a state that is not this game's, not this version's
// or not whole is refused before the run starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "core.h"
#include "core_hooks.h"
#include "runner.h"
#include "files.h"
#include "state.h"
#include "fixture_rom.h"
#include "support.h"

// a run to cut: the ROM among the built ones, its input script, frames before and after the cut
struct cut_run {
    const char *rom;
    const char *input;
    int before, after;
};

// clang-format off
static const cut_run CUTS[] = {
    {"tembrixo-demo.nes", "roms/demo/demo.input", 300, 300},
    {"tembrixo-demo.nes", nullptr, 100, 100},
    {"nrom_v.nes", nullptr, 100, 100},
    {"nrom_h.nes", nullptr, 100, 100},
    {"mmc1.nes", nullptr, 100, 100},
    {"pad.nes", "roms/tests/pad.input", 150, 200},
    {"oam.nes", nullptr, 100, 100},
    {"ppumem.nes", nullptr, 100, 100},
    {"ppuframe.nes", nullptr, 100, 100},
    {"apu.nes", nullptr, 100, 100},
    {"battery.nes", nullptr, 100, 100},
};
// clang-format on

// The frame log without its frame numbers: picture and sound hash per frame.
static std::vector<std::string> hashes(const std::string &path, size_t from = 0) {
    std::vector<std::string> out;
    std::vector<std::string> all = lines_of(path);
    for (size_t i = from; i < all.size(); i++) out.push_back(all[i].substr(all[i].find(' ')));
    return out;
}

// The script as the second half of the run sees it: frames counted from the cut.
static std::string shifted_script(const std::string &path, int cut) {
    std::string held = "-", rest;
    for (const std::string &line : lines_of(path)) {
        std::string l = line.substr(0, line.find('#'));
        std::istringstream ss(l);
        long frame;
        if (!(ss >> frame)) continue;
        std::string buttons, b;
        while (ss >> b) buttons += " " + b;
        if (frame <= cut + 1)
            held = buttons.empty() ? "-" : buttons;
        else
            rest += std::to_string(frame - cut) + buttons + "\n";
    }
    return "1 " + held + "\n" + rest;
}

TEST(State, ACutRunGivesTheFramesOfAStraightRun) {
    std::string dir = scratch_dir();
    for (const cut_run &c : CUTS) {
        SCOPED_TRACE(std::string(c.rom) + (c.input ? " scripted" : ""));
        // a copy of its own, since a battery game's save beside the ROM would carry over between runs
        std::string rom = dir + "/" + c.rom, state = dir + "/cut.state";
        write_file(rom, read_file(std::string(TEMBRIXO_ROM_DIR) + "/" + c.rom));
        std::vector<std::string> with, later;
        if (c.input) {
            std::string script = std::string(TEMBRIXO_SOURCE_DIR) + "/" + c.input, rest = dir + "/rest.input";
            std::string text = shifted_script(script, c.before);
            write_file(rest, bytes(text.begin(), text.end()));
            with = {"--input", script};
            later = {"--input", rest};
        }
        auto run = [&](std::vector<std::string> args, std::vector<std::string> more) {
            args.insert(args.end(), more.begin(), more.end());
            args.push_back(rom);
            std::remove((rom + ".sav").c_str());
            run_result r = run_headless(args);
            EXPECT_EQ(r.status, 0) << r.err;
            return r;
        };
        run(with, {"--frames", std::to_string(c.before + c.after), "--frame-log", dir + "/straight.log"});
        run(with, {"--frames", std::to_string(c.before), "--state-out", state});
        run_result r =
            run(later, {"--frames", std::to_string(c.after), "--state-in", state, "--frame-log", dir + "/resumed.log"});
        std::vector<std::string> want = hashes(dir + "/straight.log", (size_t)c.before);
        ASSERT_EQ(want.size(), (size_t)c.after);
        std::vector<std::string> got = hashes(dir + "/resumed.log");
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], want[i]) << "frame " << c.before + 1 + i << " of the straight run";
        // the state leaves no trace of a frame beyond the cut: the picture unit's frame is whole
        EXPECT_EQ(r.err.find("Estado"), std::string::npos) << r.err;
    }
}

// Native blocks and the interpreter keep the same machine, so a state crosses between them: the
// fixture's block leaves a mark in RAM that only it leaves, and the mark travels with the state.
TEST(State, AStateCrossesBetweenInterpreterAndNativeBlocks) {
    std::string dir = scratch_dir();
    fixture_prg_t p = fixture_prg(0xEA);
    std::string rom = dir + "/fix.nes";
    write_file(rom, ines(bytes(p.b, p.b + 16384), {}, 0));
    run_result straight = run_headless({"--frames", "60", "--frame-log", dir + "/straight.log", rom});
    ASSERT_EQ(straight.status, 0) << straight.err;
    for (int native_first : {0, 1}) {
        SCOPED_TRACE(native_first ? "native, then interpreter" : "interpreter, then native");
        std::string a = native_first ? TEMBRIXO_HEADLESS_BLOCKS : TEMBRIXO_HEADLESS;
        std::string b = native_first ? TEMBRIXO_HEADLESS : TEMBRIXO_HEADLESS_BLOCKS;
        run_result r = run_program(a, {"--frames", "30", "--state-out", dir + "/x.state", rom});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_program(b, {"--frames", "30", "--state-in", dir + "/x.state", "--frame-log", dir + "/r.log",
                            "--mem-dump", dir + "/m", rom});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(native_first ? "modo: interpretador" : "modo: codigo nativo recompilado"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(hashes(dir + "/r.log"), hashes(dir + "/straight.log", 30));
        bytes m = read_file(dir + "/m");
        ASSERT_GT(m.size(), 0x12u);
        EXPECT_EQ(m[0x12], native_first ? 0xB1 : 0) << "work RAM comes from the state";
        EXPECT_EQ(m[0x10], 1);
        EXPECT_EQ(m[0x11], 2);
    }
}

// Where a named field stands in the states of the game at `rom`, loaded in this process.
static st_place place_in(const std::string &rom, const char *name) {
    static char path[PATH_CAP];
    snprintf(path, sizeof path, "%s", rom.c_str());
    core_power();
    st_place p{};
    EXPECT_EQ(load_rom(path), 1);
    power_on();
    EXPECT_EQ(state_place(name, &p), 1) << name;
    battery = 0;
    return p;
}

// Every state that is not whole and this game's is refused with a message, and nothing runs.
TEST(State, AForeignDamagedOrTruncatedStateIsRefused) {
    std::string dir = scratch_dir();
    std::string rom = std::string(TEMBRIXO_ROM_DIR) + "/mmc1.nes",
                other = std::string(TEMBRIXO_ROM_DIR) + "/nrom_v.nes";
    std::string good = dir + "/good.state", foreign = dir + "/foreign.state";
    ASSERT_EQ(run_headless({"--frames", "30", "--state-out", good, rom}).status, 0);
    ASSERT_EQ(run_headless({"--frames", "30", "--state-out", foreign, other}).status, 0);
    bytes g = read_file(good);
    ASSERT_GT(g.size(), 64u);
    bytes flipped = g, cut = g, version = g, tail = g;
    flipped[g.size() / 2] ^= 0x40;
    cut.resize(g.size() - 100);
    version[8] ^= 1;
    tail.push_back(0);
    // a whole, well-summed state whose sound filter's output is not a number
    bytes range = g;
    st_place hp = place_in(rom, "hp_y");
    ASSERT_EQ(hp.size, 8u);
    for (uint32_t i = 0; i < 8; i++) range[hp.at + i] = i == 7 ? 0x7F : i == 6 ? 0xF8 : 0xFF;
    uint32_t sum = fnv1a(range.data(), range.size() - 4, FNV_BASIS);
    for (int i = 0; i < 4; i++) range[range.size() - 4 + i] = (uint8_t)(sum >> (8 * i));
    static const struct {
        const char *name;
        const char *why;
    } CASES[] = {{"flipped", "Estado danificado ou incompleto: "},
                 {"cut", "Estado danificado ou incompleto: "},
                 {"tail", "Estado danificado ou incompleto: "},
                 {"version", "Estado de outra versao do tembrixo: "},
                 {"foreign", "Estado de outro jogo: "},
                 {"text", "Estado invalido (nao e um estado do tembrixo): "},
                 {"empty", "Estado invalido (nao e um estado do tembrixo): "},
                 {"missing", "Nao consegui abrir "},
                 {"range", "Estado danificado ou incompleto: "}};
    write_file(dir + "/flipped.state", flipped);
    write_file(dir + "/cut.state", cut);
    write_file(dir + "/tail.state", tail);
    write_file(dir + "/version.state", version);
    write_file(dir + "/range.state", range);
    std::string text = "not a state at all\n";
    write_file(dir + "/text.state", bytes(text.begin(), text.end()));
    write_file(dir + "/empty.state", {});
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".state";
        run_result r = run_headless({"--frames", "5", "--frame-log", dir + "/log", "--state-in", path, rom});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string(c.why) + path + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("frames="), std::string::npos) << "the run started:\n" << r.err;
        EXPECT_TRUE(read_text(dir + "/log").empty());
    }
    run_result r = run_headless({"--frames", "5", "--state-in", good, rom});
    EXPECT_EQ(r.status, 0) << r.err;
}

// States kept from an earlier build (tests/states: the demo's scripted run cut after a frame,
// with the rest of its script and the frame log and memory dump that build gave for the frames
// after): each still loads and plays on to that build's result, and this build writes the same
// bytes at the same point, so states on players' disks go on loading.
TEST(State, AStateOfAnEarlierBuildLoadsAndPlaysOn) {
    static const struct {
        const char *name;
        int cut, after;
    } KEPT[] = {{"demo-400", 400, 600}, {"demo-600", 600, 300}};
    std::string dir = scratch_dir(), src = std::string(TEMBRIXO_SOURCE_DIR) + "/";
    std::string rom = copy_own_rom("tembrixo-demo", dir + "/demo.nes");
    for (const auto &k : KEPT) {
        SCOPED_TRACE(k.name);
        std::string kept = src + "tests/states/" + k.name;
        std::remove((rom + ".sav").c_str());
        run_result r = run_headless({"--frames", std::to_string(k.after), "--input", kept + ".input", "--state-in",
                                     kept + ".state", "--frame-log", dir + "/log", "--mem-dump", dir + "/mem", rom});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(dir + "/log"), lines_of(kept + ".log"));
        EXPECT_EQ(read_file(dir + "/mem"), read_file(kept + ".mem"));
        std::remove((rom + ".sav").c_str());
        r = run_headless({"--frames", std::to_string(k.cut), "--input", src + "roms/demo/demo.input", "--state-out",
                          dir + "/now.state", rom});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir + "/now.state") == read_file(kept + ".state")) << "the state written differs";
    }
}

// A row of values is copied whole where the host keeps them as the file does, else one value at a
// time: both ways read a kept state and write it back byte for byte, whichever wrote it, with
// every byte of its wider values set.
TEST(State, RowsCopiedWholeOrValueByValueAgree) {
    std::string dir = scratch_dir();
    std::string rom = copy_own_rom("tembrixo-demo", dir + "/demo.nes");
    static char path[1100];
    snprintf(path, sizeof path, "%s", rom.c_str());
    bytes kept = read_file(std::string(TEMBRIXO_SOURCE_DIR) + "/tests/states/demo-600.state");
    static const struct {
        const char *name;
        uint64_t value;
    } WIDE[] = {{"cyc_total", 0x0123456789ABCDEFull}, {"PC", 0xC1F3}, {"fb", 0x89ABCDEF}};
    for (const auto &w : WIDE) {
        st_place p = place_in(rom, w.name);
        ASSERT_GT(p.size, 1u) << w.name;
        for (uint32_t i = 0; i < p.size; i++) kept[p.at + i] = (uint8_t)(w.value >> (8 * i));
    }
    uint32_t sum = fnv1a(kept.data(), kept.size() - 4, FNV_BASIS);
    for (int i = 0; i < 4; i++) kept[kept.size() - 4 + i] = (uint8_t)(sum >> (8 * i));
    static uint8_t out[STATE_MAX];
    for (int load_whole : {0, 1})
        for (int save_whole : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "load whole " << load_whole << ", save whole " << save_whole);
            core_power();
            ASSERT_EQ(load_rom(path), 1);
            power_on();
            state_rows_whole(load_whole);
            int ok = state_load(kept.data(), (uint32_t)kept.size(), "guardado");
            state_rows_whole(save_whole);
            uint32_t n = state_save(out, sizeof out);
            state_rows_whole(1);
            ASSERT_EQ(ok, 1);
            EXPECT_TRUE(bytes(out, out + n) == kept) << "written back otherwise";
        }
    battery = 0;
}
