/*
 * Tests how CLanguagesXmlDocument checks raw bytes before parsing and how it loads files.
 * PrepareText turns bytes into parser text: bad UTF-8 becomes U+FFFD, the text is cut at the first
 * NUL, line ends become LF, and too-deep nesting or too many attributes on one tag are refused.
 * Parse and LoadFile are checked on refused, malformed and crash-prone input. On failure they must
 * name the file on standard error and leave FirstLanguage null. A missing file must fail without
 * printing anything.
 */
#include "localisation/LanguagesXmlDocument.h"

#include "LocalisationTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/stat.h>

#include <string>

namespace {

// Runs PrepareText and returns its text. The current test fails, showing the reported problem,
// when the bytes are refused. When repaired is given, it receives whether any byte was replaced.
std::string prepared(const std::string& bytes, bool* repaired = nullptr)
{
    std::string text;
    bool wasRepaired = false;
    std::string problem;
    EXPECT_TRUE(CLanguagesXmlDocument::PrepareText(bytes.data(), bytes.size(), text, wasRepaired,
                                                   problem))
        << problem;
    if (repaired)
        *repaired = wasRepaired;
    return text;
}

// The UTF-8 bytes of U+FFFD, the replacement character that every unusable byte or cut-short
// sequence becomes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(LanguagesXmlText, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string expected;
        // Whether PrepareText must report a repair. Changing line ends and dropping text after a
        // NUL are not repairs, so those cases expect false.
        bool repaired;
    };
    // A lead byte cut short, by the end or by ASCII, gives one U+FFFD for the lead and any
    // continuations it has. Bytes that can never start a valid sequence give one U+FFFD each. So
    // overlong, surrogate and too-large sequences expand to one U+FFFD per byte. In the 0xFF case,
    // 0xFF gives one U+FFFD and the cut-short 0xD7 gives another. The bad byte after the NUL is
    // never looked at, so that case counts as no repair.
    const Case cases[] = {
        {"ASCII", "<a b=\"c\"/>", "<a b=\"c\"/>", false},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", false},
        {"byte-order mark kept", "\xEF\xBB\xBF<a/>", "\xEF\xBB\xBF<a/>", false},
        {"lead byte cut by the end", "<a b=\"\xE6", "<a b=\"" + kFffd, true},
        {"lead and one continuation cut by the end", "x\xE6\x80", "x" + kFffd, true},
        {"lead byte before ASCII", "\xE6(", kFffd + "(", true},
        {"run of lead bytes", "\xE6\xE6\xE6", kFffd + kFffd + kFffd, true},
        {"lone continuation", "\x80z", kFffd + "z", true},
        {"overlong two bytes", "\xC0\xAF", kFffd + kFffd, true},
        {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd, true},
        {"encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, true},
        {"invalid lead 0xFF", "\xFF\xD7" "1", kFffd + kFffd + "1", true},
        {"text after the first NUL is dropped", std::string("<a/>\0\xE6<b>", 8), "<a/>", false},
        {"CR LF and lone CR become LF", "a\r\nb\rc\n", "a\nb\nc\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool repaired = false;
        EXPECT_EQ(prepared(c.bytes, &repaired), c.expected);
        EXPECT_EQ(repaired, c.repaired);
    }
}

TEST(LanguagesXmlText, RefusesWhatWouldExhaustTheParser)
{
    // Opening tags only, never closed, so the depth equals depth. At exactly kMaxOpenTags,
    // PrepareText still accepts the text even though it is not well formed.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        return text;
    };
    // One element with count distinct attributes a0, a1 and so on, each set to x.
    auto attributes = [](int count) {
        std::string text = "<a";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "=\"x\"";
        return text + "/>";
    };
    struct Case
    {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"nesting at the limit", nested(CLanguagesXmlDocument::kMaxOpenTags), true},
        {"nesting beyond the limit", nested(CLanguagesXmlDocument::kMaxOpenTags + 1), false},
        {"a million levels", nested(1000000), false},
        {"attributes at the limit", attributes(CLanguagesXmlDocument::kMaxAttributes), true},
        {"attributes beyond the limit", attributes(CLanguagesXmlDocument::kMaxAttributes + 1), false},
        // Self-closing elements open nothing: a long flat catalogue is fine.
        {"many self-closing elements",
         "<L>" + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "<a/>"; return s; }() + "</L>",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        bool repaired = false;
        std::string problem;
        EXPECT_EQ(CLanguagesXmlDocument::PrepareText(c.bytes.data(), c.bytes.size(), text, repaired,
                                                     problem),
                  c.accepted);
        // The problem text must be empty exactly when the bytes are accepted.
        EXPECT_EQ(problem.empty(), c.accepted);
        CLanguagesXmlDocument document;
        testing::internal::CaptureStderr();
        document.Parse(c.bytes.data(), c.bytes.size(), TIXML_ENCODING_UTF8, L"limits.xml");
        const std::string err = testing::internal::GetCapturedStderr();
        // Accepted cases may still fail to parse, because the nested ones are unclosed, so only
        // refused ones are checked for the file name. Parse gets the raw bytes and must itself
        // stop at the limits.
        if (!c.accepted) {
            EXPECT_NE(err.find("limits.xml"), std::string::npos) << err;
        }
    }
}

