#include "startwindow/BoundedReply.h"

#include "PageServerProcess.h"
#include "portability/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

#include <memory>

namespace {

// The bound of a request that ends by itself: far beyond the wait in Run, so
// that however slow the machine, no such reply races its bound.
const int kEndsByItself = 600000;

class BoundedReplyTest : public ::testing::Test
{
protected:
    BoundedReplyTest()
    {
        m_network.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        QDir().mkpath(QString::fromStdString(m_root.file("QuilloEV")));
        norvotest::writeFile(m_root.file("QuilloEV/default.htm"), "<p>Welcome</p>");
    }

    // Runs one request to its end (or the deadline); the outcome stays in it.
    std::unique_ptr<CBoundedReply> Run(const QString& address, qint64 limit, int boundMs)
    {
        auto reply = std::make_unique<CBoundedReply>(m_network, QUrl(address), limit, boundMs);
        int finishedCount = 0;
        QObject::connect(reply.get(), &CBoundedReply::finished, [&] { ++finishedCount; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return finishedCount > 0; }, 30000));
        // It ends once, whatever the reply does afterwards.
        QCoreApplication::processEvents();
        EXPECT_EQ(finishedCount, 1);
        return reply;
    }

    static int argc;
    static char* argv[];
    QCoreApplication m_application{argc, argv};
    norvotest::TempDir m_root;
    QNetworkAccessManager m_network;
};

char argv0[] = "startwindow_BoundedReply_test";
int BoundedReplyTest::argc = 1;
char* BoundedReplyTest::argv[] = {argv0, nullptr};

