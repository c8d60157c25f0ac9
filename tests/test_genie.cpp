// Game Genie codes: the letter scheme against published codes, and whole headless runs with
// codes against runs of the ROM file patched by hand, states across codes and a recording's line.
#include <gtest/gtest.h>

#include <cstdio>

#include "core.h"
#include "genie.h"
#include "runner.h"
#include "script.h"
#include "support.h"

// The scheme run backwards, to write codes for the fixture's addresses; checked below against
// the published codes, so the two directions cannot share a mistake unseen.
static std::string gg_encode(uint16_t addr, uint8_t val, int cmp) {
    static const char L[] = "APZLGITYEOXUKSVN";
    int n[8];
    n[0] = (val & 7) | ((val >> 4) & 8);
    n[1] = ((val >> 4) & 7) | ((addr >> 4) & 8);
    n[2] = ((addr >> 4) & 7) | (cmp >= 0 ? 8 : 0);
    n[3] = ((addr >> 12) & 7) | (addr & 8);
    n[4] = (addr & 7) | ((addr >> 8) & 8);
    n[5] = ((addr >> 8) & 7) | (cmp >= 0 ? (cmp & 8) : (val & 8));
    n[6] = (cmp & 7) | ((cmp >> 4) & 8);
    n[7] = ((cmp >> 4) & 7) | (val & 8);
    std::string s;
    for (int i = 0; i < (cmp >= 0 ? 8 : 6); i++) s += L[n[i]];
    return s;
}

struct published {
    const char *code;
    uint16_t addr;
    uint8_t val;
    int cmp;
};

// Codes printed with their decoding in the descriptions of the format
// clang-format off
static const published PUBLISHED[] = {
    {"SXIOPO", 0x91D9, 0xAD, -1},    // a well-known endless-lives code: LDA over a DEC of the lives
    {"GOSSIP", 0xD1DD, 0x14, -1},    // the usual worked example of a 6-letter code
    {"ZEXPYGLA", 0x94A7, 0x02, 0x03},// the usual worked example of an 8-letter code
    {"AAAAAA", 0x8000, 0x00, -1},    // every bit clear
    {"NNNNNN", 0xFFFF, 0xFF, -1},    // every bit set
    {"sxiopo", 0x91D9, 0xAD, -1},    // letters in either case
};
// clang-format on

TEST(Genie, DecodesPublishedCodes) {
    for (const published &p : PUBLISHED) {
        gg_code c;
        ASSERT_EQ(gg_decode(p.code, &c), 1) << p.code;
        EXPECT_EQ(c.addr, p.addr) << p.code;
        EXPECT_EQ(c.val, p.val) << p.code;
        EXPECT_EQ(c.has_cmp, p.cmp >= 0) << p.code;
        if (p.cmp >= 0) {
            EXPECT_EQ(c.cmp, p.cmp) << p.code;
        }
        // the third letter's high bit told the device the length, and some 6-letter codes set it
        std::string up = p.code, mine = gg_encode(p.addr, p.val, p.cmp);
        for (char &ch : up) ch = (char)toupper((unsigned char)ch);
        up[2] = mine[2] = '.';
        EXPECT_EQ(mine, up) << "the test's encoder";
    }
}

TEST(Genie, EveryFieldRoundTrips) {
    for (int addr = 0x8000; addr <= 0xFFFF; addr += 0x0123)
        for (int val = 0; val < 256; val += 37)
            for (int cmp = -1; cmp < 256; cmp += 85) {
                gg_code c;
                std::string code = gg_encode((uint16_t)addr, (uint8_t)val, cmp);
                ASSERT_EQ(gg_decode(code.c_str(), &c), 1) << code;
                EXPECT_EQ(c.addr, addr) << code;
                EXPECT_EQ(c.val, val) << code;
                if (cmp >= 0) {
                    EXPECT_EQ(c.cmp, cmp) << code;
                }
            }
}

