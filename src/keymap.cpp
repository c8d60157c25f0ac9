// keymap: the player's keys and pad buttons, parsed from the text of the keys file, and what a
// press or a held input does under them. Leaves out files and every window system's key codes.
#include "keymap.h"

#include <cstdio>
#include <cstring>

#include "desk.h"

static keymap now_map;           // the map in use
static int now_set;              // now_map was given or made
static uint8_t stale[KEY_COUNT]; // down when dropped: counts as up until let go
static int stale_n;              // keys marked in stale
static uint32_t pad_before;      // ACT_ bits the pad held at the last look

const char KEYS_FILE[] = "teclas.txt";

// one entry a line, the same text the template carries
const char KEYS_DEFAULTS[] = "a = x pad_b pad_y\n"
                             "b = z pad_a pad_x\n"
                             "select = shift_direito tab backspace pad_back\n"
                             "start = enter enter_num espaco pad_start\n"
                             "cima = cima pad_cima stick_cima\n"
                             "baixo = baixo pad_baixo stick_baixo\n"
                             "esquerda = esquerda pad_esquerda stick_esquerda\n"
                             "direita = direita pad_direita stick_direita\n"
                             "pausa = p pause\n"
                             "quadro = n\n"
                             "rapido = crase pad_rt\n"
                             "voltar = r pad_lt\n"
                             "som = m\n"
                             "salvar_estado = f5\n"
                             "carregar_estado = f7\n"
                             "slot_0 = 0\n"
                             "slot_1 = 1\n"
                             "slot_2 = 2\n"
                             "slot_3 = 3\n"
                             "slot_4 = 4\n"
                             "slot_5 = 5\n"
                             "slot_6 = 6\n"
                             "slot_7 = 7\n"
                             "slot_8 = 8\n"
                             "slot_9 = 9\n"
                             "imagem = f12\n"
                             "abrir = ctrl+o\n"
                             "reiniciar = ctrl+r\n"
                             "tela_cheia = f11 alt+enter alt+enter_num\n";

// clang-format off
static const char *const ACT_NAMES[ACT_COUNT] = {
    "a", "b", "select", "start", "cima", "baixo", "esquerda", "direita",
    "pausa", "quadro", "rapido", "voltar", "som", "salvar_estado", "carregar_estado",
    "slot_0", "slot_1", "slot_2", "slot_3", "slot_4", "slot_5", "slot_6", "slot_7", "slot_8", "slot_9",
    "imagem", "abrir", "reiniciar", "tela_cheia",
};

// the keys after the letters, digits, F keys and keypad digits, in K_ order from K_UP
static const char *const NAMED[KEY_COUNT - K_UP] = {
    "cima", "baixo", "esquerda", "direita", "enter", "enter_num", "espaco", "tab",
    "backspace", "shift_esquerdo", "shift_direito", "pause", "crase", "insert", "delete", "home",
    "end", "pgup", "pgdn",
};

// the pad's parts in J_ order, and the XInput button bit of each that has one
static const char *const PAD_NAMES[INPUT_COUNT - KEY_COUNT] = {
    "pad_a", "pad_b", "pad_x", "pad_y", "pad_back", "pad_start", "pad_cima", "pad_baixo",
    "pad_esquerda", "pad_direita", "pad_lb", "pad_rb", "pad_lt", "pad_rt", "pad_l3", "pad_r3",
    "stick_cima", "stick_baixo", "stick_esquerda", "stick_direita",
};
static const uint16_t PAD_BITS[16] = {
    PAD_A, PAD_B, PAD_X, PAD_Y, PAD_BACK, PAD_START, PAD_UP, PAD_DOWN,
    PAD_LEFT, PAD_RIGHT, 0x0100, 0x0200, 0, 0, 0x0040, 0x0080,
};
// clang-format on

// With Ctrl held, these keys' plain presses do nothing: Ctrl+R starts the game again instead of
// rewinding, and Ctrl with M or a digit was never theirs.
static int strict(int act) {
    return act == ACT_MUTE || act == ACT_REWIND || (act >= ACT_SLOT0 && act < ACT_SLOT0 + 10);
}

// presses that act once; the controller buttons, fast-forward and rewind act while held
static int on_press(int act) { return act >= ACT_PAUSE && act != ACT_FAST && act != ACT_REWIND; }

const char *act_name(int act) { return act >= 0 && act < ACT_COUNT ? ACT_NAMES[act] : ""; }

