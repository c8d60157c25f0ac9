// recomp: turns one NROM or MMC1 ROM into a unit of native blocks for the Runner's dispatch.
// Leaves out code run from RAM, which stays with the interpreter.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "args.h"
#include "block.h"
#include "bus.h"
#include "core.h"
#include "files.h"
#include "generated.h"
#include "recomp_io.h"
#include "ops.h"

struct stop_note {
    uint32_t off;
    uint16_t addr;
    std::string why;
}; // where discovery stopped

static uint32_t nbanks;              // 16 KB PRG banks
static std::vector<uint16_t> at;     // per PRG offset: the address an instruction starts at, 0 none
static std::vector<uint8_t> how;     // per PRG offset: 1 from a trace, 2 from descent
static std::vector<uint16_t> traced; // per PRG offset: the address a trace ran it at, 0 none
static std::vector<uint8_t> noted;   // per PRG offset: a stop was already reported
static std::vector<stop_note> stops; // the report's stopping places
static std::vector<uint32_t> work;   // descent work list: offsets, their address in at_work
static std::vector<uint16_t> at_work;

enum { FUNC_MAX = 192 }; // instructions per native function, for quick compiles

// ---- the board as the code sees it ------------------------------------------------------------

// The bank a window shows when the code itself cannot tell: NROM's fixed ones, MMC1's power-on.
static uint32_t home_bank(int window) {
    if (mapper == 0) return window == 0 ? 0 : (nbanks > 1 ? 1 : 0);
    return window == 0 ? 0 : nbanks - 1;
}

// Offset of the byte at addr, seen from code running in `bank` at `from`; -1 where the
// bank in that window is not known (MMC1's other window) or the address is not PRG.
static long byte_off(uint32_t bank, uint16_t from, uint32_t addr) {
    if (addr < PRG_BASE || addr > 0xFFFF) return -1;
    int w = prg_window((uint16_t)addr);
    if (w == prg_window(from)) return (long)(bank * 16384 + (addr & WIN_MASK));
    if (mapper != 0) return -1;
    return (long)(home_bank(w) * 16384 + (addr & WIN_MASK));
}

static void note(uint32_t off, uint16_t addr, const std::string &why) {
    if (noted[off]) return;
    noted[off] = 1;
    stops.push_back({off, addr, why});
}

static std::string fmt(const char *f, ...);

static std::string hex4(unsigned v) { return fmt("$%04X", v & 0xFFFF); }

// The operand word of the instruction at off.
static uint16_t operand(uint32_t off) {
    uint16_t p = at[off];
    int len = OPLEN[prg[off]];
    uint16_t w = 0;
    if (len > 1) w = prg[byte_off(off / 16384, p, (uint32_t)p + 1)];
    if (len > 2) w = (uint16_t)(w | prg[byte_off(off / 16384, p, (uint32_t)p + 2)] << 8);
    return w;
}

// ---- traces ----------------------------------------------------------------------------------

// Each traced location must be one this ROM has; a trace of another ROM is refused whole.
static int read_trace(const char *path) {
    std::vector<trace_loc> locs;
    if (!read_trace_file(path, locs)) return 0;
    for (const trace_loc &t : locs) {
        int bad = t.bank >= nbanks || t.addr < PRG_BASE || t.addr > 0xFFFF;
        if (!bad && mapper == 0 && t.bank != home_bank(prg_window((uint16_t)t.addr))) bad = 1;
        if (bad) {
            fprintf(stderr, "%s:%d: banco %u ou endereco %X fora desta ROM (rastro de outra ROM?)\n", path, t.line,
                    t.bank, t.addr);
            return 0;
        }
        uint32_t off = t.bank * 16384 + (t.addr & WIN_MASK);
        if (!traced[off]) traced[off] = (uint16_t)t.addr;
    }
    return 1;
}

// ---- discovery by recursive descent ------------------------------------------------------------

static void want(long off, uint32_t addr) {
    if (off < 0 || addr < PRG_BASE) return;
    work.push_back((uint32_t)off);
    at_work.push_back((uint16_t)addr);
}

