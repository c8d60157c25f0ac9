// recomp_io: the recompiler's files: traces read strictly, a ROM's name made plain text, and the
// unit and report put in place whole. Leaves out what a trace means for the ROM (recomp's part).
#include "recomp_io.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core.h"
#include "files.h"

const char UNIT_HEAD[] = "// native blocks made by tembrixo-recomp";
const char REPORT_HEAD[] = "ROM ";
const char REPORT_COUNT[] = "instrucoes: ";

static const char HEX[] = "0123456789ABCDEF";
static const char LINE_FORM[] = "(esperado: banco e endereco, como \"1 C185\")";

// ---- traces ----------------------------------------------------------------------------------

static int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A line is a decimal bank and a hexadecimal address between blanks; the bytes are taken one by
// one, so no line is too long and none is split, and a number past 32 bits is caught, not wrapped.
// Only whole lines count: a last line without its end is what a killed writer leaves.
int read_trace_file(const char *path, std::vector<trace_loc> &out) {
    long long size = 0;
    int odd = 0;
    FILE *f = open_regular(path, &size, &odd);
    if (!f) {
        if (odd)
            fprintf(stderr, "Nao consegui abrir %s: nao e um arquivo comum\n", path);
        else
            fprintf(stderr, "Nao consegui abrir %s\n", path);
        return 0;
    }
    const uint64_t OVER = 0x100000000ull;
    enum { BEFORE, BANK, GAP, ADDR, AFTER, BAD };
    int state = BEFORE, line = 1, c;
    uint64_t bank = 0, addr = 0;
    while ((c = getc(f)) != EOF) {
        if (c == '\n') {
            if (state == ADDR || state == AFTER) {
                if (bank >= OVER || addr >= OVER) {
                    fprintf(stderr, "%s:%d: numero grande demais no rastro %s\n", path, line, LINE_FORM);
                    fclose(f);
                    return 0;
                }
                out.push_back({(uint32_t)bank, (uint32_t)addr, line});
            } else if (state != BEFORE) {
                break;
            }
            state = BEFORE;
            line++;
            continue;
        }
        int blank = c == ' ' || c == '\t' || c == '\r';
        int h = hex_digit(c), d = c >= '0' && c <= '9';
        switch (state) {
        case BEFORE:
            if (d) bank = (uint64_t)(c - '0');
            state = blank ? BEFORE : d ? BANK : BAD;
            break;
        case BANK:
            if (d) bank = bank * 10 + (uint64_t)(c - '0');
            if (bank > OVER) bank = OVER;
            state = d ? BANK : blank ? GAP : BAD;
            break;
        case GAP:
            if (h >= 0) addr = (uint64_t)h;
            state = blank ? GAP : h >= 0 ? ADDR : BAD;
            break;
        case ADDR:
            if (h >= 0) addr = addr * 16 + (uint64_t)h;
            if (addr > OVER) addr = OVER;
            state = h >= 0 ? ADDR : blank ? AFTER : BAD;
            break;
        case AFTER:
            if (!blank) state = BAD;
            break;
        }
        if (state == BAD) break;
    }
    int ok = 1;
    if (c != EOF || state == BAD) {
        fprintf(stderr, "%s:%d: linha de rastro invalida %s\n", path, line, LINE_FORM);
        ok = 0;
    } else if (ferror(f)) {
        fprintf(stderr, "Nao consegui ler %s\n", path);
        ok = 0;
    } else if (state != BEFORE) {
        fprintf(stderr, "Aviso: %s:%d: a ultima linha do rastro esta cortada e ficou de fora\n", path, line);
    }
    fclose(f);
    return ok;
}

// ---- names -----------------------------------------------------------------------------------

// Printable ASCII stays; any other byte, and those that could end a comment's line or start a
// trigraph (a backslash, a question mark), become %XX, as does % itself.
std::string plain_name(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p++) {
#ifdef _WIN32
        if (*p == '\\' || *p == ':') name = p + 1;
#endif
        if (*p == '/') name = p + 1;
    }
    std::string s;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        if (*p < 0x20 || *p > 0x7E || *p == '%' || *p == '\\' || *p == '?') {
            s += '%';
            s += HEX[*p >> 4];
            s += HEX[*p & 15];
        } else {
            s += (char)*p;
        }
    }
    return s;
}

// ---- outputs ---------------------------------------------------------------------------------

// The head of a file: enough for a report's first line, which names the ROM's whole path.
static std::string head_of(const char *path) {
    long long size = 0;
    int odd = 0;
    FILE *f = open_regular(path, &size, &odd);
    if (!f) return std::string();
    std::string s(65536, '\0');
    s.resize(fread(&s[0], 1, s.size(), f));
    fclose(f);
    return s;
}

static int ours(const std::string &h, int kind) {
    size_t end = h.find('\n');
    if (end == std::string::npos) return 0;
    std::string first = h.substr(0, end);
    if (kind == OUT_UNIT)
        // units made before the head had its present words began "// native blocks for"
        return first.compare(0, 17, "// native blocks ") == 0 && first.find("tembrixo-recomp") != std::string::npos;
    return first.compare(0, strlen(REPORT_HEAD), REPORT_HEAD) == 0 &&
           h.compare(end + 1, strlen(REPORT_COUNT), REPORT_COUNT) == 0;
}

int output_free(const char *path, int kind) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(fs::u8path(path), ec);
    if (st.type() == fs::file_type::not_found) return 1;
    const char *why = nullptr;
    if (st.type() == fs::file_type::none)
        why = "";
    else if (st.type() == fs::file_type::symlink)
        why = ": ali ha um link, que nao sigo";
    else if (st.type() != fs::file_type::regular)
        why = ": ali ha algo que nao e um arquivo comum";
    else if (!ours(head_of(path), kind))
        why = kind == OUT_UNIT ? ": o arquivo que ja esta ali nao e uma unidade do tembrixo-recomp"
                               : ": o arquivo que ja esta ali nao e um relatorio do tembrixo-recomp";
    if (!why) return 1;
    fprintf(stderr, "Nao consegui criar %s%s\n", path, why);
    return 0;
}

// Every new file is written and flushed before the first takes its place, so that a failure to
// create or fill any of them leaves all the earlier outputs as they were.
int write_outputs(const std::vector<std::string> &paths, const std::vector<std::string> &texts) {
    size_t n = paths.size();
    std::vector<FILE *> f(n, nullptr);
    std::vector<std::vector<char>> tmp(n);
    int good = 1;
    size_t made = 0;
    for (; made < n && good; made++) {
        tmp[made].assign(paths[made].size() + 64, '\0');
        f[made] = create_temp(paths[made].c_str(), tmp[made].data(), tmp[made].size());
        if (!f[made]) break;
        const std::string &t = texts[made];
        good = fwrite(t.data(), 1, t.size(), f[made]) == t.size() && fflush(f[made]) == 0;
        if (!good) fprintf(stderr, "Nao consegui criar %s\n", paths[made].c_str());
    }
    if (made < n && good) {
        fprintf(stderr, "Nao consegui criar %s\n", paths[made].c_str());
        good = 0;
    }
    for (size_t k = 0; k < made; k++) {
        int placed = finish_temp(f[k], tmp[k].data(), paths[k].c_str(), good);
        if (good && !placed) {
            fprintf(stderr, "Nao consegui criar %s\n", paths[k].c_str());
            good = 0;
        }
    }
    return good;
}
