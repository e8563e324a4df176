// The start window on the offscreen platform: a real window, real settings
// files in temporary folders, real loopback messaging.

#include "startwindow/Entravo.h"
#include "startwindow/webbrowser.h"

#include "StartWindowTestSupport.h"

#include "messaging/libParlon.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using startwindowtest::kInstallGroup;
using startwindowtest::kQuilloSoftwareGroup;
using startwindowtest::PrivateSettings;
using startwindowtest::WaitUntil;

namespace {

// Endpoint ids. 35 is the window's own, registered by its constructor. 20 is the board tools side,
// whose port StalledBoardTools records so that the window's lock-state query reaches it.
const HWND kEntravoId = 35;
const HWND kBoardToolsId = 20;

// Returns the handshake bytes for an endpoint id by value, so a caller can pass data() straight to
// the messaging calls that look up the recorded port of that id.
CIPCHandshakeText HandshakeOf(HWND id)
{
    CIPCHandshakeText text;
    ConvertHWNDToHandshake(id, text.data());
    return text;
}

// Registers and returns the number of "NV_LOCK_STATE", the message whose parameters set the
// window's LockState in the tests below.
int NV_LOCK_STATE()
{
    return static_cast<int>(RegisterIPCMessage(L"NV_LOCK_STATE"));
}

// Each test gets private settings folders, an install folder with an evRes subfolder recorded as
// QuilloExePath, and its own QApplication built from the argc and argv members.
class EntravoTest : public ::testing::Test
{
protected:
    // The install folder must exist and be recorded before any Entravo is built, because the
    // constructor makes it the current directory. The working directory is saved so that TearDown
    // can undo that change.
    void SetUp() override
    {
        m_install = m_settings.root() + "/install";
        ASSERT_TRUE(QDir().mkpath(m_install + "/evRes"));
        m_settings.setMachineValue(kInstallGroup, "QuilloExePath", m_install);
        m_startDir = QDir::currentPath();
    }

    // Restores the working directory, so a window built in one test does not shift relative paths
    // for the next.
    void TearDown() override { QDir::setCurrent(m_startDir); }

    // Looks up a named descendant of type T. When none exists it records a failure naming the
    // child and still returns null, so callers that dereference check with ASSERT_NE first.
    template <typename T>
    static T* child(Entravo& window, const char* name)
    {
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Builds the event with a global position mapped from the widget and delivers it synchronously
    // with sendEvent. The target itself gets it, not the child under the point, and the held
    // buttons are exactly as given.
    static void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                          Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    // Member order matters: m_argc and m_argv are declared before m_application and so are
    // initialised first, and QApplication needs them to stay valid for its whole lifetime.
    PrivateSettings m_settings;
    int m_argc = 1;
    char m_name[16] = "entravo_test";
    char* m_argv[2] = {m_name, nullptr};
    QApplication m_application{m_argc, m_argv};
    QString m_install;
    QString m_startDir;
};

TEST_F(EntravoTest, IsFramelessWhateverFlagsThePassedIn)
{
    // Every case, including title, stays-on-top and tool flags, must come out as a frameless,
    // customised dialog with no title hint and no stays-on-top hint.
    const Qt::WindowFlags cases[] = {
        Qt::WindowFlags(),
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint,
        Qt::Tool,
        Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint,
    };
    for (Qt::WindowFlags flags : cases) {
        SCOPED_TRACE(static_cast<int>(flags));
        Entravo window(nullptr, flags);
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::CustomizeWindowHint));
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowTitleHint));
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(window.windowType(), Qt::Dialog);
    }
}

