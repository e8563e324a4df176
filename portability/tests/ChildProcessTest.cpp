#include "portability/ChildProcess.h"

#include "FakePrograms.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using norvotest::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string statusField(int pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            const size_t value = line.find_first_not_of(" \t", field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return std::string();
}

// The ignored signals of a process, leaving out those the C library keeps
// for itself (32 up to SIGRTMIN): no program can set those through it, and a
// parent such as make starts its children with them ignored.
std::string ignoredSignalsOutsideTheCLibrary(int pid)
{
    uint64_t ignored = std::stoull(statusField(pid, "SigIgn"), nullptr, 16);
    for (int signal = 32; signal < SIGRTMIN; ++signal)
        ignored &= ~(uint64_t(1) << (signal - 1));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(ignored));
    return text;
}

// The kernel names the process after its new program only once exec has
// reset its signal handling; the program's path shows earlier, while the
// shell's dispositions still hold.
bool hasBecomeSleep(int pid)
{
    return norvotest::readFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n";
}

std::string sleeperScript(const std::string& pidFile)
{
    return "echo $$ > '" + pidFile + "'; exec /bin/sleep 30";
}

// Descriptors and signal state this process holds that a child must not
// keep: a file and a listening socket without close-on-exec, SIGPIPE
// ignored, SIGUSR2 blocked.
class InheritedState
{
public:
    InheritedState()
    {
        m_file = ::open("/dev/null", O_RDONLY);
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 1);
        m_savedPipe = ::signal(SIGPIPE, SIG_IGN);
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &usr2, &m_savedMask);
    }
    ~InheritedState()
    {
        pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
        ::signal(SIGPIPE, m_savedPipe);
        ::close(m_socket);
        ::close(m_file);
    }
    bool valid() const { return m_file > 2 && m_socket > 2; }

private:
    int m_file;
    int m_socket;
    sighandler_t m_savedPipe;
    sigset_t m_savedMask;
};

struct StartKind {
    const char* name;
    // A non-interactive shell ignores SIGINT and SIGQUIT in what it puts in
    // the background: that is the shell's rule, not the starter's.
    const char* ignored;
    // Starts "/bin/sh -c <script>" so that the script's process goes on
    // running after the call.
    std::function<bool(const std::string& script)> start;
};

const StartKind kStartKinds[] = {
    {"StartDetached", "0000000000000000",
     [](const std::string& script) {
         return CChildProcess::StartDetached("/bin/sh", {"sh", "-c", script});
     }},
    {"StartAndWait still running", "0000000000000000",
     [](const std::string& script) {
         return CChildProcess::StartAndWait("/bin/sh", {"sh", "-c", script}, 50)
             == CChildProcess::StillRunning;
     }},
    {"RunAndWait of a background shell command", "0000000000000006",
     [](const std::string& script) {
         return CChildProcess::RunAndWait(
                    "/bin/sh", {"sh", "-c", "/bin/sh -c \"$1\" &", "sh", script}) > 0;
     }},
};

TEST(ChildProcessTest, AStartedProgramKeepsNoInheritedDescriptorOrSignalStateAndLeavesNoChild)
{
    for (const StartKind& kind : kStartKinds) {
        SCOPED_TRACE(kind.name);
        TempDir folder;
        const std::string pidFile = folder.file("pid");
        int pid = 0;
        {
            InheritedState inherited;
            ASSERT_TRUE(inherited.valid());
            ASSERT_TRUE(kind.start(sleeperScript(pidFile)));
        }
        ASSERT_TRUE(waitFor([&] {
            pid = std::atoi(norvotest::readFile(pidFile).c_str());
            return pid > 0 && hasBecomeSleep(pid);
        }));
        EXPECT_FALSE(norvotest::hasChildren());
        // The program's own start-up opens and closes files (libraries,
        // locale); an inherited descriptor would stay open for good.
        std::vector<int> numbers;
        EXPECT_TRUE(waitFor([&] {
            numbers.clear();
            for (const auto& descriptor : norvotest::openDescriptors(pid))
                numbers.push_back(descriptor.first);
            return numbers == std::vector<int>{0, 1, 2};
        }, 5000)) << ::testing::PrintToString(numbers);
        EXPECT_EQ(statusField(pid, "SigBlk"), "0000000000000000");
        EXPECT_EQ(ignoredSignalsOutsideTheCLibrary(pid), kind.ignored);
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(norvotest::waitForProcessGone(pid));
    }
}

