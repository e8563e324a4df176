// A person's session with the entravo program under Xvfb, end to end: real
// clicks and keys through xdotool on a fixture install whose images are
// blocks of one colour each, so that the test finds them on the screen; the
// board tools played by parlon-peer, the maker's web server by page-server
// on port 80 of the test's own network namespace (the fixture header says
// how the tests run). Each tab's picture is kept in artefacts/.

#include "EntravoProgramFixture.h"
#include "PageCheckSupport.h"

#include "messaging/libParlon.h"
#include "portability/tests/FakePrograms.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <iostream>
#include <string>
#include <vector>

using entravotest::EntravoProgram;
using entravotest::FormGeometry;
using entravotest::PixelsOf;
using entravotest::PixelsOtherThan;
using entravotest::SolidBlock;
using startwindowtest::kEntravoGroup;
using startwindowtest::kInstallGroup;
using startwindowtest::kQuilloSoftwareGroup;

namespace {

const char kDriversGroup[] = "Software/NORVO Technologies/NORVO Board Drivers/Install Information";
const char kOnlinePage[] = "http://127.0.0.1/QuilloEV/default.htm";

// The fixture's colours: the window's background, and one image of its own
// colour for each thing the test looks for.
const QRgb kBackground = qRgb(200, 210, 220);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kNewQuillo = qRgb(0, 200, 0);
const QRgb kBoardLock = qRgb(0, 0, 200);
const QRgb kBoardLockDisabled = qRgb(150, 0, 150);
const QRgb kHelpImage = qRgb(230, 120, 0);
const QRgb kOnlineImage = qRgb(200, 0, 0);
const int kImageSide = 40;

enum Tab
{
    QuickStart,
    Tools,
    Mentora,
    HelpSupport,
    kTabCount
};

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool WriteImage(const QString& path, QRgb colour, QSize size = QSize(kImageSide, kImageSide))
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, "PNG");
}

// A stored value as text, "(absent)" for none.
std::string ValueText(const QVariant& value)
{
    return value.isNull() ? std::string("(absent)") : value.toString().toStdString();
}

std::string Colour(QRgb colour)
{
    return QColor(colour).name().toStdString();
}

// The text of the browser's error line in the program's standard output:
// the debug lines run together, so it ends where the next one begins.
std::string ErrorLineText(const std::string& output)
{
    const std::string marker = "m_qHttp Error  string ";
    const size_t at = output.find(marker);
    if (at == std::string::npos)
        return std::string();
    std::string text = output.substr(at + marker.size());
    for (const char* next : {"\n", "CWebBrowser"})
        text = text.substr(0, text.find(next));
    return text;
}

class EntravoSession : public EntravoProgram
{
protected:
    void SetUp() override
    {
        EntravoProgram::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_tabWidget = FormGeometry(QStringLiteral("tabWidget"));
        m_exitButton = FormGeometry(QStringLiteral("exitButton"));
        ASSERT_FALSE(m_tabWidget.isNull() || m_exitButton.isNull()) << "the form " << ENTRAVO_FORM;

        // A blank in the folder names, so that the launcher's quoting counts.
        const QString install = QString::fromStdString(m_fixture.file("Quillo Software"));
        const QString pages = install + "/Languages/en_GB/";
        ASSERT_TRUE(WriteImage(install + "/evRes/background.png", kBackground, QSize(640, 480)));
        ASSERT_TRUE(WriteImage(install + "/evRes/newquillo.png", kNewQuillo));
        ASSERT_TRUE(WriteImage(install + "/evRes/boardlock.png", kBoardLock));
        ASSERT_TRUE(WriteImage(install + "/evRes/boardlockdisabled.png", kBoardLockDisabled));
        ASSERT_TRUE(WriteImage(install + "/evRes/help.png", kHelpImage));
        ASSERT_TRUE(WriteBytes(pages + "home.htm", "<html><body><p>Quick Start</p>"
                                                   "<p><a href=\"newquillo\"><img src=\"evRes/newquillo.png\"></a></p>"
                                                   "</body></html>"));
        ASSERT_TRUE(WriteBytes(pages + "tools.htm",
                               "<html><body><p>Tools</p>"
                               "<p><a href=\"norvoboardlock\"><img src=\"evRes/boardlock.png\"></a></p>"
                               "</body></html>"));
        ASSERT_TRUE(WriteBytes(pages + "help.htm", "<html><body><p>Help, version SVERSION</p>"
                                                   "<p><img src=\"evRes/help.png\"></p></body></html>"));
        // The authoring application and the board driver, which the lock
        // links need, as fake programs.
        ::mkdir((install + "/bin").toUtf8().constData(), 0755);
        norvotest::writeFakeProgram((install + "/bin/quillo").toStdString());
        const std::string drivers = m_fixture.file("Board Drivers");
        ::mkdir(drivers.c_str(), 0755);
        ::mkdir((drivers + "/bin").c_str(), 0755);
        norvotest::writeFakeProgram(drivers + "/bin/NORVOBoardService");

        m_settings.setMachineValue(kInstallGroup, "QuilloExePath", install);
        m_settings.setMachineValue(kDriversGroup, "Drivers Directory", QString::fromStdString(drivers));
        m_settings.setUserValue(kEntravoGroup, "OnlinePageAddress", QString::fromLatin1(kOnlinePage));

        const QString web = QString::fromStdString(m_web);
        ASSERT_TRUE(WriteBytes(web + "/QuilloEV/default.htm", "<html><body><p>Mentora online</p>"
                                                              "<p><img src=\"img/online.png\"></p></body></html>"));
        ASSERT_TRUE(WriteImage(web + "/QuilloEV/img/online.png", kOnlineImage));
    }

