// ppu_colour: the picture unit's colour stage, a line of colour indices (0-31) made pixels, with
// vector instructions where the host CPU has them. Leaves out the caching of lines, which is ppu's.
#include "ppu_colour.h"
#include <cstdlib>
#include <cstring>

// The vector ways are compiled for their instruction sets one function at a time, never the whole
// file, so that nothing else here can come to need them; the CPU is asked before they run.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_MSC_VER) && (defined(__x86_64__) || defined(__i386__))
#define COLOUR_X86 1
#define COLOUR_TARGET(set) __attribute__((target(set)))
#include <immintrin.h>
#elif defined(_MSC_VER) && !defined(__clang__) && (defined(_M_X64) || defined(_M_IX86))
#define COLOUR_X86 1
#define COLOUR_TARGET(set)
#include <immintrin.h>
#include <intrin.h>
#else
#define COLOUR_X86 0
#endif

static int level = -1; // the way in use, once chosen

#if COLOUR_X86 && !defined(_MSC_VER)
static int cpu_best(void) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return COLOUR_AVX2;
    if (__builtin_cpu_supports("ssse3")) return COLOUR_SSSE3;
    return COLOUR_PLAIN;
}
#elif COLOUR_X86
static int cpu_best(void) {
    int r[4];
    __cpuid(r, 0);
    int top = r[0];
    if (top < 1) return COLOUR_PLAIN;
    __cpuid(r, 1);
    int ssse3 = (r[2] >> 9) & 1;
    // AVX2 also needs the system to save the wide registers (OSXSAVE, and XCR0's SSE and AVX bits)
    int os_wide = ((r[2] >> 27) & 1) && ((r[2] >> 28) & 1) && (_xgetbv(0) & 6) == 6;
    if (os_wide && top >= 7) {
        __cpuidex(r, 7, 0);
        if ((r[1] >> 5) & 1) return COLOUR_AVX2;
    }
    return ssse3 ? COLOUR_SSSE3 : COLOUR_PLAIN;
}
#else
static int cpu_best(void) { return COLOUR_PLAIN; }
#endif

// asked once as the program starts, so that the check before each line is a load
static const int best = cpu_best(); // the fastest way this CPU and build have

int colour_best(void) { return best; }

int colour_level(void) {
    if (level < 0) {
        const char *e = getenv("TEMBRIXO_PLAIN");
        level = (e && *e && strcmp(e, "0") != 0) ? COLOUR_PLAIN : colour_best();
    }
    return level;
}

int colour_use(int l) {
    level = l < COLOUR_PLAIN ? COLOUR_PLAIN : l > colour_best() ? colour_best() : l;
    return level;
}

void colour_planes(const uint32_t rgb[32], uint8_t planes[4][32]) {
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 32; i++) planes[k][i] = (uint8_t)(rgb[i] >> (8 * k));
}

void colour_pairs(const uint32_t rgb[32], uint32_t pairs[1024][2]) {
    for (int a = 0; a < 32; a++)
        for (int b = 0; b < 32; b++) {
            pairs[a * 32 + b][0] = rgb[a];
            pairs[a * 32 + b][1] = rgb[b];
        }
}

// Eight columns come from one load: for a plain loop of byte lookups the compilers build vector
// gathers that run at half speed.
static uint64_t ld8(const uint8_t *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}

// 1 where the first byte in memory is the low end of a word; the compilers fold it to a constant
static int host_little(void) {
    uint16_t one = 1;
    uint8_t b;
    memcpy(&b, &one, 1);
    return b;
}

static uint64_t swap8(uint64_t w) {
    uint64_t r = 0;
    for (int i = 0; i < 8; i++) r = (r << 8) | ((w >> (8 * i)) & 0xFF);
    return r;
}

