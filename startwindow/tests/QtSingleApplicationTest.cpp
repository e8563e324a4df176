// The single-instance application: its private folder and key as pure
// functions, and its behaviour between real processes (single-instance-probe):
// the texts of later starts, the lock whatever its file holds, and the
// listener under the descriptor pressure any local user can put on it.

#include "startwindow/QtSingleApplication.h"

#include "portability/tests/ChildProcess.h"
#include "DescriptorPressure.h"
#include "StartWindowTestSupport.h"

#include <QDir>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using startwindowtest::IdleConnections;
using startwindowtest::PrivateSettings;

namespace {

TEST(SingleInstanceFolder, TakesOnlyAPrivateFolderOfTheUser)
{
    norvotest::TempDir root;
    const std::string good = root.file("good");
    const std::string open = root.file("open");
    const std::string link = root.file("link");
    const std::string foreign = root.file("foreign");
    ::mkdir(good.c_str(), 0700);
    ::mkdir(open.c_str(), 0755);
    ::chmod(open.c_str(), 0755);
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    ::mkdir(foreign.c_str(), 0700);
    const bool canChown = ::chown(foreign.c_str(), norvotest::kNobody, norvotest::kNobody) == 0;

    const QString temp = QString::fromStdString(root.file("tmp"));
    ::mkdir(root.file("tmp").c_str(), 01777);
    const QString fallback = temp + QStringLiteral("/norvo-%1").arg(::getuid());
    struct Case
    {
        const char* what;
        std::string runtime;
        QString expected;
    };
    std::vector<Case> cases = {
        {"own folder of mode 0700", good, QString::fromStdString(good)},
        {"unset", std::string(), fallback},
        {"readable by others", open, fallback},
        {"a link to a good folder", link, fallback},
        {"missing", root.file("missing"), fallback},
    };
    if (canChown)
        cases.push_back({"another user's folder", foreign, fallback});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SingleInstanceFolder(QString::fromStdString(c.runtime), temp), c.expected);
    }
    struct stat st;
    ASSERT_EQ(::lstat(fallback.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstanceFolder, RefusesAPlantedFallback)
{
    norvotest::TempDir root;
    const QString temp = QString::fromStdString(root.path());
    const std::string own = root.file("norvo-" + std::to_string(::getuid()));
    const std::string elsewhere = root.file("elsewhere");
    ::mkdir(elsewhere.c_str(), 0700);

    ASSERT_EQ(::symlink(elsewhere.c_str(), own.c_str()), 0);
    EXPECT_TRUE(SingleInstanceFolder(QString(), temp).isEmpty()) << "a link is never followed";
    ::unlink(own.c_str());

    ::mkdir(own.c_str(), 0777);
    ::chmod(own.c_str(), 0777);
    EXPECT_TRUE(SingleInstanceFolder(QString(), temp).isEmpty()) << "a folder others can write is refused";
}

// Only a refused connection lets a start without the lock remove the file at
// the socket's name; a failure that says nothing about the file, a socket of
// its own that could not be made among them, leaves it.
TEST(AnswerAtSocketFile, OnlyARefusalLetsTheFileGo)
{
    struct Case
    {
        int error;
        SocketFileAnswer answer;
    };
    const Case cases[] = {
        {0, SocketFileAnswer::Live},
        {EAGAIN, SocketFileAnswer::Live},
        {ECONNREFUSED, SocketFileAnswer::Dead},
        {ENOENT, SocketFileAnswer::Gone},
        {-1, SocketFileAnswer::Unknown},
        {EACCES, SocketFileAnswer::Unknown},
        {EAFNOSUPPORT, SocketFileAnswer::Unknown},
        {EPROTOTYPE, SocketFileAnswer::Unknown},
        {EMFILE, SocketFileAnswer::Unknown},
        {ENOBUFS, SocketFileAnswer::Unknown},
        {EPIPE, SocketFileAnswer::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(AnswerAtSocketFile(c.error), c.answer);
    }
}

TEST(SingleInstanceKey, KeepsIdUserAndDisplayApartAndInsideTheFolder)
{
    struct Case
    {
        QString id;
        unsigned uid;
        QString display;
        QString key;
    };
    const Case cases[] = {
        {"Entravo", 0, ":0", "Entravo-0-%3a0"},
        {"Entravo", 1000, ":0.1", "Entravo-1000-%3a0.1"},
        {"Entravo", 0, "", "Entravo-0-"},
        {"Entravo", 0, "../../x", "Entravo-0-..%2f..%2fx"},
        {"Entravo", 0, "host:10", "Entravo-0-host%3a10"},
        {"Ent ravo", 0, "\xc3\xa9", "Ent%20ravo-0-%c3%a9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display.toStdString());
        const QString key = SingleInstanceKey(c.id, c.uid, c.display);
        EXPECT_EQ(key, c.key);
        EXPECT_FALSE(key.contains('/'));
    }
    EXPECT_NE(SingleInstanceKey("Entravo", 0, ":1"), SingleInstanceKey("Entravo", 0, ":10"));
    EXPECT_NE(SingleInstanceKey("Entravo", 0, ":0"), SingleInstanceKey("Entravo", 1, ":0"));
}

// A start under a sanitizer on a loaded machine takes seconds before it says
// what it is.
constexpr int kLineMs = 60000;

// Polls condition until it holds or timeoutMs passes; no event loop runs here.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class SingleInstanceProcesses : public ::testing::Test
{
protected:
    // realLooks >= 0: the child's looks at the lock after that many find it
    // unusable; hold: the step of its listener's set-up it waits at until
    // SIGUSR1 (see single-instance-probe).
    ChildProcess* start(const char* text, const std::string& display = ":91", int realLooks = -1,
                        const char* hold = nullptr)
    {
        std::vector<std::string> arguments{"ProbeId", text};
        if (realLooks >= 0 || hold)
            arguments.push_back(std::to_string(realLooks));
        if (hold)
            arguments.push_back(hold);
        m_children.push_back(std::make_unique<ChildProcess>(
            SINGLE_INSTANCE_PROBE, arguments,
            std::vector<std::string>{"DISPLAY=" + display, "QT_QPA_PLATFORM=offscreen"}));
        return m_children.back().get();
    }

    // A start named "later" hands its text to the instance: the single
    // instance still stands.
    void expectALaterStartReaches(ChildProcess* instance)
    {
        ChildProcess* later = start("later");
        EXPECT_EQ(later->readLine(kLineMs), "sent");
        // Nothing else came first: no start's look at the socket is a text.
        EXPECT_EQ(instance->readLine(kLineMs), "message later minimised 0") << "the instance's socket is gone";
    }

    QString serverPath(const std::string& display = ":91") const
    {
        return m_settings.runtime() + "/" + SingleInstanceKey("ProbeId", ::getuid(), QString::fromStdString(display))
               + ".socket";
    }

    std::string lockPath(const std::string& display) const
    {
        return (m_settings.runtime() + "/" + SingleInstanceKey("ProbeId", ::getuid(), QString::fromStdString(display))
                + ".lock")
            .toStdString();
    }

    // Reads the child's lines until that one; false when it did not come
    // within the time.
    static bool awaitLine(ChildProcess* child, const std::string& wanted, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            const std::string line = child->readLine(static_cast<int>(left));
            if (line == wanted)
                return true;
            if (line.empty() && child->waitForExit(0) != -2)
                return false;
        }
    }

    PrivateSettings m_settings;
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

TEST_F(SingleInstanceProcesses, ASecondStartHandsItsTextToTheInstanceWhichActivatesItsWindow)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(kLineMs), "instance");
    ChildProcess* second = start("Do I exist?");
    EXPECT_EQ(second->readLine(kLineMs), "sent");
    EXPECT_EQ(second->waitForExit(kLineMs), 0);
    EXPECT_EQ(first->readLine(kLineMs), "message Do I exist? minimised 0");

    // Another display has an instance of its own.
    ChildProcess* other = start("other", ":92");
    EXPECT_EQ(other->readLine(kLineMs), "instance");
}

TEST_F(SingleInstanceProcesses, AnInstanceThatDiedLeavesNoLockBehind)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(kLineMs), "instance");
    first->signal(SIGKILL);
    ASSERT_EQ(first->waitForExit(10000), -1);
    ASSERT_TRUE(QFile::exists(serverPath())) << "the dead instance's socket stays";

    ChildProcess* next = start("next");
    EXPECT_EQ(next->readLine(kLineMs), "instance");
    ChildProcess* third = start("third");
    EXPECT_EQ(third->readLine(kLineMs), "sent");
    EXPECT_EQ(next->readLine(kLineMs), "message third minimised 0");
}

