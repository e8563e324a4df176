#include "startwindow/webbrowser.h"

#include "startwindow/PageImageDecoder.h"
#include "startwindow/PageImageHandler.h"

#include "PageCheckSupport.h"
#include "PageServerProcess.h"
#include "portability/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const int kRedImagePixels = 60 * 40;  // QuilloEV/img/red.png

void WriteImage(const std::string& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kRed);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// A red 40 x 40 block in the top-left corner of noise that does not
// compress, so that the file is about width * height * 3 bytes.
void WriteLargeImage(const std::string& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = (x < 40 && y < 40) ? kRed : (random.generate() | 0xFF000000u);
    }
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG", 100));
}

int PixelsOf(QWidget& widget, QRgb colour)
{
    const QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            count += (line[x] & 0xFFFFFFu) == (colour & 0xFFFFFFu) ? 1 : 0;
    }
    return count;
}

// The process's resident memory, now and at its peak since the last
// ResetPeakMemory, in MiB, from /proc.
long MemoryMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field))) / 1024;
    }
    return -1;
}

long PeakMemoryMiB()
{
    return MemoryMiB("VmHWM:");
}

// Starts the peak anew at the present size, so that what an earlier case
// took does not hide what this one takes; returns that size.
long ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return MemoryMiB("VmRSS:");
}

// An attack may raise the process's peak memory by this much at most: a
// few times the largest body and the decoded images the browser allows,
// and far below what the attacks take without their bounds (gigabytes).
const long kAttackMemoryMiB = 200;

// The longest time the GUI thread left a short timer waiting, while it
// lives.
class GuiStallMonitor
{
public:
    GuiStallMonitor()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
        m_clock.start();
        m_timer.start(kIntervalMs);
    }
    qint64 LongestStallMs() const { return std::max(m_longest, m_clock.elapsed()) - kIntervalMs; }

private:
    static constexpr int kIntervalMs = 20;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Standard output written to a file while it lives. Text reaches the file
// only once the program flushes it: Text() reads without flushing.
class StdoutCapture
{
public:
    explicit StdoutCapture(const std::string& path) : m_path(path)
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~StdoutCapture()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QString Text() const { return QString::fromStdString(norvotest::readFile(m_path)); }

private:
    std::string m_path;
    int m_saved = -1;
};

// What the desktop's opener was asked to open, by scheme.
class DesktopOpener : public QObject
{
    Q_OBJECT

public:
    explicit DesktopOpener(const QStringList& schemes) : m_schemes(schemes)
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~DesktopOpener() override
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }

private:
    QStringList m_schemes;
};

// Real browsers on the offscreen platform against the page server, whose
// root is a temporary folder holding the maker's page folder "QuilloEV".
class WebBrowserTest : public ::testing::Test
{
protected:
    WebBrowserTest()
    {
        CPageLayoutCheck::SetProgram(QStringLiteral(PAGE_CHECK_PROGRAM));
        CPageImageDecoder::SetProgram(QStringLiteral(IMAGE_DECODE_PROGRAM));
        QDir().mkpath(root("QuilloEV/img"));
        WriteImage(m_root.file("QuilloEV/img/red.png"), 60, 40);
    }

    QString root(const std::string& name = std::string()) const
    {
        return QString::fromStdString(name.empty() ? m_root.path() : m_root.file(name));
    }

    void WritePage(const std::string& name, const std::string& html)
    {
        norvotest::writeFile(m_root.file(name), html);
    }

    // Its pages' checks pass on the slowest machine, sanitizers and all,
    // where a hostile layout never ends.
    std::unique_ptr<CWebBrowser> NewBrowser()
    {
        auto browser = std::make_unique<CWebBrowser>();
        browser->SetLayoutCheckLimits(kGenerousCheckMs, CPageLayoutCheck::kMemoryLimit);
        browser->resize(500, 400);
        browser->show();
        return browser;
    }

    static bool WaitForText(CWebBrowser& browser, const QString& text, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return browser.toPlainText().contains(text); }, timeoutMs);
    }

    static bool WaitForIdle(CWebBrowser& browser, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return browser.PendingRequests() == 0; }, timeoutMs);
    }

    // At least count pixels: a 60 x 40 image laid out at its own size, not
    // squeezed into the placeholder's 16 x 16.
    static bool WaitForPixels(CWebBrowser& browser, QRgb colour, int count = kRedImagePixels,
                              int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return PixelsOf(browser, colour) >= count; }, timeoutMs);
    }

    // A click on the link whose text is label, as the user makes it.
    static void ClickLink(CWebBrowser& browser, const QString& label)
    {
        QTextCursor found = browser.document()->find(label);
        ASSERT_FALSE(found.isNull()) << qPrintable(label);
        QTextCursor inside(browser.document());
        inside.setPosition(found.selectionStart() + 1);
        browser.ensureCursorVisible();
        const QPoint point = browser.cursorRect(inside).center();
        QTest::mouseClick(browser.viewport(), Qt::LeftButton, Qt::NoModifier, point);
    }

    static constexpr int kGenerousCheckMs = 20000;

    static int argc;
    static char* argv[];
    QApplication m_application{argc, argv};
    norvotest::TempDir m_root;
};

char argv0[] = "startwindow_webbrowser_test";
int WebBrowserTest::argc = 1;
char* WebBrowserTest::argv[] = {argv0, nullptr};

TEST_F(WebBrowserTest, PageShowsThenItsImagesFromThePageFolder)
{
    WritePage("QuilloEV/default.htm", "<p>Welcome teachers</p><img src=\"img/red.png\">");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));

    ASSERT_TRUE(WaitForText(*browser, "Welcome teachers"));
    ASSERT_TRUE(WaitForPixels(*browser, kRed));
    EXPECT_TRUE(WaitForIdle(*browser));
    EXPECT_EQ(server.Requests(),
              QStringList({"GET /QuilloEV/default.htm", "GET /QuilloEV/img/red.png"}));
}

TEST_F(WebBrowserTest, ReferencesResolveAgainstThePageAndLoadOnce)
{
    QDir().mkpath(root("img"));
    WriteImage(m_root.file("img/top.png"), 10, 10);
    WriteImage(m_root.file("up.png"), 10, 10);
    struct Case
    {
        const char* reference;
        const char* request;  // what the server reads, or "" for no request
    };
    const Case cases[] = {
        {"img/red.png", "GET /QuilloEV/img/red.png"},
        {"./img/red.png", "GET /QuilloEV/img/red.png"},  // the same image: no second request
        {"img/red.png#a", "GET /QuilloEV/img/red.png"},  // a place in it, still the same image
        {"img/red.png#b", "GET /QuilloEV/img/red.png"},
        {"/img/top.png", "GET /img/top.png"},
        {"../up.png", "GET /up.png"},
        {"img/red.png?v=2", "GET /QuilloEV/img/red.png?v=2"},
        {"file:///etc/hostname", ""},
        {"ftp://127.0.0.1/x.png", ""},
        {"data:image/png;base64,AAAA", ""},
    };
    std::string html = "<p>Images</p>";
    for (const Case& c : cases)
        html += std::string("<img src=\"") + c.reference + "\">";
    WritePage("QuilloEV/default.htm", html);
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Images"));
    ASSERT_TRUE(WaitForIdle(*browser));

    QStringList expected = {"GET /QuilloEV/default.htm"};
    for (const Case& c : cases)
        if (*c.request && !expected.contains(c.request))
            expected.append(c.request);
    QStringList requests = server.Requests();
    std::sort(requests.begin(), requests.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(requests, expected);
}

TEST_F(WebBrowserTest, ImagesNeverComeFromLocalFiles)
{
    // Red images beside the program's current folder and at absolute paths;
    // the server has none of them.
    norvotest::TempDir local;
    WriteImage(local.file("local.png"), 30, 30);
    const QString savedCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(local.path())));
    WritePage("QuilloEV/default.htm",
              "<p>Local</p><img src=\"local.png\"><img src=\"file://" + local.file("local.png")
                  + "\"><img src=\"" + local.file("local.png") + "\">");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    EXPECT_TRUE(WaitForText(*browser, "Local"));
    EXPECT_TRUE(WaitForIdle(*browser));
    QCoreApplication::processEvents();
    EXPECT_EQ(PixelsOf(*browser, kRed), 0);
    EXPECT_EQ(server.CountOf("GET /QuilloEV/local.png"), 1);
    QDir::setCurrent(savedCurrent);
}

