#include "startwindow/PageLayoutCheck.h"

#include "PageCheckSupport.h"
#include "PageChildSupport.h"
#include "startwindow/PageChildLimits.h"
#include "portability/tests/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <iostream>
#include <memory>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using Verdict = CPageLayoutCheck::Verdict;

QString Repeated(const QString& text, int count)
{
    QString all;
    all.reserve(text.size() * count);
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

SPageLayoutRequest Request(const QString& html)
{
    SPageLayoutRequest request;
    request.html = html;
    request.viewport = QSize(560, 380);
    request.font = QApplication::font();
    return request;
}

// One check, run to its end on the event loop.
struct SOutcome
{
    std::optional<Verdict> verdict;
    int layoutMs = -1;
    qint64 pid = 0;  // the checker, once it ran
};

// Real checkers, started from the built program, on the offscreen platform.
class PageLayoutCheckTest : public ::testing::Test
{
protected:
    PageLayoutCheckTest() { CPageLayoutCheck::SetProgram(QStringLiteral(PAGE_CHECK_PROGRAM)); }

    static SOutcome Check(const SPageLayoutRequest& request, int timeLimitMs = kGenerousLimitMs,
                          qint64 memoryLimit = CPageLayoutCheck::kMemoryLimit)
    {
        SOutcome outcome;
        CPageLayoutCheck check(request, timeLimitMs, memoryLimit);
        QObject::connect(&check, &CPageLayoutCheck::finished, [&](Verdict verdict, int layoutMs) {
            outcome.verdict = verdict;
            outcome.layoutMs = layoutMs;
        });
        (void)QTest::qWaitFor([&] {
            outcome.pid = outcome.pid ? outcome.pid : check.ProcessId();
            return outcome.verdict.has_value();
        }, 60000);
        return outcome;
    }

    // A page that passes on the slowest machine, sanitizers and all: its
    // layout takes milliseconds where a hostile page never ends.
    static constexpr int kGenerousLimitMs = 20000;

    static int argc;
    static char* argv[];
    QApplication m_application{argc, argv};
};

char argv0[] = "startwindow_PageLayoutCheck_test";
int PageLayoutCheckTest::argc = 1;
char* PageLayoutCheckTest::argv[] = {argv0, nullptr};

TEST_F(PageLayoutCheckTest, OrdinaryPagesAreLaidOut)
{
    const QString pages[] = {
        QStringLiteral(""),
        QStringLiteral("<p>One paragraph</p>"),
        pagetest::OrdinaryNewsPage(40),
        QStringLiteral("<table><tr><td><table><tr><td>two tables</td></tr></table></td></tr></table>"),
    };
    for (const QString& page : pages) {
        SCOPED_TRACE(page.left(80).toStdString());
        const SOutcome outcome = Check(Request(page));
        ASSERT_TRUE(outcome.verdict.has_value());
        EXPECT_EQ(*outcome.verdict, Verdict::LaidOut);
        EXPECT_GE(outcome.layoutMs, 0);
    }
}

// Shapes whose layout never ends in any time a person waits: each is
// stopped at the limit, and its checker is gone once the loop has run.
TEST_F(PageLayoutCheckTest, PagesThatNeverFinishTheirLayoutAreStoppedAtTheLimit)
{
    const struct
    {
        const char* name;
        QString html;
    } cases[] = {
        {"nested lists", Repeated(QStringLiteral("<ul><li>x"), 20000)},
        {"nested tables", Repeated(QStringLiteral("<table><tr><td>"), 40) + QStringLiteral("x")},
        {"tables in definition lists", Repeated(QStringLiteral("<dl><dt><dd><table><tr><td>x</dt>"), 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SOutcome outcome = Check(Request(c.html), 500);
        ASSERT_TRUE(outcome.verdict.has_value());
        EXPECT_EQ(*outcome.verdict, Verdict::TooSlow);
        ASSERT_NE(outcome.pid, 0);
        EXPECT_TRUE(pagetest::WaitUntilProcessEnded(outcome.pid));
    }
}

TEST_F(PageLayoutCheckTest, APageOverTheMemoryLimitIsStopped)
{
#ifdef NORVO_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators take no memory limit";
#endif
    // Quick to lay out, and megabytes of blocks.
    const QString page = Repeated(QStringLiteral("<p>paragraph</p>"), 20000);
    const SOutcome outcome = Check(Request(page), kGenerousLimitMs, 4 * 1024 * 1024);
    ASSERT_TRUE(outcome.verdict.has_value());
    EXPECT_EQ(*outcome.verdict, Verdict::TooLarge);
    // The same page within the ordinary limit, and a small one within the
    // small limit.
    const SOutcome within = Check(Request(page));
    ASSERT_TRUE(within.verdict.has_value());
    EXPECT_EQ(*within.verdict, Verdict::LaidOut);
    const SOutcome small = Check(Request(QStringLiteral("<p>paragraph</p>")), kGenerousLimitMs, 4 * 1024 * 1024);
    ASSERT_TRUE(small.verdict.has_value());
    EXPECT_EQ(*small.verdict, Verdict::LaidOut);
}

TEST_F(PageLayoutCheckTest, ACheckerThatCannotStartFails)
{
    norvotest::TempDir folder;
    const QString missing = QString::fromStdString(folder.file("no-such-checker"));
    const std::string notAProgram = folder.file("not-a-program");
    norvotest::writeFile(notAProgram, "#!/bin/sh\nexit 0\n");
    for (const QString& program : {missing, QString::fromStdString(notAProgram)}) {
        SCOPED_TRACE(program.toStdString());
        CPageLayoutCheck::SetProgram(program);
        const SOutcome outcome = Check(Request(QStringLiteral("<p>x</p>")));
        ASSERT_TRUE(outcome.verdict.has_value());
        EXPECT_EQ(*outcome.verdict, Verdict::Failed);
    }
}

// Destroyed mid-layout, a check takes its checker with it, and never
// reports.
TEST_F(PageLayoutCheckTest, DestroyingARunningCheckEndsItsChecker)
{
    bool reported = false;
    qint64 pid = 0;
    {
        CPageLayoutCheck check(Request(Repeated(QStringLiteral("<ul><li>x"), 20000)), kGenerousLimitMs,
                               CPageLayoutCheck::kMemoryLimit);
        QObject::connect(&check, &CPageLayoutCheck::finished, [&] { reported = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return (pid = check.ProcessId()) != 0; }, 20000));
        // Well into its layout: it has used some CPU.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pagetest::ProcessCpuTicks(pid) > 10; }, 30000));
    }
    EXPECT_TRUE(pagetest::WaitUntilProcessEnded(pid));
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
}

// Whatever a page names, the checker opens no file for it: every open in
// a folder of files the page names is seen by inotify.
TEST_F(PageLayoutCheckTest, TheCheckerReadsNoLocalFile)
{
    norvotest::TempDir folder;
    for (const char* name : {"local.png", "local.css", "other.htm"})
        norvotest::writeFile(folder.file(name), "x");
    const QString dir = QString::fromStdString(folder.path());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_OPEN | IN_ACCESS), 0);

    const QString page = QStringLiteral(
                             "<html><head><link rel=\"stylesheet\" href=\"%1/local.css\">"
                             "<link rel=\"stylesheet\" href=\"file://%1/local.css\">"
                             "<link rel=\"stylesheet\" href=\"local.css\"></head><body>"
                             "<img src=\"%1/local.png\"><img src=\"file://%1/local.png\"><img src=\"local.png\">"
                             "<img src=\"/etc/hostname\"><img src=\"file:///etc/hostname\">"
                             "<a href=\"file://%1/other.htm\">link</a></body></html>")
                             .arg(dir);
    // Relative names would resolve against the checker's working folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    const SOutcome outcome = Check(Request(page));
    QDir::setCurrent(previous);
    ASSERT_TRUE(outcome.verdict.has_value());
    EXPECT_EQ(*outcome.verdict, Verdict::LaidOut);
    char events[4096];
    EXPECT_LE(::read(watch, events, sizeof events), 0) << "the checker opened a file the page names";
    ::close(watch);
}

