// Fuzz support: each input is handed to the program as a real file, as a player's would be.
// One scratch file per process, rewritten for every input.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

static const char *fuzz_file(const uint8_t *data, size_t size, const char *suffix) {
    static std::string path;
    if (path.empty()) {
        const char *tmp = getenv("TMPDIR");
        path = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/tembrixo-fuzz-" + std::to_string(getpid()) + suffix;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return path.c_str();
}
