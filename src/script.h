// script: controller 1 over frames as text, as the headless program replays it and the desktop
// programs record it. Leaves out where the buttons come from and where they go.
#pragma once
#include <cstdint>
#include <cstdio>

int parse_script(const char *path);                       // adds the file's lines to the script in force
void script_clear(void);                                  // forgets the script
uint8_t script_pad(uint32_t frame);                       // buttons held during a frame, counted from 1
uint32_t script_end(void);                                // frame of the last line, 0 with no line
void script_restart(void);                                // frames go back: the next one asked may be earlier
void script_rom_check(void);                              // warns when a recording names another ROM or save
enum { SCRIPT_LINE_MAX = 64 };                            // a line as script_text writes it, its end included
int script_text(char *text, uint32_t frame, uint8_t pad); // one line into text; its length
int script_put(FILE *f, uint32_t frame, uint8_t pad);     // one line; 1 when written
int script_header(FILE *f);                               // a recording's first lines: the ROM and its save
