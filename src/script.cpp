// script: the input script, a line per change of controller 1: a frame and the buttons held
// from it on. Leaves out the timing of frames, which belongs to whoever counts them.
#include "script.h"

#include <cstdlib>
#include <cstring>

#include "core.h"
#include "files.h"
#include "genie.h"

struct held {
    uint32_t from;
    uint8_t pad;
}; // a line of the input script

static held *script;               // lines, sorted by frame
static int script_n;               // its lines
static int script_cap;             // lines it has room for
static int script_at;              // the line in force
static uint32_t rec_hash;          // PRG hash a recording's first line names
static int rec_named;              // a file of the script was a recording that named its ROM
static uint32_t rec_ram;           // hash of the battery RAM the recording started from
static int rec_ram_named;          // its second line named one
static char rec_file[PATH_CAP];    // that file, for the warnings
static char rec_codes[64 * 9 + 1]; // the Game Genie codes it was made with, "" for none

// in the order a line lists them
static const struct {
    const char *name;
    uint8_t bit;
} BUTTONS[8] = {{"A", BTN_A},   {"B", BTN_B},       {"SELECT", BTN_SELECT}, {"START", BTN_START},
                {"UP", BTN_UP}, {"DOWN", BTN_DOWN}, {"LEFT", BTN_LEFT},     {"RIGHT", BTN_RIGHT}};
static const char HEADER[] = "# tembrixo gravacao PRG ";
static const char RAM_LINE[] = "# PRG RAM ";
static const char GENIE_LINE[] = "# Game Genie ";

// 1 when the line is the comment given followed by eight hex digits
static int hex_after(const char *line, const char *head, uint32_t *v) {
    size_t n = strlen(head);
    if (strncmp(line, head, n) != 0) return 0;
    char *end;
    unsigned long h = strtoul(line + n, &end, 16);
    if (end != line + n + 8 || (*end && *end != '\r' && *end != ' ')) return 0;
    *v = (uint32_t)h;
    return 1;
}

// A recording names its ROM on its first line, and a battery game's save on its second; any
// other first line is an ordinary script's.
static void note_header(const char *path, int lineno, const char *line) {
    if (lineno == 1 && hex_after(line, HEADER, &rec_hash)) {
        rec_named = 1;
        rec_ram_named = 0;
        rec_codes[0] = 0;
        snprintf(rec_file, sizeof rec_file, "%s", path);
    } else if (lineno == 2 && rec_named && !strcmp(rec_file, path) && hex_after(line, RAM_LINE, &rec_ram)) {
        rec_ram_named = 1;
    } else if (rec_named && !strcmp(rec_file, path) && !strncmp(line, GENIE_LINE, sizeof GENIE_LINE - 1)) {
        snprintf(rec_codes, sizeof rec_codes, "%s", line + sizeof GENIE_LINE - 1);
        rec_codes[strcspn(rec_codes, "\r")] = 0;
    }
}

static int script_line(const char *path, int lineno, char *line) {
    if (lineno <= 3) note_header(path, lineno, line);
    char *hash = strchr(line, '#');
    if (hash) *hash = 0;
    char *tok = strtok(line, " \t\r\n");
    if (!tok) return 1;
    char *end;
    unsigned long from = strtoul(tok, &end, 10);
    int bad = *end != 0 || tok[0] == '-' || from > 0xFFFFFFFFul;
    if (!bad && script_n > 0 && from <= script[script_n - 1].from) bad = 1;
    uint8_t pad = 0;
    while (!bad && (tok = strtok(nullptr, " \t\r\n,+")) != nullptr) {
        if (!strcmp(tok, "-")) continue;
        int b = 0;
        while (b < 8) {
            const char *n = BUTTONS[b].name;
            size_t k = 0;
            while (n[k] && (tok[k] == n[k] || tok[k] == n[k] + 32)) k++;
            if (!n[k] && !tok[k]) break;
            b++;
        }
        if (b == 8)
            bad = 1;
        else
            pad = (uint8_t)(pad | BUTTONS[b].bit);
    }
    if (bad) {
        fprintf(stderr,
                "%s:%d: linha de roteiro invalida (esperado: quadro crescente e botoes A B SELECT START UP DOWN LEFT "
                "RIGHT ou -)\n",
                path, lineno);
        return 0;
    }
    if (script_n == script_cap) {
        int cap = script_cap ? script_cap * 2 : 64;
        held *grown = (held *)realloc(script, (size_t)cap * sizeof *script);
        if (!grown) return 0;
        script = grown;
        script_cap = cap;
    }
    script[script_n].from = (uint32_t)from;
    script[script_n].pad = pad;
    script_n++;
    return 1;
}

