// generated unit with no blocks: every ROM runs on the interpreter.
// A unit made for one ROM replaces this file through the TEMBRIXO_BLOCKS cache variable.
#include "generated.h"

const uint32_t PRG_SIZE = 0;
const uint32_t PRG_HASH = 0;
const uint16_t blk_pc[1] = {0};
const blk_t blk_fn[1] = {nullptr};
