// harness: what the headless program sets in the Runner for tests, benchmarks and automation.
// Leaves out the desktop programs, on which every hook stays at its default.
#pragma once
#include <cstdint>
#include <cstdio>

extern FILE *cpu_log;                     // one line per instruction before it runs, or null
extern int start_pc;                      // -1: reset vector; else the first PC
extern uint64_t stat_native, stat_interp; // cycles dispatched to native blocks, to the interpreter
extern uint64_t stat_blocks, stat_steps;  // dispatches of each kind
extern int stats_on;                      // 1: count them (every instruction is dispatched)
extern const char *state_in;              // state loaded before the first frame, or null
extern const char *state_out;             // state written after the last frame, or null
