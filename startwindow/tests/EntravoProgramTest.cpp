// The entravo program under Xvfb: single instance per display, also under
// descriptor pressure, the -ql record, the window's cut corners on the screen
// (the fixture says how the tests run).

#include "DescriptorPressure.h"
#include "EntravoProgramFixture.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

using entravotest::EntravoProgram;
using entravotest::PixelsOf;
using entravotest::ReadFileBytes;
using startwindowtest::IdleConnections;
using startwindowtest::kEntravoGroup;

namespace {

TEST_F(EntravoProgram, ASecondStartOnTheSameDisplayEndsAtOnceAndWritesNothing)
{
    ChildProcess* first = start({});
    ASSERT_TRUE(shown("first-instance.png"));
    const std::string settingsBefore = ReadFileBytes(m_settings.userFile());
    ASSERT_FALSE(settingsBefore.empty()) << "the first start records LaunchedFromQuillo";

    ChildProcess* second = start({"-ql"});
    EXPECT_EQ(second->waitForExit(10000), 0);
    EXPECT_EQ(second->drainOutputs(2000), "");
    EXPECT_EQ(ReadFileBytes(m_settings.userFile()), settingsBefore) << "not even LaunchedFromQuillo";

    EXPECT_EQ(first->waitForExit(0), -2) << "the first instance runs on";
    EXPECT_TRUE(shown("first-instance-after-second-start.png")) << "and its window stays";
}

// The soft limit on descriptors goes up to the hard one at the start, so that
// other local programs' connections leave the program room.
TEST_F(EntravoProgram, StartsWithItsSoftDescriptorLimitRaisedToTheHardOne)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t soft = std::min<rlim_t>(256, own.rlim_max / 2);
    ASSERT_LT(soft, own.rlim_max);
    ChildProcess* entravo = start({"--nofile=" + std::to_string(soft) + ":" + std::to_string(own.rlim_max),
                                   ENTRAVO_PROGRAM},
                                  std::string(), "/usr/bin/prlimit");
    ASSERT_TRUE(shown("raised-limit.png"));
    EXPECT_EQ(startwindowtest::SoftDescriptorLimit(entravo->pid()), own.rlim_max);
}

