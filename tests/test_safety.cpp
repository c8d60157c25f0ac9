// Nothing lost, nothing hung: the stored copy known by its bytes, odd files refused at once,
// hostile states refused whole, files made exclusively, the data folder's place and the options.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core.h"
#include "desk.h"
#include "files.h"
#include "runner.h"
#include "state.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// A battery game that writes its mark at $6001 on every NMI.
bytes battery_game(uint8_t mark) {
    bytes prg = prg_with(1, 0xC000, 0xC008);
    put_code(prg, 0xC000,
             {0xA9, 0x80, 0x8D, 0x00, 0x20, 0x4C, 0x05, 0xC0, // NMIs on, spin
              0xA9, mark, 0x8D, 0x01, 0x60, 0x40});           // LDA mark, STA $6001, RTI
    return ines(prg, {}, 0x02);
}

std::string own_name(const std::string &data, const bytes &game) {
    uint32_t size = game[4] * 16384u;
    char name[64];
    snprintf(name, sizeof name, "saves/%08X-%u.sav", fnv1a(game.data() + 16, size, FNV_BASIS), size >> 10);
    return data + name;
}

// Runs the game in this process as the stored copy of data, as a start with a ROM path does.
void start_in_process(const std::string &rom, const std::string &data) {
    static char path[PATH_CAP], stored[PATH_CAP];
    core_power();
    snprintf(path, sizeof path, "%s", rom.c_str());
    ASSERT_EQ(load_rom(path), 1);
    stored_copy_path(data.c_str(), stored, sizeof stored);
    take_game(path, sizeof path, stored, data.c_str(), 0);
}

void later_mtime(const std::string &path, int seconds) {
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

} // namespace

