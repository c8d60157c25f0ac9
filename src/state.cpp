// state: saved states: the versioned, checksummed format, its writer and its checked reader.
// Leaves out the fields themselves, which each unit copies in its own *_state function.
#include "state.h"

#include <cstdio>
#include <cstring>

#include "core.h"
#include "files.h"
#include "ppu.h"

static const char STATE_MAGIC[8] = {'t', 'e', 'm', 'b', 'r', 'i', 'x', 'o'};
static const uint32_t STATE_VERSION = 1;
static const uint32_t STATE_HEAD = 32; // magic, version, PRG hash, PRG size, CHR size, mapper, body size
static uint8_t state_buf[STATE_MAX];   // one record at a time

void st_bytes(st_rec *r, void *v, uint32_t n) {
    if (r->n > r->cap || r->cap - r->n < n) {
        r->n = r->cap + 1;
        return;
    }
    if (r->load)
        memcpy(v, r->p + r->n, n);
    else
        memcpy(r->p + r->n, v, n);
    r->n += n;
}

// st_bytes, and 1 when it was a load that changed them: a unit's caches of them may outlive a
// load that brings them back as they were, as rewind and run-ahead do every frame.
int st_bytes_changed(st_rec *r, void *v, uint32_t n) {
    int same = r->load && r->n <= r->cap && r->cap - r->n >= n && !memcmp(r->p + r->n, v, n);
    st_bytes(r, v, n);
    return r->load && !same;
}

// A state file is outside input: a field that indexes a table or divides must be in range before
// the units run on it, checksum or not. The same test on a save keeps the program from writing a
// state its own reader would refuse.
void st_check(st_rec *r, int ok) {
    if (!ok) r->bad = 1;
}

static void put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint32_t get_u32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void state_head(uint8_t *h, uint32_t body) {
    memcpy(h, STATE_MAGIC, 8);
    put_u32(h + 8, STATE_VERSION);
    put_u32(h + 12, prg_hash());
    put_u32(h + 16, prg_size);
    put_u32(h + 20, chr_size | (uint32_t)chr_is_ram << 31);
    put_u32(h + 24, (uint32_t)mapper);
    put_u32(h + 28, body);
}

static uint32_t state_body(int load, int *bad) {
    st_rec r = {state_buf + STATE_HEAD, 0, (uint32_t)sizeof state_buf - STATE_HEAD - 4, load, 0};
    core_state(&r);
    ppu_state(&r);
    apu_state(&r);
    if (bad) *bad = r.bad;
    return r.n;
}

// The units' account is part of their state, so it is settled before anything is copied. A
// machine whose state the reader would refuse gives none: that is a fault, never a state.
uint32_t state_save(uint8_t *out, uint32_t cap) {
    catch_up();
    int bad = 0;
    uint32_t body = state_body(0, &bad);
    if (bad || body > sizeof state_buf - STATE_HEAD - 4) return 0;
    state_head(state_buf, body);
    uint32_t n = STATE_HEAD + body;
    put_u32(state_buf + n, fnv1a(state_buf, n, FNV_BASIS));
    n += 4;
    if (n > cap) return 0;
    memcpy(out, state_buf, n);
    return n;
}

// The whole record is checked before anything is taken from it, so a refused state leaves the
// machine as it was; more: the file went on past the largest state.
static int load_checked(const uint8_t *in, uint32_t n, int more, const char *name) {
    if (n < 12 || memcmp(in, STATE_MAGIC, 8) != 0) {
        fprintf(stderr, "Estado invalido (nao e um estado do tembrixo): %s\n", name);
        return 0;
    }
    if (get_u32(in + 8) != STATE_VERSION) {
        fprintf(stderr, "Estado de outra versao do tembrixo: %s\n", name);
        return 0;
    }
    if (more || n > sizeof state_buf || n < STATE_HEAD + 4 || n != STATE_HEAD + (uint64_t)get_u32(in + 28) + 4 ||
        fnv1a(in, n - 4, FNV_BASIS) != get_u32(in + n - 4)) {
        fprintf(stderr, "Estado danificado ou incompleto: %s\n", name);
        return 0;
    }
    static uint8_t keep[sizeof state_buf];
    catch_up();
    uint32_t body = state_body(0, nullptr);
    memcpy(keep, state_buf, sizeof keep);
    uint8_t want[STATE_HEAD];
    state_head(want, body);
    if (memcmp(in + 12, want + 12, 16) != 0) {
        fprintf(stderr, "Estado de outro jogo: %s\n", name);
        return 0;
    }
    if (get_u32(in + 28) != body) {
        fprintf(stderr, "Estado danificado ou incompleto: %s\n", name);
        return 0;
    }
    memcpy(state_buf, in, n);
    int bad = 0;
    state_body(1, &bad);
    if (bad) {
        memcpy(state_buf, keep, sizeof keep);
        state_body(1, nullptr);
        fprintf(stderr, "Estado danificado ou incompleto: %s\n", name);
        return 0;
    }
    owed_vbl = cyc_vbl(); // the picture unit stands elsewhere now
    cart_apply();
    if (battery) sram_dirty = 1;
    return 1;
}

int state_load(const uint8_t *in, uint32_t n, const char *name) { return load_checked(in, n, 0, name); }

// Written beside its place first, as saves are, so a crash or a full disk never leaves a cut state.
int state_write(const char *path) {
    static uint8_t out[sizeof state_buf];
    uint32_t n = state_save(out, sizeof out);
    return n && write_whole(path, out, n);
}

int state_read(const char *path) {
    static uint8_t in[sizeof state_buf];
    long long len;
    int odd;
    FILE *f = open_regular(path, &len, &odd);
    if (!f) {
        fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    size_t n = fread(in, 1, sizeof in, f);
    int more = fgetc(f) != EOF;
    fclose(f);
    return load_checked(in, (uint32_t)n, more, path);
}
