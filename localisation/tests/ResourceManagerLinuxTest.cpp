/*
 * Tests the Linux resource manager as its callers see it. Byte buffers of UTF-16 ".strings" text
 * are built by the test helpers, loaded through LoadResourcesFromBytes, and the resulting
 * key/value map is checked through GetCount and the translate calls. The tokenizer and line reader
 * are also called directly on exact-size buffers. A fixture writes a Languages folder and a
 * languages.xml catalogue so that Initialize can be run across locales and projects. Tests that
 * expect warnings capture standard error and search it for the file's name and the problem.
 */
#include "localisation/ResourceManagerLinux.h"

#include "LocalisationTestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace {

using loctest::Endian;
using loctest::stringsBytes;
using loctest::unitBytes;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string str(const CAtlString& text)
{
    // Converts through QString to a UTF-8 std::string, so every expectation in this file can be
    // written as a UTF-8 literal.
    return QString(text).toStdString();
}

// Loads the bytes as one file and checks the map against the pairs (UTF-8);
// an empty value means the key translates to itself.
void expectPairs(std::string bytes, const Pairs& pairs)
{
    // A fresh manager per call, so no pairs carry over from an earlier case.
    CResourceManagerLinux manager;
    testing::internal::CaptureStderr();
    manager.LoadResourcesFromBytes(reinterpret_cast<unsigned char*>(bytes.data()),
                                   static_cast<unsigned>(bytes.size()), L"test.strings");
    // The parse warnings are captured only to keep the test output quiet; their text is checked
    // only in ProblemsAreNamedOnStandardError.
    testing::internal::GetCapturedStderr();
    // Checking the count catches extra or missing entries that the per-key loop below cannot see.
    EXPECT_EQ(manager.GetCount(), pairs.size());
    for (const auto& [key, value] : pairs) {
        SCOPED_TRACE("key " + key);
        // GetTranslatedString is called with a null second argument, and the result is compared
        // with the key itself wherever the expected value is empty.
        EXPECT_EQ(str(manager.GetTranslatedString(key.c_str(), nullptr)), value.empty() ? key : value);
    }
}