TEST_F(WebBrowserTest, FailedImagesLeaveThePage)
{
    WritePage("QuilloEV/default.htm",
              "<p>Still here</p>"
              "<img src=\"/status/404\">"          // an error page instead of an image
              "<img src=\"/close/x.png\">"         // the connection closed
              "<img src=\"/size/100.png\">"        // bytes that are no image
              "<img src=\"/size/8388609.png\">"    // over the limit
              "<img src=\"/silent/x.png\">"        // no answer within the bound
              "<img src=\"img/red.png\">");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    // Long enough for the other images to arrive first on a slow sanitizer
    // run; only the silent one runs into it.
    browser->SetRequestBound(10000);
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Still here"));
    // The page does not wait for the silent image, nor for the others.
    EXPECT_TRUE(server.WaitForRequest("GET /silent/x.png"));
    EXPECT_TRUE(WaitForPixels(*browser, kRed));
    EXPECT_TRUE(WaitForIdle(*browser, 30000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(browser->toPlainText().contains("Still here"));
    EXPECT_GE(PixelsOf(*browser, kRed), kRedImagePixels);
}

TEST_F(WebBrowserTest, ImageBodyLimitIsEightMebibytes)
{
    struct Case
    {
        int side;   // a noise image of side x side pixels
        bool shown;
    };
    const Case cases[] = {
        {1300, true},   // about 5 MB: above the page's limit, within the image's
        {1800, false},  // about 9.7 MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        WriteLargeImage(m_root.file("QuilloEV/img/large.png"), c.side, c.side);
        const qint64 size = QFileInfo(root("QuilloEV/img/large.png")).size();
        ASSERT_EQ(size > CWebBrowser::kResourceBodyLimit, !c.shown);
        ASSERT_GT(size, CWebBrowser::kPageBodyLimit);
        WritePage("QuilloEV/default.htm", "<img src=\"img/large.png\"><p>Large</p>");
        PageServerProcess server(root());
        ASSERT_NE(server.Port(), 0);
        auto browser = NewBrowser();
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Large"));
        ASSERT_TRUE(WaitForIdle(*browser, 30000));
        QCoreApplication::processEvents();
        EXPECT_EQ(PixelsOf(*browser, kRed) >= 40 * 40, c.shown);
    }
}

TEST_F(WebBrowserTest, PageFailuresShowTheErrorTextAndStatusesTheirBody)
{
    PageServerProcess server(root());
    PageServerProcess closing(root(), {"--mode", "close"});
    PageServerProcess silent(root(), {"--mode", "silent"});
    ASSERT_NE(server.Port(), 0);
    ASSERT_NE(closing.Port(), 0);
    ASSERT_NE(silent.Port(), 0);
    const QString down = QStringLiteral("http://127.0.0.1:%1/QuilloEV/default.htm").arg(UnusedPort());
    struct Case
    {
        QString address;
        const char* shown;     // part of the text shown as the page
        const char* notShown;  // and what must not be there
    };
    const Case cases[] = {
        {down, "refused", "x"},
        {closing.Url("/QuilloEV/default.htm"), "closed", "x"},
        {silent.Url("/QuilloEV/default.htm"), "timed out", "x"},
        {server.Url("/size/4194305.htm"), "too large", "bytes"},
        {server.Url("/size/4194304.htm"), "4194304 bytes", "too large"},
        {server.Url("/status/404"), "Status 404 Not Found", "server replied"},
        {server.Url("/status/503"), "Status 503 Service Unavailable", "server replied"},
        {"ftp://127.0.0.1/QuilloEV/default.htm", "Protocol \"ftp\" is unknown", "x"},
        {"file:///etc/hostname", "Protocol \"file\" is unknown", "localhost"},
        {"http:///QuilloEV/default.htm", "Invalid address", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.address));
        auto browser = NewBrowser();
        // Short for the silent server, which only the bound ends; no other
        // reply may race it, a body of 4 MiB on a slow machine least of all.
        browser->SetRequestBound(c.address.startsWith(silent.Url("")) ? 1500 : 600000);
        browser->fetch(c.address);
        EXPECT_TRUE(WaitForText(*browser, c.shown, 30000)) << qPrintable(browser->toPlainText().left(200));
        EXPECT_FALSE(browser->toPlainText().contains(c.notShown));
        EXPECT_EQ(browser->PendingRequests(), 0);
    }
}

TEST_F(WebBrowserTest, PageEndsAtItsFirstNulByte)
{
    WritePage("QuilloEV/default.htm", std::string("<p>before</p>\0<p>after</p>", 26));
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "before"));
    EXPECT_FALSE(browser->toPlainText().contains("after"));
}

TEST_F(WebBrowserTest, SilentPageEndsAtTheDefaultBound)
{
    PageServerProcess silent(root(), {"--mode", "silent"});
    ASSERT_NE(silent.Port(), 0);
    auto browser = NewBrowser();
    QElapsedTimer clock;
    clock.start();
    browser->fetch(silent.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "timed out", 60000));
    EXPECT_GE(clock.elapsed(), CWebBrowser::kRequestBoundMs);
    EXPECT_EQ(CWebBrowser::kRequestBoundMs, 20000);
}

// The page's own style sheet, fetched after the page, and the default style
// sheet the window gives the browser's document before the page arrives.
TEST_F(WebBrowserTest, StyleSheetsApply)
{
    norvotest::writeFile(m_root.file("QuilloEV/style.css"), "p { background-color: #00ff00; }");
    struct Case
    {
        const char* name;
        const char* head;
        const char* defaultSheet;
    };
    const Case cases[] = {
        {"linked", "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\">", ""},
        {"default", "", "p { background-color: #00ff00; }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePage("QuilloEV/default.htm", std::string("<html><head>") + c.head
                                              + "</head><body><p>Styled text</p></body></html>");
        PageServerProcess server(root());
        ASSERT_NE(server.Port(), 0);
        auto browser = NewBrowser();
        browser->document()->setDefaultStyleSheet(c.defaultSheet);
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Styled text"));
        EXPECT_TRUE(WaitForPixels(*browser, kGreen, 1));
        EXPECT_TRUE(browser->toPlainText().contains("Styled text"));
    }
}

