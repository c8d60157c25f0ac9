// files: the data folder's files: the stored copy, per-game saves, the lock beside them,
// exclusive temporary files, atomic replace and regular-file checks. Leaves out what a file holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Room for a path, or a name made from one, with its closing zero: the longest path Linux
// opens. A name that does not fit is refused whole, never cut short.
const int PATH_CAP = 4096;

extern char sav_path[PATH_CAP]; // save file of the running game, empty when it has none

// Paths are UTF-8 on every system.
FILE *open_file(const char *path, const char *mode);
FILE *open_regular(const char *path, long long *size, int *odd); // no wait on a FIFO; *odd: not a regular file
FILE *open_output(const char *path, const char *mode);           // no wait on a FIFO; a pipe is a stream
FILE *open_input(const char *path);                              // no wait for a FIFO's writer
int remove_file(const char *path);
int exists_any(const char *path);            // a dangling link counts
int same_file(const char *a, const char *b); // one file by its identity, however each is spelt
// a new file created exclusively beside dst, then put in its place whole (or removed when good is 0)
FILE *create_temp(const char *dst, char *tmp, size_t cap);
int finish_temp(FILE *f, const char *tmp, const char *dst, int good);
int finish_new(FILE *f, const char *tmp, const char *dst, int good); // only where nothing stands
int seal_file(FILE *f, int good);                             // flushed to the disk and closed; 0 when any of it failed
int put_in_place(const char *tmp, const char *dst);           // the sealed tmp takes dst's name, or is removed
void clear_temps_of(const char *dst);                         // temporary files for dst that killed runs left
int make_folders(const char *path);                           // 1 when the folder is there
int write_whole(const char *dst, const uint8_t *p, size_t n); // all of it or nothing, never through a link
int copy_file(const char *src, const char *dst);

// The stored copy and the saves of the games that take turns in it
void stored_copy_path(const char *dir, char *out, size_t cap);
int park_save(const char *stored, const char *dir);
void set_aside(const char *stored, const char *dir);
void take_game(char *rom, size_t romsz, const char *stored, const char *dir, int from_stored);
void save_sav(void);
void files_reset(void);
