// generated unit for the fixture ROM: one block made for $C000 and one made for the $8000 window.
// The second must never run, since the fixture executes those bytes through $C000.
#include "core.h"
#include "fixture_rom.h"
#include "generated.h"

// Does what the three instructions at $C000 do, and leaves a mark that only a block leaves.
static uint16_t blk_start(uint16_t pc) {
    (void)pc;
    A = 1;
    fN = 0;
    fZ = 0;
    wr(0x10, A);
    wr(0x12, 0xB1);
    cyc += 2 + 3 + 3;
    return 0xC010;
}

static uint16_t blk_wrong_window(uint16_t pc) {
    (void)pc;
    wr(0x13, 0xEE);
    cyc += 8;
    return 0xC014;
}

const uint32_t PRG_SIZE = 16384;
const uint32_t PRG_HASH = fixture_hash(0xEA);
const uint16_t blk_pc[16384] = {0xC000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x8010};
const blk_t blk_fn[16384] = {blk_start, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,         nullptr,
                             nullptr,   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, blk_wrong_window};