TEST_F(SingleInstanceProcesses, AnOversizedOrSilentSenderIsDroppedAndTheListenerGoesOn)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(kLineMs), "instance");

    QLocalSocket big;
    big.connectToServer(serverPath());
    ASSERT_TRUE(big.waitForConnected(5000));
    big.write(QByteArray(QtSingleApplication::MaximumMessageBytes + 1, 'x'));
    ASSERT_TRUE(big.waitForBytesWritten(5000));
    big.waitForDisconnected(5000);  // dropped by the instance

    QLocalSocket silent;
    silent.connectToServer(serverPath());
    ASSERT_TRUE(silent.waitForConnected(5000));

    QLocalSocket limit;
    limit.connectToServer(serverPath());
    ASSERT_TRUE(limit.waitForConnected(5000));
    limit.write(QByteArray(QtSingleApplication::MaximumMessageBytes, 'y'));
    ASSERT_TRUE(limit.waitForBytesWritten(5000));
    limit.disconnectFromServer();
    EXPECT_EQ(first->readLine(kLineMs), "message " + std::string(QtSingleApplication::MaximumMessageBytes, 'y') + " minimised 0");

    ChildProcess* second = start("after");
    EXPECT_EQ(second->readLine(kLineMs), "sent");
    EXPECT_EQ(first->readLine(kLineMs), "message after minimised 0");
}

