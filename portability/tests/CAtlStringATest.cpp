/*
 * Exercises the narrow string class through gtest cases, most of them table-driven: each row pairs
 * a named operation or a constructed value with the bytes it should yield, and a loop checks every
 * row under SCOPED_TRACE so a failure names its row. The helpers str and refs read the stored
 * bytes by length and the block's reference count. The sharing tests use the count to prove
 * copy-on-write. File-scope objects built during static initialisation check that the shared empty
 * block is usable before any test runs. The conversion tests pin down which wide-to-narrow paths
 * encode UTF-8 and which keep only the low byte of each character.
 */
#include "portability/CAtlStringA.h"

#include "portability/tests/LocaleGuard.h"

#include <QString>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// These objects are built before main, in no fixed order relative to the library's own statics, so
// they hold the values the first test expects only if the empty block is already in place by then.
const CAtlStringA g_staticEmptyCopy(AfxGetEmptyStringA());
// Captured right after the copy above; the test expects -1, so copying the empty block did not
// raise its count.
const int g_staticEmptyCount = _afxInitDataA.header.nRefs;
const CAtlStringA g_staticText = CAtlStringA("early") + " bird";

// Builds from the pointer and the stored length rather than stopping at the first NUL, so bytes
// after an embedded NUL stay visible, as the MakeReverse check needs.
std::string str(const CAtlStringA& s)
{
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

std::wstring wstr(const CAtlString& s)
{
    return std::wstring(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// Reads the count of the block behind s: 1 when the block is private, 2 or more when copies share
// it, and -1 for the empty block.
int refs(const CAtlStringA& s)
{
    return s.GetData()->nRefs;
}

TEST(CAtlStringAStatics, EmptyBlockIsReadyDuringStaticInitialisation)
{
    EXPECT_EQ(-1, g_staticEmptyCount);
    EXPECT_EQ(_afxDataANil, g_staticEmptyCopy.GetData());
    EXPECT_EQ("early bird", str(g_staticText));
    // The nil character array must read as an empty C string.
    EXPECT_STREQ("", afxChANil);
}

// A copy first shares the block (same pointer, count 2); SetAt on the copy detaches it before
// writing, so afterwards each string owns a block with count 1 and the original still reads
// "shared".
TEST(CAtlStringASharing, CopiesShareAndWritesSeparate)
{
    CAtlStringA original("shared");
    {
        CAtlStringA copy(original);
        EXPECT_EQ(original.GetString(), copy.GetString());
        EXPECT_EQ(2, refs(original));
        copy.SetAt(0, 'S');
        EXPECT_EQ("shared", str(original));
        EXPECT_EQ("Shared", str(copy));
        EXPECT_EQ(1, refs(original));
        EXPECT_EQ(1, refs(copy));
    }
    {
        // Copying an empty string keeps pointing at the shared empty block instead of allocating.
        CAtlStringA empty;
        CAtlStringA copy(empty);
        EXPECT_EQ(_afxDataANil, copy.GetData());
    }
    // After those copies leave scope the empty block still holds -1, so neither copying nor
    // destroying touched its count.
    EXPECT_EQ(-1, _afxInitDataA.header.nRefs);

    // While the buffer is locked a copy gets its own block, so writes through buffer cannot reach
    // it; once unlocked, a new copy shares the same pointer again.
    char* buffer = original.LockBuffer();
    CAtlStringA copyOfLocked(original);
    EXPECT_NE(buffer, copyOfLocked.GetString());
    original.UnlockBuffer();
    CAtlStringA copyOfUnlocked(original);
    EXPECT_EQ(buffer, copyOfUnlocked.GetString());
}

// Each row starts from a fresh original and a copy sharing its block, applies one mutating call to
// the copy, then checks that the original's text is unchanged and its count is back to 1, which
// shows the copy detached before writing.
TEST(CAtlStringASharing, EveryModificationLeavesTheOtherCopyAlone)
{
    const struct {
        const char* name;
        std::function<void(CAtlStringA&)> modify;
    } cases[] = {
        {"SetAt", [](CAtlStringA& s) { s.SetAt(0, 'J'); }},
        {"Insert", [](CAtlStringA& s) { s.Insert(0, "x"); }},
        {"Delete", [](CAtlStringA& s) { s.Delete(0, 2); }},
        {"Replace char", [](CAtlStringA& s) { s.Replace('l', 'L'); }},
        {"Replace text", [](CAtlStringA& s) { s.Replace("World", "There"); }},
        {"Remove", [](CAtlStringA& s) { s.Remove('o'); }},
        {"MakeUpper", [](CAtlStringA& s) { s.MakeUpper(); }},
        {"MakeReverse", [](CAtlStringA& s) { s.MakeReverse(); }},
        {"TrimLeft", [](CAtlStringA& s) { s.TrimLeft("He"); }},
        {"append", [](CAtlStringA& s) { s += "!"; }},
        {"GetBuffer", [](CAtlStringA& s) { s.GetBuffer(40)[0] = '#'; }},
        {"Format", [](CAtlStringA& s) { s.Format("%d", 5); }},
        {"Empty", [](CAtlStringA& s) { s.Empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CAtlStringA original("Hello, World");
        CAtlStringA copy(original);
        c.modify(copy);
        EXPECT_EQ("Hello, World", str(original));
        EXPECT_EQ(1, refs(original));
    }
}

// ---- The three ways from wide text to bytes -------------------------------

TEST(CAtlStringAConversion, WideTextBecomesUtf8LowBytesOrNothing)
{
    const struct {
        const char* name;
        CAtlStringA value;
        std::string expected;
    } cases[] = {
        {"wide pointer: UTF-8", CAtlStringA(L"caf\u00e9"), "caf\xC3\xA9"},
        {"wide pointer above the BMP", CAtlStringA(L"\U0001F600"), "\xF0\x9F\x98\x80"},
        {"huge value: U+FFFD", CAtlStringA(L"\x7FFFFFFF"), "\xEF\xBF\xBD"},
        {"wide pointer with a surrogate: empty", CAtlStringA(L"ab\xD800"), ""},
        {"wide NULL", CAtlStringA(static_cast<const wchar_t*>(nullptr)), ""},
        {"wide string object: low bytes", CAtlStringA(CAtlString(L"caf\u00e9")), "caf\xE9"},
        {"wide string object stops at NUL", CAtlStringA(CAtlString(L"a\0b", 3)), "a"},
        {"counted wide text: low bytes", CAtlStringA(L"\u0141\u00e9x", 2), "\x41\xE9"},
        {"repeated wide char: low byte", CAtlStringA(L'\u01e9', 2), "\xE9\xE9"},
        {"QString: UTF-8", CAtlStringA(QString::fromUtf8("\xC3\xA9")), "\xC3\xA9"},
        {"empty QString", CAtlStringA(QString()), ""},
        {"counted narrow", CAtlStringA("abcdef", 3), "abc"},
        {"counted negative", CAtlStringA("abc", -1), ""},
        {"repeated", CAtlStringA('z', 3), "zzz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, str(c.value));
        // Construction reserves no spare room: the allocated length equals the stored length in
        // every row.
        EXPECT_EQ(c.value.GetLength(), c.value.GetAllocLength());
    }
}

TEST(CAtlStringAConversion, AssignmentFromWideTextKeepsLowBytes)
{
    // Assignment from wide text, a wide string or a wide char keeps the low byte of each
    // character, so U+0142 stores 0x42; assignment from a QString instead stores its UTF-8 bytes,
    // so the three bytes come back unchanged.
    CAtlStringA s;
    s = L"caf\u00e9"; // unlike the constructor: not UTF-8
    EXPECT_EQ("caf\xE9", str(s));
    s = CAtlString(L"\u00ff!");
    EXPECT_EQ("\xFF!", str(s));
    s = L'\u0142';
    EXPECT_EQ("\x42", str(s));
    s = QString::fromUtf8("\xE2\x82\xAC");
    EXPECT_EQ("\xE2\x82\xAC", str(s));
    s = QString();
    EXPECT_TRUE(s.IsEmpty());
}

// Converting to the wide string decodes UTF-8, turning two bytes into one character, whereas the
// QString conversion reads each byte as Latin-1 and stops at the first NUL.
TEST(CAtlStringAConversion, BackToWideAndToQString)
{
    const CAtlStringA utf8("\xC3\xA9");
    EXPECT_EQ(L"\u00e9", wstr(static_cast<CAtlString>(utf8)));
    const CAtlString implicitWide = utf8;
    EXPECT_EQ(L"\u00e9", wstr(implicitWide));

    // Latin-1: UTF-8 does not survive.
    const QString q = utf8;
    ASSERT_EQ(2, q.size());
    EXPECT_EQ(QChar(0xC3), q[0]);
    EXPECT_EQ(QChar(0xA9), q[1]);
    EXPECT_EQ(QString("a"), static_cast<QString>(CAtlStringA("a\0b", 3)));
}

// ---- Concatenation and comparison -----------------------------------------

TEST(CAtlStringAConcatenation, WideOperandsContributeLowBytes)
{
    const CAtlStringA ab("ab");
    const CAtlString wide(L"\u00e9");
    const struct {
        const char* name;
        CAtlStringA value;
        std::string expected;
    } cases[] = {
        {"A + A", ab + CAtlStringA("cd"), "abcd"},
        {"A + wide string", ab + wide, "ab\xE9"},
        {"wide string + A", wide + ab, "\xE9" "ab"},
        {"A + char", ab + 'c', "abc"},
        {"char + A", 'c' + ab, "cab"},
        {"A + wchar_t", ab + L'\u0163', "ab\x63"},
        {"wchar_t + A", L'\u00e9' + ab, "\xE9" "ab"},
        {"A + text", ab + "cd", "abcd"},
        {"text + A", "cd" + ab, "cdab"},
        {"A + wide text", ab + L"\u00e9", "ab\xE9"},
        {"wide text + A", L"\u00e9" + ab, "\xE9" "ab"},
        {"A + NULL", ab + static_cast<const char*>(nullptr), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, str(c.value));
        EXPECT_EQ(c.value.GetLength(), c.value.GetAllocLength());
    }

    // The same low-byte rule holds for += with wide text, a wide char and a wide string, giving
    // 0xE9, 0xFF and 0xE9.
    CAtlStringA s("x");
    s += L"\u00e9";
    s += L'\u00ff';
    s += wide;
    s += 'y';
    // The count limits the copy to the first byte of "zzz".
    s.Append("zzz", 1);
    s.Append(CAtlStringA("!"));
    EXPECT_EQ("x\xE9\xFF\xE9yz!", str(s));
    s += QString::fromUtf8("\xC3\xA9"); // UTF-8, as in assignment
    EXPECT_EQ("x\xE9\xFF\xE9yz!\xC3\xA9", str(s));
}

// Unlike concatenation, comparison encodes wide text as UTF-8 first, so the three-character wide
// text equals these five bytes. Collate is case-sensitive unless false is passed, and byte order
// puts "Apple" before "apple" because 'A' sorts below 'a'.
TEST(CAtlStringAComparison, WideTextsCompareAsUtf8)
{
    const CAtlStringA s("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(0, s.Compare(L"\u00e9t\u00e9"));
    EXPECT_TRUE(s == L"\u00e9t\u00e9");
    EXPECT_TRUE(L"\u00e9t\u00e9" == s);
    EXPECT_TRUE(s != "x");
    const CAtlStringA apple("Apple");
    EXPECT_EQ(0, apple.CompareNoCase("aPPLE"));
    EXPECT_EQ(0, apple.CollateNoCase(L"APPLE"));
    EXPECT_EQ(0, apple.Collate(CAtlStringA("apple"), false));
    EXPECT_NE(0, apple.Collate("apple"));
    EXPECT_TRUE(apple < "apple");
    EXPECT_TRUE("apple" >= apple);
    EXPECT_TRUE(apple > L"Aardvark");
    EXPECT_TRUE(L"Aardvark" < apple);
    EXPECT_TRUE(apple <= CAtlStringA("Apple"));
}

// ---- Search and extraction -------------------------------------------------

TEST(CAtlStringASearch, FindAnswersByTheRulesOfEachForm)
{
    // A negative start or one at or past the end gives -1. Empty text is found at the start index,
    // so Find("", 4) is 4, but not at the end index 6.
    const CAtlStringA s("abcabc");
    const struct {
        const char* name;
        int result;
        int expected;
    } cases[] = {
        {"char", s.Find('b'), 1},
        {"char from start", s.Find('b', 2), 4},
        {"char negative start", s.Find('a', -1), -1},
        {"char beyond", s.Find('a', 6), -1},
        {"text", s.Find("ca"), 2},
        {"empty text gives the start", s.Find(""), 0},
        {"empty text from 4", s.Find("", 4), 4},
        {"empty text at the end", s.Find("", 6), -1},
        {"text negative start", s.Find("a", -3), -1},
        {"string", s.Find(CAtlStringA("bc"), 3), 4},
        {"FindOneOf", s.FindOneOf("xc"), 2},
        {"FindOneOf string", s.FindOneOf(CAtlStringA("b")), 1},
        {"FindOneOf on empty", CAtlStringA().FindOneOf("a"), -1},
        {"ReverseFind", s.ReverseFind('b'), 4},
        {"ReverseFind missing", s.ReverseFind('z'), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.result);
    }
    // SpanIncluding returns the leading run of bytes found in the set, SpanExcluding the leading
    // run not in it; an empty set gives an empty span.
    EXPECT_EQ("abc", str(CAtlStringA("abc123").SpanIncluding("cba")));
    EXPECT_EQ("abc", str(CAtlStringA("abc123").SpanExcluding("321")));
    EXPECT_EQ("", str(CAtlStringA("abc").SpanIncluding("")));
}

TEST(CAtlStringAExtraction, ClampedLikeTheWideString)
{
    // Mid clamps a negative start to 0 without shortening the count, so Mid(-3, 2) gives "ab";
    // Mid(2, INT_MAX) still gives "c", and Right over the whole text shares the original block.
    const CAtlStringA s("abc");
    EXPECT_EQ("ab", str(s.Mid(-3, 2)));
    EXPECT_EQ("", str(s.Mid(10)));
    EXPECT_EQ("c", str(s.Mid(2, INT_MAX)));
    EXPECT_EQ("", str(s.Left(-1)));
    EXPECT_EQ("bc", str(s.Right(2)));
    EXPECT_EQ(s.GetString(), s.Right(3).GetString());
}

TEST(CAtlStringATokenize, NarrowAndWideDelimiters)
{
    // Each call returns a token and moves pos past the delimiter after it, or sets it to -1 when
    // nothing but delimiters remain. A wide delimiter is matched as UTF-8, so in "x", two bytes,
    // "y", two bytes, "z" the tokens end at byte offsets 3 and 6. A negative start or one past the
    // end gives an empty token and -1.
    const struct {
        const char* text;
        std::function<CAtlStringA(const CAtlStringA&, int&)> tokenize;
        int start;
        std::vector<std::pair<std::string, int>> tokens;
    } cases[] = {
        {"a,b", [](const CAtlStringA& s, int& p) { return s.Tokenize(",", p); }, 0,
         {{"a", 2}, {"b", -1}}},
        {"a,,", [](const CAtlStringA& s, int& p) { return s.Tokenize(",", p); }, 0, {{"a", -1}}},
        {",,,", [](const CAtlStringA& s, int& p) { return s.Tokenize(",", p); }, 0, {{"", -1}}},
        {"x\xC3\xA9y\xC3\xA9z", [](const CAtlStringA& s, int& p) { return s.Tokenize(L"\u00e9", p); }, 0,
         {{"x", 3}, {"y", 6}, {"z", -1}}},
        {"a,b", [](const CAtlStringA& s, int& p) { return s.Tokenize(",", p); }, -1, {{"", -1}}},
        {"a,b", [](const CAtlStringA& s, int& p) { return s.Tokenize(L",", p); }, 7, {{"", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.start));
        const CAtlStringA s(c.text);
        std::vector<std::pair<std::string, int>> tokens;
        int pos = c.start;
        do {
            const CAtlStringA token = c.tokenize(s, pos);
            tokens.emplace_back(str(token), pos);
        } while (pos != -1 && tokens.size() < 10);
        EXPECT_EQ(c.tokens, tokens);
    }
}

// ---- Modification ---------------------------------------------------------

TEST(CAtlStringAModification, EditsAndTheirResults)
{
    // Delete returns the length before the edit and clamps a negative index to 0, so Delete(-1, 2)
    // removes the first two bytes; Insert returns the new length, Replace the number of
    // replacements and Remove the number removed. Replace scans left to right without overlap:
    // "aaa" with "aa" to "b" gives one match, "ba".
    const struct {
        const char* name;
        const char* text;
        std::function<int(CAtlStringA&)> edit;
        int result;
        std::string expected;
    } cases[] = {
        {"Delete returns the old length", "abcd", [](CAtlStringA& s) { return s.Delete(1, 99); }, 4, "a"},
        {"Delete INT_MAX", "abcd", [](CAtlStringA& s) { return s.Delete(1, INT_MAX); }, 4, "a"},
        {"Delete negative index", "abcd", [](CAtlStringA& s) { return s.Delete(-1, 2); }, 4, "cd"},
        {"Insert char", "ac", [](CAtlStringA& s) { return s.Insert(1, 'b'); }, 3, "abc"},
        {"Insert beyond", "ab", [](CAtlStringA& s) { return s.Insert(INT_MAX, "cd"); }, 4, "abcd"},
        {"Replace", "aaa", [](CAtlStringA& s) { return s.Replace("aa", "b"); }, 1, "ba"},
        {"Replace empty old", "abc", [](CAtlStringA& s) { return s.Replace("", "x"); }, 0, "abc"},
        {"Replace char", "a.b.c", [](CAtlStringA& s) { return s.Replace('.', '/'); }, 2, "a/b/c"},
        {"Remove", "banana", [](CAtlStringA& s) { return s.Remove('n'); }, 2, "baaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlStringA s(c.text);
        EXPECT_EQ(c.result, c.edit(s));
        EXPECT_EQ(c.expected, str(s));
    }
}

TEST(CAtlStringAModification, TrimsCaseAndReverse)
{
    // Trim with no argument strips whitespace from both ends; the char and set forms strip only
    // the bytes named, and an empty set strips nothing.
    CAtlStringA s(" \tab \n");
    s.Trim();
    EXPECT_EQ("ab", str(s));
    CAtlStringA set("xxabyx");
    set.TrimLeft('x');
    EXPECT_EQ("abyx", str(set));
    set.TrimRight("xy");
    EXPECT_EQ("ab", str(set));
    set.TrimLeft("");
    EXPECT_EQ("ab", str(set));

    CAtlStringA mixed("aB\xE9z");
    mixed.MakeUpper();
    EXPECT_EQ("AB\xE9Z", str(mixed)); // an unmapped byte stays
    mixed.MakeLower();
    EXPECT_EQ("ab\xE9z", str(mixed));

    // The count stores all six bytes, NUL included, so the effect of MakeReverse on the bytes
    // after the NUL can be checked.
    CAtlStringA withNul("abc\0de", 6);
    withNul.MakeReverse(); // only the bytes before the NUL
    EXPECT_EQ(std::string("cba\0de", 6), str(withNul));
}

// ---- Buffer access and formatting ------------------------------------------

TEST(CAtlStringABuffer, ReleaseBufferAlwaysKeepsTheStoredLength)
{
    // Writing "xy" through the buffer leaves the stored length at 6, and the terminator at index 6
    // is still in place.
    CAtlStringA s("abcdef");
    strcpy(s.GetBuffer(10), "xy");
    s.ReleaseBuffer();
    EXPECT_EQ(6, s.GetLength());
    EXPECT_EQ('\0', s.GetString()[6]);

    CAtlStringA empty;
    strcpy(empty.GetBuffer(10), "hello");
    empty.ReleaseBuffer(); // not recounted, unlike the wide string
    EXPECT_EQ(0, empty.GetLength());

    CAtlStringA counted;
    strcpy(counted.GetBuffer(10), "hello");
    counted.ReleaseBuffer(4);
    EXPECT_EQ("hell", str(counted));
    // ReleaseBuffer(99) on a ten-character block sets the length to 10, not 99.
    counted.ReleaseBuffer(99);
    EXPECT_EQ(10, counted.GetLength()); // clamped to the block

    CAtlStringA setLength;
    // GetBufferSetLength sets the length to 3 at once, so the copied bytes count without a
    // ReleaseBuffer; Truncate then shortens to 1 and FreeExtra shrinks the block to match.
    memcpy(setLength.GetBufferSetLength(3), "xyz", 3);
    EXPECT_EQ("xyz", str(setLength));
    setLength.Truncate(1);
    EXPECT_EQ("x", str(setLength));
    setLength.FreeExtra();
    EXPECT_EQ(1, setLength.GetAllocLength());
}

TEST(CAtlStringAFormat, FormatsWithoutRewriting)
{
    // Rows are checked against an expected string built from the same longText, so output past 256
    // bytes is checked as a whole; %s and %ls keep their printf meaning of narrow and wide text.
    const std::string longText(300, 'n');
    const struct {
        const char* name;
        std::function<void(CAtlStringA&)> format;
        std::string expected;
    } cases[] = {
        {"%s takes narrow text", [](CAtlStringA& s) { s.Format("<%s>", "caf\xC3\xA9"); }, "<caf\xC3\xA9>"},
        {"%ls takes wide text", [](CAtlStringA& s) { s.Format("<%ls>", L"abc"); }, "<abc>"},
        {"%%s is a literal", [](CAtlStringA& s) { s.Format("%%s"); }, "%s"},
        {"longer than 256", [&](CAtlStringA& s) { s.Format("%s|%d|%s", longText.c_str(), 42, "end"); },
         longText + "|42|end"},
        {"AppendFormat", [](CAtlStringA& s) { s.AppendFormat("+%03d", 7); }, "start+007"},
        {"AppendFormat longer than 256", [&](CAtlStringA& s) { s.AppendFormat("%s", longText.c_str()); },
         "start" + longText},
        {"NULL format", [](CAtlStringA& s) { s.Format(nullptr); }, "start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlStringA s("start");
        c.format(s);
        EXPECT_EQ(c.expected, str(s));
    }
}

TEST(CAtlStringAHelpers, ElementFunctionsAndStrlen)
{
    // Raw aligned storage holds no objects until ConstructElements builds empty strings in place;
    // CopyElements then shares the source blocks (count 2) and DestructElements releases them
    // (count back to 1).
    alignas(CAtlStringA) unsigned char raw[2 * sizeof(CAtlStringA)];
    CAtlStringA* elements = reinterpret_cast<CAtlStringA*>(raw);
    ConstructElements(elements, 2);
    EXPECT_EQ(_afxDataANil, elements[0].GetData());
    const CAtlStringA source[2] = {CAtlStringA("a"), CAtlStringA("b")};
    CopyElements(elements, source, 2);
    EXPECT_EQ(2, refs(source[0]));
    DestructElements(elements, 2);
    EXPECT_EQ(1, refs(source[0]));
    EXPECT_EQ(0, CAtlStringA::SafeStrlen(nullptr));
    // AfxGetEmptyStringA hands back a reference to _afxPchANil itself, not a copy.
    EXPECT_EQ(&_afxPchANil, &AfxGetEmptyStringA());
}

} // namespace
