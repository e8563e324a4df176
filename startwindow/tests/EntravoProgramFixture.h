#ifndef STARTWINDOW_TESTS_ENTRAVOPROGRAMFIXTURE_H
#define STARTWINDOW_TESTS_ENTRAVOPROGRAMFIXTURE_H

// What the tests of the entravo program under Xvfb share: a private network
// namespace and private settings for each test, the program and its helpers
// as child processes on the run's display, and the screen as a person sees
// it: grabbed through xprobe, clicked and typed on through xdotool, its
// clipboard read through xclip.
//
// make test starts one Xvfb for the run and names it in NORVO_TEST_DISPLAY.
// Every start registers endpoint 35 with a discovery lookup on the fixed
// port 35000, so each test runs in a network namespace of its own (as root);
// without root or without the display the tests are skipped, saying why.

#include "portability/tests/ChildProcess.h"
#include "StartWindowTestSupport.h"

#include "startwindow/QtSingleApplication.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// For the failure messages.
inline void PrintTo(const QPoint& point, std::ostream* out)
{
    *out << "(" << point.x() << ", " << point.y() << ")";
}

namespace entravotest {

// Brings up the loopback interface of a fresh network namespace.
inline bool LoopbackUp()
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
// buffer without a NUL (a read within the length it passes), and the
// suppressions of the system libraries' leaks at the end of a program that
// ends by itself. Those stacks pass through libraries built without frame
// pointers, so only full unwinding shows the frame a suppression names.
inline std::vector<std::string> XClientEnvironment(const std::string& display)
{
    std::vector<std::string> environment{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "GNOME_DESKTOP_SESSION_ID"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        environment.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0:fast_unwind_on_malloc=0");
        const char* lsan = std::getenv("LSAN_OPTIONS");
        environment.push_back(std::string("LSAN_OPTIONS=") + (lsan ? std::string(lsan) + ":" : std::string())
                              + "suppressions=" + X_CLIENT_LEAK_SUPPRESSIONS);
    }
    return environment;
}

inline std::string ReadFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

// A widget's geometry in the program's form, in window coordinates; a null
// rectangle when the form has no such widget.
inline QRect FormGeometry(const QString& widgetName)
{
    QFile form(QStringLiteral(ENTRAVO_FORM));
    if (!form.open(QIODevice::ReadOnly))
        return QRect();
    QXmlStreamReader xml(&form);
    bool inWidget = false;
    QString current;
    int values[4] = {0, 0, 0, 0};
    int found = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("widget")) {
            inWidget = xml.attributes().value(QLatin1String("name")) == widgetName;
            found = 0;
            continue;
        }
        // The first rect after the widget's start is its own geometry.
        if (!inWidget)
            continue;
        const char* const names[] = {"x", "y", "width", "height"};
        for (int i = 0; i < 4; ++i) {
            if (xml.name() == QLatin1String(names[i]) && found == i) {
                values[i] = xml.readElementText().toInt();
                ++found;
            }
        }
        if (found == 4)
            return QRect(values[0], values[1], values[2], values[3]);
    }
    return QRect();
}

