/*
 * Tests the start window's link handling: DispatchLink maps a clicked link on a tab to at most one
 * action call and an outcome, and FindLinkKeyword must agree with it on whether the link matched.
 * A recording ILinkActions turns each call into a string, so each table row states its tab, link,
 * outcome and expected call. Further cases cover how document paths fall back from the user's
 * language to English, the fixed values of the conferencing predicates, and which unmatched links
 * name a local file that may be loaded.
 */
#include "startwindow/LinkDispatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Goes through QString so that CAtlString text can be put into the recorded call strings.
std::string Text(const CAtlString& text)
{
    return QString(text).toStdString();
}

// A null pointer is written as "null", so a call made with no text differs from one made with
// empty text, which shows as ''.
std::string Text(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text).toStdString() : "null";
}

// Booleans are spelled out so the expected strings in the table read as the arguments passed.
std::string Flag(bool flag)
{
    return flag ? "true" : "false";
}

// Writes down every call, in the launcher's own terms.
struct SRecordingActions : ILinkActions {
    // Each call is kept in the order made; every case expects either one call or none.
    std::vector<std::string> calls;

    void Add(std::string call) { calls.push_back(std::move(call)); }

    // Text arguments are wrapped in single quotes, so a leading space or an empty string stays
    // visible in the expected string.
    void StartQuillo(int showMode, bool flag, const CAtlString& args) override
    {
        Add("StartQuillo(" + std::to_string(showMode) + "," + Flag(flag) + ",'" + Text(args) + "')");
    }
    void StartCalibro(const CAtlString& a, const CAtlString& b, bool flag) override
    {
        Add("StartCalibro('" + Text(a) + "','" + Text(b) + "'," + Flag(flag) + ")");
    }
    void StartControlPanel(int first, int second, bool flag, bool flag2,
                           const CAtlString& extra) override
    {
        Add("StartControlPanel(" + std::to_string(first) + "," + std::to_string(second) + ","
            + Flag(flag) + "," + Flag(flag2) + ",'" + Text(extra) + "')");
    }
    void StartLanguageSetup(const CAtlString& args, bool flag) override
    {
        Add("StartLanguageSetup('" + Text(args) + "'," + Flag(flag) + ")");
    }
    void StartKeyboard(wchar_t const* text, bool flag) override
    {
        Add("StartKeyboard(" + Text(text) + "," + Flag(flag) + ")");
    }
    // The pointer argument is written as null or as its quoted text; the snapshot row expects
    // null.
    void StartSnapshot(bool flag, CAtlString* args) override
    {
        Add("StartSnapshot(" + Flag(flag) + "," + (args ? "'" + Text(*args) + "'" : "null") + ")");
    }
    void StartRecorder(bool flag) override { Add("StartRecorder(" + Flag(flag) + ")"); }
    void StartVideoPlayer(bool flag, const CAtlString& args) override
    {
        Add("StartVideoPlayer(" + Flag(flag) + ",'" + Text(args) + "')");
    }
    void StartMagnifier(bool flag) override { Add("StartMagnifier(" + Flag(flag) + ")"); }
    void StartSpotlight(bool flag) override { Add("StartSpotlight(" + Flag(flag) + ")"); }
    void StartScreenBlind(bool flag) override { Add("StartScreenBlind(" + Flag(flag) + ")"); }
    void StartPointerTool(bool flag, bool keep) override
    {
        Add("StartPointerTool(" + Flag(flag) + "," + Flag(keep) + ")");
    }
    void StartNORVOLiveUpdate(bool flag, unsigned long number) override
    {
        Add("StartNORVOLiveUpdate(" + Flag(flag) + "," + std::to_string(number) + ")");
    }
    void StartNVDiagnostics(bool flag) override { Add("StartNVDiagnostics(" + Flag(flag) + ")"); }
    void OpenCalculator() override { Add("OpenCalculator()"); }
    void LaunchWebBrowser(const QString& url) override
    {
        Add("LaunchWebBrowser('" + url.toStdString() + "')");
    }
    void DisplayHelp(const CAtlString& topic, unsigned int a, int b) override
    {
        Add("DisplayHelp('" + Text(topic) + "'," + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    void displayFile(const QString& path) override { Add("displayFile('" + path.toStdString() + "')"); }
    // Not recorded: it answers with a fixed path under /doc/en_US built from name and extension,
    // e.g. "License" and "pdf" give "/doc/en_US/License.pdf", which the document rows expect
    // displayFile to receive.
    QString GetFilePath(const QString& name, const QString& extension) override
    {
        return QStringLiteral("/doc/en_US/%1.%2").arg(name, extension);
    }
    // A fixed locale folder name; the language-setup row expects exactly this value passed as its
    // first argument.
    QString GetCurrentLocaleDirName() override { return QStringLiteral("0407"); }
    // Exactly count parameters are appended after the two names, e.g. the board-lock row records
    // one parameter, 4, and the expand rows record none.
    void PostIPCMessage(const wchar_t* windowClassName, const wchar_t* messageName, int* params,
                        int count) override
    {
        std::string call = "PostIPCMessage(" + Text(windowClassName) + "," + Text(messageName);
        for (int i = 0; i < count; ++i)
            call += "," + std::to_string(params[i]);
        Add(call + ")");
    }
};

const ELinkOutcome Quit = ELinkOutcome::Quit;
const ELinkOutcome Stay = ELinkOutcome::Stay;
// NotMatched is called Shown here: the link matched no keyword of its tab, no action runs, and the
// link is left to the window.
const ELinkOutcome Shown = ELinkOutcome::NotMatched;

struct SLinkCase {
    ELinkTab tab;
    const char* link;
    ELinkOutcome outcome;
    // Each row expects at most one call; a null pointer here means the recorder must stay empty.
    const char* call;  // nullptr: nothing called
};

// Short names for the three tabs, so each table row fits on one line.
const ELinkTab Home = ELinkTab::QuickStart;
const ELinkTab Tools = ELinkTab::Tools;
const ELinkTab Help = ELinkTab::HelpSupport;

// Two rows match a keyword yet call nothing: one quits and the other stays. For links holding
// several keywords, the one listed first in the tab's table wins, whatever their order in the
// link.
const SLinkCase kLinkCases[] = {
    // Every keyword of every tab.
    {Home, "newquillo", Quit, "StartQuillo(1,false,' --noentravo')"},
    {Home, "openquillo", Quit, "StartQuillo(1,false,' --noentravo --dialogopen')"},
    {Home, "norvocalibro", Quit, "StartCalibro('0','0',false)"},
    {Home, "norvocontrolpanel", Quit, "StartControlPanel(0,0,false,false,'')"},
    {Home, "norvochangelanguages", Quit, "StartLanguageSetup('0407',false)"},
    {Home, "startconference", Quit, nullptr},
    {Tools, "norvokeyboard", Quit, "StartKeyboard(null,false)"},
    {Tools, "acalculator", Quit, "OpenCalculator()"},
    {Tools, "screencapturetoolbar", Quit, "StartSnapshot(false,null)"},
    {Tools, "norvorecorder", Quit, "StartRecorder(false)"},
    {Tools, "norvovideoplayer", Quit, "StartVideoPlayer(false,'')"},
    {Tools, "norvohovertools", Quit, "PostIPCMessage(NORVO_HTOOL_6,HT_EXPAND)"},
    {Tools, "customizeHT", Quit, "PostIPCMessage(NORVO_HTOOL_6,LAUNCH_OPTIONS_DIALOG)"},
    {Tools, "norvomagnifier", Quit, "StartMagnifier(false)"},
    {Tools, "norvospotlight", Quit, "StartSpotlight(false)"},
    {Tools, "norvoscreenblind", Quit, "StartScreenBlind(false)"},
    {Tools, "norvopointer", Quit, "StartPointerTool(false,false)"},
    {Tools, "customizeQLtoolbar", Quit, "StartQuillo(1,false,' --noentravo --dialogcustomize')"},
    {Tools, "norvoslatevolock", Quit, "PostIPCMessage(NORVOBoardToolsUniqueClass,NV_TOOLS_LOCK,3)"},
    {Tools, "norvoboardlock", Quit, "PostIPCMessage(NORVOBoardToolsUniqueClass,NV_TOOLS_LOCK,4)"},
    {Help, "helpcenter", Quit, "DisplayHelp('',0,0)"},
    {Help, "onlinesupport", Quit, "LaunchWebBrowser('http://www.norvoware.com/support/')"},
    {Help, "startsupportsession", Stay, nullptr},
    {Help, "checkforupdates", Quit, "StartNORVOLiveUpdate(false,0)"},
    {Help, "norvocontrolpanel", Quit, "StartControlPanel(0,0,false,false,'')"},
    {Help, "nvdiagnostics", Quit, "StartNVDiagnostics(false)"},
    {Help, "emailsupport", Quit, "LaunchWebBrowser('mailto:support@norvoware.com')"},
    {Help, "license", Quit, "displayFile('/doc/en_US/License.pdf')"},
    {Help, "intellectualproperty", Quit, "displayFile('/doc/en_US/IntellectualProperty.pdf')"},
    // The first keyword of the table decides.
    {Tools, "norvohovertools-customizeHT", Quit, "PostIPCMessage(NORVO_HTOOL_6,HT_EXPAND)"},
    {Tools, "customizeHT-norvohovertools", Quit, "PostIPCMessage(NORVO_HTOOL_6,HT_EXPAND)"},
    {Tools, "norvoboardlock+norvokeyboard", Quit, "StartKeyboard(null,false)"},
    {Home, "openquillo/newquillo", Quit, "StartQuillo(1,false,' --noentravo')"},
    {Help, "license/startsupportsession", Stay, nullptr},
    // A keyword anywhere in a longer target counts.
    {Home, "http://www.example.org/x/newquillo.htm", Quit, "StartQuillo(1,false,' --noentravo')"},
    {Help, "file:///docs/license.pdf", Quit, "displayFile('/doc/en_US/License.pdf')"},
    // Letter case matters.
    {Home, "NewQuillo", Shown, nullptr},
    {Tools, "customizeht", Shown, nullptr},
    {Help, "License", Shown, nullptr},
    // Keywords of another tab mean nothing there.
    {Home, "norvomagnifier", Shown, nullptr},
    {Tools, "norvocontrolpanel", Shown, nullptr},
    {Tools, "newquillo", Shown, nullptr},
    {Help, "norvokeyboard", Shown, nullptr},
    {Home, "startsupportsession", Shown, nullptr},
    {Help, "startconference", Shown, nullptr},
    {Home, "http://www.example.org/", Shown, nullptr},
};

TEST(LinkDispatch, EachKeywordAsksForItsActionAndSaysWhetherTheWindowQuits)
{
    // Each row gets a fresh recorder, so calls from one case never carry over to the next.
    for (const SLinkCase& c : kLinkCases) {
        SCOPED_TRACE(std::to_string(int(c.tab)) + " " + c.link);
        SRecordingActions actions;
        // The link is built from Latin-1 text, so the expected outcome and call depend only on the
        // tab and the row's characters.
        EXPECT_EQ(DispatchLink(c.tab, QUrl(QString::fromLatin1(c.link)), actions), c.outcome);
        EXPECT_EQ(actions.calls,
                  c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        // Keyword lookup must find a keyword exactly when dispatch does not answer NotMatched, so
        // the two functions cannot drift apart.
        EXPECT_EQ(FindLinkKeyword(c.tab, QString::fromLatin1(c.link)) != nullptr,
                  c.outcome != Shown);
    }
}

// Only the German License.pdf is created, so one locale both finds its own file and falls back to
// en_US for a document it lacks. Other or empty locales always fall back.
TEST(LinkDispatch, DocumentIsTakenInTheUsersLanguageElseInEnglish)
{
    QTemporaryDir doc;
    ASSERT_TRUE(doc.isValid());
    ASSERT_TRUE(QDir(doc.path()).mkpath("de_DE"));
    // An empty file is enough; only its existence decides which folder is chosen.
    QFile german(doc.filePath("de_DE/License.pdf"));
    ASSERT_TRUE(german.open(QIODevice::WriteOnly));
    german.close();
    const struct {
        const char* locale;
        const char* name;
        const char* expected;
    } cases[] = {
        {"de_DE", "License", "/de_DE/License.pdf"},
        {"de_DE", "IntellectualProperty", "/en_US/IntellectualProperty.pdf"},
        {"fr_FR", "License", "/en_US/License.pdf"},
        {"", "License", "/en_US/License.pdf"},
    };
    // Each expected path is the temporary folder followed by the chosen locale folder, the name
    // and the extension.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.name);
        EXPECT_EQ(GetDocumentFilePath(doc.path(), QLatin1String(c.locale), QLatin1String(c.name),
                                      QStringLiteral("pdf")),
                  doc.path() + QLatin1String(c.expected));
    }
    // An empty documentation setting starts at the file-system root.
    EXPECT_EQ(GetDocumentFilePath(QString(), QStringLiteral("xx_YY"), QStringLiteral("License"),
                                  QStringLiteral("pdf")),
              QStringLiteral("/en_US/License.pdf"));
    // One substitution: "%2" in the folder is not filled again.
    EXPECT_EQ(GetDocumentFilePath(QStringLiteral("/d%2"), QStringLiteral("x"),
                                  QStringLiteral("N"), QStringLiteral("pdf")),
              QStringLiteral("/d%2/en_US/N.pdf"));
}

// These predicates take no input, and each case pins the value it returns.
TEST(LinkDispatch, TheConferencingPredicatesAreFixed)
{
    const struct {
        const char* name;
        bool (*predicate)();
        bool expected;
    } cases[] = {
        {"IsNorthAmericanTimeZone", IsNorthAmericanTimeZone, true},
        {"IsDefaultServer", IsDefaultServer, true},
        // The first, or not the second.
        {"IsRoomlinkEnabled", IsRoomlinkEnabled, true},
    };
    // A failing row is named by its predicate, since all three share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.predicate(), c.expected);
    }
}

// Only an existing local file counts: a file URL, a relative name, or a bare absolute path. A
// missing file, a folder, a web or mail link, and an empty URL are all refused.
TEST(LinkDispatch, UnmatchedLinkIsLoadedOnlyWhenItNamesAnExistingLocalFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath("page.htm"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    // The relative name "page.htm" only resolves while the temporary folder is the current
    // directory, so the previous one is saved to be restored afterwards.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const struct {
        QUrl link;
        bool loadable;
    } cases[] = {
        {QUrl::fromLocalFile(dir.filePath("page.htm")), true},
        {QUrl(QStringLiteral("page.htm")), true},
        {QUrl(dir.filePath("page.htm")), true},
        {QUrl::fromLocalFile(dir.filePath("missing.htm")), false},
        {QUrl(QStringLiteral("missing.htm")), false},
        {QUrl::fromLocalFile(dir.path()), false},
        {QUrl(QStringLiteral("http://www.example.org/page.htm")), false},
        {QUrl(QStringLiteral("mailto:someone@example.org")), false},
        {QUrl(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toString().toStdString());
        EXPECT_EQ(IsLoadableLocalTarget(c.link), c.loadable);
    }
    // Puts the current directory back, so later tests do not resolve relative paths against a
    // folder that is about to be deleted.
    QDir::setCurrent(previous);
}

}  // namespace