// The target of a jump from code in `bank` at `from`; in MMC1's other window the bank is a guess,
// which the dispatch checks before any of that code runs.
static void want_target(uint32_t bank, uint16_t from, uint32_t t) {
    if (t < PRG_BASE) return;
    long off = byte_off(bank, from, t);
    if (off < 0) off = (long)(home_bank(prg_window((uint16_t)t)) * 16384 + (t & WIN_MASK));
    want(off, t);
}

static void visit(uint32_t off, uint16_t addr, int from_trace) {
    if (at[off]) return; // known already, possibly under the other window's address
    uint32_t bank = off / 16384;
    uint8_t op = prg[off];
    int len = OPLEN[op];
    long o[3] = {(long)off, -1, -1};
    for (int i = 1; i < len; i++) {
        o[i] = byte_off(bank, addr, (uint32_t)addr + i);
        if (o[i] < 0) {
            note(off, addr, "a instrucao passa para a outra janela ou para fora da PRG");
            return;
        }
    }
    if (!from_trace) {
        for (int i = 1; i < len; i++)
            if (traced[o[i]]) {
                note(off, addr, "seus bytes cobrem um inicio de instrucao do rastro: dado, nao codigo");
                return;
            }
    }
    for (int i = 1; i < len; i++)
        if (at[o[i]]) note(off, addr, "instrucoes sobrepostas (decodificacao em conflito)");
    at[off] = addr;
    how[off] = (uint8_t)(from_trace ? 1 : 2);
    uint16_t w = operand(off);
    uint32_t next = (uint32_t)addr + len;
    if (ends_block(op)) return;
    switch (op) {
    case 0x4C: want_target(bank, addr, w); return;
    case 0x20: want_target(bank, addr, w); break;
    default:
        if (OPMODE[op] == M_REL) {
            uint8_t b = (uint8_t)w;
            want_target(bank, addr, branch_target((uint16_t)next, b));
        }
    }
    if (next <= 0xFFFF) want(byte_off(bank, addr, next), next);
}

static void discover(void) {
    for (uint32_t off = 0; off < prg_size; off++)
        if (traced[off]) want(off, traced[off]);
    size_t from_traces = work.size();
    // the vectors as the Runner reads them at power-on, through the $C000 window
    for (uint32_t v = 0xFFFA; v <= 0xFFFE; v += 2) {
        uint32_t b = home_bank(1) * 16384;
        uint16_t t = (uint16_t)(prg[b + (v & WIN_MASK)] | prg[b + ((v + 1) & WIN_MASK)] << 8);
        want_target(home_bank(1), PRG_HIGH, t);
    }
    for (size_t i = 0; i < work.size(); i++) {
        uint32_t off = work[i];
        uint16_t addr = at_work[i];
        visit(off, addr, i < from_traces);
    }
}

// ---- the unit ----------------------------------------------------------------------------------

// What the unit includes: the instruction set's ops, the bus and the blocks' own helpers
static const char PREAMBLE[] = "#include \"block.h\"\n\n";

struct fn_out {
    int uses_ea, uses_base, uses_io, uses_lo, uses_lim;
};

// printf into a string of whatever length the text takes
static std::string fmt(const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string s(n > 0 ? (size_t)n + 1 : 1, '\0');
    if (n > 0) vsnprintf(&s[0], s.size(), f, again);
    va_end(again);
    s.resize(n > 0 ? (size_t)n : 0);
    return s;
}

static std::string disasm(uint8_t op, uint16_t w, uint16_t addr) {
    const char *n = OPNAME[op];
    uint8_t b = (uint8_t)w;
    switch (OPMODE[op]) {
    case M_ACC: return fmt("%s A", n);
    case M_IMM: return fmt("%s #$%02X", n, b);
    case M_ZP: return fmt("%s $%02X", n, b);
    case M_ZPX: return fmt("%s $%02X,X", n, b);
    case M_ZPY: return fmt("%s $%02X,Y", n, b);
    case M_ABS: return fmt("%s $%04X", n, w);
    case M_ABX: return fmt("%s $%04X,X", n, w);
    case M_ABY: return fmt("%s $%04X,Y", n, w);
    case M_IND: return fmt("%s ($%04X)", n, w);
    case M_IZX: return fmt("%s ($%02X,X)", n, b);
    case M_IZY: return fmt("%s ($%02X),Y", n, b);
    case M_REL: return fmt("%s $%04X", n, branch_target((uint16_t)(addr + 2), b));
    case M_NOF: return fmt(".byte $%02X (unofficial: a one-byte no-op)", op);
    default: return n;
    }
}

