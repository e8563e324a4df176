// The start window with its pages, links, lock state and translation wired
// in, on the offscreen platform: a fake install in a temporary folder, fake
// tools that record their runs, real clicks on the links' places, real
// loopback messages for the lock state.

#include "startwindow/Entravo.h"
#include "startwindow/EntravoMain.h"

#include "StartWindowTestSupport.h"

#include "launcher/tests/FakeInstall.h"
#include "localisation/NRLocale.h"
#include "messaging/libParlon.h"
#include "portability/Preference.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using norvotest::EnvGuard;
using norvotest::FakeInstall;
using norvotest::FakeRun;
using startwindowtest::PrivateSettings;
using startwindowtest::WaitUntil;

// Catches what the desktop would be asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    std::vector<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

const wchar_t kInstallKey[] = L"Software\\NORVO Technologies\\Quillo Software\\Install Information";
const wchar_t kEntravoKey[] = L"SOFTWARE\\NORVO Technologies\\Quillo Software\\Entravo";

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString Link(const char* href, const char* text)
{
    return QStringLiteral("<p><a href=\"%1\">%2</a></p>").arg(QLatin1String(href), QLatin1String(text));
}

// A point inside the link's text as the browser lays it out, or (-1, -1).
QPoint AnchorPoint(QTextBrowser* browser, const QString& href)
{
    QTextDocument* document = browser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor() || fragment.charFormat().anchorHref() != href)
                continue;
            QTextCursor cursor(document);
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            return browser->cursorRect(cursor).center() + QPoint(1, 0);
        }
    }
    return QPoint(-1, -1);
}

// The hrefs of the page's live links, in order.
QStringList Anchors(QTextBrowser* browser)
{
    QStringList hrefs;
    QTextDocument* document = browser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                hrefs << it.fragment().charFormat().anchorHref();
    hrefs.removeDuplicates();
    return hrefs;
}

std::vector<std::string> ArgumentsOf(const FakeRun& run)
{
    return std::vector<std::string>(run.argv.begin() + (run.argv.empty() ? 0 : 1), run.argv.end());
}

class EntravoWiringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pages = QString::fromStdString(m_install.file("Entravo pages \xC3\xA9"));
        ASSERT_TRUE(QDir().mkpath(m_pages + "/Languages/en_GB"));
        ASSERT_TRUE(QDir().mkpath(m_pages + "/evRes"));
        FakeInstall::setValue(kInstallKey, L"QuilloExePath", m_pages.toStdWString());
        // Never the maker's server: a refused local port.
        FakeInstall::setValue(kEntravoKey, L"OnlinePageAddress", L"http://127.0.0.1:9/QuilloEV/default.htm");
        m_startDir = QDir::currentPath();
        m_catcher.urls.clear();
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_catcher, "open");
    }

    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        m_install.records().endAll();
        QDir::setCurrent(m_startDir);
    }

    void writePage(const char* name, const QString& body)
    {
        ASSERT_TRUE(WriteFile(m_pages + "/Languages/en_GB/" + QLatin1String(name),
                              ("<html><body>" + body + "</body></html>").toUtf8()));
    }

    static QTextBrowser* browser(Entravo& window, const char* name)
    {
        return window.findChild<QTextBrowser*>(QLatin1String(name));
    }

    // Shows the tab and clicks the link where the browser draws it.
    static void click(Entravo& window, int tab, QTextBrowser* target, const QString& href)
    {
        window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(tab);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QPoint at = AnchorPoint(target, href);
        ASSERT_NE(at, QPoint(-1, -1)) << "no live link " << href.toStdString();
        ASSERT_EQ(target->anchorAt(at), href);
        QTest::mouseClick(target->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // The XDG folders and the runtime folder for the single-instance files.
    PrivateSettings m_settings;
    // Comes second: its settings folders replace those of m_settings.
    FakeInstall m_install;
    EnvGuard m_noDesktop{"DESKTOP_SESSION", nullptr};
    int m_argc = 1;
    char m_name[24] = "entravo_wiring_test";
    char* m_argv[2] = {m_name, nullptr};
    QApplication m_application{m_argc, m_argv};
    UrlCatcher m_catcher;
    QString m_pages;
    QString m_startDir;
};

// A missing tool's link is text, not a link; an installed one's is live.
TEST_F(EntravoWiringTest, PagesShowOnlyTheLinksOfInstalledTools)
{
    writePage("home.htm", Link("newquillo", "New document"));
    writePage("tools.htm", Link("norvomagnifier", "Magnifier") + Link("norvorecorder", "Recorder"));
    writePage("help.htm", QStringLiteral("<p>Version SVERSION</p>") + Link("helpcenter", "Help"));
    m_install.addProgram(m_install.driversFolder(), "Recorder");
    Entravo window;
    EXPECT_EQ(Anchors(browser(window, "textBrowserForTab1")), QStringList{"newquillo"});
    EXPECT_EQ(Anchors(browser(window, "textBrowserForTab2")), QStringList{"norvorecorder"});
    EXPECT_TRUE(browser(window, "textBrowserForTab2")->toPlainText().contains("Magnifier"));
    const QString help = browser(window, "textBrowserForTab4")->toPlainText();
    EXPECT_FALSE(help.contains("SVERSION")) << help.toStdString();
    EXPECT_EQ(Anchors(browser(window, "textBrowserForTab4")), QStringList{"helpcenter"});
}

TEST_F(EntravoWiringTest, AClickOnALinkDoesItsActionAndEndsTheWindowWhenItShould)
{
    writePage("home.htm", Link("newquillo", "New document") + Link("other.htm", "Elsewhere"));
    writePage("tools.htm", Link("norvomagnifier", "Magnifier") + Link("acalculator", "Calculator"));
    writePage("help.htm", Link("helpcenter", "Help") + Link("onlinesupport", "Support")
                              + Link("startsupportsession", "Session"));
    m_install.addProgram(m_install.quilloFolder(), "quillo");
    m_install.addProgram(m_install.quilloFolder(), "Magnifier");
    m_install.addProgram(m_install.fakesFolder(), "xcalc");
    m_install.addProgram(m_install.fakesFolder(), "firefox");
    // The conferencing tool, without which the support session link is text.
    m_install.addProgram(m_install.driversFolder(), "Meshlo");

    struct Case
    {
        const char* href;
        int tab;
        const char* browserName;
        const char* program;  // the fake that must run, or nullptr
        std::vector<std::string> arguments;
        const char* address;  // what the desktop is asked to open, or nullptr
        bool quits;
    };
    const Case cases[] = {
        {"newquillo", 0, "textBrowserForTab1", "quillo", {"--noentravo"}, nullptr, true},
        {"norvomagnifier", 1, "textBrowserForTab2", "Magnifier", {}, nullptr, true},
        {"acalculator", 1, "textBrowserForTab2", "xcalc", {}, nullptr, true},
        {"helpcenter", 3, "textBrowserForTab4", nullptr, {},
         "http://help.norvoware.com/english/linux/help/quillo/10_0_0/helpcenter.htm", true},
        {"onlinesupport", 3, "textBrowserForTab4", "firefox", {"http://www.norvoware.com/support/"}, nullptr, true},
        {"startsupportsession", 3, "textBrowserForTab4", nullptr, {}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        m_catcher.urls.clear();
        Entravo window;
        window.show();
        QSignalSpy quits(&window, &Entravo::quitApp);
        click(window, c.tab, browser(window, c.browserName), QLatin1String(c.href));
        EXPECT_EQ(quits.count(), c.quits ? 1 : 0);
        if (c.program) {
            ASSERT_TRUE(m_install.records().waitForRuns(c.program, 1));
            const std::vector<FakeRun> runs = m_install.records().runs(c.program);
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(ArgumentsOf(runs.front()), c.arguments);
            m_install.records().endAll();
            ASSERT_TRUE(norvotest::waitForProcessGone(runs.front().pid));
        }
        if (c.address) {
            ASSERT_EQ(m_catcher.urls.size(), 1u);
            EXPECT_EQ(m_catcher.urls.front(), QUrl(QLatin1String(c.address)));
        } else {
            EXPECT_TRUE(m_catcher.urls.empty());
        }
        // Nothing else was started.
        size_t expectedRuns = c.program ? 1 : 0;
        size_t seen = 0;
        for (const char* name : {"quillo", "Magnifier", "xcalc", "firefox", "Meshlo"})
            seen += m_install.records().runs(name).size();
        EXPECT_EQ(seen, expectedRuns);
        for (const char* name : {"quillo", "Magnifier", "xcalc", "firefox"})
            for (const FakeRun& run : m_install.records().runs(name)) {
                QFile::remove(QString::fromStdString(m_install.file("records/" + std::string(name) + "."
                                                                    + std::to_string(run.pid) + ".done")));
                QFile::remove(QString::fromStdString(
                    m_install.file("records/" + std::string(name) + "." + std::to_string(run.pid))));
            }
    }
}

// A link the tab has no keyword for is shown in the tab's own browser and the
// window stays.
TEST_F(EntravoWiringTest, AnUnknownLinkIsShownInItsTab)
{
    writePage("home.htm", Link("elsewhere-page", "Elsewhere"));
    Entravo window;
    window.show();
    QSignalSpy quits(&window, &Entravo::quitApp);
    QTextBrowser* home = browser(window, "textBrowserForTab1");
    click(window, 0, home, QStringLiteral("elsewhere-page"));
    EXPECT_EQ(quits.count(), 0);
    EXPECT_EQ(home->toPlainText(), QStringLiteral("elsewhere-page"));
}

TEST_F(EntravoWiringTest, TheLockLinksFollowTheBoardsLockAnswers)
{
    writePage("tools.htm", Link("norvoslatevolock", "Slate lock") + Link("norvoboardlock", "Board lock"));
    m_install.addProgram(m_install.driversFolder(), "NORVOBoardService");
    Entravo window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTextBrowser* tools = browser(window, "textBrowserForTab2");
    EXPECT_EQ(Anchors(tools), QStringList{}) << "no answer yet: both off";

    CIPCHandshakeText handshake;
    ConvertHWNDToHandshake(35, handshake.data());
    struct Case
    {
        std::vector<int> answer;
        QStringList live;
    };
    const Case cases[] = {
        {{0, 1}, {"norvoslatevolock", "norvoboardlock"}},
        {{1, 0}, {"norvoboardlock"}},
        {{0, 0}, {}},
        {{0, 5}, {"norvoslatevolock", "norvoboardlock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        std::vector<int> params = c.answer;
        ASSERT_TRUE(CIPCClient::SendMessage(handshake.data(), RegisterIPCMessage(L"NV_LOCK_STATE"), params.data(),
                                            static_cast<int>(params.size()), 10000));
        EXPECT_TRUE(WaitUntil([&] { return Anchors(tools) == c.live; }))
            << Anchors(tools).join(',').toStdString();
    }
}

// A click on a recent document starts the authoring application on it; a
// document of another kind only rebuilds the table.
TEST_F(EntravoWiringTest, ARecentDocumentsLinkOpensItInTheAuthoringApplication)
{
    const std::string document = m_install.file("my \xC3\xA9 lesson.quillo");
    const std::string other = m_install.file("notes.txt");
    {
        QSettings settings(QStringLiteral("NORVO Technologies"), QStringLiteral("NORVO Quillo"));
        settings.setValue(QStringLiteral("MainWindow/RecentFileList"),
                          QStringList{QString::fromStdString(other), QString::fromStdString(document)});
    }
    m_install.addProgram(m_install.quilloFolder(), "quillo");
    Entravo window;
    window.show();
    QSignalSpy quits(&window, &Entravo::quitApp);
    QTextBrowser* recent = browser(window, "textBrowserForRecentOpenFiles");
    const QStringList links = Anchors(recent);
    // One address (icon and name) for each entry, in the stored order.
    ASSERT_EQ(links.size(), 2) << links.join(',').toStdString();

    click(window, 0, recent, links.at(0));
    EXPECT_EQ(quits.count(), 0);
    EXPECT_TRUE(m_install.records().runs("quillo").empty());
    EXPECT_EQ(Anchors(recent), links);

    click(window, 0, recent, links.at(1));
    EXPECT_EQ(quits.count(), 1);
    ASSERT_TRUE(m_install.records().waitForRuns("quillo", 1));
    const std::vector<FakeRun> runs = m_install.records().runs("quillo");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(ArgumentsOf(runs.front()), (std::vector<std::string>{"--file", document, "--noentravo"}));
}

// The user's language picks both the window's texts and its pages' folder.
TEST_F(EntravoWiringTest, TheUsersLanguageTranslatesTheWindowAndPicksItsPages)
{
    const QString demo = QStringLiteral(DEMO_INSTALL);
    ASSERT_TRUE(QDir().mkpath(m_pages + "/Languages/de"));
    ASSERT_TRUE(QFile::copy(demo + "/Languages/languages.xml", m_pages + "/Languages/languages.xml"));
    ASSERT_TRUE(QFile::copy(demo + "/Languages/de/Entravo.strings", m_pages + "/Languages/de/Entravo.strings"));
    writePage("home.htm", QStringLiteral("<p>English home</p>"));
    ASSERT_TRUE(WriteFile(m_pages + "/Languages/de/home.htm", "<html><body><p>Deutsche Startseite</p></body></html>"));

    struct Case
    {
        const wchar_t* languageId;
        bool translated;
        const char* toolsTab;
        const char* home;
    };
    const Case cases[] = {
        {L"0809", false, "Tools", "English home"},
        {L"0407", true, "Werkzeuge", "Deutsche Startseite"},
    };
    NRLocale::SetProjectName(QStringLiteral("Quillo"));
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.languageId).toStdString());
        {
            const CSettingsNamesScope names(QStringLiteral("NORVO Technologies"), QStringLiteral("Language Setup"));
            WritePreferenceString(1, L"Quillo", L"LanguageID", c.languageId, NORVO_REGISTRY_DOMAIN);
        }
        const bool loaded = LoadEntravoTranslator(CAtlString(m_pages.toStdWString().c_str()), &m_application);
        if (c.translated) {
            EXPECT_TRUE(loaded);
        }
        Entravo window;
        EXPECT_EQ(window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->tabText(1), QLatin1String(c.toolsTab));
        EXPECT_EQ(browser(window, "textBrowserForTab1")->toPlainText(), QLatin1String(c.home));
    }
    QCoreApplication::removeTranslator(&NRLocale::Translator());
}

}  // namespace

#include "EntravoWiringTest.moc"
