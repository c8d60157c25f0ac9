// What a player keeps, on real file systems: saves and the stored copy under kills, links,
// FIFOs, full disks and a second instance; odd files and arguments refused without a hang.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core.h"
#include "runner.h"
#include "core_hooks.h"
#include "files.h"
#include "state.h"
#include "platform_headless.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// A battery game (roms/fixtures/marked.s): every NMI counts in $6000, $6002 and $6003 and leaves
// its own mark at $6001. Each mark is a game of its own, with its own PRG.
bytes marked_game(uint8_t mark) {
    // The fixture name is "marked_" plus the mark as two uppercase hex digits, for example
    // "marked_AA".
    char name[32];
    snprintf(name, sizeof name, "marked_%02X", mark);
    return read_file(own_rom(name));
}

// The count is a 24-bit little-endian value taken from bytes at, at+2 and at+3, skipping at+1,
// which holds the mark. For example 05 AA 01 00 gives 0x105, which is 261.
uint32_t count_in(const bytes &sav, size_t at = 0) { return sav[at] | sav[at + 2] << 8 | sav[at + 3] << 16; }

// The name under which the data folder keeps a game's save while another game is the stored copy.
std::string parked(const std::string &data, const bytes &game) {
    // Header byte 4 counts 16 KB PRG banks. The name joins the FNV-1a hash of the PRG after the
    // 16-byte header, as eight uppercase hex digits, with the size in KB: 2 banks are 32768 bytes
    // and give "-32.sav".
    uint32_t size = game[4] * 16384u;
    char name[64];
    snprintf(name, sizeof name, "saves/%08X-%u.sav", fnv1a(game.data() + 16, size, FNV_BASIS), size >> 10);
    return data + name;
}

// Bounded: a program that hangs on an odd file fails the test with status 124 instead of stalling it.
run_result run_bounded(const std::vector<std::string> &args) {
    // timeout gets the 20-second limit first, then the program's path, then the test's own
    // arguments.
    std::vector<std::string> all = {"20", TEMBRIXO_HEADLESS};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("timeout", all);
}

int temps_in(const std::string &dir) {
    int n = 0;
    // Counts the .tmp files anywhere below dir; any left after a run is a temporary file a write
    // did not clean up.
    for (const auto &e : fs::recursive_directory_iterator(dir)) n += e.path().extension() == ".tmp";
    return n;
}