// Lines are read whole, however long; a byte that no text has (a NUL, a control code) ends
// the reading with the number of its line, so a device or a binary file is no script.
int parse_script(const char *path) {
    FILE *f = open_input(path);
    if (!f) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    char *line = nullptr;
    size_t n = 0, cap = 0;
    int lineno = 1, ok = 1, c;
    while (ok) {
        c = getc(f);
        if (c != EOF && c != '\n') {
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
                fprintf(stderr, "%s:%d: linha de roteiro invalida (byte 0x%02X nao e texto)\n", path, lineno, c);
                ok = 0;
                break;
            }
            if (n + 2 > cap) {
                size_t grown_cap = cap ? cap * 2 : 256;
                char *grown = (char *)realloc(line, grown_cap);
                if (!grown) {
                    ok = 0;
                    break;
                }
                line = grown;
                cap = grown_cap;
            }
            line[n++] = (char)c;
            continue;
        }
        if (c == EOF && n == 0) break;
        if (line) line[n] = 0;
        // some editors start a UTF-8 text with a byte-order mark, which is no part of the first line
        char *text = line;
        if (text && lineno == 1 && n >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
        ok = text ? script_line(path, lineno, text) : 1;
        n = 0;
        lineno++;
        if (c == EOF) break;
    }
    if (ok && ferror(f)) {
        fprintf(stderr, "Nao consegui ler %s\n", path);
        ok = 0;
    }
    free(line);
    fclose(f);
    return ok;
}

void script_clear(void) {
    free(script);
    script = nullptr;
    script_n = script_cap = script_at = 0;
    rec_named = rec_ram_named = 0;
    rec_codes[0] = 0;
}

// The buttons held during a frame: the last line whose frame has come. Frames are asked for in
// order, so the line in force only moves on.
uint8_t script_pad(uint32_t frame) {
    while (script_at + 1 < script_n && script[script_at + 1].from <= frame) script_at++;
    if (script_at < script_n && script[script_at].from <= frame) return script[script_at].pad;
    return 0;
}

uint32_t script_end(void) { return script_n ? script[script_n - 1].from : 0; }

// the frames are asked for from the start again, after a rewind
void script_restart(void) { script_at = 0; }

// Another ROM's recording still plays: a different dump or a patched version of the same game
// may be what the player means. A battery game that starts from another save may go another
// way, and the save is the player's, so it is only said.
void script_rom_check(void) {
    if (!rec_named) return;
    uint32_t game = prg_hash(), ram_hash = fnv1a(prgram, sizeof prgram, FNV_BASIS);
    if (rec_hash != game)
        fprintf(stderr, "Aviso: %s foi gravado com outra ROM (PRG %08x; esta e %08x). Reproduzindo assim mesmo.\n",
                rec_file, (unsigned)rec_hash, (unsigned)game);
    else if (rec_ram_named && battery && rec_ram != ram_hash)
        fprintf(stderr, "Aviso: %s comecou de outro save (PRG RAM %08x; este e %08x). A reproducao pode divergir.\n",
                rec_file, (unsigned)rec_ram, (unsigned)ram_hash);
    if (strcmp(rec_codes, genie_list()) != 0)
        fprintf(stderr,
                "Aviso: %s foi gravado com outros codigos Game Genie (%s; agora %s). A reproducao pode divergir.\n",
                rec_file, rec_codes[0] ? rec_codes : "nenhum", genie_list()[0] ? genie_list() : "nenhum");
}

// one line with its end; text has room for SCRIPT_LINE_MAX bytes
int script_text(char *text, uint32_t frame, uint8_t pad) {
    int n = snprintf(text, SCRIPT_LINE_MAX, "%u", (unsigned)frame);
    if (!pad) n += snprintf(text + n, SCRIPT_LINE_MAX - (size_t)n, " -");
    for (const auto &b : BUTTONS)
        if (pad & b.bit) n += snprintf(text + n, SCRIPT_LINE_MAX - (size_t)n, " %s", b.name);
    n += snprintf(text + n, SCRIPT_LINE_MAX - (size_t)n, "\n");
    return n;
}

int script_put(FILE *f, uint32_t frame, uint8_t pad) {
    char text[SCRIPT_LINE_MAX];
    return fprintf(f, "%.*s", script_text(text, frame, pad), text) > 0 && fflush(f) == 0;
}

int script_header(FILE *f) {
    if (fprintf(f, "%s%08x\n", HEADER, (unsigned)prg_hash()) <= 0) return 0;
    if (battery && fprintf(f, "%s%08x\n", RAM_LINE, (unsigned)fnv1a(prgram, sizeof prgram, FNV_BASIS)) <= 0) return 0;
    if (gg_on && fprintf(f, "%s%s\n", GENIE_LINE, genie_list()) <= 0) return 0;
    return fflush(f) == 0;
}