// the byte at a known address, read as rd would but without a call where nothing can happen
static std::string rd_static(uint16_t a) {
    switch (bus_region(a)) {
    case BUS_RAM: return fmt("ram_rd(0x%04X)", a);
    case BUS_PRGRAM: return fmt("prgram_rd(0x%04X)", a);
    case BUS_PRG: return fmt("prg_rd(0x%04X)", a);
    default: return fmt("rd_dev(c, 0x%04X)", a);
    }
}

static std::string wr_static(uint16_t a, const std::string &v) {
    switch (bus_region(a)) {
    case BUS_RAM: return fmt("ram_wr(0x%04X, %s);", a, v.c_str());
    case BUS_PRGRAM: return fmt("prgram_wr(0x%04X, %s);", a, v.c_str());
    default: return fmt("wr_dev(c, 0x%04X, %s);", a, v.c_str());
    }
}

// A loop closed by a backward branch or jump whose body only reads work RAM, PRG RAM, PRG
// ROM or $2002 and changes registers and flags: once a round ends with the registers and flags
// it began with (and $2002 as it was), every later round is the same up to the next event of
// the picture unit, so rounds can be counted instead of run. A delay loop is counted from its
// counter. Both are counted by the interpreter's own functions.
struct wait_loop {
    uint16_t t, p; // the first instruction and the one that jumps back
    int polled;    // the body reads $2002
    int is_delay;  // a delay loop, of shape d
    delay_loop d;
};

struct emitter {
    std::vector<uint32_t> offs;   // this function's instructions, in address order
    std::vector<wait_loop> loops; // its waiting loops, numbered by position
    std::vector<uint32_t> rest;   // per instruction: the most cycles its run has from it on
    fn_out out;
    size_t cur; // index being emitted

    // the cycles of the run from address t on; 0 where t does not begin one
    uint32_t rest_of(uint16_t t) {
        for (size_t k = 0; k < offs.size(); k++)
            if (at[offs[k]] == t && offs[k] / 16384 == offs[0] / 16384) return rest[k];
        return 0;
    }
    // Before a run, one test for all of it: where its cycles may reach the limit, the
    // interpreter steps from t up to the instruction that reaches it (near_limit), and the block
    // returns there. Where no run begins at t, the instruction before t is tested alone.
    std::string check(uint16_t t) {
        out.uses_lim = 1;
        uint32_t r = rest_of(t);
        if (!r) return fmt("if (c >= lim) return leave(c, 0x%04X);", t);
        return fmt("if (c + %u >= lim) return near_limit(c, 0x%04X);", r, t);
    }

