// plat: the services a platform layer gives the Runner; each layer is one source file.
// Headless, SDL and Win32 layers implement all of them.
#pragma once
#include <cstdint>

const char *plat_data_dir(void);
const char *plat_pick_rom(void);
int plat_init(int scale, int fullscreen);
void plat_audio(const int16_t *s, int n);
int plat_frame(const uint32_t *fb, uint8_t *pad);
void plat_quit(void);
