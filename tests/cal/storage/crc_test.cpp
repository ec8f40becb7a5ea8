// The stored formats' checksums against their published check values.
#include "cal/storage/crc.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Crc, CheckValuesOfTheNineDigits)
{
    const char* digits = "123456789";
    const auto length = static_cast<std::uint32_t>(std::strlen(digits));
    EXPECT_EQ(cal::crc32(digits, length), 0xCBF43926u);
    EXPECT_EQ(cal::crc8(digits, length), 0xFB);
    EXPECT_EQ(cal::crc16Ccitt(digits, length), 0x29B1);
    EXPECT_EQ(cal::crc32(digits, 0), 0u);
    // One byte changed anywhere changes every check.
    char changed[10];
    std::memcpy(changed, digits, 10);
    changed[4] ^= 0x01;
    EXPECT_NE(cal::crc32(changed, length), 0xCBF43926u);
    EXPECT_NE(cal::crc8(changed, length), 0xFB);
    EXPECT_NE(cal::crc16Ccitt(changed, length), 0x29B1);
}
