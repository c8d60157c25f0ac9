// What a release promises of every program: the version CMake's project() names, on request.
// The packages themselves are checked in tests/dist_check.sh, on the files make dist builds.
#include <regex>

#include "support.h"

namespace {

// TEMBRIXO_VERSION comes from the build, not from a program's output
const std::string LINE = std::string("tembrixo ") + TEMBRIXO_VERSION + "\n";

TEST(Release, VersionIsThreeNumbers) {
    EXPECT_TRUE(std::regex_match(std::string(TEMBRIXO_VERSION), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
        << TEMBRIXO_VERSION;
}

// --version anywhere on the line prints the one line and runs nothing; --help ends with it
TEST(Release, EveryProgramTellsItsVersion) {
    const struct {
        const char *name;
        const char *exe;
    } PROGRAMS[] = {{"headless", TEMBRIXO_HEADLESS}, {"recompiler", TEMBRIXO_RECOMP}};
    const std::vector<std::string> ASKS[] = {{"--version"}, {"--frames", "1", "--version", "missing.nes"}};
    for (const auto &p : PROGRAMS) {
        for (const auto &args : ASKS) {
            run_result r = run_program(p.exe, args);
            EXPECT_EQ(r.status, 0) << p.name << "\n" << r.err;
            EXPECT_EQ(r.out, LINE) << p.name;
            EXPECT_EQ(r.err, "") << p.name;
        }
        run_result h = run_program(p.exe, {"--help"});
        EXPECT_EQ(h.status, 0) << p.name;
        ASSERT_GT(h.out.size(), LINE.size()) << p.name;
        EXPECT_EQ(h.out.substr(h.out.size() - LINE.size()), LINE) << p.name << "\n" << h.out;
    }
}

} // namespace
