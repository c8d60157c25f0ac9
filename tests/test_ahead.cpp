// Run-ahead on the headless program: everything but the picture follows the real frames, and
// the picture is the plain run's some frames later.
#include <gtest/gtest.h>

#include <filesystem>

#include "ahead.h"
#include "core.h"
#include "runner.h"
#include "state.h"
#include "support.h"

static std::string demo_rom(void) { return std::string(TEMBRIXO_ROM_DIR) + "/tembrixo-demo.nes"; }

static std::string frames_line(const std::string &err) {
    size_t at = err.find("frames=");
    return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
}

// One run of the demo in a folder of its own, every output of the real timeline kept.
struct ahead_run {
    std::string dir, err;
    int status;
};

static ahead_run run_demo(int frames, int ahead, const char *input, int cpu) {
    static std::string base;
    static int runs;
    if (base.empty() || !file_exists(base)) base = scratch_dir();
    ahead_run r;
    r.dir = base + "/" + std::to_string(runs++);
    std::filesystem::create_directories(r.dir);
    std::string rom = r.dir + "/game.nes";
    write_file(rom, read_file(demo_rom()));
    std::vector<std::string> a = {"--frames",        std::to_string(frames), "--frame-log", r.dir + "/log",
                                  "--wav",           r.dir + "/out.wav",     "--mem-dump",  r.dir + "/mem.bin",
                                  "--dump",          r.dir + "/pic.ppm",     "--state-out", r.dir + "/end.st",
                                  "--trace-missing", r.dir + "/trace.txt"};
    if (cpu) a.insert(a.end(), {"--cpu-log", r.dir + "/cpu.log", "--stats"});
    if (input) {
        a.push_back("--input");
        a.push_back(std::string(TEMBRIXO_SOURCE_DIR) + "/" + input);
    }
    if (ahead >= 0) {
        a.push_back("--adiante");
        a.push_back(std::to_string(ahead));
    }
    a.push_back(rom);
    run_result res = run_headless(a);
    r.status = res.status;
    r.err = res.err;
    return r;
}

// The demo's script holds its buttons from frame 580 to 619, and the title holds none: each
// case ends in a stretch where the buttons stay as they are for the frames run ahead, and the
// picture changes from the last real frame to each of the frames ahead. The
// instruction log, a line per instruction, is kept to a short run; with it and the counts the
// frames ahead are dispatched one instruction at a time, as a native build runs them.
TEST(Ahead, RealTimelineIsUntouchedAndThePictureIsAhead) {
    if (!file_exists(demo_rom())) GTEST_SKIP() << "own ROM not built (no cc65)";
    const struct {
        const char *input;
        int frames, cpu;
    } RUNS[] = {{"roms/demo/demo.input", 600, 0}, {nullptr, 85, 0}, {nullptr, 8, 1}};
    static const char *SAME[] = {"log", "out.wav", "mem.bin", "end.st", "cpu.log", "trace.txt", "game.nes.sav"};
    for (auto &run : RUNS) {
        ahead_run plain = run_demo(run.frames, -1, run.input, run.cpu);
        ASSERT_EQ(plain.status, 0) << plain.err;
        for (int n = 1; n <= 4; n += n) {
            ahead_run a = run_demo(run.frames, n, run.input, run.cpu);
            ASSERT_EQ(a.status, 0) << a.err;
            for (const char *f : SAME)
                EXPECT_TRUE(read_file(plain.dir + "/" + f) == read_file(a.dir + "/" + f))
                    << f << " differs at --adiante " << n << " after " << run.frames << " frames";
            EXPECT_EQ(read_file(a.dir + "/cpu.log").empty(), !run.cpu);
            ahead_run later = run_demo(run.frames + n, -1, run.input, 0);
            EXPECT_TRUE(read_file(a.dir + "/pic.ppm") == read_file(later.dir + "/pic.ppm")) << "--adiante " << n;
            EXPECT_FALSE(read_file(a.dir + "/pic.ppm") == read_file(plain.dir + "/pic.ppm"))
                << "the demo's picture moves in each case's last frames, so the one shown must be another";
            std::string want = frames_line(later.err), got = frames_line(a.err);
            EXPECT_EQ(got.substr(got.find(' ')), want.substr(want.find(' '))) << "the fbhash of the shown picture";
            EXPECT_EQ(got.substr(0, got.find(' ')), "frames=" + std::to_string(run.frames)) << "frames count real ones";
        }
    }
}