    int inside(uint16_t a) {
        for (uint32_t o : offs)
            if (at[o] == a && o / 16384 == offs[0] / 16384) return 1;
        return 0;
    }
    // leaving a waiting loop's body forgets its last round, whose registers then mean nothing
    std::string forget(uint16_t t) {
        std::string s;
        uint16_t from = at[offs[cur]];
        for (size_t k = 0; k < loops.size(); k++)
            if (!(loops[k].is_delay && !loops[k].d.poll) && from >= loops[k].t && from <= loops[k].p &&
                (t < loops[k].t || t > loops[k].p))
                s += fmt("w%zu.n = 0; ", k);
        return s;
    }
    // going on at address t after the cycle check; spin: the waiting loop this jump closes.
    // Only a jump that ends its line may fall into the next line, and only when that line is
    // t: the next instruction emitted need not be the next one in memory. A plain instruction
    // (plain 1) that falls into the next line needs no test: the one before its run covers it.
    std::string go(uint16_t t, int spin = -1, int ends_line = 1, int plain = 0) {
        if (!inside(t)) return fmt("return leave(c, 0x%04X);", t);
        int seq = ends_line && cur + 1 < offs.size() && at[offs[cur + 1]] == t;
        std::string f = forget(t);
        if (plain && seq && spin < 0 && f.empty()) return "";
        out.uses_lim = 1;
        std::string s = f + (spin >= 0 ? fmt("if (c >= lim) return leave(c, 0x%04X);", t) : check(t));
        if (spin >= 0) {
            // rounds that end before the limit are added whole; the last ones run as before.
            // Looked at after 1, 2, 4, 8 ... rounds, as the interpreter does, so that a loop
            // that counts pays one increment a round.
            const wait_loop &l = loops[spin];
            if (l.is_delay && !l.d.poll) {
                s += fmt(" cyc = c; delay_count(&d%d); c = cyc;", spin);
            } else {
                std::string look = l.is_delay ? fmt("delay_poll_count(&w%d, &d%d)", spin, spin)
                                              : fmt("spin_count(&w%d, %d)", spin, l.polled);
                s += fmt(" w%d.n++; if (!(w%d.n & (w%d.n - 1))) { cyc = c; %s; c = cyc; }", spin, spin, spin,
                         look.c_str());
            }
            // the rounds counted may have brought the limit near
            if (rest_of(t)) s += " " + check(t);
            return s + fmt(" goto L%04X;", t);
        }
        if (seq) return s;
        return s + fmt(" goto L%04X;", t);
    }
    int loop_of(uint16_t p) {
        for (size_t k = 0; k < loops.size(); k++)
            if (loops[k].p == p) return (int)k;
        return -1;
    }
};

// the register a store writes
static const char *reg_of(const char *n) { return n[2] == 'A' ? "A" : n[2] == 'X' ? "X" : "Y"; }

static std::string lower(const char *n) {
    std::string s = n;
    for (char &c : s) c = (char)(c + 32);
    return s == "and" ? "and_" : s; // a word C++ keeps for itself
}

// what a read instruction does with the value v
static std::string read_op(const char *n, const std::string &v) { return lower(n) + "(" + v + ");"; }

// the plain lines of block.h: they only add their cycles and go on
static int is_plain(uint32_t off) { return plain_line(prg[off], operand(off)); }
static uint32_t most_cycles(uint32_t off) { return OPCYC[prg[off]] + OPPG[prg[off]]; }

