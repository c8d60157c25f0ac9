// The opcode table check: every opcode (official ones in every addressing mode, unofficial ones as
// the one-byte no-ops they are here), run once by the interpreter's step and once by the native
// block the recompiler made for it, from the same states.
//   optable write DIR   writes DIR/optable.nes and DIR/optable.txt (a trace of every case's instruction)
//   optable ROM         (built with the recompiled unit) runs the cases; status 1 on any difference
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "block.h"
#include "core.h"
#include "generated.h"
#include "ppu.h"
#include "runner.h"

// an instruction placed in the ROM; the bytes after it are STOP
struct slot {
    uint16_t addr;
    uint8_t op, b1, b2;
};

// the registers and flags a case starts from; memory comes from seed
struct start {
    uint8_t a, x, y, s, p;
    uint32_t seed;
};

// RTS ends descent, so the unit holds the cases and nothing between them. A case that may stop its
// block (a jump, a branch, an access to the board) starts with vertical blank one cycle away,
// where a block must return after its first instruction, so both sides run exactly one. A plain
// line (block.h) is tested only before its run, and there vertical blank one cycle away would
// hand it to the interpreter: it starts far from it, and both sides run on into the RTS, unless
// the block ends after the line.
static const uint8_t STOP = 0x60;

// Registers and flags at each edge: carry in, overflow, decimal set, zero and negative
// operands, indexes that cross a page or wrap zero page, a stack about to wrap either way.
// clang-format off
static const start STARTS[] = {
    {0x00, 0x00, 0x00, 0xFD, 0x00, 1},
    {0x7F, 0x05, 0x05, 0xFF, 0x01, 2},
    {0x80, 0x20, 0x20, 0x00, 0xC0, 3},
    {0xFF, 0xFF, 0xFF, 0x01, 0xCF, 4},
    {0x50, 0x10, 0xF0, 0x80, 0x09, 5},
    {0x01, 0x80, 0x11, 0x02, 0x02, 6},
    {0x40, 0x7F, 0x80, 0xFE, 0x41, 7},
};
// clang-format on

// the value at the absolute operand of each case, so that reads meet zero, sign and carry edges
static const uint8_t EDGE[] = {0x00, 0x80, 0x7F, 0xFF, 0x01, 0x40, 0xC0};

// Operands for each mode: zero-page wrap, page crossing and the $FFFF wrap, pointers at the
// end of zero page, JMP (ind) at a page end, work RAM, PRG RAM and ROM.
static std::vector<uint16_t> operands(int mode) {
    switch (mode) {
    case M_IMM: return {0x00, 0x01, 0x7F, 0x80, 0xFF};
    case M_ZP: return {0x00, 0x45, 0xFF};
    case M_ZPX:
    case M_ZPY: return {0x10, 0xF0};
    case M_ABS: return {0x0345, 0x6010, 0xC123};
    case M_ABX:
    case M_ABY: return {0x0345, 0x03F0, 0x6080, 0xFFF0};
    case M_IND: return {0x0280, 0x02FF};
    case M_IZX: return {0x00, 0xF0};
    case M_IZY: return {0x40, 0xFF};
    default: return {0};
    }
}

static std::vector<slot> slots(void) {
    std::vector<slot> v;
    uint16_t a = 0xC000;
    int branch = 0;
    for (int op = 0; op < 256; op++) {
        int mode = OPMODE[op];
        if (mode == M_REL) {
            // in the page, then across a page forward and backward
            uint16_t page = (uint16_t)(0xD100 + branch++ * 0x200);
            v.push_back({a, (uint8_t)op, 0x01, 0});
            v.push_back({(uint16_t)(page + 0xFD), (uint8_t)op, 0x01, 0});
            v.push_back({page, (uint8_t)op, 0xFD, 0});
            a = (uint16_t)(a + 8);
            continue;
        }
        if (op == 0x20 || op == 0x4C) {
            v.push_back({a, (uint8_t)op, 0x00, 0x03}); // out of the ROM: the block returns
            a = (uint16_t)(a + 8);
            continue;
        }
        for (uint16_t w : operands(mode)) {
            v.push_back({a, (uint8_t)op, (uint8_t)w, (uint8_t)(w >> 8)});
            a = (uint16_t)(a + 8);
        }
    }
    return v;
}

