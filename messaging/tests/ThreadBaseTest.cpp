/*
 * Tests CThreadBase's event wait and its thread life cycle. WaitForEvents takes an array of native
 * handles and returns the index of one ready handle, WAIT_TIMED_OUT or WAIT_ERROR. It keeps other
 * ready handles in their pending field for later calls, and the tests read revents and pending
 * directly, clearing revents between waits. The thread tests subclass CThreadBase with Run bodies
 * that block on StopEvent. They cover repeated Start, Stop and Join, a failed start, the base
 * destructor stopping a live thread, and a thread that joins and deletes itself.
 */
#include "messaging/ThreadBase.h"

#include "messaging/Exceptions.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr unsigned long FOREVER = 0xFFFFFFFF;

// Two of three handles are set. The lowest ready index, 1, is returned, and index 2 is kept in
// pending. After second is reset, the next wait still returns 2 from pending and clears it. Index
// 1 is then reported again, because a CWaitEvent stays set until Reset.
TEST(WaitForEventsTest, ReadyHandlesAreReportedOneByOneInListOrder)
{
    CWaitEvent first(true), second(true), idle;
    tagLINUX_EVENT_HANDLE* handles[] = {idle.GetNativeEvent(), first.GetNativeEvent(),
                                        second.GetNativeEvent()};

    ASSERT_EQ(CThreadBase::WaitForEvents(handles, 3, FOREVER), 1);
    EXPECT_TRUE(handles[1]->revents & POLLIN);
    EXPECT_TRUE(handles[2]->pending & POLLIN) << "kept for the next wait";
    // Cleared so that the checks after the next wait see only what that wait sets.
    handles[1]->revents = 0;

    // Reported from pending without polling: no longer ready, and the earlier
    // handle is ready again.
    second.Reset();
    ASSERT_EQ(CThreadBase::WaitForEvents(handles, 3, FOREVER), 2);
    EXPECT_TRUE(handles[2]->revents & POLLIN);
    EXPECT_EQ(handles[2]->pending, 0);
    handles[2]->revents = 0;

    ASSERT_EQ(CThreadBase::WaitForEvents(handles, 3, FOREVER), 1);
    first.Reset();
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 3, 0), CThreadBase::WAIT_TIMED_OUT);
}

TEST(WaitForEventsTest, TimesOutAtOnceWithTimeoutZero)
{
    CWaitEvent idle;
    tagLINUX_EVENT_HANDLE* handles[] = {idle.GetNativeEvent()};
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 1, 0), CThreadBase::WAIT_TIMED_OUT);
    // A short non-zero timeout also returns WAIT_TIMED_OUT, not an error.
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 1, 20), CThreadBase::WAIT_TIMED_OUT);
}

TEST(WaitForEventsTest, NullHandlesAreSkipped)
{
    CWaitEvent event(true);
    tagLINUX_EVENT_HANDLE* handles[] = {nullptr, event.GetNativeEvent()};
    // The null slot still counts toward the index, so the set event is reported as 1.
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 2, FOREVER), 1);
}

TEST(WaitForEventsTest, InvalidDescriptorIsReported)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    // Both pipe ends are closed, so fds[0] names no open descriptor. poll flags it POLLNVAL, and
    // the wait reports index 0 rather than an error.
    tagLINUX_EVENT_HANDLE closed{fds[0], POLLIN, 0, 0};
    tagLINUX_EVENT_HANDLE* handles[] = {&closed};
    ASSERT_EQ(CThreadBase::WaitForEvents(handles, 1, FOREVER), 0);
    EXPECT_TRUE(closed.revents & POLLNVAL);
}

TEST(WaitForEventsTest, PollFailureIsAWaitError)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit drops, so it can be raised back to the saved value without privilege.
    low.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // More records than descriptors may exist: poll refuses with EINVAL.
    std::vector<tagLINUX_EVENT_HANDLE*> handles(100, nullptr);
    const int result = CThreadBase::WaitForEvents(handles.data(), handles.size(), FOREVER);
    // Restored before any expectation, so a failure cannot leave later tests with the lowered
    // limit.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, CThreadBase::WAIT_ERROR);
}

std::atomic<int> signalsSeen_G{0};
void CountSignal(int)
{
    ++signalsSeen_G;
}

// Without SA_RESTART, the signal makes poll fail with EINTR. The wait must start again rather than
// return, and it returns 0 only after the event is set.
TEST(WaitForEventsTest, InterruptedWaitGoesOnWaiting)
{
    struct sigaction action{};
    action.sa_handler = CountSignal; // no SA_RESTART: poll fails with EINTR
    struct sigaction saved{};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    CWaitEvent wake;
    std::atomic<int> result{-100};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        tagLINUX_EVENT_HANDLE* handles[] = {wake.GetNativeEvent()};
        waiting = true;
        result = CThreadBase::WaitForEvents(handles, 1, FOREVER);
    });
    // The flag is set just before the wait starts, so early signals may arrive before poll; the
    // loop keeps sending until three have been handled.
    while (!waiting)
        std::this_thread::yield();
    // Interrupt until a signal has certainly been taken by the waiter.
    while (signalsSeen_G < 3) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    // The waiter stores a result only when WaitForEvents returns, so the -100 seed shows that it
    // is still waiting.
    EXPECT_EQ(result, -100) << "a signal must not end the wait";
    wake.Set();
    waiter.join();
    EXPECT_EQ(result, 0);
    sigaction(SIGUSR1, &saved, nullptr);
}