TEST_F(BoundedReplyTest, BodiesStatusesAndFailures)
{
    PageServerProcess server(QString::fromStdString(m_root.path()));
    ASSERT_NE(server.Port(), 0);
    const qint64 limit = 1000;
    struct Case
    {
        const char* path;
        int boundMs;        // kEndsByItself but for the silent server, which only the bound ends
        bool body;          // a body arrived (else the error text)
        int status;
        const char* text;   // part of the body, or of the error text
        qint64 size;        // of the body, -1 for any
    };
    const Case cases[] = {
        {"/QuilloEV/default.htm", kEndsByItself, true, 200, "<p>Welcome</p>", 14},
        // An HTTP error status still brings the server's page.
        {"/status/404", kEndsByItself, true, 404, "Status 404 Not Found", -1},
        {"/status/500", kEndsByItself, true, 500, "Status 500 Internal Server Error", -1},
        {"/missing.htm", kEndsByItself, true, 404, "Status 404", -1},
        // A redirect is not followed: its own reply is the answer.
        {"/status/302", kEndsByItself, true, 302, "Status 302 Found", -1},
        {"/size/1000", kEndsByItself, true, 200, "xxx", 1000},
        {"/size/1001", kEndsByItself, false, 0, "too large", 0},
        {"/size/1000000", kEndsByItself, false, 0, "too large", 0},
        {"/silent/page.htm", 500, false, 0, "timed out", 0},
        {"/close/page.htm", kEndsByItself, false, 0, "closed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = Run(server.Url(c.path), limit, c.boundMs);
        ASSERT_TRUE(reply->IsFinished());
        EXPECT_EQ(reply->HasBody(), c.body) << qPrintable(reply->ErrorText());
        EXPECT_EQ(reply->Status(), c.status);
        if (c.size >= 0) {
            EXPECT_EQ(reply->Body().size(), c.size);
        }
        if (c.body) {
            EXPECT_TRUE(reply->Body().contains(c.text)) << reply->Body().left(100).constData();
        } else {
            EXPECT_TRUE(reply->ErrorText().contains(c.text, Qt::CaseInsensitive))
                << qPrintable(reply->ErrorText());
        }
    }
}

TEST_F(BoundedReplyTest, RefusedConnectionGivesTheTransportError)
{
    const auto reply = Run(QStringLiteral("http://127.0.0.1:%1/QuilloEV/default.htm").arg(UnusedPort()),
                           1000, kEndsByItself);
    EXPECT_FALSE(reply->HasBody());
    EXPECT_TRUE(reply->ErrorText().contains("refused", Qt::CaseInsensitive))
        << qPrintable(reply->ErrorText());
}

TEST_F(BoundedReplyTest, SilentServerIsCutAtTheBoundNotBefore)
{
    PageServerProcess server(QString::fromStdString(m_root.path()), {"--mode", "silent"});
    ASSERT_NE(server.Port(), 0);
    QElapsedTimer clock;
    clock.start();
    const auto reply = Run(server.Url("/QuilloEV/default.htm"), 1000, 1500);
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_FALSE(reply->HasBody());
    EXPECT_TRUE(server.WaitForRequest("GET /QuilloEV/default.htm"));
}

// However a body is sent, no more than the limit is taken: a body announced
// as larger is refused from the head alone, before any of it is read.
TEST_F(BoundedReplyTest, BodiesOverTheLimitAreRefusedWhateverTheirForm)
{
    PageServerProcess server(QString::fromStdString(m_root.path()));
    ASSERT_NE(server.Port(), 0);
    const qint64 limit = 1000;
    struct Case
    {
        const char* path;
        bool body;
    };
    const Case cases[] = {
        {"/declared/1000", true},
        {"/declared/1001", false},
        {"/declared/1001/stall", false},
        {"/declared/53687091200/stall", false},
        {"/declared/53687091200", false},
        {"/endless/page.htm", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Far beyond the wait in Run: only the size can end these requests.
        const auto reply = Run(server.Url(c.path), limit, 600000);
        EXPECT_EQ(reply->HasBody(), c.body) << qPrintable(reply->ErrorText());
        if (c.body) {
            EXPECT_EQ(reply->Body().size(), limit);
        } else {
            EXPECT_TRUE(reply->ErrorText().contains("too large")) << qPrintable(reply->ErrorText());
        }
    }
}

// A compressed body is taken as it is sent, never inflated: a server that
// compresses unasked gets its compressed bytes back as the body.
TEST_F(BoundedReplyTest, CompressedBodiesAreNotInflated)
{
    PageServerProcess server(QString::fromStdString(m_root.path()));
    ASSERT_NE(server.Port(), 0);
    const auto reply = Run(server.Url("/deflated/10000000"), 1024 * 1024, 600000);
    ASSERT_TRUE(reply->HasBody()) << qPrintable(reply->ErrorText());
    // 10 MB of zeros deflate to a zlib stream of about 10 kB.
    EXPECT_TRUE(reply->Body().startsWith("\x78\xda")) << reply->Body().left(8).toHex().constData();
    EXPECT_LT(reply->Body().size(), 1024 * 1024);
}

TEST_F(BoundedReplyTest, DestroyedWhileRunningStaysSilent)
{
    PageServerProcess server(QString::fromStdString(m_root.path()));
    ASSERT_NE(server.Port(), 0);
    int finishedCount = 0;
    {
        // A bound far beyond the test's own: only the destruction ends it.
        CBoundedReply reply(m_network, QUrl(server.Url("/silent/page.htm")), 1000, 600000);
        QObject::connect(&reply, &CBoundedReply::finished, [&] { ++finishedCount; });
        ASSERT_TRUE(server.WaitForRequest("GET /silent/page.htm"));
    }
    // The manager's next request runs to its end: whatever the destroyed
    // one still had on its way has arrived by then.
    const auto next = Run(server.Url("/QuilloEV/default.htm"), 1000, 600000);
    EXPECT_TRUE(next->HasBody());
    EXPECT_EQ(finishedCount, 0);
}



// A small body under a large limit holds about its own size: sixty-four
// style sheets of a few bytes each must not keep their limit's worth each.
TEST_F(BoundedReplyTest, ABodyKeepsNoRoomForItsLimit)
{
    PageServerProcess server(QString::fromStdString(m_root.path()));
    ASSERT_NE(server.Port(), 0);
    const qint64 limit = 8 * 1024 * 1024;
    for (const char* path : {"/QuilloEV/default.htm", "/size/100000"}) {
        SCOPED_TRACE(path);
        const auto reply = Run(server.Url(path), limit, kEndsByItself);
        ASSERT_TRUE(reply->HasBody());
        EXPECT_LT(reply->Body().capacity(), 2 * reply->Body().size() + 4096);
    }
}

} // namespace