TEST(Genie, MalformedCodesAreRefusedByName) {
    static const char *BAD[] = {"SXIOP", "SXIOPOA", "SXIOPOPOP", "SXIOPB", "SX1OPO", "SXIO O", ""};
    std::string dir = scratch_dir(), rom = dir + "/g.nes";
    write_file(rom, ines(prg_with(1, 0xC000, 0xC000), bytes(8192, 0), 0));
    for (const char *bad : BAD) {
        run_result r = run_headless({"--frames", "1", "--genie", "SXIOPO", "--genie", bad, rom});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find(std::string("Codigo Game Genie invalido: ") + bad + " ("), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("frames="), std::string::npos) << "no frame runs";
    }
    run_result r = run_headless({"--frames", "1", rom, "--genie"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("A opcao --genie precisa de um valor."), std::string::npos) << r.err;
}

// The fixture: it keeps copying an immediate, a byte read through $C000 and the same PRG byte
// read through $8000 into work RAM, where the memory dump shows them.
static const uint8_t IMM = 0x11, DATA = 0x5A;
static bytes fixture_prg(int banks) {
    bytes pg = prg_with(banks, 0x8000, 0x8020);
    put_code(pg, 0x8000, {0xA9, IMM,  0x8D, 0x00, 0x02,       // LDA #IMM, STA $0200
                          0xAD, 0x00, 0xC1, 0x8D, 0x01, 0x02, // LDA $C100, STA $0201
                          0xAD, 0x00, 0x81, 0x8D, 0x02, 0x02, // LDA $8100, STA $0202
                          0x4C, 0x00, 0x80});                 // JMP $8000
    put_code(pg, 0x8020, {0x40});                             // RTI
    put_code(pg, 0xC100, {DATA});
    if (banks > 1) put_code(pg, 0x8100, {DATA});
    return pg;
}

struct genie_outputs {
    std::string log, mem, err;
};

static genie_outputs play(const std::string &dir, const std::string &name, const bytes &pg,
                          std::vector<std::string> opts) {
    std::string rom = dir + "/" + name + ".nes";
    write_file(rom, ines(pg, bytes(8192, 0), 0));
    std::vector<std::string> args = {"--frames", "20", "--frame-log", rom + ".log", "--mem-dump", rom + ".mem"};
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back(rom);
    run_result r = run_headless(args);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t at = r.err.find("frames=");
    return {read_text(rom + ".log"), read_text(rom + ".mem"), at == std::string::npos ? "" : r.err.substr(at)};
}

struct patch_case {
    const char *what;
    std::vector<std::string> codes;                 // written by gg_encode from the numbers below
    std::vector<std::pair<uint32_t, uint8_t>> file; // the same change made to the file: PRG offset, byte
};

TEST(Genie, CodesPlayLikeThePatchedFile) {
    // clang-format off
    const patch_case CASES[] = {
        {"6 letters on an operand", {gg_encode(0x8001, 0x22, -1)}, {{0x0001, 0x22}}},
        {"8 letters whose compare matches", {gg_encode(0xC100, 0x77, DATA)}, {{0x4100, 0x77}}},
        {"8 letters whose compare does not match", {gg_encode(0xC100, 0x77, DATA + 1)}, {}},
        {"two codes", {gg_encode(0x8001, 0x33, IMM), gg_encode(0xC100, 0x44, -1)}, {{0x0001, 0x33}, {0x4100, 0x44}}},
    };
    // clang-format on
    std::string dir = scratch_dir();
    bytes plain_prg = fixture_prg(2);
    genie_outputs plain = play(dir, "plain", plain_prg, {});
    ASSERT_EQ((uint8_t)plain.mem.at(0x200), IMM);
    ASSERT_EQ((uint8_t)plain.mem.at(0x201), DATA);
    int k = 0;
    for (const patch_case &c : CASES) {
        std::vector<std::string> opts;
        for (const std::string &code : c.codes) {
            opts.push_back("--genie");
            opts.push_back(code);
        }
        genie_outputs coded = play(dir, "coded" + std::to_string(k), plain_prg, opts);
        bytes patched_prg = plain_prg;
        for (auto &p : c.file) patched_prg[p.first] = p.second;
        genie_outputs patched = play(dir, "patched" + std::to_string(k), patched_prg, {});
        EXPECT_EQ(coded.log, patched.log) << c.what;
        EXPECT_EQ(coded.mem, patched.mem) << c.what;
        EXPECT_EQ(coded.err, patched.err) << c.what;
        EXPECT_EQ(coded.mem != plain.mem, !c.file.empty()) << c.what << ": the code shows, or does not";
        k++;
    }
}

