/*
 * Computes the table-driven, MSB-first CRC-32 declared in CRC32.h, one lookup per byte.
 */
#include "portability/CRC32.h"

uint32_t CalculateCRC32(const char* data, int length)
{
    uint32_t crc = 0;
    for (int i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        crc = (crc << 8) ^ crc_table[((crc >> 24) ^ byte) & 0xFFu];
    }
    return crc;
}
