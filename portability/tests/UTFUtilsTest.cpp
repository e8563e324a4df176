/*
 * Checks the UTFUtils converters and locale shims against fixed tables. Each row gives a source, a
 * target size, the expected output, the result code and how far the source pointer must move.
 * Every conversion writes into an ExactTarget of exactly the row's size, so the sanitizer catches
 * any write past the end. The written part is read back as the range from begin() to the moved out
 * pointer. Locale-dependent tests switch the process locale through LocaleGuard for each row.
 */
#include "portability/UTFUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "portability/tests/LocaleGuard.h"

namespace {

using Bytes = std::vector<UTF8>;
using Units16 = std::vector<UTF16>;
using Units32 = std::vector<UTF32>;

// A heap target of exactly the given size, so the sanitizer reports a write
// one past its end.
template <typename T>
struct ExactTarget {
    // For a size of zero, one element is still allocated. Because end() equals begin() in that
    // case, the converters see an empty target.
    explicit ExactTarget(size_t n) : size(n), data(new T[n ? n : 1]) {}
    T* begin() { return data.get(); }
    // end() is the first slot the converter must not write, and every call below passes it as the
    // target end.
    T* end() { return data.get() + size; }
    size_t size;
    std::unique_ptr<T[]> data;
};

// Short aliases that keep each table row on one line.
const ConversionFlags kStrict = strictConversion;
const ConversionFlags kLenient = lenientConversion;

struct Utf32To8Case {
    const char* name;
    Units32 source;
    ConversionFlags flags;
    size_t targetSize;
    Bytes expected;
    ConversionResult result;
    // consumed is the number of source units the converter moved past, measured as the distance
    // the source pointer travelled.
    size_t consumed;
};

TEST(ConvertUTF32toUTF8, WritesTheByteTablesAndStopsWhereTold)
{
    // Strict mode still encodes 0x1FFFFF in four bytes and turns 0x7FFFFFFF into U+FFFD with
    // conversionOK. A strict surrogate stops conversion just before it, with one unit consumed and
    // only 0x41 written. In "target full before a character", 0x41 takes one of the three bytes,
    // and U+20AC then needs three more than the two left, so conversion stops with one unit
    // consumed.
    const Utf32To8Case cases[] = {
        {"euro", {0x20AC}, kStrict, 3, {0xE2, 0x82, 0xAC}, conversionOK, 1},
        {"length boundaries", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000}, kStrict, 16,
         {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80, 0x80},
         conversionOK, 6},
        {"last four-byte value", {0x1FFFFF}, kStrict, 4, {0xF7, 0xBF, 0xBF, 0xBF}, conversionOK, 1},
        {"huge value becomes U+FFFD", {0x7FFFFFFF}, kStrict, 3, {0xEF, 0xBF, 0xBD}, conversionOK, 1},
        {"0x200000 becomes U+FFFD", {0x200000}, kLenient, 3, {0xEF, 0xBF, 0xBD}, conversionOK, 1},
        {"strict surrogate", {0x41, 0xD800, 0x42}, kStrict, 8, {0x41}, sourceIllegal, 1},
        {"lenient surrogate", {0xD800}, kLenient, 3, {0xED, 0xA0, 0x80}, conversionOK, 1},
        {"target full before a character", {0x41, 0x20AC}, kStrict, 3, {0x41}, targetExhausted, 1},
        {"empty target", {0x41}, kStrict, 0, {}, targetExhausted, 0},
        {"empty source", {}, kStrict, 4, {}, conversionOK, 0},
    };
    for (const Utf32To8Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactTarget<UTF8> target(c.targetSize);
        // source is a local copy of the start pointer. The converter moves it, and consumed is
        // measured against c.source.data().
        const UTF32* source = c.source.data();
        UTF8* out = target.begin();
        EXPECT_EQ(c.result, ConvertUTF32toUTF8(&source, c.source.data() + c.source.size(), &out,
                                               target.end(), c.flags));
        EXPECT_EQ(c.consumed, static_cast<size_t>(source - c.source.data()));
        // Only the bytes between begin() and the moved out pointer are compared, so untouched
        // slots of the target never matter.
        EXPECT_EQ(c.expected, Bytes(target.begin(), out));
    }
}

