// tembrixo on Linux: the Runner on the SDL2 desktop layer.
// All the work is in the Runner and the layer; this is only the entry point, kept free of SDL's main.
#include "core.h"

int main(int argc, char **argv) { return tembrixo_main(argc, argv); }
