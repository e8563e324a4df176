/*
 * Exercises the wide string class with gtest, mostly through tables whose rows name an operation,
 * its result and the expected text, each checked under SCOPED_TRACE. The helpers str and refs read
 * the text by stored length and the block's reference count. The sharing tests use them to show
 * copy-on-write: copies share one block and a mutation detaches first, empty strings point at one
 * shared block with count -1, and a locked buffer, which also shows -1, is not handed to copies.
 * Other groups fix the conversion rules (narrow text decodes as UTF-8, single narrow chars widen
 * as unsigned), index clamping, the Tokenize protocol, buffer access and formatting.
 */
#include "portability/CAtlString.h"

#include "portability/CAtlStringA.h"
#include "portability/tests/LocaleGuard.h"

#include <QString>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

// Built during static initialisation: the empty block must already be
// there, whatever the order in which files are initialised.
const CAtlString g_staticEmptyCopy(AfxGetEmptyString());
// Read before main right after g_staticEmptyCopy was copied from the empty string; the test
// expects -1, so that copy left the block's count alone.
const int g_staticEmptyCount = _afxInitData.header.nRefs;
const CAtlString g_staticText = CAtlString(L"early") + L" bird";

// Uses the stored length rather than the first NUL, so counted rows such as L"a\0b" keep their
// third character.
std::wstring str(const CAtlString& s)
{
    return std::wstring(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// The block's count: 1 when private, 2 or more when shared, and -1 for both the empty block and a
// locked buffer.
int refs(const CAtlString& s)
{
    return s.GetData()->nRefs;
}

TEST(CAtlStringStatics, EmptyBlockIsReadyDuringStaticInitialisation)
{
    EXPECT_EQ(-1, g_staticEmptyCount);
    EXPECT_EQ(_afxDataNil, g_staticEmptyCopy.GetData());
    EXPECT_EQ(L"early bird", str(g_staticText));
    // AfxGetEmptyString returns a string that sits on the nil block.
    EXPECT_EQ(_afxDataNil, AfxGetEmptyString().GetData());
    EXPECT_STREQ(L"", afxChNil);
}

// ---- Reference counting and copy-on-write ---------------------------------

TEST(CAtlStringSharing, EmptyStringsNeverTouchACount)
{
    {
        // Copying, default construction and assignment all leave these strings on the nil block;
        // the checks after the scope show that destroying them left its count at -1 and its length
        // at 0.
        CAtlString empty;
        CAtlString copy(empty);
        CAtlString assigned;
        assigned = copy;
        EXPECT_EQ(_afxDataNil, copy.GetData());
        EXPECT_EQ(_afxDataNil, assigned.GetData());
        EXPECT_EQ(-1, refs(copy));
    }
    EXPECT_EQ(-1, _afxInitData.header.nRefs);
    EXPECT_EQ(0, _afxInitData.header.nDataLength);
}

TEST(CAtlStringSharing, CopiesShareOneBlockUntilTheLastGoes)
{
    // One copy and one assignment raise the count from 1 to 3, self-assignment leaves it at 3, and
    // leaving the scope brings it back to 1.
    CAtlString original(L"shared");
    EXPECT_EQ(1, refs(original));
    {
        CAtlString copy(original);
        CAtlString assigned;
        assigned = original;
        EXPECT_EQ(original.GetString(), copy.GetString());
        EXPECT_EQ(original.GetString(), assigned.GetString());
        EXPECT_EQ(3, refs(original));
        assigned = assigned; // self-assignment changes nothing
        EXPECT_EQ(3, refs(original));
    }
    EXPECT_EQ(1, refs(original));
}

TEST(CAtlStringSharing, EveryModificationLeavesTheOtherCopyAlone)
{
    // Each row applies one mutation to a copy that shares the original's block. The loop then
    // checks that the original kept its text and its count dropped to 1, so the copy detached
    // before writing.
    const struct {
        const char* name;
        std::function<void(CAtlString&)> modify;
    } cases[] = {
        {"SetAt", [](CAtlString& s) { s.SetAt(0, L'J'); }},
        {"Insert", [](CAtlString& s) { s.Insert(0, L"x"); }},
        {"Delete", [](CAtlString& s) { s.Delete(0, 2); }},
        {"Replace char", [](CAtlString& s) { s.Replace(L'l', L'L'); }},
        {"Replace text", [](CAtlString& s) { s.Replace(L"World", L"There"); }},
        {"Remove", [](CAtlString& s) { s.Remove(L'o'); }},
        {"MakeUpper", [](CAtlString& s) { s.MakeUpper(); }},
        {"MakeLower", [](CAtlString& s) { s.MakeLower(); }},
        {"MakeReverse", [](CAtlString& s) { s.MakeReverse(); }},
        {"TrimLeft", [](CAtlString& s) { s.TrimLeft(L"He"); }},
        {"TrimRight", [](CAtlString& s) { s.TrimRight(L'd'); }},
        {"append in place", [](CAtlString& s) { s += L"!"; }},
        {"Empty", [](CAtlString& s) { s.Empty(); }},
        {"GetBuffer", [](CAtlString& s) { s.GetBuffer(40)[0] = L'#'; }},
        {"ReleaseBuffer", [](CAtlString& s) { s.ReleaseBuffer(3); }},
        {"Truncate", [](CAtlString& s) { s.Truncate(2); }},
        {"Format", [](CAtlString& s) { s.Format(L"%d", 5); }},
        {"AppendFormat", [](CAtlString& s) { s.AppendFormat(L"%d", 5); }},
        {"assign text", [](CAtlString& s) { s = L"other"; }},
        {"LockBuffer", [](CAtlString& s) { s.LockBuffer()[0] = L'#'; s.UnlockBuffer(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CAtlString original(L"Hello, World");
        CAtlString copy(original);
        // Stops the row if the copy did not share, since the later checks would then prove
        // nothing.
        ASSERT_EQ(2, refs(original));
        c.modify(copy);
        EXPECT_EQ(L"Hello, World", str(original));
        EXPECT_EQ(1, refs(original));
        // Rows such as Empty may leave the copy on the nil block, which has its own pointer and
        // count, so only a copy that still owns a block is checked for a separate pointer and
        // count 1.
        if (copy.GetData() != _afxDataNil) {
            EXPECT_NE(original.GetString(), copy.GetString());
            EXPECT_EQ(1, refs(copy));
        }
    }
}

TEST(CAtlStringSharing, LockedBufferIsNeverShared)
{
    // LockBuffer sets the count to -1; a copy then gets a fresh block with count 1 and the same
    // text. Assigning into the locked string and emptying it reuse the locked block, as the
    // unchanged pointer and count show. After UnlockBuffer the count returns to 1 and copies share
    // again.
    CAtlString locked(L"locked");
    wchar_t* buffer = locked.LockBuffer();
    EXPECT_EQ(-1, refs(locked));

    CAtlString copy(locked);
    EXPECT_NE(buffer, copy.GetString());
    EXPECT_EQ(1, refs(copy));
    EXPECT_EQ(L"locked", str(copy));

    // Assigning into a locked string copies into its own block.
    locked = CAtlString(L"other");
    EXPECT_EQ(buffer, locked.GetString());
    EXPECT_EQ(-1, refs(locked));
    EXPECT_EQ(L"other", str(locked));

    locked.Empty();
    EXPECT_EQ(buffer, locked.GetString());
    EXPECT_TRUE(locked.IsEmpty());

    locked = L"again";
    locked.UnlockBuffer();
    EXPECT_EQ(1, refs(locked));
    CAtlString shared(locked);
    EXPECT_EQ(locked.GetString(), shared.GetString());
    EXPECT_EQ(2, refs(locked));
}

TEST(CAtlStringSharing, EmptyLockedCopyRefersToTheEmptyBlock)
{
    // The string has a private eight-character block but no text; a copy of it, locked, lands on
    // the nil block rather than getting a block of its own.
    CAtlString s;
    s.GetBuffer(8);
    s.LockBuffer();
    CAtlString copy(s);
    EXPECT_EQ(_afxDataNil, copy.GetData());
    s.UnlockBuffer();
}

// ---- Construction and conversion ------------------------------------------

TEST(CAtlStringConstruction, FromNarrowTextDecodesUtf8)
{
    // A row with empty expected text must also sit on the nil block. The allocation follows the
    // input bytes, not the decoded characters: two bytes giving U+00E9 allocate 2, and "ab\xFF"
    // "cd" allocates 5 although decoding stops at the bad byte and keeps "ab". A zero or negative
    // count gives the nil block, and '\xE9' widens to U+00E9 rather than to a negative value.
    const struct {
        const char* name;
        CAtlString value;
        std::wstring expected;
        int allocLength;
    } cases[] = {
        {"ascii keeps its length", CAtlString("abc"), L"abc", 3},
        {"two bytes give one character", CAtlString("\xC3\xA9"), L"\u00e9", 2},
        {"decoding stops at a bad byte", CAtlString("ab\xFF" "cd"), L"ab", 5},
        {"truncated sequence", CAtlString("ab\xE2\x82"), L"ab", 4},
        {"NULL", CAtlString(static_cast<const char*>(nullptr)), L"", 0},
        {"counted", CAtlString("abcdef", 3), L"abc", 3},
        {"counted zero", CAtlString("abc", 0), L"", 0},
        {"counted negative", CAtlString("abc", -4), L"", 0},
        {"narrow string", CAtlString(CAtlStringA("\xE2\x82\xAC" "1")), L"\u20ac1", 4},
        {"wide counted with NUL", CAtlString(L"a\0b", 3), std::wstring(L"a\0b", 3), 3},
        {"wide counted negative", CAtlString(L"abc", -1), L"", 0},
        {"wide NULL", CAtlString(static_cast<const wchar_t*>(nullptr)), L"", 0},
        {"repeated", CAtlString(L'x', 3), L"xxx", 3},
        {"repeated negative", CAtlString(L'x', -3), L"", 0},
        {"high byte is unsigned", CAtlString('\xE9', 2), L"\u00e9\u00e9", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, str(c.value));
        EXPECT_EQ(c.allocLength, c.value.GetAllocLength());
        if (c.expected.empty()) {
            EXPECT_EQ(_afxDataNil, c.value.GetData());
        }
    }
}

TEST(CAtlStringConstruction, SingleBytesWidenAsUnsigned)
{
    // A narrow char widens through its unsigned value, so '\xFF' becomes U+00FF; the same rule
    // applies in +=, Find, ReverseFind and both sides of +.
    CAtlString s;
    s = '\xFF';
    EXPECT_EQ(L"\u00ff", str(s));
    s += '\x80';
    EXPECT_EQ(L"\u00ff\u0080", str(s));
    EXPECT_EQ(1, s.Find('\x80'));
    EXPECT_EQ(0, s.ReverseFind('\xFF'));
    EXPECT_EQ(L"a\u00e9", str(CAtlString(L"a") + '\xE9'));
    EXPECT_EQ(L"\u00e9a", str('\xE9' + CAtlString(L"a")));
}

TEST(CAtlStringConstruction, QStringRoundTripKeepsCharactersAboveTheBmp)
{
    // In the QString, U+1F600 takes two UTF-16 units, so four units hold three characters; the
    // conversion joins the pair into one character, and converting back reproduces q exactly.
    const QString q = QString::fromUtf8("a\xF0\x9F\x98\x80\xC3\xA9");
    ASSERT_EQ(4, q.size()); // one surrogate pair
    const CAtlString s(q);
    EXPECT_EQ(L"a\U0001F600\u00e9", str(s));
    EXPECT_EQ(q, static_cast<QString>(s));

    CAtlString assigned(L"old");
    assigned = QString();
    EXPECT_TRUE(assigned.IsEmpty());

    // The conversion out stops at the first NUL.
    EXPECT_EQ(QString("a"), static_cast<QString>(CAtlString(L"a\0b", 3)));
}

TEST(CAtlStringConstruction, NarrowAssignmentsDecodeUtf8)
{
    // Narrow assignment, += and counted Append all decode UTF-8; assigning a NULL pointer empties
    // the string, and Append("xyz", 2) takes two bytes.
    CAtlString s(L"previous");
    s = "caf\xC3\xA9";
    EXPECT_EQ(L"caf\u00e9", str(s));
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s = CAtlStringA("\xC3\xA9");
    EXPECT_EQ(L"\u00e9", str(s));
    s += "\xE2\x82\xAC";
    EXPECT_EQ(L"\u00e9\u20ac", str(s));
    s += CAtlStringA("!");
    EXPECT_EQ(L"\u00e9\u20ac!", str(s));
    s.Append("xyz", 2);
    EXPECT_EQ(L"\u00e9\u20ac!xy", str(s));
    s += QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(L"\u00e9\u20ac!xy\U0001F600", str(s));
}

// ---- Concatenation --------------------------------------------------------

TEST(CAtlStringConcatenation, ResultsHaveExactlyTheCombinedLength)
{
    // Narrow operands are decoded as UTF-8, and the loop checks that each result is allocated to
    // exactly its length.
    const CAtlString ab(L"ab");
    const struct {
        const char* name;
        CAtlString value;
        std::wstring expected;
    } cases[] = {
        {"string + string", ab + CAtlString(L"cd"), L"abcd"},
        {"string + wchar_t", ab + L'c', L"abc"},
        {"wchar_t + string", L'c' + ab, L"cab"},
        {"string + text", ab + L"cd", L"abcd"},
        {"text + string", L"cd" + ab, L"cdab"},
        {"string + NULL", ab + static_cast<const wchar_t*>(nullptr), L"ab"},
        {"string + utf8", ab + "\xC3\xA9", L"ab\u00e9"},
        {"utf8 + string", "\xC3\xA9" + ab, L"\u00e9ab"},
        {"empty + empty", CAtlString() + CAtlString(), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, str(c.value));
        EXPECT_EQ(c.value.GetLength(), c.value.GetAllocLength());
    }
}

TEST(CAtlStringConcatenation, AppendingGrowsExactlyOrUsesReservedRoom)
{
    // Appending without reserved room grows to the exact new length: 2 + 2 gives 4, then 5.
    CAtlString s(L"ab");
    s += L"cd";
    EXPECT_EQ(4, s.GetAllocLength());
    s += L'e';
    EXPECT_EQ(5, s.GetAllocLength());

    // GetBuffer(32) then ReleaseBuffer leaves 32 characters of room, so appending "fgh" stays in
    // the same block, as the unchanged pointer shows.
    wchar_t* reserved = s.GetBuffer(32);
    s.ReleaseBuffer();
    s += L"fgh";
    EXPECT_EQ(reserved, s.GetString());
    EXPECT_EQ(L"abcdefgh", str(s));

    s += s; // the source is the string itself
    EXPECT_EQ(L"abcdefghabcdefgh", str(s));
    // The source points into the block being appended to: at length 16, offset 14 holds "gh", so
    // the result grows to 18 characters.
    s.Append(s.GetString() + 14);
    EXPECT_EQ(L"abcdefghabcdefghgh", str(s));
    s.Append(L"xyz", 2);
    EXPECT_EQ(L"abcdefghabcdefghghxy", str(s));
}

// ---- Comparison -----------------------------------------------------------

TEST(CAtlStringComparison, CompareIsCaseSensitiveAndNoCaseFolds)
{
    // Compare works by code unit, so "Apple" sorts before "apple", and any text compares greater
    // than a NULL pointer. Collate with false and the NoCase forms ignore case.
    const CAtlString s(L"Apple");
    EXPECT_EQ(0, s.Compare(L"Apple"));
    EXPECT_LT(s.Compare(L"apple"), 0);
    EXPECT_EQ(0, s.CompareNoCase(L"aPPLE"));
    EXPECT_EQ(0, s.CollateNoCase(CAtlString(L"APPLE")));
    EXPECT_EQ(0, s.Collate(L"apple", false));
    EXPECT_NE(0, s.Collate(L"apple", true));
    EXPECT_GT(s.Compare(static_cast<const wchar_t*>(nullptr)), 0);
    EXPECT_TRUE(s == L"Apple");
    EXPECT_TRUE(L"Apple" == s);
    EXPECT_TRUE(s != CAtlString(L"apple"));
    EXPECT_TRUE(s < L"apple");
    EXPECT_TRUE(L"apple" > s);
    EXPECT_TRUE(s <= s);
    EXPECT_TRUE(s >= L"Apple");
    EXPECT_TRUE(CAtlString(L"\u00e9") > CAtlString(L"z")); // by code point
}

// ---- Search ---------------------------------------------------------------

TEST(CAtlStringSearch, FindAnswersByTheRulesOfEachForm)
{
    // A start that is negative, at the end or beyond it gives -1. Empty or NULL text is not found
    // at all. Narrow arguments are decoded as UTF-8 first, and a search stops at an embedded NUL
    // even though the stored length goes past it.
    const CAtlString s(L"abcabc");
    const struct {
        const char* name;
        int result;
        int expected;
    } cases[] = {
        {"char", s.Find(L'b'), 1},
        {"char from start", s.Find(L'b', 2), 4},
        {"char at the end", s.Find(L'c', 6), -1},
        {"char beyond the end", s.Find(L'a', 99), -1},
        {"char negative start", s.Find(L'a', -1), -1},
        {"narrow char", s.Find('c'), 2},
        {"text", s.Find(L"ca"), 2},
        {"text from start", s.Find(L"abc", 1), 3},
        {"empty text is not found", s.Find(L""), -1},
        {"NULL text", s.Find(static_cast<const wchar_t*>(nullptr)), -1},
        {"text negative start", s.Find(L"a", -2), -1},
        {"text beyond the end", s.Find(L"a", 7), -1},
        {"string", s.Find(CAtlString(L"bc"), 2), 4},
        {"utf8 text", CAtlString(L"x\u00e9y").Find("\xC3\xA9"), 1},
        {"FindOneOf", s.FindOneOf(L"xc"), 2},
        {"FindOneOf empty set", s.FindOneOf(L""), -1},
        {"FindOneOf string", s.FindOneOf(CAtlString(L"b")), 1},
        {"FindOneOf utf8", CAtlString(L"ab\u00e9").FindOneOf("\xC3\xA9"), 2},
        {"ReverseFind", s.ReverseFind(L'a'), 3},
        {"ReverseFind missing", s.ReverseFind(L'z'), -1},
        {"search stops at a NUL", CAtlString(L"a\0b", 3).Find(L'b'), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.result);
    }
}

// ---- Extraction -----------------------------------------------------------

TEST(CAtlStringExtraction, ArgumentsAreClampedWithoutOverflow)
{
    // Mid clamps a negative start to 0 without shortening the count, so Mid(-3, 2) gives "ab".
    // Mid(2, INT_MAX) gives "c" although 2 + INT_MAX does not fit in an int, and the INT_MAX and
    // INT_MIN rows give empty results.
    const CAtlString s(L"abc");
    const struct {
        const char* name;
        CAtlString value;
        std::wstring expected;
    } cases[] = {
        {"Mid", s.Mid(1, 1), L"b"},
        {"Mid negative first", s.Mid(-3, 2), L"ab"},
        {"Mid negative count", s.Mid(1, -2), L""},
        {"Mid beyond the end", s.Mid(10), L""},
        {"Mid count cut", s.Mid(1, 99), L"bc"},
        {"Mid first + count beyond INT_MAX", s.Mid(2, INT_MAX), L"c"},
        {"Mid INT_MAX first", s.Mid(INT_MAX, INT_MAX), L""},
        {"Mid INT_MIN", s.Mid(INT_MIN, INT_MIN), L""},
        {"Left", s.Left(2), L"ab"},
        {"Left negative", s.Left(-1), L""},
        {"Left beyond", s.Left(9), L"abc"},
        {"Right", s.Right(2), L"bc"},
        {"Right negative", s.Right(-1), L""},
        {"Right beyond", s.Right(INT_MAX), L"abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, str(c.value));
    }
}

TEST(CAtlStringExtraction, TheWholeTextSharesTheBlock)
{
    // Extracting the whole text returns a string on the same block, while any proper part gets a
    // new one.
    const CAtlString s(L"abc");
    EXPECT_EQ(s.GetString(), s.Mid(0, 3).GetString());
    EXPECT_EQ(s.GetString(), s.Left(3).GetString());
    EXPECT_EQ(s.GetString(), s.Right(5).GetString());
    EXPECT_NE(s.GetString(), s.Mid(1).GetString());
}

// Pairs each token with the position after the call; operator== lets EXPECT_EQ compare whole
// vectors of them.
struct Token {
    std::wstring text;
    int pos;
    bool operator==(const Token& o) const { return text == o.text && pos == o.pos; }
};

// gtest finds this overload by argument-dependent lookup, so failures print each token as its text
// and position.
void PrintTo(const Token& t, std::ostream* os)
{
    *os << testing::PrintToString(t.text) << "@" << t.pos;
}

TEST(CAtlStringTokenize, ReturnsTheLastTokenWithMinusOne)
{
    // Each call returns the next token and sets pos to the first index after the delimiters that
    // follow it, or -1 when nothing but delimiters remains. In ",a,,b," the leading comma is
    // skipped, "a" ends at 2 and both commas are skipped, giving 4; "b" is followed only by a
    // comma, so it comes back with -1. Empty or all-delimiter text gives one empty token, as does
    // any start outside the text.
    const struct {
        const wchar_t* text;
        const wchar_t* delimiters;
        int start;
        std::vector<Token> tokens;
    } cases[] = {
        {L"a,b", L",", 0, {{L"a", 2}, {L"b", -1}}},
        {L"a,,", L",", 0, {{L"a", -1}}},
        {L",,,", L",", 0, {{L"", -1}}},
        {L",a,,b,", L",", 0, {{L"a", 4}, {L"b", -1}}},
        {L"one two\tthree", L" \t", 0, {{L"one", 4}, {L"two", 8}, {L"three", -1}}},
        {L"abc", L",", 0, {{L"abc", -1}}},
        {L"", L",", 0, {{L"", -1}}},
        {L"a,b", L",", 3, {{L"", -1}}},
        {L"a,b", L",", 99, {{L"", -1}}},
        {L"a,b", L",", -1, {{L"", -1}}}, // called again after the end: no restart
        {L"a,b", L",", INT_MIN, {{L"", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)) + " from " + std::to_string(c.start));
        const CAtlString s(c.text);
        std::vector<Token> tokens;
        int pos = c.start;
        do {
            const CAtlString token = s.Tokenize(c.delimiters, pos);
            tokens.push_back({str(token), pos});
        } while (pos != -1 && tokens.size() < 10);
        EXPECT_EQ(c.tokens, tokens);
    }
}

// ---- Modification ---------------------------------------------------------

TEST(CAtlStringModification, EditsAndTheirResults)
{
    // Delete returns the length before the edit even when it removes nothing, and Insert clamps
    // its index to the text and returns the new length. Replace returns the number of matches and
    // leaves the text alone when old is empty, equal to new or missing. Text it inserts is not
    // searched again, so "a" to "aa" in "ab" counts once, and a NULL replacement removes each
    // match.
    const struct {
        const char* name;
        const wchar_t* text;
        std::function<int(CAtlString&)> edit;
        int result;
        std::wstring expected;
    } cases[] = {
        {"Delete returns the old length", L"abcd", [](CAtlString& s) { return s.Delete(1, 99); }, 4, L"a"},
        {"Delete one", L"abcd", [](CAtlString& s) { return s.Delete(1); }, 4, L"acd"},
        {"Delete negative index", L"abcd", [](CAtlString& s) { return s.Delete(-2, 1); }, 4, L"bcd"},
        {"Delete INT_MAX", L"abcd", [](CAtlString& s) { return s.Delete(2, INT_MAX); }, 4, L"ab"},
        {"Delete nothing", L"abcd", [](CAtlString& s) { return s.Delete(1, 0); }, 4, L"abcd"},
        {"Delete negative count", L"abcd", [](CAtlString& s) { return s.Delete(1, -5); }, 4, L"abcd"},
        {"Delete beyond", L"abcd", [](CAtlString& s) { return s.Delete(4, 1); }, 4, L"abcd"},
        {"Insert char", L"ac", [](CAtlString& s) { return s.Insert(1, L'b'); }, 3, L"abc"},
        {"Insert char before start", L"bc", [](CAtlString& s) { return s.Insert(-5, L'a'); }, 3, L"abc"},
        {"Insert text beyond end", L"ab", [](CAtlString& s) { return s.Insert(99, L"cd"); }, 4, L"abcd"},
        {"Insert INT_MIN", L"cd", [](CAtlString& s) { return s.Insert(INT_MIN, L"ab"); }, 4, L"abcd"},
        {"Insert empty", L"ab", [](CAtlString& s) { return s.Insert(1, L""); }, 2, L"ab"},
        {"Insert into empty", L"", [](CAtlString& s) { return s.Insert(0, L"x"); }, 1, L"x"},
        {"Replace text", L"aaa", [](CAtlString& s) { return s.Replace(L"aa", L"b"); }, 1, L"ba"},
        {"Replace grows", L"a.b.c", [](CAtlString& s) { return s.Replace(L".", L"::"); }, 2, L"a::b::c"},
        {"Replace inserted text is not searched", L"ab", [](CAtlString& s) { return s.Replace(L"a", L"aa"); }, 1, L"aab"},
        {"Replace with NULL removes", L"a-b-", [](CAtlString& s) { return s.Replace(L"-", nullptr); }, 2, L"ab"},
        {"Replace empty old", L"abc", [](CAtlString& s) { return s.Replace(L"", L"x"); }, 0, L"abc"},
        {"Replace equal", L"abc", [](CAtlString& s) { return s.Replace(L"b", L"b"); }, 0, L"abc"},
        {"Replace missing", L"abc", [](CAtlString& s) { return s.Replace(L"z", L"y"); }, 0, L"abc"},
        {"Replace char", L"a.b.c", [](CAtlString& s) { return s.Replace(L'.', L'/'); }, 2, L"a/b/c"},
        {"Replace same char", L"a.b", [](CAtlString& s) { return s.Replace(L'.', L'.'); }, 0, L"a.b"},
        {"Remove", L"banana", [](CAtlString& s) { return s.Remove(L'a'); }, 3, L"bnn"},
        {"Remove missing", L"banana", [](CAtlString& s) { return s.Remove(L'z'); }, 0, L"banana"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlString s(c.text);
        EXPECT_EQ(c.result, c.edit(s));
        EXPECT_EQ(c.expected, str(s));
        // wcslen must agree with the stored length, so each edit writes its terminator right after
        // the text.
        EXPECT_EQ(c.expected.size(), wcslen(s.GetString()));
    }
}

TEST(CAtlStringModification, InsertOfItsOwnTextIntoReservedRoom)
{
    // Reserving room first means Insert works inside the same block that its source points into;
    // "aabcbc" shows the source was read as it stood before the shift.
    CAtlString s(L"abc");
    s.GetBuffer(16);
    s.ReleaseBuffer();
    EXPECT_EQ(6, s.Insert(1, s.GetString()));
    EXPECT_EQ(L"aabcbc", str(s));
}

TEST(CAtlStringModification, Trims)
{
    // Every row starts from " \tx-y \n". Trim with no argument strips whitespace from both ends,
    // narrow sets are decoded as UTF-8, and an empty or NULL set strips nothing.
    const struct {
        const char* name;
        std::function<void(CAtlString&)> trim;
        std::wstring expected;
    } cases[] = {
        {"Trim", [](CAtlString& s) { s.Trim(); }, L"x-y"},
        {"TrimLeft", [](CAtlString& s) { s.TrimLeft(); }, L"x-y \n"},
        {"TrimRight", [](CAtlString& s) { s.TrimRight(); }, L" \tx-y"},
        {"TrimLeft char", [](CAtlString& s) { s.TrimLeft(L' '); }, L"\tx-y \n"},
        {"TrimRight narrow char", [](CAtlString& s) { s.TrimRight('\n'); }, L" \tx-y "},
        {"TrimLeft set", [](CAtlString& s) { s.TrimLeft(L"\t x"); }, L"-y \n"},
        {"TrimRight narrow set", [](CAtlString& s) { s.TrimRight(" \ny"); }, L" \tx-"},
        {"TrimLeft empty set", [](CAtlString& s) { s.TrimLeft(L""); }, L" \tx-y \n"},
        {"TrimLeft NULL set", [](CAtlString& s) { s.TrimLeft(static_cast<const wchar_t*>(nullptr)); }, L" \tx-y \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlString s(L" \tx-y \n");
        c.trim(s);
        EXPECT_EQ(c.expected, str(s));
    }

    CAtlString accented(L"\u00e9a\u00e9");
    accented.TrimLeft('\xE9'); // not a one-byte UTF-8 sequence: trims nothing
    EXPECT_EQ(L"\u00e9a\u00e9", str(accented));
    // These bytes decode to U+00E9, so the trailing é is trimmed.
    accented.TrimRight("\xC3\xA9");
    EXPECT_EQ(L"\u00e9a", str(accented));
    CAtlString all(L"   ");
    // Text made only of whitespace trims to empty.
    all.Trim();
    EXPECT_TRUE(all.IsEmpty());
}

TEST(CAtlStringModification, CaseFollowsTheLocaleAndReverseKeepsCharactersWhole)
{
    // Case mapping beyond ASCII depends on the C library locale; the guard switches to C.UTF-8 for
    // this test, and the ASSERT stops it if that locale is missing.
    LocaleGuard locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    CAtlString s(L"\u00e9t\u00e9 Ab");
    s.MakeUpper();
    EXPECT_EQ(L"\u00c9T\u00c9 AB", str(s));
    s.MakeLower();
    EXPECT_EQ(L"\u00e9t\u00e9 ab", str(s));
    CAtlString r(L"a\U0001F600\u00e9z");
    r.MakeReverse();
    EXPECT_EQ(L"z\u00e9\U0001F600a", str(r));
}

// ---- Buffer access --------------------------------------------------------

TEST(CAtlStringBuffer, ReleaseBufferKeepsANonZeroStoredLength)
{
    // GetBuffer(10) enlarges the block to 10 but keeps length 6. ReleaseBuffer() then keeps the
    // nonzero stored length instead of counting, so the terminator wcscpy placed at index 2 is
    // ignored and index 6 is still NUL.
    CAtlString s(L"abcdef");
    wchar_t* buffer = s.GetBuffer(10);
    EXPECT_EQ(10, s.GetAllocLength());
    EXPECT_EQ(6, s.GetLength());
    wcscpy(buffer, L"xy");
    s.ReleaseBuffer();
    EXPECT_EQ(6, s.GetLength());
    EXPECT_EQ(L'\0', s.GetString()[6]);

    // With a stored length of 0, ReleaseBuffer() counts the text instead, giving "hello".
    CAtlString empty;
    wcscpy(empty.GetBuffer(10), L"hello");
    empty.ReleaseBuffer();
    EXPECT_EQ(L"hello", str(empty));

    CAtlString counted;
    wcscpy(counted.GetBuffer(10), L"hello");
    counted.ReleaseBuffer(2);
    EXPECT_EQ(L"he", str(counted));
}

TEST(CAtlStringBuffer, ReleaseBufferNeverWritesOutsideTheBlock)
{
    // A length beyond the allocation is cut to it: this three-character block stays at 3 rather
    // than 99.
    CAtlString s(L"abc");
    s.ReleaseBuffer(99);
    EXPECT_EQ(3, s.GetLength());
    CAtlString empty;
    // GetBuffer(0) on an empty string returns the nil character; the ReleaseBuffer calls after it
    // leave the string on the nil block and that block's length at 0.
    EXPECT_EQ(afxChNil[0], *empty.GetBuffer(0));
    empty.ReleaseBuffer();
    empty.ReleaseBuffer(5);
    EXPECT_EQ(_afxDataNil, empty.GetData());
    EXPECT_EQ(0, _afxInitData.header.nDataLength);
}

TEST(CAtlStringBuffer, GetBufferSetLengthTruncateAndFreeExtra)
{
    CAtlString s(L"abc");
    // GetBufferSetLength(5) keeps "abc" and sets the length to 5 at once, so the two written
    // characters count without a ReleaseBuffer.
    wchar_t* buffer = s.GetBufferSetLength(5);
    buffer[3] = L'd';
    buffer[4] = L'e';
    EXPECT_EQ(L"abcde", str(s));

    s.Truncate(2);
    EXPECT_EQ(L"ab", str(s));
    // Truncate past the current length changes nothing, and the block keeps its five characters of
    // room until FreeExtra shrinks it to 2.
    s.Truncate(99);
    EXPECT_EQ(L"ab", str(s));

    EXPECT_EQ(5, s.GetAllocLength());
    s.FreeExtra();
    EXPECT_EQ(2, s.GetAllocLength());
    EXPECT_EQ(L"ab", str(s));

    CAtlString negative(L"abc");
    negative.GetBufferSetLength(-3); // a negative length counts as 0
    EXPECT_TRUE(negative.IsEmpty());
    EXPECT_EQ(L'\0', negative.GetString()[0]);
    CAtlString emptyNegative;
    // A negative request on an empty string returns the nil character and leaves the string on the
    // nil block.
    EXPECT_EQ(afxChNil[0], *emptyNegative.GetBuffer(-7));
    EXPECT_EQ(_afxDataNil, emptyNegative.GetData());

    // shared makes the block's count 2 before GetBuffer(0) writes through s.
    CAtlString shared(s);
    s.GetBuffer(0)[0] = L'X'; // GetBuffer(n) makes the block private
    EXPECT_EQ(L"ab", str(shared));
    EXPECT_EQ(L"Xb", str(s));
    EXPECT_EQ(shared.GetString(), shared.GetBuffer()); // GetBuffer() does not
}

// ---- Formatting -----------------------------------------------------------

TEST(CAtlStringFormat, PlainPercentSTakesWideText)
{
    // In the wide Format a plain %s takes wide text. In the numbers row "%05.1f" formats 2.25 to
    // one decimal in a five-character, zero-padded field, giving "002.2". An incomplete "%" or a
    // NULL format leaves "start", while an empty format empties it.
    const std::wstring longText(300, L'w');
    const struct {
        const char* name;
        std::function<void(CAtlString&)> format;
        std::wstring expected;
    } cases[] = {
        {"%s takes wide text", [](CAtlString& s) { s.Format(L"<%s>", L"caf\u00e9"); }, L"<caf\u00e9>"},
        {"%ls stays", [](CAtlString& s) { s.Format(L"%ls", L"x"); }, L"x"},
        {"%% before s is a literal", [](CAtlString& s) { s.Format(L"100%%s"); }, L"100%s"},
        {"%% then %s", [](CAtlString& s) { s.Format(L"%%%s", L"x"); }, L"%x"},
        {"width keeps narrow %s", [](CAtlString& s) { s.Format(L"[%4s]", "ab"); }, L"[  ab]"},
        {"numbers", [](CAtlString& s) { s.Format(L"%d-%05.1f-%x", -3, 2.25, 255); }, L"-3-002.2-ff"},
        {"longer than 256", [&](CAtlString& s) { s.Format(L"%s|%d|%s", longText.c_str(), 42, L"end"); },
         longText + L"|42|end"},
        {"AppendFormat", [](CAtlString& s) { s.AppendFormat(L"+%s", L"y"); }, L"start+y"},
        {"AppendFormat longer than 256", [&](CAtlString& s) { s.AppendFormat(L"%s%d", longText.c_str(), 7); },
         L"start" + longText + L"7"},
        {"bad format leaves the string", [](CAtlString& s) { s.Format(L"%"); }, L"start"},
        {"NULL format leaves the string", [](CAtlString& s) { s.Format(nullptr); }, L"start"},
        {"empty result", [](CAtlString& s) { s.Format(L""); }, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAtlString s(L"start");
        c.format(s);
        EXPECT_EQ(c.expected, str(s));
    }
}

// ---- Free functions -------------------------------------------------------

TEST(CAtlStringHelpers, CAtlStringToAsciiKeepsTheLowByte)
{
    // Each character keeps only its low byte, so U+00E9 gives 0xE9 and U+0141 gives 0x41; a NULL
    // pointer gives an empty C string.
    const char* first = CAtlStringToAscii(L"a\u00e9\u0141");
    EXPECT_STREQ("a\xE9\x41", first);
    EXPECT_STREQ("xyz", CAtlStringToAscii(CAtlString(L"xyz")));
    EXPECT_STREQ("a\xE9\x41", first); // the other overload has its own buffer
    EXPECT_STREQ("", CAtlStringToAscii(static_cast<const wchar_t*>(nullptr)));
}

TEST(CAtlStringHelpers, ElementFunctionsOnRawStorage)
{
    // Raw aligned storage holds no strings until ConstructElements builds three empty ones in
    // place; CopyElements makes them share the source blocks (count 2) and DestructElements
    // releases them (count back to 1).
    alignas(CAtlString) unsigned char raw[3 * sizeof(CAtlString)];
    CAtlString* elements = reinterpret_cast<CAtlString*>(raw);
    ConstructElements(elements, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(_afxDataNil, elements[i].GetData());
    const CAtlString source[3] = {CAtlString(L"a"), CAtlString(L"b"), CAtlString(L"c")};
    CopyElements(elements, source, 3);
    EXPECT_EQ(L"b", str(elements[1]));
    EXPECT_EQ(2, refs(source[1]));
    DestructElements(elements, 3);
    EXPECT_EQ(1, refs(source[1]));

    // Both the free and the member SafeStrlen count a NULL pointer as length 0.
    EXPECT_EQ(0, SafeStrlen(nullptr));
    EXPECT_EQ(3, SafeStrlen("abc"));
    EXPECT_EQ(0, CAtlString::SafeStrlen(nullptr));
    EXPECT_EQ(2, CAtlString::SafeStrlen(L"ab"));
}

} // namespace
