// The start window with its pages, links, lock state and translation wired
// in, on the offscreen platform: a fake install in a temporary folder, fake
// tools that record their runs, real clicks on the links' places, real
// loopback messages for the lock state, and the stand-in peer parlon-peer
// for the suite programs the window posts to.

#include "startwindow/PageImageDecoder.h"
#include "startwindow/Entravo.h"
#include "startwindow/EntravoMain.h"
#include "startwindow/LocalPages.h"
#include "startwindow/PageLayoutCheck.h"

#include "StartWindowTestSupport.h"

#include "PageServerProcess.h"
#include "PeerProcess.h"
#include "launcher/tests/FakeInstall.h"
#include "localisation/NRLocale.h"
#include "messaging/libParlon.h"
#include "portability/Preference.h"
#include "startwindow/LockState.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QDesktopServices>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using norvotest::EnvGuard;
using norvotest::FakeInstall;
using norvotest::FakeRun;
using startwindowtest::PrivateSettings;
using startwindowtest::WaitUntil;

// Texts and lists of texts as text in the failure messages.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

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

// Where the browser draws text (its first occurrence, on one line), in its
// viewport's coordinates; empty when the page does not hold it.
QRect TextRect(QTextBrowser* browser, const QString& text)
{
    QTextDocument* document = browser->document();
    const QTextCursor found = document->find(text);
    if (found.isNull())
        return QRect();
    QTextCursor start(document);
    start.setPosition(found.selectionStart());
    QTextCursor end(document);
    end.setPosition(found.selectionEnd());
    const QRect first = browser->cursorRect(start);
    return QRect(first.topLeft(), QPoint(browser->cursorRect(end).left(), first.bottom()));
}

bool Near(QRgb pixel, const QColor& colour)
{
    const int tolerance = 12;
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

const QColor kGreyText(0xaa, 0xaa, 0xaa);
const QColor kLinkColour(0x20, 0x6c, 0x9b);

// The ink of the text drawn in rect: "grey" or "link colour" when its darkest
// pixel (the glyphs' full cover, anti-aliased edges are lighter) has that
// colour and no pixel has the other, else what was found.
std::string InkOf(const QImage& image, const QRect& rect)
{
    const QRect area = rect & image.rect();
    if (area.isEmpty())
        return "nothing drawn there";
    QRgb darkest = qRgb(255, 255, 255);
    bool grey = false;
    bool link = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qRed(pixel) + qGreen(pixel) + qBlue(pixel) < qRed(darkest) + qGreen(darkest) + qBlue(darkest))
                darkest = pixel;
            grey = grey || Near(pixel, kGreyText);
            link = link || Near(pixel, kLinkColour);
        }
    }
    if (Near(darkest, kGreyText) && !link)
        return "grey";
    if (Near(darkest, kLinkColour) && !grey)
        return "link colour";
    return "darkest " + QColor(darkest).name().toStdString() + (grey ? ", some grey" : "")
           + (link ? ", some link colour" : "");
}

// A frame as parlon-peer prints it.
std::string Frame(unsigned int message, const std::vector<int>& parameters = {})
{
    std::string line = "message " + std::to_string(message);
    if (!parameters.empty()) {
        line += " count " + std::to_string(parameters.size());
        for (int parameter : parameters)
            line += " " + std::to_string(parameter);
    }
    return line;
}

// The window's lock-state query as the board tools receive it.
const char kLockStateQuery[] = "message 0";

// A stand-in for a suite program: parlon-peer serving one endpoint, each of
// its lines one frame received.
class ServedEndpoint
{
public:
    explicit ServedEndpoint(HWND id) : m_id(id), m_peer({"serve", std::to_string(id)}) {}

    // Waits until the peer serves, then records its port in this process's
    // registry again, in case another server of the endpoint answered the
    // peer's own-port lookup.
    bool Serving()
    {
        const std::string line = m_peer.ReadLine();
        const std::string prefix = "serving " + std::to_string(m_id) + " port ";
        if (line.rfind(prefix, 0) != 0)
            return false;
        CIPCHandshakeText handshake;
        ConvertHWNDToHandshake(m_id, handshake.data());
        WriteServerPortToPreference(handshake.data(), static_cast<unsigned short>(std::stoi(line.substr(prefix.size()))));
        return true;
    }

    // The next line within timeoutMs, or empty.
    std::string ReadLine(int timeoutMs) { return m_peer.ReadLine(timeoutMs); }

