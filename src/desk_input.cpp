// desk_input: controller 1 on the desktop programs: the player's, a script's (--input), and a
// recording of it (--gravar). Leaves out reading the keyboard and the pad, which is each layer's.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "runner.h"
#include "args.h"
#include "files.h"
#include "desk.h"
#include "outputs.h"
#include "script.h"

static const char *rec_path; // --gravar: the recording's file
static FILE *rec;            // the recording being written, or null
static uint32_t rec_at;      // frame of its last line, 0 before the first
static uint8_t rec_pad;      // buttons of its last line
static uint32_t rec_ms;      // when its last line was written, on the layer's clock
static int replay;           // a script drives controller 1 until its last line's frame
static uint32_t done;        // frames run since the game was powered on
static int between;          // the last call left an ask: the Runner's next call ends no frame
static int scripted;         // a script was given and no state, game or restart has cut it
static char head[256];       // the recording's first lines, which name the ROM and its save
static int head_n;           // their bytes
static struct line {
    uint32_t frame;
    uint8_t pad;
} * lines;                     // the recording's lines since its head
static int lines_n, lines_cap; // lines written, and room for them

// a recording is readable up to the last second played, however the run ends
static const uint32_t REC_MS = 1000;

// The options both desktop programs take off the line for this module; 0 with a message.
int desk_input_options(int *argc, char **argv) {
    const char *v;
    int r;
    rec_path = nullptr;
    replay = 0;
    script_clear();
    io_reset();
    while ((r = opt_take(argc, argv, OPTIONS[O_GRAVAR].name, &v)) > 0) rec_path = v;
    if (r < 0) return 0;
    while ((r = opt_take(argc, argv, OPTIONS[O_INPUT_DESK].name, &v)) > 0) {
        if (!parse_script(v)) return 0;
        io_input(v);
        replay = 1;
    }
    return r == 0;
}

// The game is loaded and the window is up: the recording starts, and a script gives frame 1.
void desk_input_start(uint32_t now_ms) {
    done = 0;
    between = 0;
    if (replay) {
        script_rom_check();
        replay = script_end() >= 1;
        if (replay) pad_state = script_pad(1);
        scripted = replay;
        if (replay) note_show("reproduzindo roteiro", now_ms);
    }
    if (!rec_path) return;
    // a recording replaces an older one, but never a ROM, a save, a state, or the script played
    if (!out_free(rec_path, K_SCRIPT)) {
        note_show("gravacao recusada: nao e roteiro", now_ms);
        return;
    }
    if (!io_own(rec_path)) {
        note_show("gravacao recusada: arquivo lido", now_ms);
        return;
    }
    rec = open_output(rec_path, "w+b");
    if (!rec) {
        fprintf(stderr, "Nao consegui criar %s\n", rec_path);
        note_show("gravacao nao criada", now_ms);
        return;
    }
    rec_at = 0;
    rec_pad = 0;
    rec_ms = now_ms;
    lines_n = 0;
    // the header is read back for a rewind to write the file again; a pipe or a FIFO has no
    // place to read it from, and is written as a stream that a rewind ends
    int ok = script_header(rec);
    long n = ok ? ftell(rec) : -1;
    head_n = 0;
    if (n > 0 && n <= (long)sizeof head) {
        head_n = (int)n;
        fseek(rec, 0, SEEK_SET);
        if (fread(head, 1, (size_t)n, rec) != (size_t)n) ok = 0;
        fseek(rec, 0, SEEK_END);
    } else if (n > 0) {
        ok = 0;
    }
    if (!ok) {
        fprintf(stderr, "Nao consegui gravar %s\n", rec_path);
        fclose(rec);
        rec = nullptr;
    }
    if (rec && !replay) note_show("gravando", now_ms);
}

