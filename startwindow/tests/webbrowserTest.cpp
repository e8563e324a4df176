#include "startwindow/webbrowser.h"

#include "PageServerProcess.h"
#include "portability/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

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

    std::unique_ptr<CWebBrowser> NewBrowser()
    {
        auto browser = std::make_unique<CWebBrowser>();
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
        browser->SetRequestBound(1500);
        browser->fetch(c.address);
        EXPECT_TRUE(WaitForText(*browser, c.shown, 15000)) << qPrintable(browser->toPlainText().left(200));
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
    // A second page request in flight as well.
    browser->fetch(silent.Url("/QuilloEV/default.htm"));
    ASSERT_TRUE(silent.WaitForRequest("GET /QuilloEV/default.htm"));
    EXPECT_EQ(browser->PendingRequests(), 2);
    browser.reset();
    QCoreApplication::processEvents();
}

} // namespace

#include "webbrowserTest.moc"