// Runs until stopped, counting its runs.
class CStoppableThread : public CThreadBase
{
public:
    explicit CStoppableThread(std::atomic<int>* runs) : m_runs(runs) {}
    // Stops and joins while m_runs is still valid, because Run uses it.
    ~CStoppableThread() override
    {
        Stop();
        Join();
    }
    // Counts the run and then blocks on the stop event, so Run returns only after Stop.
    void Run() override
    {
        ++*m_runs;
        tagLINUX_EVENT_HANDLE* handles[] = {StopEvent().GetNativeEvent()};
        CThreadBase::WaitForEvents(handles, 1, 0xFFFFFFFF);
    }

private:
    std::atomic<int>* m_runs;
};

// Stop sets the event Run waits on, and Join returns once Run has finished; the repeated calls
// check that each one accepts the state the first call left.
TEST(ThreadBaseTest, StartStopJoin)
{
    std::atomic<int> runs{0};
    CStoppableThread thread(&runs);
    thread.Start();
    thread.Start();
    thread.Stop();
    thread.Join();
    thread.Join();
    EXPECT_EQ(runs, 1) << "Start on a running thread does nothing";
}

// Stop and Join, called directly and again from the destructor, must return at once on a thread
// that never started.
TEST(ThreadBaseTest, NeverStartedThreadIsNeitherStoppedNorJoined)
{
    std::atomic<int> runs{0};
    {
        CStoppableThread thread(&runs);
        thread.Stop();
        thread.Join();
    }
    EXPECT_EQ(runs, 0);
}

TEST(ThreadBaseTest, FailedStartThrowsAndLeavesTheThreadNotRunning)
{
    // Root may create threads beyond any limit: the child drops to nobody,
    // whose process limit of 1 it already fills.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit one{1, 1};
        // Exit code 10 marks an environment where the child cannot switch user or set the limit;
        // the parent then skips the test instead of failing it.
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(10);
        std::atomic<int> runs{0};
        int code = 1;
        {
            CStoppableThread thread(&runs);
            try {
                thread.Start();
            } catch (CSocketLibException& exception) {
                // Exit code 0 requires the exception's error code to be 0; any other code gives
                // exit code 2.
                code = exception.GetErrorCode() == 0 ? 0 : 2;
            }
        } // not running: the destructor must not join
        // Exit code 3 if Run ran despite the failed start; otherwise the code chosen in the catch
        // block.
        _exit(runs == 0 ? code : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no exception, 2: wrong code, 3: Run ran";
}

// Waits on the stop event through the base only, so the base's destructor
// is what stops and joins it.
class CBaseStoppedThread : public CThreadBase
{
public:
    explicit CBaseStoppedThread(CWaitEvent* started) : m_started(started) {}
    // Sets started before blocking, so the test knows Run has begun. finished is static so it can
    // be read after the object is gone.
    void Run() override
    {
        m_started->Set();
        tagLINUX_EVENT_HANDLE* handles[] = {StopEvent().GetNativeEvent()};
        CThreadBase::WaitForEvents(handles, 1, 0xFFFFFFFF);
        finished = true;
    }
    static std::atomic<bool> finished;

private:
    CWaitEvent* m_started;
};
std::atomic<bool> CBaseStoppedThread::finished{false};

TEST(ThreadBaseTest, DestructorStopsAndJoins)
{
    {
        CWaitEvent started;
        CBaseStoppedThread thread(&started);
        thread.Start();
        // Run must have been entered before the derived part goes.
        tagLINUX_EVENT_HANDLE* handles[] = {started.GetNativeEvent()};
        ASSERT_EQ(CThreadBase::WaitForEvents(handles, 1, FOREVER), 0);
    }
    // finished becomes true only when Run returns after the stop event, so this shows that the
    // base destructor stopped the thread and waited for it.
    EXPECT_TRUE(CBaseStoppedThread::finished);
}

// Joins itself, then deletes itself: neither may deadlock.
class CSelfJoiningThread : public CThreadBase
{
public:
    explicit CSelfJoiningThread(CWaitEvent* done) : m_done(done) {}
    // Join from the thread itself must return at once. The event pointer is copied before delete
    // this, because the member is gone afterwards, and the event is set last.
    void Run() override
    {
        Join();
        CWaitEvent* done = m_done;
        delete this;
        done->Set();
    }

private:
    CWaitEvent* m_done;
};

TEST(ThreadBaseTest, ThreadNeverJoinsItself)
{
    CWaitEvent done;
    (new CSelfJoiningThread(&done))->Start();
    tagLINUX_EVENT_HANDLE* handles[] = {done.GetNativeEvent()};
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 1, FOREVER), 0);
}

} // namespace