    // The maker's web server on port 80, answering as the mode says; null
    // when it did not come up.
    ChildProcess* startWebServer(const std::string& mode)
    {
        m_children.push_back(std::make_unique<ChildProcess>(
            PAGE_SERVER, std::vector<std::string>{"--root", m_web, "--port", "80", "--mode", mode}));
        ChildProcess* server = m_children.back().get();
        const std::string line = server->readLine(20000);
        if (line != "port 80") {
            ADD_FAILURE() << "page-server: " << line << server->drainOutputs(1000);
            return nullptr;
        }
        return server;
    }

    // The program, up and painted.
    ChildProcess* startEntravo()
    {
        ChildProcess* entravo = start({});
        if (!shown(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png"))
            return nullptr;
        return entravo;
    }

    // The tab bar as the screen shows it: on the rows through the tabs the
    // background shows only between them. Fills m_tabs with each tab's centre
    // and m_page with the inside of the pane below them.
    bool findTabs(const QImage& window)
    {
        std::vector<int> rows;
        std::vector<std::vector<int>> centres;
        for (int y = m_tabWidget.top(); y < m_tabWidget.top() + 60; ++y) {
            std::vector<int> found;
            int runStart = -1;
            for (int x = m_tabWidget.left(); x <= m_tabWidget.right() + 1; ++x) {
                const bool tab = x <= m_tabWidget.right() && (window.pixel(x, y) & 0xffffff) != (kBackground & 0xffffff);
                if (tab && runStart < 0)
                    runStart = x;
                if (!tab && runStart >= 0) {
                    if (x - runStart < 20)
                        break;  // not a tab: text, or a border's end
                    found.push_back((runStart + x - 1) / 2);
                    runStart = -1;
                }
            }
            if (found.size() == kTabCount) {
                rows.push_back(y);
                centres.push_back(found);
            }
        }
        if (rows.empty())
            return false;
        const size_t middle = rows.size() / 2;
        m_tabs.clear();
        for (int x : centres[middle])
            m_tabs.push_back(QPoint(x, rows[middle]));
        const int paneTop = rows.back() + 4;
        m_page = QRect(m_tabWidget.left() + 4, paneTop, m_tabWidget.width() - 8, m_tabWidget.bottom() - paneTop - 4);
        return true;
    }

    // Waits for the first picture of the window, in which the Quick Start
    // page shows its image, and finds the tabs in it.
    bool homeShown()
    {
        return waitForScreen([this](const QImage& window) {
            return findTabs(window) && !SolidBlock(window, m_page, kNewQuillo).isNull();
        });
    }

    bool clickTab(Tab tab) { return static_cast<size_t>(tab) < m_tabs.size() && click(m_tabs[tab]); }

    // The centre of the image of that colour in the page, awaited; (-1, -1)
    // when it did not come.
    QPoint imageCentre(QRgb colour)
    {
        QRect block;
        if (!waitForScreen([&](const QImage& window) {
                block = SolidBlock(window, m_page, colour);
                return block.size() == QSize(kImageSide, kImageSide);
            }))
            return QPoint(-1, -1);
        return block.center();
    }

    // Whether the last grab shows any pixel of that colour in the page.
    bool pageShows(QRgb colour) const { return PixelsOf(m_screen, m_page, colour) > 0; }

    // The text that the page shows, read back as a person would: a click
    // into it, select all, copy.
    std::string shownText()
    {
        if (!click(m_page.center()) || !keys({"ctrl+a", "ctrl+c"}))
            return std::string();
        return clipboard();
    }

    bool exitButton() { return click(m_exitButton.center()); }

    norvotest::TempDir m_fixture;
    const std::string m_web = m_fixture.file("web");
    norvotest::FakeRecords m_records{m_fixture.file("records")};
    QRect m_tabWidget;
    QRect m_exitButton;
    std::vector<QPoint> m_tabs;
    QRect m_page;
};

// The exit button ends the program with 0 and leaves the settings as they
// should be: the start marker cleared, the endpoint's port recorded, the
// start-on-start switch only where it was.
TEST_F(EntravoSession, TheExitButtonEndsTheProgramWithZero)
{
    struct Case
    {
        QVariant stored;  // StartEntravoOnStart before the start; null: absent
        QVariant after;
    };
    const Case cases[] = {
        {QVariant(), QVariant()},
        {QStringLiteral("1"), QStringLiteral("1")},
        // The box starts unticked, and its slot writes the 0 back.
        {QStringLiteral("0"), QStringLiteral("0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("StartEntravoOnStart " + ValueText(c.stored));
        {
            QSettings user(m_settings.userFile(), QSettings::IniFormat);
            user.remove(QString::fromLatin1(kQuilloSoftwareGroup) + "/StartEntravoOnStart");
            if (!c.stored.isNull())
                user.setValue(QString::fromLatin1(kQuilloSoftwareGroup) + "/StartEntravoOnStart", c.stored);
            user.setValue(QString::fromLatin1(kEntravoGroup) + "/LaunchedFromQuillo", 7);
        }
        ChildProcess* entravo = startEntravo();
        ASSERT_TRUE(entravo);
        ASSERT_TRUE(homeShown());
        ASSERT_TRUE(exitButton());
        EXPECT_EQ(entravo->waitForExit(20000), 0) << entravo->drainOutputs(1000);

        EXPECT_EQ(m_settings.userValue(kEntravoGroup, "LaunchedFromQuillo").toString(), QStringLiteral("0"));
        EXPECT_EQ(ValueText(m_settings.userValue(kQuilloSoftwareGroup, "StartEntravoOnStart")), ValueText(c.after));
        unsigned char handshake[IPC_HANDSHAKE_LENGTH];
        ConvertHWNDToHandshake(35, handshake);
        EXPECT_GT(GetServerPortToPreference(handshake), 0) << "the port of endpoint 35 stays recorded";
    }
}

// A click on the Quick Start page's image link starts the authoring
// application and ends the window.
TEST_F(EntravoSession, TheNewDocumentImageStartsTheAuthoringApplication)
{
    ChildProcess* entravo = startEntravo();
    ASSERT_TRUE(entravo);
    ASSERT_TRUE(homeShown());
    const QPoint link = imageCentre(kNewQuillo);
    ASSERT_NE(link, QPoint(-1, -1));
    ASSERT_TRUE(click(link));

    EXPECT_EQ(entravo->waitForExit(20000), 0) << entravo->drainOutputs(1000);
    ASSERT_TRUE(m_records.waitForRuns("quillo", 1));
    const std::vector<norvotest::FakeRun> runs = m_records.runs("quillo");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{
                                m_fixture.file("Quillo Software") + "/bin/quillo", "--noentravo"}));
}

// The lock-state queries go out three times; until the board tools answer,
// the lock link is dead; after the answer it sends the lock command.
TEST_F(EntravoSession, TheBoardLockLinkWaitsForTheBoardToolsAnswer)
{
    ChildProcess peer(PARLON_PEER, {"serve", "NORVOBoardToolsUniqueClass"});
    const std::string serving = peer.readLine(20000);
    ASSERT_EQ(serving.rfind("serving 20 port ", 0), 0u) << serving << peer.drainOutputs(1000);

    ChildProcess* entravo = startEntravo();
    ASSERT_TRUE(entravo);
    // At the start, and 1 s and 2 s later.
    for (int query = 0; query < 3; ++query) {
        SCOPED_TRACE("query " + std::to_string(query));
        EXPECT_EQ(peer.readLine(20000), "message 0");
    }

    ASSERT_TRUE(homeShown());
    ASSERT_TRUE(clickTab(Tools));
    const QPoint disabled = imageCentre(kBoardLockDisabled);
    ASSERT_NE(disabled, QPoint(-1, -1));
    EXPECT_FALSE(pageShows(kBoardLock));
    keep("tools-before-the-answer.png");

    // A dead link: the click does nothing. The tab switch after it is
    // handled after it, so once the Quick Start page shows, the click has
    // been handled too.
    ASSERT_TRUE(click(disabled));
    ASSERT_TRUE(clickTab(QuickStart));
    ASSERT_NE(imageCentre(kNewQuillo), QPoint(-1, -1));
    EXPECT_EQ(entravo->waitForExit(0), -2) << "the window stays";

    ASSERT_TRUE(clickTab(Tools));
    ASSERT_NE(imageCentre(kBoardLockDisabled), QPoint(-1, -1));
    ChildProcess answer(PARLON_PEER, {"post", "35", "NV_LOCK_STATE", "0", "1"});
    EXPECT_EQ(answer.readLine(20000), "posted");
    EXPECT_EQ(answer.waitForExit(20000), 0);

    // The page is rebuilt with the link live.
    const QPoint live = imageCentre(kBoardLock);
    ASSERT_NE(live, QPoint(-1, -1));
    EXPECT_FALSE(pageShows(kBoardLockDisabled));
    keep("tools-after-the-answer.png");
    ASSERT_TRUE(click(live));

    EXPECT_EQ(peer.readLine(20000), "message " + std::to_string(RegisterIPCMessage(L"NV_TOOLS_LOCK")) + " count 1 4")
        << "the lock command, and nothing from the dead click before it";
    EXPECT_EQ(entravo->waitForExit(20000), 0) << entravo->drainOutputs(1000);
}

// The online page comes from the web server with its image, and every tab
// shows its page; a picture of each is kept.
TEST_F(EntravoSession, EachTabShowsItsPageAndTheOnlinePageItsImage)
{
    ChildProcess* server = startWebServer("serve");
    ASSERT_TRUE(server);
    ChildProcess* entravo = startEntravo();
    ASSERT_TRUE(entravo);
    EXPECT_EQ(server->readLine(20000), "GET /QuilloEV/default.htm");
    ASSERT_TRUE(homeShown());

    struct Case
    {
        Tab tab;
        QRgb image;
        const char* artefact;
    };
    // Quick Start last, so that every click changes the page.
    const Case cases[] = {
        {Tools, kBoardLockDisabled, "tab-tools.png"},
        {Mentora, kOnlineImage, "tab-mentora.png"},
        {HelpSupport, kHelpImage, "tab-help.png"},
        {QuickStart, kNewQuillo, "tab-quickstart.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.artefact);
        ASSERT_TRUE(clickTab(c.tab));
        EXPECT_NE(imageCentre(c.image), QPoint(-1, -1)) << "no image of " << Colour(c.image);
        keep(c.artefact);
    }
    // The page is laid out, and so asks for its image, once its tab shows.
    EXPECT_EQ(server->readLine(20000), "GET /QuilloEV/img/online.png");
    EXPECT_EQ(entravo->waitForExit(0), -2);
}

// The error text of a page request that failed is the online page: on the
// screen, in what a copy of it gives, and in the browser's debug line.
class EntravoOnlineError : public EntravoSession
{
protected:
    // Shows the Mentora tab and waits until its page shows text.
    bool errorPageShown(int timeoutMs)
    {
        if (!clickTab(Mentora))
            return false;
        const bool shown = waitForScreen(
            [this](const QImage& window) {
                return PixelsOf(window, m_page, kNewQuillo) == 0 && PixelsOtherThan(window, m_page, kWhite) > 20;
            },
            timeoutMs);
        keep(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-error.png");
        return shown;
    }

    // The text shown, its copy and the debug line agree, and the exit
    // button still ends the program with 0.
    void expectErrorText(ChildProcess* entravo, const std::string& expected)
    {
        const std::string copied = shownText();
        ASSERT_TRUE(exitButton());
        EXPECT_EQ(entravo->waitForExit(20000), 0);
        const std::string debug = ErrorLineText(entravo->readRest(5000));
        EXPECT_NE(debug.find(expected), std::string::npos) << debug;
        EXPECT_EQ(copied, debug);
    }
};

TEST_F(EntravoOnlineError, AServerThatIsDownShowsTheConnectionError)
{
    ChildProcess* entravo = startEntravo();
    ASSERT_TRUE(entravo);
    ASSERT_TRUE(homeShown());
    ASSERT_TRUE(errorPageShown(20000)) << "the tab is not blank";
    expectErrorText(entravo, "refused");
}

// A server that takes the request and never answers: the window goes on
// meanwhile, and after the request's 20 s bound the error is the page.
TEST_F(EntravoOnlineError, ASilentServerShowsTheTimeOutAfterTheBoundAndTheWindowGoesOn)
{
    ChildProcess* server = startWebServer("silent");
    ASSERT_TRUE(server);
    const auto started = Clock::now();
    ChildProcess* entravo = startEntravo();
    ASSERT_TRUE(entravo);
    ASSERT_EQ(server->readLine(20000), "GET /QuilloEV/default.htm");
    ASSERT_TRUE(homeShown());

    // The bound counts from the request, which the program makes after its
    // start: no error may show before it.
    const auto sinceStartMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    };
    const long long boundMs = 20000;

    // While the request is pending: the Mentora tab shows its empty page,
    // and the Quick Start tab comes back. A machine slow enough to reach the
    // bound first sees the error page instead, never an early one.
    ASSERT_TRUE(clickTab(Mentora));
    bool pendingSeen = false;
    EXPECT_TRUE(waitForScreen([&](const QImage& window) {
        const long other = PixelsOtherThan(window, m_page, kWhite);
        pendingSeen = other == 0;
        const bool errorShown = other > 20 && PixelsOf(window, m_page, kNewQuillo) == 0;
        if (errorShown) {
            EXPECT_GE(sinceStartMs(), boundMs) << "the error showed before the bound";
        }
        return pendingSeen || errorShown;
    })) << "the Mentora tab shows neither the empty pending page nor the error";
    if (!pendingSeen)
        std::cout << "the bound passed before the pending page was grabbed\n";
    ASSERT_TRUE(clickTab(QuickStart));
    EXPECT_NE(imageCentre(kNewQuillo), QPoint(-1, -1));

    ASSERT_TRUE(errorPageShown(90000));
    EXPECT_GE(sinceStartMs(), boundMs);
    expectErrorText(entravo, "timed out");
}

// Checkers started by this test's program, found by the private settings
// folder that they inherit in their environment.
int CheckersOf(const std::string& marker)
{
    int count = 0;
    QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number || pagetest::ProcessEnded(pid.toLongLong()))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("entravo-page-c"))
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().contains(QByteArray(marker.data(), static_cast<int>(marker.size()))))
            ++count;
    }
    return count;
}

