// ahead: run-ahead: after each real frame, a few more with the same buttons, only to be shown;
// the machine then goes back to the real frame. Leaves out running a frame, which is the Runner's.
#include "ahead.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "args.h"
#include "core.h"
#include "ppu.h"
#include "state.h"

int ahead_n;                    // frames run ahead
static uint32_t pic[256 * 240]; // the last of them, as it is shown
static int pic_ok;              // pic belongs to the machine as it stands
static uint8_t *keep;           // the real frame's state, STATE_MAX bytes
static uint32_t kept;           // its bytes
static int dirty;               // the battery RAM's dirty flag then
static int32_t samples;         // the real frame's samples then

int ahead_options(int *argc, char **argv) {
    const char *v;
    int r;
    ahead_n = 0;
    pic_ok = 0;
    const opt_row *o = &OPTIONS[O_ADIANTE];
    while ((r = opt_take(argc, argv, o->name, &v)) > 0) {
        if (v[0] < '0' + o->lo || v[0] > '0' + o->hi || v[1]) {
            fprintf(stderr, "Valor invalido para %s: %s (de %ld a %ld)\n", o->name, v, o->lo, o->hi);
            return 0;
        }
        ahead_n = v[0] - '0';
    }
    return r == 0;
}

// A real frame that could not be gone back to would leave the frames ahead on the timeline: the
// feature stops for the run, said once.
static int ahead_stop(void) {
    if (ahead_n > 0) fprintf(stderr, "Aviso: o estado da maquina nao recarrega; --adiante desligado.\n");
    ahead_n = 0;
    pic_ok = 0;
    return 0;
}

// The frames ahead leave no trace on the real timeline: their samples are dropped, the battery
// RAM's dirty flag is put back, and the Runner runs them with no log and leaves them uncounted.
// Loading the state back gives the real frame's picture, sound unit and CPU exactly; a machine
// whose state the reader would refuse gives none, and then no frame is run ahead.
int ahead_begin(void) {
    pic_ok = 0;
    if (ahead_n <= 0) return 0;
    if (!keep && !(keep = (uint8_t *)malloc(STATE_MAX))) return 0;
    kept = state_save(keep, STATE_MAX);
    if (!kept) return ahead_stop();
    dirty = sram_dirty;
    samples = apu_n;
    return 1;
}

void ahead_end(void) {
    apu_n = samples;
    memcpy(pic, fb, sizeof pic);
    pic_ok = state_load(keep, kept, "adiante");
    if (!pic_ok) ahead_stop();
    sram_dirty = dirty;
}

const uint32_t *ahead_shown(const uint32_t *real) { return pic_ok ? pic : real; }

void ahead_forget(void) { pic_ok = 0; }