// From the cases: null and empty count as plain. A code made only of dots is refused only when it
// is "." or "..", so "..." passes. Any slash, backslash, space or non-ASCII byte makes a code not
// plain.
TEST(LanguagesXmlText, PlainCodesAlone)
{
    struct Case
    {
        const char* code;
        bool plain;
    };
    const Case cases[] = {
        {nullptr, true}, {"", true}, {"fr", true}, {"en_US", true}, {"sr@latin", true},
        {"zh-Hant.x", true}, {".", false}, {"..", false}, {"../../x", false}, {"a/b", false},
        {"a\\b", false}, {"/etc", false}, {"fr ", false}, {"f\xC3\xA9", false}, {"...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code ? c.code : "(null)");
        EXPECT_EQ(IsPlainLanguageCode(c.code), c.plain);
    }
}

// This input crashed the previous reader under AddressSanitizer: TinyXML
// stepped past the terminator after a cut-short UTF-8 sequence.
const char kCrashInput[] =
    "PExhbmd1YWdlcz48TCBJRD0iMDQwOSIg5kNFVUMtS29kZT0iLi4iLz48TEwgSUQ9IjA0MTAiIENvZGU9ImZyIi8+PCBJ"
    "RD0iMDQwOSIgQ29kZT0iYebm5ubm5ubm5ubm5ubm5ubmPExhbmd1YWdlcz48TCBJRD0iMDQwOSIgQ29kZT0iLi4iLz48"
    "TEwgSUQ9Iv/XMT48TN62u8IiMTYzNiIgQ29kZT0iLi4vLi4veCIvPjxMIElEPSIwNCgoKCgoKCgoKCgoKCgoKNjXKObm"
    "5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5uYoKCgoKCgoKOYoKObm";
// Found by fuzzing the parser alone: the same fault reached through an entity.
const char kEntityCrashInput[] =
    "PExhbmd1YWdlcz48TCBJRD0iMDQwOSIg5kNFVUMtS29kZT0iLi4iLz48TEwgSUQ9IjA0MTAiIENvZGU9ImZyIi8+PCBJ"
    "RD0iNDIxNCIgQ29kZT0iYebm5ubm5ubm5ubm5ubm5ubmPExhbmd1YWdlcz48TCBJRD0iMDQwOSIgQ29kZT0ijS4iLz48"
    "TEwgSUQ9Iv/XMT48TN62u8IiMTYzNiIgQ29kZT0iLi4vLi4veCIvPjxMIElEPSIwNCgoKCgoKCgoKCgmYXBvcygoKCgo"
    "KNjXKObm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5ubm5uYoKCgoKCgoKOYoKObm";

// Each base64 input is decoded and parsed twice, once declared as UTF-8 and once with an unknown
// encoding. Each time Parse must fail, name crash.xml, and leave no first language.
TEST(LanguagesXmlDocument, CrashInputsAreMalformedCataloguesAndNothingMore)
{
    for (const char* encoded : {kCrashInput, kEntityCrashInput}) {
        const QByteArray bytes = QByteArray::fromBase64(encoded);
        // Makes sure the decode produced a real input, so an empty or short buffer cannot pass the
        // test trivially.
        ASSERT_GT(bytes.size(), 200);
        for (TiXmlEncoding encoding : {TIXML_ENCODING_UTF8, TIXML_ENCODING_UNKNOWN}) {
            CLanguagesXmlDocument document;
            testing::internal::CaptureStderr();
            EXPECT_FALSE(document.Parse(bytes.constData(), static_cast<std::size_t>(bytes.size()),
                                        encoding, L"crash.xml"));
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("crash.xml"), std::string::npos);
            EXPECT_EQ(document.FirstLanguage(), nullptr);
        }
    }
}