// The start answers as soon as the program has ended, not when the wait runs
// out: a wait longer than the test's own time limit (norvo_add_gtest) lets
// only an early answer pass, however slow the machine.
constexpr int kWaitBeyondTheTestLimitMs = 600000;

struct WaitCase {
    const char* name;
    const char* script;  // null: the program does not exist
    int waitMs;
    CChildProcess::WaitOutcome expected;
};

TEST(ChildProcessTest, StartAndWaitTellsFinishedFromStillRunningAndNotStarted)
{
    const WaitCase cases[] = {
        {"ends at once", "exit 0", kWaitBeyondTheTestLimitMs, CChildProcess::Finished},
        {"ends at once with an error status", "exit 3", kWaitBeyondTheTestLimitMs, CChildProcess::Finished},
        // Not on the test's output, which CTest reads to its end.
        {"outlives the wait", "exec /bin/sleep 30 >/dev/null 2>&1", 50, CChildProcess::StillRunning},
        {"missing program", nullptr, kWaitBeyondTheTestLimitMs, CChildProcess::NotStarted},
    };
    for (const WaitCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto outcome =
            test.script ? CChildProcess::StartAndWait("/bin/sh", {"sh", "-c", test.script}, test.waitMs)
                        : CChildProcess::StartAndWait("/nonexistent/program", {}, test.waitMs);
        EXPECT_EQ(outcome, test.expected);
        EXPECT_FALSE(norvotest::hasChildren());
    }
}

TEST(ChildProcessTest, AProgramStillRunningAfterTheWaitGoesOnRunning)
{
    TempDir folder;
    const std::string pidFile = folder.file("pid");
    ASSERT_EQ(CChildProcess::StartAndWait("/bin/sh", {"sh", "-c", sleeperScript(pidFile)}, 50),
              CChildProcess::StillRunning);
    int pid = 0;
    ASSERT_TRUE(waitFor([&] {
        pid = std::atoi(norvotest::readFile(pidFile).c_str());
        return pid > 0;
    }));
    EXPECT_TRUE(norvotest::processAlive(pid));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(norvotest::waitForProcessGone(pid));
}

TEST(ChildProcessTest, AFileThatCannotBeExecutedIsNotStarted)
{
    TempDir folder;
    norvotest::writeFile(folder.file("plain"), "#!/bin/sh\nexit 0\n");
    ::chmod(folder.file("plain").c_str(), 0644);
    ::mkdir(folder.file("folder").c_str(), 0755);
    const std::string paths[] = {folder.file("missing"), folder.file("plain"), folder.file("folder")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(CChildProcess::StartDetached(path, {}));
        EXPECT_EQ(CChildProcess::StartAndWait(path, {}, 20000), CChildProcess::NotStarted);
        std::string output;
        EXPECT_FALSE(CChildProcess::RunAndRead(path, {}, &output));
        int status = 0;
        EXPECT_GT(CChildProcess::RunAndWait(path, {}, &status), 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 127);
    }
    EXPECT_FALSE(norvotest::hasChildren());
}

