// `make native` and `make run` as a player calls them, with paths that hold what a shell or make
// would read as code: the paths reach the programs as they are, and bad input stops before work.
#include <filesystem>

#include <sys/stat.h>

#include "support.h"

namespace fs = std::filesystem;

static bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// A ROM that idles at $C000 with NMIs on, so that its native run has something to do.
static bytes idle_rom(void) {
    bytes prg = prg_with(1, 0xC000, 0xC010);
    put_code(prg, 0xC000, {0xA9, 0x80, 0x8D, 0x00, 0x20, 0xE6, 0x10, 0x4C, 0x05, 0xC0});
    put_code(prg, 0xC010, {0xE6, 0x11, 0x40});
    return ines(prg, {}, 0);
}

// make from the source folder, without its package check (the suite's build has had it)
static run_result make(const std::vector<std::string> &args, int prebuilt) {
    std::vector<std::string> a = {"-s", "-C", TEMBRIXO_SOURCE_DIR, "-o", "deps"};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<std::string> env = {"NATIVE_QUICK=1"};
    if (prebuilt) {
        env.push_back(std::string("NATIVE_HEADLESS=") + TEMBRIXO_HEADLESS);
        env.push_back(std::string("NATIVE_RECOMP=") + TEMBRIXO_RECOMP);
    }
    return run_program("make", a, env);
}

// Text that runs a command if a shell or make ever reads it as code.
static const char PLANT[] = "$(touch planted-1)`touch planted-2`$(shell touch planted-3)";

static void expect_nothing_planted(const std::string &where) {
    for (const char *f : {"planted-1", "planted-2", "planted-3"}) {
        for (const std::string &dir : {std::string(TEMBRIXO_SOURCE_DIR), where}) {
            EXPECT_FALSE(file_exists(dir + "/" + f)) << dir << "/" << f;
            std::error_code ec;
            fs::remove(dir + "/" + f, ec);
        }
    }
}