TEST_F(SingleInstanceProcesses, TheInstanceFilesAreTheUsersAlone)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(kLineMs), "instance");
    struct stat st;
    ASSERT_EQ(::lstat(serverPath().toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

// Through the real sender: a text over the cap arrives cut to its first
// MaximumMessageBytes bytes, and the window is raised for it like for any.
TEST_F(SingleInstanceProcesses, ALongerTextArrivesCutToTheCap)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(kLineMs), "instance");
    const std::string cap(QtSingleApplication::MaximumMessageBytes, 'z');
    struct Case
    {
        std::string text;
        std::string received;
    };
    const Case cases[] = {
        {"Do I exist?", "Do I exist?"},
        {"", ""},
        {cap, cap},
        {cap + "beyond the cap", cap},
        {std::string(3 * QtSingleApplication::MaximumMessageBytes, 'q'),
         std::string(QtSingleApplication::MaximumMessageBytes, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " bytes");
        ChildProcess* second = start(c.text.c_str());
        EXPECT_EQ(second->readLine(kLineMs), "sent");
        EXPECT_EQ(second->waitForExit(kLineMs), 0);
        EXPECT_EQ(first->readLine(kLineMs), "message " + c.received + " minimised 0");
    }
}

// Whatever a crash, a full disk or a mistake left in the lock's place, the
// next start is the instance, unless a live instance holds the lock.
TEST_F(SingleInstanceProcesses, ALockThatNoLiveInstanceHoldsIsTakenOverWhateverItsFileHolds)
{
    enum class Lock
    {
        Missing,
        Empty,
        Garbage,
        EndedProcess,
        OtherProgram,
        EmptyFolder,
        FolderWithContent,
        Link,
        LiveInstance,
    };
    struct Case
    {
        const char* what;
        Lock lock;
    };
    const Case cases[] = {
        {"no lock file", Lock::Missing},
        {"an empty file, as a crash before the write leaves it", Lock::Empty},
        {"garbage", Lock::Garbage},
        {"the pid of a process that has ended", Lock::EndedProcess},
        {"the pid of a live process of another program", Lock::OtherProgram},
        {"an empty folder", Lock::EmptyFolder},
        {"a folder with a file in it", Lock::FolderWithContent},
        {"a link to a file elsewhere", Lock::Link},
        {"a live instance's lock", Lock::LiveInstance},
    };
    norvotest::TempDir elsewhere;
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A display of its own for each row, and so a lock of its own.
        const std::string display = ":2" + std::to_string(row++);
        const std::string lock = lockPath(display);
        const std::string linked = elsewhere.file("linked" + std::to_string(row));
        ChildProcess* holder = nullptr;
        switch (c.lock) {
        case Lock::Missing:
            break;
        case Lock::Empty:
            norvotest::writeFile(lock, "");
            break;
        case Lock::Garbage:
            norvotest::writeFile(lock, std::string("\0\xff\x01 no pid here\n", 16));
            break;
        case Lock::EndedProcess: {
            ChildProcess ended("/bin/true", {});
            const pid_t gone = ended.pid();
            ASSERT_EQ(ended.waitForExit(10000), 0);
            norvotest::writeFile(lock, std::to_string(gone) + "\n");
            break;
        }
        case Lock::OtherProgram:
            norvotest::writeFile(lock, std::to_string(::getpid()) + "\n");
            break;
        case Lock::EmptyFolder:
            ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
            break;
        case Lock::FolderWithContent:
            ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
            norvotest::writeFile(lock + "/kept", "kept");
            break;
        case Lock::Link:
            norvotest::writeFile(linked, "not a lock");
            ASSERT_EQ(::symlink(linked.c_str(), lock.c_str()), 0);
            break;
        case Lock::LiveInstance:
            holder = start("holder", display);
            ASSERT_EQ(holder->readLine(kLineMs), "instance");
            break;
        }

        ChildProcess* next = start("next", display);
        if (holder) {
            EXPECT_EQ(next->readLine(kLineMs), "sent") << "a live instance is never taken over";
            EXPECT_EQ(holder->readLine(kLineMs), "message next minimised 0");
            continue;
        }
        ASSERT_EQ(next->readLine(kLineMs), "instance") << next->drainOutputs(1000);
        // The new instance is the one others find (the real sender's way
        // there is the first test's).
        QLocalSocket later;
        later.connectToServer(serverPath(display));
        ASSERT_TRUE(later.waitForConnected(kLineMs));
        later.write("later");
        ASSERT_TRUE(later.waitForBytesWritten(kLineMs));
        later.disconnectFromServer();
        EXPECT_EQ(next->readLine(kLineMs), "message later minimised 0");
        struct stat st;
        ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));

        // What stood in the lock's place and held anything is kept beside it.
        const QStringList aside = QDir(m_settings.runtime())
                                      .entryList({QString::fromStdString(lock).section('/', -1) + "-moved-*"},
                                                 QDir::AllEntries | QDir::System | QDir::Hidden);
        if (c.lock == Lock::FolderWithContent) {
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(norvotest::readFile((m_settings.runtime() + "/" + aside[0]).toStdString() + "/kept"), "kept");
        } else if (c.lock == Lock::Link) {
            EXPECT_EQ(aside.size(), 1);
            EXPECT_EQ(norvotest::readFile(linked), "not a lock") << "the link's target is left alone";
        } else {
            EXPECT_TRUE(aside.isEmpty()) << aside.join(' ').toStdString();
        }
    }
}