// One instruction's line: its code and its disassembly.
static std::string emit_one(emitter &e, uint32_t off) {
    uint16_t p = at[off];
    uint8_t op = prg[off];
    int len = OPLEN[op], mode = OPMODE[op];
    uint16_t w = operand(off);
    uint8_t b = (uint8_t)w;
    uint16_t next = (uint16_t)(p + len);
    const char *n = OPNAME[op];
    int c = OPCYC[op];
    std::string cy = fmt("c += %d;", c);
    fn_out &o = e.out;

    // an instruction that ends the block, or a plain one
    switch (op) {
    case 0x00:
        o.uses_lo = 1;
        return fmt("cyc = c; brk_push(0x%04X); lo = (uint16_t)rd(0xFFFE); cyc += %d; "
                   "return (uint16_t)(lo | rd(0xFFFF) << 8);",
                   (uint16_t)(p + 2), c);
    case 0x40: return cy + " return leave(c, rti_pull());";
    case 0x60: return cy + " return leave(c, rts_pull());";
    case 0x20: return fmt("jsr_push(0x%04X); %s ", (uint16_t)(p + 2), cy.c_str()) + e.go(w);
    case 0x4C: return cy + " " + e.go(w, e.loop_of(p));
    case 0x6C: {
        uint16_t hi = ind_hi(w);
        std::string pre = bus_region(w) == BUS_DEV || bus_region(hi) == BUS_DEV
                              ? fmt("if (flush(c)) return leave(c, 0x%04X); ", p)
                              : "";
        o.uses_lo = 1;
        return pre + "lo = " + rd_static(w) + "; " + cy + " lo = (uint16_t)(lo | " + rd_static(hi) +
               " << 8); return leave(c, lo);";
    }
    }
    if (mode == M_REL) {
        uint16_t t = branch_target(next, b);
        return fmt("%s if (taken(0x%02X)) { c += branch_cycles(0x%04X, 0x%04X); %s } %s", cy.c_str(), op, next, t,
                   e.go(t, e.loop_of(p), 0).c_str(), e.go(next).c_str());
    }
    std::string after = e.go(next, -1, 1, is_plain(off));
    if (!after.empty()) after = " " + after;
    // a one-byte no-op with the interpreter's own warning, once per value
    if (mode == M_NOF) return fmt("unofficial(0x%02X, 0x%04X); ", op, p) + cy + after;
    if (mode == M_ACC) return "A = " + lower(n) + "(A); " + cy + after;
    if (mode == M_IMP) return lower(n) + "(); " + cy + after;
    if (mode == M_IMM) return read_op(n, fmt("0x%02X", b)) + " " + cy + after;

    int rd_ = reads_value(n), rmw = modifies(n), st = !rd_ && !rmw;
    // the effective address: known now, or computed at run time into ea
    std::string pre, addr;
    int known = 0, lo_a = 0, hi_a = 0; // for run-time addresses, the range they may fall in
    uint16_t ka = 0;
    switch (mode) {
    case M_ZP:
        known = 1;
        ka = b;
        break;
    case M_ABS:
        known = 1;
        ka = w;
        break;
    case M_ZPX:
    case M_ZPY:
        pre = fmt("ea = %s(0x%02X); ", mode == M_ZPX ? "zx" : "zy", b);
        lo_a = 0;
        hi_a = 0xFF;
        break;
    case M_ABX:
    case M_ABY:
        pre = fmt("ea = idx(0x%04X, %s); ", w, mode == M_ABX ? "X" : "Y");
        lo_a = w;
        hi_a = w + 0xFF;
        if (hi_a > 0xFFFF) lo_a = 0, hi_a = 0xFFFF;
        break;
    case M_IZX:
        pre = fmt("ea = izx(0x%02X); ", b);
        lo_a = 0;
        hi_a = 0xFFFF;
        break;
    default: // M_IZY
        pre = fmt("base = zptr(0x%02X); ea = idx(base, Y); ", b);
        o.uses_base = 1;
        lo_a = 0;
        hi_a = 0xFFFF;
        break;
    }
    std::string pgc;
    if (OPPG[op]) pgc = mode == M_IZY ? " + pg(base, ea)" : fmt(" + pg(0x%04X, ea)", w);
    std::string cyx = fmt("c += %d%s;", c, pgc.c_str());

    if (known) {
        int io = bus_region(ka) == BUS_DEV || ((st || rmw) && bus_region(ka) == BUS_PRG);
        std::string head = io ? fmt("if (flush(c)) return leave(c, 0x%04X); ", p) : "";
        std::string body;
        if (rd_)
            body = read_op(n, rd_static(ka));
        else if (st)
            body = wr_static(ka, reg_of(n));
        else
            body = wr_static(ka, lower(n) + "(" + rd_static(ka) + ")");
        if (!io) return head + body + " " + cy + after;
        if (bus_region(ka) == BUS_PRG) return head + body + " " + cy + fmt(" return leave(c, 0x%04X);", next);
        return head + body + " " + cy + fmt(" if (nmi_pending) return leave(c, 0x%04X); lim = limit();", next) + after;
    }
    o.uses_ea = 1;
    // run-time address: a range inside one region needs no check
    int r0 = bus_region((uint32_t)lo_a), r1 = bus_region((uint32_t)hi_a);
    int may_io = !(r0 == r1 && r0 != BUS_DEV && !(r0 == BUS_PRG && !rd_));
    if (!may_io) {
        const char *m = r0 == BUS_RAM ? "ram" : r0 == BUS_PRGRAM ? "prgram" : "prg";
        std::string v = fmt("%s_rd(ea)", m), body;
        if (rd_)
            body = read_op(n, v);
        else if (st)
            body = fmt("%s_wr(ea, %s);", m, reg_of(n));
        else
            body = fmt("%s_wr(ea, %s(%s));", m, lower(n).c_str(), v.c_str());
        return pre + body + " " + cyx + after;
    }
    o.uses_io = 1;
    std::string body;
    if (rd_)
        body = read_op(n, "rdm(c, ea)");
    else if (st)
        body = fmt("wrm(c, ea, %s);", reg_of(n));
    else
        body = "wrm(c, ea, " + lower(n) + "(rdm(c, ea)));";
    std::string chk = rd_ ? "io = dev_rd(ea); " : "io = dev_wr(ea); ";
    std::string tail =
        rd_ ? fmt(" if (io) { if (nmi_pending) return leave(c, 0x%04X); lim = limit(); }", next)
            : fmt(" if (io) { if (bus_region(ea) == BUS_PRG || nmi_pending) return leave(c, 0x%04X); lim = limit(); }",
                  next);
    return pre + chk + fmt("if (io && flush(c)) return leave(c, 0x%04X); ", p) + body + " " + cyx + tail + after;
}

