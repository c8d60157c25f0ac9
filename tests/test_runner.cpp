// The Runner end to end through the headless program: command line, ROM choice, messages,
// exit reports, battery saves, the missing-block trace and the native-block dispatch.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "args.h"
#include "core.h"
#include "runner.h"
#include "core_hooks.h"
#include "files.h"
#include "state.h"
#include "fixture_rom.h"
#include "platform_headless.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

const std::string USAGE_TAIL = " [--scale N] [--fullscreen] [--interp] [--trace-missing arq] sua_rom.nes\n";
const std::string NOT_INES = "Arquivo nao e uma ROM iNES valida.\n";
const std::string NOT_RECOMPILED =
    "[recomp] esta ROM nao e a que foi recompilada: usando o interpretador (funciona igual).\n";

// A 16 KB NROM program at $C000 with its NMI handler; CHR RAM, the given flags.
std::string nrom16(const std::string &path, const bytes &code, uint16_t nmi, int flags6 = 0) {
    bytes prg = prg_with(1, 0xC000, nmi);
    put_code(prg, 0xC000, code);
    write_file(path, ines(prg, {}, flags6));
    return path;
}

// Spins at $C000; the NMI handler only returns.
std::string spin_rom(const std::string &path, int flags6 = 0) {
    return nrom16(path, {0x4C, 0x00, 0xC0, 0x40}, 0xC003, flags6);
}

// NMIs on; every NMI increments $6000. Battery-backed (roms/fixtures/counter.s).
std::string counter_rom(const std::string &path) { return copy_own_rom("counter", path); }

bytes mem_dump(const std::string &path) {
    bytes b = read_file(path);
    EXPECT_EQ(b.size(), 2048u + 8192u);
    b.resize(2048 + 8192);
    return b;
}

} // namespace

TEST(BadInput, EveryMalformedFileGetsItsMessageAndStatus1) {
    std::string dir = scratch_dir();
    bytes ok16 = prg_with(1, 0xC000, 0xC000);
    struct bad_case {
        const char *name;
        bytes image;
        std::string want;
    };
    bytes no_magic = ines(ok16, {}, 0);
    no_magic[3] = 0x1B;
    bytes good = ines(ok16, {}, 0);
    bytes trainer_missing = good;
    trainer_missing[6] = 0x04;
    // clang-format off
    const bad_case CASES[] = {
        {"empty", {}, NOT_INES},
        {"only a magic", {'N', 'E', 'S', 0x1A, 1, 0, 0, 0, 0, 0}, NOT_INES},
        {"wrong magic", no_magic, NOT_INES},
        {"prg cut short", bytes(good.begin(), good.begin() + 16 + 9000), "ROM truncada: o cabecalho pede 16400 bytes e o arquivo tem 9016.\n"},
        {"chr missing", [&] { bytes b = ines(ok16, {}, 0); b[5] = 1; return b; }(), "ROM truncada: o cabecalho pede 24592 bytes e o arquivo tem 16400.\n"},
        {"trainer missing", trainer_missing, "ROM truncada: o cabecalho pede 16912 bytes e o arquivo tem 16400.\n"},
        {"no prg", ines({}, bytes(8192, 0), 0), "ROM sem PRG (tamanho 0): nada para executar.\n"},
        {"mapper 2", ines(ok16, {}, 0x20), "Mapper 2 nao suportado (so NROM e MMC1).\n"},
        {"mapper 17", ines(ok16, {}, 0x10, 0x10), "Mapper 17 nao suportado (so NROM e MMC1).\n"},
    };
    // clang-format on
    for (const bad_case &c : CASES) {
        std::string path = dir + "/bad.nes";
        write_file(path, c.image);
        run_result r = run_headless({"--frames", "1", path});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.want) << c.name;
    }
    for (const std::string &path : {dir, dir + "/does-not-exist.nes"}) {
        run_result r = run_headless({"--frames", "1", path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "Nao consegui abrir " + path + "\n");
    }
}