void colour_one(uint32_t *out, const uint8_t *px, const uint32_t rgb[32]) {
    int little = host_little();
    for (int x = 0; x < 256; x += 8) {
        uint64_t w = ld8(px + x);
        if (!little) w = swap8(w);
        out[x] = rgb[w & 0xFF];
        out[x + 1] = rgb[(w >> 8) & 0xFF];
        out[x + 2] = rgb[(w >> 16) & 0xFF];
        out[x + 3] = rgb[(w >> 24) & 0xFF];
        out[x + 4] = rgb[(w >> 32) & 0xFF];
        out[x + 5] = rgb[(w >> 40) & 0xFF];
        out[x + 6] = rgb[(w >> 48) & 0xFF];
        out[x + 7] = rgb[w >> 56];
    }
}

void colour_two(uint32_t *out, const uint8_t *px, const uint32_t pairs[1024][2]) {
    int little = host_little();
    for (int x = 0; x < 256; x += 8) {
        uint64_t w = ld8(px + x);
        if (!little) w = swap8(w);
        // in each 16-bit lane: first column << 5 | second column
        w = ((w & 0x00FF00FF00FF00FFull) << 5) | ((w >> 8) & 0x00FF00FF00FF00FFull);
        memcpy(out + x, pairs[w & 0xFFFF], 8);
        memcpy(out + x + 2, pairs[(w >> 16) & 0xFFFF], 8);
        memcpy(out + x + 4, pairs[(w >> 32) & 0xFFFF], 8);
        memcpy(out + x + 6, pairs[w >> 48], 8);
    }
}

#if COLOUR_X86
// A byte shuffle looks up 16 entries by the low four bits of each index and gives 0 where the
// top bit is set. Adding 0x70 gives indices 0-15 a clear top bit and 16-31 a set one; flipping
// it then selects the other half: each half of a plane answers for its own indices.
COLOUR_TARGET("ssse3")
static int row_ssse3(uint32_t *out, const uint8_t *px, const uint8_t planes[4][32]) {
    // written out plane by plane: the compilers keep arrays of vectors in memory
    const __m128i lo0 = _mm_loadu_si128((const __m128i *)planes[0]);
    const __m128i hi0 = _mm_loadu_si128((const __m128i *)(planes[0] + 16));
    const __m128i lo1 = _mm_loadu_si128((const __m128i *)planes[1]);
    const __m128i hi1 = _mm_loadu_si128((const __m128i *)(planes[1] + 16));
    const __m128i lo2 = _mm_loadu_si128((const __m128i *)planes[2]);
    const __m128i hi2 = _mm_loadu_si128((const __m128i *)(planes[2] + 16));
    const __m128i lo3 = _mm_loadu_si128((const __m128i *)planes[3]);
    const __m128i hi3 = _mm_loadu_si128((const __m128i *)(planes[3] + 16));
    const __m128i shift = _mm_set1_epi8(0x70), top = _mm_set1_epi8((char)0x80);
    for (int x = 0; x < 256; x += 16) {
        __m128i in = _mm_loadu_si128((const __m128i *)(px + x));
        __m128i a = _mm_add_epi8(in, shift);
        __m128i b = _mm_xor_si128(a, top);
        __m128i c0 = _mm_or_si128(_mm_shuffle_epi8(lo0, a), _mm_shuffle_epi8(hi0, b));
        __m128i c1 = _mm_or_si128(_mm_shuffle_epi8(lo1, a), _mm_shuffle_epi8(hi1, b));
        __m128i c2 = _mm_or_si128(_mm_shuffle_epi8(lo2, a), _mm_shuffle_epi8(hi2, b));
        __m128i c3 = _mm_or_si128(_mm_shuffle_epi8(lo3, a), _mm_shuffle_epi8(hi3, b));
        __m128i c01a = _mm_unpacklo_epi8(c0, c1), c01b = _mm_unpackhi_epi8(c0, c1);
        __m128i c23a = _mm_unpacklo_epi8(c2, c3), c23b = _mm_unpackhi_epi8(c2, c3);
        _mm_storeu_si128((__m128i *)(out + x), _mm_unpacklo_epi16(c01a, c23a));
        _mm_storeu_si128((__m128i *)(out + x + 4), _mm_unpackhi_epi16(c01a, c23a));
        _mm_storeu_si128((__m128i *)(out + x + 8), _mm_unpacklo_epi16(c01b, c23b));
        _mm_storeu_si128((__m128i *)(out + x + 12), _mm_unpackhi_epi16(c01b, c23b));
    }
    return 1;
}

