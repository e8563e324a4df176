// The entravo program under Xvfb: single instance per display, the -ql
// record, the window's cut corners on the screen.
//
// make test starts one Xvfb for the run and names it in NORVO_TEST_DISPLAY.
// Every start registers endpoint 35 with a discovery lookup on the fixed
// port 35000, so each test runs in a network namespace of its own (as root);
// without root or without the display the tests are skipped, saying why.

#include "portability/tests/ChildProcess.h"
#include "StartWindowTestSupport.h"

#include "startwindow/QtSingleApplication.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using startwindowtest::kEntravoGroup;
using startwindowtest::kInstallGroup;
using startwindowtest::PrivateSettings;

namespace {

// Brings up the loopback interface of a fresh network namespace.
bool LoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// The X clients' environment: the display, and under AddressSanitizer no
// strict string checks, which flag the xcb keyboard library's strndup of a
// buffer without a NUL (a read within the length it passes).
std::vector<std::string> XClientEnvironment(const std::string& display)
{
    std::vector<std::string> environment{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "GNOME_DESKTOP_SESSION_ID"};
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
    return environment;
}

std::string ReadFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

class EntravoProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("NORVO_TEST_DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "no test display: make test starts Xvfb and names it in NORVO_TEST_DISPLAY";
        if (::geteuid() != 0)
            GTEST_SKIP() << "not root: these tests need a private network namespace (unshare -n) "
                            "for the discovery port 35000";
        if (::unshare(CLONE_NEWNET) != 0 || !LoopbackUp())
            GTEST_SKIP() << "cannot make a private network namespace: " << std::strerror(errno);
        m_display = display;
        m_settings.setMachineValue(kInstallGroup, "QuilloExePath", QString::fromUtf8(DEMO_INSTALL));
        ::mkdir(ARTEFACT_DIR, 0755);
    }

    ChildProcess* start(const std::vector<std::string>& arguments, const std::string& display = std::string(),
                        const std::string& program = ENTRAVO_PROGRAM)
    {
        m_children.push_back(std::make_unique<ChildProcess>(
            program, arguments, XClientEnvironment(display.empty() ? m_display : display)));
        return m_children.back().get();
    }

    // Waits for a painted 640 x 480 window on the display, saves the screen
    // as the artefact name and answers the window's position.
    bool shown(const std::string& artefact, int* x = nullptr, int* y = nullptr,
               const std::string& display = std::string())
    {
        ChildProcess probe(XPROBE, {"shot", std::string(ARTEFACT_DIR) + "/" + artefact, "640x480", "30000"},
                           XClientEnvironment(display.empty() ? m_display : display));
        std::istringstream position(probe.readLine(40000));
        int px = -1, py = -1;
        position >> px >> py;
        if (x)
            *x = px;
        if (y)
            *y = py;
        const bool ok = probe.waitForExit(10000) == 0 && px >= 0;
        if (!ok) {
            ADD_FAILURE() << "xprobe: " << probe.drainOutputs(1000);
            for (auto& child : m_children)
                if (child->waitForExit(0) != -2)
                    ADD_FAILURE() << "a start ended early: " << child->drainOutputs(1000);
        }
        return ok;
    }

    QString socketFor(const std::string& display) const
    {
        return m_settings.runtime() + "/" + SingleInstanceKey("Entravo", ::getuid(), QString::fromStdString(display))
               + ".socket";
    }

    PrivateSettings m_settings;
    std::string m_display;
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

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
