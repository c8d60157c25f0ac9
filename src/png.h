// png: screenshots of the desktop programs as PNG files.
// Leaves out everything of the window; the layers hand in the frame buffer.
#pragma once
#include <cstdint>

int png_write(const char *path, const uint32_t *pic);
int png_shot(const char *dir, const uint32_t *pic, char *name, int cap);
