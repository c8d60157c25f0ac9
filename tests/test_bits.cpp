// Tests of the lowest-bit finder: the compiler's instruction and the plain table give the same
// number for every single bit and for words with many bits set. The word reader's two forms
// give the low byte first for every pair of bytes, at an odd address too.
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

TEST(Bits, WordReadBothFormsAgree) {
    const uint8_t op[] = {0x4C, 0x34, 0x12}; // JMP $1234, as it stands in memory
    EXPECT_EQ(le16_plain(op + 1), 0x1234);
    EXPECT_EQ(le16(op + 1), 0x1234);
    uint8_t buf[3];
    for (int lo = 0; lo < 256; lo++)
        for (int hi = 0; hi < 256; hi++) {
            buf[1] = (uint8_t)lo;
            buf[2] = (uint8_t)hi;
            uint16_t want = (uint16_t)(hi * 256 + lo);
            ASSERT_EQ(le16_plain(buf + 1), want);
            ASSERT_EQ(le16(buf + 1), want);
        }
}
