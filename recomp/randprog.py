#!/usr/bin/env python3
"""Writes a random NROM-128 program for the native-against-interpreter check.

Usage: randprog.py SEED OUT.nes

The same seed always gives the same ROM. The program loops over random segments: official
instructions in every mode, forward branches (some over a stray unofficial byte), delay loops
(some of the shapes that are counted, some branching back across a page) and waiting loops,
JSR/RTS, RTS jump tables, JMP (ind), jumps through the $8000 mirror, picture and sound
register accesses, OAM DMA, the controller port and NMIs switched on and off. Every write
lands in work RAM outside the stack or in PRG RAM, so the program never runs away; what it
computes shows in the memory dump and, through the units, in the frame log.
"""
import random
import sys

# opcode of each mnemonic in each mode
MODES = ("imm", "zp", "zpx", "zpy", "abs", "abx", "aby", "izx", "izy", "acc")
OPS = {
    "ORA": dict(imm=0x09, zp=0x05, zpx=0x15, abs=0x0D, abx=0x1D, aby=0x19, izx=0x01, izy=0x11),
    "AND": dict(imm=0x29, zp=0x25, zpx=0x35, abs=0x2D, abx=0x3D, aby=0x39, izx=0x21, izy=0x31),
    "EOR": dict(imm=0x49, zp=0x45, zpx=0x55, abs=0x4D, abx=0x5D, aby=0x59, izx=0x41, izy=0x51),
    "ADC": dict(imm=0x69, zp=0x65, zpx=0x75, abs=0x6D, abx=0x7D, aby=0x79, izx=0x61, izy=0x71),
    "STA": dict(zp=0x85, zpx=0x95, abs=0x8D, abx=0x9D, aby=0x99, izx=0x81, izy=0x91),
    "LDA": dict(imm=0xA9, zp=0xA5, zpx=0xB5, abs=0xAD, abx=0xBD, aby=0xB9, izx=0xA1, izy=0xB1),
    "CMP": dict(imm=0xC9, zp=0xC5, zpx=0xD5, abs=0xCD, abx=0xDD, aby=0xD9, izx=0xC1, izy=0xD1),
    "SBC": dict(imm=0xE9, zp=0xE5, zpx=0xF5, abs=0xED, abx=0xFD, aby=0xF9, izx=0xE1, izy=0xF1),
    "ASL": dict(acc=0x0A, zp=0x06, zpx=0x16, abs=0x0E, abx=0x1E),
    "ROL": dict(acc=0x2A, zp=0x26, zpx=0x36, abs=0x2E, abx=0x3E),
    "LSR": dict(acc=0x4A, zp=0x46, zpx=0x56, abs=0x4E, abx=0x5E),
    "ROR": dict(acc=0x6A, zp=0x66, zpx=0x76, abs=0x6E, abx=0x7E),
    "INC": dict(zp=0xE6, zpx=0xF6, abs=0xEE, abx=0xFE),
    "DEC": dict(zp=0xC6, zpx=0xD6, abs=0xCE, abx=0xDE),
    "LDX": dict(imm=0xA2, zp=0xA6, zpy=0xB6, abs=0xAE, aby=0xBE),
    "LDY": dict(imm=0xA0, zp=0xA4, zpx=0xB4, abs=0xAC, abx=0xBC),
    "STX": dict(zp=0x86, zpy=0x96, abs=0x8E),
    "STY": dict(zp=0x84, zpx=0x94, abs=0x8C),
    "CPX": dict(imm=0xE0, zp=0xE4, abs=0xEC),
    "CPY": dict(imm=0xC0, zp=0xC4, abs=0xCC),
    "BIT": dict(zp=0x24, abs=0x2C),
}
IMPLIED = {"CLC": 0x18, "SEC": 0x38, "CLI": 0x58, "SEI": 0x78, "CLV": 0xB8, "CLD": 0xD8, "SED": 0xF8,
           "TAX": 0xAA, "TAY": 0xA8, "TXA": 0x8A, "TYA": 0x98, "TSX": 0xBA, "INX": 0xE8, "INY": 0xC8,
           "DEX": 0xCA, "DEY": 0x88, "NOP": 0xEA}
