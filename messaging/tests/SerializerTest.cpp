/*
 * Checks CSerializer's wire format and its readers. Fixed-size values go out big-endian at their
 * set sizes. Memory buffers go out as a 4-byte length followed by the bytes. Strings go out as a
 * 2-byte byte count followed by UTF-8, narrow ones converted through the current locale. Each
 * writer helper sizes its buffer with the matching Get*Size call and checks that the writer fills
 * it exactly. The read tests check where the cursor ends, and that a refused read leaves the
 * cursor where it was with a null result.
 */
#include "messaging/Serializer.h"

#include "WireBytes.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using wirebytes::Bytes;
using wirebytes::Hex;

// One value of a fixed-size type: its writer, the bytes it must give, its
// reader (which checks the value it read back) and its size function.
struct FixedCase
{
    const char* name;
    // Writes one value at *cursor and moves the cursor past it.
    void (*write)(char** cursor);
    Bytes bytes;
    // Reads from *cursor and checks the value itself with EXPECT, so a wrong value fails inside
    // the lambda.
    void (*read)(char** cursor);
    // The byte count the serializer reports for the type, which must equal bytes.size().
    unsigned long (*size)();
};

// Several entries show narrowing. A narrow char goes out as two bytes with a zero high byte. A
// wide char keeps only its low 16 bits: 0x1F600 goes out as F6 00 and reads back as 0xF600. A long
// keeps its low 32 bits: 0x123456789 goes out as 23 45 67 89. The same byte or short reads back
// signed or unsigned, for example FE as -2 or 0xFE.
const FixedCase fixedCases[] = {
    {"int8", [](char** c) { CSerializer::SerializePrimitive_Int8(c, 0xAB); }, {0xAB},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializePrimitive_Int8(c), 0xAB); },
     CSerializer::GetPrimitiveSize_Int8},
    {"signed byte", [](char** c) { CSerializer::SerializeByte(c, -2); }, {0xFE},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeByte(c), -2); }, CSerializer::GetByteSize},
    {"signed byte read unsigned", [](char** c) { CSerializer::SerializeByte(c, -2); }, {0xFE},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeUnsignedByte(c), 0xFE); },
     CSerializer::GetByteSize},
    {"unsigned byte", [](char** c) { CSerializer::SerializeUnsignedByte(c, 0x80); }, {0x80},
     [](char** c) { EXPECT_EQ(int{CSerializer::DeserializeByte(c)}, -128); },
     CSerializer::GetUnsignedByteSize},
    {"true", [](char** c) { CSerializer::SerializeBoolean(c, true); }, {0x01},
     [](char** c) { EXPECT_TRUE(CSerializer::DeserializeBoolean(c)); }, CSerializer::GetBooleanSize},
    {"false", [](char** c) { CSerializer::SerializeBoolean(c, false); }, {0x00},
     [](char** c) { EXPECT_FALSE(CSerializer::DeserializeBoolean(c)); }, CSerializer::GetBooleanSize},
    {"int16", [](char** c) { CSerializer::SerializePrimitive_Int16(c, 0xBEEF); }, {0xBE, 0xEF},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializePrimitive_Int16(c), 0xBEEF); },
     CSerializer::GetPrimitiveSize_Int16},
    {"short", [](char** c) { CSerializer::SerializeShort(c, -2); }, {0xFF, 0xFE},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeShort(c), -2); }, CSerializer::GetShortSize},
    {"short read unsigned", [](char** c) { CSerializer::SerializeShort(c, -2); }, {0xFF, 0xFE},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeUnsignedShort(c), 0xFFFE); },
     CSerializer::GetShortSize},
    {"unsigned short", [](char** c) { CSerializer::SerializeUnsignedShort(c, 0x9C40); }, {0x9C, 0x40},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeUnsignedShort(c), 40000); },
     CSerializer::GetUnsignedShortSize},
    {"narrow char", [](char** c) { CSerializer::SerializeCharA(c, '\xE9'); }, {0x00, 0xE9},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeCharA(c), '\xE9'); }, CSerializer::GetCharSize},
    {"wide char", [](char** c) { CSerializer::SerializeCharW(c, L'\x20AC'); }, {0x20, 0xAC},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeCharW(c), L'\x20AC'); }, CSerializer::GetCharSize},
    {"wide char above 0xFFFF", [](char** c) { CSerializer::SerializeCharW(c, L'\x1F600'); },
     {0xF6, 0x00}, [](char** c) { EXPECT_EQ(CSerializer::DeserializeCharW(c), L'\xF600'); },
     CSerializer::GetCharSize},
    {"int32", [](char** c) { CSerializer::SerializePrimitive_Int32(c, 0x01020304); },
     {0x01, 0x02, 0x03, 0x04},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializePrimitive_Int32(c), 0x01020304u); },
     CSerializer::GetPrimitiveSize_Int32},
    {"int", [](char** c) { CSerializer::SerializeInt(c, -1); }, {0xFF, 0xFF, 0xFF, 0xFF},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeInt(c), -1); }, CSerializer::GetIntSize},
    {"unsigned int", [](char** c) { CSerializer::SerializeUnsignedInt(c, 0xDEADBEEF); },
     {0xDE, 0xAD, 0xBE, 0xEF},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeUnsignedInt(c), 0xDEADBEEFu); },
     CSerializer::GetUnsignedIntSize},
    {"long", [](char** c) { CSerializer::SerializeLong(c, -2); }, {0xFF, 0xFF, 0xFF, 0xFE},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeLong(c), -2L); }, CSerializer::GetLongSize},
    {"long keeps its low 32 bits", [](char** c) { CSerializer::SerializeLong(c, 0x123456789L); },
     {0x23, 0x45, 0x67, 0x89},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeLong(c), 0x23456789L); },
     CSerializer::GetLongSize},
    {"unsigned long", [](char** c) { CSerializer::SerializeUnsignedLong(c, 0xFFFFFFFEUL); },
     {0xFF, 0xFF, 0xFF, 0xFE},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeUnsignedLong(c), 0xFFFFFFFEUL); },
     CSerializer::GetUnsignedLongSize},
    {"float", [](char** c) { CSerializer::SerializeFloat(c, 1.5f); }, {0x3F, 0xC0, 0x00, 0x00},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeFloat(c), 1.5f); }, CSerializer::GetFloatSize},
    {"double 1.0", [](char** c) { CSerializer::SerializeDouble(c, 1.0); },
     {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeDouble(c), 1.0); }, CSerializer::GetDoubleSize},
    {"double 0.1", [](char** c) { CSerializer::SerializeDouble(c, 0.1); },
     {0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A},
     [](char** c) { EXPECT_EQ(CSerializer::DeserializeDouble(c), 0.1); }, CSerializer::GetDoubleSize},
    {"double -0.0", [](char** c) { CSerializer::SerializeDouble(c, -0.0); },
     {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     [](char** c) { EXPECT_TRUE(std::signbit(CSerializer::DeserializeDouble(c))); },
     CSerializer::GetDoubleSize},
};