// 1 for an instruction that writes nothing, touches no stack and reads no device: what it
// does depends on the registers, the flags and memory that only a write could change.
static int pure(uint32_t off) {
    uint8_t op = prg[off];
    int mode = OPMODE[op];
    switch (op) {
    case 0x00:
    case 0x08:
    case 0x20:
    case 0x28:
    case 0x40:
    case 0x48:
    case 0x60:
    case 0x68:
    case 0x6C: return 0;
    case 0x4C: return 1;
    }
    if (mode == M_REL || mode == M_IMP || mode == M_ACC || mode == M_IMM) return 1;
    if (!reads_value(OPNAME[op])) return 0;
    uint32_t w = operand(off), lo = w, hi = w + 0xFF;
    switch (mode) {
    case M_ZP:
    case M_ZPX:
    case M_ZPY: return 1;
    case M_ABS: return bus_region(w) != BUS_DEV;
    case M_ABX:
    case M_ABY:
        if (hi > 0xFFFF) lo = 0, hi = 0xFFFF;
        return bus_region(lo) == bus_region(hi) && bus_region(lo) != BUS_DEV;
    default: return 0; // through a pointer: anywhere
    }
}

// 1 for a read of $2002 (or a mirror) at a known address: a waiting loop may poll it
static int polls_status(uint32_t off) {
    uint8_t op = prg[off];
    return OPMODE[op] == M_ABS && reads_value(OPNAME[op]) && is_status(operand(off));
}

// The target of a branch or an absolute jump going back within the function, or -1.
static long back_target(uint32_t off) {
    uint8_t op = prg[off];
    uint16_t p = at[off], w = operand(off), t;
    if (op == 0x4C)
        t = w;
    else if (OPMODE[op] == M_REL)
        t = branch_target((uint16_t)(p + 2), (uint8_t)w);
    else
        return -1;
    return t <= p ? t : -1;
}

static std::string fn_name(uint32_t off) { return fmt("b%u_%04X", off / 16384, at[off]); }

