// outputs: the files a run writes at names the player gives: which earlier file each may replace,
// that none is one of the run's inputs, and their writing beside under a temporary name. Leaves out what each holds.
#include "outputs.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "core.h"
#include "files.h"
#include "state.h"

const char PPM_HEAD[] = "P6\n256 240\n255\n";

// An output being written: under tmp until the run ends, or, with tmp empty, into a stream.
struct out_file {
    FILE *f;
    std::string path, tmp;
    int bad; // a write failed, and it was said
};

static std::vector<std::string> ins, outs; // the run's inputs and outputs, as named
static std::vector<out_file> open_outs;    // the outputs being written

// what each kind is called in a refusal
static const char *KIND_NAME[] = {
    "um log de quadros", "um WAV",    "um log de instrucoes", "um despejo de memoria", "uma imagem PPM", "um rastro",
    "um estado",         "um roteiro"};

// ---- kinds -----------------------------------------------------------------------------------

static int hex_run(const uint8_t *p, size_t n, size_t from, size_t len) {
    for (size_t i = from; i < from + len; i++)
        if (i >= n || !isxdigit(p[i])) return 0;
    return 1;
}

static size_t digits(const uint8_t *p, size_t n) {
    size_t d = 0;
    while (d < n && isdigit(p[d])) d++;
    return d;
}

// A recording: text whose lines are blank, comments or start with a frame number, so that no
// other text (a key file, notes) is taken for one.
static int script_like(const uint8_t *p, size_t n) {
    size_t i = n >= 3 && !memcmp(p, "\xEF\xBB\xBF", 3) ? 3 : 0;
    int line_start = 1;
    for (; i < n; i++) {
        uint8_t c = p[i];
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return 0;
        if (c == '\n') {
            line_start = 1;
        } else if (line_start && c != ' ' && c != '\t' && c != '\r') {
            if (c != '#' && !isdigit(c)) return 0;
            line_start = 0;
        }
    }
    return 1;
}

// The start of the file (n bytes of its size) reads as what an output of the kind writes.
static int of_kind(int kind, const uint8_t *h, size_t n, long long size) {
    size_t d = digits(h, n);
    switch (kind) {
    case K_FRAMES: // "%u %08x %08x\n"
        return d > 0 && d + 19 <= n && h[d] == ' ' && hex_run(h, n, d + 1, 8) && h[d + 9] == ' ' &&
               hex_run(h, n, d + 10, 8);
    case K_WAV: return n >= 12 && !memcmp(h, "RIFF", 4) && !memcmp(h + 8, "WAVE", 4);
    case K_CPU: return hex_run(h, n, 0, 4) && n >= 6 && h[4] == ' ' && h[5] == ' ';
    case K_MEM: return size == (long long)(sizeof ram + sizeof prgram);
    case K_PPM: return n >= strlen(PPM_HEAD) && !memcmp(h, PPM_HEAD, strlen(PPM_HEAD));
    case K_TRACE: // "%u %04X\n"
        return d > 0 && d + 6 <= n && h[d] == ' ' && hex_run(h, n, d + 1, 4) && h[d + 5] == '\n';
    case K_STATE: return n >= sizeof STATE_MAGIC && !memcmp(h, STATE_MAGIC, sizeof STATE_MAGIC);
    default: return script_like(h, n);
    }
}

static int is_stream(const char *path) {
    std::error_code ec;
    return std::filesystem::status(std::filesystem::u8path(path), ec).type() == std::filesystem::file_type::fifo;
}

