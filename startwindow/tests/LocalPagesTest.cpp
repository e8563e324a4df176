/*
 * Tests the start window's local-page helpers: path normalisation, finding a page file by language
 * with fallbacks, decoding a page's bytes, filling help placeholders, the version text and the
 * installed versions read from the preference store. Most tests are tables of cases, and each case
 * that needs files builds them in its own QTemporaryDir, so no case sees another's files. The
 * InstalledVersions fixture points both preference scopes into a temporary folder before its test
 * reads or writes them.
 */
#include "startwindow/LocalPages.h"

#include "buildinfo/BuildInfo.h"
#include "portability/Preference.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Makes the parent folders and writes the bytes, failing the test at the first step that fails; an
// ASSERT inside a void helper only returns from the helper, so the calling test carries on after
// it.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Encodes each QChar as two bytes, low byte first, with no byte-order mark: 'A' (0x0041) gives
// 0x41, 0x00.
QByteArray Utf16Le(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

}  // namespace

// The cases show backslashes turned into slashes, then each pair of slashes halved in a single
// pass that does not repeat. Three slashes become two, because the first pair becomes one slash
// and the third stays. Four slashes also become two.
TEST(LocalPages, NormalisationTurnsBackslashesAndHalvesDoubleSlashesOnce)
{
    const struct {
        const char* path;
        const char* normalised;
    } cases[] = {
        {"", ""},
        {"/opt/q/Languages/en_GB/home.htm", "/opt/q/Languages/en_GB/home.htm"},
        {"C:\\q\\Languages\\home.htm", "C:/q/Languages/home.htm"},
        {"/opt/q//Languages", "/opt/q/Languages"},
        {"/opt/q///Languages", "/opt/q//Languages"},
        {"/opt/q////Languages", "/opt/q//Languages"},
        {"/opt/q\\/Languages", "/opt/q/Languages"},
        {"\\\\server\\share", "/server/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(NormaliseLanguageFilePath(QString::fromLatin1(c.path)),
                  QString::fromLatin1(c.normalised));
    }
}

