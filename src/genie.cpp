// genie: Game Genie codes: the letter scheme, the codes in force and the PRG the CPU sees
// through them. Leaves out the boards, which only say which bank each window shows.
#include "genie.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "args.h"
#include "bus.h"
#include "core.h"

int gg_on;                        // codes are in force
uint8_t *gg_copy[2];              // the PRG through $8000 and through $C000, patched
static gg_code codes[64];         // the codes in force
static char names[64][9];         // their letters, upper case, in the order of codes
static int ncodes;                // how many
static char list[64 * 9 + 1];     // genie_list's answer
static const uint8_t *built_from; // the PRG the copies were made from
static uint32_t built_size;       // its bytes

// A letter stands for four bits, in this order of values 0 to 15.
static const char LETTERS[] = "APZLGITYEOXUKSVN";

// The code's letters give nibbles n0..n5 (n0..n7). Their bits are spread over the fields so
// that neighbouring letters do not map to neighbouring bits:
//   address (bit 15 always set)   14-12: n3 2-0   11: n4 3   10-8: n5 2-0
//                                 7: n1 3   6-4: n2 2-0   3: n3 3   2-0: n4 2-0
//   value                         7: n0 3   6-4: n1 2-0   3: n5 3 (6 letters) or n7 3 (8)   2-0: n0 2-0
//   compare (8 letters)           7: n6 3   6-4: n7 2-0   3: n5 3   2-0: n6 2-0
// Bit 3 of n2 told the device a code's length; here the count of letters does, so it is not
// looked at. Worked on a published code: SXIOPO is D A 5 9 1 9, so the address is
// 8000 + 1000 (n3=9: 001) + 100 (n5: 001) + 50 (n2: 101) + 80 (n1 bit 3) + 1 (n4: 001) + 8
// (n3 bit 3) = $91D9, and the value is 80 (n0 bit 3) + 20 (n1: 010) + 8 (n5 bit 3) + 5 = $AD.
int gg_decode(const char *text, gg_code *c) {
    int n[8], len = 0;
    for (; text[len]; len++) {
        if (len == 8) return 0;
        char ch = text[len];
        if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 32);
        const char *at = strchr(LETTERS, ch);
        if (!ch || !at) return 0;
        n[len] = (int)(at - LETTERS);
    }
    if (len != 6 && len != 8) return 0;
    c->addr = (uint16_t)(0x8000 | (n[3] & 7) << 12 | (n[4] & 8) << 8 | (n[5] & 7) << 8 | (n[1] & 8) << 4 |
                         (n[2] & 7) << 4 | (n[3] & 8) | (n[4] & 7));
    int last = len == 8 ? n[7] : n[5];
    c->val = (uint8_t)((n[0] & 8) << 4 | (n[1] & 7) << 4 | (last & 8) | (n[0] & 7));
    c->has_cmp = len == 8;
    c->cmp = len == 8 ? (uint8_t)((n[6] & 8) << 4 | (n[7] & 7) << 4 | (n[5] & 8) | (n[6] & 7)) : 0;
    return 1;
}

// Kept sorted by letters, with no repeats, so that a recording's line of codes names a set.
static int add_code(const char *text) {
    gg_code c;
    if (!gg_decode(text, &c)) {
        fprintf(stderr, "Codigo Game Genie invalido: %s (6 ou 8 letras entre A P Z L G I T Y E O X U K S V N)\n", text);
        return 0;
    }
    char up[9];
    size_t k = 0;
    for (; text[k]; k++) up[k] = (char)(text[k] >= 'a' && text[k] <= 'z' ? text[k] - 32 : text[k]);
    up[k] = 0;
    int at = 0;
    while (at < ncodes && strcmp(names[at], up) < 0) at++;
    if (at < ncodes && !strcmp(names[at], up)) return 1;
    if (ncodes == 64) {
        fprintf(stderr, "Codigos Game Genie demais: no maximo 64.\n");
        return 0;
    }
    memmove(codes + at + 1, codes + at, (size_t)(ncodes - at) * sizeof *codes);
    memmove(names + at + 1, names + at, (size_t)(ncodes - at) * sizeof *names);
    codes[at] = c;
    memcpy(names[at], up, sizeof up);
    ncodes++;
    return 1;
}

int genie_options(int *argc, char **argv) {
    const char *v;
    int r, ok = 1;
    ncodes = 0;
    list[0] = 0;
    while ((r = opt_take(argc, argv, OPTIONS[O_GENIE].name, &v)) > 0 && (ok = add_code(v))) {
    }
    ok = ok && r == 0;
    gg_on = ok && ncodes > 0;
    built_from = nullptr;
    size_t at = 0;
    for (int i = 0; i < ncodes; i++)
        at += (size_t)snprintf(list + at, sizeof list - at, "%s%s", i ? " " : "", names[i]);
    return ok;
}

const char *genie_list(void) { return list; }

// One copy per window, since a code names a CPU address: a bank shown at $8000 is patched at
// the $8000 codes' places, the same bank shown at $C000 at the $C000 codes' places. A compare
// is made with the ROM's own byte.
void genie_build(void) {
    if (!gg_on) return;
    for (int w = 0; w < 2; w++) {
        uint8_t *p = (uint8_t *)realloc(gg_copy[w], prg_size ? prg_size : 1);
        if (!p) {
            fprintf(stderr, "Sem memoria para os codigos Game Genie; o jogo segue sem eles.\n");
            gg_on = 0;
            return;
        }
        gg_copy[w] = p;
        memcpy(p, prg, prg_size);
        for (int i = 0; i < ncodes; i++) {
            const gg_code *c = &codes[i];
            if (prg_window(c->addr) != w) continue;
            for (uint32_t off = c->addr & WIN_MASK; off < prg_size; off += 16384)
                if (!c->has_cmp || prg[off] == c->cmp) p[off] = c->val;
        }
    }
    built_from = prg;
    built_size = prg_size;
}

// The board has just pointed both windows into the PRG.
void genie_windows(void) {
    if (built_from != prg || built_size != prg_size) genie_build();
    if (!gg_on) return;
    for (int w = 0; w < 2; w++) prg_win[w] = gg_copy[w] + (prg_win[w] - prg);
}