TEST_F(EntravoTest, FormStandsAtItsPlacesWithTheWindowsTexts)
{
    Entravo window;
    EXPECT_EQ(window.objectName(), "Entravo");
    EXPECT_EQ(window.size(), QSize(640, 480));
    EXPECT_EQ(window.windowTitle(), "Welcome");

    struct Place
    {
        const char* name;
        QRect geometry;
        const char* parent;
    };
    // Each geometry is relative to the widget named in the third column, which must be its direct
    // parent.
    const Place places[] = {
        {"quilloopencheckBox", {50, 440, 461, 18}, "Entravo"},
        {"title_2", {44, 23, 501, 26}, "Entravo"},
        {"title_3", {44, 24, 501, 26}, "Entravo"},
        {"tabWidget", {50, 70, 538, 358}, "Entravo"},
        {"recentlyUsedFiles", {20, 230, 181, 16}, "tab1"},
        {"textBrowserForRecentOpenFiles", {20, 180, 491, 131}, "tab1"},
        {"textBrowserForTab1", {20, 40, 491, 131}, "tab1"},
        {"textBrowserForTab2", {20, 30, 491, 281}, "tab2"},
        {"textBrowserForTab3", {20, 20, 495, 295}, "tab3"},
        {"textBrowserForTab4", {20, 30, 491, 281}, "tab4"},
        {"exitButtonShadow_2", {595, 15, 30, 16}, "Entravo"},
        {"exitButton", {595, 14, 30, 16}, "Entravo"},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QWidget* widget = child<QWidget>(window, place.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), place.geometry);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), place.parent);
    }

    // Later siblings lie above: the white title over the grey-blue one, the
    // exit button over its shadow, the recent documents over their label.
    const QObjectList& top = window.children();
    // indexOf over the window's children gives stacking order: a later sibling is painted above an
    // earlier one.
    EXPECT_LT(top.indexOf(child<QLabel>(window, "title_2")), top.indexOf(child<QLabel>(window, "title_3")));
    EXPECT_LT(top.indexOf(child<QToolButton>(window, "exitButtonShadow_2")),
              top.indexOf(child<QToolButton>(window, "exitButton")));

    EXPECT_EQ(child<QLabel>(window, "title_2")->text(), "Welcome to NORVO Quillo software");
    EXPECT_EQ(child<QLabel>(window, "title_3")->text(), "Welcome to NORVO Quillo software");
    QCheckBox* box = child<QCheckBox>(window, "quilloopencheckBox");
    EXPECT_EQ(box->text(), "Open the Entravo when NORVO Quillo software starts");
    EXPECT_EQ(box->styleSheet(), "QCheckBox::indicator:checked {color:black;}");
    EXPECT_TRUE(box->isChecked());

    QTabWidget* tabs = child<QTabWidget>(window, "tabWidget");
    ASSERT_EQ(tabs->count(), 4);
    const char* tabTexts[] = {"Quick Start", "Tools", "Mentora", "Help/Support"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tabs->tabText(i), tabTexts[i]) << i;
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabShape(), QTabWidget::Rounded);
    EXPECT_EQ(tabs->elideMode(), Qt::ElideNone);
    EXPECT_TRUE(tabs->usesScrollButtons());

    QToolButton* exit = child<QToolButton>(window, "exitButton");
    EXPECT_EQ(exit->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(exit->icon().isNull()) << "the close image is compiled in";
    EXPECT_EQ(exit->text(), "x");
    EXPECT_EQ(child<QToolButton>(window, "exitButtonShadow_2")->text(), "_");
    // Only the start of the exit button's style sheet is compared, up to its first border rule.
    EXPECT_TRUE(exit->styleSheet().startsWith("QToolButton \n{ /* The tab widget frame */\nborder-top: 1px solid #780000;"));

    // Links only emit anchorClicked; the online tab's browser follows its own.
    for (const char* name : {"textBrowserForTab1", "textBrowserForRecentOpenFiles", "textBrowserForTab2",
                             "textBrowserForTab4"}) {
        // These browsers must not follow links themselves, so a click only reaches the window
        // through anchorClicked.
        SCOPED_TRACE(name);
        EXPECT_FALSE(child<QTextBrowser>(window, name)->openLinks());
    }
    const QString pageSheet = "body { color:#000000; font-size:14px;}a:link { color:#206C9B; font-size:14px; }"
                              "a:visited { color:#206C9B; }a:active { color:#206C9B; }a:hover { color:#F00038; }";
    for (const char* name : {"textBrowserForTab1", "textBrowserForTab2", "textBrowserForTab3", "textBrowserForTab4"})
        EXPECT_EQ(child<QTextBrowser>(window, name)->document()->defaultStyleSheet(), pageSheet) << name;
    // The recent documents browser is the one text browser without the page style sheet.
    EXPECT_TRUE(child<QTextBrowser>(window, "textBrowserForRecentOpenFiles")->document()->defaultStyleSheet().isEmpty());

    // The online page's browser lies over the third tab's text browser.
    auto* online = child<CWebBrowser>(window, "webBrowserForTab3");
    ASSERT_NE(online, nullptr);
    EXPECT_EQ(online->parentWidget(), child<QWidget>(window, "tab3"));
    EXPECT_EQ(online->geometry(), child<QTextBrowser>(window, "textBrowserForTab3")->geometry());
    EXPECT_EQ(online->document()->defaultStyleSheet(), pageSheet);
    const QObjectList& tab3 = child<QWidget>(window, "tab3")->children();
    // The web browser comes after the third tab's text browser among tab3's children, so it is the
    // one on top at the same geometry.
    EXPECT_LT(tab3.indexOf(child<QTextBrowser>(window, "textBrowserForTab3")), tab3.indexOf(online));

    EXPECT_TRUE(window.testAttribute(Qt::WA_MouseTracking));
    EXPECT_TRUE(window.autoFillBackground());
}