TEST_F(WebBrowserTest, LinksOpenOnlyWebAndMailAddressesInTheDesktop)
{
    WritePage("QuilloEV/default.htm",
              "<p><a href=\"http://www.example.test/forum\">plainweb</a></p>"
              "<p><a href=\"https://www.example.test/forum\">secureweb</a></p>"
              "<p><a href=\"mailto:teachers@example.test\">writeus</a></p>"
              "<p><a href=\"file:///etc/passwd\">localfile</a></p>"
              "<p><a href=\"ftp://www.example.test/x\">filetransfer</a></p>"
              "<p><a href=\"smb://server/share\">windowsshare</a></p>"
              "<p><a href=\"custom-handler:run\">customscheme</a></p>"
              "<p><a href=\"#bottom\">tobottom</a></p>"
              "<p><a href=\"other.htm\">otherpage</a></p>"
              "<img src=\"img/red.png\"><img src=\"/silent/wait.png\">");
    WritePage("QuilloEV/other.htm", "<p>Other page</p><img src=\"img/red.png\">");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    DesktopOpener desktop({"http", "https", "mailto", "file", "ftp", "smb", "custom-handler"});
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "plainweb"));
    ASSERT_TRUE(WaitForPixels(*browser, kRed));

    struct Case
    {
        const char* label;
        const char* opened;  // what the desktop opens, or "" for nothing
    };
    const Case cases[] = {
        {"plainweb", "http://www.example.test/forum"},
        {"secureweb", "https://www.example.test/forum"},
        {"writeus", "mailto:teachers@example.test"},
        {"localfile", ""},
        {"filetransfer", ""},
        {"windowsshare", ""},
        {"customscheme", ""},
        {"tobottom", ""},
    };
    // The silent image is still loading all the while: clicks are served.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        desktop.opened.clear();
        ClickLink(*browser, c.label);
        QCoreApplication::processEvents();
        if (*c.opened) {
            EXPECT_EQ(desktop.opened, QList<QUrl>({QUrl(c.opened)}));
        } else {
            EXPECT_TRUE(desktop.opened.isEmpty()) << qPrintable(desktop.opened.value(0).toString());
        }
        EXPECT_TRUE(browser->toPlainText().contains("plainweb"));
    }
    EXPECT_EQ(browser->PendingRequests(), 1);

    // A relative link shows its page in the tab, with its own images; the
    // previous page's silent image no longer counts.
    desktop.opened.clear();
    ClickLink(*browser, "otherpage");
    ASSERT_TRUE(WaitForText(*browser, "Other page"));
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_TRUE(WaitForIdle(*browser, 10000));
    EXPECT_TRUE(WaitForPixels(*browser, kRed));
    EXPECT_EQ(server.CountOf("GET /QuilloEV/img/red.png"), 2);
}

TEST_F(WebBrowserTest, DestroyedWhileRequestsAreInFlight)
{
    WritePage("QuilloEV/default.htm", "<p>Going</p><img src=\"/silent/x.png\">");
    PageServerProcess server(root());
    PageServerProcess silent(root(), {"--mode", "silent"});
    ASSERT_NE(server.Port(), 0);
    ASSERT_NE(silent.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Going"));
    ASSERT_TRUE(server.WaitForRequest("GET /silent/x.png"));
    EXPECT_EQ(browser->PendingRequests(), 1);
    // A second page request in flight instead: the first page's ended
    // with it.
    browser->fetch(silent.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(silent.WaitForRequest("GET /QuilloEV/default.htm"));
    EXPECT_EQ(browser->PendingRequests(), 1);
    browser.reset();
    QCoreApplication::processEvents();
}

// A hostile server's page bodies: endless, and announced far over the
// limit, with or without a body behind the announcement. Each fails with the
// size error long before the request's time bound, and the process's memory
// stays within a small multiple of the limit.
TEST_F(WebBrowserTest, OversizedPageBodiesFailWithinTheMemoryBound)
{
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    const char* const paths[] = {
        "/endless/default.htm",                // chunked, as fast as it is read
        "/declared/53687091200",               // 50 GB announced and sent
        "/declared/53687091200/stall",         // announced, then nothing
        "/declared/4194305/stall",             // one byte over the limit
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const long before = ResetPeakMemory();
        auto browser = NewBrowser();
        // Far beyond the wait below: only the size can end these requests.
        browser->SetRequestBound(600000);
        browser->fetch(server.Url(path));
        EXPECT_TRUE(WaitForText(*browser, "too large", 60000)) << qPrintable(browser->toPlainText().left(200));
        EXPECT_EQ(browser->PendingRequests(), 0);
        EXPECT_LT(PeakMemoryMiB() - before, kAttackMemoryMiB);
    }
}

// Images are decoded only within the pixel budget: each at most 4096 x 4096
// pixels, and all of a page's together at most twice that. An image over it
// shows as a failed one, and the page stays.
TEST_F(WebBrowserTest, ImagesOverThePixelBudgetShowAsFailed)
{
    ASSERT_EQ(CWebBrowser::kImagePixelLimit, 4096 * 4096);
    ASSERT_EQ(CWebBrowser::kPagePixelLimit, 2 * CWebBrowser::kImagePixelLimit);
    struct Case
    {
        const char* images;  // the sizes, each shown at 50 x 50
        int shown;           // how many of them are decoded
    };
    const Case cases[] = {
        {"60x40", 1},
        {"4096x4096", 1},
        {"4097x4096", 0},
        {"4096x4097", 0},
        {"100000x1", 1},      // the budget counts pixels, whatever the sides
        {"100000x200", 0},
        {"4096x4096 4096x4096", 2},
        {"4096x4096 4096x4096 4096x4096", 2},   // the third is over the page's budget
        {"4096x4096 4096x4096 1x1", 2},
        {"4096x4096 20000x20000 4096x4096", 2},
    };
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    int requested = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.images);
        std::string html = "<p>Budget</p>";
        int n = 0;
        for (const QString& size : QString(c.images).split(' '))
            html += "<img width=50 height=50 src=\"/image/" + size.toStdString() + ".png?n=" + std::to_string(n++) + "\">";
        WritePage("QuilloEV/default.htm", html);
        auto browser = NewBrowser();
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Budget"));
        ASSERT_TRUE(WaitForIdle(*browser, 60000));
        QCoreApplication::processEvents();
        // Each image decoded shows as a red square of 50 x 50.
        const int red = PixelsOf(*browser, kRed);
        EXPECT_GE(red, c.shown * 40 * 40);
        EXPECT_LE(red, c.shown * 52 * 52);
        requested += n;
        EXPECT_EQ(server.Requests().filter("GET /image/").size(), requested);
    }
}

