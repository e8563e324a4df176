/*
 * Checks the URL helpers. GetUrlProtocol finds a scheme at the very start of the text,
 * GetAppropriateProtocol maps an enum value to its prefix, and IsValidURL needs a known scheme
 * followed by more text. MakeValidHyperlink trims and repairs an address in place and reports
 * whether the result is valid. Each test walks a table in one loop, using the URL as the trace.
 */
#include "portability/UrlProtocol.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

namespace {

// Converts through QString only to give SCOPED_TRACE a narrow string.
std::string narrow(const wchar_t* text)
{
    return QString::fromWCharArray(text).toStdString();
}

TEST(GetUrlProtocol, FindsTheSchemeAtTheStartIgnoringCase)
{
    struct Case
    {
        const wchar_t* url;
        tagURLPROTOCOLS expected;
    };
    const Case cases[] = {
        {L"http://www.norvo.com", URLPROTOCOL_HTTP},
        {L"HTTPS://WWW.NORVO.COM", URLPROTOCOL_HTTPS},
        {L"https://", URLPROTOCOL_HTTPS},
        {L"ftp://files", URLPROTOCOL_FTP},
        {L"File:///tmp/a.htm", URLPROTOCOL_FILE},
        {L"mailto:support@norvo.com", URLPROTOCOL_MAILTO},
        {L"gopher://x", URLPROTOCOL_GOPHER},
        {L"nntp://x", URLPROTOCOL_NNTP},
        {L"telnet://x", URLPROTOCOL_TELNET},
        {L"news:comp.lang", URLPROTOCOL_NEWS},
        {L"wais://x", URLPROTOCOL_WAIS},
        {L"prospero://x", URLPROTOCOL_PROSPERO},
        {L"www.norvo.com", URLPROTOCOL_UNKNOWN},
        {L" http://x", URLPROTOCOL_UNKNOWN},
        {L"http:/x", URLPROTOCOL_UNKNOWN},
        {L"http", URLPROTOCOL_UNKNOWN},
        {L"", URLPROTOCOL_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.url));
        EXPECT_EQ(GetUrlProtocol(c.url), c.expected);
    }
}

TEST(GetAppropriateProtocol, WritesThePrefixOfTheScheme)
{
    const wchar_t* const expected[] = {
        L"http://",   L"file://",   L"mailto://", L"ftp://",  L"gopher://",  L"nntp://",
        L"telnet://", L"news:",     L"wais://",   L"http://", L"https://",   L"prospero://",
    };
    for (int protocol = 0; protocol < 12; ++protocol) {
        SCOPED_TRACE(protocol);
        EXPECT_EQ(std::wstring(GetAppropriateProtocol(static_cast<tagURLPROTOCOLS>(protocol))
                                   .GetString()),
                  expected[protocol]);
    }
    for (int protocol : {12, 100, -1}) {
        SCOPED_TRACE(protocol);
        EXPECT_EQ(std::wstring(GetAppropriateProtocol(static_cast<tagURLPROTOCOLS>(protocol))
                                   .GetString()),
                  L"http://");
    }
}

TEST(IsValidURL, NeedsAKnownSchemeAndMoreThanItsPrefix)
{
    struct Case
    {
        const wchar_t* url;
        bool expected;
    };
    // A URL that consists of only its scheme prefix is invalid in any letter case, "news:"
    // included.
    const Case cases[] = {
        {L"http://www.norvo.com", true},
        {L"http://", false},
        {L"HTTP://", false},
        {L"https://", false},
        {L"mailto://", false},
        {L"news:", false},
        {L"news:comp.lang", true},
        {L"www.norvo.com", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.url));
        EXPECT_EQ(IsValidURL(c.url), c.expected);
    }
}

TEST(MakeValidHyperlink, CompletesAddressesWithoutAScheme)
{
    struct Case
    {
        const wchar_t* url;
        bool valid;
        const wchar_t* after;
    };
    const Case cases[] = {
        {L"www.norvo.com", true, L"http://www.norvo.com"},
        {L"WWW.NORVO.COM", true, L"http://WWW.NORVO.COM"},
        {L"norvo.com/support", true, L"http://norvo.com/support"},
        {L"norvo.com\\support", true, L"http://norvo.com/support"},
        {L"  http://norvo.com \n", true, L"http://norvo.com"},
        {L"HTTPS:\\\\norvo.com\\a", true, L"HTTPS://norvo.com/a"},
        {L"mailto:support@norvo.com", true, L"mailto:support@norvo.com"},
        {L"word", false, L"word"},
        {L"foo://norvo.com", false, L"foo://norvo.com"},
        {L"http://", false, L"http://"},
        {L" HTTP:// ", false, L"HTTP://"},
        {L"   ", false, L""},
        {L"", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.url));
        CAtlString url(c.url);
        // MakeValidHyperlink changes url in place, so its return value and the new text are
        // checked separately.
        EXPECT_EQ(MakeValidHyperlink(url), c.valid);
        EXPECT_EQ(std::wstring(url.GetString()), c.after);
    }
}

} // namespace