// A touch or a same-bytes rewrite of the stored copy leaves the running game's saves in its slot;
// another instance that puts another game there sends them to the game's own name.
TEST(StoredCopy, KnownByItsBytes) {
    std::string dir = scratch_dir(), data = dir + "/data/";
    fs::create_directories(data);
    bytes a = battery_game(0xAA), b = battery_game(0xBB);
    write_file(dir + "/a.nes", a);
    write_file(dir + "/b.nes", b);
    std::string stored = data + "tembrixo.nes";
    start_in_process(dir + "/a.nes", data);
    ASSERT_EQ(read_file(stored), a);

    struct change {
        const char *name;
        void (*act)(const std::string &stored, const std::string &dir);
    };
    // clang-format off
    const change SAME[] = {
        {"touch", [](const std::string &s, const std::string &) { later_mtime(s, 5); }},
        {"rewrite with the same bytes",
         [](const std::string &s, const std::string &d) {
             write_file(d + "/again", read_file(s));
             fs::rename(d + "/again", s);
             later_mtime(s, 9);
         }},
    };
    // clang-format on
    uint8_t v = 1;
    for (const change &c : SAME) {
        c.act(stored, dir);
        wr(0x6000, v);
        save_sav();
        ASSERT_TRUE(file_exists(stored + ".sav")) << c.name;
        EXPECT_EQ(read_file(stored + ".sav")[0], v) << c.name << ": the save stays in the stored copy's slot";
        EXPECT_FALSE(file_exists(own_name(data, a))) << c.name << ": no second save of the same game";
        v++;
    }

    // another instance takes the stored copy for another game
    run_result r = run_headless({"--data-dir", data, "--frames", "1", dir + "/b.nes"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(stored), b);
    wr(0x6000, 77);
    save_sav();
    ASSERT_TRUE(file_exists(own_name(data, a)));
    EXPECT_EQ(read_file(own_name(data, a))[0], 77) << "A's later save goes to A's own name";
    if (file_exists(stored + ".sav")) {
        EXPECT_EQ(read_file(stored + ".sav")[1], 0xBB) << "B's slot holds B's data";
    }
    battery = 0;
}

// Where a game's save stands twice, in the slot and under its own name, the newer one is the player's.
TEST(StoredCopy, NewestSaveIsNeverReplacedByAnOlderOne) {
    std::string dir = scratch_dir(), data = dir + "/data/";
    fs::create_directories(data + "saves");
    bytes a = battery_game(0xAA), b = battery_game(0xBB);
    write_file(dir + "/b.nes", b);
    std::string stored = data + "tembrixo.nes";
    bytes old_sav(8192, 0), new_sav(8192, 0);
    old_sav[0] = 5;
    new_sav[0] = 9;

    // started from the stored copy: the newer save under its own name is the one loaded
    write_file(stored, a);
    write_file(stored + ".sav", old_sav);
    write_file(own_name(data, a), new_sav);
    later_mtime(own_name(data, a), 10);
    run_result r = run_headless({"--data-dir", data, "--frames", "1", "--mem-dump", dir + "/m"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/m")[2048], 9) << "the game starts from its newest save";

    // another game takes the stored copy: the older slot save does not overwrite the newer one
    write_file(stored + ".sav", old_sav);
    write_file(own_name(data, a), new_sav);
    later_mtime(own_name(data, a), 20);
    r = run_headless({"--data-dir", data, "--frames", "1", dir + "/b.nes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(own_name(data, a))[0], 9) << "the newest save stays";
}

namespace {

// Bounded: a program that waits on an odd file fails the test with status 124 instead of stalling it.
run_result run_limited(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"20", TEMBRIXO_HEADLESS};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("timeout", all);
}

} // namespace

// Every file the program reads or writes for the player is opened without waiting: a FIFO with
// nobody at the other end is refused, or read as empty, at once.
TEST(OddFiles, FifosAreNeverWaitedOn) {
    std::string dir = scratch_dir(), game = dir + "/g.nes", fifo = dir + "/fifo";
    write_file(game, battery_game(0x10));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct fifo_case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // clang-format off
    const fifo_case CASES[] = {
        {"state to load", {"--state-in", fifo, "--frames", "1", game}, 1, "Nao consegui abrir " + fifo + "\n"},
        {"frame log", {"--frame-log", fifo, "--frames", "1", game}, 1, "Nao consegui criar " + fifo + "\n"},
        {"instruction log", {"--cpu-log", fifo, "--frames", "1", game}, 1, "Nao consegui criar " + fifo + "\n"},
        {"memory dump", {"--mem-dump", fifo, "--frames", "1", game}, 1, "Nao consegui criar " + fifo + "\n"},
        {"sound", {"--wav", fifo, "--frames", "1", game}, 1, "Nao consegui criar " + fifo + "\n"},
        {"input script with no writer", {"--input", fifo, "--frames", "1", game}, 0, ""},
        {"trace", {"--trace-missing", fifo, "--frames", "1", game}, 0, ""},
        {"picture dump", {"--dump", fifo, "--frames", "1", game}, 0, ""},
    };
    // clang-format on
    for (const fifo_case &c : CASES) {
        run_result r = run_limited(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.status)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        else
            EXPECT_EQ(r.err.find("Nao"), std::string::npos) << c.name << "\n" << r.err;
        struct stat st;
        EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.name << ": left as it was";
    }

    // with a reader at the other end, a log is written into the FIFO as a stream
    std::string got;
    std::thread reader([&] { got = read_text(fifo); }); // blocks in its open until a writer comes
    run_result r;
    for (int i = 0; i < 200; i++) { // until the reader has opened its end
        r = run_limited({"--frame-log", fifo, "--frames", "3", game});
        if (r.status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 3) << got;
}

namespace {

void put32(bytes &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = (uint8_t)(v >> (8 * i));
}

// Where a field stands in the loaded game's states, as the units' tables lay them out.
st_place place_of(const char *name) {
    st_place p{};
    EXPECT_EQ(state_place(name, &p), 1) << "no field named " << name;
    return p;
}

// A state with named fields changed and its checksum made right again, as a crafted file would be.
bytes patched(bytes s, const std::vector<std::pair<const char *, uint64_t>> &fields) {
    for (const auto &f : fields) {
        st_place p = place_of(f.first);
        for (uint32_t i = 0; i < p.size && p.at + i < s.size(); i++) s[p.at + i] = (uint8_t)(f.second >> (8 * i));
    }
    put32(s, s.size() - 4, fnv1a(s.data(), s.size() - 4, FNV_BASIS));
    return s;
}

// A state the test loads, or 0 when it refuses it; a refusal leaves the machine as it was.
int loads(const bytes &s, const char *what) {
    bytes before(STATE_MAX), after(STATE_MAX);
    uint32_t n0 = state_save(before.data(), STATE_MAX);
    testing::internal::CaptureStderr();
    int ok = state_load(s.data(), (uint32_t)s.size(), "hostil");
    std::string err = testing::internal::GetCapturedStderr();
    uint32_t n1 = state_save(after.data(), STATE_MAX);
    if (ok) {
        EXPECT_EQ(bytes(after.begin(), after.begin() + n1), s) << what << ": taken whole";
        return 1;
    }
    EXPECT_EQ(err, "Estado danificado ou incompleto: hostil\n") << what;
    EXPECT_EQ(bytes(after.begin(), after.begin() + n1), bytes(before.begin(), before.begin() + n0))
        << what << ": the machine as it was";
    return 0;
}

// The battery game of these tests, loaded in this process, and a state of it after 30 frames.
bytes loaded_game_state(const std::string &dir) {
    std::string game = dir + "/g.nes", st = dir + "/s.estado";
    write_file(game, battery_game(0x20));
    run_result r = run_headless({"--frames", "30", "--state-out", st, game});
    EXPECT_EQ(r.status, 0) << r.err;
    bytes good = read_file(st);
    core_power();
    static char path[PATH_CAP];
    snprintf(path, sizeof path, "%s", game.c_str());
    EXPECT_EQ(load_rom(path), 1);
    power_on();
    EXPECT_EQ(state_load(good.data(), (uint32_t)good.size(), "s"), 1);
    return good;
}

} // namespace

// Hostile states, each with a right checksum: every field the units could not reach is refused
// before the machine runs on it, and the machine stays as it was.
TEST(HostileStates, EveryFieldOutOfReachIsRefused) {
    bytes good = loaded_game_state(scratch_dir());
    ASSERT_GT(good.size(), 300u);
    struct hostile {
        const char *name;
        std::vector<std::pair<const char *, uint64_t>> fields;
        int ok;
    };
    // clang-format off
    const hostile CASES[] = {
        {"CPU cycles past any instruction", {{"cyc", 0x80000000u}}, 0},
        {"CPU cycles that freeze the run", {{"cyc", 0x7FFFFF00u}}, 0},
        {"CPU cycles of an instruction", {{"cyc", 4}}, 1},
        {"4-step count past the last step", {{"fc_cyc", 37000}, {"fc_mode", 0}, {"fc_step", 0}}, 0},
        {"4-step count past its step 3", {{"fc_cyc", 30000}, {"fc_mode", 0}, {"fc_step", 3}}, 0},
        {"5-step count before its step 3", {{"fc_cyc", 30000}, {"fc_mode", 1}, {"fc_step", 3}}, 1},
        {"count behind the step already taken", {{"fc_cyc", 100}, {"fc_mode", 0}, {"fc_step", 2}}, 0},
        {"count between steps 1 and 2", {{"fc_cyc", 14000}, {"fc_mode", 0}, {"fc_step", 1}}, 1},
        {"count at its next step", {{"fc_cyc", 7457}, {"fc_mode", 0}, {"fc_step", 0}}, 0},
        {"negative count", {{"fc_cyc", 0xFFFFFFFFu}, {"fc_mode", 0}, {"fc_step", 0}}, 0},
        {"step 4", {{"fc_cyc", 100}, {"fc_step", 4}}, 0},
        {"mode 2", {{"fc_cyc", 100}, {"fc_step", 0}, {"fc_mode", 2}}, 0},
        {"a channel flag of 2", {{"pl[0].enabled", 2}}, 0},
        {"a channel flag of 1", {{"pl[0].enabled", 1}}, 1},
        {"the second pulse's duty past its table", {{"pl[1].duty", 4}}, 0},
        {"the triangle's step past its table", {{"tri.seq", 32}}, 0},
        {"a filter output that is no number", {{"hp_y", 0x7FF8000000000000u}}, 0},
        {"a filter output far past the mix", {{"hp_x", 0x40A0000000000000u}}, 0}, // 2048.0
        {"an interrupt flag of 2", {{"fI", 2}}, 0},
        {"a line past the frame", {{"scanline", 262}}, 0},
        {"the spare byte, never read", {{"cpu_spare", 0xFF}}, -1},
    };
    // clang-format on
    for (const hostile &c : CASES) {
        bytes s = patched(good, c.fields);
        if (c.ok >= 0) {
            EXPECT_EQ(loads(s, c.name), c.ok) << c.name;
        } else { // loads, and the spare byte is written 0 again
            ASSERT_EQ(state_load(s.data(), (uint32_t)s.size(), "s"), 1) << c.name;
            bytes again(STATE_MAX);
            again.resize(state_save(again.data(), STATE_MAX));
            EXPECT_EQ(again, good) << c.name;
        }
        ASSERT_EQ(state_load(good.data(), (uint32_t)good.size(), "s"), 1);
    }
    battery = 0;
}

// Every field whose table gives a range: a value just outside is refused, the bounds are taken
// (a double's bounds themselves are outside), wherever the field stands.
TEST(HostileStates, EveryRangedFieldHoldsItsBounds) {
    bytes good = loaded_game_state(scratch_dir());
    static st_place all[256];
    uint32_t n = state_places(all, 256);
    ASSERT_LE(n, 256u);
    int ranged = 0;
    for (uint32_t i = 0; i < n; i++) {
        const st_place &p = all[i];
        for (uint32_t j = 0; j < i; j++) EXPECT_STRNE(p.name, all[j].name) << "two fields of one name";
        if (!p.ranged) continue;
        ranged++;
        std::vector<std::pair<uint64_t, int>> tries;
        if (p.kind == ST_F64) {
            double in[2] = {(double)p.lo + 0.5, (double)p.hi - 0.5}, out[2] = {(double)p.lo, (double)p.hi};
            for (int k = 0; k < 2; k++) {
                uint64_t b;
                memcpy(&b, &in[k], 8);
                tries.push_back({b, 1});
                memcpy(&b, &out[k], 8);
                tries.push_back({b, 0});
            }
        } else {
            uint64_t mask = p.size == 8 ? ~0ull : (1ull << (8 * p.size)) - 1;
            tries = {{(uint64_t)p.hi & mask, 1},
                     {(uint64_t)(p.hi + 1) & mask, 0},
                     {(uint64_t)p.lo & mask, 1},
                     {(uint64_t)(p.lo - 1) & mask, 0}};
        }
        // the sequencer's step and mode must also agree with its count, which the test keeps
        int bound_free = strcmp(p.name, "fc_step") && strcmp(p.name, "fc_mode");
        for (const auto &t : tries) {
            if (t.second && !bound_free) continue;
            std::string what = std::string(p.name) + " = " + std::to_string(t.first);
            EXPECT_EQ(loads(patched(good, {{p.name, t.first}}), what.c_str()), t.second) << what;
            ASSERT_EQ(state_load(good.data(), (uint32_t)good.size(), "s"), 1);
        }
    }
    EXPECT_GT(ranged, 0);
    battery = 0;
}

// The lock beside the stored copy is a file of the program's own: a link or a FIFO planted at its
// name is replaced, never followed and never a reason to go on without the lock.
TEST(OddFiles, ALinkAtTheLockIsReplaced) {
    std::string dir = scratch_dir(), data = dir + "/data/", game = dir + "/g.nes";
    fs::create_directories(data);
    write_file(game, battery_game(0x30));
    std::string lock = data + "tembrixo.nes.lock", target = dir + "/elsewhere";
    const char *KINDS[] = {"dangling link", "link to a file", "fifo"};
    for (const char *kind : KINDS) {
        fs::remove(lock);
        fs::remove(target);
        if (!strcmp(kind, "fifo"))
            ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
        else
            fs::create_symlink(target, lock);
        if (!strcmp(kind, "link to a file")) write_file(target, bytes(10, 7));
        run_result r = run_limited({"--data-dir", data, "--frames", "1", game});
        ASSERT_EQ(r.status, 0) << kind << "\n" << r.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock))) << kind << ": the lock is a file of its own";
        if (!strcmp(kind, "link to a file"))
            EXPECT_EQ(read_file(target), bytes(10, 7)) << kind;
        else
            EXPECT_FALSE(file_exists(target)) << kind << ": nothing made at the link's target";
    }
}

TEST(DataFolder, XdgDataHomeOnlyWhenAbsolute) {
    struct xdg_case {
        const char *xdg, *home, *want;
    };
    // clang-format off
    const xdg_case CASES[] = {
        {"/x/data", "/home/p", "/x/data/tembrixo/"},
        {nullptr, "/home/p", "/home/p/.local/share/tembrixo/"},
        {"", "/home/p", "/home/p/.local/share/tembrixo/"},
        {"rel/data", "/home/p", "/home/p/.local/share/tembrixo/"},
        {"./data", "/home/p", "/home/p/.local/share/tembrixo/"},
        {"", "", ""},
        {nullptr, nullptr, ""},
        {"", "relative/home", ""},
    };
    // clang-format on
    for (const xdg_case &c : CASES) {
        char out[PATH_CAP];
        int ok = xdg_data_dir(c.xdg, c.home, out, (int)sizeof out);
        EXPECT_STREQ(out, c.want) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
        EXPECT_EQ(ok, c.want[0] != 0);
    }
    char tiny[20];
    EXPECT_EQ(xdg_data_dir("/a/very/long/folder/name", "/h", tiny, (int)sizeof tiny), 0) << "cut short: no folder";
    EXPECT_STREQ(tiny, "");
}

// The headless program takes no argument it does not know for the ROM's name: a mistyped option,
// or one only the desktop programs have, is refused before anything runs.
TEST(HeadlessOptions, UnknownAndDesktopOnlyOptionsAreRefused) {
    std::string dir = scratch_dir(), game = dir + "/g.nes", out = dir + "/x";
    write_file(game, battery_game(0x40));
    struct option_case {
        std::vector<std::string> args;
        std::string err;
    };
    // clang-format off
    const option_case CASES[] = {
        {{"--statee-out", out, game}, "Opcao desconhecida: --statee-out (veja --help)\n"},
        {{"--frames", "1", "-x", game}, "Opcao desconhecida: -x (veja --help)\n"},
        {{"--gravar", out, "--frames", "1", game}, "A opcao --gravar e so dos programas com janela.\n"},
        {{"--inteiro", "--frames", "1", game}, "A opcao --inteiro e so dos programas com janela.\n"},
        {{"--frames", "1", game, "--state-out"}, "A opcao --state-out precisa de um valor.\n"},
    };
    // clang-format on
    for (const option_case &c : CASES) {
        run_result r = run_limited(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(file_exists(out)) << c.err;
        EXPECT_FALSE(file_exists(game + ".sav")) << c.err << ": nothing ran";
    }
    run_result r = run_limited({"--frames", "1", "--interp", "--trocar-rom", "--fullscreen", "--scale", "2", game});
    EXPECT_EQ(r.status, 0) << "the Runner's own options still pass\n" << r.err;
}

// A script or a recording saved with a byte-order mark plays as one without it.
TEST(InputScript, ByteOrderMarkAtTheStartIsSkipped) {
    std::string dir = scratch_dir(), game = dir + "/g.nes";
    write_file(game, battery_game(0x50));
    const std::string BOM = "\xEF\xBB\xBF";
    struct bom_case {
        const char *name;
        std::string text;
        int status;
    };
    // clang-format off
    const bom_case CASES[] = {
        {"script", BOM + "1 A\n3 B\n", 0},
        {"recording header", BOM + "# tembrixo gravacao PRG 00000000\n1 A\n", 0},
        {"a mark alone", BOM, 0},
        {"a mark on line 2 is no text of a script", "1 A\n" + BOM + "2 B\n", 1},
    };
    // clang-format on
    for (const bom_case &c : CASES) {
        std::string in = dir + "/in.txt";
        write_file(in, bytes(c.text.begin(), c.text.end()));
        run_result r = run_limited({"--input", in, "--frames", "3", "--frame-log", dir + "/log", game});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        if (c.status) continue;
        std::string plain = c.text.substr(3);
        write_file(in, bytes(plain.begin(), plain.end()));
        bytes with = read_file(dir + "/log");
        run_result r2 = run_limited({"--input", in, "--frames", "3", "--frame-log", dir + "/log", game});
        EXPECT_EQ(r2.status, 0) << r2.err;
        EXPECT_EQ(read_file(dir + "/log"), with) << c.name << ": the same frames";
        EXPECT_EQ(r.err, r2.err) << c.name;
    }
}

// A PID that no process has now: a child's, once it has ended.
static std::string dead_pid(void) {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return std::to_string(pid);
}

// What killed runs left is cleared at the next start, in the data folder and beside a ROM run
// with none; a temporary file that a running instance holds or whose maker still runs, and any
// file of another program or kind, stays.
TEST(StoredCopy, StaleTemporaryFilesAreCleared) {
    std::string dir = scratch_dir(), data = dir + "/data/", game = dir + "/g.nes";
    fs::create_directories(data + "saves");
    write_file(game, battery_game(0x60));
    std::string dead = dead_pid(), live = std::to_string(getpid());
    const std::string STALE[] = {data + "tembrixo.nes.tembrixo-" + dead + "-0badf00d.tmp",
                                 data + "tembrixo.nes.sav.tembrixo-" + dead + "-00000001.tmp",
                                 data + "saves/0A0B0C0D-16.sav.tembrixo-" + dead + "-12345678.tmp",
                                 data + "1234abcd-0.estado.tembrixo-" + dead + "-ffffffff.tmp",
                                 game + ".sav.tembrixo-" + dead + "-0000abcd.tmp"};
    const std::string KEPT[] = {data + "notas.tmp",
                                data + "tembrixo.nes.sav.tembrixo-x-12345678.tmp",
                                data + "meu.txt",
                                data + "report.docx." + dead + "-00000000.tmp",
                                data + "report.docx.1-00000000.tmp",
                                data + "tembrixo.nes.sav.tembrixo-" + live + "-00000002.tmp",
                                game + ".sav.tembrixo-" + live + "-00000003.tmp",
                                dir + "/report.docx.1-00000000.tmp",
                                dir + "/g.nes.sav." + dead + "-00000004.tmp"};
    for (const std::string &p : STALE) write_file(p, bytes(5, 1));
    for (const std::string &p : KEPT) write_file(p, bytes(5, 2));
    std::string held = data + "tembrixo.nes.sav.tembrixo-" + dead + "-abcdef01.tmp";
    write_file(held, bytes(5, 3));
    int fd = open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0); // as a running instance holds the file it writes

    pid_t pid = fork();
    if (pid == 0) { // the holder lives on in another process, as another instance would
        pause();
        _exit(0);
    }
    close(fd);
    run_result r = run_limited({"--data-dir", data, "--frames", "1", game});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_limited({"--frames", "1", game}); // no data folder: the save lives beside the ROM
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &p : STALE) EXPECT_FALSE(file_exists(p)) << p;
    for (const std::string &p : KEPT) EXPECT_TRUE(file_exists(p)) << p;
    EXPECT_TRUE(file_exists(held)) << "held by a running instance";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    r = run_limited({"--data-dir", data, "--frames", "1", game});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(held)) << "once its holder has ended";
}

