#pragma once

// CRC-32 with polynomial 0x04C11DB7, most significant bit first, initial
// value 0 and no final inversion (the suite's file checksums use this form).

#include <array>
#include <cstdint>

// Builds the 256-entry lookup table; evaluated at compile time for crc_table.
constexpr std::array<uint32_t, 256> gen_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}

// A constant table: no first-call initialisation for threads to race on.
inline constexpr std::array<uint32_t, 256> crc_table = gen_crc_table();

// The checksum of length bytes; a length of 0 or less gives 0.
uint32_t CalculateCRC32(const char* data, int length);
