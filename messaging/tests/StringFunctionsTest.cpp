/*
 * Checks the wide-string helpers against known results: lengths, unbounded and bounded copies,
 * UTF-8 conversion in both directions, and multibyte conversion that depends on the locale. The
 * conversion tests seed the output pointer with a non-null marker and free each result with
 * delete[]. The locale fixture saves LC_CTYPE before each test and restores it afterwards, because
 * the multibyte functions follow whatever locale is current.
 */
#include "messaging/StringFunctions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Turns a possibly null string into a printable, comparable value, with null shown as a fixed
// marker; Wide below does the same for wide strings.
std::string Bytes(const char* text)
{
    return text ? std::string(text) : std::string("<null>");
}

std::wstring Wide(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring(L"<null>");
}

TEST(StringFunctionsTest, Lengths)
{
    // A null pointer counts as length 0 instead of being read.
    EXPECT_EQ(StringLenAny(nullptr), 0u);
    EXPECT_EQ(StringLenAny(L""), 0u);
    EXPECT_EQ(StringLenAny(L"abc"), 3u);
    // Length counts wide characters, so the accented letter counts once and the total is 4.
    EXPECT_EQ(StringLenW(L"abc\u00e9"), 4u);
}

TEST(StringFunctionsTest, CopiesIncludeTheTerminator)
{
    using Copy = wchar_t* (*)(wchar_t*, const wchar_t*);
    for (Copy copy : {Copy(StringCopyAny), Copy(StringCopyW)}) {
        // The buffer is filled with x so the result shows exactly how far the copy writes: a, b, c
        // and the terminator, with the last two x untouched.
        wchar_t buffer[6] = {L'x', L'x', L'x', L'x', L'x', L'x'};
        EXPECT_EQ(copy(buffer, L"abc"), buffer);
        EXPECT_EQ(std::wmemcmp(buffer, L"abc\0xx", 6), 0);
    }
}

TEST(StringFunctionsTest, BoundedCopiesPadAndMayLeaveNoTerminator)
{
    using Copy = wchar_t* (*)(wchar_t*, const wchar_t*, unsigned int);
    struct Case
    {
        const wchar_t* source;
        unsigned int count;
        // The cases follow strncpy: with count 3 and a longer source, exactly three characters
        // arrive and no terminator follows. Source "ab" with count 8 gives two characters and six
        // zeros. Count 0 writes nothing. '#' marks the cells that were not touched.
        std::wstring expected; // the whole 10-character buffer afterwards
    } cases[] = {
        {L"abcdef", 3, std::wstring(L"abc#######", 10)},
        {L"ab", 8, std::wstring(L"ab\0\0\0\0\0\0##", 10)},
        {L"abc", 3, std::wstring(L"abc#######", 10)},
        {L"abc", 0, std::wstring(L"##########", 10)},
    };
    for (Copy copy : {Copy(StringNCopyAny), Copy(StringNCopyW)})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "count " << c.count);
            wchar_t buffer[10];
            std::wmemset(buffer, L'#', 10);
            EXPECT_EQ(copy(buffer, c.source, c.count), buffer);
            EXPECT_EQ(std::wstring(buffer, 10), c.expected);
        }
}

TEST(StringFunctionsTest, UnicodeToUTF8)
{
    // A lone high surrogate ends the output, so only "a" survives. A value above the Unicode range
    // is replaced by the three bytes listed rather than dropped.
    const wchar_t surrogate[] = {L'a', wchar_t(0xD800), L'b', 0};
    const wchar_t tooLarge[] = {wchar_t(0x7FFFFFFF), 0};
    struct Case
    {
        const wchar_t* text;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr},
        {L"", ""},
        {L"abc", "abc"},
        {L"\u00e9", "\xC3\xA9"},
        {L"\u20ac", "\xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {surrogate, "a"},
        {tooLarge, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bytes(c.expected));
        // A non-null marker, so a conversion that never assigns the output cannot pass as a null
        // result.
        char* out = reinterpret_cast<char*>(1);
        UnicodeToUTF8(c.text, &out);
        EXPECT_EQ(Bytes(out), Bytes(c.expected));
        delete[] out;
    }
}

TEST(StringFunctionsTest, UTF8ToUnicode)
{
    struct Case
    {
        const char* text;
        const wchar_t* expected;
    } cases[] = {
        {nullptr, nullptr},
        {"", L""},
        {"abc", L"abc"},
        {"\xC3\xA9", L"\u00e9"},
        {"\xF0\x9F\x98\x80!", L"\U0001F600!"},
        {"a\xE2\x82", L"a"},       // truncated sequence
        {"x\xC0\x80y", L"x"},      // overlong form
        {"\xFF", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bytes(c.text));
        wchar_t* out = reinterpret_cast<wchar_t*>(1);
        UTF8ToUnicode(c.text, &out);
        EXPECT_EQ(Wide(out), Wide(c.expected));
        delete[] out;
    }
}

class LocaleConversionTest : public testing::Test
{
protected:
    // setlocale returns a pointer to storage that later calls may overwrite, so the name is copied
    // into a std::string.
    void SetUp() override { m_saved = std::setlocale(LC_CTYPE, nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, m_saved.c_str()); }

private:
    std::string m_saved;
};

TEST_F(LocaleConversionTest, FollowsTheCurrentLocale)
{
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    char* narrow = nullptr;
    UnicodeToMultiByte(L"plain", &narrow);
    EXPECT_EQ(Bytes(narrow), "plain");
    delete[] narrow;
    UnicodeToMultiByte(L"caf\u00e9", &narrow);
    // The C locale has no encoding for the accented letter, so the whole conversion fails and
    // gives null instead of a partial string.
    EXPECT_EQ(narrow, nullptr) << "not representable in the C locale";
    UnicodeToMultiByte(nullptr, &narrow);
    EXPECT_EQ(narrow, nullptr);

    wchar_t* wide = nullptr;
    MultiByteToUnicode("plain", &wide);
    EXPECT_EQ(Wide(wide), L"plain");
    delete[] wide;
    MultiByteToUnicode(nullptr, &wide);
    EXPECT_EQ(wide, nullptr);

    // Without a C.UTF-8 locale the rest is skipped; TearDown still restores the saved locale.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale";
    UnicodeToMultiByte(L"caf\u00e9", &narrow);
    EXPECT_EQ(Bytes(narrow), "caf\xC3\xA9");
    delete[] narrow;
    MultiByteToUnicode("caf\xC3\xA9", &wide);
    EXPECT_EQ(Wide(wide), L"caf\u00e9");
    delete[] wide;
    MultiByteToUnicode("bad \xFF", &wide);
    // One invalid byte in UTF-8 input makes the whole conversion fail with null.
    EXPECT_EQ(wide, nullptr);
}

} // namespace
