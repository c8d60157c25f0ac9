// Fuzz target: a whole machine, start-up to the exit reports, for a few frames of any ROM file.
// Runs on the headless layer, with no data folder and no picker.
#include "core.h"
#include "fuzz_file.h"
#include "runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char a0[] = "fuzz", a1[] = "--interp", a2[] = "--frames", a3[] = "3";
    char *argv[] = {a0, a1, a2, a3, (char *)fuzz_file(data, size, ".nes"), nullptr};
    tembrixo_main(5, argv);
    return 0;
}
