// The recompiler's files: traces read strictly, outputs that replace only its own earlier ones,
// a ROM named as plain text in the unit; and the missing-block trace written in whole lines.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace fs = std::filesystem;

// Copies the string's bytes as they are, with no terminator, so trace bodies with control bytes,
// CR and missing final newlines reach the file unchanged.
static bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

// $C000: LDA #1, STA $10, JSR $C010, unofficial $02, RTI; $C010: LDA $2002, BPL $C010, RTS
static bytes game(void) {
    bytes prg = prg_with(1, 0xC000, 0xC020);
    put_code(prg, 0xC000, {0xA9, 0x01, 0x85, 0x10, 0x20, 0x10, 0xC0, 0x02, 0x40});
    // BPL's offset 0xFB is -5: the BPL sits at $C013 and its next instruction is at $C015, so
    // $C015 - 5 loops back to $C010.
    put_code(prg, 0xC010, {0xAD, 0x02, 0x20, 0x10, 0xFB, 0x60});
    // A lone RTI at the address also given to prg_with. Five instructions at $C000, three at $C010
    // and this one make the nine the passing trace cases expect in the report.
    put_code(prg, 0xC020, {0x40});
    return ines(prg, {}, 0);
}

// TEMBRIXO_RECOMP is the built recompiler's path, set by the build.
static run_result recomp(const std::vector<std::string> &args) { return run_program(TEMBRIXO_RECOMP, args); }

TEST(RecompTrace, EveryLineIsReadWholeAndStrictlyWithItsNumber) {
    enum { TEXT, FOLDER, FIFO, ZERO };
    struct trace_case {
        const char *name;
        int kind;         // what stands at the trace's path
        std::string body; // a TEXT trace's bytes
        int status;
        const char *message; // expected in the messages; %s is the trace's path
        const char *counts;  // expected in the report when the run succeeds
    };
    // Lines of over 200000 bytes check that a line is read whole. In the "long good line" case the
    // fourth line is the junk one: the count goes on across the long line, its CR before the LF
    // and the empty line after it.
    const std::string pad(100000, ' ');
    const std::string junk(300, 'x');
    // clang-format off
    const trace_case CASES[] = {
        {"bank past 32 bits", TEXT, "0 C000\n4294967296 8000\n", 1, "%s:2: numero grande demais no rastro", nullptr},
        {"address past 32 bits", TEXT, "0 10000C000\n", 1, "%s:1: numero grande demais no rastro", nullptr},
        {"a huge bank", TEXT, "99999999999999999999999999 C000\n", 1, "%s:1: numero grande demais no rastro", nullptr},
        {"address past 16 bits", TEXT, "0 1C000\n", 1, "%s:1: banco 0 ou endereco 1C000 fora desta ROM", nullptr},
        {"long good line, then a bad one", TEXT, "0 C000\n0" + pad + "C010" + pad + "\r\n\n" + junk + "\n", 1,
         "%s:4: linha de rastro invalida", nullptr},
        {"long bad line, then another", TEXT, junk + junk + "\n0 C000\n", 1, "%s:1: linha de rastro invalida", nullptr},
        {"a lone bank", TEXT, "0 C000\n1\n", 1, "%s:2: linha de rastro invalida", nullptr},
        {"a control byte", TEXT, "0 C000\n0 C0\x01" "0\n", 1, "%s:2: linha de rastro invalida", nullptr},
        {"a folder", FOLDER, "", 1, "Nao consegui abrir %s: nao e um arquivo comum\n", nullptr},
        {"a FIFO", FIFO, "", 1, "Nao consegui abrir %s: nao e um arquivo comum\n", nullptr},
        {"a device", ZERO, "", 1, "Nao consegui abrir %s: nao e um arquivo comum\n", nullptr},
        {"long good lines", TEXT, "0" + pad + "C010\n\t0 C000 \n", 0, "", "instrucoes: 9 (do rastro: 2,"},
        {"a cut last line", TEXT, "0 C010\n1 C0", 0, "Aviso: %s:2: a ultima linha do rastro esta cortada",
         "instrucoes: 9 (do rastro: 1,"},
    };
    // clang-format on
    for (const trace_case &c : CASES) {
        // A fresh folder for each case, so a unit left by an earlier case cannot make the
        // missing-unit check pass or fail.
        std::string dir = scratch_dir();
        write_file(dir + "/g.nes", game());
        std::string trace = dir + "/t.txt";
        if (c.kind == TEXT) write_file(trace, text(c.body));
        if (c.kind == FOLDER) fs::create_directory(trace);
        if (c.kind == FIFO) {
            // Nothing ever writes to this FIFO, so the case ends only if the recompiler refuses it
            // without waiting for a writer.
            ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
        }
        // The path itself is replaced, so the %s in the expected message names /dev/zero, an
        // endless character device.
        if (c.kind == ZERO) trace = "/dev/zero";
        run_result r = recomp({dir + "/g.nes", "--trace", trace, "-o", dir + "/u.cpp", "--report", dir + "/r.txt"});
        char msg[512];
        // The only conversion in the messages is %s; the paths here are far shorter than the
        // 512-byte buffer.
        snprintf(msg, sizeof msg, c.message, trace.c_str());
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        // An empty expected message matches any output, because find("") returns 0.
        EXPECT_NE(r.err.find(msg), std::string::npos) << c.name << ": " << r.err;
        if (c.status == 0) {
            EXPECT_NE(read_text(dir + "/r.txt").find(c.counts), std::string::npos) << c.name;
            // Only for an empty expected message is it also checked that no warning at all was
            // given.
            if (!*c.message) {
                EXPECT_EQ(r.err.find("Aviso"), std::string::npos) << c.name << ": " << r.err;
            }
        } else {
            // A refused trace must stop the run before any unit is written.
            EXPECT_FALSE(file_exists(dir + "/u.cpp")) << c.name;
        }
    }
}