TEST(ChildProcessTest, RunAndWaitAnswersTheChildAndItsStatus)
{
    int status = 0;
    const int pid = CChildProcess::RunAndWait("/bin/sh", {"sh", "-c", "exit 7"}, &status);
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// Every argument arrives as one, bytes unchanged: nothing is split or expanded.
TEST(ChildProcessTest, RunAndReadPassesEachArgumentWholeAndReadsAllOutput)
{
    const std::vector<std::string> arguments = {"", "a b", "$HOME", "`echo x`", "'\"\\", "*",
                                                "line\nbreak", "Caf\xC3\xA9"};
    std::vector<std::string> argv = {"sh", "-c", "printf '%s\\0' \"$@\"", "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    ASSERT_TRUE(CChildProcess::RunAndRead("/bin/sh", argv, &output));
    std::string expected;
    for (const std::string& argument : arguments)
        expected += argument + '\0';
    EXPECT_EQ(output, expected);

    // Larger than a pipe's buffer: the reader does not stop early.
    ASSERT_TRUE(CChildProcess::RunAndRead(
        "/bin/sh", {"sh", "-c", "i=0; while [ $i -lt 20000 ]; do echo 0123456789; i=$((i+1)); done"},
        &output));
    EXPECT_EQ(output.size(), 20000u * 11u);
}

extern "C" void countSignal(int) {}

// A signal handler installed without SA_RESTART makes waits fail with EINTR;
// the starter must wait again rather than give up and leave a zombie.
TEST(ChildProcessTest, WaitsGoOnThroughInterruptingSignals)
{
    struct sigaction action{};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction saved{};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);
    itimerval timer{};
    timer.it_interval.tv_usec = 2000;
    timer.it_value.tv_usec = 2000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);

    int status = 0;
    const int pid = CChildProcess::RunAndWait("/bin/sh", {"sh", "-c", "/bin/sleep 0.2; exit 5"}, &status);
    std::string output;
    const bool read = CChildProcess::RunAndRead("/bin/sh", {"sh", "-c", "/bin/sleep 0.2; echo done"}, &output);
    const auto outcome = CChildProcess::StartAndWait("/bin/sh", {"sh", "-c", "/bin/sleep 0.2"}, 20000);

    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &saved, nullptr);

    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_TRUE(read);
    EXPECT_EQ(output, "done\n");
    EXPECT_EQ(outcome, CChildProcess::Finished);
    EXPECT_FALSE(norvotest::hasChildren());
}

TEST(ChildProcessTest, FindOnPathTakesTheFirstRegularExecutableFile)
{
    TempDir first;
    TempDir second;
    ::mkdir(first.file("tool").c_str(), 0755);            // a folder is no program
    norvotest::writeFile(first.file("plain"), "x");        // nor is a file without x
    ::chmod(first.file("plain").c_str(), 0644);
    norvotest::writeFakeProgram(second.file("tool"));
    norvotest::writeFakeProgram(second.file("plain"));
    norvotest::writeFakeProgram(first.file("both"));
    norvotest::writeFakeProgram(second.file("both"));
    const std::string path = "::" + first.path() + "::" + second.path() + ":";
    norvotest::EnvGuard guard("PATH", path.c_str());

    struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"tool", second.file("tool")},
        {"plain", second.file("plain")},
        {"both", first.file("both")},
        {"absent", ""},
        {"", ""},
        {"/given/as/a/path", "/given/as/a/path"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(CChildProcess::FindOnPath(test.name), test.expected);
    }
    norvotest::EnvGuard unset("PATH", nullptr);
    EXPECT_EQ(CChildProcess::FindOnPath("tool"), "");
}

// Characters whose low byte is 0, or above Latin-1, survive as UTF-8.
TEST(ChildProcessTest, ProcessTextIsUtf8)
{
    EXPECT_EQ(CChildProcess::ToProcessText(CAtlString(L"Caf\u00e9.qlo")), "Caf\xC3\xA9.qlo");
    EXPECT_EQ(CChildProcess::ToProcessText(CAtlString(L"a\u0100b")), "a\xC4\x80" "b");
    EXPECT_EQ(CChildProcess::ToProcessText(CAtlString(L"\u6587")), "\xE6\x96\x87");
    EXPECT_EQ(CChildProcess::ToProcessText(CAtlString()), "");
}

}  // namespace
