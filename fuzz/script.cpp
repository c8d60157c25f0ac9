// Fuzz target: the headless program's input script reader on any file.
// Leaves out the frames the script drives.
#include "fuzz_file.h"
#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    parse_script(fuzz_file(data, size, ".input"));
    script_clear();
    return 0;
}