const char *key_name(int in) {
    static char s[8];
    if (in >= K_A && in < K_A + 26) {
        snprintf(s, sizeof s, "%c", 'a' + (in - K_A));
    } else if (in >= K_0 && in < K_0 + 10) {
        snprintf(s, sizeof s, "%d", in - K_0);
    } else if (in >= K_F1 && in < K_F1 + 12) {
        snprintf(s, sizeof s, "f%d", in - K_F1 + 1);
    } else if (in >= K_KP0 && in < K_KP0 + 10) {
        snprintf(s, sizeof s, "num%d", in - K_KP0);
    } else if (in >= K_UP && in < KEY_COUNT) {
        return NAMED[in - K_UP];
    } else if (in >= KEY_COUNT && in < INPUT_COUNT) {
        return PAD_NAMES[in - KEY_COUNT];
    } else {
        return "";
    }
    return s;
}

static int input_of(const char *name) {
    for (int i = K_A; i < INPUT_COUNT; i++)
        if (!strcmp(key_name(i), name)) return i;
    return K_NONE;
}

static int act_of(const char *name) {
    for (int a = 0; a < ACT_COUNT; a++)
        if (!strcmp(ACT_NAMES[a], name)) return a;
    return -1;
}

// "ctrl+o" and the like: the text one binding is written as
static const char *bind_text(keybind b) {
    static char s[32];
    snprintf(s, sizeof s, "%s%s%s", b.mods & KM_CTRL ? "ctrl+" : "", b.mods & KM_ALT ? "alt+" : "", key_name(b.in));
    return s;
}

static int same_bind(keybind a, keybind b) { return a.in == b.in && a.mods == b.mods; }

// A file that is not text is refused whole: its "lines" would only be noise.
static int is_text(const char *t, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)t[i];
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return 0;
    }
    return 1;
}

static void trim(char **s) {
    while (**s == ' ' || **s == '\t') (*s)++;
    size_t k = strlen(*s);
    while (k > 0 && ((*s)[k - 1] == ' ' || (*s)[k - 1] == '\t')) (*s)[--k] = 0;
}

// One entry's inputs, from the text after its '='; 0 with a message naming the line.
static int parse_binds(char *v, const char *fname, int line, int act, keybind *out, uint8_t *count) {
    int n = 0;
    for (char *tok = strtok(v, " \t,"); tok; tok = strtok(nullptr, " \t,")) {
        keybind b = {K_NONE, 0};
        char *k = tok;
        for (;;) {
            if (!strncmp(k, "ctrl+", 5)) {
                b.mods |= KM_CTRL;
                k += 5;
            } else if (!strncmp(k, "alt+", 4)) {
                b.mods |= KM_ALT;
                k += 4;
            } else {
                break;
            }
        }
        b.in = (uint8_t)input_of(k);
        if (b.in == K_NONE || (b.in >= KEY_COUNT && b.mods)) {
            fprintf(stderr, "%s linha %d: tecla desconhecida: %s; %s fica com o padrao\n", fname, line, tok,
                    ACT_NAMES[act]);
            return 0;
        }
        int again = 0;
        for (int i = 0; i < n; i++) again |= same_bind(out[i], b);
        if (again) continue;
        if (n == BINDS_MAX) {
            fprintf(stderr, "%s linha %d: mais de %d teclas para %s; %s fica com o padrao\n", fname, line, BINDS_MAX,
                    ACT_NAMES[act], ACT_NAMES[act]);
            return 0;
        }
        out[n++] = b;
    }
    if (n == 0) {
        fprintf(stderr, "%s linha %d: nenhuma tecla para %s; %s fica com o padrao\n", fname, line, ACT_NAMES[act],
                ACT_NAMES[act]);
        return 0;
    }
    *count = (uint8_t)n;
    return 1;
}

