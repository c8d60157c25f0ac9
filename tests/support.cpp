// Test support: scratch folders, hand-built iNES images and runs of the headless program.
// Runs go through the shell with every argument quoted, and capture both output streams.
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Every test works under the build's scratch root, the only place the suite's last test looks
// for what a test left. Folders of a test that passed go when its process ends, so that runs do not pile up in the
// temporary folder by the thousand; a failed test keeps its folder to be looked at.
static std::vector<std::string> *made;

// Registered with atexit by the first scratch_dir call. It asks whether the whole suite passed, so
// a single failing test keeps every folder of the process. The error_code overload keeps a failed
// removal from throwing while the program exits.
static void drop_scratch(void) {
    if (!::testing::UnitTest::GetInstance()->Passed()) return;
    std::error_code ec;
    for (const std::string &d : *made) fs::remove_all(d, ec);
}

// The name is suite.test plus the process id, for example "Ahead.X-4321". Slashes, as in
// parameterised test names, become underscores so the name stays one folder. This must be called
// inside a running test, since current_test_info is dereferenced.
std::string scratch_dir(void) {
    if (!made) {
        made = new std::vector<std::string>;
        atexit(drop_scratch);
    }
    const ::testing::TestInfo *ti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(ti->test_suite_name()) + "." + ti->name();
    for (char &c : name)
        if (c == '/') c = '_';
    fs::path d = fs::path(TEMBRIXO_SCRATCH) / (name + "-" + std::to_string(getpid()));
    // A second call in the same test yields the same path, so it is wiped first to hand back an
    // empty folder. These overloads throw on failure.
    fs::remove_all(d);
    fs::create_directories(d);
    made->push_back(d.string());
    return d.string();
}

// A missing or unreadable file leaves the stream failed, which yields an empty vector.
bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string &path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

std::vector<std::string> lines_of(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

// This takes the leading number of the last non-empty line not starting with '#'. For lines "10
// A", "# x" and "25 B" it gives 25. atoi turns a line without a leading number into 0.
int script_last_frame(const std::string &path) {
    int at = 0;
    for (const std::string &l : lines_of(path))
        if (!l.empty() && l[0] != '#') at = atoi(l.c_str());
    return at;
}

void write_file(const std::string &path, const bytes &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char *)data.data(), (std::streamsize)data.size());
}

int file_exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec) ? 1 : 0;
}

std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// Sizes are stored in 16 KB and 8 KB units, truncated. A 20000-byte PRG records 1 bank, yet all
// 20000 bytes are appended. Bit 2 of flags6 inserts a 512-byte trainer of 0xEE before the PRG.
bytes ines(const bytes &prg, const bytes &chr, int flags6, int flags7) {
    bytes img = {'N',
                 'E',
                 'S',
                 0x1A,
                 (uint8_t)(prg.size() / 16384),
                 (uint8_t)(chr.size() / 8192),
                 (uint8_t)flags6,
                 (uint8_t)flags7,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0,
                 0};
    if (flags6 & 4) img.insert(img.end(), 512, 0xEE);
    img.insert(img.end(), prg.begin(), prg.end());
    img.insert(img.end(), chr.begin(), chr.end());
    return img;
}

// For a 48 KB PRG, $C000 maps to offset 32768 and $8000 to 16384. For a 16 KB PRG, $8000 and $C000
// both map to offset 0.
void put_code(bytes &prg, uint16_t addr, const bytes &code) {
    // the last 16 KB answer at $C000; with 32 KB or more the one before answers at $8000
    size_t base = addr >= 0xC000 ? prg.size() - 16384 + (addr - 0xC000)
                                 : (prg.size() >= 32768 ? prg.size() - 32768 : 0) + (addr - 0x8000);
    for (size_t i = 0; i < code.size(); i++) prg[base + i] = code[i];
}

// The six bytes at $FFFA are NMI, reset and IRQ vectors, low byte first. IRQ is given the NMI
// address.
bytes prg_with(int banks, uint16_t reset, uint16_t nmi, uint8_t fill) {
    bytes prg((size_t)banks * 16384, fill);
    put_code(
        prg, 0xFFFA,
        {(uint8_t)nmi, (uint8_t)(nmi >> 8), (uint8_t)reset, (uint8_t)(reset >> 8), (uint8_t)nmi, (uint8_t)(nmi >> 8)});
    return prg;
}

std::string own_rom(const std::string &name) {
    std::string path = std::string(TEMBRIXO_ROM_DIR) + "/" + name + ".nes";
    EXPECT_TRUE(file_exists(path)) << "own ROM not built (no cc65): " << path;
    return path;
}

std::string copy_own_rom(const std::string &name, const std::string &path) {
    write_file(path, read_file(own_rom(name)));
    return path;
}

// Each embedded quote closes the quoting, adds an escaped quote and reopens, so it's becomes
// 'it'\''s'.
static std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The process id and a per-process counter keep the capture files of parallel test processes and
// successive calls apart. Standard input comes from /dev/null, so a program that reads it sees end
// of file at once.
run_result run_program(const std::string &exe, const std::vector<std::string> &args,
                       const std::vector<std::string> &env) {
    static int serial;
    std::error_code ec;
    fs::create_directories(TEMBRIXO_SCRATCH, ec);
    std::string base =
        std::string(TEMBRIXO_SCRATCH) + "/run-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    std::string cmd = "env";
    for (const std::string &e : env) cmd += " " + quote(e);
    cmd += " " + quote(exe);
    for (const std::string &a : args) cmd += " " + quote(a);
    cmd += " </dev/null >" + quote(base + ".out") + " 2>" + quote(base + ".err");
    int rc = std::system(cmd.c_str());
    run_result r;
    // A normal exit gives its code. A death by signal gives 128 plus the signal, as shells report
    // it, and 128 alone when neither applies.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
    r.out = read_text(base + ".out");
    r.err = read_text(base + ".err");
    fs::remove(base + ".out");
    fs::remove(base + ".err");
    return r;
}

run_result run_headless(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    return run_program(TEMBRIXO_HEADLESS, args, env);
}

// An empty string marks an absent ROM, which NEED_TESTROM turns into a skip or a failure.
std::string testrom(const std::string &rel) {
    std::string p = std::string(TEMBRIXO_TESTROMS) + "/" + rel;
    return file_exists(p) ? p : std::string();
}
