// The recompiler as a program: what its unit and report hold, and how it refuses bad input;
// the headless program's count of native and interpreted dispatches.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "fixture_rom.h"
#include "support.h"

namespace fs = std::filesystem;

static uint32_t fnv(const bytes &b) {
    uint32_t h = 0x811C9DC5u;
    for (uint8_t c : b) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// $C000: LDA #1, STA $10, JSR $C010, unofficial $02, $2C (BIT absolute over $C009: RTI);
// $C010: LDA $2002, BPL $C010, RTS; $C020: RTI (roms/fixtures/descent.s). The PRG alone.
static bytes small_prg(void) {
    bytes rom = read_file(own_rom("descent"));
    EXPECT_EQ(rom.size(), 16u + 16384);
    rom.resize(16 + 16384);
    return bytes(rom.begin() + 16, rom.end());
}

TEST(Recomp, UnitHasEveryInstructionFoundWithItsDisassemblyAndTheReportSaysWhereItStopped) {
    std::string dir = scratch_dir();
    bytes prg = small_prg();
    write_file(dir + "/g.nes", ines(prg, {}, 0));
    const std::string trace = "0 C010\n0 C009\n";
    write_file(dir + "/t.txt", bytes(trace.begin(), trace.end()));
    run_result r = run_program(
        TEMBRIXO_RECOMP, {dir + "/g.nes", "--trace", dir + "/t.txt", "-o", dir + "/u.cpp", "--report", dir + "/r.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string u = read_text(dir + "/u.cpp");
    char want[64];
    snprintf(want, sizeof want, "const uint32_t PRG_HASH = 0x%08X;", fnv(prg));
    EXPECT_NE(u.find("const uint32_t PRG_SIZE = 16384;"), std::string::npos);
    EXPECT_NE(u.find(want), std::string::npos) << want;
    for (const char *line : {"LC000: ", "// LDA #$01\n", "// STA $10\n", "// JSR $C010\n", "// LDA $2002\n",
                             "// BPL $C010\n", "// RTS\n", "// RTI\n"})
        EXPECT_NE(u.find(line), std::string::npos) << line;
    // the memory map is bus.h's: the unit calls it and decodes no address of its own
    EXPECT_NE(u.find("ram_wr(0x0010, A);"), std::string::npos);
    EXPECT_NE(u.find("rd_dev(c, 0x2002)"), std::string::npos);
    for (const char *text : {"ram[", "prgram[", "prg_win", "& 0x", ">> 14", "0x8000", "0x2000"})
        EXPECT_EQ(u.find(text), std::string::npos) << text;
    // the unofficial opcode is compiled, warning as the interpreter does; descent goes on past it
    EXPECT_NE(u.find("LC007: unofficial(0x02, 0xC007); c += 2;"), std::string::npos);
    EXPECT_NE(u.find("case 0xC007:"), std::string::npos);
    // and stops at the BIT whose operand would be the traced RTI: no entry at $C008
    EXPECT_NE(u.find("LC009: "), std::string::npos);
    EXPECT_EQ(u.find("LC008:"), std::string::npos);
    EXPECT_EQ(u.find("case 0xC008:"), std::string::npos);
    std::string rep = read_text(dir + "/r.txt");
    EXPECT_NE(rep.find("instrucoes: 9 (do rastro: 2, por descida: 7)"), std::string::npos) << rep;
    EXPECT_NE(rep.find("banco 0 $C008: seus bytes cobrem um inicio de instrucao do rastro"), std::string::npos) << rep;
}

TEST(Recomp, BadInputGetsAPortugueseMessageStatusOneAndNoUnit) {
    struct bad_case {
        const char *name;
        int rom;             // 0 a good ROM, 1 no iNES file, 2 an unsupported mapper
        const char *trace;   // trace text, or null for a trace that does not exist
        int out;             // 0 a good path, 1 in a missing folder, 2 an existing folder
        const char *message; // expected in the messages; %s is the trace's path
    };
    // clang-format off
    const bad_case CASES[] = {
        {"not iNES", 1, "", 0, "Arquivo nao e uma ROM iNES valida.\n"},
        {"mapper 4", 2, "", 0, "Mapper 4 nao suportado (so NROM e MMC1).\n"},
        {"bank beyond the ROM", 0, "0 C000\n3 C000\n", 0, "%s:2: banco 3 ou endereco C000 fora desta ROM"},
        {"address below PRG", 0, "0 6000\n", 0, "%s:1: banco 0 ou endereco 6000 fora desta ROM"},
        {"address past 16 bits", 0, "\n0 1C000\n", 0, "%s:2: banco 0 ou endereco 1C000 fora desta ROM"},
        {"not a number", 0, "0 C000\nzero C000\n", 0, "%s:2: linha de rastro invalida"},
        {"trailing field", 0, "0 C000 7\n", 0, "%s:1: linha de rastro invalida"},
        {"negative bank", 0, "-1 C000\n", 0, "%s:1: linha de rastro invalida"},
        {"missing trace", 0, nullptr, 0, "Nao consegui abrir %s\n"},
        {"output in a missing folder", 0, "0 C000\n", 1, "Nao consegui criar "},
        {"output is a folder", 0, "0 C000\n", 2, "Nao consegui criar "},
    };
    // clang-format on
    for (const bad_case &c : CASES) {
        std::string dir = scratch_dir();
        bytes prg = small_prg();
        bytes rom = c.rom == 1 ? bytes{'h', 'e', 'l', 'l', 'o'} : ines(prg, {}, c.rom == 2 ? 0x40 : 0);
        write_file(dir + "/g.nes", rom);
        std::string trace = dir + "/t.txt";
        if (c.trace) write_file(trace, bytes(c.trace, c.trace + strlen(c.trace)));
        std::string out = c.out == 1 ? dir + "/nope/u.cpp" : c.out == 2 ? dir + "/folder" : dir + "/u.cpp";
        if (c.out == 2) fs::create_directory(out);
        run_result r =
            run_program(TEMBRIXO_RECOMP, {dir + "/g.nes", "--trace", trace, "-o", out, "--report", dir + "/r.txt"});
        char msg[512];
        snprintf(msg, sizeof msg, c.message, trace.c_str());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(msg), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find("[recomp]"), std::string::npos) << c.name << ": no success line";
        if (c.out == 2)
            EXPECT_TRUE(fs::is_directory(out)) << c.name;
        else
            EXPECT_FALSE(file_exists(out)) << c.name;
        for (const auto &e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().extension(), ".tmp") << c.name << ": " << e.path();
        EXPECT_FALSE(file_exists(dir + "/r.txt")) << c.name << ": no report for a failed run";
    }
    run_result r = run_program(TEMBRIXO_RECOMP, {"only-a-rom.nes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "uso: tembrixo-recomp ROM [--trace ARQ]... -o UNIDADE.cpp [--report ARQ]\n");
}

TEST(Recomp, StatsLineCountsNativeAndInterpretedDispatches) {
    std::string dir = scratch_dir();
    write_file(dir + "/g.nes", ines(small_prg(), {}, 0));
    run_result r = run_headless({"--frames", "1", "--stats", dir + "/g.nes"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    std::regex line("\\[recomp\\] ciclos nativos: 0\\.0% \\| despachos: 0 blocos, ([0-9]+) interpretados\n$");
    ASSERT_TRUE(std::regex_search(r.err, m, line)) << r.err;
    EXPECT_GT(std::stoul(m[1]), 1000u);
    r = run_headless({"--frames", "1", dir + "/g.nes"});
    EXPECT_EQ(r.err.find("ciclos nativos"), std::string::npos) << "only when asked";

    // the fixture's unit runs one block of 8 cycles once; everything else is interpreted
    fixture_prg_t p = fixture_prg(0xEA);
    write_file(dir + "/fix.nes", ines(bytes(p.b, p.b + 16384), {}, 0));
    r = run_program(TEMBRIXO_HEADLESS_BLOCKS, {"--frames", "1", "--stats", dir + "/fix.nes"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::regex blocks("\\[recomp\\] ciclos nativos: 0\\.0% \\| despachos: 1 blocos, ([0-9]+) interpretados\n$");
    EXPECT_TRUE(std::regex_search(r.err, blocks)) << r.err;
}
