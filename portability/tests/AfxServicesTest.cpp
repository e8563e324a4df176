/*
 * Checks the fixed texts AfxLoadString writes for the framework error ids, how it cuts them to the
 * caller's buffer, and the fixed answers of AtlIsValidAddress, AfxIsValidAddress and
 * AfxGetStaticModuleState.
 */
#include "portability/AfxServices.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AfxLoadString, TextsOfTheFrameworkErrorIds)
{
    struct Case
    {
        unsigned id;
        const wchar_t* text;
    };
    // Only 0xF021 to 0xF025 have their own texts; the ids on either side and 0 give "Unknown
    // error". The return value is the length without the terminator.
    const Case cases[] = {
        {0xF021, L"Operation not supported"},
        {0xF022, L"Resource not found"},
        {0xF023, L"Out of memory"},
        {0xF024, L"User cannot perform operation"},
        {0xF025, L"Invalid argument"},
        {0xF020, L"Unknown error"},
        {0xF026, L"Unknown error"},
        {0, L"Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        wchar_t buffer[64];
        EXPECT_EQ(AfxLoadString(c.id, buffer, 64), static_cast<int>(std::wcslen(c.text)));
        EXPECT_EQ(std::wstring(buffer), c.text);
    }
}

TEST(AfxLoadString, CutsTheTextToTheBuffer)
{
    struct Case
    {
        unsigned size;
        const wchar_t* expected;
    };
    // At most size - 1 characters are kept, plus the terminator: 13 keeps "Out of memor", 14 keeps
    // all 13 characters, and 1 gives the empty string with a result of 0.
    const Case cases[] = {
        {5, L"Out "}, {1, L""}, {13, L"Out of memor"}, {14, L"Out of memory"}, {200, L"Out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        wchar_t buffer[256];
        // Filled with '#', so any write past the terminator shows at the index after it.
        std::wmemset(buffer, L'#', 256);
        EXPECT_EQ(AfxLoadString(0xF023, buffer, c.size), static_cast<int>(std::wcslen(c.expected)));
        EXPECT_EQ(std::wstring(buffer), c.expected);
        EXPECT_EQ(buffer[std::wcslen(c.expected) + 1], L'#') << "wrote past the terminator";
    }
}

TEST(AfxLoadString, ASizeOfZeroWritesNothing)
{
    wchar_t buffer[2] = {L'#', L'#'};
    // With no room even for a terminator, the buffer is left exactly as it was.
    EXPECT_EQ(AfxLoadString(0xF023, buffer, 0), 0);
    EXPECT_EQ(buffer[0], L'#');
}

// Only a null pointer is refused, whatever the size or the write flag; a 1 MiB range over one int
// still passes.
TEST(AfxIsValidAddress, OnlyNullIsInvalid)
{
    int value = 0;
    EXPECT_TRUE(AtlIsValidAddress(&value, sizeof value, true));
    EXPECT_TRUE(AtlIsValidAddress(&value, 0, false));
    EXPECT_TRUE(AfxIsValidAddress(&value, 1 << 20));
    EXPECT_FALSE(AtlIsValidAddress(nullptr, sizeof value, false));
    EXPECT_FALSE(AfxIsValidAddress(nullptr, 0));
    EXPECT_EQ(AfxGetStaticModuleState(), nullptr);
}

} // namespace
