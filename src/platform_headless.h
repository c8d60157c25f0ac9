// platform_headless: the program without a window, for tests, benchmarks and automation.
// Takes the Runner's command line plus its own options, which it removes first.
#pragma once
#include <cstddef>
#include <cstdint>

// the largest sample data a WAV's 32-bit sizes can describe, in whole 16-bit samples
const uint64_t WAV_MAX = 0xFFFFFFFFull - 36 - 1;

int headless_main(int argc, char **argv);
void wav_header_bytes(uint8_t *h, uint64_t data); // a 44-byte header for that many data bytes
