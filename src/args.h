// args: the command line as the modules that own its options take them out of it.
// Leaves out what each option means: that stays with its module.
#pragma once

int opt_take(int *argc, char **argv, const char *name, const char **v); // 1: *v taken; 0: none; -1: no value
int opt_flag(int *argc, char **argv, const char *name);                 // 1 when NAME was there, taken
int arg_int(const char *s);
int arg_present(int argc, char **argv, const char *name); // 1 when NAME stands anywhere on the line

extern const char VERSION_LINE
    []; // what --version prints                                             // a whole number, held within int