// Only the listed files exist in each case, so the expected path shows which candidate won: the
// language folder, then Languages/en_GB, then evRes. When none exists, the path is still set to
// the evRes candidate and the result is false. An empty locale makes the first candidate
// Languages/<page>, and a folder with the page's name counts as present.
TEST(LocalPages, LookupTriesTheLanguageThenEnglishThenTheProgramsFolder)
{
    enum ERoot { Plain, TrailingSlash, Backslashes, TwoTrailingSlashes };
    const struct {
        const char* name;
        std::vector<const char*> present;  // relative to the install folder
        ERoot root;
        const char* locale;
        const char* expected;  // relative to the install folder
        bool exists;
    } cases[] = {
        {"language folder", {"Languages/de_DE/home.htm", "Languages/en_GB/home.htm", "evRes/home.htm"},
         Plain, "de_DE", "/Languages/de_DE/home.htm", true},
        {"English only", {"Languages/en_GB/home.htm", "evRes/home.htm"},
         Plain, "de_DE", "/Languages/en_GB/home.htm", true},
        {"program's folder only", {"evRes/home.htm", "Languages/de_DE/tools.htm"},
         Plain, "de_DE", "/evRes/home.htm", true},
        {"nowhere", {"Languages/de_DE/tools.htm"}, Plain, "de_DE", "/evRes/home.htm", false},
        {"empty language name looks in Languages itself", {"Languages/home.htm"},
         Plain, "", "/Languages/home.htm", true},
        {"empty language name, English fallback", {"Languages/en_GB/home.htm"},
         Plain, "", "/Languages/en_GB/home.htm", true},
        {"root ending in a slash", {"Languages/de_DE/home.htm"},
         TrailingSlash, "de_DE", "/Languages/de_DE/home.htm", true},
        {"root with backslashes", {"Languages/en_GB/home.htm"},
         Backslashes, "de_DE", "/Languages/en_GB/home.htm", true},
        {"a folder of the page's name counts as present", {"Languages/de_DE/home.htm/x"},
         Plain, "de_DE", "/Languages/de_DE/home.htm", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir install;
        ASSERT_TRUE(install.isValid());
        for (const char* file : c.present)
            WriteFile(install.path() + QLatin1Char('/') + QLatin1String(file), "<html></html>");
        // The install folder is varied by appending a slash or turning its slashes into
        // backslashes; the result is still compared with the plain install.path().
        QString root = install.path();
        if (c.root == TrailingSlash)
            root += QLatin1Char('/');
        if (c.root == Backslashes)
            root.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QString path;
        EXPECT_EQ(GetLanguageFilePath(root, QLatin1String(c.locale), QStringLiteral("home.htm"), path),
                  c.exists);
        EXPECT_EQ(path, install.path() + QLatin1String(c.expected));
    }
}

// A root ending in "//" gives "///" once the joining slash is added, and halving the pair leaves
// two slashes. An empty install folder makes the candidate start at "/".
TEST(LocalPages, LookupKeepsTwoOfThreeSlashesAndStartsAtTheRootForAnEmptyInstallFolder)
{
    QString path;
    GetLanguageFilePath(QStringLiteral("/nonexistent-install//"), QStringLiteral("de_DE"),
                        QStringLiteral("tools.htm"), path);
    EXPECT_EQ(path, QStringLiteral("/nonexistent-install//evRes/tools.htm"));

    EXPECT_FALSE(GetLanguageFilePath(QString(), QStringLiteral("xx_YY"),
                                     QStringLiteral("no-such-page.htm"), path));
    EXPECT_EQ(path, QStringLiteral("/evRes/no-such-page.htm"));
}

// An empty file gives empty text and CRLF line ends become LF. A UTF-8 or UTF-16LE byte-order mark
// chooses the decoding and is left out of the text.
TEST(LocalPages, ReadingAPageDecodesItsTextOrSaysWhatWasMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Holds characters outside ASCII and outside Latin-1, so each decoding must handle multi-byte
    // code points.
    const QString page = QStringLiteral("<p>Gr\u00fc\u00dfe \u4e2d</p>\n");
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"empty.htm", QByteArray(), QString()},
        {"ascii.htm", "<html>\r\n<a href=\"newquillo\">x</a>\r\n</html>",
         QStringLiteral("<html>\n<a href=\"newquillo\">x</a>\n</html>")},
        {"utf8-bom.htm", QByteArray("\xEF\xBB\xBF") + page.toUtf8(), page},
        {"utf16-bom.htm", QByteArray("\xFF\xFE") + Utf16Le(page), page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        WriteFile(path, c.bytes);
        EXPECT_EQ(GetHtml(path), c.text);
    }
    const QString missing = dir.filePath(QStringLiteral("missing.htm"));
    // A missing file yields a message naming the path rather than empty text.
    EXPECT_EQ(GetHtml(missing), QStringLiteral("Can not find ") + missing);
}

// A char* path is read as Latin-1: the single byte for é must reach the file created under the
// QString name, and the not-found message shows the same decoded path.
TEST(LocalPages, EightBitPathIsReadAsLatin1)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath(QStringLiteral("caf\u00e9.htm")), "<p>ok</p>");
    const QByteArray latin1 = (dir.path() + QStringLiteral("/caf\u00e9.htm")).toLatin1();
    EXPECT_EQ(GetHtml(latin1.constData()), QStringLiteral("<p>ok</p>"));
    const QByteArray missing = (dir.path() + QStringLiteral("/x\u00e9.htm")).toLatin1();
    EXPECT_EQ(GetHtml(missing.constData()),
              QStringLiteral("Can not find ") + dir.path() + QStringLiteral("/x\u00e9.htm"));
}

TEST(LocalPages, SampleInstallPagesFallBackPerPage)
{
    const QString root = QStringLiteral(SAMPLE_INSTALL);
    const struct {
        const char* locale;
        const char* page;
        const char* holds;
    } cases[] = {
        {"de_DE", kHomePage, "Neues Quillo-Dokument"},
        {"de_DE", kToolsPage, "Lock the Board"},
        {"fr_FR", kHelpPage, "IVERSION"},
        {"fr_FR", "nowhere.htm", "Can not find "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.page);
        const QString text =
            LoadLocalPageText(root, QLatin1String(c.locale), QLatin1String(c.page));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.holds))) << text.left(200).toStdString();
    }
    // The exact message shows that a page found nowhere names the last candidate, the evRes path.
    EXPECT_EQ(LoadLocalPageText(root, QStringLiteral("fr_FR"), QStringLiteral("nowhere.htm")),
              QStringLiteral("Can not find ") + root + QStringLiteral("/evRes/nowhere.htm"));
}

