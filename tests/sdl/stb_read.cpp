// stb_read: the PNG reader the desktop tests check screenshots with, compiled once here.
// Leaves out every test: a change to one no longer recompiles the reader, the slowest unit.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