    // The frames received since the last call, lock-state queries aside: up
    // to a mark this process posts now, so that a frame nobody expected shows
    // too, and at least expected of them, since posts on separate
    // connections may arrive in either order.
    std::vector<std::string> Frames(size_t expected)
    {
        static const unsigned int kMark = RegisterIPCMessage(L"ENTRAVO_WIRING_TEST_MARK");
        int mark = ++m_marks;
        std::vector<std::string> frames;
        if (!CIPCClient::PostMessage(m_id, kMark, &mark, 1)) {
            frames.push_back("(the mark could not be posted)");
            return frames;
        }
        const std::string markLine = Frame(kMark, {mark});
        bool marked = false;
        while (!marked || frames.size() < expected) {
            const std::string line = m_peer.ReadLine(10000);
            if (line.empty()) {
                frames.push_back(marked ? "(fewer frames than expected)" : "(no mark)");
                break;
            }
            if (line == markLine)
                marked = true;
            else if (line != kLockStateQuery)
                frames.push_back(line);
        }
        return frames;
    }

private:
    HWND m_id;
    PeerProcess m_peer;
    int m_marks = 0;
};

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
        // This program is no Entravo: the checker is not beside it.
        CPageLayoutCheck::SetProgram(QStringLiteral(PAGE_CHECK_PROGRAM));
        CPageImageDecoder::SetProgram(QStringLiteral(IMAGE_DECODE_PROGRAM));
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

    // Sends a message with parameters to the window's endpoint, as the board
    // tools answer, and runs the GUI thread until the window has done what it
    // does with it. Answers whether the Tools page was rebuilt: a mark put at
    // its end beforehand is gone.
    static bool Answer(Entravo& window, unsigned int message, std::vector<int> parameters)
    {
        const QString mark = QStringLiteral("(not rebuilt)");
        QTextBrowser* tools = browser(window, "textBrowserForTab2");
        tools->append(mark);
        CIPCHandshakeText handshake;
        ConvertHWNDToHandshake(35, handshake.data());
        // Acknowledged once the window's handler has returned, so the refresh
        // it asks for is queued to the GUI thread by then, before this one.
        EXPECT_TRUE(CIPCClient::SendMessage(handshake.data(), message,
                                            parameters.empty() ? nullptr : parameters.data(),
                                            static_cast<int>(parameters.size()), 10000));
        bool handled = false;
        QMetaObject::invokeMethod(&window, [&handled] { handled = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(WaitUntil([&] { return handled; }));
        return !tools->toPlainText().contains(mark);
    }

    static unsigned int LockStateMessage() { return RegisterIPCMessage(kLockStateMessage); }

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

// What a click on a link makes happen outside the window.
struct ClickEffect
{
    const char* program = nullptr;  // the fake that must run once, or nullptr
    std::vector<std::string> arguments;  // "<docs>" stands for the documentation folder
    HWND endpoint = 0;  // where a frame must arrive: 17, 20 or 0 for none
    const wchar_t* message = nullptr;
    std::vector<int> parameters;
    const char* address = nullptr;  // what the desktop is asked to open, or nullptr
    bool shown = false;  // the link's text replaces the tab's page
};

ClickEffect Runs(const char* program, std::vector<std::string> arguments = {})
{
    ClickEffect effect;
    effect.program = program;
    effect.arguments = std::move(arguments);
    return effect;
}

ClickEffect Posts(HWND endpoint, const wchar_t* message, std::vector<int> parameters = {})
{
    ClickEffect effect;
    effect.endpoint = endpoint;
    effect.message = message;
    effect.parameters = std::move(parameters);
    return effect;
}

ClickEffect Opens(const char* address)
{
    ClickEffect effect;
    effect.address = address;
    return effect;
}

ClickEffect Shown()
{
    ClickEffect effect;
    effect.shown = true;
    return effect;
}

const ClickEffect kNothing;

struct ClickCase
{
    int tab;  // 0 Quick Start, 1 Tools, 3 Help/Support
    const char* href;
    ClickEffect effect;
    bool quits;
    std::vector<std::string> documents;  // made in the documentation folder first
};

const bool kQuits = true;
const bool kStays = false;

const char* BrowserOfTab(int tab)
{
    switch (tab) {
    case 0: return "textBrowserForTab1";
    case 1: return "textBrowserForTab2";
    default: return "textBrowserForTab4";
    }
}

// Every link of every tab, in the keyword tables' order, then the links whose
// window side matters beyond the keyword tables.
const std::vector<ClickCase>& ClickCases()
{
    static const std::vector<ClickCase> cases = {
        {0, "newquillo", Runs("quillo", {"--noentravo"}), kQuits, {}},
        {0, "openquillo", Runs("quillo", {"--noentravo", "--dialogopen"}), kQuits, {}},
        {0, "norvocalibro", Runs("Calibro", {"0", "0"}), kQuits, {}},
        {0, "norvocontrolpanel", Runs("Control Panel"), kQuits, {}},
        // The user's language as the language settings hold it.
        {0, "norvochangelanguages", Runs("languagesetup", {"0407"}), kQuits, {}},
        {0, "startconference", kNothing, kQuits, {}},
        {1, "norvokeyboard", Runs("OnScreenKeyboard"), kQuits, {}},
        {1, "acalculator", Runs("xcalc"), kQuits, {}},
        {1, "screencapturetoolbar", Runs("Screen Capture"), kQuits, {}},
        {1, "norvorecorder", Runs("Recorder"), kQuits, {}},
        {1, "norvovideoplayer", Runs("VideoPlayer"), kQuits, {}},
        {1, "norvohovertools", Posts(17, L"HT_EXPAND"), kQuits, {}},
        {1, "customizeHT", Posts(17, L"LAUNCH_OPTIONS_DIALOG"), kQuits, {}},
        {1, "norvomagnifier", Runs("Magnifier"), kQuits, {}},
        {1, "norvospotlight", Runs("Screen Spotlight"), kQuits, {}},
        {1, "norvoscreenblind", Runs("ScreenBlind"), kQuits, {}},
        {1, "norvopointer", Runs("Pointer", {"-n"}), kQuits, {}},
        {1, "customizeQLtoolbar", Runs("quillo", {"--noentravo", "--dialogcustomize"}), kQuits, {}},
        {1, "norvoslatevolock", Posts(20, L"NV_TOOLS_LOCK", {3}), kQuits, {}},
        {1, "norvoboardlock", Posts(20, L"NV_TOOLS_LOCK", {4}), kQuits, {}},
        {3, "helpcenter", Opens("http://help.norvoware.com/english/linux/help/quillo/10_0_0/helpcenter.htm"), kQuits, {}},
        {3, "onlinesupport", Runs("firefox", {"http://www.norvoware.com/support/"}), kQuits, {}},
        {3, "startsupportsession", kNothing, kStays, {}},
        {3, "checkforupdates", Runs("NORVOProductUpdate"), kQuits, {}},
        {3, "norvocontrolpanel", Runs("Control Panel"), kQuits, {}},
        {3, "nvdiagnostics", Runs("NVDiagnostics"), kQuits, {}},
        {3, "emailsupport", Runs("firefox", {"mailto:support@norvoware.com"}), kQuits, {}},
        // The user's language folder first, else English, else nothing opens
        // (a document of another language or name does not count); the window
        // ends all the same.
        {3, "license", Runs("xpdf", {"<docs>/de/License.pdf"}), kQuits, {"de/License.pdf", "en_US/License.pdf"}},
        {3, "license", Runs("xpdf", {"<docs>/en_US/License.pdf"}), kQuits, {"en_US/License.pdf"}},
        {3, "license", kNothing, kQuits, {"fr/License.pdf"}},
        {3, "intellectualproperty", Runs("xpdf", {"<docs>/de/IntellectualProperty.pdf"}), kQuits,
         {"de/IntellectualProperty.pdf", "en_US/IntellectualProperty.pdf"}},
        {3, "intellectualproperty", Runs("xpdf", {"<docs>/en_US/IntellectualProperty.pdf"}), kQuits,
         {"en_US/IntellectualProperty.pdf"}},
        {3, "intellectualproperty", kNothing, kQuits, {"de/License.pdf"}},
        // Two keywords: the earlier in the table wins, not the earlier in the text.
        {1, "customizeHT+norvohovertools", Posts(17, L"HT_EXPAND"), kQuits, {}},
        // Other letter case, and a keyword of another tab, are no keywords there.
        {0, "NewQuillo", Shown(), kStays, {}},
        {1, "norvocontrolpanel", Shown(), kStays, {}},
    };
    return cases;
}

// A demo-like suite: the pages hold every link of the table, every tool they
// name is installed as a fake program (so no link is disabled), the board
// driver is present, the desktop's browser, PDF viewer and calculator are on
// PATH, and parlon-peer plays the board tools (endpoint 20) and the floating
// toolbar (endpoint 17). The user's language is German, whose pages are
// missing, so the English ones are shown.
class EntravoWiringInSuiteTest : public EntravoWiringTest
{
protected:
    void SetUp() override
    {
        EntravoWiringTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        for (int tab : {0, 1, 3}) {
            QString page;
            QStringList hrefs;
            for (const ClickCase& c : ClickCases())
                if (c.tab == tab && !hrefs.contains(QLatin1String(c.href)))
                    hrefs << QLatin1String(c.href);
            for (const QString& href : hrefs)
                page += QStringLiteral("<p><a href=\"%1\">Link %1</a></p>").arg(href);
            m_hrefs[tab] = hrefs;
            writePage(tab == 0 ? "home.htm" : tab == 1 ? "tools.htm" : "help.htm", page);
        }

        for (const char* tool : {"quillo", "Screen Capture", "Magnifier", "Screen Spotlight", "ScreenBlind", "Pointer"})
            m_install.addProgram(m_install.quilloFolder(), tool);
        for (const char* tool : {"Calibro", "Control Panel", "OnScreenKeyboard", "Recorder", "VideoPlayer",
                                 "HoverTools", "NVDiagnostics", "NORVOBoardService", "Meshlo", "Roomlink"})
            m_install.addProgram(m_install.driversFolder(), tool);
        for (const char* program : {"xcalc", "firefox", "xpdf"})
            m_install.addProgram(m_install.fakesFolder(), program);
        const std::string update = m_install.file("Product Update \xC3\xA9");
        const std::string languageSetup = m_install.file("Language Setup \xC3\xA9");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(update)));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(languageSetup + "/bin")));
        m_install.addProgram(update, "NORVOProductUpdate");
        m_install.addProgram(languageSetup + "/bin", "languagesetup");
        FakeInstall::setValue(L"Software\\NORVO Technologies\\NORVO Product Update", L"ExePath",
                              norvotest::wide(update));
        FakeInstall::setValue(L"Software\\NORVO Technologies\\Language Setup", L"Path",
                              norvotest::wide(languageSetup + "/"));
        m_documents = QString::fromStdString(m_install.file("Documentation \xC3\xA9"));
        FakeInstall::setValue(kInstallKey, L"Documentation", m_documents.toStdWString());

        ASSERT_TRUE(QFile::copy(QStringLiteral(DEMO_INSTALL "/Languages/languages.xml"),
                                m_pages + "/Languages/languages.xml"));
        NRLocale::SetProjectName(QStringLiteral("Quillo"));
        {
            const CSettingsNamesScope names(QStringLiteral("NORVO Technologies"), QStringLiteral("Language Setup"));
            WritePreferenceString(1, L"Quillo", L"LanguageID", L"0407", NORVO_REGISTRY_DOMAIN);
        }

        {
            // The peers' registry is this process's.
            const EnvGuard registry("XDG_CONFIG_HOME", m_install.file("user-settings").c_str());
            m_boardTools = std::make_unique<ServedEndpoint>(20);
            m_floatingToolbar = std::make_unique<ServedEndpoint>(17);
        }
        ASSERT_TRUE(m_boardTools->Serving());
        ASSERT_TRUE(m_floatingToolbar->Serving());
    }

    // Ends what the row started and forgets its runs, so that each row sees
    // only its own and no tool is found running by the next start.
    void EndRuns()
    {
        m_install.records().endAll();
        for (const FakeRun& run : m_install.records().allRuns())
            EXPECT_TRUE(norvotest::waitForProcessGone(run.pid)) << run.argv.front();
        QDirIterator records(QString::fromStdString(m_install.file("records")), QDir::Files);
        while (records.hasNext())
            QFile::remove(records.next());
    }

    QString m_documents;
    QStringList m_hrefs[4];
    std::unique_ptr<ServedEndpoint> m_boardTools;
    std::unique_ptr<ServedEndpoint> m_floatingToolbar;
};

