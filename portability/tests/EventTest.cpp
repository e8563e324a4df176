/*
 * Tests a pipe-backed emulation of Win32 event handles. CreateEvent returns a WIN32_HANDLE record
 * whose readEnd and writeEnd the tests reach through record(), and SetEvent, ResetEvent,
 * WaitForSingleObject and CloseHandle act on that record. The cases cover auto-reset and
 * manual-reset consumption, null handles, the flags on the pipe ends, and how long a timed-out
 * wait lasts. They also cover wakes from another thread, many unconsumed signals, a descriptor
 * numbered above select's limit, one waiter released per signal, and the counted-pipe, plain-pipe
 * and descriptor handle kinds built by hand.
 */
#include "portability/Event.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Gives a test the record behind a handle so it can read or replace the descriptors; the handle
// must point at a WIN32_HANDLE.
WIN32_HANDLE* record(HANDLE handle)
{
    return static_cast<WIN32_HANDLE*>(handle);
}

// Closes the handle at the end of a test.
struct EventScope {
    explicit EventScope(HANDLE h) : handle(h) {}
    // The null check keeps a failed CreateEvent, which ASSERT_NE has already reported, from
    // reaching CloseHandle.
    ~EventScope()
    {
        if (handle)
            CloseHandle(handle);
    }
    HANDLE handle;
};

const DWORD kLongWait = 30000;  // generous: only reached when something is broken

}  // namespace

TEST(Event, AutoResetCountsPendingSignalsAsOne)
{
    // The arguments are attributes, manual reset, initial state and name, so this is an auto-reset
    // event that starts clear. Two SetEvent calls before any wait collapse into one signal, so the
    // second zero-timeout wait times out.
    EventScope event(CreateEvent(nullptr, false, false, nullptr));
    ASSERT_NE(nullptr, event.handle);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.handle, 0));
    EXPECT_TRUE(SetEvent(event.handle));
    EXPECT_TRUE(SetEvent(event.handle));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.handle, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.handle, 0));
}

TEST(Event, ManualResetStaysSignalledUntilReset)
{
    // Manual reset and initially signalled: waits do not consume the signal, so all five
    // zero-timeout waits succeed until ResetEvent clears it.
    EventScope event(CreateEvent(nullptr, true, true, nullptr));
    ASSERT_NE(nullptr, event.handle);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.handle, 0));
    EXPECT_TRUE(SetEvent(event.handle));
    EXPECT_TRUE(ResetEvent(event.handle));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.handle, 0));
    EXPECT_TRUE(ResetEvent(event.handle));  // resetting a clear event is fine
}

TEST(Event, InitialStateSignals)
{
    // Auto-reset and initially signalled, with a name given: the first wait consumes the initial
    // signal just as it would one from SetEvent.
    EventScope event(CreateEvent(nullptr, false, true, L"ignored name"));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.handle, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.handle, 0));
}

TEST(Event, NullHandleFails)
{
    // Each call on a null handle must report failure, and the wait must answer WAIT_FAILED rather
    // than WAIT_TIMEOUT.
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, 0));
}

TEST(Event, PipeEndsAreNonBlockingAndCloseOnExec)
{
    EventScope event(CreateEvent(nullptr, false, false, nullptr));
    // O_NONBLOCK keeps a write to a full pipe or a read from an empty one from blocking.
    // FD_CLOEXEC closes both ends in any program this process execs, so children do not inherit
    // them.
    for (int fd : {record(event.handle)->readEnd, record(event.handle)->writeEnd}) {
        SCOPED_TRACE(fd);
        EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
}

TEST(Event, TimedOutWaitLastsAtLeastTheTimeout)
{
    EventScope event(CreateEvent(nullptr, false, false, nullptr));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.handle, 150));
    // The steady clock is not moved by wall-clock changes, so this checks that the wait did not
    // return before its 150 ms had passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST(Event, WaiterWakesWhenAnotherThreadSignals)
{
    EventScope event(CreateEvent(nullptr, false, false, nullptr));
    // The signaller may run before or after the wait begins. An auto-reset event keeps an
    // unconsumed signal, so both orders end in WAIT_OBJECT_0.
    std::thread signaller([&] { SetEvent(event.handle); });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.handle, kLongWait));
    signaller.join();
}

// Many SetEvent calls that no wait consumes fill the pipe; the writer must
// neither block (holding the lock) nor report failure.
TEST(Event, SeventyThousandSignalsWithoutAWaiterDoNotHang)
{
    // A child process keeps a hang inside SetEvent from stopping the whole test run. Each return
    // value from 1 to 4 names the step that failed. 70000 is more than the 65536-byte default
    // capacity of a Linux pipe.
    const int code = norvotest::runInChild([] {
        HANDLE event = CreateEvent(nullptr, false, false, nullptr);
        for (int i = 0; i < 70000; ++i) {
            if (!SetEvent(event))
                return 1;
        }
        // However full the pipe got, all the signals still count as one: one wait succeeds and the
        // next times out.
        if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
            return 2;
        if (WaitForSingleObject(event, 0) != WAIT_TIMEOUT)
            return 3;
        return CloseHandle(event) ? 0 : 4;
    }, 120);
    EXPECT_EQ(0, code);
}

