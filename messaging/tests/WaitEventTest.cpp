#include "messaging/WaitEvent.h"

#include "messaging/ThreadBase.h"
#include "OpenDescriptors.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Whether a wait on the event alone returns at once.
bool WakesAWaiter(CWaitEvent& event)
{
    tagLINUX_EVENT_HANDLE* handles[] = {event.GetNativeEvent()};
    const int result = CThreadBase::WaitForEvents(handles, 1, 0);
    handles[0]->revents = 0;
    return result == 0;
}

TEST(WaitEventTest, ManualReset)
{
    CWaitEvent event;
    EXPECT_FALSE(event.IsSet());
    event.Set();
    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(WakesAWaiter(event));
    event.Reset(); // one Reset clears however many Sets
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(WakesAWaiter(event));
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    event.Set();
    EXPECT_TRUE(WakesAWaiter(event));

    CWaitEvent initiallySet(true);
    EXPECT_TRUE(initiallySet.IsSet());
}

TEST(WaitEventTest, HandleWatchesTheReadEnd)
{
    CWaitEvent event;
    tagLINUX_EVENT_HANDLE* handle = event.GetNativeEvent();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->events, 27u) << "POLLIN, POLLPRI, POLLERR and POLLHUP";
    EXPECT_EQ(handle->revents, 0);
    EXPECT_EQ(handle->pending, 0);
    EXPECT_TRUE(fcntl(handle->fd, F_GETFL) & O_NONBLOCK);
}

TEST(WaitEventTest, DescriptorsAreCloseOnExecAndClosedWithTheEvent)
{
    const std::set<int> before = OpenDescriptors();
    {
        CWaitEvent event;
        const std::set<int> opened = NewDescriptors(before);
        EXPECT_FALSE(opened.empty());
        for (int fd : opened)
            EXPECT_TRUE(IsCloseOnExec(fd)) << "descriptor " << fd;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(WaitEventTest, ConcurrentSetsAreClearedByOneReset)
{
    CWaitEvent event;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                event.Set();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(WakesAWaiter(event));
}

TEST(WaitEventTest, SetsAndResetsFromManyThreadsLeaveTheHandleAgreeingWithTheFlag)
{
    CWaitEvent event;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if ((i + t) % 2)
                    event.Set();
                else
                    event.Reset();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(WakesAWaiter(event), event.IsSet());
    event.Reset();
    EXPECT_FALSE(WakesAWaiter(event));
}

TEST(WaitEventTest, SetEventIsReportedUntilReset)
{
    CWaitEvent event(true);
    tagLINUX_EVENT_HANDLE* handles[] = {event.GetNativeEvent()};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(CThreadBase::WaitForEvents(handles, 1, 0xFFFFFFFF), 0);
        handles[0]->revents = 0;
    }
    event.Reset();
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 1, 0), CThreadBase::WAIT_TIMED_OUT);
}

TEST(WaitEventTest, SetFromAnotherThreadWakesTheWaiter)
{
    CWaitEvent event;
    tagLINUX_EVENT_HANDLE* handles[] = {event.GetNativeEvent()};
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 1, 0xFFFFFFFF), 0);
    setter.join();
}

// What the event's test hook has seen of one event: its setter held between
// the flag's turn and the write, and its destructor waiting for that write.
// Never freed: a run that fails leaves the setter held in it.
struct HookState
{
    std::mutex mutex;
    std::condition_variable changed;
    CWaitEvent* target = nullptr;
    bool setterHeld = false;
    bool releaseSetter = false;
    bool destructorWaits = false;
    bool destroyed = false;
};

HookState& Hook()
{
    static HookState* const state = new HookState();
    return *state;
}

void HoldTheSetter(CWaitEvent* event, CWaitEvent::TestPoint point)
{
    HookState& hook = Hook();
    std::unique_lock<std::mutex> lock(hook.mutex);
    if (event != hook.target)
        return;
    if (point == CWaitEvent::TestPoint::FlagTurned) {
        hook.setterHeld = true;
        hook.changed.notify_all();
        hook.changed.wait(lock, [&] { return hook.releaseSetter; });
    } else {
        hook.destructorWaits = true;
        hook.changed.notify_all();
    }
}

// A thread that sees the flag set may destroy the event while its setter is
// still on its way to the write: the destructor must wait for the write, or
// the write would go to whatever descriptor is opened next with the number.
// The hook holds the setter at the first moment another thread can see the
// flag set, right after its turn, so whatever lets the destructor know of the
// coming write must be in place by then. That place is what makes the test:
// held any later (after the count of setters, say), a setter that counted
// itself only after the turn would pass.
TEST(WaitEventTest, DestroyingAnEventSeenSetWaitsForItsSettersWrite)
{
    HookState& hook = Hook();
    CWaitEvent* event = new CWaitEvent();
    {
        std::lock_guard<std::mutex> lock(hook.mutex);
        hook.target = event;
        hook.setterHeld = hook.releaseSetter = hook.destructorWaits = hook.destroyed = false;
    }
    CWaitEvent::SetHookForTesting(HoldTheSetter);
    std::thread setter([event] { event->Set(); });
    std::unique_lock<std::mutex> lock(hook.mutex);
    ASSERT_TRUE(hook.changed.wait_for(lock, std::chrono::seconds(30), [&] { return hook.setterHeld; }));
    EXPECT_TRUE(event->IsSet());

    std::thread destroyer([event, &hook] {
        delete event;
        std::lock_guard<std::mutex> guard(hook.mutex);
        hook.destroyed = true;
        hook.changed.notify_all();
    });
    ASSERT_TRUE(hook.changed.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return hook.destructorWaits || hook.destroyed; }));
    if (hook.destroyed) {
        ADD_FAILURE() << "the descriptor was closed before the setter wrote to it";
        lock.unlock();
        CWaitEvent::SetHookForTesting(nullptr);
        destroyer.join();
        setter.detach(); // held for good: the event it would write to is gone
        return;
    }
    hook.releaseSetter = true;
    hook.changed.notify_all();
    lock.unlock();
    setter.join();
    destroyer.join();
    CWaitEvent::SetHookForTesting(nullptr);
    EXPECT_TRUE(hook.destroyed);
}

} // namespace