// The budget is the shown page's: a page that used it all leaves the next
// page, in the same browser, a whole budget of its own.
TEST_F(WebBrowserTest, EachPageHasAPixelBudgetOfItsOwn)
{
    ASSERT_EQ(CWebBrowser::kPagePixelLimit, 2 * 4096 * 4096);
    WritePage("QuilloEV/full.htm", "<p>Full</p><img width=50 height=50 src=\"/image/4096x4096.png?n=0\">"
                                   "<img width=50 height=50 src=\"/image/4096x4096.png?n=1\">");
    WritePage("QuilloEV/next.htm", "<p>Next</p><img width=50 height=50 src=\"/image/4096x4096.png?n=2\">");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/full.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Full"));
    ASSERT_TRUE(WaitForIdle(*browser, 60000));
    ASSERT_TRUE(WaitForPixels(*browser, kRed, 2 * 40 * 40)) << "the first page's two images";

    browser->fetch(server.Url("/QuilloEV/next.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Next"));
    ASSERT_TRUE(WaitForIdle(*browser, 60000));
    EXPECT_TRUE(WaitForPixels(*browser, kRed, 40 * 40)) << "the second page's image shows as failed";
    EXPECT_EQ(server.Requests().filter("GET /image/").size(), 3);
}

// Image bombs: a few hundred kilobytes that decode to gigabytes, as images
// and as a style sheet that an image shares its name with. None is decoded,
// and the process's memory stays within the bound.
TEST_F(WebBrowserTest, ImageBombsAreNotDecoded)
{
    struct Case
    {
        const char* name;
        const char* head;
        const char* body;
    };
    const Case cases[] = {
        {"one of 20000 x 20000", "", "<img src=\"/image/20000x20000.png\">"},
        {"four of 8000 x 8000", "",
         "<img src=\"/image/8000x8000.png?n=1\"><img src=\"/image/8000x8000.png?n=2\">"
         "<img src=\"/image/8000x8000.png?n=3\"><img src=\"/image/8000x8000.png?n=4\">"},
        {"a style sheet by the name of an image",
         "<link rel=\"stylesheet\" type=\"text/css\" href=\"/image/20000x20000.png\">",
         "<img src=\"/image/20000x20000.png\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePage("QuilloEV/default.htm", std::string("<html><head>") + c.head + "</head><body><p>Bombs</p>"
                                              + c.body + "<img src=\"img/red.png\"></body></html>");
        PageServerProcess server(root());
        ASSERT_NE(server.Port(), 0);
        const long before = ResetPeakMemory();
        auto browser = NewBrowser();
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Bombs"));
        // The page's one good image arrives beside them, once the server
        // has made the large ones.
        EXPECT_TRUE(WaitForPixels(*browser, kRed, kRedImagePixels, 60000));
        ASSERT_TRUE(WaitForIdle(*browser, 60000));
        QCoreApplication::processEvents();
        EXPECT_GE(server.Requests().filter("GET /image/").size(), 1);
        EXPECT_LT(PixelsOf(*browser, kRed), 2 * kRedImagePixels);
        EXPECT_LT(PeakMemoryMiB() - before, kAttackMemoryMiB);
    }
}

// Images whose bytes, past their headers, make their decoder allocate
// gigabytes or decode for many seconds: each is decoded in the page's
// decoder process, which is stopped at its limits, so that the tab's
// process grows by nothing like the attack's cost and its thread never
// waits; the page's ordinary image after it still shows, and no decoder
// outlives the browser.
TEST_F(WebBrowserTest, ImagesThatAttackTheirDecoderCostTheTabNothing)
{
    // A CMYK JPEG of 4096 x 4096 is within the budget: its decoder's cost
    // stays in the decoder, its pixels (64 MiB, and the pixmap they become)
    // come to the tab.
    const long kDecodedMiB = 2 * 64;
    const struct
    {
        const char* kind;
        long memoryMiB;  // the bound on the process's growth
    } cases[] = {
        {"png-text", kAttackMemoryMiB},   {"png-ztxt", kAttackMemoryMiB},  {"ico-ztxt", kAttackMemoryMiB},
        {"ico-huge", kAttackMemoryMiB},   {"jpeg-scans", kAttackMemoryMiB}, {"gif-lzw", kAttackMemoryMiB},
        {"jpeg-cmyk", kAttackMemoryMiB + kDecodedMiB},
    };
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    for (const auto& c : cases) {
        const char* kind = c.kind;
        SCOPED_TRACE(kind);
        const long before = ResetPeakMemory();
        auto browser = NewBrowser();
        // The attacks take seconds each; an ordinary image a few milliseconds.
        browser->SetImageDecodeLimits(500, CPageImageDecoder::kMemoryLimit);
        GuiStallMonitor stalls;
        browser->fetch(server.Url(QStringLiteral("/hostile-images/%1/1.htm").arg(kind)));
        ASSERT_TRUE(WaitForText(*browser, "Hostile images"));
        ASSERT_TRUE(WaitForIdle(*browser, 60000));
        EXPECT_LT(stalls.LongestStallMs(), 5000);
        // Shown beside the attack, which may itself decode within its
        // budget (a CMYK JPEG of 4096 x 4096 does) and push it out of view.
        const QPixmap ordinary = qvariant_cast<QPixmap>(
            browser->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("/image/60x40.png"))));
        EXPECT_EQ(ordinary.size(), QSize(60, 40));
        EXPECT_LT(PeakMemoryMiB() - before, c.memoryMiB);
        const qint64 decoder = browser->ImageDecoderProcessId();
        browser.reset();
        if (decoder != 0) {
            EXPECT_TRUE(pagetest::WaitUntilProcessEnded(decoder));
        }
    }
}

