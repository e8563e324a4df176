/*
 * Supports tests of code that starts programs. writeFakeProgram writes /bin/sh scripts that log
 * their arguments and pid, FakeRecords reads those logs and ends leftover runs, and the free
 * functions inspect processes through /proc. A FakeRecords must exist before any fake runs: it
 * sets NORVO_FAKE_RECORDS through its EnvGuard, and a script finding that variable unset or empty
 * stops before writing anything. Each script writes its argument record first and its .done marker
 * second, and readers look only for .done files, so they never see a half-written record.
 */
#include "FakePrograms.h"

#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvotest {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for condition with a deadline, looking again every few milliseconds.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs)
{
    // The condition is checked before the deadline, so a timeout of 0 still checks once and a
    // condition met at the deadline counts; between checks it sleeps 5 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

char processState(int pid)
{
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    // /proc/<pid>/stat reads "pid (name) S ..." and the name may itself hold ')' or spaces, so the
    // state is the character two after the last ')'. For "123 (sh) S 1" that is 'S'. Text too
    // short for that, such as an empty read, gives 0.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return 0;
    return text[close + 2];
}

}  // namespace

void writeFakeProgram(const std::string& path, FakeBehaviour behaviour)
{
    std::ostringstream script;
    script << "#!/bin/sh\n"
              "# A fake program for tests: records its arguments and process id.\n";
    if (behaviour.lifetimeSeconds > 0) {
        // The sleeper starts before the trap, so that it never holds the
        // shell's trap (a TERM it took so before its exec would be lost and
        // leave it running), and the trap is set before the record that lets
        // a test end the program. It has none of the test's outputs, which
        // CTest reads to their end.
        script << "/bin/sleep " << behaviour.lifetimeSeconds << " </dev/null >/dev/null 2>&1 &\n"
               << "trap 'kill $! 2>/dev/null; exit 0' TERM\n";
    }
    script << "records=${NORVO_FAKE_RECORDS:?}\n"
              "name=${0##*/}\n"
              "printf '%s\\0' \"$0\" \"$@\" > \"$records/$name.$$\"\n"
              ": > \"$records/$name.$$.done\"\n";
    // wait $! keeps the shell alive as long as the sleeper, so the run lasts lifetimeSeconds
    // unless a TERM arrives.
    if (behaviour.lifetimeSeconds > 0)
        script << "wait $!\n";
    script << "exit " << behaviour.exitStatus << "\n";
    writeFile(path, script.str());
    // Mode 0755 lets the code under test execute the script.
    if (::chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("chmod failed: " + path);
}

EnvGuard::EnvGuard(const char* name, const char* value) : m_name(name)
{
    // The old value is copied into m_saved at once, because the pointer getenv returns may not
    // survive the setenv or unsetenv below.
    const char* old = std::getenv(name);
    m_hadValue = old != nullptr;
    if (old)
        m_saved = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

EnvGuard::~EnvGuard()
{
    if (m_hadValue)
        ::setenv(m_name.c_str(), m_saved.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

FakeRecords::FakeRecords(const std::string& folder)
    : m_folder(folder), m_variable("NORVO_FAKE_RECORDS", folder.c_str())
{
    std::filesystem::create_directories(folder);
}

FakeRecords::~FakeRecords()
{
    endAll();
}

std::vector<FakeRun> FakeRecords::allRuns() const
{
    return runs(std::string());
}

std::vector<FakeRun> FakeRecords::runs(const std::string& name) const
{
    namespace fs = std::filesystem;
    std::vector<FakeRun> found;
    std::error_code error;
    // The error_code overload makes a missing or unreadable folder yield no runs instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(m_folder, error)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".done";
        // Only .done markers count. For "fake.4321.done" the record is "fake.4321", and the last
        // dot splits it into name "fake" and pid 4321, so a name with dots such as "a.b.7" still
        // keeps "a.b".
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string record = file.substr(0, file.size() - suffix.size());
        const size_t dot = record.rfind('.');
        if (dot == std::string::npos)
            continue;
        if (!name.empty() && record.substr(0, dot) != name)
            continue;
        FakeRun run;
        run.pid = std::atoi(record.c_str() + dot + 1);
        const std::string bytes = readFile(m_folder + "/" + record);
        size_t start = 0;
        // The record is split at each NUL; any bytes after the last NUL are dropped.
        while (start < bytes.size()) {
            const size_t end = bytes.find('\0', start);
            if (end == std::string::npos)
                break;
            run.argv.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        found.push_back(run);
    }
    // Sorting by pid gives an order that does not depend on how the folder lists its entries.
    std::sort(found.begin(), found.end(),
              [](const FakeRun& a, const FakeRun& b) { return a.pid < b.pid; });
    return found;
}

bool FakeRecords::waitForRuns(const std::string& name, size_t count, int timeoutMs) const
{
    return waitUntil([&] { return runs(name).size() >= count; }, timeoutMs);
}

void FakeRecords::endAll(int timeoutMs)
{
    for (const FakeRun& run : allRuns()) {
        // pid > 0 matters: pid text that fails to parse gives 0, and kill(0, ...) would signal the
        // whole process group.
        if (run.pid > 0 && processAlive(run.pid)) {
            ::kill(run.pid, SIGTERM);
            waitForProcessGone(run.pid, timeoutMs);
        }
    }
}

bool processAlive(int pid)
{
    const char state = processState(pid);
    // 'Z' is a zombie and 'X' a dead process. 0 means the stat file could not be read, which is
    // taken as gone.
    return state != 0 && state != 'Z' && state != 'X';
}

bool waitForProcessGone(int pid, int timeoutMs)
{
    return waitUntil([&] { return !processAlive(pid); }, timeoutMs);
}

std::vector<std::pair<int, std::string>> openDescriptors(int pid)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<int, std::string>> descriptors;
    std::error_code error;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code linkError;
        // A link that cannot be read leaves an empty target instead of stopping the listing. The
        // pairs sort by descriptor number.
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        descriptors.emplace_back(std::atoi(entry.path().filename().c_str()), target.string());
    }
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

int processesMentioning(const std::string& text)
{
    namespace fs = std::filesystem;
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        // Entries of /proc that are not numbers parse to 0 and are skipped. This process counts
        // too if its own command line holds the text. cmdline separates arguments with NULs, and
        // the text is searched for in those raw bytes.
        const int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0 || !processAlive(pid))
            continue;
        // readFile, since a process that ends while it is read fails the
        // read (ESRCH), which a stream iterator throws out of the loop.
        const std::string line = readFile((entry.path() / "cmdline").string());
        if (line.find(text) != std::string::npos)
            ++count;
    }
    return count;
}

bool waitForNoProcessMentioning(const std::string& text, int timeoutMs)
{
    return waitUntil([&] { return processesMentioning(text) == 0; }, timeoutMs);
}

bool hasChildren()
{
    // With WNOHANG, waitid returns 0 as soon as any child exists, even one that has not changed
    // state, so the return value alone answers the question; info is zeroed but never read.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves any zombie in place; ECHILD means no child at all.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | WSTOPPED) == 0;
}

}  // namespace norvotest