static std::string emit_fn(const std::vector<uint32_t> &offs) {
    emitter e;
    e.offs = offs;
    e.out = fn_out();
    for (size_t j = 0; j < offs.size(); j++) {
        long t = back_target(offs[j]);
        if (t < 0 || !e.inside((uint16_t)t)) continue;
        wait_loop l = {(uint16_t)t, at[offs[j]], 0, 0, delay_loop()};
        int ok = 1;
        for (uint32_t o : offs) {
            if (at[o] < t || at[o] > l.p) continue;
            if (polls_status(o))
                l.polled = 1;
            else if (!pure(o))
                ok = 0;
        }
        if (!ok) continue;
        // the loop's bytes lie in one bank, in order, from its first instruction on
        uint32_t first = offs[j] - (l.p - l.t);
        l.is_delay = at[first] == l.t && delay_shape(&prg[first], l.t, l.p, &l.d);
        e.loops.push_back(l);
    }
    // runs: plain instructions one after another in memory, each line falling into the next
    e.rest.assign(offs.size(), 0);
    for (size_t k = offs.size(); k-- > 0;) {
        if (!is_plain(offs[k])) continue;
        uint16_t next = (uint16_t)(at[offs[k]] + OPLEN[prg[offs[k]]]);
        int seq = k + 1 < offs.size() && at[offs[k + 1]] == next;
        e.rest[k] = most_cycles(offs[k]) + (seq ? e.rest[k + 1] : 0);
    }
    std::string lines;
    for (e.cur = 0; e.cur < offs.size(); e.cur++) {
        uint32_t off = offs[e.cur];
        uint16_t p = at[off];
        uint8_t op = prg[off];
        std::string code = emit_one(e, off);
        lines += fmt("L%04X: ", p) + code + "  // " + disasm(op, operand(off), p) + "\n";
    }
    std::string s = "static uint16_t " + fn_name(offs[0]) + "(uint16_t pc)\n{\n    uint32_t c = cyc;\n";
    for (uint32_t r : e.rest)
        if (r) e.out.uses_lim = 1;
    if (e.out.uses_lim) {
        s += "    uint32_t lim = limit();\n";
    } else {
        // nothing compares against the limit: drop its updates too
        const std::string upd = " lim = limit();";
        for (size_t k; (k = lines.find(upd)) != std::string::npos;) lines.erase(k, upd.size());
    }
    if (e.out.uses_ea) s += "    uint16_t ea;\n";
    if (e.out.uses_base) s += "    uint16_t base;\n";
    if (e.out.uses_io) s += "    int io;\n";
    if (e.out.uses_lo) s += "    uint16_t lo;\n";
    for (size_t k = 0; k < e.loops.size(); k++) {
        const wait_loop &l = e.loops[k];
        if (l.is_delay)
            s += fmt("    static const delay_loop d%zu = {%d, %d, 0x%02X, %d, 0x%02X, %d};"
                     "  // the %sdelay loop at $%04X\n",
                     k, l.d.reg, l.d.up, l.d.br, l.d.per, l.d.edge, l.d.poll, l.d.poll ? "polling " : "", l.t);
        if (!l.is_delay || l.d.poll)
            s += fmt("    spin_look w%zu = {};  // the waiting loop at $%04X%s\n", k, l.t,
                     l.polled ? ", polling $2002" : "");
    }
    s += "    switch (pc) {\n";
    for (size_t k = 0; k < offs.size(); k++) {
        uint16_t a = at[offs[k]];
        // an entry inside a run is tested for the rest of it
        std::string test = e.rest[k] ? fmt("if (c + %u >= lim) return near_limit(c, 0x%04X); ", e.rest[k], a) : "";
        s += fmt("    case 0x%04X: %sgoto L%04X;\n", a, test.c_str(), a);
    }
    s += "    default: return pc;\n    }\n";
    return s + lines + "}\n\n";
}

// ---- the program -----------------------------------------------------------------------------

// The unit and the report must not be one file, nor replace anything but their own kind.
static int outputs_free(const char *out, const char *report) {
    if (report) {
        if (same_file(out, report)) {
            fprintf(stderr, "A unidade e o relatorio precisam de arquivos diferentes: %s\n", out);
            return 0;
        }
    }
    return output_free(out, OUT_UNIT) && (!report || output_free(report, OUT_REPORT));
}

static const char USAGE[] = "uso: tembrixo-recomp ROM [--trace ARQ]... -o UNIDADE.cpp [--report ARQ]\n";

