#ifndef MESSAGING_TESTS_THREADSTATE_H
#define MESSAGING_TESTS_THREADSTATE_H

// Whether a thread of this process is asleep in a given system call, as the
// kernel reports it: for "has not returned yet" checks, which then wait until
// the call under test is blocked in its wait (or has returned), not for a
// guessed time.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

inline pid_t CurrentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The system call that thread `tid` sleeps in, or -1 while it runs (or has
// ended). A futex wait counts only as a lock's wait (a private FUTEX_WAIT, as
// a contended mutex makes): joining a thread also sleeps in a futex, briefly.
inline long BlockingSystemCall(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number, address, operation;
    if (!(file >> number >> address >> operation) || number.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const long call = std::stol(number);
    if (call == SYS_futex && std::stoul(operation, nullptr, 16) != (FUTEX_WAIT | FUTEX_PRIVATE_FLAG))
        return -1;
    return call;
}

// The system calls that the library's event waits sleep in, and its locks.
inline std::vector<long> EventWaitCalls()
{
#ifdef SYS_poll
    return {SYS_poll, SYS_ppoll};
#else
    return {SYS_ppoll};
#endif
}

inline std::vector<long> LockWaitCalls()
{
    return {SYS_futex};
}

// Runs `call` on a thread of its own, which the destructor joins (so whatever
// holds the call must be released first).
class BlockingCall
{
public:
    explicit BlockingCall(std::function<void()> call)
        : m_thread([this, call = std::move(call)] {
              m_tid = CurrentThreadId();
              call();
              m_returned = true;
          })
    {
    }
    ~BlockingCall() { Join(); }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // True once the call sleeps in one of `calls` without having returned;
    // false when it returned first or the deadline passed.
    bool BlocksIn(const std::vector<long>& calls, int timeoutMs = 10000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_returned && std::chrono::steady_clock::now() < end) {
            const pid_t tid = m_tid;
            if (tid != 0 && std::find(calls.begin(), calls.end(), BlockingSystemCall(tid)) != calls.end())
                return !m_returned;
            std::this_thread::yield();
        }
        return false;
    }

    bool HasReturned() const { return m_returned; }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_returned{false};
    std::thread m_thread;
};

#endif // MESSAGING_TESTS_THREADSTATE_H
