// state: saved states: the versioned, checksummed format, its writer and its checked reader.
// Leaves out the fields themselves, which each unit copies in its own *_state function.
#pragma once
#include <cstdint>

// A record being written or read: every unit copies its fields into it or out of it, in one
// order, with one function at the end of its file.
struct st_rec {
    uint8_t *p;   // the record's bytes
    uint32_t n;   // bytes written or read so far
    uint32_t cap; // room in p
    int load;     // 1: copy out of the record into the unit
    int bad;      // a loaded field was outside what its unit can hold
};

const uint32_t STATE_MAX = 1 << 19; // room for the largest state, header and checksum included

void st_bytes(st_rec *r, void *v, uint32_t n);
int st_bytes_changed(st_rec *r, void *v, uint32_t n);
void st_check(st_rec *r, int ok);
void core_state(st_rec *r);
void ppu_state(st_rec *r);
void apu_state(st_rec *r);

uint32_t state_save(uint8_t *out, uint32_t cap);                 // the whole state in memory; 0 when it does not fit
int state_load(const uint8_t *in, uint32_t n, const char *name); // name: for the messages
int state_write(const char *path);
int state_read(const char *path);