// Nothing, an empty file, an earlier output of the same kind or a stream (a FIFO, a pipe) may
// stand at an output's name; anything else is left as it is, and the run does not start.
int out_free(const char *path, int kind) {
    std::error_code ec;
    auto st = std::filesystem::status(std::filesystem::u8path(path), ec);
    if (ec || st.type() == std::filesystem::file_type::not_found || st.type() == std::filesystem::file_type::fifo)
        return 1;
    if (st.type() != std::filesystem::file_type::regular) {
        fprintf(stderr, "Nao gravo por cima de %s: nao e um arquivo comum.\n", path);
        return 0;
    }
    long long size = 0;
    int odd;
    FILE *f = open_regular(path, &size, &odd);
    static uint8_t h[4096];
    size_t n = f ? fread(h, 1, sizeof h, f) : 0;
    if (f) fclose(f);
    if (!f || size == 0 || of_kind(kind, h, n, size)) return 1;
    fprintf(stderr, "Nao gravo por cima de %s: o arquivo existe e nao e %s.\n", path, KIND_NAME[kind]);
    return 0;
}

// ---- identity --------------------------------------------------------------------------------

void io_reset(void) {
    ins.clear();
    outs.clear();
}

void io_input(const char *path) { ins.push_back(path); }

void io_output(const char *path) { outs.push_back(path); }

// Writing an output over an input would lose the input; two outputs on one file, one of them.
// Two spellings of one file (./a and a, a linked folder, a second hard link) are one file, and
// a stream is no file to lose. Outputs up to the n-th are looked at.
static int apart(const char *path, size_t n) {
    if (is_stream(path)) return 1;
    const char *other = nullptr;
    for (const std::string &in : ins)
        if (!other && same_file(path, in.c_str())) other = in.c_str();
    for (size_t j = 0; j < n && !other; j++)
        if (same_file(path, outs[j].c_str())) other = outs[j].c_str();
    if (other) fprintf(stderr, "Nao gravo por cima de %s: e o mesmo arquivo que %s.\n", path, other);
    return !other;
}

int io_own(const char *path) { return apart(path, outs.size()); }

int io_apart(void) {
    for (size_t i = 0; i < outs.size(); i++)
        if (!apart(outs[i].c_str(), i)) return 0;
    return 1;
}

// ---- writing beside --------------------------------------------------------------------------

FILE *out_open(const char *path, const char *mode) {
    out_file o = {nullptr, path, "", 0};
    std::error_code ec;
    auto kind = std::filesystem::status(std::filesystem::u8path(path), ec).type();
    if (!ec && kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::fifo)
        return nullptr; // a device or a folder is never replaced by a file
    if (kind == std::filesystem::file_type::fifo) {
        o.f = open_output(path, mode);
    } else {
        char tmp[PATH_CAP];
        clear_temps_of(path);
        o.f = create_temp(path, tmp, sizeof tmp);
        o.tmp = tmp;
#ifdef _WIN32
        // text as the output has always been written there, line ends and all
        if (o.f && !strchr(mode, 'b')) _setmode(_fileno(o.f), _O_TEXT);
#endif
    }
    if (o.f) open_outs.push_back(o);
    return o.f;
}

void out_failed(FILE *f) {
    for (out_file &o : open_outs) {
        if (o.f != f || o.bad) continue;
        fprintf(stderr, "Nao consegui gravar %s\n", o.path.c_str());
        o.bad = 1;
    }
}

// Every output is closed and checked first; only then, when the run ended well and nothing
// failed, does each take its name, so that a failed run replaces no earlier file.
int outs_finish(int keep) {
    int good = 1;
    for (out_file &o : open_outs) {
        int ok = !o.bad && !ferror(o.f);
        if (o.tmp.empty())
            ok = fclose(o.f) == 0 && ok;
        else
            ok = seal_file(o.f, ok);
        if (!ok && !o.bad) fprintf(stderr, "Nao consegui gravar %s\n", o.path.c_str());
        good &= ok;
    }
    for (out_file &o : open_outs) {
        if (o.tmp.empty()) continue;
        if (!keep || !good) {
            remove_file(o.tmp.c_str());
        } else if (!put_in_place(o.tmp.c_str(), o.path.c_str())) {
            fprintf(stderr, "Nao consegui gravar %s\n", o.path.c_str());
            good = 0;
        }
    }
    open_outs.clear();
    return good;
}
