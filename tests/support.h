// Test support: scratch folders, hand-built iNES images and runs of the headless program.
// Shared by every test file; nothing here knows the machine's internals.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

typedef std::vector<uint8_t> bytes;

struct run_result {
    int status;      // exit status of the program
    std::string err; // everything it wrote to standard error
    std::string out; // everything it wrote to standard output
};

std::string scratch_dir(void); // a new empty folder for the current test
bytes read_file(const std::string &path);
std::string read_text(const std::string &path);
std::vector<std::string> lines_of(const std::string &path); // a text file's lines, without their ends
int script_last_frame(const std::string &path);             // frame of an input script's last line, 0 for none
void write_file(const std::string &path, const bytes &data);
int file_exists(const std::string &path);
std::set<std::string> names_in(const std::string &dir); // the names a folder holds

// An iNES image: header, optional trainer, PRG and CHR as given.
bytes ines(const bytes &prg, const bytes &chr, int flags6, int flags7 = 0);
// A PRG of `banks` x 16 KB filled with `fill`, with reset and NMI vectors at the end.
bytes prg_with(int banks, uint16_t reset, uint16_t nmi, uint8_t fill = 0xEA);
// Places code at a CPU address inside a PRG image (the last 16 or 32 KB are at $8000/$C000).
void put_code(bytes &prg, uint16_t addr, const bytes &code);

// Path of one of the project's own ROMs, built from roms/ with ca65 (roms/fixtures holds the ones
// made for the tests); a failure of the test when it was not built.
std::string own_rom(const std::string &name);
// A copy of an own ROM at `path`, for a test that keeps saves beside its ROM or changes the file.
std::string copy_own_rom(const std::string &name, const std::string &path);

run_result run_program(const std::string &exe, const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {});
run_result run_headless(const std::vector<std::string> &args, const std::vector<std::string> &env = {});

// Path of a public test ROM; empty (after GTEST_SKIP or a failure under CI) when the folder is missing.
std::string testrom(const std::string &rel);

#define NEED_TESTROM(var, rel)                                                                                         \
    std::string var = testrom(rel);                                                                                    \
    if (var.empty()) {                                                                                                 \
        if (getenv("CI") && std::string(getenv("CI")) == "true")                                                       \
            FAIL() << "test ROM folder missing: " << TEMBRIXO_TESTROMS;                                                \
        GTEST_SKIP() << "test ROM folder missing: " << TEMBRIXO_TESTROMS;                                              \
    }

// Declares std::string var holding a ROM of ours ("own", built by cc65) or a public test ROM, or
// skips the test when it is absent, as NEED_TESTROM does.
#define NEED_ROM(var, where, rel)                                                                                      \
    std::string var;                                                                                                   \
    if (std::string(where) == "own") {                                                                                 \
        var = std::string(TEMBRIXO_ROM_DIR) + "/" + (rel);                                                             \
        if (!file_exists(var)) GTEST_SKIP() << "own ROM not built (no cc65): " << var;                                 \
    } else {                                                                                                           \
        NEED_TESTROM(var##_public, rel);                                                                               \
        var = var##_public;                                                                                            \
    }