TEST(SerializerTest, FixedSizeValuesTravelBigEndianAndReadBack)
{
    for (const FixedCase& test : fixedCases) {
        SCOPED_TRACE(test.name);
        // Larger than the biggest fixed value (8 bytes).
        char buffer[16];
        // The 0x55 fill marks every byte as not yet written.
        std::memset(buffer, 0x55, sizeof buffer);
        char* cursor = buffer;
        test.write(&cursor);
        // ASSERT, because comparing bytes makes no sense if the writer moved the cursor by the
        // wrong amount.
        ASSERT_EQ(static_cast<size_t>(cursor - buffer), test.bytes.size());
        EXPECT_EQ(Hex(buffer, test.bytes.size()), Hex(test.bytes));
        EXPECT_EQ(test.size(), test.bytes.size());
        // The read starts again from the first byte written.
        cursor = buffer;
        test.read(&cursor);
        EXPECT_EQ(static_cast<size_t>(cursor - buffer), test.bytes.size());
    }
}

TEST(SerializerTest, AnyNonZeroByteReadsAsTrue)
{
    // Any value other than 1 shows that the reader tests for non-zero rather than for 1.
    char byte = 0x7F;
    char* cursor = &byte;
    EXPECT_TRUE(CSerializer::DeserializeBoolean(&cursor));
}