// --trocar-rom asks for a ROM even when the stored copy cannot be removed (a read-only folder).
TEST(StoredCopy, ChangeRomAlwaysAsks) {
    std::string dir = scratch_dir(), data = dir + "/ro/";
    fs::create_directories(data);
    if (geteuid() != 0 || mount("tembrixo-test", data.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "needs a file system that can be made read-only";
    struct unmount {
        std::string at;
        ~unmount() { umount(at.c_str()); }
    } undo = {data};
    std::string stored = data + "tembrixo.nes", picked = dir + "/picked.nes";
    write_file(stored, battery_game(0x61));
    write_file(picked, battery_game(0x62));
    ASSERT_EQ(mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    run_result r =
        run_limited({"--data-dir", data, "--trocar-rom", "--pick", picked, "--frames", "2", "--mem-dump", dir + "/m"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/m")[2048 + 1], 0x62) << "the picked game runs, not the stored copy\n" << r.err;
    r = run_limited({"--data-dir", data, "--trocar-rom", "--frames", "2"});
    EXPECT_EQ(r.status, 1) << "cancelled picker: nothing to run\n" << r.err;
}

// A refusal's note is the first clause of the loader's message, cut to what the picture has room for.
TEST(Notes, ARefusalShowsItsReasonShortened) {
    const std::string LONG = "Nao consegui abrir /um/caminho/muito/comprido/ate/a/rom.nes\n";
    const struct {
        std::string why, note;
    } CASES[] = {
        {"Mapper 4 nao suportado (so NROM e MMC1).\n", "Mapper 4 nao suportado"},
        {"Arquivo nao e uma ROM iNES valida.\n", "Arquivo nao e uma ROM iNES valida"},
        {"ROM truncada: o cabecalho pede 40976 bytes e o arquivo tem 100.\n", "ROM truncada"},
        {"ROM sem PRG (tamanho 0): nada para executar.\n", "ROM sem PRG"},
        {LONG, LONG.substr(0, 38) + ".."},
    };
    for (const auto &c : CASES) {
        note_reason(c.why.c_str(), 1000);
        ASSERT_NE(note_now(1000), nullptr);
        EXPECT_EQ(std::string(note_now(1000)), c.note) << c.why;
    }
}

// An output's name that is mistyped as the ROM's, a save's or a script's is refused before the
// run, and the file stays as it was; an earlier output of the same kind or an empty file is
// replaced.
TEST(OddFiles, OutputsReplaceOnlyTheirOwnKind) {
    std::string dir = scratch_dir(), game = dir + "/g.nes", script = dir + "/play.txt", sav = dir + "/g.nes.sav";
    std::string folder = dir + "/pasta";
    bytes rom = battery_game(0x10);
    write_file(game, rom);
    write_file(script, {'1', ' ', 'A', '\n'});
    write_file(sav, bytes(8192, 0x5A));
    fs::create_directory(folder);
    struct out_case {
        const char *option;
        std::string path;
        const char *kind; // the refusal's words, or null when the file is to be replaced
    };
    // clang-format off
    const out_case CASES[] = {
        {"--frame-log", game, "um log de quadros"},
        {"--mem-dump", game, "um despejo de memoria"},
        {"--wav", game, "um WAV"},
        {"--cpu-log", script, "um log de instrucoes"},
        {"--frame-log", sav, "um log de quadros"},
        {"--mem-dump", sav, "um despejo de memoria"},
        {"--frame-log", "/dev/zero", nullptr},
        {"--dump", game, "uma imagem PPM"},
        {"--dump", sav, "uma imagem PPM"},
        {"--trace-missing", game, "um rastro"},
        {"--trace-missing", script, "um rastro"},
        {"--state-out", game, "um estado"},
        {"--state-out", sav, "um estado"},
        {"--state-out", script, "um estado"},
        {"--state-out", folder, nullptr},
        {"--dump", folder, nullptr},
    };
    // clang-format on
    for (const out_case &c : CASES) {
        bytes before = c.kind ? read_file(c.path) : bytes();
        run_result r = run_headless({c.option, c.path, "--frames", "2", game});
        EXPECT_EQ(r.status, 1) << c.option << " " << c.path;
        std::string want = "Nao gravo por cima de " + c.path + ": " +
                           (c.kind ? std::string("o arquivo existe e nao e ") + c.kind : "nao e um arquivo comum") +
                           ".\n";
        EXPECT_EQ(r.err, want) << c.option;
        if (c.kind) {
            EXPECT_EQ(read_file(c.path), before) << c.option << " " << c.path << " left as it was";
        }
    }
    EXPECT_EQ(read_file(game), rom);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"g.nes", "g.nes.sav", "play.txt", "pasta"}));
    // an output of its own kind, or an empty file, is replaced
    std::string log = dir + "/frames.log", mem = dir + "/mem.bin", empty = dir + "/empty", pic = dir + "/p.ppm";
    std::string trace = dir + "/t.txt", state = dir + "/s.estado";
    write_file(empty, {});
    for (int round = 0; round < 2; round++) {
        run_result r = run_headless({"--frame-log", log, "--mem-dump", mem, "--wav", empty, "--dump", pic,
                                     "--trace-missing", trace, "--state-out", state, "--frames", "3", game});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(log).size(), 3u);
        EXPECT_EQ(read_file(mem).size(), 2048u + 8192u);
        EXPECT_EQ(read_file(pic).size(), 15u + 256 * 240 * 3);
        EXPECT_EQ(lines_of(trace).size(), 6u) << "the six instructions of the game";
        EXPECT_EQ(read_file(state).size() > 8, 1);
    }
}

// A write that fails (here the size limit a full disk would set) is said with the file's name
// and the run ends with status 1, never a cut log passed off as whole.
TEST(OddFiles, AFailedWriteOfAnOutputIsSaidAndFails) {
    std::string dir = scratch_dir(), game = dir + "/g.nes";
    write_file(game, ines(prg_with(1, 0xC000, 0xC000), {}, 0)); // a slide through the PRG: a long trace
    for (const char *option :
         {"--frame-log", "--cpu-log", "--wav", "--trace-missing", "--dump", "--mem-dump", "--state-out"}) {
        std::string out = dir + "/out";
        std::remove(out.c_str());
        run_result r = run_program("bash", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", TEMBRIXO_HEADLESS,
                                            option, out, "--frames", "100", game});
        EXPECT_EQ(r.status, 1) << option << "\n" << r.err;
        EXPECT_NE(r.err.find("Nao consegui gravar " + out + "\n"), std::string::npos) << option << "\n" << r.err;
    }
}