TEST_F(EntravoWiringInSuiteTest, AClickOnALinkDoesItsActionAndEndsTheWindowWhenItShould)
{
    {
        // The fixture is what the table needs: every link live once the board
        // tools have answered that both locks apply.
        Entravo window;
        window.show();
        EXPECT_TRUE(Answer(window, LockStateMessage(), {0, 1}));
        for (int tab : {0, 1, 3})
            EXPECT_EQ(Anchors(browser(window, BrowserOfTab(tab))), m_hrefs[tab]) << "tab " << tab;
        EXPECT_EQ(m_boardTools->Frames(0), std::vector<std::string>{});
    }

    for (const ClickCase& c : ClickCases()) {
        SCOPED_TRACE(std::string(c.href) + " on tab " + std::to_string(c.tab)
                     + (c.documents.empty() ? std::string() : " with " + ::testing::PrintToString(c.documents)));
        for (const std::string& document : c.documents) {
            const QString path = m_documents + "/" + QString::fromStdString(document);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(WriteFile(path, "%PDF-1.4\n"));
        }
        m_catcher.urls.clear();
        Entravo window;
        window.show();
        QSignalSpy quits(&window, &Entravo::quitApp);
        ASSERT_TRUE(Answer(window, LockStateMessage(), {0, 1}));
        QTextBrowser* target = browser(window, BrowserOfTab(c.tab));
        click(window, c.tab, target, QLatin1String(c.href));
        EXPECT_EQ(quits.count(), c.quits ? 1 : 0);

        const ClickEffect& effect = c.effect;
        if (effect.program) {
            ASSERT_TRUE(m_install.records().waitForRuns(effect.program, 1));
            const std::vector<FakeRun> runs = m_install.records().runs(effect.program);
            ASSERT_EQ(runs.size(), 1u);
            std::vector<std::string> expected = effect.arguments;
            for (std::string& argument : expected)
                if (argument.rfind("<docs>", 0) == 0)
                    argument.replace(0, 6, m_documents.toStdString());
            EXPECT_EQ(ArgumentsOf(runs.front()), expected);
        }
        for (ServedEndpoint* peer : {m_boardTools.get(), m_floatingToolbar.get()}) {
            const HWND id = peer == m_boardTools.get() ? 20 : 17;
            std::vector<std::string> expected;
            if (effect.endpoint == id)
                expected.push_back(Frame(RegisterIPCMessage(effect.message), effect.parameters));
            EXPECT_EQ(peer->Frames(expected.size()), expected) << "at endpoint " << id;
        }
        if (effect.address) {
            ASSERT_EQ(m_catcher.urls.size(), 1u);
            EXPECT_EQ(m_catcher.urls.front(), QUrl(QLatin1String(effect.address)));
        } else {
            EXPECT_TRUE(m_catcher.urls.empty());
        }
        if (effect.shown) {
            EXPECT_EQ(target->toPlainText(), QLatin1String(c.href));
        } else {
            EXPECT_NE(target->toPlainText(), QLatin1String(c.href));
        }
        // Nothing else was started, and a lock command leaves the state alone.
        EXPECT_EQ(m_install.records().allRuns().size(), effect.program ? 1u : 0u);
        EXPECT_EQ(window.LockState(), kLockStateSlateAndBoard);

        EndRuns();
        for (const std::string& document : c.documents)
            QFile::remove(m_documents + "/" + QString::fromStdString(document));
    }
}