// What crosses to the checker arrives whole, and a damaged request is
// refused rather than read in part.
TEST_F(PageLayoutCheckTest, RequestsSurviveTheWireAndDamageIsRefused)
{
    SPageLayoutRequest request;
    request.html = QStringLiteral("<p>\xC3\xA4</p>");
    request.viewport = QSize(560, 380);
    request.font = QFont(QStringLiteral("Sans"), 11);
    request.defaultStyleSheet = QStringLiteral("body { font-size: 14px }");
    request.logicalDpi = 133;
    request.styleSheets = {{{QStringLiteral("a.css"), QStringLiteral("./a.css")}, "p { color: red }"},
                           {{QStringLiteral("/b.css")}, ""}};
    const QByteArray bytes = EncodePageLayoutRequest(request);
    SPageLayoutRequest decoded;
    ASSERT_TRUE(DecodePageLayoutRequest(bytes, &decoded));
    EXPECT_EQ(decoded.html, request.html);
    EXPECT_EQ(decoded.viewport, request.viewport);
    EXPECT_EQ(decoded.logicalDpi, request.logicalDpi);
    EXPECT_EQ(decoded.font, request.font);
    EXPECT_EQ(decoded.defaultStyleSheet, request.defaultStyleSheet);
    ASSERT_EQ(decoded.styleSheets.size(), request.styleSheets.size());
    for (int i = 0; i < request.styleSheets.size(); ++i) {
        EXPECT_EQ(decoded.styleSheets[i].names, request.styleSheets[i].names);
        EXPECT_EQ(decoded.styleSheets[i].text, request.styleSheets[i].text);
    }
    for (const QByteArray& damaged : {QByteArray(), bytes.left(bytes.size() - 1), bytes + "x", "x" + bytes.mid(1)}) {
        SPageLayoutRequest into;
        EXPECT_FALSE(DecodePageLayoutRequest(damaged, &into));
    }
}

