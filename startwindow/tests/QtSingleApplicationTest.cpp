// The single-instance application: its private folder and key as pure
// functions, and its behaviour between real processes (single-instance-probe).

#include "startwindow/QtSingleApplication.h"

#include "portability/tests/ChildProcess.h"
#include "StartWindowTestSupport.h"

#include <QLocalSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

class SingleInstanceProcesses : public ::testing::Test
{
protected:
    ChildProcess* start(const char* text, const std::string& display = ":91")
    {
        m_children.push_back(std::make_unique<ChildProcess>(
            SINGLE_INSTANCE_PROBE, std::vector<std::string>{"ProbeId", text},
            std::vector<std::string>{"DISPLAY=" + display, "QT_QPA_PLATFORM=offscreen"}));
        return m_children.back().get();
    }

    QString serverPath(const std::string& display = ":91") const
    {
        return m_settings.runtime() + "/" + SingleInstanceKey("ProbeId", ::getuid(), QString::fromStdString(display))
               + ".socket";
    }

    PrivateSettings m_settings;
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

TEST_F(SingleInstanceProcesses, ASecondStartHandsItsTextToTheInstanceWhichActivatesItsWindow)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(), "instance");
    ChildProcess* second = start("Do I exist?");
    EXPECT_EQ(second->readLine(), "sent");
    EXPECT_EQ(second->waitForExit(10000), 0);
    EXPECT_EQ(first->readLine(), "message Do I exist? minimised 0");

    // Another display has an instance of its own.
    ChildProcess* other = start("other", ":92");
    EXPECT_EQ(other->readLine(), "instance");
}

TEST_F(SingleInstanceProcesses, AnInstanceThatDiedLeavesNoLockBehind)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(), "instance");
    first->signal(SIGKILL);
    ASSERT_EQ(first->waitForExit(10000), -1);
    ASSERT_TRUE(QFile::exists(serverPath())) << "the dead instance's socket stays";

    ChildProcess* next = start("next");
    EXPECT_EQ(next->readLine(), "instance");
    ChildProcess* third = start("third");
    EXPECT_EQ(third->readLine(), "sent");
    EXPECT_EQ(next->readLine(), "message third minimised 0");
}

TEST_F(SingleInstanceProcesses, AnOversizedOrSilentSenderIsDroppedAndTheListenerGoesOn)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(), "instance");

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
    EXPECT_EQ(first->readLine(), "message " + std::string(QtSingleApplication::MaximumMessageBytes, 'y') + " minimised 0");

    ChildProcess* second = start("after");
    EXPECT_EQ(second->readLine(), "sent");
    EXPECT_EQ(first->readLine(), "message after minimised 0");
}

TEST_F(SingleInstanceProcesses, TheInstanceFilesAreTheUsersAlone)
{
    ChildProcess* first = start("first");
    ASSERT_EQ(first->readLine(), "instance");
    struct stat st;
    ASSERT_EQ(::lstat(serverPath().toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

}  // namespace