// Reads the lines over m as it stands; from[act] gets the line that gave each entry.
static int parse_lines(const char *t, size_t n, const char *fname, keymap *m, int *from) {
    int bad = 0, line = 0;
    int named[ACT_COUNT] = {0}, twice[ACT_COUNT] = {0};
    keymap got;
    memset(&got, 0, sizeof got);
    size_t i = n >= 3 && !memcmp(t, "\xEF\xBB\xBF", 3) ? 3 : 0;
    while (i < n) {
        line++;
        size_t e = i;
        while (e < n && t[e] != '\n') e++;
        size_t len = e - i;
        if (len > 0 && t[i + len - 1] == '\r') len--;
        const char *s = t + i;
        i = e + 1;
        if (len > KEYS_LINE_MAX) {
            fprintf(stderr, "%s linha %d: linha longa demais (mais de %d caracteres); ignorada\n", fname, line,
                    KEYS_LINE_MAX);
            bad++;
            continue;
        }
        char buf[KEYS_LINE_MAX + 1];
        for (size_t k = 0; k < len; k++) buf[k] = s[k] >= 'A' && s[k] <= 'Z' ? (char)(s[k] - 'A' + 'a') : s[k];
        buf[len] = 0;
        char *hash = strchr(buf, '#');
        if (hash) *hash = 0;
        char *name = buf;
        trim(&name);
        if (!name[0]) continue;
        char *eq = strchr(name, '=');
        if (!eq) {
            fprintf(stderr, "%s linha %d: falta o '=' (nome = teclas); ignorada\n", fname, line);
            bad++;
            continue;
        }
        *eq = 0;
        char *v = eq + 1;
        trim(&name);
        int act = act_of(name);
        if (act < 0) {
            fprintf(stderr, "%s linha %d: nome desconhecido: %s; ignorada\n", fname, line, name);
            bad++;
            continue;
        }
        if (named[act]) {
            fprintf(stderr, "%s linha %d: %s ja foi dado na linha %d; %s fica com o padrao\n", fname, line, name,
                    named[act], name);
            twice[act] = 1;
            bad++;
            continue;
        }
        named[act] = line;
        if (parse_binds(v, fname, line, act, got.b[act], &got.n[act]))
            from[act] = line;
        else
            bad++;
    }
    for (int a = 0; a < ACT_COUNT; a++) {
        if (twice[a]) from[a] = 0;
        if (!from[a]) continue;
        memcpy(m->b[a], got.b[a], sizeof got.b[a]);
        m->n[a] = got.n[a];
    }
    return bad;
}

static const keymap *defaults(void) {
    static keymap def;
    static int ready;
    if (!ready) {
        int from[ACT_COUNT] = {0};
        memset(&def, 0, sizeof def);
        parse_lines(KEYS_DEFAULTS, sizeof KEYS_DEFAULTS - 1, "", &def, from);
        ready = 1;
    }
    return &def;
}

void keys_default(keymap *m) { *m = *defaults(); }

// The first input two entries share, the later line's entry losing it; -1 when none is shared.
static int shared(const keymap *m, const int *from, int *other, keybind *what) {
    for (int a = 0; a < ACT_COUNT; a++)
        for (int c = a + 1; c < ACT_COUNT; c++) {
            if (!from[a] && !from[c]) continue;
            for (int i = 0; i < m->n[a]; i++)
                for (int j = 0; j < m->n[c]; j++)
                    if (same_bind(m->b[a][i], m->b[c][j])) {
                        *what = m->b[a][i];
                        *other = from[a] > from[c] ? c : a;
                        return from[a] > from[c] ? a : c;
                    }
        }
    return -1;
}

int keys_parse(const char *text, size_t n, const char *fname, keymap *m) {
    keys_default(m);
    if (!is_text(text, n)) {
        fprintf(stderr, "%s nao e um arquivo de texto; ficam as teclas padrao\n", fname);
        return 1;
    }
    if (n > KEYS_FILE_MAX) {
        fprintf(stderr, "%s e grande demais (mais de %d bytes); ficam as teclas padrao\n", fname, KEYS_FILE_MAX);
        return 1;
    }
    int from[ACT_COUNT] = {0};
    int bad = parse_lines(text, n, fname, m, from);
    // one input for two entries would do both or lose one; the later line's entry goes back
    int other, act;
    keybind what;
    while ((act = shared(m, from, &other, &what)) >= 0) {
        fprintf(stderr, "%s linha %d: %s ja e de %s; %s fica com o padrao\n", fname, from[act], bind_text(what),
                ACT_NAMES[other], ACT_NAMES[act]);
        memcpy(m->b[act], defaults()->b[act], sizeof m->b[act]);
        m->n[act] = defaults()->n[act];
        from[act] = 0;
        bad++;
    }
    return bad;
}

int keys_same(const keymap *a, const keymap *b) {
    for (int x = 0; x < ACT_COUNT; x++) {
        if (a->n[x] != b->n[x]) return 0;
        for (int i = 0; i < a->n[x]; i++)
            if (!same_bind(a->b[x][i], b->b[x][i])) return 0;
    }
    return 1;
}

