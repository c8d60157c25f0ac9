// state: saved states: the versioned, checksummed format, its writer and its checked reader.
// Leaves out which fields a unit has: each unit names them in its own table, beside its state.
#pragma once
#include <cstddef>
#include <cstdint>

// What one value is in the file: its size and how it reads. Every value is stored little-endian
// whatever the host, a double as its IEEE 754 bits, so a file is the same from every compiler.
enum st_kind : uint8_t { ST_U8, ST_U16, ST_U32, ST_I32, ST_U64, ST_F64, ST_SPARE, ST_REC };

// One named field of a unit's state: a value, a row of values of one kind, a byte the format
// keeps at 0 (ST_SPARE: written 0, never read) or a record laid out by its own table (ST_REC). A
// value outside lo..hi refuses the state, as it would take the unit where it can never go; a
// double must lie strictly inside, which a value that is no number never does.
struct st_field {
    const char *name;
    void *at;   // where the value lives; null in a record's own table, where off tells
    size_t off; // in a record's own table: where the member stands in the record
    st_kind kind;
    uint32_t count; // values in the row, or ST_REC: the fields of rec
    int ranged;     // 0: any value of the kind
    int64_t lo, hi;
    const st_field *rec; // ST_REC: the record's own table
};

constexpr st_field st_val(const char *name, void *at, st_kind kind) { return {name, at, 0, kind, 1, 0, 0, 0, nullptr}; }
constexpr st_field st_val(const char *name, void *at, st_kind kind, int64_t lo, int64_t hi) {
    return {name, at, 0, kind, 1, 1, lo, hi, nullptr};
}
constexpr st_field st_row(const char *name, void *at, st_kind kind, uint32_t count) {
    return {name, at, 0, kind, count, 0, 0, 0, nullptr};
}
constexpr st_field st_spare(const char *name) { return {name, nullptr, 0, ST_SPARE, 1, 0, 0, 0, nullptr}; }
constexpr st_field st_member(const char *name, size_t off, st_kind kind, int64_t lo, int64_t hi) {
    return {name, nullptr, off, kind, 1, 1, lo, hi, nullptr};
}
template <uint32_t N>
constexpr st_field st_record(const char *name, void *at, const st_field (&rec)[N]) {
    return {name, at, 0, ST_REC, N, 0, 0, 0, rec};
}

// Where a field stands in the file, as the tables lay it out for the loaded game.
struct st_place {
    char name[32];  // a record's members as record.member
    uint32_t at;    // offset in the file, header included
    uint32_t size;  // bytes of one value
    uint32_t count; // values in the row
    st_kind kind;
    int ranged;
    int64_t lo, hi;
};

// A record being written or read: every unit copies its fields into it or out of it, in the
// order of its tables, with one function at the end of its file.
struct st_rec {
    uint8_t *p;      // the record's bytes
    uint32_t n;      // bytes written or read so far
    uint32_t cap;    // room in p
    int load;        // 1: copy out of the record into the unit
    int bad;         // a field was outside what its unit can hold
    st_place *list;  // when set, each field's place is noted here as it is written
    uint32_t listed; // places noted, some perhaps beyond list_cap
    uint32_t list_cap;
};

const uint32_t STATE_MAX = 1 << 19; // room for the largest state, header and checksum included
extern const char STATE_MAGIC[8];   // how every state begins

void st_fields(st_rec *r, const st_field *t, uint32_t n);
template <uint32_t N>
void st_fields(st_rec *r, const st_field (&t)[N]) {
    st_fields(r, t, N);
}
int st_bytes_changed(st_rec *r, const char *name, uint8_t *v, uint32_t n);
void st_check(st_rec *r, int ok);
void core_state(st_rec *r);
void ppu_state(st_rec *r);
void apu_state(st_rec *r);

uint32_t state_save(uint8_t *out, uint32_t cap);                 // the whole state in memory; 0 when it does not fit
int state_load(const uint8_t *in, uint32_t n, const char *name); // name: for the messages
int state_write(const char *path);
int state_read(const char *path);
uint32_t state_places(st_place *out, uint32_t cap); // the loaded game's fields in file order; how many there are
int state_place(const char *name, st_place *out);   // one of them by name
void state_rows_whole(int on); // 0: no row copied whole, as a host of the other byte order copies them
