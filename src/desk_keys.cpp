// desk_keys: the keys both desktop layers answer alike: states, slots, screenshots and the asks
// to the Runner, with their notes. Leaves out the window systems, which give the time.
#include <cstdio>

#include "core.h"
#include "runner.h"
#include "files.h"
#include "desk.h"
#include "keymap.h"
#include "png.h"
#include "rewind.h"

static int asked; // an ask of ours the Runner has not answered yet
static int slot;  // state slot, chosen with the digit keys

void desk_ask(int what, const char *path, uint32_t now_ms) {
    if (path && snprintf(ask_path, sizeof ask_path, "%s", path) >= (int)sizeof ask_path) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        note_show("arquivo recusado", now_ms);
        return;
    }
    ask = what;
    asked = what;
}

// F5 and F7: the Runner saves or loads between frames; a slot with no file is said at once.
void desk_state_key(int what, const char *data_dir, uint32_t now_ms) {
    char path[sizeof ask_path], text[64];
    if (!data_dir[0] || !state_name(path, (int)sizeof path, data_dir, prg_hash(), slot)) {
        note_show("sem pasta de dados", now_ms);
        return;
    }
    long long len;
    int odd = 0;
    FILE *f = what == ASK_LOAD_STATE ? open_regular(path, &len, &odd) : nullptr;
    if (what == ASK_LOAD_STATE && !f && !odd) {
        snprintf(text, sizeof text, "sem estado no slot %d", slot);
        note_show(text, now_ms);
        return;
    }
    if (f) fclose(f);
    desk_ask(what, path, now_ms);
}

void desk_slot_key(int n, uint32_t now_ms) {
    slot = n;
    char text[16];
    snprintf(text, sizeof text, "slot %d", slot);
    note_show(text, now_ms);
}

// F12 writes into the data folder only; the note names the file, which the player looks for.
void desk_screenshot(const char *data_dir, const uint32_t *pic, uint32_t now_ms) {
    char name[PATH_CAP];
    if (!pic) return;
    if (!data_dir[0]) {
        note_show("sem pasta de dados", now_ms);
        return;
    }
    int n = png_shot(data_dir, pic, name, (int)sizeof name);
    char text[64];
    if (n)
        snprintf(text, sizeof text, "imagem salva: tembrixo-%04d.png", n);
    else
        snprintf(text, sizeof text, "imagem nao salva");
    note_show(text, now_ms);
}

// What a key of the keys file or a pad button does once pressed, with key K_NONE for the pad.
// Opening a game and full screen belong to the window: 0 leaves them to the layer.
int desk_act(int a, int key, const char *data_dir, uint32_t now_ms) {
    if (a == ACT_PAUSE) {
        desk_pause_key();
    } else if (a == ACT_ADVANCE) {
        desk_advance_key();
    } else if (a == ACT_MUTE) {
        desk_mute_key(now_ms);
    } else if (a == ACT_SHOT) {
        desk_screenshot(data_dir, desk_shown(), now_ms);
    } else if (a == ACT_SAVE || a == ACT_LOAD) {
        desk_state_key(a == ACT_SAVE ? ASK_SAVE_STATE : ASK_LOAD_STATE, data_dir, now_ms);
    } else if (a >= ACT_SLOT0 && a < ACT_SLOT0 + 10) {
        desk_slot_key(a - ACT_SLOT0, now_ms);
    } else if (a == ACT_RESTART) {
        // its key, still down, must not go on to rewind the game just restarted
        keys_drop(key);
        desk_ask(ASK_RESTART, nullptr, now_ms);
    } else {
        return 0;
    }
    return 1;
}

// the Runner has answered an ask of ours: say how it went
void desk_answered(uint32_t now_ms) {
    if (!asked || ask != ASK_NONE) return;
    char text[64];
    if (asked == ASK_SAVE_STATE)
        snprintf(text, sizeof text, ask_ok ? "estado %d salvo" : "estado %d nao salvo", slot);
    else if (asked == ASK_LOAD_STATE)
        snprintf(text, sizeof text, ask_ok ? "estado %d carregado" : "estado %d recusado", slot);
    if (asked == ASK_LOAD_STATE && ask_ok)
        desk_input_cut("estado carregado");
    else if (asked == ASK_RESTART)
        desk_input_cut("jogo reiniciado");
    else if (asked == ASK_OPEN && ask_ok)
        desk_input_cut("outro jogo aberto");
    if (asked != ASK_SAVE_STATE && ask_ok) rewind_forget();
    if (asked == ASK_SAVE_STATE || asked == ASK_LOAD_STATE)
        note_show(text, now_ms);
    else if (asked == ASK_RESTART)
        note_show("jogo reiniciado", now_ms);
    else if (ask_ok)
        note_show("jogo aberto", now_ms);
    else
        note_reason(load_why[0] ? load_why : "arquivo recusado", now_ms);
    asked = 0;
}
