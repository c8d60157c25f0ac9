// tembrixo-headless: the Runner on the headless platform layer, as fast as the machine allows.
// All the work is in the layer and the Runner; this is only the entry point.
#include "platform_headless.h"

int main(int argc, char **argv) { return headless_main(argc, argv); }