class EntravoHostilePage : public EntravoOnlineError
{
protected:
    // Polls until the condition holds or the deadline passes.
    template <typename Condition>
    static bool waitUntil(Condition condition, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The maker's page, as one whose layout never ends: 20000 nested lists.
    void serveANeverEndingLayout()
    {
        QString page;
        for (int i = 0; i < 20000; ++i)
            page += QStringLiteral("<ul><li>x");
        ASSERT_TRUE(WriteBytes(QString::fromStdString(m_web) + "/QuilloEV/default.htm", page.toLatin1()));
        ASSERT_TRUE(startWebServer("serve"));
    }

    int checkers() { return CheckersOf("XDG_CONFIG_HOME=" + m_settings.user().toStdString() + '\0'); }
};

// A page whose layout never ends: the window appears and answers while it
// is checked, the tab says why it is not shown, and no checker is left.
TEST_F(EntravoHostilePage, APageThatNeverFinishesItsLayoutIsRefusedAndTheWindowAnswers)
{
    serveANeverEndingLayout();
    ChildProcess* entravo = startEntravo();
    ASSERT_TRUE(entravo);
    ASSERT_TRUE(homeShown());
    ASSERT_TRUE(errorPageShown(60000)) << "the tab is not blank";
    // The other tabs answer.
    ASSERT_TRUE(clickTab(QuickStart));
    EXPECT_NE(imageCentre(kNewQuillo), QPoint(-1, -1));
    ASSERT_TRUE(clickTab(Mentora));
    expectErrorText(entravo, "Page not shown: it takes too long to lay out");
    EXPECT_EQ(checkers(), 0);
}

// The window closed while its page is being checked: the check ends with it.
TEST_F(EntravoHostilePage, ClosingTheWindowDuringACheckLeavesNoChecker)
{
    serveANeverEndingLayout();
    ChildProcess* entravo = startEntravo();
    ASSERT_TRUE(entravo);
    ASSERT_TRUE(waitUntil([&] { return checkers() > 0; }, 30000)) << "no check of the page was seen";
    ASSERT_TRUE(exitButton());
    EXPECT_EQ(entravo->waitForExit(20000), 0);
    EXPECT_TRUE(waitUntil([&] { return checkers() == 0; }, 20000));
}

}  // namespace
