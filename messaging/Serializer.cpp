/*
 * Encodes and decodes the wire fields declared by CSerializer, building every fixed-size value
 * from the byte helpers Put8/Get8, Put16/Get16 and Put32/Get32, each of which advances the cursor
 * past what it touched. Variable-length fields are a length prefix followed by raw bytes. Their
 * readers check both the prefix and the body against end, and put the cursor back when either runs
 * past it. Wide strings go through WireUTF8 both when written and when sized, and narrow strings
 * are first made wide through LocaleWide, so every string takes one UTF-8 path. Buffers the
 * readers return are new[] arrays owned by the caller.
 */
#include "messaging/Serializer.h"

#include "messaging/StringFunctions.h"

#include <cstdint>
#include <cstring>

namespace {

void Put8(char** cursor, std::uint8_t value)
{
    **cursor = static_cast<char>(value);
    *cursor += 1;
}

std::uint8_t Get8(char** cursor)
{
    const auto value = static_cast<std::uint8_t>(**cursor);
    *cursor += 1;
    return value;
}

// Most significant byte first: 0x1234 is written as 0x12 then 0x34.
void Put16(char** cursor, std::uint16_t value)
{
    auto* bytes = reinterpret_cast<unsigned char*>(*cursor);
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value);
    *cursor += 2;
}

// Reading through unsigned char keeps a byte such as 0xFF from sign-extending before the shift, so
// the bytes 0xFF 0x01 give 0xFF01.
std::uint16_t Get16(char** cursor)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(*cursor);
    *cursor += 2;
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

void Put32(char** cursor, std::uint32_t value)
{
    auto* bytes = reinterpret_cast<unsigned char*>(*cursor);
    bytes[0] = static_cast<unsigned char>(value >> 24);
    bytes[1] = static_cast<unsigned char>(value >> 16);
    bytes[2] = static_cast<unsigned char>(value >> 8);
    bytes[3] = static_cast<unsigned char>(value);
    *cursor += 4;
}

// Each byte is widened to 32 bits before shifting, so a first byte above 0x7F is not shifted into
// the sign bit of an int.
std::uint32_t Get32(char** cursor)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(*cursor);
    *cursor += 4;
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16
         | std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// Gives 0 when the cursor is at or past end, so the callers' comparisons never see a negative
// count.
unsigned long Remaining(const char* cursor, const char* end)
{
    return end > cursor ? static_cast<unsigned long>(end - cursor) : 0;
}

// The UTF-8 form of a wide text as it goes on the wire: at most
// MAX_STRING_BYTES bytes, cut before a character that would not fit whole.
// The writer and the size function both use it, so they always agree.
class WireUTF8
{
public:
    explicit WireUTF8(const wchar_t* text)
    {
        // UnicodeToUTF8 hands back an array that the destructor releases; when it yields null, the
        // length stays 0 and the string travels as count 0.
        UnicodeToUTF8(text, &m_bytes);
        if (!m_bytes)
            return;
        m_length = std::strlen(m_bytes);
        // Example: a three-byte character at bytes 65534 to 65536 is split by a cut at 65535.
        // Because m_bytes[65535] is a continuation byte, the loop steps back to 65534, the lead
        // byte, and the length becomes 65534, which leaves the character out whole. Indexing at
        // m_length stays in range because the string is longer than the cut.
        if (m_length > CSerializer::MAX_STRING_BYTES) {
            m_length = CSerializer::MAX_STRING_BYTES;
            // Back off over continuation bytes to the lead byte that would
            // start the character cut in two.
            while (m_length > 0 && (static_cast<unsigned char>(m_bytes[m_length]) & 0xC0) == 0x80)
                --m_length;
        }
    }
    ~WireUTF8() { delete[] m_bytes; }
    WireUTF8(const WireUTF8&) = delete;
    WireUTF8& operator=(const WireUTF8&) = delete;

    const char* Bytes() const { return m_bytes; }
    unsigned long Length() const { return m_length; }

private:
    char* m_bytes = nullptr;
    unsigned long m_length = 0;
};

// Wide text of a narrow one in the current locale; null when it does not
// convert.
class LocaleWide
{
public:
    // MultiByteToUnicode fills m_text, which the destructor releases with array delete; a null
    // Text() is handed unchanged to SerializeStringW and GetStringSizeW alike.
    explicit LocaleWide(const char* text) { MultiByteToUnicode(text, &m_text); }
    ~LocaleWide() { delete[] m_text; }
    LocaleWide(const LocaleWide&) = delete;
    LocaleWide& operator=(const LocaleWide&) = delete;

    const wchar_t* Text() const { return m_text; }

private:
    wchar_t* m_text = nullptr;
};

} // namespace

void CSerializer::SerializePrimitive_Int8(char** cursor, unsigned char value) { Put8(cursor, value); }
unsigned char CSerializer::DeserializePrimitive_Int8(char** cursor) { return Get8(cursor); }
unsigned long CSerializer::GetPrimitiveSize_Int8() { return 1; }