// Placeholders are matched case-sensitively, even inside words ("DVERSIONx" with "3" gives "3x"),
// and every occurrence is replaced. Values are HTML-escaped before insertion: <, >, & and " become
// entities.
TEST(LocalPages, HelpPlaceholdersAreFilledEverywhereWithEscapedValues)
{
    const struct {
        const char* page;
        const char* quillo;
        const char* program;
        const char* driver;
        const char* filled;
    } cases[] = {
        {"I=IVERSION S=SVERSION D=DVERSION", "11.2", "5.1.0.316:00:00 Dec 16 2026", "10.8",
         "I=11.2 S=5.1.0.316:00:00 Dec 16 2026 D=10.8"},
        {"SVERSION and SVERSION", "", "1.0", "", "1.0 and 1.0"},
        {"iversion Sversion DVERSIONx", "1", "2", "3", "iversion Sversion 3x"},
        {"no placeholders", "1", "2", "3", "no placeholders"},
        {"<b>IVERSION</b>", "<i>9</i> & \"more\"", "", "",
         "<b>&lt;i&gt;9&lt;/i&gt; &amp; &quot;more&quot;</b>"},
        {"IVERSION|DVERSION", "Not installed", "", "Nicht <installiert>",
         "Not installed|Nicht &lt;installiert&gt;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(FillHelpPlaceholders(QString::fromUtf8(c.page), QString::fromUtf8(c.quillo),
                                       QString::fromUtf8(c.program), QString::fromUtf8(c.driver)),
                  QString::fromUtf8(c.filled));
    }
}

// The expected text is the build number immediately followed by buildDate(), with no separator
// between them.
TEST(LocalPages, VersionTextPutsNumberAndDateSideBySide)
{
    const QString date = QString::fromLatin1(buildDate());
    const char* const builtNumber = BUILD_ID_NUM;
    const struct {
        const char* number;
        QString expected;
    } cases[] = {
        {"5.1.0.3", QStringLiteral("5.1.0.3") + date},
        // One substitution: a "%2" inside the number is not filled again.
        {"%2", QStringLiteral("%2") + date},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // BUILD_ID_NUM is assignable, so each case swaps in its own number and the original is put
        // back after the loop.
        BUILD_ID_NUM = c.number;
        EXPECT_EQ(GetVersionFromFile(nullptr), c.expected);
    }
    BUILD_ID_NUM = builtNumber;
}

// Both settings scopes point into a temporary folder.
class InstalledVersions : public ::testing::Test
{
protected:
    // Both scopes are redirected before any read, so the reads and writes in the test go to
    // m_root's user and machine folders.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        SetPreferenceFolder(QSettings::UserScope, m_root.filePath("user"));
        SetPreferenceFolder(QSettings::SystemScope, m_root.filePath("machine"));
    }
    QTemporaryDir m_root;
};

// With nothing stored, both getters report "Not installed". After a version value is written under
// each install-information key, each getter returns that string. The test treats 0 from
// WritePreferenceString as success.
TEST_F(InstalledVersions, ComeFromTheInstallInformationOrSayNotInstalled)
{
    EXPECT_EQ(QString(GetQuilloInstallVersion()), QStringLiteral("Not installed"));
    EXPECT_EQ(QString(GetDriverInstallVersion()), QStringLiteral("Not installed"));

    ASSERT_EQ(WritePreferenceString(0, L"Software\\NORVO Technologies\\Quillo Software\\Install Information",
                                    L"Quillo Version", L"11.2.577", NORVO_REGISTRY_DOMAIN),
              0u);
    ASSERT_EQ(WritePreferenceString(0, L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information",
                                    L"Drivers Version", L"10.8.1", NORVO_REGISTRY_DOMAIN),
              0u);
    EXPECT_EQ(QString(GetQuilloInstallVersion()), QStringLiteral("11.2.577"));
    EXPECT_EQ(QString(GetDriverInstallVersion()), QStringLiteral("10.8.1"));
}