// The shuffles and interleaves work within each 128-bit half: the indices are first spread so
// that the low half holds columns 0-3, 8-11, 16-19 and 24-27 (the high half the others), which
// the interleaves then leave in screen order.
COLOUR_TARGET("avx2")
static int row_avx2(uint32_t *out, const uint8_t *px, const uint8_t planes[4][32]) {
    const __m256i lo0 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)planes[0]));
    const __m256i hi0 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(planes[0] + 16)));
    const __m256i lo1 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)planes[1]));
    const __m256i hi1 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(planes[1] + 16)));
    const __m256i lo2 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)planes[2]));
    const __m256i hi2 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(planes[2] + 16)));
    const __m256i lo3 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)planes[3]));
    const __m256i hi3 = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(planes[3] + 16)));
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (int x = 0; x < 256; x += 32) {
        __m256i in = _mm256_loadu_si256((const __m256i *)(px + x));
        __m256i i = _mm256_permutevar8x32_epi32(in, order);
        __m256i half = _mm256_slli_epi16(i, 3); // bit 4 of each index at the top of its byte, for the blend
        __m256i c0 = _mm256_blendv_epi8(_mm256_shuffle_epi8(lo0, i), _mm256_shuffle_epi8(hi0, i), half);
        __m256i c1 = _mm256_blendv_epi8(_mm256_shuffle_epi8(lo1, i), _mm256_shuffle_epi8(hi1, i), half);
        __m256i c2 = _mm256_blendv_epi8(_mm256_shuffle_epi8(lo2, i), _mm256_shuffle_epi8(hi2, i), half);
        __m256i c3 = _mm256_blendv_epi8(_mm256_shuffle_epi8(lo3, i), _mm256_shuffle_epi8(hi3, i), half);
        __m256i c01a = _mm256_unpacklo_epi8(c0, c1), c01b = _mm256_unpackhi_epi8(c0, c1);
        __m256i c23a = _mm256_unpacklo_epi8(c2, c3), c23b = _mm256_unpackhi_epi8(c2, c3);
        _mm256_storeu_si256((__m256i *)(out + x), _mm256_unpacklo_epi16(c01a, c23a));
        _mm256_storeu_si256((__m256i *)(out + x + 8), _mm256_unpackhi_epi16(c01a, c23a));
        _mm256_storeu_si256((__m256i *)(out + x + 16), _mm256_unpacklo_epi16(c01b, c23b));
        _mm256_storeu_si256((__m256i *)(out + x + 24), _mm256_unpackhi_epi16(c01b, c23b));
    }
    return 1;
}
#endif

#if COLOUR_X86
// The first n of 32 moves of 8 pixels, entered by a jump as far down the list as n asks: no
// count kept and no test between moves, which a line's copy would otherwise spend as much on as
// on the moves.
// clang-format off
#define MOVE8(k) \
    case k + 1: \
        _mm256_storeu_si256((__m256i *)(dst + 8 * k), _mm256_loadu_si256((const __m256i *)(src + 8 * k))); \
        [[fallthrough]];
