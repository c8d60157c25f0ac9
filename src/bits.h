// bits: the number of the lowest bit set in a word, and a word read from two bytes, the low one
// first; each by the compiler's own means where it has them and by a plain form beside it.
// Leaves out words that are 0 (the lowest bit) and hosts of mixed byte order.
#pragma once
#include <cstdint>
#include <cstring>

// LOW_BIT.at[(b * DE_BRUIJN) >> 58] is n for b = 1 << n: each n gives the top six bits a value of its own
const uint64_t DE_BRUIJN = 0x03F79D71B4CB0A89ull;

struct low_bit_table {
    uint8_t at[64];
};

static constexpr low_bit_table make_low_bit(void) {
    low_bit_table t{};
    for (int n = 0; n < 64; n++) t.at[((uint64_t)1 << n) * DE_BRUIJN >> 58] = (uint8_t)n;
    return t;
}

static constexpr low_bit_table LOW_BIT = make_low_bit();

static inline int low_bit_plain(uint64_t m) { return LOW_BIT.at[(m & (0 - m)) * DE_BRUIJN >> 58]; }

static inline int low_bit(uint64_t m) {
#if defined(__GNUC__)
    return __builtin_ctzll(m);
#else
    return low_bit_plain(m);
#endif
}

// the word at p, p[0] its low byte: an operand as the CPU reads it
static inline uint16_t le16_plain(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// one load where the host keeps its words the same way round
static inline uint16_t le16(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t w;
    memcpy(&w, p, sizeof w);
    return w;
#else
    return le16_plain(p);
#endif
}