void CSerializer::SerializeByte(char** cursor, signed char value)
{
    // The two's-complement bits travel: -1 goes out as 0xFF, and DeserializeByte turns 0xFF back
    // into -1.
    Put8(cursor, static_cast<std::uint8_t>(value));
}
void CSerializer::SerializeUnsignedByte(char** cursor, unsigned char value) { Put8(cursor, value); }
signed char CSerializer::DeserializeByte(char** cursor) { return static_cast<signed char>(Get8(cursor)); }
unsigned char CSerializer::DeserializeUnsignedByte(char** cursor) { return Get8(cursor); }
unsigned long CSerializer::GetByteSize() { return 1; }
unsigned long CSerializer::GetUnsignedByteSize() { return 1; }

void CSerializer::SerializeBoolean(char** cursor, bool value) { Put8(cursor, value ? 1 : 0); }
bool CSerializer::DeserializeBoolean(char** cursor) { return Get8(cursor) != 0; }
unsigned long CSerializer::GetBooleanSize() { return 1; }

void CSerializer::SerializePrimitive_Int16(char** cursor, unsigned short value) { Put16(cursor, value); }
unsigned short CSerializer::DeserializePrimitive_Int16(char** cursor) { return Get16(cursor); }
unsigned long CSerializer::GetPrimitiveSize_Int16() { return 2; }

void CSerializer::SerializeShort(char** cursor, short value)
{
    Put16(cursor, static_cast<std::uint16_t>(value));
}
void CSerializer::SerializeUnsignedShort(char** cursor, unsigned short value) { Put16(cursor, value); }
short CSerializer::DeserializeShort(char** cursor) { return static_cast<short>(Get16(cursor)); }
unsigned short CSerializer::DeserializeUnsignedShort(char** cursor) { return Get16(cursor); }
unsigned long CSerializer::GetShortSize() { return 2; }
unsigned long CSerializer::GetUnsignedShortSize() { return 2; }

void CSerializer::SerializeCharA(char** cursor, char value)
{
    // Going through unsigned char makes a byte 0xE9 travel as 0x00E9 rather than 0xFFE9;
    // DeserializeCharA keeps only the low byte.
    Put16(cursor, static_cast<unsigned char>(value));
}
char CSerializer::DeserializeCharA(char** cursor) { return static_cast<char>(Get16(cursor) & 0xFF); }
void CSerializer::SerializeCharW(char** cursor, wchar_t value)
{
    // A character above 0xFFFF loses its high bits: 0x1F600 goes out as 0xF600.
    Put16(cursor, static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFF));
}
wchar_t CSerializer::DeserializeCharW(char** cursor) { return static_cast<wchar_t>(Get16(cursor)); }
unsigned long CSerializer::GetCharSize() { return 2; }

void CSerializer::SerializePrimitive_Int32(char** cursor, unsigned int value) { Put32(cursor, value); }
unsigned int CSerializer::DeserializePrimitive_Int32(char** cursor) { return Get32(cursor); }
unsigned long CSerializer::GetPrimitiveSize_Int32() { return 4; }

void CSerializer::SerializeInt(char** cursor, int value) { Put32(cursor, static_cast<std::uint32_t>(value)); }
void CSerializer::SerializeUnsignedInt(char** cursor, unsigned int value) { Put32(cursor, value); }
void CSerializer::SerializeLong(char** cursor, long value)
{
    // Where long is 64 bits, only the low 32 survive: 0x100000001 is written as 1.
    Put32(cursor, static_cast<std::uint32_t>(value));
}
void CSerializer::SerializeUnsignedLong(char** cursor, unsigned long value)
{
    Put32(cursor, static_cast<std::uint32_t>(value));
}
int CSerializer::DeserializeInt(char** cursor) { return static_cast<std::int32_t>(Get32(cursor)); }
unsigned int CSerializer::DeserializeUnsignedInt(char** cursor) { return Get32(cursor); }
// Casting through int32_t sign-extends: 0xFFFFFFFF reads as -1 here, but as 0xFFFFFFFF in
// DeserializeUnsignedLong.
long CSerializer::DeserializeLong(char** cursor) { return static_cast<std::int32_t>(Get32(cursor)); }
unsigned long CSerializer::DeserializeUnsignedLong(char** cursor) { return Get32(cursor); }
unsigned long CSerializer::GetIntSize() { return 4; }
unsigned long CSerializer::GetUnsignedIntSize() { return 4; }
unsigned long CSerializer::GetLongSize() { return 4; }
unsigned long CSerializer::GetUnsignedLongSize() { return 4; }

void CSerializer::SerializeFloat(char** cursor, float value)
{
    static_assert(sizeof(float) == 4, "float must be IEEE 754 single precision");
    std::uint32_t bits;
    // memcpy copies the bit pattern without breaking aliasing rules; the assert checks only the
    // size, not the format.
    std::memcpy(&bits, &value, sizeof bits);
    Put32(cursor, bits);
}