TEST(RecompOutput, ReplacesOnlyItsOwnEarlierUnitAndReport) {
    std::string dir = scratch_dir();
    write_file(dir + "/g.nes", game());
    write_file(dir + "/t.txt", text("0 C010\n"));
    std::vector<std::string> run = {dir + "/g.nes", "--trace",  dir + "/t.txt", "-o",
                                    dir + "/u.cpp", "--report", dir + "/r.txt"};
    // This first run gives the bytes that every later accepted run must reproduce exactly.
    ASSERT_EQ(recomp(run).status, 0);
    bytes unit = read_file(dir + "/u.cpp"), report = read_file(dir + "/r.txt");

    // a unit from before its head's present words is still ours, and is replaced
    std::string old = "// native blocks for g.nes (PRG 16 KB, FNV-1a 00000000), made by tembrixo-recomp.\n";
    write_file(dir + "/u.cpp", text(old));
    run_result r = recomp(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/u.cpp"), unit);

    struct out_case {
        const char *name;
        const char *out;    // what -o names, relative to dir
        const char *report; // what --report names
        const char *message;
    };
    write_file(dir + "/g.nes.sav", bytes(8192, 0x5A));
    write_file(dir + "/notes.cpp", text("int main() { return 0; }\n"));
    write_file(dir + "/empty.txt", {});
    write_file(dir + "/other.cpp", text(old));
    fs::create_symlink(dir + "/other.cpp", dir + "/link.cpp");
    fs::create_directory(dir + "/folder");
    // "again" points back at dir itself, so again/new.cpp and new.cpp are one path under two
    // spellings.
    fs::create_directory_symlink(dir, dir + "/again");
    // hard.txt and r.txt are one file under two names, which comparing names alone would not
    // reveal.
    fs::create_hard_link(dir + "/r.txt", dir + "/hard.txt");
    // clang-format off
    const out_case CASES[] = {
        {"-o is the ROM", "g.nes", "r.txt", "Nao consegui criar %s/g.nes: o arquivo que ja esta ali nao e uma unidade"},
        {"--report is the ROM", "u.cpp", "g.nes", "Nao consegui criar %s/g.nes: o arquivo que ja esta ali nao e um relatorio"},
        {"--report is the save", "u.cpp", "g.nes.sav", "Nao consegui criar %s/g.nes.sav: o arquivo que ja esta ali nao e um relatorio"},
        {"-o is someone's source", "notes.cpp", "r.txt", "Nao consegui criar %s/notes.cpp: o arquivo que ja esta ali"},
        {"--report is a unit", "u.cpp", "other.cpp", "Nao consegui criar %s/other.cpp: o arquivo que ja esta ali nao e um relatorio"},
        {"-o is an empty file", "empty.txt", "r.txt", "Nao consegui criar %s/empty.txt: o arquivo que ja esta ali"},
        {"-o is a link to a unit", "link.cpp", "r.txt", "Nao consegui criar %s/link.cpp: ali ha um link"},
        {"-o is a folder", "folder", "r.txt", "Nao consegui criar %s/folder: ali ha algo que nao e um arquivo comum"},
        {"both are one file", "u.cpp", "./u.cpp", "A unidade e o relatorio precisam de arquivos diferentes"},
        {"one new file, once through a linked folder", "new.cpp", "again/new.cpp", "A unidade e o relatorio precisam de arquivos diferentes"},
        {"one report by two hard links", "r.txt", "hard.txt", "A unidade e o relatorio precisam de arquivos diferentes"},
        {"-o in a missing folder", "nope/u.cpp", "r.txt", "Nao consegui criar %s/nope/u.cpp\n"},
    };
    // clang-format on
    for (const out_case &c : CASES) {
        std::set<std::string> before = names_in(dir);
        std::vector<bytes> kept;
        for (const std::string &f : before)
            kept.push_back(fs::is_regular_file(dir + "/" + f) ? read_file(dir + "/" + f) : bytes());
        r = recomp(
            {dir + "/g.nes", "--trace", dir + "/t.txt", "-o", dir + "/" + c.out, "--report", dir + "/" + c.report});
        char msg[512];
        snprintf(msg, sizeof msg, c.message, dir.c_str());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(msg), std::string::npos) << c.name << ": " << r.err;
        // nothing changed, nothing left behind: the earlier unit and report stay as they were
        EXPECT_EQ(names_in(dir), before) << c.name;
        size_t k = 0;
        for (const std::string &f : before) {
            if (fs::is_regular_file(dir + "/" + f)) {
                EXPECT_EQ(read_file(dir + "/" + f), kept[k]) << c.name << ": " << f;
            }
            k++;
        }
        // The link itself must not have been replaced by a regular file.
        EXPECT_TRUE(fs::is_symlink(dir + "/link.cpp")) << c.name;
    }
    // Several cases name r.txt as the report next to a refused -o, so the refusal must come before
    // either output is written.
    EXPECT_EQ(read_file(dir + "/r.txt"), report);
}

