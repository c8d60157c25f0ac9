// Tests of the lowest-bit finder: the compiler's instruction and the plain table give the same
// number for every single bit and for words with many bits set.
#include <gtest/gtest.h>
#include "bits.h"

TEST(Bits, LowBitBothFormsAgree) {
    for (int n = 0; n < 64; n++) {
        uint64_t b = (uint64_t)1 << n;
        EXPECT_EQ(low_bit_plain(b), n);
        EXPECT_EQ(low_bit(b), n);
        // every bit above n set as well: still n
        uint64_t above = ~(uint64_t)0 << n;
        EXPECT_EQ(low_bit_plain(above), n);
        EXPECT_EQ(low_bit(above), n);
    }
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 10000; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        uint64_t m = x & (x >> 3) & (x << 5); // sparse words, low bits at all places
        if (!m) continue;
        int want = 0;
        while (!((m >> want) & 1)) want++;
        ASSERT_EQ(low_bit_plain(m), want) << std::hex << m;
        ASSERT_EQ(low_bit(m), want) << std::hex << m;
    }
}