// Images whose decoders fill more than their headers say: a GIF decoder
// fills the logical screen around a frame of one pixel, an icon's decodes
// the PNG inside whole whatever the directory says, and Qt reports the
// frame's and the directory's sizes. Each is budgeted at what its decoder
// fills: over the budget it shows as a failed image and costs the process
// nothing near its size; within the budget it is shown whole, and counts
// toward the page's budget at that size.
TEST_F(WebBrowserTest, ImagesAreBudgetedAtWhatTheirDecodersFill)
{
    struct Image
    {
        const char* target;
        QSize shown;  // empty: not decoded
    };
    struct Case
    {
        const char* name;
        const char* head;
        std::vector<Image> images;
        long memoryMiB;  // the bound on the process's growth; 0: none
    };
    // An XBM's decoder fills one bit a pixel: 128 MiB for this one.
    const long kXbmBoundMiB = 64;
    const Case cases[] = {
        {"a GIF screen of 16000 x 16000 around one pixel", "", {{"/gif-screen/16000x16000.gif", {}}},
         kAttackMemoryMiB},
        {"an icon that says 16 x 16 around a PNG of 16000 x 16000", "", {{"/ico-png/16000x16000.ico", {}}},
         kAttackMemoryMiB},
        {"four GIF screens of 12000 x 12000", "",
         {{"/gif-screen/12000x12000.gif?n=1", {}},
          {"/gif-screen/12000x12000.gif?n=2", {}},
          {"/gif-screen/12000x12000.gif?n=3", {}},
          {"/gif-screen/12000x12000.gif?n=4", {}}},
         kAttackMemoryMiB},
        {"an XBM of 32767 x 32767", "", {{"/xbm/32767x32767.xbm", {}}}, kXbmBoundMiB},
        {"a style sheet by the name of an XBM of 32767 x 32767",
         "<link rel=\"stylesheet\" type=\"text/css\" href=\"/xbm/32767x32767.xbm\">",
         {{"/xbm/32767x32767.xbm", {}}}, kXbmBoundMiB},
        {"within the budget", "",
         {{"/gif-screen/300x200.gif", {300, 200}}, {"/ico-png/60x40.ico", {60, 40}}, {"/xbm/30x20.xbm", {30, 20}}},
         kAttackMemoryMiB},
        {"GIF screens over the page's budget", "",
         {{"/gif-screen/4096x4096.gif?n=1", {4096, 4096}},
          {"/gif-screen/4096x4096.gif?n=2", {4096, 4096}},
          {"/gif-screen/4096x4096.gif?n=3", {}}},
         0},
    };
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    int requested = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string html = std::string("<html><head>") + c.head + "</head><body><p>Decoders</p>";
        for (const Image& image : c.images)
            html += std::string("<img src=\"") + image.target + "\">";
        WritePage("QuilloEV/default.htm", html + "</body></html>");
        const long before = ResetPeakMemory();
        auto browser = NewBrowser();
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Decoders"));
        ASSERT_TRUE(WaitForIdle(*browser, 60000));
        QCoreApplication::processEvents();
        // The images that arrive last are the ones over the page's budget:
        // the sizes shown are compared, not which image shows which.
        std::vector<std::pair<int, int>> shown;
        std::vector<std::pair<int, int>> expected;
        for (const Image& image : c.images) {
            const QPixmap pixmap =
                qvariant_cast<QPixmap>(browser->document()->resource(QTextDocument::ImageResource, QUrl(image.target)));
            // Not decoded: the placeholder, or nothing for a style sheet's name.
            const bool decoded = pixmap.width() > 16 || pixmap.height() > 16;
            shown.emplace_back(decoded ? pixmap.width() : 0, decoded ? pixmap.height() : 0);
            expected.emplace_back(std::max(0, image.shown.width()), std::max(0, image.shown.height()));
        }
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);
        // A style sheet by an image's name is a resource of its own.
        requested += 1 + static_cast<int>(c.images.size()) + (*c.head ? 1 : 0);
        EXPECT_EQ(server.Requests().size(), requested);
        if (c.memoryMiB > 0) {
            EXPECT_LT(PeakMemoryMiB() - before, c.memoryMiB);
        }
    }
}

// A decoder installed later, of a format that is not sized (a plugin of
// this test's build, which reports one pixel): its images are never
// decoded, whatever it reports, and bytes it takes never reach the document
// as a style sheet, under whose name an image would have the document
// decode them.
TEST_F(WebBrowserTest, ImagesOfFormatsNotSizedAreNotDecoded)
{
    QCoreApplication::addLibraryPath(QStringLiteral(LATE_PLUGIN_PATH));
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("late"));
    norvotest::writeFile(m_root.file("QuilloEV/img/late.img"), "LATE 16000 16000");
    norvotest::writeFile(m_root.file("QuilloEV/img/small.img"), "LATE 60 40");
    struct Case
    {
        const char* name;
        const char* head;
        const char* body;
    };
    const Case cases[] = {
        {"an image of 16000 x 16000", "", "<img src=\"img/late.img\">"},
        {"an image within the budget", "", "<img src=\"img/small.img\">"},
        {"a style sheet by the name of an image",
         "<link rel=\"stylesheet\" type=\"text/css\" href=\"img/late.img\">", "<img src=\"img/late.img\">"},
    };
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePage("QuilloEV/default.htm",
                  std::string("<html><head>") + c.head + "</head><body><p>Late</p>" + c.body + "</body></html>");
        const long before = ResetPeakMemory();
        auto browser = NewBrowser();
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Late"));
        ASSERT_TRUE(WaitForIdle(*browser));
        QCoreApplication::processEvents();
        // Painted, so that the document decodes whatever it was given.
        EXPECT_EQ(PixelsOf(*browser, kRed), 0);
        EXPECT_LT(PeakMemoryMiB() - before, kAttackMemoryMiB);
    }
}

QString Repeated(const QString& text, int count)
{
    QString all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

// Pages whose layout never ends in any time a person waits are refused
// with the reason, as a failed request is, and the tab answers all the
// while: a timer on the GUI thread keeps firing, and no checker is left.
// Pages a little less deep are shown.
TEST_F(WebBrowserTest, PagesThatTakeTooLongToLayOutAreRefusedWhileTheTabAnswers)
{
    WritePage("QuilloEV/lists.htm", Repeated(QStringLiteral("<ul><li>x"), 20000).toStdString());
    WritePage("QuilloEV/divs.htm", Repeated(QStringLiteral("<div>x"), 20000).toStdString());
    WritePage("QuilloEV/tables-in-lists.htm",
              Repeated(QStringLiteral("<dl><dt><dd><table><tr><td>x</dt>"), 40).toStdString());
    WritePage("QuilloEV/inline.htm", ("<p>" + Repeated(QStringLiteral("<b>x</b>y"), 60000)).toStdString());
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    struct Case
    {
        const char* path;
        bool shown;
    };
    const Case cases[] = {
        {"/tables/1.htm", true},
        {"/tables/6.htm", true},
        {"/tables/20.htm", false},
        {"/tables/1000.htm", false},
        {"/QuilloEV/lists.htm", false},
        {"/QuilloEV/divs.htm", false},
        {"/QuilloEV/tables-in-lists.htm", false},
        {"/QuilloEV/inline.htm", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto browser = NewBrowser();
        if (!c.shown)
            browser->SetLayoutCheckLimits(500, CPageLayoutCheck::kMemoryLimit);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        browser->fetch(server.Url(QString::fromLatin1(c.path)));
        if (c.shown) {
            EXPECT_TRUE(WaitForText(*browser, "innermost", 30000));
            continue;
        }
        qint64 checker = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (checker = browser->LayoutCheckProcessId()) != 0; }, 20000));
        const int ticksBefore = ticks;
        EXPECT_TRUE(WaitForText(*browser, "Page not shown: it takes too long to lay out", 30000))
            << qPrintable(browser->toPlainText().left(200));
        EXPECT_GT(ticks, ticksBefore);
        EXPECT_TRUE(pagetest::WaitUntilProcessEnded(checker));
    }
}

// An ordinary page of a megabyte is shown, its images as they arrive.
TEST_F(WebBrowserTest, AnOrdinaryPageOfAMegabyteIsShown)
{
    const QString page = pagetest::OrdinaryNewsPage(1450);
    ASSERT_GT(page.size(), 1000 * 1000);
    WritePage("QuilloEV/news.htm", page.toStdString());
    for (int i = 0; i < 3; ++i)
        WriteImage(m_root.file("QuilloEV/img/photo" + std::to_string(i) + ".png"), 60, 40);
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/news.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Section 1449", 60000));
    EXPECT_TRUE(WaitForPixels(*browser, kRed, 1, 30000));
    EXPECT_TRUE(WaitForIdle(*browser, 60000));
    EXPECT_TRUE(browser->toPlainText().contains("Teachers' news"));
}