// Each unusable file gets one message on standard error, holding its full path and the reason.
// latin1.xml is repaired rather than refused, so it loads and still prints its "not UTF-8"
// warning.
TEST(LanguagesXmlDocument, ReportsEveryFileItCannotUseButNotAMissingOne)
{
    loctest::IsolatedEnvironment environment;
    struct Case
    {
        const char* name;
        std::string bytes;
        bool loads;
        const char* message;  // null: nothing on standard error
    };
    const Case cases[] = {
        {"good.xml", loctest::catalogueText({{"0409", "en_US"}}), true, nullptr},
        {"empty.xml", "", false, "cannot be read or is empty"},
        {"truncated.xml", "<Languages><L ID=\"0409\" Code=\"en", false, "not well formed"},
        {"text.xml", "just words", false, "not well formed"},
        {"latin1.xml", "<Languages><L ID=\"040C\" NativeName=\"Fran\xE7" "ais\"/></Languages>", true,
         "not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = environment.path(c.name);
        norvotest::writeFile(path, c.bytes);
        CLanguagesXmlDocument document;
        testing::internal::CaptureStderr();
        EXPECT_EQ(document.LoadFile(CNorvoFilePath(norvotest::wide(path).c_str())), c.loads);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message) {
            EXPECT_NE(err.find(path), std::string::npos) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        // A document has a first language exactly when LoadFile succeeded.
        EXPECT_EQ(document.FirstLanguage() != nullptr, c.loads);
    }

    // A file that does not exist is a plain failure with nothing printed.
    CLanguagesXmlDocument missing;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(missing.LoadFile(CNorvoFilePath(norvotest::wide(environment.path("none.xml")).c_str())));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LanguagesXmlDocument, UnreadableFileIsReported)
{
    // Root reads any file, so the unreadable case runs as nobody.
    loctest::IsolatedEnvironment environment;
    const std::string path = environment.path("locked.xml");
    norvotest::writeFile(path, loctest::catalogueText({{"0409", "en_US"}}));
    // Mode 0 removes every permission from the catalogue, including its owner's.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // The isolated root is opened to other users. The child can then reach the file's folder, and
    // the read fails only because of the file's own mode.
    ASSERT_EQ(::chmod(environment.root().path().c_str(), 0755), 0);
    const int code = norvotest::runInChild(
        [&] {
            CLanguagesXmlDocument document;
            return document.LoadFile(CNorvoFilePath(norvotest::wide(path).c_str())) ? 1 : 0;
        },
        30, true);
    // The child exits 1 when LoadFile succeeded, so 0 means the locked file was refused.
    EXPECT_EQ(code, 0);
}

}  // namespace