// The constructor asks once; its two timers ask again 1 s and 2 s after it.
TEST_F(EntravoWiringInSuiteTest, TheBoardToolsAreAskedForTheLockStateThreeTimes)
{
    // The constructor arms the timers: a time taken from before it is never
    // shorter than their delay, and a wait counted from after it never ends
    // before 4 s of theirs, however long the constructor took.
    QElapsedTimer beforeBuilt;
    beforeBuilt.start();
    Entravo window;
    QElapsedTimer sinceBuilt;
    sinceBuilt.start();
    window.show();
    // No event has run yet, so no timer has fired: this is the constructor's.
    EXPECT_EQ(m_boardTools->ReadLine(10000), kLockStateQuery);

    std::vector<qint64> later;
    std::vector<std::string> others;
    // A timer that repeated would have asked a fourth time by 3 s.
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (std::string line; !(line = m_boardTools->ReadLine(5)).empty();) {
                if (line == kLockStateQuery)
                    later.push_back(beforeBuilt.elapsed());
                else
                    others.push_back(line);
            }
            return later.size() >= 2 && sinceBuilt.elapsed() >= 4000;
        },
        15000));
    ASSERT_EQ(later.size(), 2u);
    // Lower bounds only: a timer never fires early, except Qt's coarse one
    // (2 s and more) by up to 5 %.
    EXPECT_GE(later[0], 950);
    EXPECT_GE(later[1], 1850);
    EXPECT_EQ(others, std::vector<std::string>{});
}

