/*
 * Checks CalculateCRC32 against fixed check values and against a bitwise reference: MSB-first,
 * polynomial 0x04C11DB7, start value 0 and no final XOR. Degenerate lengths are covered, and bytes
 * above 0x7F must count as unsigned.
 */
#include "portability/CRC32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The table is a compile-time constant, so no first call can race on it.
static_assert(crc_table[0] == 0);
static_assert(crc_table[1] == 0x04C11DB7u);
static_assert(crc_table[128] == 0x690CE0EEu);

// Bit by bit, without the table.
uint32_t referenceCrc(const std::vector<unsigned char>& bytes)
{
    uint32_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

TEST(CRC32, CheckValues)
{
    struct Case
    {
        const char* data;
        int length;
        uint32_t expected;
    };
    const Case cases[] = {
        {"123456789", 9, 0x89A1897Fu},
        {"abc", 3, 0x2C17398Cu},
        {"", 0, 0},
        {"abc", 0, 0},
        {"abc", -1, 0},
        {"\0\0\0", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data) + " length " + std::to_string(c.length));
        EXPECT_EQ(CalculateCRC32(c.data, c.length), c.expected);
    }
}

TEST(CRC32, HighBytesCountAsUnsigned)
{
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<unsigned char>(255 - i));
    std::vector<char> data(bytes.size());
    std::memcpy(data.data(), bytes.data(), bytes.size());
    EXPECT_EQ(CalculateCRC32(data.data(), static_cast<int>(data.size())), referenceCrc(bytes));
    // A single 0xFF byte would sign-extend if taken as a signed char, so its CRC would differ from
    // the reference.
    EXPECT_EQ(CalculateCRC32(data.data(), 1), referenceCrc({0xFF}));
}

} // namespace
