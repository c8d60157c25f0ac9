// CPU conformance: the public instruction test ROMs run by the headless program as a separate process.
// Only the official instruction set is checked; unofficial opcodes are one-byte no-ops here by design.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

// Each field stays -1 until parse finds its label, so a missing field can be detected.
struct log_line {
    int pc = -1, a = -1, x = -1, y = -1, p = -1, sp = -1;
    long long cyc = -1;
    std::vector<int> bytes; // the instruction's bytes as the log shows them
    std::string text;
};

// Returns -1 unless the token is exactly two hex digits, which is how parse tells instruction
// bytes from the words after them.
static int hex2(const std::string &t) {
    if (t.size() != 2 || !isxdigit((unsigned char)t[0]) || !isxdigit((unsigned char)t[1])) return -1;
    return (int)strtol(t.c_str(), nullptr, 16);
}

// Fields are found by their labels, so the column spacing of the two logs may differ.
static log_line parse(const std::string &s) {
    log_line l;
    l.text = s;
    std::istringstream in(s);
    std::string tok;
    if (!(in >> tok)) return l;
    // The first token is the PC, in hex.
    l.pc = (int)strtol(tok.c_str(), nullptr, 16);
    int in_bytes = 1;
    while (in >> tok) {
        int v = hex2(tok);
        // Bytes are collected while tokens are two hex digits, so "C000  4C F5 C5  JMP" gives
        // {0x4C, 0xF5, 0xC5}. The first other token ends the bytes for good.
        if (in_bytes && v >= 0) {
            l.bytes.push_back(v);
            continue;
        }
        in_bytes = 0;
        // The first token with each label wins; later ones with the same prefix are ignored.
        if (tok.compare(0, 2, "A:") == 0 && l.a < 0)
            l.a = hex2(tok.substr(2));
        else if (tok.compare(0, 2, "X:") == 0 && l.x < 0)
            l.x = hex2(tok.substr(2));
        else if (tok.compare(0, 2, "Y:") == 0 && l.y < 0)
            l.y = hex2(tok.substr(2));
        else if (tok.compare(0, 2, "P:") == 0 && l.p < 0)
            l.p = hex2(tok.substr(2));
        else if (tok.compare(0, 3, "SP:") == 0 && l.sp < 0)
            l.sp = hex2(tok.substr(3));
        else if (tok.compare(0, 4, "CYC:") == 0 && l.cyc < 0)
            l.cyc = atoll(tok.c_str() + 4);
    }
    return l;
}

static std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string s;
    while (std::getline(in, s)) {
        // Strips the carriage return of CRLF lines so they compare equal to LF logs.
        if (!s.empty() && s.back() == '\r') s.pop_back();
        v.push_back(s);
    }
    return v;
}

TEST(CpuConformance, NestestMatchesUpToTheFirstUnofficialOpcode) {
    NEED_TESTROM(rom, "nestest/nestest.nes");
    NEED_TESTROM(ref, "nestest/nestest.log");
    std::string log = scratch_dir() + "/cpu.log";
    // Runs the interpreter from $C000 for one frame, logging each instruction.
    run_result r = run_headless({"--interp", "--start-pc", "C000", "--cpu-log", log, "--frames", "1", rom});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> want = lines(read_text(ref)), got = lines(read_text(log));
    size_t matched = 0;
    for (size_t i = 0; i < want.size(); i++) {
        // the state before the first unofficial opcode is still the official instructions' work
        int last = want[i].find('*') != std::string::npos;
        ASSERT_LT(i, got.size()) << "the log ends early, after " << i << " lines";
        log_line w = parse(want[i]), g = parse(got[i]);
        ASSERT_TRUE(w.pc >= 0 && w.a >= 0 && w.x >= 0 && w.y >= 0 && w.p >= 0 && w.sp >= 0 && w.cyc >= 0)
            << "reference line " << i + 1 << " not understood: " << want[i];
        SCOPED_TRACE(testing::Message() << "line " << i + 1 << "\n  want: " << want[i] << "\n  got:  " << got[i]);
        ASSERT_EQ(g.pc, w.pc);
        ASSERT_EQ(g.a, w.a);
        ASSERT_EQ(g.x, w.x);
        ASSERT_EQ(g.y, w.y);
        ASSERT_EQ(g.p, w.p);
        ASSERT_EQ(g.sp, w.sp);
        ASSERT_EQ(g.cyc, w.cyc);
        // On the marked line the registers show the state before that instruction, so they are
        // compared. Its bytes are not, because the program runs it as a one-byte instruction.
        if (!last) {
            ASSERT_EQ(g.bytes, w.bytes) << "instruction bytes (length) differ";
        }
        matched++;
        if (last) break;
    }
    // 5004 lines, counting the marked one.
    EXPECT_EQ(matched, 5004u);
    EXPECT_NE(r.err.find("[cpu] opcode nao oficial 04 em C6BD (tratado como NOP)\n"), std::string::npos) << r.err;
}

TEST(CpuConformance, InstrTestOfficialOnlyPasses) {
    NEED_TESTROM(rom, "instr_test-v5/official_only.nes");
    std::string dump = scratch_dir() + "/mem.bin";
    // the 16 groups finish after about 1850 frames
    run_result r = run_headless({"--interp", "--frames", "2400", "--mem-dump", dump, rom});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes m = read_file(dump);
    // The dump is the 2 KB of work RAM followed by the 8 KB of PRG RAM.
    ASSERT_EQ(m.size(), 2048u + 8192u);
    const uint8_t *sram = m.data() + 2048;
    std::string text;
    // The ROM's message starts at offset 4 and ends at the first zero byte.
    for (size_t i = 4; i < 8192 && sram[i]; i++) text += (char)sram[i];
    // Bytes 1 to 3 must hold these values before byte 0 is read as the result.
    ASSERT_EQ(sram[1], 0xDE);
    ASSERT_EQ(sram[2], 0xB0);
    ASSERT_EQ(sram[3], 0x61);
    // 0 means every group passed; any other code is printed with the ROM's message.
    EXPECT_EQ(sram[0], 0) << "result code " << (int)sram[0] << ":\n" << text;
}