TEST(SerializerTest, DoubleKeepsAllSixtyFourBits)
{
    const std::uint64_t bits = 0x7FF8000000000123ULL; // a NaN with a payload
    double value;
    // memcpy sets the exact bit pattern without a type-punning cast.
    std::memcpy(&value, &bits, sizeof value);
    char buffer[8];
    char* cursor = buffer;
    CSerializer::SerializeDouble(&cursor, value);
    cursor = buffer;
    const double back = CSerializer::DeserializeDouble(&cursor);
    std::uint64_t backBits;
    std::memcpy(&backBits, &back, sizeof backBits);
    // The bits are compared, not the doubles, because a NaN never compares equal to itself.
    EXPECT_EQ(backBits, bits);
}

// The variable-length encodings, written into a buffer of exactly their size.
Bytes WriteMemoryBuffer(const char* data, long length)
{
    // The buffer has exactly the reported size, so a size that disagrees with what is written
    // fails the check at the end of the helper.
    Bytes bytes(CSerializer::GetMemoryBufferSize(data, length));
    char* cursor = reinterpret_cast<char*>(bytes.data());
    CSerializer::SerializeMemoryBuffer(&cursor, data, length);
    EXPECT_EQ(cursor, reinterpret_cast<char*>(bytes.data() + bytes.size()));
    return bytes;
}

Bytes WriteStringW(const wchar_t* text)
{
    Bytes bytes(CSerializer::GetStringSizeW(text));
    char* cursor = reinterpret_cast<char*>(bytes.data());
    CSerializer::SerializeStringW(&cursor, text);
    EXPECT_EQ(cursor, reinterpret_cast<char*>(bytes.data() + bytes.size()));
    return bytes;
}

Bytes WriteStringA(const char* text)
{
    Bytes bytes(CSerializer::GetStringSizeA(text));
    char* cursor = reinterpret_cast<char*>(bytes.data());
    CSerializer::SerializeStringA(&cursor, text);
    EXPECT_EQ(cursor, reinterpret_cast<char*>(bytes.data() + bytes.size()));
    return bytes;
}

struct MemoryBufferCase
{
    const char* name;
    const char* data;
    long length;
    Bytes bytes;
};