TEST(ConvertUTF32toUTF8, TakesWideTextAsUtf32)
{
    // The three characters take one, two and four UTF-8 bytes. text + 3 leaves out the terminating
    // NUL, and the target of 7 is exactly 1 + 2 + 4.
    const wchar_t text[] = L"a\u00e9\U0001F600";
    const wchar_t* source = text;
    ExactTarget<UTF8> target(7);
    UTF8* out = target.begin();
    // The converter is given const wchar_t pointers here, so this check depends on wchar_t holding
    // 32-bit code points.
    EXPECT_EQ(conversionOK, ConvertUTF32toUTF8(&source, text + 3, &out, target.end(), kStrict));
    EXPECT_EQ((Bytes{0x61, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}), Bytes(target.begin(), out));
}

struct Utf8To32Case {
    const char* name;
    Bytes source;
    size_t targetSize;
    Units32 expected;
    ConversionResult result;
    size_t consumed;
};

TEST(ConvertUTF8toUTF32, DecodesLegalSequencesOnly)
{
    // Decoding takes no flags argument. An encoded surrogate decodes with conversionOK. Overlong
    // forms, values above U+10FFFF and lead bytes from F5 up are sourceIllegal, with the pointer
    // left on the lead byte. A cut-off sequence gives sourceExhausted instead. When the target is
    // full, the pointer is moved back to the lead of the sequence that did not fit.
    const Utf8To32Case cases[] = {
        {"ascii", {0x41, 0x42}, 2, {0x41, 0x42}, conversionOK, 2},
        {"euro", {0xE2, 0x82, 0xAC}, 1, {0x20AC}, conversionOK, 3},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, 1, {0x1F600}, conversionOK, 4},
        {"last code point", {0xF4, 0x8F, 0xBF, 0xBF}, 1, {0x10FFFF}, conversionOK, 4},
        {"encoded surrogate passes", {0xED, 0xA0, 0x80}, 1, {0xD800}, conversionOK, 3},
        {"overlong two bytes", {0xC0, 0x80}, 2, {}, sourceIllegal, 0},
        {"overlong three bytes", {0xE0, 0x9F, 0xBF}, 2, {}, sourceIllegal, 0},
        {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, 2, {}, sourceIllegal, 0},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 2, {}, sourceIllegal, 0},
        {"lead F4 with an ASCII second byte", {0xF4, 0x41, 0x80, 0x80}, 4, {}, sourceIllegal, 0},
        {"lead F5", {0xF5, 0x80, 0x80, 0x80}, 2, {}, sourceIllegal, 0},
        {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, 2, {}, sourceIllegal, 0},
        {"lone continuation byte", {0x41, 0x80}, 2, {0x41}, sourceIllegal, 1},
        {"bad trailing byte", {0xE2, 0x41, 0xAC}, 2, {}, sourceIllegal, 0},
        {"truncated sequence", {0xE2, 0x82}, 2, {}, sourceExhausted, 0},
        {"truncated after text", {0x41, 0xF0, 0x9F}, 2, {0x41}, sourceExhausted, 1},
        {"target full moves back to the lead", {0x41, 0xE2, 0x82, 0xAC}, 1, {0x41},
         targetExhausted, 1},
    };
    for (const Utf8To32Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactTarget<UTF32> target(c.targetSize);
        const UTF8* source = c.source.data();
        UTF32* out = target.begin();
        EXPECT_EQ(c.result, ConvertUTF8toUTF32(&source, c.source.data() + c.source.size(), &out,
                                               target.end()));
        EXPECT_EQ(c.consumed, static_cast<size_t>(source - c.source.data()));
        EXPECT_EQ(c.expected, Units32(target.begin(), out));
    }
}