// Descriptor numbers of 1024 and above are out of reach of select's fixed
// set; the messaging library can push descriptors that high.
TEST(Event, DescriptorAbove1024Works)
{
    struct rlimit limit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    // A descriptor number must be below RLIMIT_NOFILE, so the soft limit is raised to 1501 to
    // allow descriptor 1500. The test is skipped when the hard limit forbids that.
    if (limit.rlim_cur <= 1500) {
        if (limit.rlim_max <= 1500)
            GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = 1501;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
    }
    EventScope event(CreateEvent(nullptr, false, false, nullptr));
    WIN32_HANDLE* h = record(event.handle);
    // dup3 places the read end at 1500 with close-on-exec. O_NONBLOCK is a file status flag shared
    // by duplicates, so the copy stays non-blocking. The record then points at 1500 and the old
    // number is closed.
    ASSERT_EQ(1500, ::dup3(h->readEnd, 1500, O_CLOEXEC));
    ::close(h->readEnd);
    h->readEnd = 1500;

    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.handle, 0));
    std::thread signaller([&] { SetEvent(event.handle); });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.handle, kLongWait));
    signaller.join();
    // The previous wait consumed the signal, so a short wait now times out.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event.handle, 10));
}

// Each signal releases exactly one of several waiters.
TEST(Event, OneSignalReleasesOneWaiter)
{
    EventScope event(CreateEvent(nullptr, false, false, nullptr));
    const int waiters = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;
    int failures = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) {
        threads.emplace_back([&] {
            const DWORD result = WaitForSingleObject(event.handle, kLongWait);
            std::lock_guard<std::mutex> lock(mutex);
            if (result == WAIT_OBJECT_0)
                ++released;
            else
                ++failures;
            changed.notify_all();
        });
    }
    // Signals go one at a time, and after each one the loop waits until released rises; the lock
    // is dropped around SetEvent so waiters can update the counts. If one signal freed two
    // waiters, released would reach 4 after only 3 calls and setCalls would end at 3.
    int setCalls = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (released < waiters && failures == 0) {
            const int before = released;
            lock.unlock();
            SetEvent(event.handle);
            ++setCalls;
            lock.lock();
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return released > before || failures > 0; }));
        }
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, failures);
    EXPECT_EQ(waiters, released);
    EXPECT_EQ(waiters, setCalls);  // no signal released two waiters
}

TEST(Event, OtherHandleKinds)
{
    // A counted pipe hands out as many signals as its count says.
    int ends[2];
    // A counted pipe holding two bytes with count 2: each wait consumes one, count falls to 0, and
    // the third wait times out.
    ASSERT_EQ(0, ::pipe2(ends, O_NONBLOCK | O_CLOEXEC));
    ASSERT_EQ(2, ::write(ends[1], "11", 2));
    // A handle built by hand needs the type, pipe ends and lock filled in and the mutex
    // initialised. The test does not touch a record again after CloseHandle.
    WIN32_HANDLE* counted = new WIN32_HANDLE();
    counted->type = WIN32_HANDLE_COUNTED_PIPE;
    counted->readEnd = ends[0];
    counted->writeEnd = ends[1];
    counted->count = 2;
    pthread_mutex_init(&counted->lock, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(counted, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(counted, 0));
    EXPECT_EQ(0, counted->count);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(counted, 0));
    EXPECT_TRUE(CloseHandle(counted));

    // A plain pipe is signalled while readable and is not consumed.
    ASSERT_EQ(0, ::pipe2(ends, O_NONBLOCK | O_CLOEXEC));
    WIN32_HANDLE* plain = new WIN32_HANDLE();
    plain->type = WIN32_HANDLE_PIPE;
    plain->readEnd = ends[0];
    plain->writeEnd = ends[1];
    pthread_mutex_init(&plain->lock, nullptr);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(plain, 0));
    ASSERT_EQ(1, ::write(ends[1], "1", 1));
    // Both waits succeed because waiting on a plain pipe never reads its byte.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(plain, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(plain, 0));
    EXPECT_TRUE(CloseHandle(plain));

    // A descriptor handle is always signalled and owns its descriptor.
    WIN32_HANDLE* descriptor = new WIN32_HANDLE();
    descriptor->type = WIN32_HANDLE_DESCRIPTOR;
    // The descriptor kind keeps its number in a malloc'd int32_t. CloseHandle must close that
    // descriptor, which the final fcntl checks by failing on the saved number.
    descriptor->descriptor = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
    *descriptor->descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int fd = *descriptor->descriptor;
    pthread_mutex_init(&descriptor->lock, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(descriptor, kLongWait));
    EXPECT_TRUE(CloseHandle(descriptor));
    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));  // closed
}
