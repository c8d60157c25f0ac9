// rewind: the last minutes of play, kept to be played backwards: a state every few frames and
// each frame's controller byte, the frames between re-run on demand. Leaves out keys and notes.
#include "rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "ppu.h"
#include "runner.h"
#include "state.h"

// A kept state, its picture blanked (the next frame run draws it again) and its runs of zeros
// squeezed out.
struct keyframe {
    uint32_t frame; // the frame it was taken after
    uint8_t *data;  // the packed state
    uint32_t n;     // its bytes
};

enum {
    KEY_EVERY = 4,               // frames between two kept states
    SPAN = 150 * 60,             // frames of history at most: two and a half minutes
    KEYS = SPAN / KEY_EVERY + 2, // kept states at most
    PADS = 16384                 // controller bytes kept, a power of two above SPAN
};
static const size_t BUDGET = 48u << 20; // bytes of packed states at most

static keyframe keys[KEYS];                            // a ring, oldest first from key_first
static int key_first;                                  // the oldest kept state
static int key_n;                                      // kept states
static size_t key_bytes;                               // their packed bytes
static uint8_t pads[PADS];                             // controller byte of frame f at f % PADS
static uint32_t at;                                    // the frame the machine is at
static int broken;                                     // a kept state did not load: no history for the run
static uint8_t raw[STATE_MAX];                         // a state as state_save gives it
static uint8_t packed[STATE_MAX + STATE_MAX / 2 + 16]; // a state as it is kept
static uint32_t picture[256 * 240];                    // the frame buffer, set aside while a state is taken

// A run of zeros, then a run of other bytes, each with its length in two bytes.
static uint32_t pack(const uint8_t *in, uint32_t n, uint8_t *out) {
    uint32_t i = 0, o = 0;
    while (i < n) {
        uint32_t z = 0;
        while (i < n && in[i] == 0 && z < 0xFFFF) i++, z++;
        uint32_t from = i, l = 0;
        // a literal ends at four zeros in a row, which cost less as a run
        while (i < n && l < 0xFFFF && !(i + 3 < n && !in[i] && !in[i + 1] && !in[i + 2] && !in[i + 3])) i++, l++;
        out[o++] = (uint8_t)z;
        out[o++] = (uint8_t)(z >> 8);
        out[o++] = (uint8_t)l;
        out[o++] = (uint8_t)(l >> 8);
        memcpy(out + o, in + from, l);
        o += l;
    }
    return o;
}

static uint32_t unpack(const uint8_t *in, uint32_t n, uint8_t *out) {
    uint32_t i = 0, o = 0;
    while (i + 4 <= n) {
        uint32_t z = in[i] | (uint32_t)in[i + 1] << 8, l = in[i + 2] | (uint32_t)in[i + 3] << 8;
        i += 4;
        memset(out + o, 0, z);
        o += z;
        memcpy(out + o, in + i, l);
        o += l;
        i += l;
    }
    return o;
}

static keyframe *key_at(int i) { return &keys[(key_first + i) % KEYS]; }

static void drop_oldest(void) {
    keyframe *k = key_at(0);
    key_bytes -= k->n;
    free(k->data);
    k->data = nullptr;
    key_first = (key_first + 1) % KEYS;
    key_n--;
}

static void drop_newest(void) {
    keyframe *k = key_at(key_n - 1);
    key_bytes -= k->n;
    free(k->data);
    k->data = nullptr;
    key_n--;
}

void rewind_forget(void) {
    while (key_n) drop_oldest();
    at = 0;
    broken = 0;
}

// A state that cannot be kept or loaded back is a fault every later frame would meet alike: it is
// said once, and the history is given up until the machine is replaced.
static void give_up(void) {
    fprintf(stderr, "Aviso: o historico nao recarrega; voltar no tempo desligado.\n");
    rewind_forget();
    broken = 1;
}

static void take_key(void) {
    memcpy(picture, fb, sizeof fb);
    memset(fb, 0, sizeof fb);
    uint32_t n = state_save(raw, sizeof raw);
    memcpy(fb, picture, sizeof fb);
    if (!n) {
        give_up();
        return;
    }
    uint32_t m = pack(raw, n, packed);
    uint8_t *data = (uint8_t *)malloc(m);
    if (!data) return;
    memcpy(data, packed, m);
    if (key_n == KEYS) drop_oldest();
    keyframe *k = &keys[(key_first + key_n) % KEYS];
    k->frame = at;
    k->data = data;
    k->n = m;
    key_n++;
    key_bytes += m;
    while (key_n > 1 && (key_bytes > BUDGET || key_at(0)->frame + SPAN < at)) drop_oldest();
}

void rewind_keep(uint8_t pad) {
    at++;
    if (broken) return;
    pads[at % PADS] = pad;
    // states past the frame play went on from belong to the timeline left behind
    while (key_n && key_at(key_n - 1)->frame >= at) drop_newest();
    if (!key_n || at - key_at(key_n - 1)->frame >= KEY_EVERY) take_key();
}

// To show frame t the newest state before it is loaded and the frames after it are run again
// with their own controller bytes; the picture comes from the last of them.
int rewind_back(void) {
    uint32_t t = at - 1;
    if (!key_n || key_at(0)->frame >= t) return 0;
    while (key_at(key_n - 1)->frame >= t) drop_newest();
    keyframe *k = key_at(key_n - 1);
    uint32_t n = unpack(k->data, k->n, raw);
    if (!state_load(raw, n, "historico")) {
        give_up();
        return 0;
    }
    for (uint32_t f = k->frame + 1; f <= t; f++) {
        pad_state = pads[f % PADS];
        core_frame();
    }
    at = t;
    return 1;
}

uint32_t rewind_frame(void) { return at; }

size_t rewind_bytes(void) {
    return key_bytes + sizeof keys + sizeof pads + sizeof raw + sizeof packed + sizeof picture;
}
