/*
 * Checks the wide-character number helpers: parsing with _wtoi and _wcstof, and formatting with
 * _itow in radix 8, 10 and 16, including the calls that return null without touching the buffer.
 */
#include "portability/UniCharUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Wtoi, ReadsTheBaseFromThePrefix)
{
    // The base comes from the prefix, so "010" is octal 8 and "0x1F" is 31. Leading spaces are
    // skipped, parsing stops at the first non-digit, and text without digits gives 0.
    const struct {
        const wchar_t* text;
        int value;
    } cases[] = {
        {L"42", 42}, {L"-17", -17}, {L"010", 8}, {L"0x1F", 31}, {L"  7z", 7}, {L"z", 0}, {L"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(c.value, _wtoi(c.text));
    }
}

TEST(Wcstof, ReadsAFloat)
{
    EXPECT_FLOAT_EQ(2.5f, _wcstof(L"2.5"));
    EXPECT_FLOAT_EQ(0.0f, _wcstof(L"x"));
}

TEST(Itow, FormatsTheThreeRadixes)
{
    // In radix 16 and 8 a negative value shows its 32-bit pattern, while radix 10 keeps the sign.
    // Twelve characters hold the longest results, which are eleven characters plus the NUL.
    const struct {
        int value;
        int radix;
        const wchar_t* text;
    } cases[] = {
        {255, 16, L"ff"},
        {-1, 16, L"ffffffff"},
        {-2147483647 - 1, 10, L"-2147483648"},
        {-1, 8, L"37777777777"},
        {8, 8, L"10"},
        {0, 10, L"0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        wchar_t buffer[12];
        EXPECT_EQ(buffer, _itow(c.value, buffer, c.radix));
        EXPECT_STREQ(c.text, buffer);
    }
}

TEST(Itow, RefusesOtherRadixesWithoutWriting)
{
    wchar_t buffer[12] = L"untouched";
    // Radix 2 and 0 are refused, and the buffer keeps its earlier text.
    EXPECT_EQ(nullptr, _itow(5, buffer, 2));
    EXPECT_EQ(nullptr, _itow(5, buffer, 0));
    EXPECT_STREQ(L"untouched", buffer);
    EXPECT_EQ(nullptr, _itow(5, nullptr, 10));
}

} // namespace