// Each line is kept in memory too, so that a rewind can write the file again up to where it went.
static void rec_line(uint32_t frame, uint8_t pad, uint32_t now_ms) {
    if (lines_n == lines_cap) {
        int cap = lines_cap ? lines_cap * 2 : 1024;
        line *grown = (line *)realloc(lines, (size_t)cap * sizeof *lines);
        if (grown) {
            lines = grown;
            lines_cap = cap;
        }
    }
    if (lines_n < lines_cap) lines[lines_n++] = {frame, pad};
    if (!script_put(rec, frame, pad)) {
        fprintf(stderr, "Nao consegui gravar %s\n", rec_path);
        fclose(rec);
        rec = nullptr;
        return;
    }
    rec_at = frame;
    rec_pad = pad;
    rec_ms = now_ms;
}

// The last line covers the last frame run, so a replay holds its buttons to the end; why is
// null for a run that ended, else what made the rest unplayable from power-on.
static void rec_close(const char *why) {
    if (!rec) return;
    if (done > rec_at) rec_line(done, rec_pad, rec_ms);
    if (!rec) return;
    if (why) {
        fprintf(rec, "# encerrada no quadro %u: %s (uma gravacao so se reproduz desde o inicio do jogo)\n",
                (unsigned)done, why);
        fprintf(stderr, "Gravacao %s encerrada no quadro %u: %s.\n", rec_path, (unsigned)done, why);
    } else {
        fprintf(rec, "# fim no quadro %u\n", (unsigned)done);
    }
    if (fclose(rec) != 0) fprintf(stderr, "Nao consegui gravar %s\n", rec_path);
    rec = nullptr;
}

// The machine was replaced by a state, another game or a restart: neither a recording nor a
// replay goes on past it.
void desk_input_cut(const char *why) {
    rec_close(why);
    replay = 0;
    scripted = 0;
}

// Rewinding took the machine one frame back.
void desk_input_back(void) {
    if (done > 0) done--;
}

// Rewinding has ended: the recording keeps the lines up to the frame before the one shown and
// goes on from there, and a script plays again from that frame.
void desk_input_rewound(uint32_t now_ms) {
    if (scripted) {
        script_restart();
        replay = done < script_end();
    }
    if (!rec) return;
    if (!head_n) {
        fprintf(rec, "# encerrada: o jogo voltou no tempo ao quadro %u, e um fluxo nao se reescreve\n", (unsigned)done);
        fprintf(stderr, "Gravacao %s encerrada: o jogo voltou no tempo e ela e um fluxo.\n", rec_path);
        fclose(rec);
        rec = nullptr;
        return;
    }
    while (lines_n > 0 && lines[lines_n - 1].frame > done) lines_n--;
    // replaced whole, so that no reader ever finds the file cut short
    uint8_t *text = (uint8_t *)malloc((size_t)head_n + (size_t)lines_n * SCRIPT_LINE_MAX);
    size_t n = 0;
    if (text) {
        memcpy(text, head, (size_t)head_n);
        n = (size_t)head_n;
        for (int i = 0; i < lines_n; i++) n += (size_t)script_text((char *)text + n, lines[i].frame, lines[i].pad);
    }
    fclose(rec);
    rec = text && write_whole(rec_path, text, n) ? open_file(rec_path, "ab") : nullptr;
    free(text);
    if (!rec) {
        fprintf(stderr, "Nao consegui gravar %s\n", rec_path);
        return;
    }
    rec_at = lines_n ? lines[lines_n - 1].frame : 0;
    rec_pad = lines_n ? lines[lines_n - 1].pad : 0;
    rec_ms = now_ms;
}

// Called once a layer has read its devices. held is the byte the frame that just ended ran
// with; the result is the one the next frame runs with.
uint8_t desk_pad(uint8_t live, uint8_t held, uint32_t now_ms) {
    if (!between) {
        done++;
        if (rec && (held != rec_pad || now_ms - rec_ms >= REC_MS)) rec_line(done, held, now_ms);
        if (replay && done == script_end()) {
            replay = 0;
            note_show("fim do roteiro", now_ms);
        }
    }
    between = ask != ASK_NONE;
    return replay ? script_pad(done + 1) : live;
}

void desk_input_quit(void) { rec_close(nullptr); }
