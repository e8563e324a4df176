/*
 * Checks three helpers from LaunchCommand, each against a table of cases. FindProcessInListing
 * takes the process id from a ps-style listing. QuoteForShell and BuildBackgroundCommand
 * single-quote bytes and arguments into a shell command run in the background.
 * SplitLaunchArguments splits wide text at blanks, honouring double quotes. In every loop,
 * SCOPED_TRACE names the failing case.
 */
#include "launcher/LaunchCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One listing, the path looked for, and the id expected, with 0 when no id is found.
struct ListingCase {
    const char* name;
    std::string listing;
    const char* path;
    int expected;
};

TEST(LaunchCommandTest, TheProcessIdComesOnlyFromTheStartOfAWholeLineHoldingThePath)
{
    // Over 300 bytes long, so the path must be matched whole, not cut at a fixed length.
    const std::string longPath = "/opt/t/" + std::string(300, 'x') + "/Tool";
    const ListingCase cases[] = {
        {"header and one match", "  PID TTY      STAT   TIME COMMAND\n  412 ?        S      0:00 /bin/sh /a/Tool\n",
         "/a/Tool", 412},
        {"no match", "  412 ?        S      0:00 /bin/sh /a/Other\n", "/a/Tool", 0},
        {"last match wins", "  7 ? S 0:00 /a/Tool\n  9 ? S 0:00 /a/Tool -x\n", "/a/Tool", 9},
        {"a later line without a number keeps the found id",
         "  7 ? S 0:00 /a/Tool\ncontinued /a/Tool\n", "/a/Tool", 7},
        {"digits inside a line are no process id", "x 1234 /a/Tool\n", "/a/Tool", 0},
        {"a path longer than 259 bytes", "  31 ? S 0:00 /bin/sh " + longPath + "\n", longPath.c_str(), 31},
        {"a long line with the path after byte 259",
         "  32 ? S 0:00 /bin/sh " + std::string(400, 'a') + " 77 /a/Tool\n", "/a/Tool", 32},
        {"last line without a line feed", "  5 ? S 0:00 /a/Tool", "/a/Tool", 5},
        {"tabs before the number", "\t\t 6 /a/Tool\n", "/a/Tool", 6},
        {"a number too large", "  99999999999 /a/Tool\n", "/a/Tool", 0},
        {"empty listing", "", "/a/Tool", 0},
    };
    for (const ListingCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(FindProcessInListing(test.listing, test.path), test.expected);
    }
}

TEST(LaunchCommandTest, QuotingLeavesTheShellNothingToExpand)
{
    // Each result wraps the bytes in single quotes and writes each quote inside as '\'' (close,
    // escaped quote, reopen), so it's gives 'it'\''s'.
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"$HOME `x` $(y) ; | * \\ \n", "'$HOME `x` $(y) ; | * \\ \n'"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.bytes);
        EXPECT_EQ(QuoteForShell(test.bytes), test.expected);
    }
    // The empty argument stays an argument as '', the wide é comes out as its UTF-8 bytes, and "
    // &" ends the command.
    EXPECT_EQ(BuildBackgroundCommand("/a b/t", {CAtlString(L"x"), CAtlString(), CAtlString(L"\u00e9")}),
              "'/a b/t' 'x' '' '\xC3\xA9' &");
    EXPECT_EQ(BuildBackgroundCommand("open", {}), "'open' &");
}

TEST(LaunchCommandTest, SplittingKeepsEmptyQuotedArgumentsAndDropsBlankRuns)
{
    // Blank runs only separate arguments. A quoted pair gives an empty argument, an unclosed quote
    // runs to the end, quotes inside a word join its pieces ("a""b" gives ab), and a quoted tab is
    // kept.
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"", {}},
        {L"   \t ", {}},
        {L"\"\"", {L""}},
        {L"a \"\" b", {L"a", L"", L"b"}},
        {L"\"unclosed text", {L"unclosed text"}},
        {L"a\"\"b", {L"ab"}},
        {L"\"\t\"", {L"\t"}},
    };
    for (const auto& test : cases) {
        std::vector<std::wstring> got;
        // Copied into std::wstring so that whole vectors compare in EXPECT_EQ.
        for (const CAtlString& argument : SplitLaunchArguments(test.text))
            got.emplace_back(argument.GetString());
        EXPECT_EQ(got, test.expected);
    }
}

}  // namespace