// Length 0 and a null buffer both write only the count 0. A negative length writes itself as a
// 32-bit count, -1 becoming FF FF FF FF, followed by no data.
const MemoryBufferCase memoryBufferCases[] = {
    {"three bytes", "abc", 3, {0x00, 0x00, 0x00, 0x03, 0x61, 0x62, 0x63}},
    {"length 0 with data", "abc", 0, {0x00, 0x00, 0x00, 0x00}},
    {"null buffer", nullptr, 5, {0x00, 0x00, 0x00, 0x00}},
    {"negative length writes no bytes", "abc", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(SerializerTest, MemoryBuffersTravelAsLengthAndBytes)
{
    for (const MemoryBufferCase& test : memoryBufferCases) {
        SCOPED_TRACE(test.name);
        Bytes bytes = WriteMemoryBuffer(test.data, test.length);
        EXPECT_EQ(Hex(bytes), Hex(test.bytes));

        char* cursor = reinterpret_cast<char*>(bytes.data());
        const char* end = cursor + bytes.size();
        // Non-null and non-zero sentinels show that the reader really overwrites both outputs.
        char* out = reinterpret_cast<char*>(1);
        long length = 99;
        ASSERT_TRUE(CSerializer::DeserializeMemoryBuffer(&cursor, end, &out, &length));
        EXPECT_EQ(cursor, end);
        // A null buffer arrives as length 0. A negative length is read back as it was sent, and it
        // falls into the no-buffer branch.
        const long expected = test.data ? test.length : 0;
        EXPECT_EQ(length, expected);
        if (expected >= 1) {
            ASSERT_NE(out, nullptr);
            // Only the "three bytes" case reaches here, so the first three bytes of its data are
            // compared.
            EXPECT_EQ(std::string(out, static_cast<size_t>(length)), std::string(test.data, 3));
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // The reader's buffer is released with delete[]. On the null path this does nothing.
        delete[] out;
    }
}

struct StringCase
{
    const char* name;
    const wchar_t* text;
    Bytes bytes;
    const wchar_t* readBack; // null: arrives as no string
};

// The byte count is the UTF-8 length: é takes 2 bytes and € takes 3, giving 5. A lone surrogate
// stops the conversion, so only "a" goes out with count 1. Empty text and null text both write
// count 0 and read back as null.
const StringCase stringCases[] = {
    {"ascii", L"abc", {0x00, 0x03, 0x61, 0x62, 0x63}, L"abc"},
    {"two- and three-byte characters", L"\xE9\x20AC", {0x00, 0x05, 0xC3, 0xA9, 0xE2, 0x82, 0xAC},
     L"\xE9\x20AC"},
    {"four-byte character", L"\x1F600", {0x00, 0x04, 0xF0, 0x9F, 0x98, 0x80}, L"\x1F600"},
    {"empty string arrives as none", L"", {0x00, 0x00}, nullptr},
    {"null string", nullptr, {0x00, 0x00}, nullptr},
    {"conversion stops at a surrogate", L"a\xD800" L"b", {0x00, 0x01, 0x61}, L"a"},
};

TEST(SerializerTest, WideStringsTravelAsUTF8WithByteCount)
{
    for (const StringCase& test : stringCases) {
        SCOPED_TRACE(test.name);
        Bytes bytes = WriteStringW(test.text);
        EXPECT_EQ(Hex(bytes), Hex(test.bytes));

        char* cursor = reinterpret_cast<char*>(bytes.data());
        const char* end = cursor + bytes.size();
        wchar_t* out = nullptr;
        ASSERT_TRUE(CSerializer::DeserializeStringW(&cursor, end, &out));
        EXPECT_EQ(cursor, end);
        if (test.readBack) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::wstring(out), std::wstring(test.readBack));
        } else {
            EXPECT_EQ(out, nullptr);
        }
        delete[] out;
    }
}

TEST(SerializerTest, InvalidUTF8ReadsAsTheTextBeforeIt)
{
    // Count 4 over 61 FF 62 63. 0xFF can never appear in UTF-8, so the text stops after "a", yet
    // the cursor still passes all four counted bytes.
    Bytes bytes = {0x00, 0x04, 0x61, 0xFF, 0x62, 0x63};
    char* cursor = reinterpret_cast<char*>(bytes.data());
    const char* end = cursor + bytes.size();
    wchar_t* out = nullptr;
    ASSERT_TRUE(CSerializer::DeserializeStringW(&cursor, end, &out));
    EXPECT_EQ(cursor, end);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::wstring(out), L"a");
    delete[] out;
}