// A low RLIMIT_NOFILE, used up by idle connections to the single-instance
// socket: once they are released, a second start raises the window above a
// window that covers it.
TEST_F(EntravoProgram, AnInstanceOutOfDescriptorsIsRaisedAgainOnceThePressureEnds)
{
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer checks an object's type through a pipe,
    // which the exhausted limit refuses, and takes the refusal for a fault;
    // the plain and thread-sanitizer builds run this.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    ChildProcess* first = start({});
    ASSERT_TRUE(shown("before-the-pressure.png"));
    const pid_t pid = first->pid();
    const int limit = startwindowtest::LowestFreeDescriptor(pid) + 8;
    ASSERT_TRUE(startwindowtest::SetDescriptorLimit(pid, static_cast<rlim_t>(limit)));
    IdleConnections pressure;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (startwindowtest::LowestFreeDescriptor(pid) < limit && Clock::now() < end) {
        if (!pressure.add(socketFor(m_display)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the backlog is full: let it drain
    }
    ASSERT_GE(startwindowtest::LowestFreeDescriptor(pid), limit)
        << "the program never ran out of descriptors; " << pressure.size() << " connections, the socket file "
        << (QFile::exists(socketFor(m_display)) ? "there" : "gone");

    // A window of one colour over the whole of the program's.
    const QRgb cover = qRgb(255, 0, 255);
    const std::string size = std::to_string(m_window.x() + 660) + "x" + std::to_string(m_window.y() + 500);
    ChildProcess* coverWindow = start(
        {"-geometry", size + "+0+0", "-bg", "#ff00ff", "-fg", "#ff00ff", "-bd", "#ff00ff", " "}, std::string(),
        "/usr/bin/xmessage");
    const QRect whole(0, 0, 640, 480);
    ASSERT_TRUE(
        waitForScreen([&](const QImage& window) { return PixelsOf(window, whole, cover) > 640 * 480 * 9 / 10; }))
        << "the cover did not come up";

    // Each ends with a text over the cap, which the program drops unread
    // rather than take as a start's, so no window comes up for them.
    pressure.release(std::string(QtSingleApplication::MaximumMessageBytes + 1, 'x'));
    ChildProcess* second = start({});
    EXPECT_EQ(second->waitForExit(60000), 0);
    // Only the cut corners still show the cover.
    EXPECT_TRUE(waitForScreen([&](const QImage& window) { return PixelsOf(window, whole, cover) < 640 * 480 / 100; }))
        << "the window was not raised";
    keep("raised-after-the-pressure.png");
    EXPECT_EQ(first->waitForExit(0), -2) << "the first instance runs on";
    coverWindow->signal(SIGTERM);
}

TEST_F(EntravoProgram, AStartOnAnotherDisplayIsAFullInstance)
{
    // A second X server of the test's own, on a number away from the lowest
    // free ones that other servers on this machine take.
    std::unique_ptr<ChildProcess> xvfb;
    std::string number;
    for (int attempt = 0; attempt < 20 && number.empty(); ++attempt) {
        const std::string candidate = std::to_string(6000 + (::getpid() * 7 + attempt * 131) % 3000);
        if (QFile::exists(QString::fromStdString("/tmp/.X" + candidate + "-lock")))
            continue;
        xvfb = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{":" + candidate, "-displayfd", "1", "-screen", "0",
                                                      "800x600x24", "-nolisten", "tcp", "-noreset"});
        number = xvfb->readLine(20000);
    }
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string other = ":" + number;

    ChildProcess* first = start({});
    ASSERT_TRUE(shown("display-one.png"));
    ChildProcess* second = start({}, other);
    EXPECT_TRUE(shown("display-two.png", nullptr, nullptr, other)) << "the window comes up there too";
    EXPECT_TRUE(QFile::exists(socketFor(other)));
    EXPECT_EQ(second->waitForExit(0), -2);
    EXPECT_EQ(first->waitForExit(0), -2);
}

TEST_F(EntravoProgram, RecordsLaunchedFromQuilloForTheMarkerInAnyCaseAnywhere)
{
    norvotest::TempDir links;
    const std::string markedFolder = links.file("bin-QL");
    ::mkdir(markedFolder.c_str(), 0755);
    const std::string markedProgram = markedFolder + "/entravo";
    ASSERT_EQ(::symlink(ENTRAVO_PROGRAM, markedProgram.c_str()), 0);

    struct Case
    {
        std::vector<std::string> arguments;
        std::string program;
        int recorded;
    };
    const Case cases[] = {
        {{"-QL"}, ENTRAVO_PROGRAM, 1},
        {{"x-qLy"}, ENTRAVO_PROGRAM, 1},
        {{"--q-l"}, ENTRAVO_PROGRAM, 0},
        {{}, markedProgram, 1},
        {{}, ENTRAVO_PROGRAM, 0},
        // Qt takes -style and its value before the test.
        {{"-style", "x-ql"}, ENTRAVO_PROGRAM, 0},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + c.program);
        m_settings.setUserValue(kEntravoGroup, "LaunchedFromQuillo", 7);
        ChildProcess* entravo = start(c.arguments, std::string(), c.program);
        // The value is written before the window is shown.
        ASSERT_TRUE(shown("marker-" + std::to_string(row++) + ".png"));
        EXPECT_EQ(m_settings.userValue(kEntravoGroup, "LaunchedFromQuillo").toInt(), c.recorded);
        entravo->signal(SIGTERM);
        ASSERT_NE(entravo->waitForExit(10000), -2);
    }
}

TEST_F(EntravoProgram, TheMaskCutsTheFourCornersDownToTheRoot)
{
    start({});
    int x = -1, y = -1;
    ASSERT_TRUE(shown("corners.png", &x, &y));
    const QImage screen(QString::fromUtf8(ARTEFACT_DIR) + "/corners.png");
    ASSERT_FALSE(screen.isNull());
    ASSERT_TRUE(x + 640 < screen.width() || y + 480 < screen.height() || x > 0 || y > 0);
    // The root's colour, from a point the window does not cover.
    const QPoint rootPoint = x > 0 ? QPoint(0, 0) : QPoint(screen.width() - 1, screen.height() - 1);
    const QRgb root = screen.pixel(rootPoint);

    const QPoint corners[] = {{x, y}, {x + 639, y}, {x, y + 479}, {x + 639, y + 479}};
    for (const QPoint& corner : corners)
        EXPECT_EQ(screen.pixel(corner), root) << corner.x() << "," << corner.y();
    // Just inside the rounding the window shows its background.
    const QPoint inside[] = {{x + 10, y}, {x, y + 10}, {x + 629, y + 479}, {x + 320, y + 240}};
    for (const QPoint& point : inside)
        EXPECT_NE(screen.pixel(point), root) << point.x() << "," << point.y();
}

}  // namespace