// A page past its layout budget is laid out once more when its last
// resource has ended, however that ends: every image that arrived shows.
TEST_F(WebBrowserTest, APagePastItsLayoutBudgetShowsWhatArrivedOnceItsLastResourceEnds)
{
    const struct
    {
        const char* name;
        const char* last;  // the page's last resource
    } cases[] = {
        {"an image", "<img src=\"img/red.png?n=3\">"},
        // Ends last, at the request bound, for want of an answer.
        {"an image that never comes", "<img src=\"/silent/late.png\">"},
    };
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritePage("QuilloEV/default.htm", std::string("<p>Budget</p><img src=\"img/red.png?n=1\">"
                                                      "<img src=\"img/red.png?n=2\">") + c.last);
        auto browser = NewBrowser();
        browser->SetLayoutBudget(0);
        browser->SetRequestBound(2000);
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Budget"));
        EXPECT_TRUE(WaitForPixels(*browser, kRed, 2 * kRedImagePixels, 30000));
        EXPECT_TRUE(WaitForIdle(*browser));
    }
}

// A page fetched while the previous one is still being checked takes its
// place: the first check ends at once, and no late answer of it lands.
TEST_F(WebBrowserTest, ASecondPageReplacesTheFirstWhileItIsChecked)
{
    WritePage("QuilloEV/lists.htm", Repeated(QStringLiteral("<ul><li>x"), 20000).toStdString());
    WritePage("QuilloEV/default.htm", "<p>Second page</p>");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/lists.htm"));
    qint64 first = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (first = browser->LayoutCheckProcessId()) != 0; }, 20000));
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    EXPECT_TRUE(WaitForText(*browser, "Second page"));
    EXPECT_TRUE(pagetest::WaitUntilProcessEnded(first));
    QTest::qWait(50);
    EXPECT_TRUE(browser->toPlainText().contains("Second page"));
    EXPECT_FALSE(browser->toPlainText().contains("Page not shown"));
}

// A browser destroyed while its page is checked takes the checker with it.
TEST_F(WebBrowserTest, ABrowserClosedDuringACheckLeavesNoChecker)
{
    WritePage("QuilloEV/lists.htm", Repeated(QStringLiteral("<ul><li>x"), 20000).toStdString());
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/lists.htm"));
    qint64 checker = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (checker = browser->LayoutCheckProcessId()) != 0; }, 20000));
    browser.reset();
    EXPECT_TRUE(pagetest::WaitUntilProcessEnded(checker));
}

// A style sheet is checked with the page before it applies: one within the
// check's limits applies, one past them is dropped, and the page stays.
TEST_F(WebBrowserTest, StyleSheetsPastTheCheckAreDropped)
{
#ifdef NORVO_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators take no memory limit";
#endif
    std::string large = "p.x { background-color: #00ff00; }\n";
    for (int i = 0; i < 200000; ++i)
        large += ".rule" + std::to_string(i) + " { color: #ff0000; }\n";
    norvotest::writeFile(m_root.file("QuilloEV/small.css"), "p.x { background-color: #00ff00; }");
    norvotest::writeFile(m_root.file("QuilloEV/large.css"), large);
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    for (const bool applies : {true, false}) {
        SCOPED_TRACE(applies ? "small" : "large");
        WritePage("QuilloEV/default.htm", std::string("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"")
                                              + (applies ? "small" : "large")
                                              + ".css\"></head><body><p class=\"x\">Styled text</p></body></html>");
        auto browser = NewBrowser();
        // Enough for the page, far too little for a large sheet's rules.
        browser->SetLayoutCheckLimits(kGenerousCheckMs, 4 * 1024 * 1024);
        QList<bool> checks;
        QObject::connect(browser.get(), &CWebBrowser::layoutCheckEnded, [&](bool laidOut) { checks.append(laidOut); });
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        // The page's check, then the page's with its sheet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks.size() == 2; }, 30000));
        EXPECT_EQ(checks, QList<bool>({true, applies}));
        QCoreApplication::processEvents();
        EXPECT_EQ(PixelsOf(*browser, kGreen) > 0, applies);
        EXPECT_TRUE(browser->toPlainText().contains("Styled text"));
    }
}

// A name the page gives a style sheet and an image at once, where a local
// file (an image, a FIFO that holds whoever opens it) has that path: the
// two are resources of their own, and neither the tab nor its checker
// opens the file, decodes the sheet as an image, or waits.
TEST_F(WebBrowserTest, NoNameThePageGivesReachesALocalFile)
{
    norvotest::TempDir local;
    WriteImage(local.file("local.png"), 30, 30);
    ASSERT_EQ(::mkfifo(local.file("fifo").c_str(), 0600), 0);
    pagetest::FolderOpenWatch watch(local.path());
    ASSERT_TRUE(watch.IsWatching());
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    for (const char* name : {"local.png", "fifo"}) {
        SCOPED_TRACE(name);
        const std::string path = local.file(name);
        WritePage("QuilloEV/default.htm", "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + path
                                              + "\"></head><body><p>Local</p><img src=\"" + path
                                              + "\"><p style=\"background-image: url(" + path
                                              + ")\">Behind</p></body></html>");
        auto browser = NewBrowser();
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Local"));
        ASSERT_TRUE(WaitForIdle(*browser));
        QCoreApplication::processEvents();
        EXPECT_EQ(PixelsOf(*browser, kRed), 0);
        EXPECT_FALSE(watch.SawAnOpen());
        // Each asked the server for itself.
        EXPECT_GE(server.CountOf("GET " + QString::fromStdString(path)), 2);
    }
}

// Many names for one thing cost one lookup each, at every layout: an image
// under thousands of spellings and a large style sheet under hundreds are
// fetched once, the sheet goes to the check once, and once the page is
// shown the tab's thread rests.
TEST_F(WebBrowserTest, ManyNamesForOneResourceCostLittle)
{
    std::string sheet = "p.x { background-color: #00ff00; }\n/*";
    sheet.append(4 * 1024 * 1024, 'c');
    sheet += "*/\n";
    norvotest::writeFile(m_root.file("QuilloEV/large.css"), sheet);
    std::string images;
    for (int i = 0; i < 40000; ++i)
        images += "<p><img src=\"d" + std::to_string(i) + "/../img/red.png\"></p>";
    std::string sheets;
    for (int i = 0; i < 260; ++i)
        sheets += "<link rel=\"stylesheet\" type=\"text/css\" href=\"s" + std::to_string(i) + "/../large.css\">";
    struct Case
    {
        const char* name;
        std::string head;
        std::string body;
        const char* request;  // the one request all the names make
        long memoryMiB;       // the bound on the process's growth; 0: none (the page's own document is large)
        int checks;           // the page's, and with its style sheet
    };
    const Case cases[] = {
        {"an image under 40000 spellings", "", images, "GET /QuilloEV/img/red.png", 0, 1},
        {"a 4 MiB style sheet under 260 spellings", sheets, "<p class=\"x\">Styled</p>", "GET /QuilloEV/large.css",
         kAttackMemoryMiB, 2},
    };
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePage("QuilloEV/default.htm", "<html><head>" + c.head + "</head><body><p>Names</p>" + c.body + "</body></html>");
        const long before = ResetPeakMemory();
        auto browser = NewBrowser();
        QList<bool> checks;
        QObject::connect(browser.get(), &CWebBrowser::layoutCheckEnded, [&](bool laidOut) { checks.append(laidOut); });
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, "Names", 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks.size() == c.checks && browser->PendingRequests() == 0; },
                                    60000));
        EXPECT_FALSE(checks.contains(false));
        EXPECT_EQ(server.CountOf(c.request), 1);
        if (c.memoryMiB > 0) {
            EXPECT_LT(PeakMemoryMiB() - before, c.memoryMiB);
        }
        // Resting: a second of events, painted, costs the thread a small
        // share of that second.
        const long ticksBefore = pagetest::ProcessCpuTicks(::getpid());
        QElapsedTimer watched;
        watched.start();
        QTest::qWait(1000);
        browser->repaint();
        const long ticks = pagetest::ProcessCpuTicks(::getpid()) - ticksBefore;
        EXPECT_LT(ticks * 1000 / ::sysconf(_SC_CLK_TCK), watched.elapsed() / 2 + 200);
    }
}

