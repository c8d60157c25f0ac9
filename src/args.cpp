// args: the command line as the modules that own its options take them out of it.
// Leaves out what each option means: that stays with its module.
#include "args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Takes the first NAME VALUE pair out of argv and closes the gap, so that what is left is the
// next module's; an option given last with no value is said, and the run is not to go on.
int opt_take(int *argc, char **argv, const char *name, const char **v) {
    for (int i = 1; i < *argc; i++) {
        if (strcmp(argv[i], name) != 0) continue;
        if (i + 1 >= *argc) {
            fprintf(stderr, "A opcao %s precisa de um valor.\n", name);
            return -1;
        }
        *v = argv[i + 1];
        memmove(argv + i, argv + i + 2, (size_t)(*argc - i - 2) * sizeof *argv);
        *argc -= 2;
        argv[*argc] = nullptr;
        return 1;
    }
    return 0;
}

int opt_flag(int *argc, char **argv, const char *name) {
    int found = 0, n = 1;
    for (int i = 1; i < *argc; i++) {
        if (!strcmp(argv[i], name))
            found = 1;
        else
            argv[n++] = argv[i];
    }
    argv[n] = nullptr;
    *argc = n;
    return found;
}

const char VERSION_LINE[] = "tembrixo " TEMBRIXO_VERSION "\n";

int arg_present(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], name)) return 1;
    return 0;
}

// atoi's value, held within int instead of overflowing
int arg_int(const char *s) {
    long long v = strtoll(s, nullptr, 10);
    return v > 2147483647LL ? 2147483647 : v < -2147483647LL - 1 ? (int)(-2147483647LL - 1) : (int)v;
}
