#pragma once

// The discipline of the online page's child processes, the page checker
// (PageLayoutChecker.h) and the image decoder (PageImageDecoderChild.h),
// on the child's side; the window's side is CPageChildProcess. Each child
// works on what a hostile web server sent, so that whatever that does to
// it, it ends, within its limits, with an answer of its own:
//
// - it dies with the window (Begin, first thing in its main);
// - RLIMIT_CPU stops it as a last resort (Begin);
// - beyond what it needs to start, it may take only its memory limit of
//   address space (LimitAddressSpace); an allocation that fails there, or
//   a fatal signal once the limit holds, is the limit, and the child ends
//   with its out-of-memory answer. Under the sanitizers, whose allocators
//   reserve terabytes and report a failed allocation themselves, there is
//   no memory limit;
// - a CCpuWatchdog times each task by the working thread's own CPU clock,
//   so that a verdict does not depend on the machine's load, and ends the
//   child with its too-slow answer past the limit.
//
// Exactly one answer ends a task: the working thread's, the watchdog's or
// the out-of-memory one, whichever comes first (EndWith); the others never
// write. Answers go out with write(2) alone (Write), which allocates
// nothing.

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <ctime>
#include <thread>

namespace pagechild {

// Exit codes that every child shares; each child's own answers use others.
constexpr int kExitParentGone = 120;      // the window died before the child began
constexpr int kExitNoMemoryLimit = 121;   // the memory limit could not be set

// Whether the sanitizers are built in, so that no memory limit is set.
bool Sanitized();

// What the window passes every child after its own pid: the memory limit
// in bytes and the time limit in milliseconds.
struct SChildLimits
{
    qint64 memoryLimit;
    int timeLimitMs;
};

// The first thing in a child's main, before its application: the child
// dies with the window (DieWithParent), may use cpuSeconds of CPU time at
// most, should every other limit fail, and runs on the offscreen platform.
// Returns the limits the window passed, the defaults where it passed none
// (a time limit that is not positive is the default too; a memory limit
// that is not cannot be set).
SChildLimits Begin(int argc, char** argv, int cpuSeconds, qint64 defaultMemoryLimit, int defaultTimeLimitMs);

// Never outlives the window: the child is killed when its parent dies,
// and ends at once with kExitParentGone if its parent, whose pid the
// window passes (parentPid, as text), is gone already.
void DieWithParent(const char* parentPid);

// An answer that ends the child: writes what it has to say and _exit()s.
using EndAnswer = void (*)();

// Ends the child with answer, unless another answer is under way: then it
// waits for that one to end the process. For the out-of-memory paths and
// the watchdog; async-signal-safe where answer is.
[[noreturn]] void EndWith(EndAnswer answer);

// Limits the address space to what the process has now plus extra, and
// takes a failed allocation or a fatal signal from then on as out of
// memory, ending with outOfMemory. False if the limit cannot be set (the
// child must then refuse its work); true under the sanitizers, where it
// sets none. The environment variable kUnsettableLimitVariable, set to 1,
// makes it fail as if /proc could not be read: for the tests.
bool LimitAddressSpace(qint64 extra, EndAnswer outOfMemory);
constexpr char kUnsettableLimitVariable[] = "ENTRAVO_TEST_UNSETTABLE_MEMORY_LIMIT";

// Writes all of data to standard output with write(2) alone; false if the
// pipe is gone.
bool Write(const void* data, std::size_t length);
bool WriteLine(const char* text);

// Times tasks by the CPU clock of the thread that makes it (the working
// thread), from a thread of its own that the work cannot hold. A task may
// take stepLimitMs of that CPU time between steps and totalLimitMs in all;
// past either, the watchdog ends the child with tooSlow. Make it before the
// memory limit holds: its thread's stack is taken then. The watchdog's
// thread polls every few milliseconds, and is never joined: the child ends
// with _exit.
class CCpuWatchdog
{
public:
    explicit CCpuWatchdog(EndAnswer tooSlow);
    ~CCpuWatchdog();

    CCpuWatchdog(const CCpuWatchdog&) = delete;
    CCpuWatchdog& operator=(const CCpuWatchdog&) = delete;

    // From the working thread.
    void Arm(int stepLimitMs, int totalLimitMs);
    void Step();
    // The task is done within its limits; never returns if the watchdog
    // has just ended it, so that the caller's answer is never written.
    void Disarm();

    // The working thread's CPU time, in nanoseconds.
    qint64 CpuNs() const;

private:
    void watch();

    const EndAnswer m_tooSlow;
    clockid_t m_clock{};
    std::atomic<qint64> m_stepLimitNs{0};
    std::atomic<qint64> m_totalLimitNs{0};
    std::atomic<qint64> m_started{0};
    std::atomic<qint64> m_lastStep{0};
    std::thread m_thread;
};

} // namespace pagechild
