// tembrixo: the Runner on the Windows layer, the program a Windows user starts.
// All the work is in the layer and the Runner; this is only the entry point.
#include <cstdio>

#include "args.h"
#include "core.h"
#include "desk.h"
#include "keymap.h"
#include "plat.h"
#include "platform_win32.h"
#include "runner.h"

int main(int argc, char **argv) {
    int status = 0;
    if (win32_console(&status)) return status;
    int n = 0;
    char **args = win32_args(&n);
    if (args) {
        argc = n;
        argv = args;
    }
    if (wants_help(argc, argv)) {
        desk_help(stdout);
        fputs(VERSION_LINE, stdout);
        fflush(stdout);
        return 0;
    }
    if (arg_present(argc, argv, OPTIONS[O_VERSION].name)) {
        fputs(VERSION_LINE, stdout);
        fflush(stdout);
        return 0;
    }
    if (opt_flag(&argc, argv, "--teclas")) return keys_template(plat_data_dir()) ? 0 : 1;
    if (!desk_options(&argc, argv)) return 1;
    if (!desk_input_options(&argc, argv)) return 1;
    return tembrixo_main(argc, argv);
}
