// genie: Game Genie codes: the letter scheme, the codes in force and the PRG the CPU sees
// through them. Leaves out the boards, which only say which bank each window shows.
#pragma once
#include <cstdint>

// One code: the byte at addr reads as val; with a compare, only where the ROM holds cmp there.
struct gg_code {
    uint16_t addr; // $8000-$FFFF
    uint8_t val;   // the byte the CPU reads instead
    uint8_t cmp;   // the byte the ROM must hold, for an 8-letter code
    int has_cmp;   // 1 for an 8-letter code
};

extern int gg_on;           // codes are in force: the PRG windows look into patched copies
extern uint8_t *gg_copy[2]; // the PRG as seen through $8000 and through $C000, when gg_on

int gg_decode(const char *text, gg_code *c); // 1 for a well-formed code
int genie_options(int *argc, char **argv);   // takes every --genie CODE off the line; 0 with a message
const char *genie_list(void);                // the codes in force, upper case, sorted, "" for none
void genie_build(void);                      // the copies for the game just loaded
void genie_windows(void);                    // points the windows the board just set at the copies
