/*
 * Checks each build function against Entravo's expected text through one table, and checks that
 * the version number and date join into the help page's string.
 */
#include "buildinfo/BuildInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    const char* name;
    const char* (*function)();
    const char* expected;
};

const TextCase kTexts[] = {
    {"buildString", buildString, "[:built 17:38:27 Jan 17 2011:]"},
    {"buildDate", buildDate, "17:38:27 Jan 17 2011"},
    {"buildVersion", buildVersion, "[:NORVO Technologies 10.2.334.1:]"},
    {"buildVersionNumber", buildVersionNumber, "10.2.334.1"},
    {"applicationVersion", applicationVersion, "10.2"},
};

TEST(EntravoBuildInfoTest, EachFunctionAnswersEntravosTextAndTheSameTextTwice)
{
    for (const TextCase& text : kTexts) {
        SCOPED_TRACE(text.name);
        const char* first = text.function();
        // ASSERT ends the whole test on null, so EXPECT_STREQ never reads a null pointer.
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first, text.expected);
        // Comparing pointers, not contents, shows a second call answers the very same storage
        // rather than a fresh copy.
        EXPECT_EQ(text.function(), first);
    }
}

// The help page shows the number and the date joined with nothing between.
TEST(EntravoBuildInfoTest, NumberAndDateJoinIntoTheHelpPagesVersion)
{
    EXPECT_EQ(std::string(buildVersionNumber()) + buildDate(), "10.2.334.117:38:27 Jan 17 2011");
}

} // namespace
