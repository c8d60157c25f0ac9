// A 16 KB NROM program known at compile time, so that a generated unit can be made for it.
// It runs two short pieces at $C000 and $C010 and then spins; its NMI handler only returns.
#pragma once
#include <cstdint>

struct fixture_prg_t {
    uint8_t b[16384];
};

constexpr fixture_prg_t fixture_prg(uint8_t fill) {
    fixture_prg_t p{};
    for (int i = 0; i < 16384; i++) p.b[i] = fill;
    const uint8_t code[] = {
        0xA9, 0x01, 0x85, 0x10, 0x4C, 0x10, 0xC0, // $C000: LDA #1, STA $10, JMP $C010
    };
    const uint8_t code2[] = {
        0xA9, 0x02, 0x85, 0x11, 0x4C, 0x14, 0xC0, // $C010: LDA #2, STA $11, JMP $C014 (spin)
    };
    for (int i = 0; i < 7; i++) p.b[i] = code[i];
    for (int i = 0; i < 7; i++) p.b[0x10 + i] = code2[i];
    p.b[0x20] = 0x40; // $C020: RTI
    const uint8_t vec[] = {0x20, 0xC0, 0x00, 0xC0, 0x20, 0xC0};
    for (int i = 0; i < 6; i++) p.b[0x3FFA + i] = vec[i];
    return p;
}

constexpr uint32_t fixture_hash(uint8_t fill) {
    fixture_prg_t p = fixture_prg(fill);
    uint32_t h = 0x811C9DC5u;
    for (int i = 0; i < 16384; i++) {
        h ^= p.b[i];
        h *= 16777619u;
    }
    return h;
}