// An output that is one of the run's inputs, or another output, however it is spelt (./, a
// linked folder), is refused before the run and every file stays as it was.
TEST(OddFiles, NoOutputIsAnInputOrAnotherOutput) {
    std::string dir = scratch_dir(), game = dir + "/g.nes", link = dir + "/ligada", state = dir + "/s.estado";
    std::string empty = dir + "/vazio.txt", out = dir + "/out";
    write_file(game, battery_game(0x21));
    write_file(empty, {});
    fs::create_directory_symlink(dir, link);
    ASSERT_EQ(run_headless({"--state-out", state, "--frames", "2", game}).status, 0);
    std::remove((game + ".sav").c_str());
    struct same_case {
        const char *name;
        std::vector<std::string> args;
        std::string out, other; // the refused output, and the file it is
    };
    // clang-format off
    const same_case CASES[] = {
        {"a state read and written", {"--state-in", state, "--state-out", dir + "/./s.estado"}, dir + "/./s.estado", state},
        {"the script played", {"--input", empty, "--frame-log", link + "/vazio.txt"}, link + "/vazio.txt", empty},
        {"the save to come, through a linked folder", {"--cpu-log", link + "/g.nes.sav"}, link + "/g.nes.sav",
         game + ".sav"},
        {"two outputs", {"--frame-log", out, "--wav", link + "/out"}, link + "/out", out},
        {"the trace over the dump", {"--dump", out, "--trace-missing", dir + "/./out"}, dir + "/./out", out},
    };
    // clang-format on
    std::set<std::string> names = names_in(dir);
    bytes st = read_file(state);
    for (const same_case &c : CASES) {
        std::vector<std::string> args = c.args;
        for (const char *a : {"--frames", "2"}) args.push_back(a);
        args.push_back(game);
        run_result r = run_headless(args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "Nao gravo por cima de " + c.out + ": e o mesmo arquivo que " + c.other + ".\n") << c.name;
        EXPECT_EQ(names_in(dir), names) << c.name << ": nothing made, nothing taken";
        EXPECT_EQ(read_file(state), st) << c.name;
        EXPECT_TRUE(read_file(empty).empty()) << c.name;
    }
}