COLOUR_TARGET("avx2")
static inline void moves_avx2(uint32_t *dst, const uint32_t *src, int n) {
    switch (n) {
        MOVE8(31) MOVE8(30) MOVE8(29) MOVE8(28) MOVE8(27) MOVE8(26) MOVE8(25) MOVE8(24)
        MOVE8(23) MOVE8(22) MOVE8(21) MOVE8(20) MOVE8(19) MOVE8(18) MOVE8(17) MOVE8(16)
        MOVE8(15) MOVE8(14) MOVE8(13) MOVE8(12) MOVE8(11) MOVE8(10) MOVE8(9) MOVE8(8)
        MOVE8(7) MOVE8(6) MOVE8(5) MOVE8(4) MOVE8(3) MOVE8(2) MOVE8(1) MOVE8(0)
    default: break;
    }
}
// clang-format on
#undef MOVE8

// lanes 0 .. r-1 of MASKS + 8 - r are set
static const int32_t MASKS[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// a's part in whole moves from column 0, the last running past its end into b's columns; then
// b's whole moves from where its part begins, which write over that; then b's last r pixels
// under a mask, so that nothing is written past column 255.
COLOUR_TARGET("avx2")
static void join_avx2(uint32_t *out, const uint32_t *a, const uint32_t *b, int o) {
    int q = o >> 3, r = o & 7;
    moves_avx2(out, a + o, 32 - q);
    moves_avx2(out + 256 - o, b, q);
    if (!r) return;
    __m256i left = _mm256_loadu_si256((const __m256i *)(MASKS + 8 - r));
    _mm256_maskstore_epi32((int *)(out + 256 - r), left, _mm256_loadu_si256((const __m256i *)(b + o - r)));
}
#endif

static void join_plain(uint32_t *out, const uint32_t *a, const uint32_t *b, int o) {
    memcpy(out, a + o, sizeof *out * (size_t)(256 - o));
    memcpy(out + 256 - o, b, sizeof *out * (size_t)o);
}

colour_joiner colour_join_way(int l) {
#if COLOUR_X86
    if (l == COLOUR_AVX2 && best == COLOUR_AVX2) return join_avx2;
#endif
    (void)l;
    return join_plain;
}

void colour_join(int l, uint32_t *out, const uint32_t *a, const uint32_t *b, int o) {
    colour_join_way(l)(out, a, b, o);
}

#if COLOUR_X86
// The 16 sprite colours in two registers, each run's eight looked up by its indices' low three
// bits in both and chosen between by bit 3; stored under the shown pixels' mask.
COLOUR_TARGET("avx2")
static void over_avx2(uint32_t *out, const colour_eight *e, int n, const uint32_t rgb[32]) {
    const __m256i lo = _mm256_loadu_si256((const __m256i *)(rgb + 16));
    const __m256i hi = _mm256_loadu_si256((const __m256i *)(rgb + 24));
    for (int k = 0; k < n; k++) {
        __m256i i = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)e[k].idx));
        __m256 pick = _mm256_castsi256_ps(_mm256_slli_epi32(i, 28));
        __m256 c = _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lo, i)),
                                    _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(hi, i)), pick);
        __m256i on = _mm256_cvtepi8_epi32(_mm_loadl_epi64((const __m128i *)e[k].on));
        _mm256_maskstore_epi32((int *)(out + e[k].x), on, _mm256_castps_si256(c));
    }
}
#endif

void colour_over(int l, uint32_t *out, const colour_eight *e, int n, const uint32_t rgb[32]) {
#if COLOUR_X86
    if (l == COLOUR_AVX2 && best == COLOUR_AVX2) {
        over_avx2(out, e, n, rgb);
        return;
    }
#endif
    for (int k = 0; k < n; k++)
        for (int j = 0; j < 8; j++)
            if (e[k].on[j]) out[e[k].x + j] = rgb[e[k].idx[j] & 31];
}

int colour_vec(int l, uint32_t *out, const uint8_t *px, const uint8_t planes[4][32]) {
    if (l <= COLOUR_PLAIN || l > best) return 0;
#if COLOUR_X86
    return l == COLOUR_AVX2 ? row_avx2(out, px, planes) : row_ssse3(out, px, planes);
#else
    (void)out, (void)px, (void)planes;
    return 0;
#endif
}