// An image laid out at a side the page gives keeps its proportions, within
// what a layout can hold: a row of a million pixels at 20000 pixels high
// makes no side past kSideLimit, and the page can be measured and scrolled.
TEST_F(WebBrowserTest, ImageSidesStayWithinWhatALayoutHolds)
{
    WritePage("QuilloEV/default.htm", "<p>Sides</p><img height=\"20000\" src=\"/image/1000000x1.png\">"
                                      "<img width=\"3000\" src=\"/image/1x1000000.png\">");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Sides"));
    ASSERT_TRUE(WaitForIdle(*browser, 60000));
    QCoreApplication::processEvents();
    const QSizeF size = browser->document()->size();
    EXPECT_GT(size.width(), 0);
    EXPECT_GT(size.height(), 0);
    // Each of the two within the limit, on a line of its own.
    EXPECT_LE(size.width(), 4.0 * CPageImageHandler::kSideLimit);
    EXPECT_LE(size.height(), 4.0 * CPageImageHandler::kSideLimit);
}

// A page's style sheets bring kPageStyleSheetLimit bytes in all: forty
// sheets of 7 MiB cost the tab's process about that much and what a few
// requests hold at once, not what all of them hold; those past it apply as
// none.
TEST_F(WebBrowserTest, APagesStyleSheetsFitInItsBudget)
{
    ASSERT_EQ(CWebBrowser::kPageStyleSheetLimit, 16 * 1024 * 1024);
    std::string sheet = "p.x { color: #000000; }\n/*";
    sheet.append(7 * 1024 * 1024, 'c');
    sheet += "*/\n";
    std::string links;
    for (int i = 0; i < 40; ++i) {
        norvotest::writeFile(m_root.file("QuilloEV/s" + std::to_string(i) + ".css"), sheet);
        links += "<link rel=\"stylesheet\" type=\"text/css\" href=\"s" + std::to_string(i) + ".css\">";
    }
    WritePage("QuilloEV/default.htm", "<html><head>" + links + "</head><body><p class=\"x\">Sheets</p></body></html>");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    [[maybe_unused]] const long before = ResetPeakMemory();
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Sheets"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 41 && browser->PendingRequests() == 0
                                             && !browser->IsCheckingLayout(); },
                                60000));
#ifndef NORVO_TEST_SANITIZED
    // The sanitizers' shadow of what the page's bodies crossed is as large
    // again as they are.
    EXPECT_LT(PeakMemoryMiB() - before, kAttackMemoryMiB);
#endif
    EXPECT_TRUE(browser->toPlainText().contains("Sheets"));
}

// Style sheets that import one another count against the page's layout
// budget, each re-check and re-read at what it costs: past the budget the
// page is laid out once more, and the chain is followed no further.
TEST_F(WebBrowserTest, AChainOfImportedStyleSheetsEndsAtTheBudget)
{
    const int chain = 64;
    for (int i = 0; i < chain; ++i) {
        norvotest::writeFile(m_root.file("QuilloEV/c" + std::to_string(i) + ".css"),
                             "@import url(c" + std::to_string(i + 1) + ".css);\np.c" + std::to_string(i)
                                 + " { color: #000000; }\n");
    }
    WritePage("QuilloEV/default.htm", "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"c0.css\"></head>"
                                      "<body><p>Chained</p></body></html>");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->SetLayoutBudget(0);
    QList<bool> checks;
    QObject::connect(browser.get(), &CWebBrowser::layoutCheckEnded, [&](bool laidOut) { checks.append(laidOut); });
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    // The page's check, then the page's with the first sheet: the page's
    // last layout, which asks for the next sheet and fetches it no more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return checks.size() == 2; }, 30000));
    EXPECT_EQ(checks, QList<bool>({true, true}));
    EXPECT_EQ(browser->PendingRequests(), 0);
    EXPECT_FALSE(browser->IsCheckingLayout());
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser->IsCheckingLayout());
    EXPECT_EQ(server.CountOf("GET /QuilloEV/c0.css"), 1);
    EXPECT_EQ(server.Requests().filter(QRegularExpression("^GET /QuilloEV/c[0-9]+\\.css$")).size(), 1)
        << qPrintable(server.Requests().join(", "));
    EXPECT_TRUE(browser->toPlainText().contains("Chained"));
}

// A new page ends all the old one had running at once, though the old one
// stays shown until the new one comes: no late sheet of it is checked or
// laid out meanwhile.
TEST_F(WebBrowserTest, FetchingEndsTheShownPagesWork)
{
    WritePage("QuilloEV/default.htm", "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"/silent/late.css\"></head>"
                                      "<body><p>First page</p><img src=\"/silent/late.png\"></body></html>");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "First page"));
    ASSERT_TRUE(server.WaitForRequest("GET /silent/late.css"));
    ASSERT_TRUE(server.WaitForRequest("GET /silent/late.png"));
    EXPECT_EQ(browser->PendingRequests(), 2);
    browser->fetch(server.Url("/silent/next.htm"));
    EXPECT_EQ(browser->PendingRequests(), 1);
    EXPECT_FALSE(browser->IsCheckingLayout());
    EXPECT_TRUE(browser->toPlainText().contains("First page"));
}