// Locale-dependent conversions run under a chosen LC_CTYPE and restore it.
class LocaleScope
{
public:
    // The name of the current LC_CTYPE is copied before it is changed, because setlocale's
    // returned string may be overwritten.
    explicit LocaleScope(const char* name)
        : m_saved(std::setlocale(LC_CTYPE, nullptr))
    {
        // ok() is false when the system lacks the locale. The callers then stop the case with
        // ASSERT.
        m_ok = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok = false;
};

TEST(SerializerTest, NarrowStringsGoThroughTheLocale)
{
    {
        LocaleScope locale("C.UTF-8");
        ASSERT_TRUE(locale.ok());
        // Under a UTF-8 locale, valid UTF-8 text goes out byte for byte, with count 5.
        Bytes bytes = WriteStringA("\xC3\xA9t\xC3\xA9");
        EXPECT_EQ(Hex(bytes), "00 05 C3 A9 74 C3 A9");
        char* cursor = reinterpret_cast<char*>(bytes.data());
        char* out = nullptr;
        ASSERT_TRUE(CSerializer::DeserializeStringA(&cursor, cursor + bytes.size(), &out));
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, "\xC3\xA9t\xC3\xA9");
        delete[] out;
    }
    {
        // Under the C locale a byte above 0x7F does not convert: count 0.
        LocaleScope locale("C");
        ASSERT_TRUE(locale.ok());
        EXPECT_EQ(Hex(WriteStringA("\xE9")), "00 00");
        EXPECT_EQ(Hex(WriteStringA(nullptr)), "00 00");
        EXPECT_EQ(Hex(WriteStringA("ab")), "00 02 61 62");

        // A received é does not convert back to the C locale: no string.
        Bytes bytes = {0x00, 0x02, 0xC3, 0xA9};
        char* cursor = reinterpret_cast<char*>(bytes.data());
        // The sentinel proves that the failed conversion sets the output to null even though the
        // read returns true.
        char* out = reinterpret_cast<char*>(1);
        ASSERT_TRUE(CSerializer::DeserializeStringA(&cursor, cursor + bytes.size(), &out));
        EXPECT_EQ(out, nullptr);
    }
}

// Text whose UTF-8 form passes 65535 bytes is cut before the first character
// that does not fit whole; the count, the bytes written and the size agree.
struct LongStringCase
{
    const char* name;
    size_t ascii;          // leading 'a' characters
    const wchar_t* tail;   // then this text
    size_t expectedBytes;  // bytes on the wire after the count
};

// Worked limits. 65534 'a' plus é would make 65536 bytes, so é is dropped and 65534 remain. 65533
// 'a' plus € would make 65536, so the count is 65533. 65532 'a' plus € makes exactly 65535, and
// the x after it is dropped.
const LongStringCase longStringCases[] = {
    {"exactly 65535 bytes", 65535, L"", 65535},
    {"two-byte character across the limit", 65534, L"\xE9", 65534},
    {"three-byte character across the limit", 65533, L"\x20AC", 65533},
    {"three-byte character one byte over", 65534, L"\x20AC", 65534},
    {"four-byte character across the limit", 65532, L"\x1F600", 65532},
    {"last whole character fits exactly", 65532, L"\x20AC" L"x", 65535},
    {"far beyond the limit", 200000, L"", 65535},
};

TEST(SerializerTest, LongWideStringsAreCutAtTheLastWholeCharacter)
{
    for (const LongStringCase& test : longStringCases) {
        SCOPED_TRACE(test.name);
        const std::wstring text = std::wstring(test.ascii, L'a') + test.tail;
        Bytes bytes = WriteStringW(text.c_str());
        ASSERT_EQ(bytes.size(), 2 + test.expectedBytes);
        // The count is decoded big-endian from the first two bytes.
        EXPECT_EQ((bytes[0] << 8 | bytes[1]), static_cast<int>(test.expectedBytes));

        char* cursor = reinterpret_cast<char*>(bytes.data());
        wchar_t* out = nullptr;
        ASSERT_TRUE(CSerializer::DeserializeStringW(&cursor, cursor + bytes.size(), &out));
        ASSERT_NE(out, nullptr);
        const std::wstring back(out);
        delete[] out;
        // Whatever arrives must be a leading part of the text that was sent.
        EXPECT_EQ(back, text.substr(0, back.size()));
        EXPECT_LE(back.size(), text.size());
    }
}