TEST(RecompOutput, TheUnitNamesItsRomByPlainFileNameOnly) {
    std::string dir = scratch_dir();
    // The folder's newline and C text must not reach the unit, which names the ROM by its file
    // name only.
    std::string folder = dir + "/games\nint planted_by_folder = 1;";
    fs::create_directory(folder);
    std::string name = "x\nint planted = 1; \xC3\xA9 ?\?= %41 \\";
    const std::string plain = "x%0Aint planted = 1; %C3%A9 %3F%3F= %2541 %5C";
    write_file(folder + "/" + name, game());
    run_result r = recomp({folder + "/" + name, "-o", dir + "/u.cpp", "--report", dir + "/r.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(dir + "/u.cpp");
    ASSERT_GT(lines.size(), 2u);
    const std::string head = "// native blocks made by tembrixo-recomp for " + plain + " (PRG 16 KB";
    EXPECT_EQ(lines[0].substr(0, head.size()), head);
    EXPECT_EQ(lines[1], "// Each function runs one bank's code; every instruction start found is an entry.");
    std::string u = read_text(dir + "/u.cpp");
    // Every byte of the unit is printable ASCII or a newline.
    for (unsigned char c : u) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << (int)c;
    EXPECT_EQ(u.find("planted_by_folder"), std::string::npos);
    // The planted declaration never starts a line of its own.
    EXPECT_EQ(u.find("\nint planted"), std::string::npos);
    // The report names the ROM with the same encoding.
    EXPECT_EQ(lines_of(dir + "/r.txt")[0], "ROM " + plain + ": PRG 16 KB, mapper 0");
}

// A branch out of many waiting loops at once forgets them all on its one line, far longer than
// any fixed buffer of a few hundred bytes: the line must come out whole.
TEST(RecompOutput, ALongLineComesOutWhole) {
    std::string dir = scratch_dir();
    bytes prg = prg_with(1, 0xC000, 0xC100);
    // BEQ sits at $C002, so its target is $C004 + 0x78 = $C07C, the RTS placed after the loops.
    bytes code = {0xA5, 0x10, 0xF0, 0x78}; // LDA $10; BEQ past every loop
    const int LOOPS = 60;
    for (int k = 0; k < LOOPS; k++) {
        // Each BNE's target is $C000: for the first, at offset 4, the offset is -6 (0xFA), and
        // $C006 - 6 = $C000.
        int back = -(int)(code.size() + 2);
        code.push_back(0xD0); // BNE $C000
        code.push_back((uint8_t)back);
    }
    code.push_back(0x60);
    // 4 bytes, then 60 branches of 2 bytes, then one RTS: 4 + 120 + 1 = 125 = 0x7D.
    ASSERT_EQ(code.size(), 0x7Du);
    put_code(prg, 0xC000, code);
    put_code(prg, 0xC100, {0x40});
    write_file(dir + "/g.nes", ines(prg, {}, 0));
    run_result r = recomp({dir + "/g.nes", "-o", dir + "/u.cpp"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string beq;
    for (const std::string &l : lines_of(dir + "/u.cpp"))
        if (l.compare(0, 7, "LC002: ") == 0) beq = l;
    EXPECT_GT(beq.size(), 600u);
    // The one line must name all 60 loops, w0 to w59.
    for (int k = 0; k < LOOPS; k++) EXPECT_NE(beq.find("w" + std::to_string(k) + ".n = 0;"), std::string::npos) << k;
    // The line still ends with its disassembly, so it was not cut.
    EXPECT_EQ(beq.substr(beq.size() - 12), "// BEQ $C07C") << beq;
}

TEST(RecompCheck, TellsWhetherTheLoaderTakesTheRom) {
    std::string dir = scratch_dir();
    write_file(dir + "/g.nes", game());
    write_file(dir + "/not.nes", text("hello"));
    EXPECT_EQ(recomp({"--check", dir + "/g.nes"}).status, 0);
    run_result r = recomp({"--check", dir + "/not.nes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Arquivo nao e uma ROM iNES valida.\n");
    // --check writes nothing into the folder.
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"g.nes", "not.nes"}));
}

// The trace is written beside its name and takes it whole at the end of the run, where the
// recompiler reads it line by line; a run killed while it traces (held between frames by a
// frame log that is a FIFO) leaves the earlier trace at the name, never a cut one.
TEST(MissingTrace, ReachesItsNameWholeOrNotAtAll) {
    std::string dir = scratch_dir();
    write_file(dir + "/g.nes", game());
    std::string fifo = dir + "/frames", trace = dir + "/t.txt";
    ASSERT_EQ(run_headless({"--interp", "--frames", "2", "--trace-missing", trace, dir + "/g.nes"}).status, 0);
    std::string earlier = read_text(trace);
    ASSERT_FALSE(earlier.empty());
    // The trace ends in a whole line and starts at bank 0, $C000, and the recompiler reads it
    // without any warning.
    EXPECT_EQ(earlier.back(), '\n');
    EXPECT_EQ(earlier.substr(0, 7), "0 C000\n");
    run_result r = recomp({dir + "/g.nes", "--trace", trace, "-o", dir + "/u.cpp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Aviso"), std::string::npos) << r.err;

    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child blocks opening the FIFO until the parent's fopen opens the other end. With a
        // million frames, it stalls only once the pipe fills.
        execl(TEMBRIXO_HEADLESS, TEMBRIXO_HEADLESS, "--interp", "--frames", "1000000", "--trace-missing", trace.c_str(),
              "--frame-log", fifo.c_str(), (dir + "/g.nes").c_str(), (char *)nullptr);
        // _exit, not exit, keeps the forked child from running the test process's exit handlers
        // and flushing its buffers.
        _exit(127);
    }
    FILE *f = fopen(fifo.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[128];
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    // The second line logs frame 2, so tracing is under way when the child is killed.
    EXPECT_EQ(strncmp(line, "2 ", 2), 0) << line;
    int beside = 0;
    // While the run is alive, a file named t.txt.<something> stands beside the trace.
    for (const std::string &n : names_in(dir)) beside |= n.compare(0, 6, "t.txt.") == 0;
    EXPECT_TRUE(beside) << "the trace is written beside its name";
    kill(pid, SIGKILL);
    fclose(f);
    // Reaping after the kill keeps no zombie and makes sure the child is gone before the trace is
    // read.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(read_text(trace), earlier) << "a killed run leaves the earlier trace at the name";
}

// A trace that cannot be written whole fails the run, as every output does: a device is refused
// before the run, and a write that fails (a full disk) is said once with the file's name.
TEST(MissingTrace, AFailedWriteIsSaidOnceAndFailsTheRun) {
    std::string dir = scratch_dir(), trace = dir + "/t.txt";
    write_file(dir + "/g.nes", game());
    // /dev/full is refused before any frame runs, with the single line checked below.
    run_result r = run_headless({"--interp", "--frames", "3", "--trace-missing", "/dev/full", dir + "/g.nes"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Nao gravo por cima de /dev/full: nao e um arquivo comum.\n");
    write_file(dir + "/slide.nes", ines(prg_with(1, 0xC000, 0xC000), {}, 0)); // some 8000 lines of trace
    // Ignoring SIGXFSZ makes writes past the 4-block file-size limit fail with an error instead of
    // killing the process. exec then runs the headless program with the remaining arguments as $0
    // and $@.
    r = run_program("bash", {"-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"", TEMBRIXO_HEADLESS, "--interp",
                             "--frames", "3", "--trace-missing", trace, dir + "/slide.nes"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string said = "Nao consegui gravar " + trace + "\n";
    size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    // No second copy of the message after the first, so the failure is said once.
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("frames=3 "), std::string::npos) << "the run goes on to its end\n" << r.err;
    // The failed trace is not moved to the name, and no earlier trace existed there.
    EXPECT_FALSE(file_exists(trace)) << "no cut trace takes the name";
}