// Headers of both forms: NES 2.0 with its mapper's high bits and its sizes' high nibbles and
// exponents; the original form with a tool's name written over bytes 7 to 15, whose byte 7 then
// says nothing of the mapper.
TEST(BadInput, Nes2AndJunkFilledHeaders) {
    std::string dir = scratch_dir();
    struct head_case {
        const char *name;
        uint8_t h4, h5, h6, h7; // header bytes 4 to 7
        const char *rest;       // bytes 8 to 15
        size_t prg, chr;        // bytes that follow the header
        std::string want;       // the mode line's tail when accepted, else the refusal
    };
    const std::string MODE = "[recomp] modo: interpretador | ";
    // clang-format off
    const head_case CASES[] = {
        {"NES 2.0 mapper 256", 1, 0, 0x00, 0x08, "\x01\0\0\0\0\0\0\0", 16384, 0, "Mapper 256 nao suportado (so NROM e MMC1).\n"},
        {"NES 2.0 mapper 257", 1, 0, 0x10, 0x08, "\x01\0\0\0\0\0\0\0", 16384, 0, "Mapper 257 nao suportado (so NROM e MMC1).\n"},
        {"NES 2.0 mapper 1", 2, 1, 0x10, 0x08, "\0\0\0\0\0\0\0\0", 32768, 8192, "mapper 1 | PRG 32KB\n"},
        {"NES 2.0 PRG of 256 units", 0, 0, 0x10, 0x08, "\0\x01\0\0\0\0\0\0", 256 * 16384, 0, "mapper 1 | PRG 4096KB\n"},
        {"NES 2.0 PRG as 2^14", 14 << 2, 0, 0x00, 0x08, "\0\x0F\0\0\0\0\0\0", 16384, 0, "mapper 0 | PRG 16KB\n"},
        {"NES 2.0 PRG as 2^15 x 1, CHR as 2^13 x 1", 15 << 2, 13 << 2, 0x01, 0x08, "\0\xFF\0\0\0\0\0\0", 32768, 8192, "mapper 0 | PRG 32KB\n"},
        {"NES 2.0 PRG of 8 KB", 13 << 2, 0, 0x00, 0x08, "\0\x0F\0\0\0\0\0\0", 8192, 0, "Tamanho de PRG ou CHR que a placa nao tem: %s\n"},
        {"NES 2.0 PRG as 2^63 x 7", 0xFF, 0, 0x00, 0x08, "\0\x0F\0\0\0\0\0\0", 16384, 0, "ROM truncada: o cabecalho pede "},
        {"DiskDude! over NROM", 1, 0, 0x00, 'D', "iskDude!", 16384, 0, "mapper 0 | PRG 16KB\n"},
        {"DiskDude! over MMC1", 2, 0, 0x10, 'D', "iskDude!", 32768, 0, "mapper 1 | PRG 32KB\n"},
        {"a name in bytes 12-15 only", 1, 0, 0x00, 0x10, "\0\0\0\0abcd", 16384, 0, "mapper 0 | PRG 16KB\n"},
        {"byte 7 marked archaic", 1, 0, 0x10, 0x44, "\0\0\0\0\0\0\0\0", 16384, 0, "mapper 1 | PRG 16KB\n"},
        {"a clean original header", 1, 0, 0x10, 0x10, "\0\0\0\0\0\0\0\0", 16384, 0, "Mapper 17 nao suportado (so NROM e MMC1).\n"},
    };
    // clang-format on
    bytes pg = prg_with(1, 0xC000, 0xC000);
    put_code(pg, 0xC000, {0x4C, 0x00, 0xC0});
    for (const head_case &c : CASES) {
        uint8_t head[16] = {'N', 'E', 'S', 0x1A, c.h4, c.h5, c.h6, c.h7};
        memcpy(head + 8, c.rest, 8);
        bytes img(head, head + 16);
        // every 16 KB bank ends in the vectors, so any bank at $C000 starts the spin
        size_t skip = c.prg < pg.size() ? pg.size() - c.prg : 0;
        for (size_t i = 0; i < c.prg; i++) img.push_back(pg[(i + skip) % pg.size()]);
        img.insert(img.end(), c.chr, 0);
        std::string path = dir + "/h.nes";
        write_file(path, img);
        run_result r = run_headless({"--frames", "1", path});
        char want[600];
        snprintf(want, sizeof want, c.want.c_str(), path.c_str());
        int accepted = c.want.compare(0, 7, "mapper ") == 0;
        EXPECT_EQ(r.status, accepted ? 0 : 1) << c.name << "\n" << r.err;
        if (accepted)
            EXPECT_NE(r.err.find(MODE + want), std::string::npos) << c.name << "\n" << r.err;
        else
            EXPECT_EQ(r.err.compare(0, strlen(want), want), 0) << c.name << "\n" << r.err;
    }
}