// Every prefix of a valid encoding fails the read without moving the cursor;
// the full encoding reads.
TEST(SerializerTest, VariableLengthReadsFailWhenTheBytesRunOut)
{
    // Each loop tries every length short of the full encoding, down to 0 bytes.
    const Bytes memory = WriteMemoryBuffer("hello", 5);
    const Bytes wide = WriteStringW(L"h\xE9llo");
    const Bytes narrow = WriteStringA("hello");
    for (size_t length = 0; length < memory.size(); ++length) {
        SCOPED_TRACE("memory buffer cut to " + std::to_string(length));
        Bytes cut(memory.begin(), memory.begin() + static_cast<long>(length));
        char* start = reinterpret_cast<char*>(cut.data());
        char* cursor = start;
        // The sentinels show that failure resets the output pointer to null and the length to 0.
        char* out = reinterpret_cast<char*>(1);
        long outLength = 99;
        EXPECT_FALSE(CSerializer::DeserializeMemoryBuffer(&cursor, start + length, &out, &outLength));
        EXPECT_EQ(cursor, start);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outLength, 0);
    }
    for (size_t length = 0; length < wide.size(); ++length) {
        SCOPED_TRACE("wide string cut to " + std::to_string(length));
        Bytes cut(wide.begin(), wide.begin() + static_cast<long>(length));
        char* start = reinterpret_cast<char*>(cut.data());
        char* cursor = start;
        wchar_t* out = reinterpret_cast<wchar_t*>(1);
        EXPECT_FALSE(CSerializer::DeserializeStringW(&cursor, start + length, &out));
        EXPECT_EQ(cursor, start);
        EXPECT_EQ(out, nullptr);
    }
    for (size_t length = 0; length < narrow.size(); ++length) {
        SCOPED_TRACE("narrow string cut to " + std::to_string(length));
        Bytes cut(narrow.begin(), narrow.begin() + static_cast<long>(length));
        char* start = reinterpret_cast<char*>(cut.data());
        char* cursor = start;
        char* out = reinterpret_cast<char*>(1);
        EXPECT_FALSE(CSerializer::DeserializeStringA(&cursor, start + length, &out));
        EXPECT_EQ(cursor, start);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(SerializerTest, LengthsBeyondTheReceivedBytesAreRefused)
{
    struct Case
    {
        const char* name;
        bool memoryBuffer; // else a wide string
        Bytes bytes;
    };
    // Each case announces more data than follows. Examples are a huge length over one byte, length
    // 2 over one byte, count 0xFFFF over two bytes, and count 3 over two bytes.
    const Case cases[] = {
        {"memory length 0x7FFFFFFF", true, {0x7F, 0xFF, 0xFF, 0xFF, 0x00}},
        {"memory length one past", true, {0x00, 0x00, 0x00, 0x02, 0x61}},
        {"string count 0xFFFF", false, {0xFF, 0xFF, 0x61, 0x62}},
        {"string count one past", false, {0x00, 0x03, 0x61, 0x62}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes bytes = test.bytes;
        char* start = reinterpret_cast<char*>(bytes.data());
        char* cursor = start;
        if (test.memoryBuffer) {
            char* out = nullptr;
            long length = 0;
            EXPECT_FALSE(CSerializer::DeserializeMemoryBuffer(&cursor, start + bytes.size(), &out,
                                                              &length));
        } else {
            wchar_t* out = nullptr;
            EXPECT_FALSE(CSerializer::DeserializeStringW(&cursor, start + bytes.size(), &out));
        }
        // A refused read leaves the cursor at the start, so the caller can retry once more bytes
        // arrive.
        EXPECT_EQ(cursor, start);
    }
}

TEST(SerializerTest, NegativeMemoryLengthArrivesAsNoBufferPastTheLengthOnly)
{
    // FF FF FF FE is the length -2. It reads as success with no buffer, and the cursor moves past
    // the 4 length bytes only, leaving 61 62 unread.
    Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFE, 0x61, 0x62};
    char* start = reinterpret_cast<char*>(bytes.data());
    char* cursor = start;
    char* out = reinterpret_cast<char*>(1);
    long length = 0;
    ASSERT_TRUE(CSerializer::DeserializeMemoryBuffer(&cursor, start + bytes.size(), &out, &length));
    EXPECT_EQ(length, -2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cursor, start + 4);
}

} // namespace