namespace {

// A headless run whose standard output is a pipe the test reads, so that the run is held
// between frames until the test reads on; the pipe's read end in *fd.
pid_t held_run(const std::vector<std::string> &args, int *fd) {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        std::vector<char *> argv = {(char *)TEMBRIXO_HEADLESS};
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(TEMBRIXO_HEADLESS, argv.data());
        _exit(127);
    }
    close(p[1]);
    *fd = p[0];
    return pid;
}

// true when some name in dir begins with start and ends as a temporary file
bool temp_beside(const std::string &dir, const std::string &start) {
    for (const std::string &n : names_in(dir))
        if (n.compare(0, start.size(), start) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0)
            return true;
    return false;
}

} // namespace

// Every output is written beside its name and takes it only when the run ends well: a kill in
// the middle, or a run that fails, leaves the earlier file as it was; the next run clears what
// the killed one left and puts its own in place.
TEST(OddFiles, AKilledOrFailedRunLeavesEarlierOutputsAsTheyWere) {
    std::string dir = scratch_dir(), game = dir + "/g.nes";
    write_file(game, ines(prg_with(1, 0xC000, 0xC000), {}, 0));
    struct out_case {
        const char *option, *name;
        int streamed; // written while the run goes on, so a kill can find it half written
    };
    const out_case CASES[] = {{"--frame-log", "quadros.log", 1}, {"--wav", "som.wav", 1},
                              {"--cpu-log", "cpu.log", 1},       {"--trace-missing", "rastro.txt", 1},
                              {"--mem-dump", "mem.bin", 0},      {"--dump", "quadro.ppm", 0},
                              {"--state-out", "s.estado", 0}};
    for (const out_case &c : CASES) {
        std::string out = dir + "/" + c.name;
        ASSERT_EQ(run_headless({c.option, out, "--frames", "3", game}).status, 0) << c.option;
        bytes earlier = read_file(out);
        ASSERT_FALSE(earlier.empty()) << c.option;

        // killed while frame 3 of a long run waits for its line to be read
        const char *holder = strcmp(c.option, "--frame-log") ? "--frame-log" : "--wav";
        int fd = -1;
        pid_t pid = held_run({c.option, out, holder, "/dev/stdout", "--frames", "1000000", game}, &fd);
        ASSERT_GT(pid, 0);
        FILE *f = fdopen(fd, "r");
        char buf[4096];
        for (int k = 0; k < 3; k++) { // three frames: three lines of the log, or 3 x 1470 bytes of sound
            if (strcmp(holder, "--wav"))
                ASSERT_NE(fgets(buf, sizeof buf, f), nullptr) << c.option;
            else
                ASSERT_EQ(fread(buf, 1, 1470, f), 1470u) << c.option;
        }
        if (c.streamed) {
            EXPECT_TRUE(temp_beside(dir, std::string(c.name) + ".")) << c.option << ": written beside";
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        fclose(f);
        EXPECT_EQ(read_file(out), earlier) << c.option << ": the earlier file, whole, after a kill";

        // a run that fails (its state is not there) replaces nothing
        run_result r = run_headless({c.option, out, "--state-in", dir + "/nenhum", "--frames", "3", game});
        EXPECT_EQ(r.status, 1) << c.option;
        EXPECT_EQ(read_file(out), earlier) << c.option << ": the earlier file after a failed run";

        // the next run clears the killed one's file and puts its own in place
        ASSERT_EQ(run_headless({c.option, out, "--frames", "2", game}).status, 0) << c.option;
        EXPECT_FALSE(temp_beside(dir, std::string(c.name) + ".")) << c.option << ": nothing left beside";
        EXPECT_FALSE(read_file(out).empty()) << c.option;
    }
}
