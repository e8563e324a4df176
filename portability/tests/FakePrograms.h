#ifndef NORVO_PORTABILITY_TESTS_FAKEPROGRAMS_H
#define NORVO_PORTABILITY_TESTS_FAKEPROGRAMS_H

// Fake programs for tests of code that starts programs: small /bin/sh scripts
// that record how they were started and stay alive as long as the test says.
//
// Each run of a fake writes its argument vector ($0 first, NUL-separated) to
// "<records>/<name>.<pid>" and then creates "<records>/<name>.<pid>.done",
// where <records> is the folder named by the environment variable
// NORVO_FAKE_RECORDS (set by FakeRecords). The script never execs, so the
// process list shows "/bin/sh <its path> <arguments>" while it lives.

#include <string>
#include <vector>

namespace norvotest {

// One run of a fake program.
struct FakeRun {
    int pid = 0;
    std::vector<std::string> argv;  // argv[0] is the script's path
};

struct FakeBehaviour {
    int lifetimeSeconds = 0;  // 0: ends at once; a TERM ends it early
    int exitStatus = 0;
};

// Writes an executable fake program at path (folders must exist).
void writeFakeProgram(const std::string& path, FakeBehaviour behaviour = {});

// Sets or unsets an environment variable for its lifetime.
class EnvGuard
{
public:
    EnvGuard(const char* name, const char* value);  // null value: unset
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name;
    bool m_hadValue;
    std::string m_saved;
};

// The records folder of the fake programs, with NORVO_FAKE_RECORDS pointing at
// it. Ends the runs it has seen that are still alive when it goes.
class FakeRecords
{
public:
    explicit FakeRecords(const std::string& folder);
    ~FakeRecords();
    FakeRecords(const FakeRecords&) = delete;
    FakeRecords& operator=(const FakeRecords&) = delete;

    // The finished records of the program called name, oldest pid first.
    std::vector<FakeRun> runs(const std::string& name) const;
    // Waits up to timeoutMs for at least count records of name.
    bool waitForRuns(const std::string& name, size_t count, int timeoutMs = 20000) const;
    // The records of every fake, whatever its name.
    std::vector<FakeRun> allRuns() const;
    // Ends (TERM) every recorded run still alive and waits up to timeoutMs for them.
    void endAll(int timeoutMs = 10000);

private:
    std::string m_folder;
    EnvGuard m_variable;
};

// Whether a process of that id exists and is not a zombie.
bool processAlive(int pid);
// Waits up to timeoutMs for the process to be gone (or a zombie).
bool waitForProcessGone(int pid, int timeoutMs = 10000);
// The descriptors open in process pid, with what each links to.
std::vector<std::pair<int, std::string>> openDescriptors(int pid);
// Live processes whose command line holds text. Read straight after a start
// returns, it counts what the start made: an exec has happened by then, or
// the forked shell's own command line still holds the text.
int processesMentioning(const std::string& text);
bool waitForNoProcessMentioning(const std::string& text, int timeoutMs = 20000);
// Whether this process has any child, running or zombie.
bool hasChildren();

}  // namespace norvotest

#endif