TEST(CommandLine, UsageScaleAsRomPathAndModeLines) {
    std::string dir = scratch_dir();
    run_result r = run_headless({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "uso: " + std::string(TEMBRIXO_HEADLESS) + USAGE_TAIL);

    // the Runner, as the desktop programs call it: an unknown argument is the ROM's path
    std::string rom = spin_rom(dir + "/spin.nes");
    auto runner = [](std::vector<std::string> args) {
        args.insert(args.begin(), "tembrixo");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        run_result out;
        out.status = tembrixo_main((int)args.size(), argv.data());
        out.err = testing::internal::GetCapturedStderr();
        return out;
    };
    r = runner({"--frames", "1", "--scale"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Nao consegui abrir --scale\n");

    r = runner({"--frames", "1", rom, "--bogus-option"});
    EXPECT_EQ(r.status, 1) << "an unknown option is a ROM path, and the last path counts";
    EXPECT_EQ(r.err, "Nao consegui abrir --bogus-option\n");

    r = runner({"--bogus-option", "--frames", "1", rom});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(std::regex_replace(NOT_RECOMPILED + "[recomp] modo: interpretador | mapper 0 | PRG 16KB\n",
                                             std::regex(R"([\[\]|().])"), R"(\$&)") +
                          "frames=1 fbhash=[0-9a-f]{8}\n")))
        << r.err;

    // the headless program refuses what it does not know instead
    r = run_headless({"--frames", "1", "--scale"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "A opcao --scale precisa de um valor.\n");
    r = run_headless({"--bogus-option", "--frames", "1", rom});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Opcao desconhecida: --bogus-option (veja --help)\n");
    r = run_headless({"--interp", "--frames", "0", rom});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("[recomp] esta ROM"), std::string::npos);
    EXPECT_NE(r.err.find("[recomp] modo: interpretador | mapper 0 | PRG 16KB\nframes=1 fbhash="), std::string::npos)
        << "a limit of 0 still runs one frame:\n"
        << r.err;
}

TEST(Reports, DumpHashLineAndDebugLine) {
    std::string dir = scratch_dir();
    // backdrop colour $16, then CHR RAM bytes 16-23 = 0..7, then spin at $C024 (roms/fixtures/dump.s)
    std::string rom = own_rom("dump");
    run_result r = run_headless({"--frames", "3", "--dump", dir + "/f.ppm", rom}, {"NES_DEBUG=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes ppm = read_file(dir + "/f.ppm");
    ASSERT_EQ(ppm.size(), 15u + 256 * 240 * 3);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 15), "P6\n256 240\n255\n");
    for (size_t i = 15; i < ppm.size(); i += 3)
        ASSERT_TRUE(ppm[i] == 0xB5 && ppm[i + 1] == 0x31 && ppm[i + 2] == 0x20) << "pixel " << (i - 15) / 3;

    // The hash line covers the same picture, each pixel blue, green, red, then 0xFF: 61440 times
    // the bytes 20 31 B5 FF. Worked out apart from the program, with the published FNV-1a in
    // Python: h = 0x811c9dc5; for each byte b: h = ((h ^ b) * 16777619) & 0xffffffff -> 0x3c20bdc5
    std::string want = "frames=3 fbhash=3c20bdc5\n";
    EXPECT_NE(r.err.find("PC=C024 S=FD mm ctrl=0C prg=00 pal: 16 00 00 00 00 00 00 00 vram: 00 00 00 00 00 00 00 00 "
                         "chr: 00 01 02 03 04 05 06 07\n" +
                         want),
              std::string::npos)
        << r.err;

    r = run_headless({"--frames", "1", "--dump", dir + "/g.ppm", rom});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("PC="), std::string::npos) << "no debug line without NES_DEBUG";
}

