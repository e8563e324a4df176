/*
 * Checks that HtmlEscape turns <, >, &, the double quote and the single quote into entities,
 * escapes an entity that is already there a second time, and leaves other ASCII text and non-ASCII
 * characters, even those outside the Basic Multilingual Plane, as they are.
 */
#include "startwindow/HtmlEscape.h"

#include <gtest/gtest.h>

TEST(HtmlEscape, TurnsMarkupCharactersIntoEntitiesAndKeepsTheRest)
{
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"", ""},
        {"10.2.4", "10.2.4"},
        {"<b>", "&lt;b&gt;"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"it's", "it&#39;s"},
        {"\" onclick=\"x", "&quot; onclick=&quot;x"},
        {"/home/u/50% off.quillo", "/home/u/50% off.quillo"},
    };
    for (const auto& c : cases) {
        // The trace names the row's input, so a failure shows which of the table's rows went
        // wrong.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HtmlEscape(QString::fromUtf8(c.text)), QString::fromUtf8(c.escaped));
    }
}

TEST(HtmlEscape, KeepsNonAsciiCharacters)
{
    const QString text = QStringLiteral("Nicht installiert \u00e9\u4e2d\U0001F600");
    EXPECT_EQ(HtmlEscape(text), text);
}