// A start that waits for an instance which ends meanwhile becomes the
// instance itself rather than end with nothing shown.
TEST_F(SingleInstanceProcesses, AStartWaitingForAnInstanceThatEndsTakesItsPlace)
{
    ChildProcess* holder = start("holder");
    ASSERT_EQ(holder->readLine(kLineMs), "instance");
    // Unreachable, so that the next start keeps waiting.
    ASSERT_TRUE(QFile::remove(serverPath()));
    const std::string lock = lockPath(":91");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, lock.c_str(), IN_OPEN), 0);

    ChildProcess* next = start("next");
    // Its first look at the lock, then one while it waits.
    int opens = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (opens < 2 && std::chrono::steady_clock::now() < end) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) != 1)
            continue;
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch, events, sizeof(events));
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    ASSERT_GE(opens, 2) << "the next start did not look at the lock again while it waited";

    holder->signal(SIGKILL);
    ASSERT_EQ(holder->waitForExit(10000), -1);
    EXPECT_EQ(next->readLine(kLineMs), "instance");
    ChildProcess* later = start("later");
    EXPECT_EQ(later->readLine(kLineMs), "sent");
    EXPECT_EQ(next->readLine(kLineMs), "message later minimised 0");
}

// A start that saw the lock held and then cannot look at it again (open
// failing for want of descriptors or memory) still counts it as held: it goes
// on waiting for the instance instead of becoming a second one.
TEST_F(SingleInstanceProcesses, AStartThatSawTheLockHeldKeepsCountingItHeldWhenALaterLookFails)
{
    ChildProcess* holder = start("holder");
    ASSERT_EQ(holder->readLine(kLineMs), "instance");
    // Out of reach for a moment, so that the next start waits and looks again.
    const QByteArray socket = QFile::encodeName(serverPath());
    const QByteArray away = socket + "-away";
    ASSERT_EQ(::rename(socket.constData(), away.constData()), 0);

    ChildProcess* next = start("next", ":91", 1);
    ASSERT_EQ(next->readLine(kLineMs), "lock unusable") << next->drainOutputs(1000);
    ASSERT_EQ(::rename(away.constData(), socket.constData()), 0);
    EXPECT_EQ(next->readLine(kLineMs), "sent") << "the start that waited took the instance's place";
    EXPECT_EQ(next->waitForExit(kLineMs), 0);
    EXPECT_EQ(holder->readLine(kLineMs), "message next minimised 0");
    expectALaterStartReaches(holder);
}

