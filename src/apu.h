// apu: the sound unit: pulse, triangle, noise, the DMC level, the frame sequencer and the mixer.
// Leaves out IRQs and DMC sample playback.
#pragma once
#include <cstdint>

const int32_t SAMPLE_HZ = 44100; // the rate of apu_buf

extern int16_t apu_buf[8192]; // samples at SAMPLE_HZ since the Runner last drained them
extern int32_t apu_n;         // how many

void apu_write(uint16_t a, uint8_t d);
int apu_read(uint16_t a);
void apu_run(int cycles);
void apu_owe(uint32_t cycles); // cycles to run before the unit is next looked at
void apu_settle(void);         // runs them; the Runner calls it at the frame's end
void apu_power(void);
