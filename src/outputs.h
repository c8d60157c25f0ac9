// outputs: the files a run writes at names the player gives: which earlier file each may replace,
// that none is one of the run's inputs, and their writing beside under a temporary name. Leaves out what each holds.
#pragma once
#include <cstdio>

// Each output's kind, to tell an earlier output of it from a file that must be left alone.
enum { K_FRAMES, K_WAV, K_CPU, K_MEM, K_PPM, K_TRACE, K_STATE, K_SCRIPT };

extern const char PPM_HEAD[]; // how a picture dump begins

int out_free(const char *path, int kind); // 1 when nothing, an empty file, one of its kind or a stream stands there

// The files of a run, by their identity: no output may be an input or another output.
void io_reset(void);
void io_input(const char *path);
void io_output(const char *path);
int io_own(const char *path); // 1 when path is none of the run's files; else said, 0
int io_apart(void);           // 1 when every output is a file of its own; else said, 0

// An output is written beside its name and takes the name only when the run ends well: a kill
// or a failure leaves the earlier file as it was. A FIFO or a pipe is written as the stream.
FILE *out_open(const char *path, const char *mode); // null when it cannot be made (nothing said)
void out_failed(FILE *f);                           // a write failed: said now, once
int outs_finish(int keep); // every output closed; each put in place when keep and all were written; 0 on a failure