// The hash of the save names, the recording header and the hash line is 32-bit FNV-1a: the
// published test vectors, from its authors' reference, hold for it.
TEST(Reports, HashIsFnv1aByItsPublishedVectors) {
    static const struct {
        const char *text;
        uint32_t hash;
    } VECTORS[] = {{"", 0x811c9dc5u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
    for (const auto &v : VECTORS)
        EXPECT_EQ(fnv1a((const uint8_t *)v.text, strlen(v.text), FNV_BASIS), v.hash) << '"' << v.text << '"';
    // one byte at a time: a hash carried on over the rest of the text is the hash of the whole
    EXPECT_EQ(fnv1a((const uint8_t *)"bar", 3, fnv1a((const uint8_t *)"foo", 3, FNV_BASIS)), 0xbf9cf968u);
}

TEST(Runner, NmiEntryPushesThroughTheStackPageAndEntersNextFrame) {
    std::string dir = scratch_dir();
    // S=$01, NMIs on, spin at $C008; the handler stores S, pushes P with PHP and spins
    // (roms/fixtures/nmistack.s)
    std::string rom = own_rom("nmistack");
    run_result r = run_headless({"--frames", "1", "--mem-dump", dir + "/m1", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mem_dump(dir + "/m1")[0x101], 0) << "the first vertical blank's NMI waits for the next frame";

    r = run_headless({"--frames", "2", "--mem-dump", dir + "/m2", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes m = mem_dump(dir + "/m2");
    EXPECT_EQ(m[0x101], 0xC0);
    EXPECT_EQ(m[0x100], 0x08);
    EXPECT_EQ(m[0x1FF], 0xA4) << "N and I as they were, bit 5 set, bit 4 clear";
    EXPECT_EQ(m[0x000], 0xFE);
    EXPECT_EQ(m[0x1FE], 0xB4) << "I set by the entry; PHP sets bit 4";
}

TEST(Battery, SaveReadAtStartWrittenAtExitAndEvery300Frames) {
    std::string dir = scratch_dir();
    std::string rom = counter_rom(dir + "/count.nes");
    bytes old(100, 0);
    old[0] = 10;
    old[50] = 0x55;
    write_file(rom + ".sav", old);
    run_result r = run_headless({"--frames", "2", "--mem-dump", dir + "/m", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes m = mem_dump(dir + "/m");
    EXPECT_EQ(m[2048 + 0], 11) << "one NMI ran on top of the saved count";
    EXPECT_EQ(m[2048 + 50], 0x55) << "a short save fills the start of PRG RAM";
    bytes sav = read_file(rom + ".sav");
    ASSERT_EQ(sav.size(), 8192u) << "the next save writes the whole PRG RAM";
    EXPECT_EQ(sav[0], 11);

    // killed after a periodic save but before any exit: the save must already be there. The
    // program may have passed several periods by the time it is killed, so the count is 16 bits
    // and any save must come right after a multiple of 300 frames.
    std::string wide = copy_own_rom("counter_wide", dir + "/wide.nes");
    pid_t pid = fork();
    if (pid == 0) {
        execl(TEMBRIXO_HEADLESS, TEMBRIXO_HEADLESS, wide.c_str(), (char *)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 12000 && !file_exists(wide + ".sav"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    sav = read_file(wide + ".sav");
    ASSERT_EQ(sav.size(), 8192u);
    int nmis = sav[0] | sav[1] << 8;
    EXPECT_GT(nmis, 0);
    EXPECT_EQ((nmis + 1) % 300, 0) << nmis << " NMIs: a save comes after frame 300k, which has seen 300k - 1";

    std::string plain = spin_rom(dir + "/plain.nes");
    nrom16(plain, {0xEE, 0x00, 0x60, 0x4C, 0x00, 0xC0}, 0xC000); // writes PRG RAM, no battery
    r = run_headless({"--frames", "301", plain});
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(plain + ".sav"));
}

TEST(StoredCopy, KeptReplayedReplacedAndNeverCopiedOntoItself) {
    std::string dir = scratch_dir();
    std::string data = dir + "/data/";
    fs::create_directories(data);
    std::string game = counter_rom(dir + "/game.nes");
    std::string other = spin_rom(dir + "/other.nes");
    std::string stored = data + "tembrixo.nes";

    run_result r = run_headless({"--data-dir", data, "--frames", "2", game});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(stored), read_file(game));
    EXPECT_TRUE(file_exists(stored + ".sav")) << "the save lives beside the stored copy";
    EXPECT_FALSE(file_exists(game + ".sav"));

    r = run_headless({"--data-dir", data, "--frames", "2", "--mem-dump", dir + "/m"});
    ASSERT_EQ(r.status, 0) << "no arguments: the stored copy runs without the picker\n" << r.err;
    EXPECT_EQ(mem_dump(dir + "/m")[2048], 2) << "and its save is read back";

    // written differently but the same file: running it must not empty it
    r = run_headless({"--data-dir", data, "--frames", "1", data + "./tembrixo.nes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(stored), read_file(game));

    r = run_headless({"--data-dir", data, "--trocar-rom", "--pick", other, "--frames", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(stored), read_file(other));

    r = run_headless({"--data-dir", data, "--trocar-rom", "--frames", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(stored));
    EXPECT_NE(r.err.find("uso: "), std::string::npos);

    write_file(stored, bytes(40, 0x33));
    r = run_headless({"--data-dir", data, "--frames", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, NOT_INES) << "a bad stored copy and a cancelled picker: no usage line";
    EXPECT_FALSE(file_exists(stored));

    write_file(stored, bytes(40, 0x33));
    r = run_headless({"--data-dir", data, "--pick", game, "--frames", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(stored), read_file(game));
}

TEST(StoredCopy, PathsThatDoNotFitTheirBuffersAreNotUsed) {
    std::string dir = scratch_dir();
    // a data folder whose stored-copy name would not fit a path's room
    const size_t cap = PATH_CAP, deep_len = cap - 6;
    std::string deep = dir;
    while (deep.size() < deep_len) deep += "/" + std::string(std::min<size_t>(200, deep_len - deep.size()), 'd');
    fs::create_directories(deep);
    std::string rom = counter_rom(dir + "/g.nes");
    run_result r = run_headless({"--data-dir", deep + "/", "--frames", "2", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(deep)) << "no cut-short stored copy";
    EXPECT_TRUE(file_exists(rom + ".sav"));

    // a ROM whose save name would not fit runs without a save
    const size_t long_len = cap - 100, rom_len = cap - 3;
    std::string longdir = dir;
    while (longdir.size() < long_len)
        longdir += "/" + std::string(std::min<size_t>(200, long_len - longdir.size()), 'e');
    fs::create_directories(longdir);
    std::string longrom = longdir + "/" + std::string(rom_len - longdir.size() - 1 - 4, 'r') + ".nes";
    ASSERT_EQ(longrom.size(), rom_len);
    counter_rom(longrom);
    r = run_headless({"--frames", "2", longrom});
    ASSERT_EQ(r.status, 0) << r.err;
    int files = 0;
    for (const auto &e : fs::directory_iterator(longdir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "only the ROM itself: no save under a cut name";

    // a ROM path, given or picked, that does not fit is refused whole rather than cut short
    std::string huge = longdir + "/" + std::string(150, 'p') + ".nes";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--frames", "1", huge}, std::vector<std::string>{"--pick", huge, "--frames", "1"}}) {
        r = run_headless(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Nao consegui abrir " + huge + "\n");
    }
}

TEST(HeadlessTool, InputScriptDrivesTheControllerPort) {
    std::string dir = scratch_dir();
    // every NMI strobes the port and stores ten reads at $0200 (roms/fixtures/padport.s)
    std::string rom = own_rom("padport");
    write_file(dir + "/in.txt", {});
    {
        FILE *f = fopen((dir + "/in.txt").c_str(), "w");
        fputs("# frame buttons\n1 -\n3 a Start\n6 RIGHT LEFT\n", f);
        fclose(f);
    }
    const struct {
        int frames;
        uint8_t bits;
    } CASES[] = {{2, 0x00}, {3, 0x09}, {5, 0x09}, {6, 0xC0}};
    for (auto c : CASES) {
        run_result r = run_headless(
            {"--input", dir + "/in.txt", "--frames", std::to_string(c.frames), "--mem-dump", dir + "/m", rom});
        ASSERT_EQ(r.status, 0) << r.err;
        bytes m = mem_dump(dir + "/m");
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(m[0x200 + i], 0x40 | ((c.bits >> i) & 1)) << "frames " << c.frames << " bit " << i;
        EXPECT_EQ(m[0x208], 0x41);
        EXPECT_EQ(m[0x209], 0x41);
    }

    FILE *f = fopen((dir + "/bad.txt").c_str(), "w");
    fputs("1 A\n1 B\n", f);
    fclose(f);
    run_result r = run_headless({"--input", dir + "/bad.txt", "--frames", "1", rom});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bad.txt:2: linha de roteiro invalida"), std::string::npos) << r.err;
}

TEST(HeadlessTool, FrameLogHasALinePerFrameAndTheLastIsTheHashLine) {
    std::string dir = scratch_dir();
    std::string rom = counter_rom(dir + "/c.nes");
    run_result r = run_headless(
        {"--frames", "5", "--frame-log", dir + "/log", "--wav", dir + "/s.wav", "--dump", dir + "/f.ppm", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string log = read_text(dir + "/log");
    std::regex line("([0-9]+) ([0-9a-f]{8}) ([0-9a-f]{8})\n");
    int n = 0;
    std::string last;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        EXPECT_EQ(std::stoi((*it)[1]), ++n);
        last = (*it)[2];
    }
    EXPECT_EQ(n, 5);
    EXPECT_EQ((size_t)std::count(log.begin(), log.end(), '\n'), 5u) << "no line of another form";
    // the log and the exit line hash the same last picture, each its own way
    bytes ppm = read_file(dir + "/f.ppm");
    ASSERT_EQ(ppm.size(), 15u + 256 * 240 * 3);
    std::vector<uint32_t> pic(256 * 240);
    for (size_t i = 0; i < pic.size(); i++)
        pic[i] = 0xFF000000u | ppm[15 + 3 * i] << 16 | ppm[16 + 3 * i] << 8 | ppm[17 + 3 * i];
    char want[9];
    snprintf(want, sizeof want, "%08x", log_hash(pic.data(), pic.size()));
    EXPECT_EQ(last, want);
    snprintf(want, sizeof want, "%08x", fb_hash(pic.data()));
    EXPECT_NE(r.err.find(std::string("frames=5 fbhash=") + want), std::string::npos) << r.err;
}

TEST(HeadlessTool, WavHeaderAndLengthFollowTheFramesRun) {
    std::string dir = scratch_dir();
    std::string rom = counter_rom(dir + "/c.nes");
    run_result r = run_headless({"--frames", "5", "--wav", dir + "/s.wav", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes wav = read_file(dir + "/s.wav");
    ASSERT_GE(wav.size(), 44u);
    auto u32 = [&](size_t o) { return (uint32_t)(wav[o] | wav[o + 1] << 8 | wav[o + 2] << 16 | wav[o + 3] << 24); };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u32(40), wav.size() - 44);
    EXPECT_EQ(u32(4), wav.size() - 8);
    // 82522 dots to the first vertical blank, then 89342 per frame, at 44100 per 1789773 cycles:
    // (82522 + 4 x 89342) / 3 = 146630 cycles, x 44100 / 1789773 = 3612.96 samples
    EXPECT_NEAR((double)(wav.size() - 44) / 2, 3612.96, 3.0);
}

TEST(HeadlessTool, RefusedOptionsGetTheirMessageAndStatus1) {
    std::string dir = scratch_dir();
    std::string rom = counter_rom(dir + "/c.nes");
    // a null message: one that names the path given
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *want;
    } CASES[] = {
        {"start address not hex", {"--start-pc", "12G4", rom}, "Endereco invalido para --start-pc: 12G4\n"},
        {"start address past 16 bits", {"--start-pc", "10000", rom}, "Endereco invalido para --start-pc: 10000\n"},
        {"option without its value", {rom, "--wav"}, "A opcao --wav precisa de um valor.\n"},
        {"input script missing", {"--input", dir + "/none.txt", rom}, nullptr},
        {"frame log in a missing folder", {"--frame-log", dir + "/no/dir/log", rom}, nullptr},
    };
    for (const auto &c : CASES) {
        run_result r = run_headless(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        if (c.want)
            EXPECT_EQ(r.err, c.want) << c.name;
        else
            EXPECT_NE(r.err.find(dir), std::string::npos) << c.name << "\n" << r.err;
    }
}

// Every row of the option table, as the headless program reads it: its help shows the rows of
// the Runner and its own, a desktop program's option is refused by name, and one that takes a
// value wants it. A row of the wrong kind or for the wrong program fails here.
TEST(HeadlessTool, FollowsEveryRowOfTheOptionTable) {
    run_result help = run_headless({"--help"});
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < help.out.size(); at = end + 1) {
        end = help.out.find('\n', at);
        if (end == std::string::npos) end = help.out.size();
        lines.push_back(help.out.substr(at, end - at));
    }
    for (const opt_row &o : OPTIONS) {
        std::string head = "  " + std::string(o.name) + (o.arg ? " " + std::string(o.arg) : "") + " ";
        int here = (o.who & (OPT_RUNNER | OPT_HEADLESS)) != 0, shown = 0;
        for (const std::string &l : lines)
            shown |= l.rfind(head, 0) == 0 && l.size() >= strlen(o.help) &&
                     l.compare(l.size() - strlen(o.help), std::string::npos, o.help) == 0;
        EXPECT_EQ(shown, here) << o.name << ": " << o.help;
        if (!here && !opt_find(o.name, OPT_RUNNER | OPT_HEADLESS)) {
            run_result r = run_headless({o.name, "x", "y.nes"});
            EXPECT_EQ(r.status, 1) << o.name;
            EXPECT_EQ(r.err, "A opcao " + std::string(o.name) + " e so dos programas com janela.\n");
        } else if (here && o.kind != V_FLAG) {
            run_result r = run_headless({o.name});
            EXPECT_EQ(r.status, 1) << o.name;
            EXPECT_EQ(r.err, "A opcao " + std::string(o.name) + " precisa de um valor.\n");
        }
    }
}

TEST(HeadlessTool, HelpNamesEveryOption) {
    run_result r = run_headless({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *opt : {"--input", "--wav", "--frame-log", "--cpu-log", "--start-pc", "--mem-dump", "--data-dir",
                            "--pick", "--frames", "--dump", "--trace-missing", "--interp", "--trocar-rom"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST(MissingTrace, ListsEachPrgLocationOnceUnderItsFirstAddress) {
    std::string dir = scratch_dir();
    // 32 KB: $8000 JMP $C000; $C000 NOP; $C001 JMP $C001
    bytes pg = prg_with(2, 0x8000, 0x8000);
    put_code(pg, 0x8000, {0x4C, 0x00, 0xC0});
    put_code(pg, 0xC000, {0xEA, 0x4C, 0x01, 0xC0});
    write_file(dir + "/n32.nes", ines(pg, {}, 0));
    run_result r = run_headless({"--interp", "--trace-missing", dir + "/t32", "--frames", "2", dir + "/n32.nes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir + "/t32"), "0 8000\n1 C000\n1 C001\n");

    // 16 KB: offsets 3 and 4 run at $C003 first and at $8003 later, by way of code in RAM
    // (roms/fixtures/missing.s)
    std::string rom = own_rom("missing");
    r = run_headless({"--trace-missing", dir + "/t16", "--frames", "1", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir + "/t16"),
              "0 C000\n0 C003\n0 C004\n0 8007\n0 8009\n0 800C\n0 800E\n0 8011\n0 8013\n0 8016\n");
}

TEST(NativeBlocks, BlockRunsInPlaceOfStepOnlyInItsOwnWindow) {
    std::string dir = scratch_dir();
    fixture_prg_t p = fixture_prg(0xEA);
    std::string rom = dir + "/fix.nes";
    write_file(rom, ines(bytes(p.b, p.b + 16384), {}, 0));
    run_result r = run_program(TEMBRIXO_HEADLESS_BLOCKS,
                               {"--frames", "2", "--trace-missing", dir + "/t", "--mem-dump", dir + "/m", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[recomp] modo: codigo nativo recompilado | mapper 0 | PRG 16KB\n"), 0u) << r.err;
    bytes m = mem_dump(dir + "/m");
    EXPECT_EQ(m[0x12], 0xB1) << "the block for $C000 ran";
    EXPECT_EQ(m[0x10], 1);
    EXPECT_EQ(m[0x13], 0) << "the block made for $8010 must not run at $C010";
    EXPECT_EQ(m[0x11], 2) << "the bytes at $C010 were interpreted";
    EXPECT_EQ(read_text(dir + "/t"), "0 C010\n0 C012\n0 C014\n");

    r = run_program(TEMBRIXO_HEADLESS_BLOCKS,
                    {"--interp", "--frames", "2", "--trace-missing", dir + "/ti", "--mem-dump", dir + "/mi", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[recomp] modo: interpretador | mapper 0 | PRG 16KB\n"), 0u) << r.err;
    EXPECT_EQ(mem_dump(dir + "/mi")[0x12], 0);
    EXPECT_EQ(read_text(dir + "/ti"), "0 C000\n0 C002\n0 C004\n0 C010\n0 C012\n0 C014\n");

    // same size, one byte different: the interpreter, with both lines
    fixture_prg_t q = fixture_prg(0xEB);
    write_file(rom, ines(bytes(q.b, q.b + 16384), {}, 0));
    r = run_program(TEMBRIXO_HEADLESS_BLOCKS, {"--frames", "1", "--mem-dump", dir + "/mq", rom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(NOT_RECOMPILED + "[recomp] modo: interpretador | mapper 0 | PRG 16KB\n"), 0u) << r.err;
    EXPECT_EQ(mem_dump(dir + "/mq")[0x12], 0);
}

// As a player runs a native program, the interpreter's loop hands over to a block where a jump
// lands on one: code in work RAM, put there through a state, jumps to $C000, and the block's mark
// shows that it ran there (a loop that never handed over would run those bytes itself, alike).
TEST(NativeBlocks, TheInterpreterHandsOverWhereAJumpLandsOnABlock) {
    std::string dir = scratch_dir();
    fixture_prg_t p = fixture_prg(0xEA);
    std::string rom = dir + "/fix.nes";
    write_file(rom, ines(bytes(p.b, p.b + 16384), {}, 0));
    static char path[PATH_CAP];
    snprintf(path, sizeof path, "%s", rom.c_str());
    core_power();
    ASSERT_EQ(load_rom(path), 1);
    power_on();
    const uint8_t jmp[] = {0x4C, 0x00, 0xC0}; // $0300: JMP $C000
    memcpy(ram + 0x300, jmp, sizeof jmp);
    PC = 0x300;
    static uint8_t st[STATE_MAX];
    uint32_t n = state_save(st, sizeof st);
    core_power();
    ASSERT_GT(n, 0u);
    write_file(dir + "/s.state", bytes(st, st + n));
    for (int native : {1, 0}) {
        SCOPED_TRACE(native ? "native" : "interpreter");
        run_result r = run_program(native ? TEMBRIXO_HEADLESS_BLOCKS : TEMBRIXO_HEADLESS,
                                   {"--frames", "1", "--state-in", dir + "/s.state", "--mem-dump", dir + "/m", rom});
        ASSERT_EQ(r.status, 0) << r.err;
        bytes m = mem_dump(dir + "/m");
        EXPECT_EQ(m[0x12], native ? 0xB1 : 0) << "the mark only the block for $C000 leaves";
        EXPECT_EQ(m[0x10], 1);
        EXPECT_EQ(m[0x11], 2);
    }
}

// The plain interpreter runs many instructions a call and counts the rounds of a waiting loop
// instead of running them; the trace option keeps the instruction-by-instruction dispatch.
// Both must give the same frames, sound and memory.
TEST(Runner, InterpreterLoopAndCountedWaitsMatchTheDispatchOfEachInstruction) {
    std::string dir = scratch_dir();
    // NMIs, rendering and pulse 1 on, then a waiting loop of the case's kind; after each wait,
    // clear the vertical-blank flag and count in X until it is set again. The NMI handler
    // keeps X per frame in $0300 and plays it as the pulse's period (roms/fixtures/waits.s,
    // built once per kind of loop as waits_0 to waits_5, in this order).
    // clang-format off
    const char *const CASES[] = {
        "same state every round",
        "X changes every round",
        "a RAM write every round",
        "a sound register read every round",
        "a picture register read every round",
        "a jump to itself, never left",
    };
    // clang-format on
    struct rom_case {
        std::string name, path, input;
    };
    std::vector<rom_case> roms;
    for (size_t i = 0; i < sizeof CASES / sizeof CASES[0]; i++)
        roms.push_back({CASES[i], own_rom("waits_" + std::to_string(i)), ""});
    roms.push_back({"demo", own_rom("tembrixo-demo"), std::string(TEMBRIXO_SOURCE_DIR) + "/roms/demo/demo.input"});
    int public_missing = 0; // said at the end, once the own ROMs have run
    for (const char *rel : {"nestest/nestest.nes", "instr_test-v5/official_only.nes", "sprite_hit/01.basics.nes"}) {
        std::string found = testrom(rel);
        if (!found.empty())
            roms.push_back({rel, found, ""});
        else
            public_missing++;
    }

    for (const rom_case &c : roms) {
        std::string out[2];
        for (int traced = 0; traced < 2; traced++) {
            // a fresh copy each time, so that no save file of the first run reaches the second
            std::string d = dir + "/" + std::to_string(traced);
            write_file(d + ".nes", read_file(c.path));
            std::vector<std::string> args = {"--frames", "240",     "--frame-log", d + "log",
                                             "--wav",    d + "wav", "--mem-dump",  d + "mem"};
            if (traced) args.insert(args.end(), {"--trace-missing", d + "trace"});
            if (!c.input.empty()) args.insert(args.end(), {"--input", c.input});
            args.push_back(d + ".nes");
            run_result r = run_headless(args);
            ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
            out[traced] = read_text(d + "log") + read_text(d + "wav") + read_text(d + "mem") + r.err;
        }
        EXPECT_TRUE(out[0] == out[1]) << c.name;
        if (&c == &roms[0]) {
            // the waits ended at each NMI, and the counts tell the time to the cycle round
            bytes m = mem_dump(dir + "/0mem");
            EXPECT_EQ(m[0x10], 239) << "the NMI of the last frame waits for the next";
            std::set<int> counts(m.begin() + 0x300, m.begin() + 0x400);
            EXPECT_GE(counts.size(), 3u);
        }
    }
    if (public_missing && getenv("CI") && std::string(getenv("CI")) == "true")
        FAIL() << public_missing << " public test ROMs missing from " << TEMBRIXO_TESTROMS;
    if (public_missing)
        GTEST_SKIP() << "own ROMs compared; " << public_missing << " public test ROMs missing from "
                     << TEMBRIXO_TESTROMS << " (set TEMBRIXO_TESTROMS)";
}