struct Utf32To16Case {
    const char* name;
    Units32 source;
    ConversionFlags flags;
    size_t targetSize;
    Units16 expected;
    ConversionResult result;
    size_t consumed;
};

TEST(ConvertUTF32toUTF16, PairsAndRejectsAsTheModeSays)
{
    // U+1F600 needs two units, so a two-unit target that already holds 0x41 stops with one unit
    // consumed. Strict mode steps over a value above U+10FFFF, writes the following 0x41 and still
    // reports sourceIllegal with both units consumed. Lenient mode writes U+FFFD instead.
    const Utf32To16Case cases[] = {
        {"pair", {0x1F600}, kStrict, 2, {0xD83D, 0xDE00}, conversionOK, 1},
        {"pair without room", {0x41, 0x1F600}, kStrict, 2, {0x41}, targetExhausted, 1},
        {"strict surrogate", {0xD800}, kStrict, 1, {}, sourceIllegal, 0},
        {"lenient surrogate", {0xD800}, kLenient, 1, {0xD800}, conversionOK, 1},
        {"strict skips a value above U+10FFFF", {0x110000, 0x41}, kStrict, 1, {0x41},
         sourceIllegal, 2},
        {"lenient replaces above U+10FFFF", {0x110000}, kLenient, 1, {0xFFFD}, conversionOK, 1},
        {"target full", {0x41, 0x42}, kStrict, 1, {0x41}, targetExhausted, 1},
    };
    for (const Utf32To16Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactTarget<UTF16> target(c.targetSize);
        const UTF32* source = c.source.data();
        UTF16* out = target.begin();
        EXPECT_EQ(c.result, ConvertUTF32toUTF16(&source, c.source.data() + c.source.size(), &out,
                                                target.end(), c.flags));
        EXPECT_EQ(c.consumed, static_cast<size_t>(source - c.source.data()));
        EXPECT_EQ(c.expected, Units16(target.begin(), out));
    }
}

struct Utf16To32Case {
    const char* name;
    Units16 source;
    ConversionFlags flags;
    size_t targetSize;
    Units32 expected;
    ConversionResult result;
    size_t consumed;
};

TEST(ConvertUTF16toUTF32, PairsSurrogatesAndHandlesLoneOnes)
{
    // A high surrogate followed by a unit that is not a low surrogate is sourceIllegal in strict
    // mode but copied through in lenient mode. A high surrogate as the last unit is copied with
    // conversionOK in both modes. When only 0x41 fits, the pair is neither split nor half
    // consumed.
    const Utf16To32Case cases[] = {
        {"pair", {0xD83D, 0xDE00}, kStrict, 1, {0x1F600}, conversionOK, 2},
        {"strict high without low", {0x41, 0xD83D, 0x41}, kStrict, 3, {0x41}, sourceIllegal, 1},
        {"lenient high without low", {0xD83D, 0x41}, kLenient, 2, {0xD83D, 0x41}, conversionOK, 2},
        {"strict lone low", {0xDE00}, kStrict, 1, {}, sourceIllegal, 0},
        {"lenient lone low", {0xDE00}, kLenient, 1, {0xDE00}, conversionOK, 1},
        {"strict high as last unit", {0x41, 0xD83D}, kStrict, 2, {0x41, 0xD83D}, conversionOK, 2},
        {"lenient high as last unit", {0xD83D}, kLenient, 1, {0xD83D}, conversionOK, 1},
        {"target full keeps the pair", {0x41, 0xD83D, 0xDE00}, kStrict, 1, {0x41},
         targetExhausted, 1},
    };
    for (const Utf16To32Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactTarget<UTF32> target(c.targetSize);
        const UTF16* source = c.source.data();
        UTF32* out = target.begin();
        EXPECT_EQ(c.result, ConvertUTF16toUTF32(&source, c.source.data() + c.source.size(), &out,
                                                target.end(), c.flags));
        EXPECT_EQ(c.consumed, static_cast<size_t>(source - c.source.data()));
        EXPECT_EQ(c.expected, Units32(target.begin(), out));
    }
}