// The frames run ahead neither make the battery RAM dirty (a save would be written) nor count
// as dispatches; --adiante 0 is the plain run.
TEST(Ahead, NoSaveNoCountsFromFramesAhead) {
    std::string dir = scratch_dir(), rom = dir + "/b.nes";
    bytes pg = prg_with(1, 0xC000, 0xC010);
    put_code(pg, 0xC000, {0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x05, 0xC0}); // NMI on, then wait
    put_code(pg, 0xC010, {0xAD, 0x00, 0x60, 0x40});                         // NMI: read PRG RAM
    write_file(rom, ines(pg, bytes(8192, 0), 0x02));
    std::string stats[3];
    const char *N[3] = {"0", "0", "2"};
    for (int i = 0; i < 3; i++) {
        std::vector<std::string> a = {"--frames", "301", "--stats"};
        if (i) a.insert(a.end(), {"--adiante", N[i]});
        a.push_back(rom);
        run_result r = run_headless(a);
        ASSERT_EQ(r.status, 0) << r.err;
        stats[i] = r.err;
        EXPECT_FALSE(file_exists(rom + ".sav")) << "the real frames never wrote PRG RAM";
    }
    EXPECT_NE(stats[0].find("despachos"), std::string::npos);
    EXPECT_EQ(stats[1], stats[0]);
    EXPECT_EQ(stats[2], stats[0]);
}

TEST(Ahead, RefusesValuesOutsideZeroToFour) {
    std::string dir = scratch_dir(), rom = dir + "/g.nes";
    write_file(rom, ines(prg_with(1, 0xC000, 0xC000), bytes(8192, 0), 0));
    for (const char *bad : {"5", "-1", "x", "", "22", "1.5"}) {
        run_result r = run_headless({"--frames", "1", "--adiante", bad, rom});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find(std::string("Valor invalido para --adiante: ") + bad + " (de 0 a 4)"), std::string::npos)
            << r.err;
    }
    run_result r = run_headless({"--frames", "1", rom, "--adiante"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("A opcao --adiante precisa de um valor."), std::string::npos) << r.err;
}

// A real frame whose state the reader refuses (here its CPU cycle count is past what an
// instruction leaves, as a fault would make it) cannot be gone back to: nothing is run ahead,
// the machine stays on the real frame, and run-ahead stops for the run, said once.
TEST(Ahead, AStateThatWillNotLoadRunsNothingAhead) {
    if (!file_exists(demo_rom())) GTEST_SKIP() << "own ROM not built (no cc65)";
    static uint8_t buf[STATE_MAX];
    core_power();
    ASSERT_EQ(load_rom(demo_rom().c_str()), 1);
    power_on();
    for (int f = 0; f < 30; f++) core_frame();
    ahead_n = 2;
    uint32_t n = state_save(buf, sizeof buf);
    ASSERT_GT(n, 0u);
    std::vector<uint8_t> before(buf, buf + n);
    cyc = 5000;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        // as the Runner does after each real frame
        if (ahead_begin()) {
            for (int k = 0; k < ahead_n; k++) core_frame();
            ahead_end();
        }
    }
    std::string err = testing::internal::GetCapturedStderr();
    cyc = 0;
    n = state_save(buf, sizeof buf);
    EXPECT_TRUE(std::vector<uint8_t>(buf, buf + n) == before) << "frames ahead were kept as real ones";
    EXPECT_EQ(ahead_n, 0);
    EXPECT_EQ(err, "Aviso: o estado da maquina nao recarrega; --adiante desligado.\n");
}
