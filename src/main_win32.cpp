// tembrixo: the Runner on the Windows layer, the program a Windows user starts.
// All the work is in the layer and the Runner; this is only the entry point.
#include "core.h"
#include "platform_win32.h"

int main(int argc, char **argv)
{
    win32_console();
    return tembrixo_main(argc, argv);
}