BRANCHES = [0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0]
UNOFFICIAL = [0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA, 0x02, 0x80, 0x04, 0x0C, 0x14]
WRITES = {"STA", "STX", "STY", "ASL", "ROL", "LSR", "ROR", "INC", "DEC"}
NMI_COUNT = 0x0F   # raised by the NMI handler
PTR = 0xF0         # scratch pointers live at $F0-$FF

ORG = 0xC000


def main():
    seed, out = int(sys.argv[1]), sys.argv[2]
    r = random.Random(seed)
    code = bytearray()
    fix = []       # (position, label, kind): kind "abs", "rel", "lo", "hi", "m1lo", "m1hi"
    labels = {}
    count = [0]

    def here():
        return ORG + len(code)

    def new_label():
        count[0] += 1
        return "L%d" % count[0]

    def put(*bs):
        code.extend(b & 0xFF for b in bs)

    def label(name):
        labels[name] = here()

    def ref(kind, name):
        fix.append((len(code), name, kind))
        put(0, 0) if kind in ("abs", "mirror") else put(0)

    def operand(mode, write):
        """A byte or word for one operand, somewhere the program may touch."""
        if mode == "imm":
            return [r.choice([0x00, 0x01, 0x7F, 0x80, 0xFF, r.randrange(256)])]
        if mode in ("zp", "zpx", "zpy"):
            return [r.randrange(0x10, 0xF0) if mode == "zp" or r.random() < 0.5 else r.randrange(256)]
        if mode == "abs":
            if write:
                a = r.choice([r.randrange(0x0200, 0x0800), r.randrange(0x6000, 0x8000)])
            else:
                a = r.choice([r.randrange(0, 0x0800), r.randrange(0x6000, 0x8000), r.randrange(0x8000, 0x10000)])
            return [a & 0xFF, a >> 8]
        if mode in ("abx", "aby"):
            if write:
                a = r.choice([r.randrange(0x0200, 0x0701), r.randrange(0x6000, 0x7F01)])
            else:
                a = r.choice([r.randrange(0, 0x0701), r.randrange(0x6000, 0x7F01), r.randrange(0x8000, 0x10000)])
            return [a & 0xFF, a >> 8]
        return []

    def pointer_at(p, write):
        """Sets a zero-page pointer at p (which may be $FF, wrapping to $00) to safe memory."""
        a = r.randrange(0x0200, 0x0700) if write or r.random() < 0.6 else r.randrange(0x8000, 0xFF00)
        put(0xA9, a & 0xFF, 0x85, p)
        put(0xA9, a >> 8, 0x85, (p + 1) & 0xFF)

    def instruction(keep=""):
        """One random official instruction; keep names registers it must leave alone."""
        while True:
            if r.random() < 0.25:
                name = r.choice(list(IMPLIED))
                if name == "TSX" and "X" in keep:
                    continue
                if any(k in keep for k in {"TAX": "X", "TXA": "A", "TAY": "Y", "TYA": "A", "TSX": "X", "INX": "X",
                                           "INY": "Y", "DEX": "X", "DEY": "Y"}.get(name, "")):
                    continue
                put(IMPLIED[name])
                return
            name = r.choice(list(OPS))
            mode = r.choice(list(OPS[name]))
            if ("X" in keep and (name in ("LDX",) or mode == "izx")) or ("Y" in keep and name == "LDY"):
                continue
            if "A" in keep and (name in ("ORA", "AND", "EOR", "ADC", "SBC", "LDA") or mode in ("acc", "izx", "izy")):
                continue
            write = name in WRITES
            if mode == "izx":
                k = r.randrange(256)
                b = r.choice([PTR, 0xFF, r.randrange(256)])
                put(0xA2, k)                      # LDX #k
                pointer_at((b + k) & 0xFF, write)
                put(OPS[name][mode], b)
            elif mode == "izy":
                b = r.choice([PTR, 0xFF])
                pointer_at(b, write)
                put(OPS[name][mode], b)
            else:
                put(OPS[name][mode], *operand(mode, write))
            return

    def run(n, keep=""):
        for _ in range(n):
            instruction(keep)

    def branch_over():
        skip = new_label()
        put(r.choice(BRANCHES))
        ref("rel", skip)
        if r.random() < 0.5:
            put(r.choice(UNOFFICIAL[:6]))       # a stray byte: one-byte in this machine
        run(r.randrange(1, 8))
        label(skip)

    def delay():
        reg = r.choice("XY")
        top = new_label()
        put(0xA2 if reg == "X" else 0xA0, r.randrange(1, 256))
        if r.random() < 0.5:
            counted_delay(reg)
            return
        label(top)
        if r.random() < 0.5:
            run(r.randrange(1, 4), keep=reg)
        put(0xCA if reg == "X" else 0x88)       # DEX / DEY
        put(0xD0)
        ref("rel", top)

    def counted_delay(reg):
        """A loop whose round only counts reg by one, between NOPs and flag settings, closed by a
        branch on its N or Z flag; sometimes branching back across a page."""
        step = r.choice({"X": [0xCA, 0xE8], "Y": [0x88, 0xC8]}[reg])   # DEX INX / DEY INY
        body = [r.choice([0xEA, 0x18, 0x38, 0xB8, 0xD8]) for _ in range(r.randrange(0, 4))]
        body.insert(r.randrange(len(body) + 1), step)
        if r.random() < 0.3:                    # the branch's own byte ends a page
            for _ in range((0xFF - len(body) - (ORG + len(code))) & 0xFF):
                put(0xEA)
        top = new_label()
        label(top)
        put(*body)
        put(r.choice([0xD0, 0xD0, 0x10, 0x30, 0xF0]))   # BNE BPL BMI BEQ
        ref("rel", top)

    def wait_vblank():
        top = new_label()
        label(top)
        put(0x2C, 0x02, 0x20, 0x10)             # BIT $2002; BPL top
        ref("rel", top)

    def wait_nmi():
        top = new_label()
        put(0xA5, NMI_COUNT)
        label(top)
        put(0xC5, NMI_COUNT, 0xF0)              # CMP count; BEQ top
        ref("rel", top)

    def io():
        k = r.randrange(8)
        if k == 0:                              # VRAM address and data, in the name tables
            put(0xA9, r.randrange(0x20, 0x24), 0x8D, 0x06, 0x20, 0xA9, r.randrange(256), 0x8D, 0x06, 0x20)
            put(0xA9, r.randrange(256), 0x8D, 0x07, 0x20)
            if r.random() < 0.5:
                put(0xAD, 0x07, 0x20, 0x8D, r.randrange(256), r.randrange(3, 8))
        elif k == 1:
            put(0xAD, 0x02, 0x20, 0x85, r.randrange(0x10, 0xF0))
        elif k == 2:                            # a sound register
            reg = r.choice(list(range(0x00, 0x14)) + [0x15, 0x17])
            put(0xA9, r.randrange(256), 0x8D, reg, 0x40)
            if r.random() < 0.3:
                put(0xAD, 0x15, 0x40, 0x85, r.randrange(0x10, 0xF0))
        elif k == 3:                            # OAM DMA from page 2
            put(0xA9, 0x02, 0x8D, 0x14, 0x40)
        elif k == 4:                            # the controller port
            put(0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40)
            for _ in range(r.randrange(1, 9)):
                put(0xAD, 0x16, 0x40, 0x85, r.randrange(0x10, 0xF0))
        elif k == 5:                            # rendering on or off, scrolling
            put(0xA9, r.choice([0x00, 0x1E, 0x18]), 0x8D, 0x01, 0x20)
            put(0xA9, r.randrange(256), 0x8D, 0x05, 0x20, 0x8D, 0x05, 0x20)
        elif k == 6:                            # OAM address and data
            put(0xA9, r.randrange(256), 0x8D, 0x03, 0x20, 0x8D, 0x04, 0x20)
        else:                                   # an indexed read that may reach a register
            put(0xA2, r.randrange(8), 0xBD, 0x00, 0x20, 0x85, r.randrange(0x10, 0xF0))

    nmi_on = r.random() < 0.6
    subs = [new_label() for _ in range(r.randrange(2, 6))]

    def segment(nmi):
        k = r.randrange(13)
        if k <= 2:
            run(r.randrange(2, 12))
        elif k == 3:
            branch_over()
        elif k == 4:
            delay()
        elif k == 5:
            if nmi and r.random() < 0.7:
                wait_nmi()
            else:
                wait_vblank()
        elif k == 6:
            put(0x20)                            # JSR
            ref("abs", r.choice(subs))
        elif k == 7:                             # RTS to the next instruction
            back = new_label()
            put(0xA9)
            ref("m1hi", back)
            put(0x48, 0xA9)
            ref("m1lo", back)
            put(0x48, 0x60)
            label(back)
        elif k == 8:                             # JMP (ind), sometimes with the pointer at a page end
            to = new_label()
            p = r.choice([0x02FF, 0x0280, 0x00F0])
            put(0xA9)
            ref("lo", to)
            put(0x8D, p & 0xFF, p >> 8, 0xA9)
            ref("hi", to)
            put(0x8D, ((p & 0xFF00) | ((p + 1) & 0xFF)) & 0xFF, p >> 8)
            put(0x6C, p & 0xFF, p >> 8)
            label(to)
        elif k == 9:                             # on through the other window, and back
            to = new_label()
            put(0x4C)
            ref("mirror", to)
            label(to)
            run(r.randrange(1, 6))
            if r.random() < 0.5:
                branch_over()
            back = new_label()
            put(0x4C)
            ref("abs", back)
            label(back)
        elif k == 10:
            io()
        elif k == 11:                            # balanced stack use
            kind = r.randrange(3)
            if kind == 0:
                put(0x48)
                run(r.randrange(0, 4))
                put(0x68)
            elif kind == 1:
                put(0x08)
                run(r.randrange(0, 4))
                put(0x28)
            else:
                put(0xBA)
                run(r.randrange(0, 3), keep="X")
                put(0x9A)
        else:                                    # BRK, answered by an RTI
            put(0x00, r.randrange(256))

    # reset
    label("reset")
    put(0x78, 0xD8, 0xA2, 0xFF, 0x9A)            # SEI CLD LDX #$FF TXS
    label("main")
    put(0xA9, 0x80 if nmi_on else 0x00, 0x8D, 0x00, 0x20)
    nmi = nmi_on
    for _ in range(r.randrange(20, 60)):
        if r.random() < 0.05:                    # NMIs switched on or off
            nmi = not nmi
            put(0xA9, 0x80 if nmi else 0x00, 0x8D, 0x00, 0x20)
        segment(nmi)
    put(0x4C)
    ref("abs", "main")
    for s in subs:
        label(s)
        run(r.randrange(1, 10))
        if r.random() < 0.5:
            branch_over()
        put(0x60)
    label("nmi")
    put(0x48, 0x8A, 0x48, 0x98, 0x48, 0xE6, NMI_COUNT)  # PHA TXA PHA TYA PHA INC count
    run(r.randrange(0, 6), keep="")
    if r.random() < 0.5:
        put(0xA5, NMI_COUNT, 0x29, 0x0F, 0x09, 0xB0, 0x8D, 0x00, 0x40)  # a volume of its own each frame
    put(0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40)
    label("irq")
    put(0x40)

    for pos, name, kind in fix:
        t = labels[name]
        if kind == "rel":
            d = t - (ORG + pos + 1)
            assert -128 <= d <= 127, (name, d)
            code[pos] = d & 0xFF
        elif kind in ("abs", "mirror"):
            t = t - 0x4000 if kind == "mirror" else t
            code[pos], code[pos + 1] = t & 0xFF, t >> 8
        elif kind == "lo":
            code[pos] = t & 0xFF
        elif kind == "hi":
            code[pos] = t >> 8
        elif kind == "m1lo":
            code[pos] = (t - 1) & 0xFF
        else:
            code[pos] = (t - 1) >> 8
    assert len(code) <= 0x4000 - 6, len(code)
    prg = bytearray([0xEA] * 0x4000)
    prg[:len(code)] = code
    for i, v in enumerate(("nmi", "reset", "irq")):
        a = labels[v]
        prg[0x3FFA + 2 * i] = a & 0xFF
        prg[0x3FFB + 2 * i] = a >> 8
    with open(out, "wb") as f:
        f.write(b"NES\x1a\x01\x00\x00\x00" + bytes(8) + bytes(prg))


if __name__ == "__main__":
    main()