int main(int argc, char **argv) {
    const char *rom = nullptr, *out = nullptr, *report = nullptr;
    std::vector<const char *> traces;
    int check = 0; // only tell whether the loader takes the ROM
    int help = arg_present(argc, argv, "--help");
    if (help || arg_present(argc, argv, "--version")) {
        if (help) fputs(USAGE, stdout);
        fputs(VERSION_LINE, stdout);
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        int more = i + 1 < argc;
        if (!strcmp(a, "--trace") && more)
            traces.push_back(argv[++i]);
        else if (!strcmp(a, "-o") && more)
            out = argv[++i];
        else if (!strcmp(a, "--report") && more)
            report = argv[++i];
        else if (!strcmp(a, "--check"))
            check = 1;
        else if (a[0] == '-' || rom) {
            fputs(USAGE, stderr);
            return 1;
        } else
            rom = a;
    }
    if (check && rom && !out && !report && traces.empty()) return load_rom(rom) ? 0 : 1;
    if (!rom || !out || check) {
        fputs(USAGE, stderr);
        return 1;
    }
    if (!outputs_free(out, report) || !load_rom(rom)) return 1;
    nbanks = prg_size / 16384;
    at.assign(prg_size, 0);
    how.assign(prg_size, 0);
    traced.assign(prg_size, 0);
    noted.assign(prg_size, 0);
    for (const char *t : traces)
        if (!read_trace(t)) return 1;
    discover();

    std::vector<uint32_t> all;
    for (uint32_t off = 0; off < prg_size; off++)
        if (at[off]) all.push_back(off);
    // one function per run of one bank's code in one window
    std::vector<std::vector<uint32_t>> fns;
    for (int win = 0; win < 2; win++)
        for (uint32_t off : all) {
            if ((prg_window(at[off])) != win) continue;
            if (fns.empty() || fns.back().size() >= FUNC_MAX || fns.back()[0] / 16384 != off / 16384 ||
                (prg_window(at[fns.back()[0]])) != win)
                fns.push_back({});
            fns.back().push_back(off);
        }
    size_t n_trace = 0;
    for (uint32_t off : all) n_trace += how[off] == 1;

    uint32_t hash = prg_hash();
    std::string u = std::string(UNIT_HEAD) +
                    fmt(" for %s (PRG %u KB, FNV-1a %08X).\n", plain_name(rom).c_str(), prg_size >> 10, hash);
    u += "// Each function runs one bank's code; every instruction start found is an entry.\n";
    u += PREAMBLE;
    std::vector<std::string> owner(prg_size);
    for (auto &f : fns) {
        u += emit_fn(f);
        for (uint32_t off : f) owner[off] = fn_name(f[0]);
    }
    u += fmt("const uint32_t PRG_SIZE = %u;\nconst uint32_t PRG_HASH = 0x%08X;\n", prg_size, hash);
    u += fmt("const uint16_t blk_pc[%u] = {\n", prg_size);
    for (uint32_t off = 0; off < prg_size; off += 16) {
        std::string row;
        for (uint32_t k = off; k < off + 16; k++) row += at[k] ? fmt("0x%04X,", at[k]) : "0,";
        u += row + "\n";
    }
    u += fmt("};\nconst blk_t blk_fn[%u] = {\n", prg_size);
    for (uint32_t off = 0; off < prg_size; off += 16) {
        std::string row;
        for (uint32_t k = off; k < off + 16; k++) row += at[k] ? owner[k] + "," : "0,";
        u += row + "\n";
    }
    u += "};\n";

    std::string r = fmt("%s%s: PRG %u KB, mapper %d\n", REPORT_HEAD, plain_name(rom).c_str(), prg_size >> 10, mapper);
    r += fmt("%s%zu (do rastro: %zu, por descida: %zu)\n", REPORT_COUNT, all.size(), n_trace, all.size() - n_trace);
    r += fmt("blocos: %zu entradas em %zu funcoes\n", all.size(), fns.size());
    r += fmt("paradas: %zu\n", stops.size());
    for (auto &s : stops) r += fmt("  banco %u %s: %s\n", s.off / 16384, hex4(s.addr).c_str(), s.why.c_str());
    std::vector<std::string> paths = {out}, texts = {u};
    if (report) {
        paths.push_back(report);
        texts.push_back(r);
    }
    if (!write_outputs(paths, texts)) return 1;
    fprintf(stderr, "[recomp] %zu instrucoes (%zu do rastro), %zu funcoes, %zu paradas: %s\n", all.size(), n_trace,
            fns.size(), stops.size(), out);
    return 0;
}