// A checker that says more than an answer is stopped, and its check fails;
// what it said costs this process a kibibyte.
TEST_F(PageLayoutCheckTest, ACheckerThatPrintsWithoutEndFails)
{
    norvotest::TempDir folder;
    const std::string chatty = folder.file("chatty-checker");
    norvotest::writeFile(chatty, "#!/bin/sh\nexec yes ready\n");
    QFile::setPermissions(QString::fromStdString(chatty), QFile::ReadOwner | QFile::ExeOwner);
    CPageLayoutCheck::SetProgram(QString::fromStdString(chatty));
    const long before = childtest::ResetPeakMemoryMiB();
    const SOutcome outcome = Check(Request(QStringLiteral("<p>x</p>")));
    ASSERT_TRUE(outcome.verdict.has_value());
    EXPECT_EQ(*outcome.verdict, Verdict::Failed);
    EXPECT_LT(childtest::PeakMemoryMiB() - before, 16);
    ASSERT_NE(outcome.pid, 0);
    EXPECT_TRUE(pagetest::WaitUntilProcessEnded(outcome.pid, 2000));
}

TEST_F(PageLayoutCheckTest, ACheckerWithoutItsMemoryLimitFails)
{
    if (pagechild::Sanitized())
        GTEST_SKIP() << "the sanitizers' allocators take no memory limit";
    qputenv(pagechild::kUnsettableLimitVariable, "1");
    const SOutcome outcome = Check(Request(QStringLiteral("<p>x</p>")));
    qunsetenv(pagechild::kUnsettableLimitVariable);
    ASSERT_TRUE(outcome.verdict.has_value());
    EXPECT_EQ(*outcome.verdict, Verdict::Failed);
}

TEST_F(PageLayoutCheckTest, ARequestOverItsBoundFailsWithoutAChecker)
{
    SPageLayoutRequest request = Request(QString(CPageLayoutCheck::kRequestByteLimit / 2 + 1, QLatin1Char('x')));
    const SOutcome outcome = Check(request);
    ASSERT_TRUE(outcome.verdict.has_value());
    EXPECT_EQ(*outcome.verdict, Verdict::Failed);
    EXPECT_EQ(outcome.pid, 0);
    // Each style sheet counts, once.
    request.html.clear();
    request.styleSheets = {{{QStringLiteral("a.css")}, QByteArray(CPageLayoutCheck::kRequestByteLimit, ' ')}};
    const SOutcome sheets = Check(request);
    ASSERT_TRUE(sheets.verdict.has_value());
    EXPECT_EQ(*sheets.verdict, Verdict::Failed);
    EXPECT_EQ(sheets.pid, 0);
}

// The limits count the checker's own CPU time: an ordinary page of 1.8 MB,
// whose one-go read meets the stall goal, is laid out on a machine whose
// every CPU shares its time with a busy loop, as on a quiet one.
TEST_F(PageLayoutCheckTest, AnOrdinaryPageIsLaidOutQuietOrBusy)
{
    const QString page = pagetest::OrdinaryNewsPage(2520);
    ASSERT_GT(page.size(), 1750 * 1000);
    // The sanitizers' pace is not the program's.
    const int limitMs = CPageLayoutCheck::kTimeLimitMs * (pagechild::Sanitized() ? 10 : 1);
    const SOutcome quiet = Check(Request(page), limitMs);
    ASSERT_TRUE(quiet.verdict.has_value());
    EXPECT_EQ(*quiet.verdict, Verdict::LaidOut);
    childtest::BusyCpus busy;
    QElapsedTimer clock;
    clock.start();
    const SOutcome loaded = Check(Request(page), limitMs);
    ASSERT_TRUE(loaded.verdict.has_value());
    EXPECT_EQ(*loaded.verdict, Verdict::LaidOut);
    std::cout << page.size() << " characters laid out in " << quiet.layoutMs << " ms quiet, " << loaded.layoutMs
              << " ms of CPU (" << clock.elapsed() << " ms) beside " << busy.Count() << " busy loops\n";
}

// A checker ends with the window, whether the window dies before the
// checker has asked for its death's signal or after.
TEST_F(PageLayoutCheckTest, ACheckerWhoseParentDiesEnds)
{
    // A page whose layout takes far longer than the test.
    const QByteArray request = EncodePageLayoutRequest(Request(Repeated(QStringLiteral("<ul><li>x"), 20000)));
    childtest::ExpectEndsWithItsParent(
        PAGE_CHECK_PROGRAM, {std::to_string(CPageLayoutCheck::kMemoryLimit), "20000"},
        [&request](childtest::OrphanedChild& orphan) {
            ASSERT_EQ(::write(orphan.Input(), request.constData(), request.size()), request.size());
            orphan.CloseInput();
            char ready[6] = {};
            ASSERT_EQ(orphan.ReadOutput(ready, sizeof ready), static_cast<ssize_t>(sizeof ready));
            EXPECT_EQ(QByteArray(ready, sizeof ready), QByteArray(kCheckerReady) + '\n');
        });
}

} // namespace