int keys_entry_text(const keymap *m, int act, char *out, int cap) {
    int k = 0;
    out[0] = 0;
    for (int i = 0; i < m->n[act] && k < cap; i++)
        k += snprintf(out + k, (size_t)(cap - k), "%s%s", i ? " " : "", bind_text(m->b[act][i]));
    return k < cap;
}

const keymap *keys_now(void) {
    if (!now_set) keys_default(&now_map);
    now_set = 1;
    return &now_map;
}

void keys_use(const keymap *m) {
    now_map = *m;
    now_set = 1;
}

// ---- inputs --------------------------------------------------------------------------------

static int pressed(int (*down)(int), int k) { return down && !stale[k] && down(k); }

// a dropped key counts again once it has been seen up, whether or not its release came as an event
static void refresh(int (*down)(int)) {
    if (!down || !stale_n) return;
    stale_n = 0;
    for (int k = K_A; k < KEY_COUNT; k++) {
        if (stale[k] && !down(k)) stale[k] = 0;
        stale_n += stale[k];
    }
}

// how far the left stick must lean, of 32767, to press a direction
static const int STICK_DEAD = 12000;

static int pad_down(const pad_snap *p, int in) {
    if (!p || !p->ok) return 0;
    if (in == J_LT) return p->lt;
    if (in == J_RT) return p->rt;
    if (in == J_STICK_UP) return p->ly > STICK_DEAD;
    if (in == J_STICK_DOWN) return p->ly < -STICK_DEAD;
    if (in == J_STICK_LEFT) return p->lx < -STICK_DEAD;
    if (in == J_STICK_RIGHT) return p->lx > STICK_DEAD;
    return (p->buttons & PAD_BITS[in - KEY_COUNT]) != 0;
}

// A binding whose modifiers are all held wins; else, when loose, a plain one.
int keys_action(int key, int mods, int loose) {
    const keymap *m = keys_now();
    if (key <= K_NONE || key >= KEY_COUNT || stale[key]) return -1;
    for (int a = ACT_PAUSE; a < ACT_COUNT; a++)
        for (int i = 0; i < m->n[a]; i++)
            if (on_press(a) && m->b[a][i].in == key && m->b[a][i].mods && (m->b[a][i].mods & ~mods) == 0) return a;
    if (!loose) return -1;
    for (int a = ACT_PAUSE; a < ACT_COUNT; a++)
        for (int i = 0; i < m->n[a]; i++)
            if (on_press(a) && m->b[a][i].in == key && !m->b[a][i].mods && !((mods & KM_CTRL) && strict(a))) return a;
    return -1;
}

int keys_held(int act, int (*down)(int), int mods, const pad_snap *p) {
    const keymap *m = keys_now();
    refresh(down);
    for (int i = 0; i < m->n[act]; i++) {
        keybind b = m->b[act][i];
        if (b.in >= KEY_COUNT) {
            if (pad_down(p, b.in)) return 1;
        } else if ((b.mods & ~mods) == 0 && !(!b.mods && strict(act) && (mods & KM_CTRL)) && pressed(down, b.in)) {
            return 1;
        }
    }
    return 0;
}

uint8_t keys_buttons(int (*down)(int), int mods, const pad_snap *p) {
    int bits = 0;
    for (int a = ACT_A; a <= ACT_RIGHT; a++)
        if (keys_held(a, down, mods, p)) bits |= 1 << a;
    return (uint8_t)bits;
}

uint32_t keys_pad_pressed(const pad_snap *p) {
    const keymap *m = keys_now();
    uint32_t held = 0;
    for (int a = ACT_PAUSE; a < ACT_COUNT; a++)
        for (int i = 0; i < m->n[a]; i++)
            if (on_press(a) && m->b[a][i].in >= KEY_COUNT && pad_down(p, m->b[a][i].in)) held |= 1u << a;
    uint32_t now = held & ~pad_before;
    pad_before = held;
    return now;
}

void keys_drop(int key) {
    if (key <= K_NONE || key >= KEY_COUNT) return;
    stale_n += !stale[key];
    stale[key] = 1;
}

void keys_drop_held(int (*down)(int)) {
    for (int k = K_A; k < KEY_COUNT; k++)
        if (down(k)) keys_drop(k);
}

void keys_up(int key) {
    if (key <= K_NONE || key >= KEY_COUNT) return;
    stale_n -= stale[key];
    stale[key] = 0;
}
