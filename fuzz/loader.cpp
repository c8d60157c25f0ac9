// Fuzz target: the iNES loader on any file, then the board windows and the bus over the image.
// Leaves out running code; the machine target does that.
#include "core.h"
#include "runner.h"
#include "core_hooks.h"
#include "files.h"
#include "state.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    core_power();
    if (!load_rom(fuzz_file(data, size, ".nes"))) return 0;
    mmc1_apply();
    // every PRG window and the CHR it names must lie inside what was loaded
    for (int bank = 0; bank < 32; bank++) {
        for (int i = 0; i < 5; i++) wr(0xE000, (bank >> i) & 1);
        for (int i = 0; i < 5; i++) wr(0xA000, (bank >> i) & 1);
        volatile int sum = rd(0x8000) + rd(0xBFFF) + rd(0xC000) + rd(0xFFFF);
        (void)sum;
    }
    return 0;
}