// A start that cannot use the lock at all goes by the socket: a live
// instance there is handed its text, as by a second start, and keeps its
// socket; the start ends.
TEST_F(SingleInstanceProcesses, AStartThatCannotUseTheLockHandsALiveInstanceItsTextAndEnds)
{
    ChildProcess* holder = start("holder");
    ASSERT_EQ(holder->readLine(kLineMs), "instance");

    ChildProcess* unchecked = start("unchecked", ":91", 0);
    ASSERT_EQ(unchecked->readLine(kLineMs), "lock unusable");
    EXPECT_EQ(unchecked->readLine(kLineMs), "sent") << "a second instance beside the live one";
    EXPECT_EQ(unchecked->waitForExit(kLineMs), 0);
    EXPECT_EQ(holder->readLine(kLineMs), "message unchecked minimised 0") << "its look came as a text of its own";
    expectALaterStartReaches(holder);
}

// Whatever stands at the socket's name, a start that cannot use the lock
// removes it only where a connection is refused, that is where nothing
// listens; where the answer is unknown the file stays.
TEST_F(SingleInstanceProcesses, AStartThatCannotUseTheLockTakesTheSocketsNameOnlyWhereNothingListens)
{
    enum class AtTheName
    {
        Nothing,
        DeadSocket,
        OtherKindOfSocket,
    };
    struct Case
    {
        const char* what;
        AtTheName at;
        const char* outcome;  // the start's line after "lock unusable"
    };
    const Case cases[] = {
        {"nothing", AtTheName::Nothing, "instance"},
        {"an ended instance's socket", AtTheName::DeadSocket, "instance"},
        // A live socket that a stream connection cannot reach: what it is,
        // the start cannot tell.
        {"a datagram socket", AtTheName::OtherKindOfSocket, "no listener"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string display = ":3" + std::to_string(row++);
        const QByteArray path = QFile::encodeName(serverPath(display));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        int kept = -1;
        if (c.at != AtTheName::Nothing) {
            kept = ::socket(AF_UNIX, (c.at == AtTheName::DeadSocket ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
            ASSERT_GE(kept, 0);
            ASSERT_EQ(::bind(kept, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            if (c.at == AtTheName::DeadSocket) {
                ::close(kept);
                kept = -1;
            }
        }
        struct stat before{};
        const bool was = ::lstat(path.constData(), &before) == 0;

        ChildProcess* unchecked = start("unchecked", display, 0);
        ASSERT_EQ(unchecked->readLine(kLineMs), "lock unusable");
        EXPECT_EQ(unchecked->readLine(kLineMs), c.outcome) << unchecked->drainOutputs(1000);
        struct stat after{};
        ASSERT_EQ(::lstat(path.constData(), &after), 0);
        if (kept >= 0) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "the live socket's file was replaced";
            ::close(kept);
        } else {
            EXPECT_TRUE(!was || after.st_ino != before.st_ino);
            unchecked->closeInput();
            EXPECT_EQ(unchecked->waitForExit(kLineMs), 0);
        }
    }
}

// Between two starts' set-up of their listeners, where one of them holds no
// lock, held at the step that matters: the lock holder ends up the one that
// every later start reaches.
TEST_F(SingleInstanceProcesses, AStartWithoutTheLockHeldBeforeItTakesTheNameLeavesItToTheInstanceThatCameMeanwhile)
{
    ChildProcess* unchecked = start("unchecked", ":91", 0, "claiming");
    ASSERT_EQ(unchecked->readLine(kLineMs), "lock unusable");
    ASSERT_EQ(unchecked->readLine(kLineMs), "holding claiming");
    ChildProcess* holder = start("holder");
    ASSERT_EQ(holder->readLine(kLineMs), "instance");

    unchecked->signal(SIGUSR1);
    EXPECT_EQ(unchecked->readLine(kLineMs), "sent") << "it took the live instance's socket";
    EXPECT_EQ(unchecked->waitForExit(kLineMs), 0);
    EXPECT_EQ(holder->readLine(kLineMs), "message unchecked minimised 0");
    expectALaterStartReaches(holder);
}

TEST_F(SingleInstanceProcesses, AnInstanceHeldBetweenBindAndListenKeepsItsSocketFromAStartWithoutTheLock)
{
    ChildProcess* holder = start("holder", ":91", -1, "bound");
    ASSERT_EQ(holder->readLine(kLineMs), "holding bound");
    // Nothing listens at the name yet: the start without the lock becomes an
    // unchecked instance there, until the lock holder takes the name.
    ChildProcess* unchecked = start("unchecked", ":91", 0);
    ASSERT_EQ(unchecked->readLine(kLineMs), "lock unusable");
    ASSERT_EQ(unchecked->readLine(kLineMs), "instance");

    holder->signal(SIGUSR1);
    ASSERT_EQ(holder->readLine(kLineMs), "instance");
    expectALaterStartReaches(holder);
    unchecked->closeInput();
    EXPECT_EQ(unchecked->waitForExit(kLineMs), 0);
    expectALaterStartReaches(holder);
}

// An unchecked instance took a path where nothing answered; once a real
// instance has taken it over, the unchecked one's end leaves that instance's
// socket alone.
TEST_F(SingleInstanceProcesses, AnUncheckedInstanceThatEndsLeavesTheNextInstanceItsSocket)
{
    ChildProcess* unchecked = start("unchecked", ":91", 0);
    ASSERT_EQ(unchecked->readLine(kLineMs), "lock unusable");
    ASSERT_EQ(unchecked->readLine(kLineMs), "instance");
    // It holds no lock, so the next start takes it and the socket's path.
    ChildProcess* holder = start("holder");
    ASSERT_EQ(holder->readLine(kLineMs), "instance");
    unchecked->closeInput();
    ASSERT_EQ(unchecked->waitForExit(kLineMs), 0);
    expectALaterStartReaches(holder);
}

// The instance holds at most MaximumSenders senders: many idle connections
// take no more of its descriptors, the oldest are dropped first, and a start
// among them still gets through.
TEST_F(SingleInstanceProcesses, ManyIdleSendersHoldNoMoreThanTheCapAndTheOldestGo)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(kLineMs), "instance");
    const pid_t pid = first->pid();
    const size_t before = startwindowtest::DescriptorsOf(pid).size();
    const size_t bound = before + QtSingleApplication::MaximumSenders + 2;  // + one accepted before the oldest goes

    IdleConnections idle;
    size_t most = before;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (idle.size() < 4 * QtSingleApplication::MaximumSenders && std::chrono::steady_clock::now() < end) {
        if (!idle.add(serverPath()))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the backlog is full: let it drain
        most = std::max(most, startwindowtest::DescriptorsOf(pid).size());
    }
    ASSERT_EQ(idle.size(), 4u * QtSingleApplication::MaximumSenders);
    EXPECT_LE(most, bound) << "descriptors of the instance while the senders came";

    // The newest take the place of the oldest: those closed are the oldest.
    // Newest first, so that a drop between two looks cannot fake a gap.
    ASSERT_TRUE(WaitFor(
        [&] { return idle.hungUp(idle.size() - QtSingleApplication::MaximumSenders - 1); }, kLineMs));
    size_t newestClosed = idle.size();
    std::string outlived;
    for (size_t i = idle.size(); i-- > 0;) {
        const bool closed = idle.hungUp(i);
        if (closed && newestClosed == idle.size())
            newestClosed = i;
        else if (!closed && newestClosed != idle.size())
            outlived += " " + std::to_string(i);
    }
    EXPECT_EQ(outlived, "") << "older senders still open, though connection " << newestClosed << " was dropped";
    EXPECT_LE(startwindowtest::DescriptorsOf(pid).size(), bound);

    ChildProcess* second = start("among them");
    EXPECT_EQ(second->readLine(kLineMs), "sent");
    EXPECT_TRUE(awaitLine(first, "message among them minimised 0", kLineMs));
}

// A child with a low RLIMIT_NOFILE, out of descriptors through connections to
// its socket: it rests instead of spinning, and once they are released a
// second start reaches it and raises its window.
TEST_F(SingleInstanceProcesses, AnInstanceOutOfDescriptorsIsReachedAgainOnceThePressureEnds)
{
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer checks an object's type through a pipe,
    // which the exhausted limit refuses, and takes the refusal for a fault;
    // the plain and thread-sanitizer builds run this.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(kLineMs), "instance");
    const pid_t pid = first->pid();
    const int limit = startwindowtest::LowestFreeDescriptor(pid) + 4;
    ASSERT_TRUE(startwindowtest::SetDescriptorLimit(pid, static_cast<rlim_t>(limit)));

    IdleConnections pressure;
    const bool exhausted = WaitFor(
        [&] {
            if (startwindowtest::LowestFreeDescriptor(pid) >= limit)
                return true;
            pressure.add(serverPath());
            return false;
        },
        kLineMs);
    ASSERT_TRUE(exhausted) << "the instance never ran out of descriptors; " << pressure.size()
                           << " connections, the socket file " << (QFile::exists(serverPath()) ? "there" : "gone");
    // A few more wait in the backlog, for when descriptors are free.
    for (int i = 0; i < 4; ++i)
        pressure.add(serverPath());

    const auto restStart = std::chrono::steady_clock::now();
    const double cpuBefore = startwindowtest::CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the span the share is measured over
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - restStart).count();
    const double share = (startwindowtest::CpuSeconds(pid) - cpuBefore) / seconds;
    RecordProperty("cpu_share_out_of_descriptors", std::to_string(share));
    EXPECT_LT(share, 0.3) << "CPU share of the instance while out of descriptors";
    EXPECT_TRUE(QFile::exists(serverPath())) << "the socket file stays";

    pressure.release();
    ChildProcess* second = start("after");
    EXPECT_EQ(second->readLine(kLineMs), "sent");
    EXPECT_EQ(second->waitForExit(kLineMs), 0);
    // The released connections' own empty texts may come first.
    EXPECT_TRUE(awaitLine(first, "message after minimised 0", kLineMs));
}

}  // namespace