TEST(NativeMake, AnyPathReachesTheProgramsWhole) {
    std::string dir = scratch_dir();
    std::string build = dir + "/my build";
    std::string games = dir + "/games 'quoted' \"double\" " + PLANT + " ; # \\ \nsecond line";
    fs::create_directories(games);
    std::string rom = games + "/My Game; #1 \\ 'x' " + PLANT + ".nes";
    std::string input = games + "/play ;#\\ " + PLANT + ".txt";
    write_file(rom, idle_rom());
    write_file(input, text("1 -\n10 START\n12 -\n"));
    run_result r = make({"native", "JOBS=2", "BUILD=" + build, "ROM=" + rom, "INPUT=" + input, "FRAMES=030"}, 1);
    expect_nothing_planted(dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[native] 30 quadros identicos | ciclos nativos: "), std::string::npos) << r.out;
    // the native folder has a plain name; each program's path is printed whole on its own line
    std::string folder;
    for (const auto &e : fs::directory_iterator(build + "/native")) folder = e.path().string();
    std::string name = fs::path(folder).filename().string();
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
              std::string::npos)
        << name;
    std::string program = folder + "/build/tembrixo-headless";
    EXPECT_NE(r.out.find("\n[native] programa: " + program + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_NE(read_text(folder + "/report.txt").find("ROM My Game; #1 %5C 'x' $(touch planted-1)"), std::string::npos);

    // make run hands the same path to the program of its build folder (here the headless one)
    std::string runs = dir + "/run 'build' $x";
    fs::create_directories(runs);
    fs::create_symlink(TEMBRIXO_HEADLESS, runs + "/tembrixo");
    r = run_program("make", {"-s", "-C", TEMBRIXO_SOURCE_DIR, "-o", "run-build", "run", "BUILD=" + runs,
                             "RUNFLAGS=--frames 2  --interp", "ROM=" + rom});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("frames=2 fbhash="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("modo: interpretador"), std::string::npos) << r.err;
    expect_nothing_planted(dir);
}

TEST(NativeMake, BadInputIsRefusedBeforeAnythingIsMadeOrBuilt) {
    struct bad_case {
        const char *name;
        const char *rom;   // "" a good ROM, "text" a file that is no ROM, "fifo" a FIFO
        const char *input; // a script's text, "folder" a folder, or null for none
        const char *frames;
        const char *message; // %s: the scratch folder
        int prebuilt;        // the refusal needs the recompiler, which the suite has built
    };
    // clang-format off
    const bad_case CASES[] = {
        {"no iNES file", "text", nullptr, "30", "Arquivo nao e uma ROM iNES valida.\nA ROM foi recusada; nada foi feito.\n", 1},
        {"a FIFO as the ROM", "fifo", nullptr, "30", "Nao consegui abrir %s/g.nes\n", 0},
        {"frames past 2^31", "", nullptr, "2147483648", "FRAMES invalido: 2147483648 (um numero de 1 a 1000000)\n", 0},
        {"frames past the limit", "", nullptr, "1000001", "FRAMES invalido: 1000001 (um numero de 1 a 1000000)\n", 0},
        {"no frames", "", nullptr, "000", "FRAMES invalido: 000 (um numero de 1 a 1000000)\n", 0},
        {"frames with a command", "", nullptr, "1;touch planted-1", "FRAMES invalido: 1;touch planted-1 (", 0},
        {"a recording to frame 2^31-1", "", "# tembrixo gravacao PRG 00000000\n1 A\n2147483647 -\n", "",
         "O roteiro %s/in.txt vai ate o quadro 2147483647, alem do limite de 1000000 quadros; escolha quantos rodar com FRAMES=N\n", 0},
        {"a recording past 2^32", "", "1 A\n4294967296 -\r\n# the end\n", "",
         "O roteiro %s/in.txt vai ate o quadro 4294967296, alem do limite", 0},
        {"a folder as the script", "", "folder", "", "Nao consegui abrir %s/in.txt\n", 0},
    };
    // clang-format on
    for (const bad_case &c : CASES) {
        std::string dir = scratch_dir();
        std::string rom = dir + "/g.nes", input = dir + "/in.txt", build = dir + "/build";
        if (!std::string(c.rom).compare("fifo"))
            mkfifo(rom.c_str(), 0600);
        else
            write_file(rom, *c.rom ? text("hello, no ROM\n") : idle_rom());
        std::vector<std::string> args = {"native", "JOBS=2", "BUILD=" + build, "ROM=" + rom,
                                         "FRAMES=" + std::string(c.frames)};
        if (c.input && !std::string(c.input).compare("folder"))
            fs::create_directory(input);
        else if (c.input)
            write_file(input, text(c.input));
        if (c.input) args.push_back("INPUT=" + input);
        run_result r = make(args, c.prebuilt);
        char msg[512];
        snprintf(msg, sizeof msg, c.message, dir.c_str());
        EXPECT_EQ(r.status, 2) << c.name << ": make's own status for a failed recipe";
        EXPECT_NE(r.err.find(msg), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        // nothing configured, built or made: not even the build folder
        EXPECT_FALSE(fs::exists(build)) << c.name;
        expect_nothing_planted(dir);
    }
}

// A ROM the recompiler refuses is refused by the one the build folder holds already, before
// anything is configured or built there; a script named "-" or "x=y" is read as the file it names.
TEST(NativeMake, RomAndScriptAreCheckedBeforeTheBuild) {
    struct early_case {
        const char *name;
        bytes rom;
        const char *input;   // a script's name in the working folder, or null
        const char *message; // %s: the scratch folder
    };
    bytes mapper4 = idle_rom();
    mapper4[6] = 0x40;
    // a script whose last frame is past the limit is refused once its file is read
    const char *far = "1 A\n2000000 -\n";
    // clang-format off
    const early_case CASES[] = {
        {"mapper 4", mapper4, nullptr, "Mapper 4 nao suportado (so NROM e MMC1).\nA ROM foi recusada; nada foi feito.\n"},
        {"a README", text("# My game\n\nHow to play.\n"), nullptr, "Arquivo nao e uma ROM iNES valida.\n"},
        {"a script named x=y", idle_rom(), "a=b.txt", "O roteiro %s/a=b.txt vai ate o quadro 2000000, alem do limite"},
        {"a script named -", idle_rom(), "-", "O roteiro %s/- vai ate o quadro 2000000, alem do limite"},
    };
    // clang-format on
    for (const early_case &c : CASES) {
        std::string dir = scratch_dir(), build = dir + "/build";
        fs::create_directories(build + "/recomp");
        fs::create_symlink(TEMBRIXO_RECOMP, build + "/recomp/tembrixo-recomp");
        write_file(dir + "/g.nes", c.rom);
        if (c.input) write_file(dir + "/" + c.input, text(far));
        // run from the folder that holds the files, as a player names them there
        run_result r = run_program("env", {"-C", dir, "BUILD=" + build, "JOBS=1", "bash",
                                           std::string(TEMBRIXO_SOURCE_DIR) + "/recomp/native.sh", "g.nes",
                                           c.input ? c.input : "", ""});
        char msg[512];
        snprintf(msg, sizeof msg, c.message, dir.c_str());
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(msg), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        std::vector<std::string> in_build;
        for (const auto &e : fs::directory_iterator(build)) in_build.push_back(e.path().filename().string());
        EXPECT_EQ(in_build, std::vector<std::string>{"recomp"}) << c.name << ": nothing configured or built";
    }
}
