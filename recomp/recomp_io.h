// recomp_io: what the recompiler reads and writes besides the ROM: traces, its unit and report.
// Leaves out what the traces mean for a ROM and what the unit holds, which recomp decides.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct trace_loc {
    uint32_t bank; // 16 KB bank number as written
    uint32_t addr; // CPU address as written
    int line;      // its line in the file, counted from 1
};

// The whole lines of a trace, read strictly; 0 with a message naming the file (and the line).
int read_trace_file(const char *path, std::vector<trace_loc> &out);

// A path's file name as plain text, for a comment in the unit or a line of the report.
std::string plain_name(const char *path);

// The first words of a unit's first line, and of a report's first two lines; an existing file
// is replaced only when it begins as the recompiler's own output of that kind.
extern const char UNIT_HEAD[];
extern const char REPORT_HEAD[];
extern const char REPORT_COUNT[];
enum { OUT_UNIT, OUT_REPORT };
int output_free(const char *path, int kind); // 0 with a message when it is anything else

// Every text to its path, each through a new file beside it; all or, on failure, none changed.
int write_outputs(const std::vector<std::string> &paths, const std::vector<std::string> &texts);