TEST(StringsTokens, TheTokenRules)
{
    // The long token is made far longer than the 10239 characters the case expects to survive, so
    // the cut is tested.
    const std::string longToken(20000, 'x');
    struct Case
    {
        const char* what;
        std::string text;
        Pairs pairs;
    };
    // Each case is text plus the pairs it should give. For example, "Save As = Enregistrer;" gives
    // the tokens Save, As, Enregistrer, and the following quoted pair adds k and v. They are
    // paired in the order read, Save to As and Enregistrer to k, which shows that unquoted blanks
    // split tokens and '=' does not tie a key to its value.
    const Case cases[] = {
        {"the typical form", "/* menu */\n\"Open\" = \"Ouvrir\";\n", {{"Open", "Ouvrir"}}},
        {"blanks inside quotes belong to the token", "\"Save As\" = \"Enregistrer sous\";",
         {{"Save As", "Enregistrer sous"}}},
        {"blanks outside quotes separate", "Save As = Enregistrer;\n\"k\" = \"v\";",
         {{"Save", "As"}, {"Enregistrer", "k"}, {"v", ""}}},
        {"a block comment before the equals sign", "\"a\" /* note */ = \"b\";", {{"a", "b"}}},
        {"a line comment after the semicolon", "\"a\" = \"b\"; // note\n", {{"a", "b"}}},
        {"a line comment between pairs", "\"a\" = \"b\";\n// \"c\" = \"d\";\n\"e\" = \"f\";",
         {{"a", "b"}, {"e", "f"}}},
        {"a comment inside an unquoted token", "ab/*x*/cd = e;", {{"abcd", "e"}}},
        {"no comment inside quotes", "\"a/*x*/b\" = \"//c\";", {{"a/*x*/b", "//c"}}},
        {"a slash as the last unit", "\"k\" = v/", {{"k", "v/"}}},
        {"a missing value takes the next token", "\"x\" = ;\n\"y\" = \"z\";",
         {{"x", "y"}, {"z", ""}}},
        {"an empty quoted value is no token", "\"a\" = \"\";\n\"b\" = \"c\";",
         {{"a", "b"}, {"c", ""}}},
        {"the last pair without semicolon or line end", "\"a\" = \"b\";\n\"k\" = \"v\"",
         {{"a", "b"}, {"k", "v"}}},
        {"a key running into the end is dropped", "\"a\" = \"b\";\n\"dangling\"", {{"a", "b"}}},
        {"an unterminated quote runs to the end", "\"a\" = \"b c", {{"a", "b c"}}},
        {"escapes", "\"Tab\\there\" = \"q\\\"b\\\\n\\nr\\r\";",
         {{"Tab\there", "q\"b\\n\nr\r"}}},
        {"a double backslash is one backslash", "\"a\\\\\" = \"b\";", {{"a\\", "b"}}},
        {"an unknown escape is the character itself", "\"\\x\\%\" = \"y\";", {{"x%", "y"}}},
        {"\\u escapes", "\"\\u0041\\u00e9\" = \"\\u12G4\";", {{"A\xC3\xA9", "\xE1\x88\x84"}}},
        {"\\u cut short by the end", "\"k\" = \"\\u4", {{"k", "\xE4\x80\x80"}}},
        {"an escaped surrogate pair is one character", "\"\\uD83D\\uDE00\" = \"e\";",
         {{"\xF0\x9F\x98\x80", "e"}}},
        {"a lone escaped surrogate", "\"\\uD800x\" = \"\\uDC00\";",
         {{"\xEF\xBF\xBDx", "\xEF\xBF\xBD"}}},
        {"a character above U+FFFF", "\"\xF0\x9F\x98\x80 smile\" = \"\xF0\x9D\x84\x9E\";",
         {{"\xF0\x9F\x98\x80 smile", "\xF0\x9D\x84\x9E"}}},
        {"a 20000-character token keeps 10239", "\"" + longToken + "\" = \"" + longToken + "\";",
         {{std::string(10239, 'x'), std::string(10239, 'x')}}},
        {"separators: tab, CR and LF", "a\t=\r\nb;", {{"a", "b"}}},
        {"a later pair replaces an earlier one", "\"a\" = \"1\";\"a\" = \"2\";", {{"a", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every text is encoded little-endian with a byte order mark, so these cases test only the
        // token rules; encodings are covered by the next test.
        expectPairs(stringsBytes(c.text, Endian::Little, true), c.pairs);
    }
}

TEST(StringsFiles, ByteOrderMarksAndOddLengths)
{
    const std::string text = "\"Open\" = \"Ouvrir\";";
    const Pairs open = {{"Open", "Ouvrir"}};
    struct Case
    {
        const char* what;
        std::string bytes;
        Pairs pairs;
    };
    // Big-endian text needs its mark to be swapped; without one it is read as little-endian and
    // gives no pairs. Little-endian text without a mark keeps its first character. A trailing odd
    // byte is ignored in both byte orders. Lone, reversed or cut-off surrogates each become one
    // substitute sequence, and a NUL unit acts as a separator.
    const Case cases[] = {
        {"little-endian with a mark", stringsBytes(text, Endian::Little, true), open},
        {"big-endian with a mark", stringsBytes(text, Endian::Big, true), open},
        {"little-endian without a mark keeps its first character",
         stringsBytes(text, Endian::Little, false), open},
        {"little-endian of odd length", stringsBytes(text, Endian::Little, true) + "\x01", open},
        {"big-endian of odd length is still swapped", stringsBytes(text, Endian::Big, true) + "\x01",
         open},
        {"big-endian without a mark is read as little-endian", stringsBytes(text, Endian::Big, false),
         {}},
        {"only a mark", stringsBytes("", Endian::Little, true), {}},
        {"a single byte", "\xFF", {}},
        {"nothing", "", {}},
        {"a lone high surrogate", unitBytes({0xFEFF, 'a', 0xD800, '=', 'b'}, Endian::Little),
         {{"a\xEF\xBF\xBD", "b"}}},
        {"a lone low surrogate", unitBytes({'a', 0xDC00, '=', 'b'}, Endian::Little),
         {{"a\xEF\xBF\xBD", "b"}}},
        {"a reversed pair", unitBytes({'a', 0xDC00, 0xD800, '=', 'b'}, Endian::Little),
         {{"a\xEF\xBF\xBD\xEF\xBF\xBD", "b"}}},
        {"a high surrogate as the last unit", unitBytes({'a', '=', 0xD83D}, Endian::Little),
         {{"a", "\xEF\xBF\xBD"}}},
        {"a pair split by the odd end", unitBytes({'a', '=', 0xD83D}, Endian::Little) + std::string(1, '\0'),
         {{"a", "\xEF\xBF\xBD"}}},
        {"a NUL unit separates", unitBytes({'a', 0, 'b'}, Endian::Little), {{"a", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectPairs(c.bytes, c.pairs);
    }
}

TEST(StringsFiles, ProblemsAreNamedOnStandardError)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // Each problem must be reported with the file name passed to the loader and a short
    // description of what went wrong.
    const Case cases[] = {
        {"odd length", stringsBytes("\"a\" = \"b\";", Endian::Little, true) + "x", "odd number of bytes"},
        {"dangling key", stringsBytes("\"a\" = \"b\"; \"c\"", Endian::Little, true), "no value"},
        {"no pairs", stringsBytes("// nothing\n", Endian::Little, true), "no pairs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy is taken because the loader is given a non-const pointer to the bytes.
        std::string bytes = c.bytes;
        CResourceManagerLinux manager;
        testing::internal::CaptureStderr();
        manager.LoadResourcesFromBytes(reinterpret_cast<unsigned char*>(bytes.data()),
                                       static_cast<unsigned>(bytes.size()), L"/x/Named.strings");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("/x/Named.strings"), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(StringsTokens, TheTokenizerStaysInsideItsData)
{
    // Every prefix of a file rich in escapes, comments and quotes: each one is
    // parsed from a buffer of exactly that size, so any read past it shows
    // under AddressSanitizer.
    const std::u32string text = U"/* c */ \"k\\u00\" = \"v\\\"\\\\\\uD83D\\uDE00\"; // x\n\"a*/\" = b/";
    // Every prefix length from 0 to the full size, including the empty buffer, is parsed until
    // _GetToken returns -1.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        SCOPED_TRACE(n);
        // A fresh vector of exactly n units, with no terminator after it, so a read past the end
        // hits memory outside the allocation.
        std::vector<wchar_t> units(text.begin(), text.begin() + static_cast<long>(n));
        // An 8-unit output buffer, far shorter than some tokens, so cutting long tokens is tested
        // on every prefix as well.
        std::vector<wchar_t> out(8);
        int position = 0;
        int tokens = 0;
        // The 100-token cap ends the loop if the tokenizer never reaches -1, and the check after
        // the loop turns that into a failure.
        while (position != -1 && tokens < 100) {
            position = CResourceManagerLinux::_GetToken(units.data(), position, static_cast<int>(n),
                                                        out.data(), 8, L"=; \t\r\n", 7);
            // A returned position beyond the buffer size would make the next call start outside
            // the data.
            ASSERT_LE(position, static_cast<int>(n));
            ++tokens;
        }
        EXPECT_LT(tokens, 100);
    }
    wchar_t out[4] = {L'z'};
    // A start position past the size returns -1 and still clears the output to an empty string.
    EXPECT_EQ(CResourceManagerLinux::_GetToken(L"a", 5, 1, out, 4, L"=", 1), -1);
    EXPECT_EQ(out[0], L'\0');
    // A negative start position is also refused with -1.
    EXPECT_EQ(CResourceManagerLinux::_GetToken(L"a", -1, 1, out, 4, L"=", 1), -1);
}

TEST(StringsFiles, GetStringCopiesOneLine)
{
    struct Case
    {
        const wchar_t* text;
        int position;
        int size;
        const wchar_t* line;
        int next;
    };
    // Each case gives the text, the start, the output size in units (terminator included), the
    // expected line and the expected next position. For "abcdef\n" with size 4 only "abc" fits,
    // yet the next position is 7, past the newline, so the rest of the line is skipped. A CR is
    // dropped only when it comes right before the LF; a lone CR stays in the line. At the end of
    // the text the result is -1.
    const Case cases[] = {
        {L"ab\ncd", 0, 10, L"ab", 3},
        {L"ab\r\ncd", 0, 10, L"ab", 4},
        {L"ab\ncd", 3, 10, L"cd", -1},
        {L"abcdef\n", 0, 4, L"abc", 7},
        {L"abc\r\n", 0, 4, L"abc", 5},  // the CR was cut off, not kept
        {L"a\rb\n", 0, 10, L"a\rb", 4},
        {L"", 0, 10, L"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.text).toStdString());
        // The output is pre-filled with '?' so any unit that is not written, or a missing
        // terminator, shows up in the comparison.
        std::vector<wchar_t> out(static_cast<std::size_t>(c.size), L'?');
        const int count = static_cast<int>(wcslen(c.text));
        EXPECT_EQ(GetString(c.text, c.position, count, out.data(), c.size), c.next);
        EXPECT_EQ(std::wstring(out.data()), c.line);
    }
}

TEST(StringsFiles, ReverseLookupsCommentsAndDates)
{
    // Two keys share the value "Un", and "Two" has an empty translation.
    std::string bytes = stringsBytes("\"One\" = \"Un\"; \"Uno\" = \"Un\"; \"Two\" = \"\";", Endian::Little, true);
    CResourceManagerLinux manager;
    manager.LoadResourcesFromBytes(reinterpret_cast<unsigned char*>(bytes.data()),
                                   static_cast<unsigned>(bytes.size()), L"r.strings");
    // The reverse map keeps the key read last for a shared value; an unknown value comes back
    // unchanged.
    EXPECT_EQ(str(manager.GetUnTranslatedString(L"Un")), "Uno");  // the last read wins
    EXPECT_EQ(str(manager.GetUnTranslatedString(L"Deux")), "Deux");
    EXPECT_EQ(str(manager.GetTranslatedString("Two", nullptr)), "Two");  // empty translation
    EXPECT_EQ(str(manager.GetTranslatedString("one", nullptr)), "one");   // case-sensitive

    struct Comment
    {
        const wchar_t* text;
        bool valid;
    };
    // Empty or blank-padded text is valid. Every word must be one of the accepted words, matched
    // case-sensitively, and any other word makes the whole comment invalid, whatever its position.
    const Comment comments[] = {
        {L"", true}, {L"Quillo", true}, {L"Quillo Polvox Pallo", true}, {L"  Pallo  ", true},
        {L"quillo", false}, {L"Quillo Other", false}, {L"Other Quillo", false},
    };
    for (const Comment& c : comments) {
        SCOPED_TRACE(QString::fromWCharArray(c.text).toStdString());
        EXPECT_EQ(manager.isCommentValid(c.text), c.valid);
    }

    // The date check needs a fixed default locale, so the month name can be searched for in
    // English; the C locale is restored afterwards so later tests are not affected.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const std::string date = str(manager.GetTranslatedDate("2024-3-5"));
    EXPECT_NE(date.find("March"), std::string::npos) << date;
    EXPECT_NE(date.find("2024"), std::string::npos) << date;
    // A date written day-first with dots is not understood, and the result is an empty string.
    EXPECT_EQ(str(manager.GetTranslatedDate("5.3.2024")), "");
    QLocale::setDefault(QLocale::c());
}

// A product's Languages folder with one ".strings" file per locale folder.
class ResourceManagerFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The catalogue maps language ids to locale codes. The ".." code is used by
        // MissingFoldersAndFiles to show that such a code is not used as a folder name.
        norvotest::writeFile(m_environment.workingDirectory() + "/languages.xml",
                             loctest::catalogueText({{"0407", "de"}, {"040C", "fr"}, {"0401", ".."}}));
        m_languages = m_environment.makeFolder("product/Languages");
    }
    void writeStrings(const std::string& locale, const std::string& project, const std::string& text)
    {
        // A locale folder is created only when a file is written into it, so a locale without
        // files has no folder at all.
        m_environment.makeFolder("product/Languages/" + locale);
        norvotest::writeFile(m_languages + "/" + locale + "/" + project + ".strings",
                             stringsBytes(text, Endian::Little, true));
    }
    CNorvoDirectoryPath folder() const
    {
        return CNorvoDirectoryPath(CAtlString(norvotest::wide(m_languages).c_str()));
    }

    loctest::IsolatedEnvironment m_environment;
    std::string m_languages;
};

// Loading a second project for the same language adds its pairs, with the later file winning on a
// shared key. Loading another language first clears what was loaded, so only the new language's
// pairs remain.
TEST_F(ResourceManagerFolders, TheSameLanguageAddsUpAnotherReplaces)
{
    writeStrings("de", "A", "\"a\" = \"A-de\"; \"both\" = \"from A\";");
    writeStrings("de", "B", "\"b\" = \"B-de\"; \"both\" = \"from B\";");
    writeStrings("fr", "A", "\"a\" = \"A-fr\";");
    CResourceManagerLinux manager;
    EXPECT_TRUE(manager.Initialize(0x407, folder(), L"A"));
    EXPECT_EQ(str(manager.GetLocale()), "de");
    EXPECT_EQ(str(manager.GetFolder().GetDirectoryPathString()), m_languages + "/de");
    EXPECT_TRUE(manager.Initialize(0x407, folder(), L"B"));
    EXPECT_EQ(str(manager.GetTranslatedString("a", nullptr)), "A-de");
    EXPECT_EQ(str(manager.GetTranslatedString("b", nullptr)), "B-de");
    EXPECT_EQ(str(manager.GetTranslatedString("both", nullptr)), "from B");
    EXPECT_EQ(manager.getLanguage(), 0x407u);

    EXPECT_TRUE(manager.Initialize(0x40C, folder(), L"A"));
    EXPECT_EQ(str(manager.GetTranslatedString("a", nullptr)), "A-fr");
    EXPECT_EQ(str(manager.GetTranslatedString("b", nullptr)), "b");
}

// Initialize returns false in each failure case, but the cases leave different state behind. An
// empty folder path changes nothing. A locale without a folder sets the locale to the id in hex
// and empties the maps.
TEST_F(ResourceManagerFolders, MissingFoldersAndFiles)
{
    writeStrings("de", "A", "\"a\" = \"A-de\";");
    CResourceManagerLinux manager;
    EXPECT_TRUE(manager.Initialize(0x407, folder(), L"A"));
    // An empty folder loads nothing and keeps the locale.
    EXPECT_FALSE(manager.Initialize(0x40C, CNorvoDirectoryPath(), L"A"));
    EXPECT_EQ(str(manager.GetLocale()), "de");
    EXPECT_EQ(str(manager.GetTranslatedString("a", nullptr)), "A-de");
    // No locale folder: the maps are emptied all the same.
    EXPECT_FALSE(manager.Initialize(0x410, folder(), L"A"));
    EXPECT_EQ(str(manager.GetLocale()), "0410");
    EXPECT_EQ(manager.GetCount(), 0u);
    // A Code of ".." names no folder: the id itself is the folder's name.
    EXPECT_FALSE(manager.Initialize(0x401, folder(), L"A"));
    EXPECT_EQ(str(manager.GetFolder().GetDirectoryPathString()), m_languages + "/0401");
    // The folder exists but the project has no file.
    EXPECT_EQ(manager._LoadResources(CNorvoDirectoryPath(CAtlString(norvotest::wide(m_languages + "/de").c_str())),
                                     L"Missing", false),
              E_INVALIDARG);
    EXPECT_EQ(manager._LoadResources(CNorvoDirectoryPath(CAtlString(norvotest::wide(m_languages + "/de").c_str())),
                                     L"A", false),
              S_OK);
}

// An empty file still counts as a successful Initialize, but its full path appears on standard
// error and no pairs are loaded.
TEST_F(ResourceManagerFolders, AnEmptyFileIsNamed)
{
    m_environment.makeFolder("product/Languages/de");
    norvotest::writeFile(m_languages + "/de/A.strings", "");
    CResourceManagerLinux manager;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(manager.Initialize(0x407, folder(), L"A"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(m_languages + "/de/A.strings"), std::string::npos) << err;
    EXPECT_EQ(manager.GetCount(), 0u);
}

}  // namespace