float CSerializer::DeserializeFloat(char** cursor)
{
    const std::uint32_t bits = Get32(cursor);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

unsigned long CSerializer::GetFloatSize() { return 4; }

void CSerializer::SerializeDouble(char** cursor, double value)
{
    static_assert(sizeof(double) == 8, "double must be IEEE 754 double precision");
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // The high word goes first, so the eight bytes together are big-endian.
    Put32(cursor, static_cast<std::uint32_t>(bits >> 32));
    Put32(cursor, static_cast<std::uint32_t>(bits));
}

double CSerializer::DeserializeDouble(char** cursor)
{
    // The high word is read in its own statement because the two operands of | are unsequenced,
    // and reading both in one expression could take the words in either order.
    const std::uint64_t high = Get32(cursor);
    const std::uint64_t bits = high << 32 | Get32(cursor);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

unsigned long CSerializer::GetDoubleSize() { return 8; }

void CSerializer::SerializeMemoryBuffer(char** cursor, const char* data, long length)
{
    // A null buffer forces length 0, so nothing is read from it. A negative length is written as
    // its 32-bit value but copies no bytes, which matches GetMemoryBufferSize.
    const long wireLength = data ? length : 0;
    Put32(cursor, static_cast<std::uint32_t>(wireLength));
    if (wireLength >= 1) {
        std::memcpy(*cursor, data, static_cast<std::size_t>(wireLength));
        *cursor += wireLength;
    }
}

bool CSerializer::DeserializeMemoryBuffer(char** cursor, const char* end, char** out, long* length)
{
    *out = nullptr;
    *length = 0;
    if (Remaining(*cursor, end) < 4)
        return false;
    char* start = *cursor;
    // The length is read as signed, so 0xFFFFFFFF becomes -1.
    const long wireLength = static_cast<std::int32_t>(Get32(cursor));
    // A length below 1 succeeds with *out null and *length holding that length, even when
    // negative; the cursor stays past the four length bytes.
    if (wireLength < 1) {
        *length = wireLength;
        return true;
    }
    // Example: with 10 bytes left after the length field, L = 12 fails, and the cursor goes back
    // to the start of the length field.
    if (static_cast<unsigned long>(wireLength) > Remaining(*cursor, end)) {
        *cursor = start;
        return false;
    }
    *out = new char[static_cast<std::size_t>(wireLength)];
    std::memcpy(*out, *cursor, static_cast<std::size_t>(wireLength));
    *cursor += wireLength;
    *length = wireLength;
    return true;
}

unsigned long CSerializer::GetMemoryBufferSize(const char* data, long length)
{
    // A negative length writes no bytes, so it must not shrink the size below
    // the length field either.
    return 4 + (data && length > 0 ? static_cast<unsigned long>(length) : 0);
}

void CSerializer::SerializeStringW(char** cursor, const wchar_t* text)
{
    const WireUTF8 utf8(text);
    // WireUTF8 never exceeds MAX_STRING_BYTES, so the length fits the 16-bit count without
    // wrapping.
    Put16(cursor, static_cast<std::uint16_t>(utf8.Length()));
    if (utf8.Length() > 0) {
        std::memcpy(*cursor, utf8.Bytes(), utf8.Length());
        *cursor += utf8.Length();
    }
}

bool CSerializer::DeserializeStringW(char** cursor, const char* end, wchar_t** out)
{
    *out = nullptr;
    if (Remaining(*cursor, end) < 2)
        return false;
    char* start = *cursor;
    const std::uint16_t count = Get16(cursor);
    // Count 0 succeeds with *out null and the cursor past the count.
    if (count == 0)
        return true;
    if (count > Remaining(*cursor, end)) {
        *cursor = start;
        return false;
    }
    // The bytes are copied and terminated because UTF8ToUnicode is given no length. The cursor
    // advances past all count bytes, whatever the conversion yields.
    char* scratch = new char[count + 1];
    std::memcpy(scratch, *cursor, count);
    scratch[count] = '\0';
    *cursor += count;
    UTF8ToUnicode(scratch, out);
    delete[] scratch;
    return true;
}

unsigned long CSerializer::GetStringSizeW(const wchar_t* text)
{
    // Builds the same WireUTF8 that SerializeStringW writes, so a cut string is sized at its cut
    // length: a text of 70000 ASCII bytes gives 2 + 65535.
    return 2 + WireUTF8(text).Length();
}

void CSerializer::SerializeStringA(char** cursor, const char* text)
{
    // The narrow text is made wide first, so it reaches the wire in the same UTF-8 form as a wide
    // string.
    const LocaleWide wide(text);
    SerializeStringW(cursor, wide.Text());
}

bool CSerializer::DeserializeStringA(char** cursor, const char* end, char** out)
{
    *out = nullptr;
    wchar_t* wide = nullptr;
    if (!DeserializeStringW(cursor, end, &wide))
        return false;
    // A count-0 string leaves wide null; *out then stays null while the call still succeeds.
    if (wide)
        UnicodeToMultiByte(wide, out);
    delete[] wide;
    return true;
}

unsigned long CSerializer::GetStringSizeA(const char* text)
{
    // Converts exactly as SerializeStringA does, so the size matches what it writes.
    const LocaleWide wide(text);
    return GetStringSizeW(wide.Text());
}
