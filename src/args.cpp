// args: the programs' options in one table (name, value, range, help, which programs take it),
// the help and usage texts made from it, and the helpers that take options off the line.
// Leaves out what each option does: that stays with the module that reads it.
#include "args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// In the order --help lists them. --input is read by both kinds of program, but means more on a
// desktop, where the keyboard takes over when the script ends: a row for each.
// clang-format off
const opt_row OPTIONS[O_COUNT] = {
    {"--scale", OPT_RUNNER, V_INT, 1, 16, "N", "N", USE_SHORT, "janela de 256xN por 240xN (padrao 3)"},
    {"--fullscreen", OPT_RUNNER, V_FLAG, 0, 0, nullptr, nullptr, USE_SHORT, "comeca em tela cheia"},
    {"--interp", OPT_RUNNER, V_FLAG, 0, 0, nullptr, nullptr, USE_SHORT, "nunca usa o codigo nativo recompilado"},
    {"--trace-missing", OPT_RUNNER, V_TEXT, 0, 0, "ARQ", "arq", USE_SHORT, "lista cada endereco da PRG que rodou sem bloco nativo"},
    {"--frames", OPT_RUNNER, V_INT, 0, 2147483647, "N", "N", USE_LONG, "para depois de N quadros e mostra o hash da imagem"},
    {"--dump", OPT_RUNNER, V_TEXT, 0, 0, "ARQ", "arq.ppm", USE_LONG, "grava o ultimo quadro como imagem PPM ao sair"},
    {"--trocar-rom", OPT_RUNNER, V_FLAG, 0, 0, nullptr, nullptr, USE_LONG, "esquece a copia guardada e pergunta por uma ROM"},
    {"--inteiro", OPT_DESK, V_FLAG, 0, 0, nullptr, nullptr, USE_LONG, "imagem so em multiplos inteiros, com barras em volta"},
    {"--input", OPT_DESK, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "controle 1 lido de um roteiro; no fim dele, o teclado volta"},
    {"--gravar", OPT_DESK, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "grava o controle 1 num roteiro que --input reproduz"},
    {"--genie", OPT_RUNNER, V_TEXT, 0, 0, "CODIGO", "CODIGO", USE_LONG, "aplica um codigo Game Genie de 6 ou 8 letras (repetivel)"},
    {"--adiante", OPT_RUNNER, V_INT, 0, 4, "N", "N", USE_LONG, "mostra a imagem de N quadros adiante, com os mesmos botoes (0 a 4)"},
    {"--turbo", OPT_DESK, V_INT, 2, 50, "N", "N", USE_LONG, "avanco rapido a N vezes a velocidade normal (2 a 50; 0: sem limite; padrao 3)"},
    {"--teclas", OPT_DESK, V_FLAG, 0, 0, nullptr, nullptr, USE_LONG, "grava na pasta de dados o modelo de teclas.txt, para mudar as teclas"},
    {"--input", OPT_HEADLESS, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "controle 1 lido de um roteiro de texto (veja o README)"},
    {"--wav", OPT_HEADLESS, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "grava todo o som em WAV 44100 Hz mono 16 bits"},
    {"--frame-log", OPT_HEADLESS, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "uma linha por quadro: numero, hash da imagem, hash do som"},
    {"--cpu-log", OPT_HEADLESS, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "uma linha por instrucao, antes de executar, no formato do nestest.log"},
    {"--start-pc", OPT_HEADLESS, V_HEX, 0, 0xFFFF, "HEX", "hex", USE_LONG, "comeca neste endereco em vez do vetor de reset"},
    {"--mem-dump", OPT_HEADLESS, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "ao sair, os 2048 bytes da RAM seguidos dos 8192 da PRG RAM"},
    {"--data-dir", OPT_HEADLESS, V_TEXT, 0, 0, "DIR", "dir", USE_LONG, "pasta da copia guardada da ROM (padrao: nenhuma)"},
    {"--pick", OPT_HEADLESS, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "a ROM que o seletor de arquivos devolve (padrao: cancelado)"},
    {"--stats", OPT_HEADLESS, V_FLAG, 0, 0, nullptr, nullptr, USE_LONG, "ao sair, a parte dos ciclos em codigo nativo e os despachos"},
    {"--state-in", OPT_HEADLESS, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "carrega este estado antes do primeiro quadro"},
    {"--state-out", OPT_HEADLESS, V_TEXT, 0, 0, "ARQ", "arq", USE_LONG, "grava o estado da maquina depois do ultimo quadro"},
    {"--help", OPT_DESK | OPT_HEADLESS, V_FLAG, 0, 0, nullptr, nullptr, USE_NONE, "esta ajuda"},
    {"--version", OPT_DESK | OPT_HEADLESS, V_FLAG, 0, 0, nullptr, nullptr, USE_NONE, "mostra a versao"},
};
// clang-format on

static const int USAGE_WIDTH = 100; // a usage line goes on below its program's name past this column
static const int HELP_COLUMN = 21;  // where an option's help begins, after its name and value

const opt_row *opt_find(const char *name, int who) {
    for (const opt_row &o : OPTIONS)
        if ((o.who & who) && !strcmp(o.name, name)) return &o;
    return nullptr;
}

// The short form is the one line said when no ROM is at hand; the long one opens --help and
// goes on below the program's name where it grows too wide.
void opt_usage(FILE *f, const char *prog, int who, int form) {
    int indent = fprintf(f, "uso: %s", prog), col = indent;
    char item[64];
    for (int i = 0; i <= O_COUNT; i++) {
        if (i == O_COUNT) {
            snprintf(item, sizeof item, form == USE_SHORT ? "sua_rom.nes" : "[sua_rom.nes]");
        } else {
            const opt_row *o = &OPTIONS[i];
            if (!(o->who & who) || o->usage < form) continue;
            if (o->use)
                snprintf(item, sizeof item, "[%s %s]", o->name, o->use);
            else
                snprintf(item, sizeof item, "[%s]", o->name);
        }
        int w = 1 + (int)strlen(item);
        if (form == USE_LONG && col + w > USAGE_WIDTH) {
            fprintf(f, "\n%*s", indent, "");
            col = indent;
        }
        fprintf(f, " %s", item);
        col += w;
    }
    fputc('\n', f);
}

// The usage, a line per option of the program, then what the program adds.
void opt_help(FILE *f, const char *prog, int who, const char *tail) {
    opt_usage(f, prog, who, USE_LONG);
    char name[64];
    for (const opt_row &o : OPTIONS) {
        if (!(o.who & who)) continue;
        if (o.arg)
            snprintf(name, sizeof name, "%s %s", o.name, o.arg);
        else
            snprintf(name, sizeof name, "%s", o.name);
        fprintf(f, "  %-*s%s\n", HELP_COLUMN, name, o.help);
    }
    fputs(tail, f);
}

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
