/*
 * Checks CUtf8Path, which turns a wide path into UTF-8 bytes and reports through isValid() whether
 * that worked. It also checks the static isNameableName, which accepts a narrow name only when all
 * of its bytes form legal UTF-8 sequences.
 */
#include "portability/Utf8Path.h"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8Path, EncodesUtf8WhateverTheLocale)
{
    const CUtf8Path accented(L"caf\u00e9");
    ASSERT_TRUE(accented.isValid());
    EXPECT_EQ(std::string("caf\xC3\xA9"), accented.c_str());

    const CUtf8Path cjk(L"\u6587\u4ef6");
    ASSERT_TRUE(cjk.isValid());
    EXPECT_EQ(std::string("\xE6\x96\x87\xE4\xBB\xB6"), cjk.c_str());
}

TEST(Utf8Path, SurrogateOrNullPathIsInvalid)
{
    const wchar_t withSurrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    EXPECT_FALSE(CUtf8Path(withSurrogate).isValid());
    // An invalid path has no string: c_str() gives null rather than a partial conversion.
    EXPECT_EQ(nullptr, CUtf8Path(withSurrogate).c_str());
    EXPECT_FALSE(CUtf8Path(nullptr).isValid());
    // An empty path is valid; only a null pointer or a character that cannot be converted makes a
    // path invalid.
    EXPECT_TRUE(CUtf8Path(L"").isValid());
}

TEST(Utf8Path, OnlyCleanNamesAreNameable)
{
    const struct {
        const char* name;
        bool nameable;
    } cases[] = {
        {"abc.txt", true},
        {"caf\xC3\xA9", true},
        {"\xE6\x96\x87\xE4\xBB\xB6", true},
        {"", true},
        {"abc\xFF.txt", false},       // would be shortened to "abc"
        {"\xC0\x80", false},          // overlong NUL
        {"\xED\xA0\x80", false},      // encoded surrogate
        {"ab\xE6\x96", false},        // truncated sequence
        {"\x80start", false},         // stray continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.nameable, CUtf8Path::isNameableName(c.name));
    }
    EXPECT_FALSE(CUtf8Path::isNameableName(nullptr));
}