// Ends a started program when the test leaves, however it leaves.
struct reaper {
    pid_t pid;
    // Kills and then reaps the child, so no zombie outlives the test.
    ~reaper() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

pid_t start_headless(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child points its stderr at /dev/null and runs the program; if execv returns, the
        // child exits with 127. The parent gets the pid back without waiting.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char *> argv = {(char *)TEMBRIXO_HEADLESS};
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(TEMBRIXO_HEADLESS, argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

TEST(KeptFiles, KillLoopLeavesEveryFileOldOrNewAndWhole) {
    std::string dir = scratch_dir(), data = dir + "/data/";
    fs::create_directories(data);
    const bytes GAME[2] = {marked_game(0xAA), marked_game(0xBB)};
    const std::string PATH[2] = {dir + "/a.nes", dir + "/b.nes"};
    for (int g = 0; g < 2; g++) write_file(PATH[g], GAME[g]);
    std::string stored = data + "tembrixo.nes";
    // a failure names its seed; TEMBRIXO_SEED=n replays that run's kills
    const char *given = getenv("TEMBRIXO_SEED");
    // A non-empty TEMBRIXO_SEED wins; otherwise the seed is the current time.
    unsigned seed = given && *given ? (unsigned)strtoul(given, nullptr, 10) : (unsigned)time(nullptr);
    printf("  kill loop seed %u (TEMBRIXO_SEED=%u replays it)\n", seed, seed);
    std::mt19937 rnd(seed);
    uint32_t last_count[2] = {0, 0};
    // A game's save sits beside the stored copy only while that copy is this game and the .sav
    // exists; otherwise the save is looked for under the game's parked name.
    auto save_of = [&](int k) {
        if (read_file(stored) == GAME[k] && file_exists(stored + ".sav")) return stored + ".sav";
        return parked(data, GAME[k]);
    };
    // One full run first, so a whole stored copy exists before any kill can land.
    ASSERT_EQ(run_headless({"--data-dir", data, "--frames", "1", PATH[0]}).status, 0) << "the first stored copy";
    for (int it = 0; it < 40; it++) {
        int g = (int)(rnd() % 2);
        pid_t pid = start_headless({"--data-dir", data, PATH[g]});
        // One kill in four comes within 0 to 4 ms, during startup. The rest come at up to 399 ms,
        // when NMIs and saves have had time to happen.
        std::this_thread::sleep_for(std::chrono::milliseconds(rnd() % 4 == 0 ? rnd() % 5 : rnd() % 400));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);

        std::string at = "seed " + std::to_string(seed) + ", kill " + std::to_string(it);
        bytes s = read_file(stored);
        // The stored copy must be exactly one of the two games, never cut short or mixed.
        ASSERT_TRUE(s == GAME[0] || s == GAME[1])
            << "the stored copy is one whole game, " << at << ", " << s.size() << " bytes";
        // each game's save, wherever it lives now, is whole and carries that game's own mark
        for (int k = 0; k < 2; k++) {
            std::string where = save_of(k);
            if (!file_exists(where)) continue;
            bytes sav = read_file(where);
            ASSERT_EQ(sav.size(), 8192u) << where << ", " << at;
            ASSERT_EQ(sav[1], k ? 0xBB : 0xAA) << "a game's save holds only its own data: " << where << ", " << at;
            // last_count keeps each game's highest count so far, so a save that went backwards
            // after a kill fails here.
            ASSERT_GE(count_in(sav), last_count[k]) << "a game finds its latest save again, " << at;
            last_count[k] = count_in(sav);
        }
    }
    // what a killed run may leave beside the saves is never read as one
    for (int g = 0; g < 2; g++) {
        std::string where = save_of(g);
        // The expected count comes from the game's latest save, or is 0 when it has none.
        uint32_t want = file_exists(where) ? count_in(read_file(where)) : 0;
        run_result r = run_headless({"--data-dir", data, "--frames", "1", "--mem-dump", dir + "/m", PATH[g]});
        ASSERT_EQ(r.status, 0) << r.err;
        bytes m = read_file(dir + "/m");
        // The dump is 2048 bytes of RAM followed by the 8192-byte save, so offset 2048 holds
        // $6000.
        ASSERT_EQ(m.size(), 2048u + 8192u);
        EXPECT_EQ(count_in(m, 2048), want) << "game " << g << " starts from its own latest save";
    }
}

TEST(KeptFiles, TwoGamesEachKeepTheirOwnSave) {
    std::string dir = scratch_dir(), data = dir + "/data/";
    fs::create_directories(data);
    std::string a = dir + "/a.nes", b = dir + "/b.nes", stored = data + "tembrixo.nes";
    write_file(a, marked_game(0xAA));
    write_file(b, marked_game(0xBB));
    bytes old_b(8192, 0);
    old_b[0] = 100;
    old_b[1] = 0xBB;
    // A count of 100 with B's mark, sitting beside B's ROM.
    write_file(b + ".sav", old_b); // played before there was a data folder

    // the count at $6000 after a run of the given frames, as the game's save then holds it
    auto play = [&](std::vector<std::string> args) {
        // Every run plays 3 frames, and the result is the save beside the stored copy, which
        // belongs to whichever game was played last.
        args.insert(args.begin(), {"--data-dir", data, "--frames", "3"});
        run_result r = run_headless(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Nao consegui"), std::string::npos) << r.err;
        return read_file(stored + ".sav");
    };
    bytes sav = play({a});
    // From a blank save, three frames raise the count by 2; each later check adds 2 in the same
    // way: 100 to 102, 2 to 4, and so on.
    EXPECT_EQ(sav[0], 2);
    EXPECT_EQ(sav[1], 0xAA);
    sav = play({b});
    EXPECT_EQ(sav[0], 102) << "the first time, the save beside the ROM is taken over";
    EXPECT_EQ(sav[1], 0xBB);
    EXPECT_EQ(read_file(b + ".sav"), old_b) << "and left as it was";
    EXPECT_EQ(read_file(parked(data, marked_game(0xAA)))[0], 2) << "A's save waits under its own name";
    sav = play({a});
    EXPECT_EQ(sav[0], 4) << "A finds its own save again, not B's";
    EXPECT_EQ(sav[1], 0xAA);
    // With no ROM argument the stored copy runs, and that copy is A, so its count goes from 4 to
    // 6.
    sav = play({});
    EXPECT_EQ(sav[0], 6) << "started as the stored copy, A still has its save";
    // B is picked again through --trocar-rom, and its parked 102 becomes 104.
    sav = play({"--trocar-rom", "--pick", b});
    EXPECT_EQ(sav[0], 104) << "picked again, B finds its own save";
    EXPECT_EQ(sav[1], 0xBB);
    sav = play({a});
    EXPECT_EQ(sav[0], 8);
    EXPECT_EQ(read_file(stored), marked_game(0xAA));

    // without a data folder each game saves beside itself, as before
    run_result r = run_headless({"--frames", "3", a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(a + ".sav")[0], 2);
    EXPECT_EQ(read_file(b + ".sav"), old_b);
}

TEST(KeptFiles, SecondInstanceNeverTakesOrDeletesTheStoredCopy) {
    std::string dir = scratch_dir(), data = dir + "/data/";
    fs::create_directories(data);
    const bytes GAME[2] = {marked_game(0xAA), marked_game(0xBB)};
    const std::string PATH[2] = {dir + "/a.nes", dir + "/b.nes"};
    for (int g = 0; g < 2; g++) write_file(PATH[g], GAME[g]);
    std::string stored = data + "tembrixo.nes";
    // Each round starts two instances at once with different games, both racing for the stored
    // copy; both must exit 0.
    for (int it = 0; it < 15; it++) {
        pid_t p0 = start_headless({"--data-dir", data, "--frames", "1", PATH[0]});
        pid_t p1 = start_headless({"--data-dir", data, "--frames", "1", PATH[1]});
        int s0, s1;
        waitpid(p0, &s0, 0);
        waitpid(p1, &s1, 0);
        ASSERT_TRUE(WIFEXITED(s0) && WEXITSTATUS(s0) == 0 && WIFEXITED(s1) && WEXITSTATUS(s1) == 0);
        bytes s = read_file(stored);
        ASSERT_TRUE(s == GAME[0] || s == GAME[1]) << "run " << it << ": " << s.size() << " bytes";
    }

    // A plays on while B takes the stored copy: A's later saves go to A's own name
    pid_t pa = start_headless({"--data-dir", data, PATH[0]});
    // The reaper ends A even if an ASSERT leaves the test early.
    reaper stop_a = {pa};
    // Polls for up to 800 × 25 ms, which is 20 s, until A's save with mark 0xAA appears in the
    // stored slot.
    for (int i = 0; i < 800 && !(file_exists(stored + ".sav") && read_file(stored + ".sav")[1] == 0xAA); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(file_exists(stored + ".sav")) << "A saved once";
    // B takes the stored copy while A is still running, so A's save must move to A's parked name.
    run_result r = run_headless({"--data-dir", data, "--frames", "1", PATH[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(file_exists(parked(data, GAME[0])));
    uint32_t parked_count = count_in(read_file(parked(data, GAME[0])));
    // Waits up to 20 s for the parked count to grow, which shows that the running A now writes
    // under its own name.
    for (int i = 0; i < 800 && count_in(read_file(parked(data, GAME[0]))) == parked_count; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    kill(pa, SIGKILL);
    waitpid(pa, nullptr, 0);
    EXPECT_EQ(read_file(stored), GAME[1]);
    EXPECT_FALSE(file_exists(stored + ".sav")) << "B's slot holds no data of A";
    bytes pa_sav = read_file(parked(data, GAME[0]));
    ASSERT_EQ(pa_sav.size(), 8192u);
    EXPECT_EQ(pa_sav[1], 0xAA);
    EXPECT_GT(count_in(pa_sav), parked_count) << "A's later saves reached A's own name";
}

TEST(KeptFiles, LinksAreReplacedNeverWrittenThrough) {
    std::string dir = scratch_dir(), data = dir + "/data/";
    fs::create_directories(data);
    std::string mine = dir + "/mine.nes", other = dir + "/other.nes", stored = data + "tembrixo.nes";
    write_file(mine, marked_game(0x11));
    write_file(other, marked_game(0x22));
    // 300 bytes of 0x5A, unlike any save, so a write through a link shows up in the comparison.
    const bytes victim(300, 0x5A);

    struct link_case {
        const char *name;
        void (*plant)(const std::string &target, const std::string &at);
    };
    // clang-format off
    const link_case CASES[] = {
        {"symlink", [](const std::string &t, const std::string &at) { fs::create_symlink(t, at); }},
        {"hard link", [](const std::string &t, const std::string &at) { fs::create_hard_link(t, at); }},
    };
    // clang-format on
    for (const link_case &c : CASES) {
        // Each link kind starts from an empty data folder.
        fs::remove_all(data);
        fs::create_directories(data);
        // the stored copy is a link to the player's own ROM: another game replaces the link
        c.plant(mine, stored);
        run_result r = run_headless({"--data-dir", data, "--frames", "1", other});
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(read_file(mine), marked_game(0x11)) << c.name << ": the player's ROM is untouched";
        EXPECT_EQ(read_file(stored), marked_game(0x22)) << c.name;
        EXPECT_FALSE(fs::is_symlink(stored)) << c.name;

        // the save is a link to another file, and the old fixed temporary name is a link too
        std::string game = dir + "/g.nes", target = dir + "/victim", target2 = dir + "/victim2";
        write_file(game, marked_game(0x33));
        write_file(target, victim);
        write_file(target2, victim);
        // Clears what the previous link kind left before planting new links.
        fs::remove(game + ".sav");
        fs::remove(game + ".sav.tmp");
        c.plant(target, game + ".sav");
        c.plant(target2, game + ".sav.tmp");
        // No --data-dir, so the save is written beside g.nes, which is exactly where the links
        // sit.
        r = run_headless({"--frames", "2", game});
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(read_file(target), victim) << c.name << ": the link's target is untouched";
        EXPECT_EQ(read_file(target2), victim) << c.name;
        bytes sav = read_file(game + ".sav");
        ASSERT_EQ(sav.size(), 8192u) << c.name;
        EXPECT_EQ(sav[1], 0x33);
        EXPECT_FALSE(fs::is_symlink(game + ".sav")) << c.name;
    }
}

TEST(KeptFiles, OddFilesAreRefusedWithoutWaiting) {
    std::string dir = scratch_dir(), data = dir + "/data/";
    fs::create_directories(data);
    std::string game = dir + "/g.nes", fifo = dir + "/fifo";
    write_file(game, marked_game(0x44));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // the largest file a header can describe, with a valid header, and one byte more
    std::string big = dir + "/big.nes", huge = dir + "/huge.nes";
    // The header gives 255 PRG banks and 255 CHR banks, and flag 0x04 adds the 512-byte iNES
    // trainer; MAX adds all of these to the 16-byte header.
    bytes head = {'N', 'E', 'S', 0x1A, 255, 255, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const long long MAX = 16 + 512 + 255 * 16384LL + 255 * 8192LL;
    for (const std::string &p : {big, huge}) {
        write_file(p, head);
        // resize_file pads with zeros: big is exactly MAX, and huge is one byte more.
        fs::resize_file(p, (uintmax_t)(p == big ? MAX : MAX + 1));
    }

    struct odd_case {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // clang-format off
    const odd_case CASES[] = {
        {"FIFO as ROM", {"--frames", "1", fifo}, 1, "Nao consegui abrir " + fifo + "\n"},
        {"device as ROM", {"--frames", "1", "/dev/zero"}, 1, "Nao consegui abrir /dev/zero\n"},
        {"FIFO as picked ROM", {"--pick", fifo, "--frames", "1"}, 1, "Nao consegui abrir " + fifo + "\n"},
        {"larger than a header can describe", {"--frames", "1", huge}, 1,
         "Arquivo grande demais para uma ROM iNES: " + huge + "\n"},
        {"directory as input script", {"--input", dir, "--frames", "1", game}, 1, "Nao consegui ler " + dir + "\n"},
        {"device as input script", {"--input", "/dev/zero", "--frames", "1", game}, 1,
         "/dev/zero:1: linha de roteiro invalida (byte 0x00 nao e texto)\n"},
    };
    // clang-format on
    for (const odd_case &c : CASES) {
        // Each case must give its status and exactly its stderr. The 20-second bound turns a
        // blocking open of a FIFO into status 124 instead of a stalled test.
        run_result r = run_bounded(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    // The largest size a header allows must still load and run a frame.
    run_result r = run_bounded({"--interp", "--frames", "1", big});
    EXPECT_EQ(r.status, 0) << "the largest image still loads\n" << r.err;

    // a FIFO or a directory where the save is read: said, and the game starts from a blank save
    for (const char *kind : {"fifo", "dir"}) {
        std::string sav = game + ".sav";
        fs::remove_all(sav);
        if (!strcmp(kind, "fifo"))
            ASSERT_EQ(mkfifo(sav.c_str(), 0600), 0);
        else
            fs::create_directories(sav + "/inside");
        // Two frames from a blank save give a count of 1 at $6000, which is dump offset 2048.
        r = run_bounded({"--frames", "2", "--mem-dump", dir + "/m", game});
        EXPECT_EQ(r.status, 0) << kind << "\n" << r.err;
        // The "could not open" message must be the first thing on stderr.
        EXPECT_EQ(r.err.find("Nao consegui abrir " + sav + "\n"), 0u) << kind << "\n" << r.err;
        EXPECT_EQ(read_file(dir + "/m")[2048], 1) << kind;
        if (!strcmp(kind, "dir")) {
            EXPECT_NE(r.err.find("Nao consegui gravar o save em " + sav + "\n"), std::string::npos) << r.err;
            EXPECT_TRUE(fs::is_directory(sav + "/inside")) << "the directory stays as it was";
        } else {
            // The FIFO is replaced by a regular 8192-byte save under the same name.
            EXPECT_EQ(read_file(sav).size(), 8192u) << "the save takes the FIFO's name";
        }
    }
    fs::remove_all(game + ".sav");

    // a stored copy that is a FIFO is set aside, not opened, and the picked game takes its place
    std::string stored = data + "tembrixo.nes";
    ASSERT_EQ(mkfifo(stored.c_str(), 0600), 0);
    r = run_bounded({"--data-dir", data, "--pick", game, "--frames", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Nao consegui abrir " + stored + "\n"), 0u) << r.err;
    EXPECT_EQ(read_file(stored), marked_game(0x44));
    struct stat st;
    // lstat looks at the set-aside entry itself, and it must still be a FIFO.
    EXPECT_TRUE(lstat((stored + ".bad").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "set aside";

    // a stored copy that does not load keeps its save beside it under the set-aside name
    write_file(stored, bytes(20, 0x33));
    write_file(stored + ".sav", bytes(8192, 0x77));
    // With no ROM argument the program tries the stored copy, fails to load it, and exits 1.
    r = run_bounded({"--data-dir", data, "--frames", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(stored + ".bad"), bytes(20, 0x33));
    EXPECT_FALSE(file_exists(stored + ".sav")) << "never handed to the next game";
    int orphans = 0;
    // Exactly one file in the saves folder must hold the old save's bytes.
    for (const auto &e : fs::directory_iterator(data + "saves"))
        orphans += read_file(e.path().string()) == bytes(8192, 0x77);
    EXPECT_EQ(orphans, 1) << "kept under a name of its own in the saves folder";
}

// A small file system that fills up: a tmpfs where the test may mount one, and always a file
// size limit on the program, under which every write past it fails.
TEST(KeptFiles, FullDiskKeepsTheOldSaveAndSaysSoOnce) {
    std::string dir = scratch_dir();
    std::string small = dir + "/small";
    fs::create_directories(small);
    // The tmpfs is mounted only when running as root; if that fails, mounted is 0 and only the
    // file-size-limit case runs.
    int mounted = geteuid() == 0 && mount("tembrixo-test", small.c_str(), "tmpfs", 0, "size=64k") == 0;

    struct full_case {
        const char *name;
        std::string where;
        std::vector<std::string> limit;
    };
    std::vector<full_case> cases;
    if (mounted) cases.push_back({"full tmpfs", small, {}});
    cases.push_back(
        {"file size limit", dir + "/limited", {"sh", "-c", "ulimit -f 4; trap '' XFSZ; exec \"$0\" \"$@\""}});
    for (const full_case &c : cases) {
        fs::create_directories(c.where);
        std::string game = c.where + "/g.nes", data = c.where + "/data/";
        fs::create_directories(data);
        write_file(game, marked_game(0x55));
        // An old save of 0x11 bytes, so any partial overwrite would show.
        write_file(game + ".sav", bytes(8192, 0x11));
        if (c.limit.empty()) {
            // fill what is left of the file system
            FILE *f = fopen((c.where + "/filler").c_str(), "wb");
            static char block[4096];
            // Writes 4 KB blocks until a write or flush fails, which leaves the file system full.
            while (fwrite(block, 1, sizeof block, f) == sizeof block && fflush(f) == 0) {
            }
            fclose(f);
        }
        std::vector<std::string> args = c.limit;
        args.push_back(TEMBRIXO_HEADLESS);
        for (const std::string &a : {std::string("--frames"), std::string("601"), game}) args.push_back(a);
        run_result r = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        std::string said = "Nao consegui gravar o save em " + game + ".sav\n";
        size_t at = r.err.find(said);
        EXPECT_NE(at, std::string::npos) << c.name << "\n" << r.err;
        // Searching again from at + 1 finds any second copy of the message.
        EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << c.name << ": said once for three failed saves";
        EXPECT_EQ(read_file(game + ".sav"), bytes(8192, 0x11)) << c.name << ": the old save stays whole";
        // A failed write must not leave its temporary file behind.
        EXPECT_EQ(temps_in(c.where), 0) << c.name;

        // the stored copy cannot be kept: said, and the game runs and saves from its own path
        std::vector<std::string> args2 = c.limit;
        args2.push_back(TEMBRIXO_HEADLESS);
        for (const std::string &a : {std::string("--data-dir"), data, std::string("--frames"), std::string("1"), game})
            args2.push_back(a);
        r = run_program(args2[0], std::vector<std::string>(args2.begin() + 1, args2.end()));
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("Nao consegui guardar a copia da ROM em " + data + "tembrixo.nes\n"), std::string::npos)
            << c.name << "\n"
            << r.err;
        // A failed copy must not leave part of a ROM under the stored name.
        EXPECT_FALSE(file_exists(data + "tembrixo.nes")) << c.name << ": no cut copy";
        EXPECT_EQ(temps_in(c.where), 0) << c.name;
    }
    // Unmounts only what this test mounted.
    if (mounted) umount(small.c_str());
}

TEST(KeptFiles, SaveFailureIsToldAgainOnlyAfterASuccess) {
    std::string dir = scratch_dir();
    // Runs in this process: core_power resets the core, battery = 1 makes save_sav write, and
    // sav_path names the target.
    core_power();
    battery = 1;
    std::string sav = dir + "/g.nes.sav";
    snprintf(sav_path, sizeof sav_path, "%s", sav.c_str());
    const std::string SAID = "Nao consegui gravar o save em " + sav + "\n";
    const struct {
        int blocked;
        const char *want;
    } STEPS[] = {
        {1, "first failure"}, {1, ""}, {1, ""}, {0, "success"}, {0, ""}, {1, "failure after a success"}, {1, ""},
    };
    for (const auto &st : STEPS) {
        fs::remove_all(sav);
        // A directory at the save path makes the write fail.
        if (st.blocked) fs::create_directory(sav);
        // Each step writes to SRAM before saving; afterwards, sram_dirty must stay set exactly
        // when the write was blocked.
        wr(0x6000, 1);
        testing::internal::CaptureStderr();
        save_sav();
        std::string err = testing::internal::GetCapturedStderr();
        // The message is expected only on steps whose label contains "failure": the first failure,
        // and the first failure after a success; repeated failures stay silent.
        EXPECT_EQ(err, std::string(st.want).find("failure") != std::string::npos ? SAID : "") << st.want;
        EXPECT_EQ(sram_dirty, st.blocked) << st.want;
    }
    fs::remove_all(sav);
    // battery goes back to 0 so later in-process tests do not save.
    battery = 0;
}

TEST(InputScript, LongLinesAndLineNumbers) {
    std::string dir = scratch_dir();
    std::string game = dir + "/g.nes";
    write_file(game, marked_game(0x66));
    // 600 bytes, more than 511.
    std::string pad(600, 'x');
    struct script_case {
        const char *name;
        std::string text;
        int status;
        std::string err;
    };
    // clang-format off
    const script_case CASES[] = {
        {"a comment longer than 511 bytes stays a comment", "# " + pad + " 1 A\n2 B\n", 0, ""},
        {"a command after 600 spaces", std::string(600, ' ') + "1 A\n", 0, ""},
        {"the line after a long one is named right", "# " + pad + "\n2 B\n2 A\n", 1, ":3: linha de roteiro invalida"},
        {"no newline at the end", "1 A\n3 FIRE", 1, ":2: linha de roteiro invalida"},
        {"a NUL inside a line", std::string("1 A\n2 B\0\n", 9), 1, ":2: linha de roteiro invalida (byte 0x00 nao e texto)"},
        {"a control byte", "1 A\n\n\x1b[2 B\n", 1, ":3: linha de roteiro invalida (byte 0x1B nao e texto)"},
        {"CR LF lines", "1 A\r\n2 B\r\n", 0, ""},
    };
    // clang-format on
    for (const script_case &c : CASES) {
        std::string path = dir + "/in.txt";
        write_file(path, bytes(c.text.begin(), c.text.end()));
        run_result r = run_bounded({"--input", path, "--frames", "1", game});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // When no error is expected, the script's path must not appear at all; otherwise stderr
        // must begin with the path, then ":line:" and the message.
        if (c.err.empty())
            EXPECT_EQ(r.err.find(path), std::string::npos) << c.name << "\n" << r.err;
        else
            EXPECT_EQ(r.err.find(path + c.err), 0u) << c.name << "\n" << r.err;
    }
}

TEST(HeadlessOutputs, UnmadeOutputsAndBadFrameCountsAreRefused) {
    std::string dir = scratch_dir();
    std::string game = dir + "/g.nes", gone = dir + "/no/such/dir/out";
    write_file(game, marked_game(0x77));
    struct arg_case {
        const char *name;
        std::vector<std::string> args;
        std::string err;
    };
    // clang-format off
    const arg_case CASES[] = {
        {"memory dump in a missing folder", {"--mem-dump", gone, "--frames", "1", game}, "Nao consegui criar " + gone + "\n"},
        {"picture dump in a missing folder", {"--dump", gone, "--frames", "1", game}, "Nao consegui criar " + gone + "\n"},
        {"trace in a missing folder", {"--trace-missing", gone, "--frames", "1", game}, "Nao consegui criar " + gone + "\n"},
        {"WAV in a missing folder", {"--wav", gone, "--frames", "1", game}, "Nao consegui criar " + gone + "\n"},
        {"frames -1", {"--frames", "-1", game}, "Numero invalido para --frames: -1\n"},
        {"frames -5", {"--frames", "-5", game}, "Numero invalido para --frames: -5\n"},
        {"frames past 31 bits", {"--frames", "2147483648", game}, "Numero invalido para --frames: 2147483648\n"},
        {"frames past 64 bits", {"--frames", "99999999999999999999", game},
         "Numero invalido para --frames: 99999999999999999999\n"},
        {"frames in words", {"--frames", "ten", game}, "Numero invalido para --frames: ten\n"},
        {"frames empty", {"--frames", "", game}, "Numero invalido para --frames: \n"},
    };
    // clang-format on
    for (const arg_case &c : CASES) {
        run_result r = run_bounded(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(HeadlessOutputs, AHugeScaleIsNoFailure) {
    std::string dir = scratch_dir();
    std::string game = dir + "/g.nes";
    write_file(game, marked_game(0x77));
    // A scale of 9000000 must still run and exit 0.
    run_result r = run_bounded({"--scale", "9000000", "--frames", "1", game});
    EXPECT_EQ(r.status, 0) << r.err;
}

// the desktop program's own outputs stay quiet when they cannot be made
TEST(DesktopOutputs, UnmadeDumpAndTraceAreNoFailure) {
    std::string dir = scratch_dir();
    std::string game = dir + "/g.nes", gone = dir + "/no/such/dir/out";
    write_file(game, marked_game(0x77));
    core_power();
    // The arguments are std::strings so that argv can point into writable buffers. Both outputs go
    // to missing folders; nothing starting with "Nao" may be printed, and no file may appear.
    std::string a0 = "tembrixo", f = "--frames", one = "1", d = "--dump", t = "--trace-missing", g2 = gone + "2";
    char *argv[] = {&a0[0], &f[0], &one[0], &d[0], &gone[0], &t[0], &g2[0], &game[0], nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(tembrixo_main(8, argv), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Nao"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(gone));
    EXPECT_FALSE(file_exists(g2));
    battery = 0;
}

// The desktop program's picture dump at exit: a mistyped name (the ROM's) is refused before the
// run with status 1 and the file left as it was; an earlier dump is replaced.
TEST(DesktopOutputs, ADumpReplacesOnlyAnEarlierDump) {
    std::string dir = scratch_dir();
    std::string game = dir + "/g.nes", pic = dir + "/p.ppm";
    bytes rom = marked_game(0x77);
    write_file(game, rom);
    // The first pass aims the dump at the ROM itself and must be refused. The second writes a new
    // PPM, and the third replaces it.
    for (const std::string &to : {game, pic, pic}) {
        core_power();
        std::string a0 = "tembrixo", f = "--frames", one = "1", d = "--dump", out = to, g = game;
        char *argv[] = {&a0[0], &f[0], &one[0], &d[0], &out[0], &g[0], nullptr};
        testing::internal::CaptureStderr();
        int status = tembrixo_main(6, argv);
        std::string err = testing::internal::GetCapturedStderr();
        if (to == game) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err, "Nao gravo por cima de " + game + ": o arquivo existe e nao e uma imagem PPM.\n");
        } else {
            EXPECT_EQ(status, 0) << err;
            // A 15-byte PPM header plus 256 × 240 RGB pixels.
            EXPECT_EQ(read_file(pic).size(), 15u + 256 * 240 * 3);
        }
        // The ROM must be unchanged after every pass.
        EXPECT_EQ(read_file(game), rom);
    }
    battery = 0;
}

TEST(WavHeader, SizesStopAtWhat32BitsHold) {
    // RIFF size = 36 + data, data size as is, both held at the largest even size whose RIFF fits
    const struct {
        const char *name;
        uint64_t data;
        uint32_t riff, size;
    } SIZES[] = {
        {"no samples", 0, 36, 0},
        {"1000 bytes", 1000, 1036, 1000},
        {"the largest that fits", 0xFFFFFFDAull, 0xFFFFFFFE, 0xFFFFFFDA},
        {"one past it", 0xFFFFFFDBull, 0xFFFFFFFE, 0xFFFFFFDA},
        {"a size whose RIFF would wrap", 0xFFFFFFE0ull, 0xFFFFFFFE, 0xFFFFFFDA},
        {"8 GB", 1ull << 33, 0xFFFFFFFE, 0xFFFFFFDA},
    };
    for (const auto &c : SIZES) {
        uint8_t h[44];
        wav_header_bytes(h, c.data);
        // Reads a little-endian 32-bit field. In the 44-byte WAV header, offset 4 is the RIFF
        // size, 24 the sample rate and 40 the data size.
        auto u32 = [&](int o) { return (uint32_t)(h[o] | h[o + 1] << 8 | h[o + 2] << 16 | (uint32_t)h[o + 3] << 24); };
        EXPECT_EQ(u32(4), c.riff) << c.name;
        EXPECT_EQ(u32(40), c.size) << c.name;
        EXPECT_EQ(u32(24), 44100u) << c.name;
    }
}

TEST(HeadlessOutputs, WavIntoAPipeIsOneHeaderThenEverySample) {
    std::string dir = scratch_dir();
    std::string game = dir + "/g.nes";
    write_file(game, marked_game(0x77));
    std::string fifo = dir + "/wav.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bytes got;
    // The reader thread opens the FIFO and collects everything until the program closes it; join
    // waits for that after the run.
    std::thread reader([&] { got = read_file(fifo); }); // blocks in its open until a writer comes
    run_result r = run_bounded({"--wav", fifo, "--frames", "5", game});
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_bounded({"--wav", dir + "/file.wav", "--frames", "5", game});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes file = read_file(dir + "/file.wav");
    ASSERT_GT(file.size(), 44u);
    // The pipe output must match the file's length and, after byte 44, its samples.
    ASSERT_EQ(got.size(), file.size()) << "the header once, and every sample";
    EXPECT_EQ(bytes(got.begin() + 44, got.end()), bytes(file.begin() + 44, file.end()));
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "RIFF");
    // Searches for the file's first four bytes ("RIFF") after offset 4 of the pipe output; none
    // may be found.
    EXPECT_EQ(std::search(got.begin() + 4, got.end(), file.begin(), file.begin() + 4), got.end()) << "no second RIFF";
}
