// runner: the Runner: start-up, the command line, the choice of ROM, the frame loop, the asks of
// a desktop layer and the exit reports. Only the programs, the desktop layers and the tests use it.
#pragma once
#include "files.h"

// What a desktop layer asks of the Runner from inside plat_frame; the Runner acts on it right
// after plat_frame returns, between two frames, then sets ask back to ASK_NONE and ask_ok.
enum { ASK_NONE, ASK_RESTART, ASK_OPEN, ASK_SAVE_STATE, ASK_LOAD_STATE };
extern int ask;                 // ASK_ value
extern char ask_path[PATH_CAP]; // the ROM for ASK_OPEN, the state file for the state asks
extern int ask_ok;              // 1 when the last ask was carried out, 0 when it was refused

int tembrixo_main(int argc, char **argv);
void power_on(void);   // power-on of the loaded board, as at start-up and at Ctrl+R
void core_power(void); // every module back to where a process starts
void core_frame(void); // one frame with no platform, its sound dropped