// The check lays the page out as the tab shows it: at the browser's own
// size and its screen's DPI even while the tab is hidden (its viewport
// then has a default size of its own); and a page is laid out at another
// size only once a check at that size has passed.
TEST_F(WebBrowserTest, TheCheckLaysThePageOutAtTheSizeTheTabShows)
{
    WritePage("QuilloEV/default.htm", "<p>Sized</p>");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    {
        // A checker that only keeps what it is asked.
        const std::string asked = m_root.file("request.bin");
        const std::string checker = m_root.file("checker.sh");
        norvotest::writeFile(checker, "#!/bin/sh\ncat > '" + asked + "'\n");
        ASSERT_EQ(::chmod(checker.c_str(), 0700), 0);
        CPageLayoutCheck::SetProgram(QString::fromStdString(checker));
        CWebBrowser hidden;
        hidden.resize(495, 295);
        QList<bool> checks;
        QObject::connect(&hidden, &CWebBrowser::layoutCheckEnded, [&](bool laidOut) { checks.append(laidOut); });
        hidden.fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !checks.isEmpty(); }, 30000));
        CPageLayoutCheck::SetProgram(QStringLiteral(PAGE_CHECK_PROGRAM));
        SPageLayoutRequest request;
        ASSERT_TRUE(DecodePageLayoutRequest(QByteArray::fromStdString(norvotest::readFile(asked)), &request));
        EXPECT_EQ(request.viewport, QSize(495, 295));
        EXPECT_EQ(request.logicalDpi, hidden.logicalDpiY());
        EXPECT_EQ(request.html, QStringLiteral("<p>Sized</p>"));
    }
    auto browser = NewBrowser();
    QList<bool> checks;
    QObject::connect(browser.get(), &CWebBrowser::layoutCheckEnded, [&](bool laidOut) { checks.append(laidOut); });
    browser->fetch(server.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(WaitForText(*browser, "Sized"));
    ASSERT_EQ(checks, QList<bool>({true}));
    // Many resizes, as a person's drag makes them: gone at the first, one
    // check once they have settled.
    for (int width = 300; width < 340; width += 4) {
        browser->resize(width, 200);
        QCoreApplication::processEvents();
        EXPECT_FALSE(browser->toPlainText().contains("Sized"));
    }
    EXPECT_TRUE(WaitForText(*browser, "Sized"));
    EXPECT_EQ(checks, QList<bool>({true, true}));
}

// A page of many images fetches only the first kResourceLimit of them; the
// rest show as failed images, and the page stays.
TEST_F(WebBrowserTest, ManyImagesFetchOnlyUpToTheLimit)
{
    ASSERT_EQ(CWebBrowser::kResourceLimit, 64);
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    auto browser = NewBrowser();
    browser->fetch(server.Url("/images/1000.htm"));
    ASSERT_TRUE(WaitForText(*browser, "1000 images"));
    ASSERT_TRUE(WaitForIdle(*browser, 60000));
    // Laid out anew, once checked at its new size, the page asks for
    // nothing more.
    browser->resize(300, 700);
    EXPECT_TRUE(WaitForText(*browser, "1000 images", 60000));
    EXPECT_TRUE(WaitForIdle(*browser));
    EXPECT_EQ(server.Requests().filter("GET /image/").size(), CWebBrowser::kResourceLimit);

    // The next page has a limit of its own.
    browser->fetch(server.Url("/images/10.htm"));
    ASSERT_TRUE(WaitForText(*browser, "10 images"));
    ASSERT_TRUE(WaitForIdle(*browser, 60000));
    EXPECT_EQ(server.Requests().filter("GET /image/").size(), CWebBrowser::kResourceLimit + 10);
}

// Links the tab shows itself: each fetches its page, query included; a link
// to an anchor of the page fetches nothing.
TEST_F(WebBrowserTest, RelativeLinksFetchTheirPage)
{
    WritePage("QuilloEV/default.htm",
              "<p><a href=\"other.htm\">plainlink</a></p>"
              "<p><a href=\"other.htm?q=1#f\">querylink</a></p>"
              "<p><a href=\"?q=2#f\">samepagequery</a></p>"
              "<p><a href=\"#f\">anchorlink</a></p><p><a name=\"f\">anchor</a></p>");
    WritePage("QuilloEV/other.htm", "<p>Other page</p>");
    struct Case
    {
        const char* label;
        const char* request;  // what the server reads, or "" for nothing
    };
    const Case cases[] = {
        {"plainlink", "GET /QuilloEV/other.htm"},
        {"querylink", "GET /QuilloEV/other.htm?q=1"},
        {"samepagequery", "GET /QuilloEV/default.htm?q=2"},
        {"anchorlink", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PageServerProcess server(root());
        ASSERT_NE(server.Port(), 0);
        auto browser = NewBrowser();
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        ASSERT_TRUE(WaitForText(*browser, c.label));
        ASSERT_TRUE(WaitForIdle(*browser));
        ClickLink(*browser, c.label);
        if (*c.request) {
            EXPECT_TRUE(server.WaitForRequest(c.request)) << qPrintable(server.Requests().join(", "));
            EXPECT_TRUE(WaitForIdle(*browser));
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(WaitForIdle(*browser));
            EXPECT_TRUE(browser->toPlainText().contains("plainlink"));
        }
        EXPECT_EQ(server.Requests().size(), *c.request ? 2 : 1) << qPrintable(server.Requests().join(", "));
    }
}

// The debug lines: one request number for the page and its resources, a
// start and an end line for each, every line ended and on its way out at
// once.
TEST_F(WebBrowserTest, DebugLinesNumberEveryRequestAndEndTheirLines)
{
    WritePage("QuilloEV/default.htm", "<p>Numbered</p><img src=\"img/red.png\"><img src=\"/status/404\">");
    PageServerProcess server(root());
    ASSERT_NE(server.Port(), 0);
    QString text;
    bool shown = false;
    {
        // Nothing else may print meanwhile: a failure's message would be lost.
        StdoutCapture output(m_root.file("stdout.txt"));
        auto browser = NewBrowser();
        browser->fetch(server.Url("/QuilloEV/default.htm"));
        shown = WaitForText(*browser, "Numbered") && WaitForIdle(*browser);
        browser->fetch("ftp://127.0.0.1/QuilloEV/default.htm");
        shown = WaitForText(*browser, "Protocol") && shown;
        text = output.Text();
    }
    ASSERT_TRUE(shown) << qPrintable(text);

    const QString base = server.Url("/QuilloEV/");
    const QString lines[] = {
        "\nCWebBrowser CTOR\n",
        "\n CWebBrowser :: fetch host127.0.0.1path=/QuilloEV/ id= 1\n",
        "\nCWebBrowser::requestStarted() id=1\n",
        "CWebBrowser::httpRequestFinished id: 1error=0\n",
        "CWebBrowser::processDone() 0\n",
        "CWebBrowser::loadResource path :" + base + "img/red.png\n",
        "CWebBrowser::requestStarted() id=2\n",
        "CWebBrowser::requestStarted() id=3\n",
        "CWebBrowser::httpRequestFinished id: 2error=0\n",
        "CWebBrowser::httpRequestFinished id: 3error=0\n",
        "resourse found !!!!!!!!!! \n",
        "Qhttp error unreadable image\n",
        "\n CWebBrowser :: fetch host127.0.0.1path=/QuilloEV/ id= 4\n",
        "m_qHttp Error  string Protocol \"ftp\" is unknown\n",
    };
    for (const QString& line : lines) {
        SCOPED_TRACE(qPrintable(line));
        EXPECT_TRUE(text.contains(line)) << qPrintable(text);
    }
    // The two images take ids 2 and 3 in the order the page names them.
    EXPECT_TRUE(text.contains(QRegularExpression("loadResource path :[^\n]*img/red.png\nCWebBrowser::loadResource "
                                                 "get id2\n\nCWebBrowser::requestStarted\\(\\) id=2\n")))
        << qPrintable(text);
    // Not a line runs into the next.
    // A line's own start may be a blank.
    const QRegularExpression joined("[^\n ]CWebBrowser|[^\n] (CWebBrowser|resource size)"
                                    "|[^\n](resourse found|Qhttp error|m_qHttp Error)");
    EXPECT_FALSE(text.contains(joined)) << qPrintable(text);
}

} // namespace

#include "webbrowserTest.moc"