// The bounding box of the pixels of exactly that colour within the area,
// when they fill it whole (an image of one colour, drawn unscaled); a null
// rectangle otherwise.
inline QRect SolidBlock(const QImage& screen, const QRect& area, QRgb colour)
{
    const QRect within = area.intersected(screen.rect());
    int left = within.right() + 1, top = within.bottom() + 1, right = -1, bottom = -1;
    long count = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if ((screen.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                ++count;
            }
    if (count == 0)
        return QRect();
    const QRect box(QPoint(left, top), QPoint(right, bottom));
    return count == static_cast<long>(box.width()) * box.height() ? box : QRect();
}

// The number of pixels of exactly that colour in the area.
inline long PixelsOf(const QImage& screen, const QRect& area, QRgb colour)
{
    const QRect within = area.intersected(screen.rect());
    long count = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            count += (screen.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return count;
}

inline long PixelsOtherThan(const QImage& screen, const QRect& area, QRgb colour)
{
    const QRect within = area.intersected(screen.rect());
    return static_cast<long>(within.width()) * within.height() - PixelsOf(screen, within, colour);
}

class EntravoProgram : public ::testing::Test
{
protected:
    using Clock = std::chrono::steady_clock;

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
        m_settings.setMachineValue(startwindowtest::kInstallGroup, "QuilloExePath", QString::fromUtf8(DEMO_INSTALL));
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
    // as the artefact name and answers the window's position (also kept as
    // m_window, the origin of the window coordinates below).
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
        } else if (display.empty()) {
            m_window = QPoint(px, py);
        }
        return ok;
    }

    QString socketFor(const std::string& display) const
    {
        return m_settings.runtime() + "/" + SingleInstanceKey("Entravo", ::getuid(), QString::fromStdString(display))
               + ".socket";
    }

    // Runs an X client on the test display to its end; true for exit code 0.
    bool runX(const std::string& program, const std::vector<std::string>& arguments, std::string* output = nullptr)
    {
        ChildProcess client(program, arguments, XClientEnvironment(m_display));
        const int code = client.waitForExit(20000);
        const std::string text = client.drainOutputs(2000);
        if (output)
            *output = text;
        if (code != 0)
            ADD_FAILURE() << program << " ended with " << code << ": " << text;
        return code == 0;
    }

    // The window as it is now, in window coordinates (the window's top-left
    // is (0, 0)); a null image when the screen could not be grabbed.
    QImage grab()
    {
        const std::string file = m_settings.file("screen.bmp");
        if (!runX(XPROBE, {"grab", file}))
            return QImage();
        const QImage screen(QString::fromStdString(file));
        return screen.isNull() ? screen : screen.copy(QRect(m_window, QSize(640, 480)));
    }

    // Grabs the window until holds() says yes or timeoutMs passes; the last
    // grab is kept in m_screen, so that a failure can say what was seen.
    bool waitForScreen(const std::function<bool(const QImage&)>& holds, int timeoutMs = 20000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            m_screen = grab();
            if (!m_screen.isNull() && holds(m_screen))
                return true;
            if (Clock::now() > end)
                break;
            ::usleep(100 * 1000);  // a poll of the screen, bounded by the deadline
        }
        ++m_missed;
        const QString file = QStringLiteral("%1/%2-missed-%3.png")
                                 .arg(QLatin1String(ARTEFACT_DIR),
                                      QLatin1String(::testing::UnitTest::GetInstance()->current_test_info()->name()))
                                 .arg(m_missed);
        m_screen.save(file);
        ADD_FAILURE() << "the screen did not show what was awaited; the last grab is " << file.toStdString();
        for (auto& child : m_children)
            if (child->waitForExit(0) != -2)
                ADD_FAILURE() << "a child program has ended: " << child->drainOutputs(1000);
        return false;
    }

    // Saves the last grab as an artefact.
    void keep(const std::string& artefact) const
    {
        EXPECT_TRUE(m_screen.save(QString::fromStdString(std::string(ARTEFACT_DIR) + "/" + artefact)));
    }

    // A click of the left button at a point of the window. The server takes
    // the move before the button, as they come on one connection; a --sync
    // move would wait for good when the pointer is already there.
    bool click(const QPoint& at)
    {
        const QPoint screen = m_window + at;
        return runX("/usr/bin/xdotool",
                    {"mousemove", std::to_string(screen.x()), std::to_string(screen.y()), "click", "1"});
    }

    bool keys(const std::vector<std::string>& combinations)
    {
        std::vector<std::string> arguments{"key"};
        arguments.insert(arguments.end(), combinations.begin(), combinations.end());
        return runX("/usr/bin/xdotool", arguments);
    }

    // The text the program offers as the clipboard, once it offers one: the
    // keys of a copy reach the program some time after xdotool has sent them,
    // and until then xclip finds no clipboard and fails.
    std::string clipboard()
    {
        const auto end = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            ChildProcess client("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, XClientEnvironment(m_display));
            const int code = client.waitForExit(20000);
            const std::string text = client.drainOutputs(2000);
            if (code == 0)
                return text;
            if (Clock::now() > end) {
                ADD_FAILURE() << "/usr/bin/xclip ended with " << code << ": " << text;
                return text;
            }
            ::usleep(50 * 1000);  // a poll of the clipboard, bounded by the deadline
        }
    }

    startwindowtest::PrivateSettings m_settings;
    std::string m_display;
    std::vector<std::unique_ptr<ChildProcess>> m_children;
    QPoint m_window;
    QImage m_screen;
    int m_missed = 0;
};

}  // namespace entravotest

#endif