static int write_rom(const std::string &dir) {
    std::vector<uint8_t> rom(16 + 16384, STOP);
    const uint8_t head[16] = {'N', 'E', 'S', 0x1A, 1, 0, 0, 0};
    memcpy(rom.data(), head, sizeof head);
    uint8_t *prgb = rom.data() + 16;
    prgb[0x3000] = 0x40; // the vectors' RTI at $F000
    for (int v = 0x3FFA; v < 0x4000; v += 2) prgb[v] = 0x00, prgb[v + 1] = 0xF0;
    std::string trace;
    for (const slot &s : slots()) {
        uint8_t *p = prgb + (s.addr & 0x3FFF);
        p[0] = s.op;
        if (OPLEN[s.op] > 1) p[1] = s.b1;
        if (OPLEN[s.op] > 2) p[2] = s.b2;
        char line[16];
        snprintf(line, sizeof line, "0 %04X\n", s.addr);
        trace += line;
    }
    FILE *f = fopen((dir + "/optable.nes").c_str(), "wb");
    FILE *t = fopen((dir + "/optable.txt").c_str(), "wb");
    int ok = f && t && fwrite(rom.data(), 1, rom.size(), f) == rom.size() &&
             fwrite(trace.data(), 1, trace.size(), t) == trace.size();
    if (f && fclose(f) != 0) ok = 0;
    if (t && fclose(t) != 0) ok = 0;
    if (!ok) fprintf(stderr, "Nao consegui criar %s/optable.nes\n", dir.c_str());
    return ok;
}

// ---- running the cases ----------------------------------------------------------------------

struct snap {
    uint8_t a, x, y, s, n, v, d, z, c, i;
    uint8_t ram[2048], prgram[8192];
    uint32_t cycles;
    uint16_t next;
};

static uint32_t rng;
static uint8_t rnd(void) {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    return (uint8_t)rng;
}

// Zero page holds only bytes whose pointers land in work RAM or the ROM, never on a device,
// so that both runs meet the same machine.
static void set_state(const start &st, int k, int plain) {
    rng = st.seed * 2654435761u + (uint32_t)k;
    for (int i = 0; i < 0x100; i++) {
        uint8_t v = rnd();
        ram[i] = v & 0x80 ? v : (uint8_t)(v & 0x07);
    }
    for (int i = 0x100; i < 0x800; i++) ram[i] = rnd();
    for (int i = 0; i < 0x2000; i++) prgram[i] = rnd();
    uint8_t e = EDGE[(st.seed + (uint32_t)k) % sizeof EDGE];
    ram[0x345] = ram[0x45] = prgram[0x10] = e;
    A = st.a, X = st.x, Y = st.y, S = st.s;
    fN = st.p >> 7 & 1, fV = st.p >> 6 & 1, fD = st.p >> 3 & 1, fI = st.p >> 2 & 1, fZ = st.p >> 1 & 1, fC = st.p & 1;
    cyc = 0;
    owed = 0;
    owed_vbl = plain ? 1000 : 1; // step never looks
    frame_done = nmi_pending = 0;
    sram_dirty = 0;
}

static void take(snap &s, uint16_t next) {
    s.a = A, s.x = X, s.y = Y, s.s = S, s.n = fN, s.v = fV, s.d = fD, s.z = fZ, s.c = fC, s.i = fI;
    memcpy(s.ram, ram, sizeof s.ram);
    memcpy(s.prgram, prgram, sizeof s.prgram);
    s.cycles = owed + cyc;
    s.next = next;
}