struct Utf16To8Case {
    const char* name;
    Units16 source;
    ConversionFlags flags;
    size_t targetSize;
    Bytes expected;
    ConversionResult result;
    size_t consumed;
};

TEST(ConvertUTF16toUTF8, EncodesPairsAsOneCharacter)
{
    // The pair becomes one four-byte character. Three bytes of room are not enough for it, so
    // neither unit is consumed.
    const Utf16To8Case cases[] = {
        {"pair", {0xD83D, 0xDE00}, kStrict, 4, {0xF0, 0x9F, 0x98, 0x80}, conversionOK, 2},
        {"pair without room", {0xD83D, 0xDE00}, kStrict, 3, {}, targetExhausted, 0},
        {"two bytes", {0x00E9}, kStrict, 2, {0xC3, 0xA9}, conversionOK, 1},
        {"strict lone low", {0x41, 0xDE00}, kStrict, 4, {0x41}, sourceIllegal, 1},
        {"lenient lone low", {0xDE00}, kLenient, 3, {0xED, 0xB8, 0x80}, conversionOK, 1},
    };
    for (const Utf16To8Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactTarget<UTF8> target(c.targetSize);
        const UTF16* source = c.source.data();
        UTF8* out = target.begin();
        EXPECT_EQ(c.result, ConvertUTF16toUTF8(&source, c.source.data() + c.source.size(), &out,
                                               target.end(), c.flags));
        EXPECT_EQ(c.consumed, static_cast<size_t>(source - c.source.data()));
        EXPECT_EQ(c.expected, Bytes(target.begin(), out));
    }
}

struct Utf8To16Case {
    const char* name;
    Bytes source;
    ConversionFlags flags;
    size_t targetSize;
    Units16 expected;
    ConversionResult result;
    size_t consumed;
};

TEST(ConvertUTF8toUTF16, DecodesIntoUnitsAndPairs)
{
    // The overlong row uses lenient mode to show that the flag does not admit overlong forms. An
    // encoded surrogate stops strict conversion after 0x41, while lenient mode turns it into the
    // single unit 0xD800.
    const Utf8To16Case cases[] = {
        {"euro", {0xE2, 0x82, 0xAC}, kStrict, 1, {0x20AC}, conversionOK, 3},
        {"pair", {0xF0, 0x9F, 0x98, 0x80}, kStrict, 2, {0xD83D, 0xDE00}, conversionOK, 4},
        {"pair without room", {0x41, 0xF0, 0x9F, 0x98, 0x80}, kStrict, 2, {0x41},
         targetExhausted, 1},
        {"strict encoded surrogate", {0x41, 0xED, 0xA0, 0x80}, kStrict, 4, {0x41}, sourceIllegal,
         1},
        {"lenient encoded surrogate", {0xED, 0xA0, 0x80}, kLenient, 1, {0xD800}, conversionOK, 3},
        {"truncated", {0xF0, 0x9F, 0x98}, kStrict, 2, {}, sourceExhausted, 0},
        {"overlong", {0xC1, 0xBF}, kLenient, 2, {}, sourceIllegal, 0},
    };
    for (const Utf8To16Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactTarget<UTF16> target(c.targetSize);
        const UTF8* source = c.source.data();
        UTF16* out = target.begin();
        EXPECT_EQ(c.result, ConvertUTF8toUTF16(&source, c.source.data() + c.source.size(), &out,
                                               target.end(), c.flags));
        EXPECT_EQ(c.consumed, static_cast<size_t>(source - c.source.data()));
        EXPECT_EQ(c.expected, Units16(target.begin(), out));
    }
}

