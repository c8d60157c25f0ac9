// script: controller 1 over frames as text, as the headless program replays it and the desktop
// programs record it. Leaves out where the buttons come from and where they go.
#pragma once
#include <cstdint>
#include <cstdio>

int parse_script(const char *path);             // adds the file's lines to the script in force
void script_clear(void);                        // forgets the script
uint8_t script_pad(uint32_t frame);             // buttons held during a frame, counted from 1
uint32_t script_end(void);                      // frame of the last line, 0 with no line
// warns when a recording names another ROM, or another save for a battery game
void script_rom_check(uint32_t prg_hash, int ram_named, uint32_t ram_hash);
int script_put(FILE *f, uint32_t frame, uint8_t pad);  // one line; 1 when written
// the comments a recording starts with: the ROM, and the save a battery game starts from
int script_header(FILE *f, uint32_t prg_hash, int ram_named, uint32_t ram_hash);
