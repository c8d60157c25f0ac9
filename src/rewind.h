// rewind: the last minutes of play, kept to be played backwards: a state every few frames and
// each frame's controller byte, the frames between re-run on demand. Leaves out keys and notes.
#pragma once
#include <cstddef>
#include <cstdint>

void rewind_forget(void);      // the machine was replaced: the history starts again
void rewind_keep(uint8_t pad); // a frame ended, run with this controller byte
int rewind_back(void);         // the machine one frame back; 0 when the history has run out
uint32_t rewind_frame(void);   // the frame the machine is at, counted on the timeline kept
size_t rewind_bytes(void);     // memory the history holds
