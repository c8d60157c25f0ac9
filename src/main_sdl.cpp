// tembrixo on Linux: the Runner on the SDL2 desktop layer.
// All the work is in the Runner and the layer; this is only the entry point, kept free of SDL's main.
#include <cstdio>

#include "args.h"
#include "core.h"
#include "desk.h"
#include "keymap.h"
#include "plat.h"
#include "runner.h"

int main(int argc, char **argv) {
    if (wants_help(argc, argv)) {
        desk_help(stdout);
        fputs(VERSION_LINE, stdout);
        return 0;
    }
    if (arg_present(argc, argv, OPTIONS[O_VERSION].name)) {
        fputs(VERSION_LINE, stdout);
        return 0;
    }
    if (opt_flag(&argc, argv, "--teclas")) return keys_template(plat_data_dir()) ? 0 : 1;
    if (!desk_options(&argc, argv)) return 1;
    if (!desk_input_options(&argc, argv)) return 1;
    return tembrixo_main(argc, argv);
}
