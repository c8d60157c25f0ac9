// ahead: run-ahead: after each real frame, a few more with the same buttons, only to be shown;
// the machine then goes back to the real frame. Leaves out running a frame, which is the Runner's.
#pragma once
#include <cstdint>

extern int ahead_n; // --adiante: frames run ahead of the real one, 0 to 4

int ahead_options(int *argc, char **argv);         // takes --adiante N off the line; 0 with a message
int ahead_begin(void);                             // keeps the real frame; 0 when nothing is to run ahead
void ahead_end(void);                              // keeps the picture ahead, and the machine goes back
const uint32_t *ahead_shown(const uint32_t *real); // the picture to show: the one ahead, if any
void ahead_forget(void);                           // the machine was replaced: nothing ahead to show