// The Help tab shows each installed version, as the install's settings hold
// it, in its own place on the page.
TEST_F(EntravoWiringTest, TheHelpTabShowsEachInstalledVersionInItsPlace)
{
    writePage("help.htm",
              QStringLiteral("<p>Quillo: IVERSION</p><p>Entravo: SVERSION</p><p>Board drivers: DVERSION</p>"));
    const QString entravo = QStringLiteral("Entravo: ") + GetVersionFromFile(nullptr);
    struct Case
    {
        const wchar_t* quillo;  // empty: not installed
        const wchar_t* drivers;
        QStringList shown;
    };
    const Case cases[] = {
        {L"11.2.577", L"10.8.1", {"Quillo: 11.2.577", entravo, "Board drivers: 10.8.1"}},
        {L"11.2.577", L"", {"Quillo: 11.2.577", entravo, "Board drivers: Not installed"}},
        {L"", L"10.8.1", {"Quillo: Not installed", entravo, "Board drivers: 10.8.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.join(" | ").toStdString());
        FakeInstall::setValue(FakeInstall::kQuilloKey, L"Quillo Version", c.quillo);
        FakeInstall::setValue(FakeInstall::kDriversKey, L"Drivers Version", c.drivers);
        Entravo window;
        EXPECT_EQ(browser(window, "textBrowserForTab4")->toPlainText().split('\n'), c.shown);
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
    EXPECT_EQ(window.LockState(), kLockStateNone);

    const QStringList both{"norvoslatevolock", "norvoboardlock"};
    const QStringList boardOnly{"norvoboardlock"};
    const unsigned int lockState = LockStateMessage();
    struct Case
    {
        unsigned int message;
        std::vector<int> parameters;
        int state;
        QStringList live;
        bool rebuilt;
    };
    // In order: each ignored message follows a state that it would change.
    const Case cases[] = {
        {lockState, {0, 1}, kLockStateSlateAndBoard, both, true},
        {lockState, {1, 0}, kLockStateBoardOnly, boardOnly, true},
        {lockState, {0, 0}, kLockStateNone, {}, true},
        {lockState, {0, 5}, kLockStateSlateAndBoard, both, true},
        {lockState, {-5, 0}, kLockStateBoardOnly, boardOnly, true},
        {lockState, {1, 1}, kLockStateSlateAndBoard, both, true},
        // Integers after the second do not count.
        {lockState, {0, 0, 9}, kLockStateNone, {}, true},
        {lockState, {0, 7, 9}, kLockStateSlateAndBoard, both, true},
        // Fewer than two integers, or another message, change nothing.
        {lockState, {1}, kLockStateSlateAndBoard, both, false},
        {lockState, {}, kLockStateSlateAndBoard, both, false},
        {0, {1, 0}, kLockStateSlateAndBoard, both, false},
        {RegisterIPCMessage(kToolsLockMessage), {1, 0}, kLockStateSlateAndBoard, both, false},
        // An answer that changes nothing still rebuilds the page.
        {lockState, {0, 1}, kLockStateSlateAndBoard, both, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("message " + std::to_string(c.message) + " " + ::testing::PrintToString(c.parameters));
        EXPECT_EQ(Answer(window, c.message, c.parameters), c.rebuilt);
        EXPECT_EQ(window.LockState(), c.state);
        EXPECT_EQ(Anchors(tools), c.live);
    }
}

// The page rewriting puts the state back to 1 without the board driver,
// whatever the board tools answered.
TEST_F(EntravoWiringTest, WithoutTheBoardDriverBothLockLinksStayOff)
{
    writePage("tools.htm", Link("norvoslatevolock", "Slate lock") + Link("norvoboardlock", "Board lock"));
    Entravo window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (const std::vector<int>& answer : {std::vector<int>{0, 1}, std::vector<int>{1, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(answer));
        EXPECT_TRUE(Answer(window, LockStateMessage(), answer));
        EXPECT_EQ(window.LockState(), kLockStateNone);
        EXPECT_EQ(Anchors(browser(window, "textBrowserForTab2")), QStringList{});
    }
}

// Only a visible window rebuilds its Tools page; a hidden one keeps the state
// for the next rebuild.
TEST_F(EntravoWiringTest, AHiddenWindowKeepsTheAnswerWithoutRebuildingItsPage)
{
    writePage("tools.htm", Link("norvoslatevolock", "Slate lock") + Link("norvoboardlock", "Board lock"));
    m_install.addProgram(m_install.driversFolder(), "NORVOBoardService");
    Entravo window;
    QTextBrowser* tools = browser(window, "textBrowserForTab2");
    const QStringList both{"norvoslatevolock", "norvoboardlock"};

    // Never shown yet.
    EXPECT_FALSE(Answer(window, LockStateMessage(), {0, 1}));
    EXPECT_EQ(window.LockState(), kLockStateSlateAndBoard);
    EXPECT_EQ(Anchors(tools), QStringList{});

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(Anchors(tools), QStringList{}) << "showing alone rebuilds nothing";
    EXPECT_TRUE(Answer(window, LockStateMessage(), {0, 1}));
    EXPECT_EQ(Anchors(tools), both);

    window.hide();
    EXPECT_FALSE(Answer(window, LockStateMessage(), {0, 0}));
    EXPECT_EQ(window.LockState(), kLockStateNone);
    EXPECT_EQ(Anchors(tools), both);
}

// A lock link that does not apply is drawn in the page's grey; once the board
// tools say it applies, in the link colour.
TEST_F(EntravoWiringTest, ADisabledLockLinkIsDrawnGrey)
{
    writePage("tools.htm", Link("norvoslatevolock", "Lock the slate") + Link("norvoboardlock", "Lock the board"));
    m_install.addProgram(m_install.driversFolder(), "NORVOBoardService");
    Entravo window;
    window.show();
    window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTextBrowser* tools = browser(window, "textBrowserForTab2");

    struct Case
    {
        std::vector<int> answer;  // empty: none yet
        const char* slate;
        const char* board;
    };
    const Case cases[] = {
        {{}, "grey", "grey"},
        {{1, 0}, "grey", "link colour"},
        {{0, 1}, "link colour", "link colour"},
        {{0, 0}, "grey", "grey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        if (!c.answer.empty()) {
            EXPECT_TRUE(Answer(window, LockStateMessage(), c.answer));
        }
        const QImage drawn = tools->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect slate = TextRect(tools, QStringLiteral("Lock the slate"));
        const QRect board = TextRect(tools, QStringLiteral("Lock the board"));
        ASSERT_FALSE(slate.isEmpty());
        ASSERT_FALSE(board.isEmpty());
        EXPECT_EQ(InkOf(drawn, slate), c.slate);
        EXPECT_EQ(InkOf(drawn, board), c.board);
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

// The user's language as the language-setup tool stores it.
void StoreUserLanguage(const wchar_t* languageId)
{
    const CSettingsNamesScope names(QStringLiteral("NORVO Technologies"), QStringLiteral("Language Setup"));
    WritePreferenceString(1, L"Quillo", L"LanguageID", languageId, NORVO_REGISTRY_DOMAIN);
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
        StoreUserLanguage(c.languageId);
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

// Every text the window's widgets show, named by where it stands; the recent
// documents' table by its plain text (its heading when the list is empty).
std::map<QString, QString> WindowTexts(Entravo& window)
{
    std::map<QString, QString> texts;
    texts[QStringLiteral("window title")] = window.windowTitle();
    for (QLabel* label : window.findChildren<QLabel*>())
        texts[QLatin1String("label ") + label->objectName()] = label->text();
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (!button->text().isEmpty())
            texts[QLatin1String("button ") + button->objectName()] = button->text();
    QTabWidget* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    for (int i = 0; i < tabs->count(); ++i)
        texts[QStringLiteral("tab %1").arg(i)] = tabs->tabText(i);
    texts[QStringLiteral("recent documents")] =
        window.findChild<QTextBrowser*>(QStringLiteral("textBrowserForRecentOpenFiles"))->toPlainText().trimmed();
    return texts;
}

// The demo install as make run shows it, in English and in German: every
// text of the window is German for a German user, apart from the names and
// signs that are the same in both languages.
TEST_F(EntravoWiringTest, TheDemoInstallShowsEveryWindowTextInGerman)
{
    const QString demo = QStringLiteral(DEMO_INSTALL);
    FakeInstall::setValue(kInstallKey, L"QuilloExePath", demo.toStdWString());
    NRLocale::SetProjectName(QStringLiteral("Quillo"));
    std::map<QString, QString> english;
    for (const wchar_t* languageId : {L"0809", L"0407"}) {
        StoreUserLanguage(languageId);
        LoadEntravoTranslator(CAtlString(demo.toStdWString().c_str()), &m_application);
        Entravo window;
        const std::map<QString, QString> texts = WindowTexts(window);
        if (english.empty()) {
            english = texts;
            continue;
        }
        ASSERT_EQ(texts.size(), english.size());
        for (const auto& [where, text] : texts) {
            SCOPED_TRACE(where.toStdString());
            const QString& source = english[where];
            EXPECT_FALSE(text.isEmpty());
            if (source != QLatin1String("Mentora") && source != QLatin1String("x") && source != QLatin1String("_")) {
                EXPECT_NE(text, source);
            }
        }
        EXPECT_FALSE(browser(window, "textBrowserForTab4")->toPlainText().contains(QLatin1String("Not installed")));
    }
    QCoreApplication::removeTranslator(&NRLocale::Translator());
}

// On the demo install in German, the Mentora tab tells why its page cannot be
// shown in German too: the window's own reasons and those that Qt gives.
TEST_F(EntravoWiringTest, TheDemoInstallTellsWhyTheOnlinePageFailsInGerman)
{
    const QString demo = QStringLiteral(DEMO_INSTALL);
    FakeInstall::setValue(kInstallKey, L"QuilloExePath", demo.toStdWString());
    NRLocale::SetProjectName(QStringLiteral("Quillo"));
    StoreUserLanguage(L"0407");
    ASSERT_TRUE(LoadEntravoTranslator(CAtlString(demo.toStdWString().c_str()), &m_application));
    PageServerProcess server(m_pages);
    PageServerProcess closing(m_pages, {"--mode", "close"});
    ASSERT_NE(server.Port(), 0);
    ASSERT_NE(closing.Port(), 0);
    const struct
    {
        QString address;
        const char* shown;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:9/QuilloEV/default.htm"), "Verbindung abgelehnt"},
        {closing.Url("/QuilloEV/default.htm"), "Verbindung geschlossen"},
        {server.Url("/size/4194305.htm"), "Die Antwort ist zu gro\xC3\x9F"},
        {server.Url("/tables/40.htm"), "Seite nicht angezeigt: Ihr Aufbau dauert zu lange"},
        {QStringLiteral("ftp://127.0.0.1/QuilloEV/default.htm"), "Das Protokoll \xE2\x80\x9E" "ftp\xE2\x80\x9C ist unbekannt"},
        {QStringLiteral("http:///QuilloEV/default.htm"), "Ung\xC3\xBCltige Adresse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        FakeInstall::setValue(kEntravoKey, L"OnlinePageAddress", c.address.toStdWString());
        Entravo window;
        QTextBrowser* online = browser(window, "webBrowserForTab3");
        ASSERT_NE(online, nullptr);
        const QString shown = QString::fromUtf8(c.shown);
        EXPECT_TRUE(WaitUntil([&] { return online->toPlainText().contains(shown); }, 30000))
            << online->toPlainText().left(200).toStdString();
    }
    QCoreApplication::removeTranslator(&NRLocale::Translator());
}

// On the demo install, which holds no suite program, board driver or product
// update, the rewriting greys exactly the links whose installation test
// fails; every link of its pages carries a keyword of its tab, and every
// image, grey variants included, is installed.
TEST_F(EntravoWiringTest, TheDemoInstallGreysTheLinksOfMissingToolsAndKeepsTheOthersLive)
{
    const QString demo = QStringLiteral(DEMO_INSTALL);
    FakeInstall::setValue(kInstallKey, L"QuilloExePath", demo.toStdWString());
    struct Page
    {
        const char* file;
        const char* browser;
        ELinkTab tab;
        QStringList live;  // in page order
    };
    const Page pages[] = {
        {"home.htm", "textBrowserForTab1", ELinkTab::QuickStart,
         {"newquillo", "openquillo", "norvochangelanguages"}},
        {"tools.htm", "textBrowserForTab2", ELinkTab::Tools,
         {"norvospotlight", "norvoscreenblind", "norvopointer", "screencapturetoolbar", "acalculator",
          "customizeQLtoolbar"}},
        {"help.htm", "textBrowserForTab4", ELinkTab::HelpSupport,
         {"helpcenter", "onlinesupport", "emailsupport", "license", "intellectualproperty"}},
    };
    const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression source(QStringLiteral("src=\"([^\"]*)\""), QRegularExpression::CaseInsensitiveOption);
    const struct
    {
        const wchar_t* languageId;
        const char* folder;
    } languages[] = {{L"0809", "en_GB"}, {L"0407", "de"}};
    for (const auto& language : languages) {
        StoreUserLanguage(language.languageId);
        Entravo window;
        for (const Page& page : pages) {
            SCOPED_TRACE(std::string(language.folder) + "/" + page.file);
            QFile file(demo + "/Languages/" + language.folder + "/" + page.file);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QString installed = QString::fromUtf8(file.readAll());
            for (auto it = href.globalMatch(installed); it.hasNext();) {
                const QString target = it.next().captured(1);
                EXPECT_NE(FindLinkKeyword(page.tab, target), nullptr) << target.toStdString();
            }
            QTextBrowser* shown = browser(window, page.browser);
            EXPECT_EQ(Anchors(shown), page.live);
            const QString rewritten = shown->document()->toHtml();
            for (auto it = source.globalMatch(rewritten); it.hasNext();) {
                const QString image = it.next().captured(1);
                EXPECT_NE(image, QStringLiteral("evRes/disabled.png")) << "a grey variant is missing";
                EXPECT_TRUE(QFile::exists(demo + "/" + image)) << image.toStdString();
            }
        }
    }
}

}  // namespace

#include "EntravoWiringTest.moc"