TEST_F(EntravoTest, MakesTheInstallFolderTheCurrentDirectory)
{
    Entravo window;
    EXPECT_EQ(QDir::current().canonicalPath(), QDir(m_install).canonicalPath());
}

// The stored text is chosen so that a write back shows: the store writes "0"
// or "1", never "00".
TEST_F(EntravoTest, CheckBoxFollowsStartEntravoOnStartAndWritesBackOnlyAStoredZero)
{
    // "01" and "7" read as checked and are left as stored, while "00" reads as unchecked and is
    // rewritten as "0". Only the unchecked state causes a write, and an absent value stays absent.
    struct Case
    {
        const char* stored;  // null: no value
        bool checked;
        const char* afterwards;  // null: still no value
    };
    const Case cases[] = {
        {nullptr, true, nullptr},
        {"01", true, "01"},
        {"7", true, "7"},
        {"00", false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        // Removing the user file gives each case a clean start, so an earlier case's write cannot
        // leak into the next.
        QFile::remove(m_settings.userFile());
        if (c.stored)
            m_settings.setUserValue(kQuilloSoftwareGroup, "StartEntravoOnStart", QString(c.stored));
        Entravo window;
        EXPECT_EQ(child<QCheckBox>(window, "quilloopencheckBox")->isChecked(), c.checked);
        const QVariant now = m_settings.userValue(kQuilloSoftwareGroup, "StartEntravoOnStart");
        if (c.afterwards) {
            EXPECT_EQ(now.toString(), c.afterwards);
        } else {
            EXPECT_FALSE(now.isValid());
        }
    }
}

TEST_F(EntravoTest, AClickOnTheCheckBoxWritesItsNewStateAtOnce)
{
    Entravo window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCheckBox* box = child<QCheckBox>(window, "quilloopencheckBox");
    const struct
    {
        bool checked;
        const char* stored;
    } clicks[] = {{false, "0"}, {true, "1"}, {false, "0"}};
    for (const auto& click : clicks) {
        // Aims at x 8, mid-height, where the indicator lies, so each click toggles the box and its
        // slot stores the new state at once.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
        EXPECT_EQ(box->isChecked(), click.checked);
        EXPECT_EQ(m_settings.userValue(kQuilloSoftwareGroup, "StartEntravoOnStart").toString(), click.stored);
    }
}

TEST_F(EntravoTest, OnlyALeftButtonPressOnTheBackgroundDragsTheWindow)
{
    struct Case
    {
        const char* what;
        Qt::MouseButton button;
        const char* pressedOn;  // null: the window's own margin
        bool moves;
    };
    const Case cases[] = {
        {"left on the margin", Qt::LeftButton, nullptr, true},
        {"right on the margin", Qt::RightButton, nullptr, false},
        {"middle on the margin", Qt::MiddleButton, nullptr, false},
        {"left on a text browser", Qt::LeftButton, "textBrowserForTab1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entravo window;
        window.move(100, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QPoint start = window.pos();
        // The window is 640 wide and the tab widget starts at x 50, so (20, 200) lands on the
        // window's own background, not on a child.
        const QPoint press(20, 200);  // left of the tab widget
        if (c.pressedOn) {
            auto* browser = child<QTextBrowser>(window, c.pressedOn);
            QWidget* viewport = browser->viewport();
            // The press goes to the browser's viewport, as a real click would, so the window never
            // sees the press.
            QTest::mousePress(viewport, c.button, Qt::NoModifier, QPoint(5, 5));
        } else {
            sendMouse(&window, QEvent::MouseButtonPress, press, c.button, c.button);
        }
        // A cross cursor set before the move lets the non-dragging cases show that the move puts
        // the arrow back.
        window.setCursor(Qt::CrossCursor);
        // The move may end over a child: the window gets the moves of its drag.
        sendMouse(&window, QEvent::MouseMove, press + QPoint(40, 30), Qt::NoButton, c.button);
        if (c.moves) {
            EXPECT_EQ(window.pos(), start + QPoint(40, 30));
        } else {
            EXPECT_EQ(window.pos(), start);
            EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
        }
        sendMouse(&window, QEvent::MouseButtonRelease, press + QPoint(40, 30), c.button, Qt::NoButton);
        const QPoint afterRelease = window.pos();
        // A later move with no button held must leave the window where the release left it.
        sendMouse(&window, QEvent::MouseMove, press + QPoint(80, 80), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(window.pos(), afterRelease) << "a release ends the drag";
    }
}

TEST_F(EntravoTest, TheExitButtonEmitsQuitApp)
{
    Entravo window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // quitApp must fire once from the button click and once more from MinimizeOrElseCloseWindow.
    QSignalSpy quit(&window, &Entravo::quitApp);
    QToolButton* exit = child<QToolButton>(window, "exitButton");
    QTest::mouseClick(exit, Qt::LeftButton);
    EXPECT_EQ(quit.count(), 1);
    window.MinimizeOrElseCloseWindow();
    EXPECT_EQ(quit.count(), 2);
}

TEST_F(EntravoTest, CornersAreCutRoundWithRadiusTen)
{
    Entravo window;
    EXPECT_EQ(window.mask(), Entravo::roundedRect(QRect(0, 0, 640, 480), 10));

    struct Point
    {
        QPoint at;
        bool inside;
    };
    // With radius 10 on 640 by 480: (0,0) and (2,2) lie outside the cut corner, while (5,5),
    // (10,0) and (0,10) lie inside. The last pixel column is 639 and the last row 479, so (640,
    // 240) and (320, 480) are outside.
    const Point points[] = {
        {{0, 0}, false},   {{639, 0}, false},  {{0, 479}, false},  {{639, 479}, false},
        {{2, 2}, false},   {{637, 477}, false}, {{10, 0}, true},   {{629, 0}, true},
        {{0, 10}, true},   {{639, 469}, true},  {{10, 479}, true}, {{320, 240}, true},
        {{5, 5}, true},    {{634, 474}, true},  {{640, 240}, false}, {{320, 480}, false},
    };
    const QRegion region = Entravo::roundedRect(QRect(0, 0, 640, 480), 10);
    for (const Point& p : points)
        EXPECT_EQ(region.contains(p.at), p.inside) << p.at.x() << "," << p.at.y();

    // Another rectangle and radius: the corners follow the rectangle.
    const QRegion small = Entravo::roundedRect(QRect(100, 50, 40, 30), 4);
    EXPECT_FALSE(small.contains(QPoint(100, 50)));
    EXPECT_TRUE(small.contains(QPoint(104, 50)));
    EXPECT_FALSE(small.contains(QPoint(139, 79)));
    EXPECT_TRUE(small.contains(QPoint(139, 75)));
    EXPECT_EQ(small.boundingRect(), QRect(100, 50, 40, 30));
}

TEST_F(EntravoTest, RegistersEndpoint35AndRecordsItsPort)
{
    auto window = std::make_unique<Entravo>();
    EXPECT_TRUE(window->IsRegistered());
    const CIPCHandshakeText handshake = HandshakeOf(kEntravoId);
    // A nonzero port shows that registration recorded endpoint 35's port in the shared preference.
    const unsigned short port = GetServerPortToPreference(handshake.data());
    EXPECT_NE(port, 0);
    EXPECT_EQ(std::memcmp(window->GetHandshakeString(), handshake.data(), handshake.size()), 0);

    window.reset();
    // Destroying the window leaves the port entry in place, but nothing listens any more, so
    // SendMessage gives up after its 2000 ms bound and returns false.
    EXPECT_EQ(GetServerPortToPreference(handshake.data()), port) << "the port entry stays";
    int params[2] = {0, 1};
    EXPECT_FALSE(CIPCClient::SendMessage(handshake.data(), RegisterIPCMessage(L"NV_LOCK_STATE"), params, 2, 2000))
        << "nobody answers once the window is gone";
}

// A stand-in board tools endpoint that takes the window's lock-state query
// and holds back its handshake: while it does, the window's constructor waits
// in its first post, after its own server is registered.
class StalledBoardTools
{
public:
    StalledBoardTools()
    {
        // The address is value-initialised, so the port is 0 and the kernel picks a free loopback
        // port, which getsockname reads back. If any of these calls fails, no port is recorded for
        // endpoint 20.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        WriteServerPortToPreference(HandshakeOf(kBoardToolsId).data(), ntohs(address.sin_port));
    }
    ~StalledBoardTools()
    {
        if (m_client >= 0)
            ::close(m_client);
        ::close(m_listener);
    }

    // Waits up to timeoutMs for the window to connect, then keeps the connection open without
    // reading or answering. That is what holds the window's post.
    bool acceptQuery(int timeoutMs)
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_client >= 0;
    }
    // Writes endpoint 20's handshake to the held connection, which lets the window's waiting post
    // complete. The write's result is discarded.
    void release()
    {
        const CIPCHandshakeText text = HandshakeOf(kBoardToolsId);
        (void)!::write(m_client, text.data(), text.size());
    }

private:
    int m_listener = -1;
    int m_client = -1;
};

TEST_F(EntravoTest, AMessageThatArrivesDuringConstructionIsDeliveredAfterIt)
{
    StalledBoardTools boardTools;
    std::atomic<bool> acknowledged{false};
    std::atomic<bool> stalled{false};
    // While the constructor is held in its query, this thread sends endpoint 35 a lock-state
    // answer of {0, 1} and only then releases the board tools side, so the answer arrives during
    // construction.
    std::thread answer([&] {
        if (!boardTools.acceptQuery(20000))
            return;
        stalled = true;
        int params[2] = {0, 1};
        // Acknowledged means the endpoint has taken it in, during construction.
        acknowledged = CIPCClient::SendMessage(HandshakeOf(kEntravoId).data(), NV_LOCK_STATE(), params, 2, 10000);
        boardTools.release();
    });
    Entravo window;
    // Joined before any check, so stalled and acknowledged hold their final values.
    answer.join();
    ASSERT_TRUE(stalled) << "the constructor's lock-state query did not come";
    ASSERT_TRUE(acknowledged);
    // {0, 1} gives LockState 2, as in the table of the next test. It shows up only once the held
    // message has been delivered after construction.
    EXPECT_TRUE(WaitUntil([&] { return window.LockState() == 2; })) << "the held answer was delivered";
}

TEST_F(EntravoTest, LockStateAnswersReachTheWindowOnTheQueueThread)
{
    Entravo window;
    int updates = 0;
    QObject receiver;
    QObject::connect(&window, &Entravo::updateBoardLock, &receiver, [&] { ++updates; });
    const CIPCHandshakeText handshake = HandshakeOf(kEntravoId);
    struct Case
    {
        std::vector<int> params;
        int state;
        bool update;
    };
    // Traced through the table: the state is 2 whenever the second parameter is nonzero ({0,1},
    // {1,1}, {0,7,9}). With the second parameter 0, it is 3 for a nonzero first parameter ({1,0},
    // {-5,0}) and 1 for {0,0}. Fewer than two parameters give no update, and the state stays 2
    // from the case before.
    const Case cases[] = {
        {{0, 1}, 2, true}, {{1, 0}, 3, true}, {{0, 0}, 1, true}, {{1, 1}, 2, true},
        {{-5, 0}, 3, true}, {{0, 7, 9}, 2, true}, {{1}, 2, false}, {{}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.params));
        // Delivery to the window is asynchronous after SendMessage returns, so the count taken
        // beforehand is what WaitUntil compares against.
        const int before = updates;
        std::vector<int> params = c.params;
        ASSERT_TRUE(CIPCClient::SendMessage(handshake.data(), NV_LOCK_STATE(), params.data(),
                                            static_cast<int>(params.size()), 10000));
        if (c.update) {
            EXPECT_TRUE(WaitUntil([&] { return updates == before + 1; }));
        }
        EXPECT_EQ(window.LockState(), c.state);
    }
    // Other numbers, the query's 0 among them, are ignored.
    int params[2] = {0, 0};
    // Both sends are acknowledged, yet message number 0 and NV_TOOLS_LOCK leave the state at 2
    // from the last case.
    ASSERT_TRUE(CIPCClient::SendMessage(handshake.data(), 0, params, 2, 10000));
    ASSERT_TRUE(CIPCClient::SendMessage(handshake.data(), RegisterIPCMessage(L"NV_TOOLS_LOCK"), params, 2, 10000));
    EXPECT_EQ(window.LockState(), 2);
}

TEST_F(EntravoTest, NothingIsDeliveredOnceDestructionHasBegun)
{
    auto window = std::make_unique<Entravo>();
    const CIPCHandshakeText handshake = HandshakeOf(kEntravoId);
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    // Posts keep coming while the window goes; none may reach it.
    std::thread poster([&] {
        int params[2] = {1, 1};
        while (!stop) {
            if (CIPCClient::PostMessage(handshake.data(), RegisterIPCMessage(L"NV_LOCK_STATE"), params, 2))
                ++posted;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return posted > 20; }));
    window.reset();
    // stop is set only after reset returns, so posts keep arriving for the whole of destruction.
    // The test passes when the destruction and the join both finish.
    stop = true;
    poster.join();
}

TEST_F(EntravoTest, AFailedRegistrationLeavesTheWindowUpWithoutItsEndpoint)
{
    // The library's server table holds 50.
    IIPCEventInterface sink;
    std::vector<std::unique_ptr<CIPCServer>> servers;
    // Fills all 50 slots with ids from 200000000 plus 64 times the pid plus k. These lie far from
    // 35 and stay distinct between test processes with different pids.
    for (unsigned k = 0; k < 50; ++k) {
        servers.push_back(std::make_unique<CIPCServer>(200000000u + static_cast<unsigned>(::getpid()) * 64u + k, &sink));
        ASSERT_TRUE(servers.back()->IsRegistered()) << k;
    }
    ::testing::internal::CaptureStderr();
    std::unique_ptr<Entravo> window;
    ASSERT_NO_THROW(window = std::make_unique<Entravo>());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(window->IsRegistered());
    EXPECT_NE(errors.find("could not register the messaging server of endpoint 35"), std::string::npos) << errors;
    // Even without its endpoint, the window is fully built with its four tabs, and LockState is 1
    // with no answer delivered.
    EXPECT_EQ(child<QTabWidget>(*window, "tabWidget")->count(), 4);
    EXPECT_EQ(window->LockState(), 1);
}

}  // namespace
