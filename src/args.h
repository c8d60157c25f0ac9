// args: the programs' options in one table (name, value, range, help, which programs take it),
// the help and usage texts made from it, and the helpers that take options off the line.
// Leaves out what each option does: that stays with the module that reads it.
#pragma once
#include <cstdio>

// Which programs take an option: every program hands an OPT_RUNNER one to the Runner; an
// OPT_DESK one is the desktop programs' only, an OPT_HEADLESS one the headless program's only.
enum { OPT_RUNNER = 1, OPT_DESK = 2, OPT_HEADLESS = 4, OPT_ALL = 7 };
enum { V_FLAG, V_INT, V_HEX, V_TEXT };  // what follows an option: nothing, a number, a hex address, a text
enum { USE_NONE, USE_LONG, USE_SHORT }; // in no usage line, in --help's, in the short one too

// every option; the id is the row's place in OPTIONS
enum {
    O_SCALE,
    O_FULLSCREEN,
    O_INTERP,
    O_TRACE,
    O_FRAMES,
    O_DUMP,
    O_TROCAR,
    O_INTEIRO,
    O_INPUT_DESK,
    O_GRAVAR,
    O_GENIE,
    O_ADIANTE,
    O_TURBO,
    O_TECLAS,
    O_INPUT,
    O_WAV,
    O_FRAME_LOG,
    O_CPU_LOG,
    O_START_PC,
    O_MEM_DUMP,
    O_DATA_DIR,
    O_PICK,
    O_STATS,
    O_STATE_IN,
    O_STATE_OUT,
    O_HELP,
    O_VERSION,
    O_COUNT
};

struct opt_row {
    const char *name; // as typed, "--scale"
    int who;          // OPT_ bits: the programs that take it
    int kind;         // V_ kind of its value
    long lo, hi;      // V_INT, V_HEX: the values accepted, where the owner checks them
    const char *arg;  // the value's name in the help, "N"
    const char *use;  // the value's name in a usage line, "arq"
    int usage;        // USE_ lines it is shown in
    const char *help; // its line in --help
};
extern const opt_row OPTIONS[O_COUNT];

const opt_row *opt_find(const char *name, int who);                  // the row of NAME for a program of WHO, or null
void opt_usage(FILE *f, const char *prog, int who, int form);        // form: USE_LONG or USE_SHORT
void opt_help(FILE *f, const char *prog, int who, const char *tail); // tail: what follows the options

int opt_take(int *argc, char **argv, const char *name, const char **v); // 1: *v taken; 0: none; -1: no value
int opt_flag(int *argc, char **argv, const char *name);                 // 1 when NAME was there, taken
int arg_int(const char *s);                                             // a whole number, held within int
int arg_present(int argc, char **argv, const char *name);               // 1 when NAME stands anywhere on the line

extern const char VERSION_LINE[]; // what --version prints