static int compare(const slot &sl, const start &st, const snap &i, const snap &n) {
    char what[256] = "";
    if (i.next != n.next)
        snprintf(what, sizeof what, "proximo endereco %04X, nativo %04X", i.next, n.next);
    else if (i.cycles != n.cycles)
        snprintf(what, sizeof what, "ciclos %u, nativo %u", i.cycles, n.cycles);
    else if (i.a != n.a || i.x != n.x || i.y != n.y || i.s != n.s)
        snprintf(what, sizeof what, "registradores A%02X X%02X Y%02X S%02X, nativo A%02X X%02X Y%02X S%02X", i.a, i.x,
                 i.y, i.s, n.a, n.x, n.y, n.s);
    else if (i.n != n.n || i.v != n.v || i.d != n.d || i.z != n.z || i.c != n.c || i.i != n.i)
        snprintf(what, sizeof what, "flags NVDIZC %d%d%d%d%d%d, nativo %d%d%d%d%d%d", i.n, i.v, i.d, i.i, i.z, i.c, n.n,
                 n.v, n.d, n.i, n.z, n.c);
    else {
        for (int k = 0; k < 2048 && !what[0]; k++)
            if (i.ram[k] != n.ram[k])
                snprintf(what, sizeof what, "memoria $%04X = %02X, nativo %02X", k, i.ram[k], n.ram[k]);
        for (int k = 0; k < 8192 && !what[0]; k++)
            if (i.prgram[k] != n.prgram[k])
                snprintf(what, sizeof what, "memoria $%04X = %02X, nativo %02X", 0x6000 + k, i.prgram[k], n.prgram[k]);
    }
    if (!what[0]) return 1;
    fprintf(stderr, "%s (%02X %02X %02X) em %04X, A%02X X%02X Y%02X S%02X P%02X: %s\n", OPNAME[sl.op], sl.op, sl.b1,
            sl.b2, sl.addr, st.a, st.x, st.y, st.s, st.p, what);
    return 0;
}

// The interpreter's loop asks the hand-over table where the Runner asks block_to_run: both must
// name the same places, or a native program would run its blocks' code interpreted, or stop at a
// place it has no block for, without any output changing.
static int enter_agrees(void) {
    if (!blocks_ready()) return 0;
    int bad = 0;
    for (int w = 0; w < 2; w++)
        for (uint32_t off = 0; off < prg_size; off++) {
            uint16_t pc = (uint16_t)((w ? PRG_HIGH : PRG_BASE) + (off & WIN_MASK));
            const uint8_t *win = prg + (off & ~(uint32_t)WIN_MASK);
            if (enter_at(w, win)[off & WIN_MASK] != (block_to_run(pc, off) != nullptr)) {
                if (!bad) fprintf(stderr, "tabela de entrada errada em %04X (deslocamento %05X)\n", pc, off);
                bad++;
            }
        }
    return bad == 0;
}

static int run_cases(const char *rom) {
    core_power();
    if (!load_rom(rom)) return 0;
    if (PRG_SIZE != prg_size) {
        fprintf(stderr, "%s nao e a ROM da tabela recompilada\n", rom);
        return 0;
    }
    prg_win[0] = prg_win[1] = prg;
    static snap i, n;
    int bad = 0, cases = 0;
    for (const slot &sl : slots()) {
        uint32_t off = sl.addr & 0x3FFF;
        if (blk_pc[off] != sl.addr || !blk_fn[off]) {
            fprintf(stderr, "%s (%02X) em %04X: sem bloco nativo\n", OPNAME[sl.op], sl.op, sl.addr);
            bad++;
            continue;
        }
        int plain = plain_line(sl.op, (uint16_t)(sl.b1 | sl.b2 << 8));
        for (const start &st : STARTS)
            for (int k = 0; k < 2; k++) {
                set_state(st, k, plain);
                take(n, blk_fn[off](sl.addr));
                set_state(st, k, plain);
                // the line after a plain one may lie in the next function, whose entry ends this block
                uint16_t next = step(sl.addr);
                take(i, plain && next != n.next ? step(next) : next);
                bad += !compare(sl, st, i, n);
                cases++;
            }
    }
    fprintf(stderr, "[optable] %zu instrucoes, %d casos, %d diferencas\n", slots().size(), cases, bad);
    return bad == 0 && enter_agrees();
}

int main(int argc, char **argv) {
    if (argc == 3 && !strcmp(argv[1], "write")) return write_rom(argv[2]) ? 0 : 1;
    if (argc == 2) return run_cases(argv[1]) ? 0 : 1;
    fputs("uso: optable write PASTA | optable ROM\n", stderr);
    return 1;
}