TEST(IsLegalUTF8Sequence, ChecksTheAnnouncedLengthAgainstTheEnd)
{
    // The second argument marks the end of the available bytes, so E2 82 AC with only two bytes
    // available is illegal even though the bytes are correct. The encoded surrogate ED BF BF
    // passes this check.
    const struct {
        Bytes bytes;
        size_t available;
        bool legal;
    } cases[] = {
        {{0x41}, 1, true},
        {{0xE2, 0x82, 0xAC}, 3, true},
        {{0xE2, 0x82, 0xAC}, 2, false},
        {{0xC0, 0x80}, 2, false},
        {{0xED, 0xBF, 0xBF}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(c.legal, isLegalUTF8Sequence(c.bytes.data(), c.bytes.data() + c.available));
    }
    const UTF8 five[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
    // isLegalUTF8 takes a length rather than an end pointer. It refuses both the five-byte form
    // and a length of zero.
    EXPECT_FALSE(isLegalUTF8(five, 5));
    EXPECT_FALSE(isLegalUTF8(five, 0));
}

TEST(ConvertUTF32toUTF8_Size, CountsStrictBytesWithoutAdvancing)
{
    // Sizes are UTF-8 byte counts without a terminator, so the mixed row is 1 + 2 + 3 + 4 = 10. A
    // surrogate turns the whole count into -1, while 0x7FFFFFFF counts as the three bytes of
    // U+FFFD.
    const struct {
        const wchar_t* text;
        int size;
    } cases[] = {
        {L"", 0},
        {L"abc", 3},
        {L"a\u00e9\u20ac\U0001F600", 1 + 2 + 3 + 4},
        {L"a\xD800z", -1},
        {L"\x7FFFFFFF", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        const wchar_t* start = c.text;
        EXPECT_EQ(c.size, ConvertUTF32toUTF8_Size(&start, c.text + wcslen(c.text)));
        // start must come back unchanged, because the size function only counts.
        EXPECT_EQ(c.text, start);
        // MultiByteLength gives the same counts for a whole NUL-terminated string, and 0 for a
        // null pointer.
        EXPECT_EQ(c.size, MultiByteLength(c.text));
    }
    EXPECT_EQ(0, MultiByteLength(nullptr));
}

TEST(CAtoWCA32, ReturnsTheCharactersDecodedBeforeAnyBadSequence)
{
    // n limits the bytes read and is also the room in the target, which gets exactly n characters,
    // or none when n is not positive.
    const struct {
        const char* bytes;
        int n;
        std::wstring expected;
    } cases[] = {
        {"abc", 3, L"abc"},
        {"h\xC3\xA9llo", 6, L"h\u00e9llo"},
        {"ab\xC0\x80" "cd", 6, L"ab"},
        {"ab\xE2\x82", 4, L"ab"},
        {"abc", 2, L"ab"},
        {"abc", 0, L""},
        {"abc", -5, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        ExactTarget<wchar_t> target(c.n > 0 ? static_cast<size_t>(c.n) : 0);
        // The return value is the number of characters written. Decoding stops at an overlong or
        // cut-off sequence and keeps what came before it, so "ab\xC0\x80cd" gives 2. A zero or
        // negative n gives 0.
        const int written = CAtoWCA32(c.bytes, target.begin(), c.n);
        EXPECT_EQ(c.expected, std::wstring(target.begin(), static_cast<size_t>(written)));
    }
}

TEST(WCA32toCA, EncodesWholeCharactersIntoAtMostNBytes)
{
    const struct {
        const wchar_t* text;
        int n;
        std::string expected;
    } cases[] = {
        {L"h\u00e9", 3, "h\xC3\xA9"},
        {L"h\u00e9", 2, "h"},
        {L"ab\xDC00" L"cd", 8, "ab"},
        {L"abc", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ExactTarget<char> target(c.n > 0 ? static_cast<size_t>(c.n) : 0);
        const int written = WCA32toCA(c.text, target.begin(), c.n);
        EXPECT_EQ(c.expected, std::string(target.begin(), static_cast<size_t>(written)));
    }
}

// The tests release buffers from the make functions with free, so each one is held in a unique_ptr
// with free as its deleter.
template <typename T>
using MallocPtr = std::unique_ptr<T, decltype(&free)>;

template <typename T>
MallocPtr<T> owned(T* p)
{
    return MallocPtr<T>(p, &free);
}

TEST(MakeBuffers, UTF8FromWideAndBack)
{
    // An empty input gives an empty string, not null.
    auto utf8 = owned(makeCAfromWCA32(L"\u00e9\u20ac"));
    ASSERT_TRUE(utf8);
    EXPECT_STREQ("\xC3\xA9\xE2\x82\xAC", utf8.get());
    auto empty = owned(makeCAfromWCA32(L""));
    ASSERT_TRUE(empty);
    EXPECT_STREQ("", empty.get());
    // A surrogate anywhere in the text, or a null input, gives null instead of a partial string.
    EXPECT_FALSE(owned(makeCAfromWCA32(L"a\xD800")));
    EXPECT_FALSE(owned(makeCAfromWCA32(nullptr)));

    auto wide = owned(makeWCA32fromCA("\xC3\xA9x"));
    ASSERT_TRUE(wide);
    EXPECT_STREQ(L"\u00e9x", wide.get());
    // makeWCA32fromCA does not fail on a bad byte. It returns the text that came before it.
    auto cut = owned(makeWCA32fromCA("ok\xFF" "rest"));
    ASSERT_TRUE(cut);
    EXPECT_STREQ(L"ok", cut.get());
    EXPECT_FALSE(owned(makeWCA32fromCA(nullptr)));
}

TEST(MakeBuffers, UTF16FromWideAndBack)
{
    auto utf16 = owned(makeUTF16fromUTF32(L"a\U0001F600"));
    ASSERT_TRUE(utf16);
    // The UTF-16 buffer carries its own zero terminator after the pair, so four units are
    // compared.
    EXPECT_EQ((Units16{0x61, 0xD83D, 0xDE00, 0}), Units16(utf16.get(), utf16.get() + 4));
    auto empty = owned(makeUTF16fromUTF32(L""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(0, empty.get()[0]);
    // Both a surrogate and a value above U+10FFFF make makeUTF16fromUTF32 return null.
    EXPECT_FALSE(owned(makeUTF16fromUTF32(L"a\xDFFF")));
    EXPECT_FALSE(owned(makeUTF16fromUTF32(L"\x110000")));

    const UTF16 pair[] = {0xD83D, 0xDE00, 0};
    auto wide = owned(makeWCA32fromUTF16(pair));
    ASSERT_TRUE(wide);
    EXPECT_STREQ(L"\U0001F600", wide.get());
    const UTF16 loneLow[] = {0x41, 0xDE00, 0x42, 0};
    // A lone low surrogate cuts the result to the units before it.
    auto stopped = owned(makeWCA32fromUTF16(loneLow));
    ASSERT_TRUE(stopped);
    EXPECT_STREQ(L"A", stopped.get());
    const UTF16 nothing[] = {0};
    // An empty UTF-16 input gives null here, while makeUTF16fromUTF32 returns a buffer for an
    // empty string.
    EXPECT_FALSE(owned(makeWCA32fromUTF16(nothing)));
    EXPECT_FALSE(owned(makeWCA32fromUTF16(nullptr)));
}

TEST(LocaleShims, RejectUnusableArguments)
{
    wchar_t wide[4];
    char narrow[4];
    // Every call returns 0 in both directions. Refused arguments are a null source, a source
    // length of 0 or below -1, an empty NUL-terminated source and a negative destination length.
    EXPECT_EQ(0, MultiByteToWideChar(65001, 0, nullptr, -1, wide, 4));
    EXPECT_EQ(0, MultiByteToWideChar(65001, 0, "abc", 0, wide, 4));
    EXPECT_EQ(0, MultiByteToWideChar(65001, 0, "abc", -2, wide, 4));
    EXPECT_EQ(0, MultiByteToWideChar(65001, 0, "", -1, wide, 4));
    EXPECT_EQ(0, MultiByteToWideChar(65001, 0, "abc", -1, wide, -1));
    EXPECT_EQ(0, WideCharToMultiByte(65001, 0, nullptr, -1, narrow, 4, nullptr, nullptr));
    EXPECT_EQ(0, WideCharToMultiByte(65001, 0, L"abc", 0, narrow, 4, nullptr, nullptr));
    EXPECT_EQ(0, WideCharToMultiByte(65001, 0, L"abc", -2, narrow, 4, nullptr, nullptr));
    EXPECT_EQ(0, WideCharToMultiByte(65001, 0, L"", -1, narrow, 4, nullptr, nullptr));
    EXPECT_EQ(0, WideCharToMultiByte(65001, 0, L"abc", -1, narrow, -1, nullptr, nullptr));
}

TEST(LocaleShims, MultiByteToWideCharNeverWritesPastTheDestination)
{
    // A source length of -1 must not lift the bound: dstLen alone limits it.
    ExactTarget<wchar_t> three(3);
    // With room for three characters, the call writes "abc" and returns 3, leaving no space for a
    // terminator.
    EXPECT_EQ(3, MultiByteToWideChar(65001, 0, "abcdef", -1, three.begin(), 3));
    EXPECT_EQ(L"abc", std::wstring(three.begin(), 3));

    ExactTarget<wchar_t> ten(10);
    EXPECT_EQ(2, MultiByteToWideChar(65001, 0, "abcdef", 2, ten.begin(), 10));
    EXPECT_EQ(L"ab", std::wstring(ten.begin(), 2));

    ExactTarget<wchar_t> whole(7);
    // With one slot more than the text, the terminator is written too, since EXPECT_STREQ depends
    // on it. The return is still 6, because the count excludes the NUL.
    EXPECT_EQ(6, MultiByteToWideChar(65001, 0, "abcdef", -1, whole.begin(), 7));
    EXPECT_STREQ(L"abcdef", whole.begin());
}

// needed includes the terminator, so "abc" gives 4, while written does not, so "abc" gives 3. A
// needed of 0 with a written of -1 marks bytes the locale cannot decode.
struct LocaleCase {
    const char* locale;
    const char* bytes;
    int needed;  // MultiByteToWideChar with dstLen 0
    int written; // into room for 8 characters
    std::wstring wide;
};

TEST(LocaleShims, MultiByteToWideCharFollowsTheLocale)
{
    // The code-page argument is the same in every call, so the rows differ only by locale. The "C"
    // locale refuses bytes above 0x7F. Under C.UTF-8, "caf\xC3\xA9" needs 5: four characters plus
    // the NUL.
    const LocaleCase cases[] = {
        {"C", "abc", 4, 3, L"abc"},
        {"C", "caf\xC3\xA9", 0, -1, L""},
        {"C.UTF-8", "caf\xC3\xA9", 5, 4, L"caf\u00e9"},
        {"C.UTF-8", "bad\xFF", 0, -1, L""},
    };
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.bytes);
        // Sets the process locale for this row; the row stops at the assertion when ok() is false.
        LocaleGuard locale(c.locale);
        ASSERT_TRUE(locale.ok());
        EXPECT_EQ(c.needed, MultiByteToWideChar(65001, 0, c.bytes, -1, nullptr, 0));
        ExactTarget<wchar_t> target(8);
        const int written = MultiByteToWideChar(65001, 0, c.bytes, -1, target.begin(), 8);
        EXPECT_EQ(c.written, written);
        // The target's contents are only compared after a successful write.
        if (written > 0) {
            EXPECT_EQ(c.wide, std::wstring(target.begin(), static_cast<size_t>(written)));
        }
    }
}

TEST(LocaleShims, WideCharToMultiByteFollowsTheLocale)
{
    const struct {
        const char* locale;
        const wchar_t* text;
        int needed;
        int dstLen;
        int written;
        std::string bytes;
    } cases[] = {
        {"C", L"abc", 4, 4, 3, "abc"},
        {"C", L"caf\u00e9", 0, 8, -1, ""},
        {"C.UTF-8", L"caf\u00e9", 6, 6, 5, "caf\xC3\xA9"},
        {"C.UTF-8", L"caf\u00e9", 6, 4, 3, "caf"}, // a character that does not fit is left out
        {"C.UTF-8", L"a\xD800", 0, 8, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.bytes);
        LocaleGuard locale(c.locale);
        ASSERT_TRUE(locale.ok());
        EXPECT_EQ(c.needed, WideCharToMultiByte(65001, 0, c.text, -1, nullptr, 0, nullptr, nullptr));
        // The target is exactly dstLen bytes, so a partial character or a terminator written past
        // it would be caught.
        ExactTarget<char> target(static_cast<size_t>(c.dstLen));
        const int written =
            WideCharToMultiByte(65001, 0, c.text, 3, target.begin(), c.dstLen, nullptr, nullptr);
        EXPECT_EQ(c.written, written);
        if (written > 0) {
            EXPECT_EQ(c.bytes, std::string(target.begin(), static_cast<size_t>(written)));
        }
    }
}

TEST(LocaleShims, WideCharToMultiByteClearsTheDefaultFlag)
{
    int used = 7;
    char narrow[8];
    // When a default-character string is passed, the used flag is cleared to 0 for text that
    // needed no substitute. The return of 2 excludes the terminator.
    EXPECT_EQ(2, WideCharToMultiByte(0, 0, L"ab", -1, narrow, 8, "?", &used));
    EXPECT_EQ(0, used);
    used = 7;
    // Without a default-character string, the flag keeps the value it had.
    WideCharToMultiByte(0, 0, L"ab", -1, narrow, 8, nullptr, &used);
    EXPECT_EQ(7, used);
}

TEST(StringLevelFunctions, FollowTheLocale)
{
    // The conversion follows the process locale, so in "C" a non-ASCII character gives an empty
    // result rather than partial text. The four-byte row shows a character beyond 16 bits coming
    // out whole.
    const struct {
        const char* locale;
        const wchar_t* wide;
        std::string bytes; // what MakeUTF8StringFromUnicodeString gives
    } cases[] = {
        {"C", L"plain", "plain"},
        {"C", L"caf\u00e9", ""}, // not representable
        {"C.UTF-8", L"caf\u00e9", "caf\xC3\xA9"},
        {"C.UTF-8", L"\U0001F600", "\xF0\x9F\x98\x80"},
        {"C.UTF-8", L"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.bytes);
        LocaleGuard locale(c.locale);
        ASSERT_TRUE(locale.ok());
        const CAtlStringA utf8 = MakeUTF8StringFromUnicodeString(CAtlString(c.wide));
        EXPECT_EQ(c.bytes, std::string(utf8.GetString(), static_cast<size_t>(utf8.GetLength())));
    }
}

TEST(StringLevelFunctions, WideFromLocaleBytes)
{
    const struct {
        const char* locale;
        const char* bytes;
        std::wstring wide;
    } cases[] = {
        {"C", "plain", L"plain"},
        {"C", "caf\xC3\xA9", L""}, // rejected by the locale
        {"C.UTF-8", "caf\xC3\xA9", L"caf\u00e9"},
        {"C.UTF-8", "bad\xFF", L""},
        {"C.UTF-8", "", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.bytes);
        LocaleGuard locale(c.locale);
        ASSERT_TRUE(locale.ok());
        // Both wide-from-bytes functions give the same result in every row. The ASCII variant
        // therefore also decodes UTF-8 under C.UTF-8, and both return empty for bytes the locale
        // rejects.
        const CAtlString fromUtf8 = MakeWideStringFromUTF8String(CAtlStringA(c.bytes));
        EXPECT_EQ(c.wide, std::wstring(fromUtf8.GetString(), static_cast<size_t>(fromUtf8.GetLength())));
        const CAtlString fromAscii = MakeWideStringFromASCIIString(CAtlStringA(c.bytes));
        EXPECT_EQ(c.wide, std::wstring(fromAscii.GetString(), static_cast<size_t>(fromAscii.GetLength())));
    }
}

} // namespace