// A code names a CPU address, not a place in the file: with 16 KB of PRG the one bank answers
// at $8000 and at $C000, and a code for $C100 leaves $8100 as it is.
TEST(Genie, ACodeAppliesAtItsAddressOnly) {
    std::string dir = scratch_dir();
    genie_outputs r = play(dir, "small", fixture_prg(1), {"--genie", gg_encode(0xC100, 0x66, -1)});
    EXPECT_EQ((uint8_t)r.mem.at(0x201), 0x66);
    EXPECT_EQ((uint8_t)r.mem.at(0x202), DATA);
}

// A state holds no code: one saved with a code plays on without it, and the other way round.
TEST(Genie, StatesCrossCodes) {
    std::string dir = scratch_dir(), rom = dir + "/g.nes", code = gg_encode(0xC100, 0x66, -1);
    write_file(rom, ines(fixture_prg(2), bytes(8192, 0), 0));
    struct {
        std::vector<std::string> save, load;
        uint8_t want;
    } CASES[] = {
        {{"--genie", code}, {}, DATA},
        {{}, {"--genie", code}, 0x66},
    };
    for (auto &c : CASES) {
        std::vector<std::string> a = {"--frames", "5", "--state-out", dir + "/s.st"};
        a.insert(a.end(), c.save.begin(), c.save.end());
        a.push_back(rom);
        ASSERT_EQ(run_headless(a).status, 0);
        std::vector<std::string> b = {"--frames", "5", "--state-in", dir + "/s.st", "--mem-dump", dir + "/m.bin"};
        b.insert(b.end(), c.load.begin(), c.load.end());
        b.push_back(rom);
        run_result r = run_headless(b);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir + "/m.bin").at(0x201), c.want);
    }
}

// A recording names its codes on a line of its own; a replay with other codes, or none, warns.
TEST(Genie, RecordingNamesItsCodes) {
    std::string dir = scratch_dir(), rom = dir + "/g.nes", rec = dir + "/rec.txt";
    write_file(rom, ines(fixture_prg(2), bytes(8192, 0), 0));
    core_power();
    ASSERT_EQ(load_rom(rom.c_str()), 1);
    std::string a0 = "x", a1 = "--genie", a2 = "ZZZZZZ", a3 = "--genie", a4 = "aaaaaa";
    char *argv[] = {&a0[0], &a1[0], &a2[0], &a3[0], &a4[0], nullptr};
    int argc = 5;
    ASSERT_EQ(genie_options(&argc, argv), 1);
    EXPECT_EQ(argc, 1);
    FILE *f = fopen(rec.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(script_header(f), 1);
    script_put(f, 1, 0);
    fclose(f);
    std::vector<std::string> lines = lines_of(rec);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "# Game Genie AAAAAA ZZZZZZ") << "upper case, sorted";
    argc = 1;
    genie_options(&argc, argv); // none again, as the next test expects

    const struct {
        std::vector<std::string> codes;
        int warns;
    } CASES[] = {
        {{"--genie", "zzzzzz", "--genie", "AAAAAA"}, 0},
        {{"--genie", "AAAAAA"}, 1},
        {{}, 1},
    };
    for (auto &c : CASES) {
        std::vector<std::string> a = {"--frames", "2", "--input", rec};
        a.insert(a.end(), c.codes.begin(), c.codes.end());
        a.push_back(rom);
        run_result r = run_headless(a);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("foi gravado com outros codigos Game Genie (AAAAAA ZZZZZZ; agora ") != std::string::npos,
                  c.warns == 1)
            << r.err;
        EXPECT_EQ(r.err.find("outra ROM"), std::string::npos) << r.err;
    }
}
