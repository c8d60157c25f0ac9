// ppu_colour: the picture unit's colour stage, a line of colour indices (0-31) made pixels, with
// vector instructions where the host CPU has them. Leaves out the caching of lines, which is ppu's.
#pragma once
#include <cstdint>

// the ways to colour a line, slowest first; each gives the same pixels
enum {
    COLOUR_PLAIN = 0, // C++ with no vector instructions: every compiler and CPU
    COLOUR_SSSE3 = 1, // 16 columns a step with byte shuffles
    COLOUR_AVX2 = 2,  // 32 columns a step
};

int colour_best(void);     // the fastest way this CPU and build have
int colour_level(void);    // the way in use: the best, or plain when TEMBRIXO_PLAIN is set
int colour_use(int level); // use level (at most the best) from now on; the level in use

// what the vector ways look up: byte k (from the low end) of each of the 32 pixels, as plane k
void colour_planes(const uint32_t rgb[32], uint8_t planes[4][32]);
// every pair of pixels, pairs[a * 32 + b] = {rgb[a], rgb[b]}
void colour_pairs(const uint32_t rgb[32], uint32_t pairs[1024][2]);

// out[0..255] from the indices px[0..255], any alignment of either
void colour_one(uint32_t *out, const uint8_t *px, const uint32_t rgb[32]);
void colour_two(uint32_t *out, const uint8_t *px, const uint32_t pairs[1024][2]);
// the same by a vector way; 0, and nothing written, where this build or CPU lacks it
int colour_vec(int level, uint32_t *out, const uint8_t *px, const uint8_t planes[4][32]);
// out[0..255] from pixels made before: a[o..255], then b[0..o-1], by the widest moves of the
// way level; o is 0-255, out apart from both, and a and b readable 8 pixels past their 256
void colour_join(int level, uint32_t *out, const uint32_t *a, const uint32_t *b, int o);
// colour_join's way for level, to be called without asking again for each line
typedef void (*colour_joiner)(uint32_t *out, const uint32_t *a, const uint32_t *b, int o);
colour_joiner colour_join_way(int level);

// Eight columns of sprite pixels from x on: idx their colour indices (16-31), on 0xFF where the
// pixel is shown and 0 where what out holds stays; bytes in screen order.
struct colour_eight {
    uint8_t idx[8];
    uint8_t on[8];
    int32_t x; // 0-248: nothing is shown past column 255
};
// out[e.x + j] = rgb[e.idx[j]] where e.on[j], for each of the n runs e, by the way level
void colour_over(int level, uint32_t *out, const colour_eight *e, int n, const uint32_t rgb[32]);
