/*
 * Runs the same table check against Tonvar's texts, then points each version variable at another
 * text and back, checking that the matching function follows each value.
 */
#include "buildinfo/BuildInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct TextCase {
    const char* name;
    const char* (*function)();
    const char* expected;
};

const TextCase kTexts[] = {
    {"buildString", buildString, "[:built 17:43:24 Jan 17 2011:]"},
    {"buildDate", buildDate, "17:43:24 Jan 17 2011"},
    {"buildVersion", buildVersion, "[:NORVO Technologies 10.2.555.1:]"},
    {"buildVersionNumber", buildVersionNumber, "10.2.555.1"},
    {"applicationVersion", applicationVersion, "10.2"},
};

TEST(TonvarBuildInfoTest, EachFunctionAnswersTonvarsTextAndTheSameTextTwice)
{
    for (const TextCase& text : kTexts) {
        SCOPED_TRACE(text.name);
        const char* first = text.function();
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first, text.expected);
        EXPECT_EQ(text.function(), first);
    }
}

struct Variable {
    const char* name;
    // Points at the global itself, so the test can reassign it.
    const char** variable;
    const char* (*function)();
};

// The version functions follow the variables rather than a copy made at start.
TEST(TonvarBuildInfoTest, VersionFunctionsAnswerTheCurrentValueOfTheirVariable)
{
    const Variable variables[] = {
        {"BUILD_ID", &BUILD_ID, buildVersion},
        {"BUILD_ID_NUM", &BUILD_ID_NUM, buildVersionNumber},
        {"APP_VERSION", &APP_VERSION, applicationVersion},
    };
    static const char kOther[] = "other";
    for (const Variable& entry : variables) {
        SCOPED_TRACE(entry.name);
        // Restoring from this saved pointer lets later tests in the program see Tonvar's real
        // text; a failing EXPECT does not leave the loop, so the restore still runs.
        const char* saved = *entry.variable;
        *entry.variable = kOther;
        // Comparing pointers proves the function returns the variable's present value itself, not
        // a copy made earlier.
        EXPECT_EQ(entry.function(), kOther);
        *entry.variable = saved;
        EXPECT_EQ(entry.function(), saved);
    }
}

} // namespace
