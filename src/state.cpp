// state: saved states: the versioned, checksummed format, its writer and its checked reader.
// Leaves out which fields a unit has: each unit names them in its own table, beside its state.
#include "state.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "core.h"
#include "files.h"
#include "ppu.h"

const char STATE_MAGIC[8] = {'t', 'e', 'm', 'b', 'r', 'i', 'x', 'o'};
static const uint32_t STATE_VERSION = 1;
static const uint32_t STATE_HEAD = 32; // magic, version, PRG hash, PRG size, CHR size, mapper, body size
static uint8_t state_buf[STATE_MAX];   // one record at a time

// bytes of one value in the file, by kind; a record has none of its own
static const uint8_t KIND_SIZE[8] = {1, 2, 4, 4, 8, 8, 1, 0};
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8, "states keep doubles as IEEE 754 bits");

// A host that keeps values little-endian, as the file does, copies a row whole.
static int host_le(void) {
    const uint16_t one = 1;
    uint8_t low;
    memcpy(&low, &one, 1);
    return low;
}

static uint64_t get_le(const uint8_t *p, uint32_t size) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < size; i++) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

static void put_le(uint8_t *p, uint64_t v, uint32_t size) {
    for (uint32_t i = 0; i < size; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// A value of the unit as the file's bits, and back: a double as its bits, an int32_t as its two's
// complement.
static uint64_t host_get(const uint8_t *at, st_kind k) {
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    switch (k) {
    case ST_U8: memcpy(&u8, at, 1); return u8;
    case ST_U16: memcpy(&u16, at, 2); return u16;
    case ST_U64:
    case ST_F64: memcpy(&u64, at, 8); return u64;
    default: memcpy(&u32, at, 4); return u32;
    }
}

static void host_set(uint8_t *at, st_kind k, uint64_t v) {
    uint8_t u8 = (uint8_t)v;
    uint16_t u16 = (uint16_t)v;
    uint32_t u32 = (uint32_t)v;
    switch (k) {
    case ST_U8: memcpy(at, &u8, 1); break;
    case ST_U16: memcpy(at, &u16, 2); break;
    case ST_U64:
    case ST_F64: memcpy(at, &v, 8); break;
    default: memcpy(at, &u32, 4); break;
    }
}

static int in_range(const st_field &f, uint64_t v) {
    switch (f.kind) {
    case ST_I32: {
        int64_t s = (int32_t)(uint32_t)v;
        return s >= f.lo && s <= f.hi;
    }
    case ST_F64: {
        double d;
        memcpy(&d, &v, 8);
        return d > (double)f.lo && d < (double)f.hi;
    }
    default: return v <= (uint64_t)std::numeric_limits<int64_t>::max() && (int64_t)v >= f.lo && (int64_t)v <= f.hi;
    }
}

static void note(st_rec *r, const st_field &f, const char *outer, uint32_t size) {
    if (r->listed < r->list_cap) {
        st_place &p = r->list[r->listed];
        if (outer)
            snprintf(p.name, sizeof p.name, "%s.%s", outer, f.name);
        else
            snprintf(p.name, sizeof p.name, "%s", f.name);
        p.at = r->n;
        p.size = size;
        p.count = f.count;
        p.kind = f.kind;
        p.ranged = f.ranged;
        p.lo = f.lo;
        p.hi = f.hi;
    }
    r->listed++;
}

// 0: every value copied one at a time, as on a big-endian host; the tests compare the two ways
static int rows_whole = 1;

void state_rows_whole(int on) { rows_whole = on; }

// One table, in its order: a record's members stand at base, a unit's fields where they live.
static void walk(st_rec *r, const st_field *t, uint32_t n, uint8_t *base, const char *outer) {
    for (uint32_t i = 0; i < n; i++) {
        const st_field &f = t[i];
        uint8_t *at = base ? base + f.off : (uint8_t *)f.at;
        if (f.kind == ST_REC) {
            walk(r, f.rec, f.count, at, f.name);
            continue;
        }
        uint32_t size = KIND_SIZE[f.kind];
        uint64_t len = (uint64_t)size * f.count;
        if (r->n > r->cap || r->cap - r->n < len) {
            r->n = r->cap + 1;
            return;
        }
        if (r->list) note(r, f, outer, size);
        uint8_t *p = r->p + r->n;
        r->n += (uint32_t)len;
        if (f.kind == ST_SPARE) {
            if (!r->load) memset(p, 0, len);
        } else if (!f.ranged && rows_whole && (size == 1 || host_le())) {
            if (r->load)
                memcpy(at, p, len);
            else
                memcpy(p, at, len);
        } else {
            for (uint32_t k = 0; k < f.count; k++, at += size, p += size) {
                uint64_t v = r->load ? get_le(p, size) : host_get(at, f.kind);
                if (f.ranged && !in_range(f, v)) r->bad = 1;
                if (r->load)
                    host_set(at, f.kind, v);
                else
                    put_le(p, v, size);
            }
        }
    }
}

void st_fields(st_rec *r, const st_field *t, uint32_t n) { walk(r, t, n, nullptr, nullptr); }

// A row of bytes whose length the loaded game decides, and 1 when it was a load that changed
// them: a unit's caches of them may outlive a load that brings them back as they were, as rewind
// and run-ahead do every frame.
int st_bytes_changed(st_rec *r, const char *name, uint8_t *v, uint32_t n) {
    int same = r->load && r->n <= r->cap && r->cap - r->n >= n && !memcmp(r->p + r->n, v, n);
    st_field f = st_row(name, v, ST_U8, n);
    walk(r, &f, 1, nullptr, nullptr);
    return r->load && !same;
}

// A state file is outside input: a field that indexes a table or divides must be in range before
// the units run on it, checksum or not. The same test on a save keeps the program from writing a
// state its own reader would refuse. The tables' ranges are tested as fields are copied; a unit
// tests here what holds between its fields.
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

static uint32_t state_body(int load, int *bad, st_place *list = nullptr, uint32_t list_cap = 0,
                           uint32_t *listed = nullptr) {
    st_rec r = {state_buf + STATE_HEAD, 0, (uint32_t)sizeof state_buf - STATE_HEAD - 4, load, 0, list, 0, list_cap};
    core_state(&r);
    ppu_state(&r);
    apu_state(&r);
    if (bad) *bad = r.bad;
    if (listed) *listed = r.listed;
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

// For tests and tools that look into a state: each place as the writer lays it out, which only
// the tables decide.
uint32_t state_places(st_place *out, uint32_t cap) {
    catch_up();
    uint32_t n = 0;
    state_body(0, nullptr, out, cap, &n);
    for (uint32_t i = 0; i < n && i < cap; i++) out[i].at += STATE_HEAD;
    return n;
}

int state_place(const char *name, st_place *out) {
    static st_place all[256];
    uint32_t n = state_places(all, 256);
    for (uint32_t i = 0; i < n && i < 256; i++)
        if (!strcmp(all[i].name, name)) {
            *out = all[i];
            return 1;
        }
    return 0;
}
