#include "messaging/WaitEvent.h"

#include "messaging/Exceptions.h"
#include "messaging/SanitizerAnnotations.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::atomic<CWaitEvent::TestHook> g_testHook{nullptr};

void CallTestHook(CWaitEvent* event, CWaitEvent::TestPoint point)
{
    if (const CWaitEvent::TestHook hook = g_testHook.load(std::memory_order_relaxed))
        hook(event, point);
}

} // namespace

CSEventBase::~CSEventBase()
{
    m_handle = nullptr;
}

CWaitEvent::CWaitEvent(bool initiallySet)
{
    // Close-on-exec: a program the suite starts must not inherit it. Each
    // read takes one count: a Reset undoes exactly the Set it pairs with.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (fd < 0)
        throw CSystemException();
    SetNativeEvent(new tagLINUX_EVENT_HANDLE{fd, POLLIN | POLLPRI | POLLERR | POLLHUP, 0, 0});
    if (initiallySet)
        Set();
}

CWaitEvent::~CWaitEvent()
{
    // A thread that has seen a Set's turn may end the event while the setter
    // is still on its way to its write.
    if (m_settersWriting.load(std::memory_order_acquire) > 0) {
        CallTestHook(this, TestPoint::DestructorWaits);
        while (m_settersWriting.load(std::memory_order_acquire) > 0)
            sched_yield();
    }
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (handle) {
        close(handle->fd);
        delete handle;
        SetNativeEvent(nullptr);
    }
}

void CWaitEvent::Set()
{
    // The flag's turns from clear to set and back alternate, one count
    // written for each turn to set and read for each turn back, so the
    // descriptor is readable exactly while the flag is set, once every
    // write has landed.
    if (m_set.load(std::memory_order_acquire))
        return;
    // Counted before the flag turns: whoever sees the turn and then destroys
    // the event finds the write still to come, and waits for it.
    m_settersWriting.fetch_add(1, std::memory_order_relaxed);
    if (m_set.exchange(true, std::memory_order_acq_rel)) {
        m_settersWriting.fetch_sub(1, std::memory_order_release);
        return;
    }
    CallTestHook(this, TestPoint::FlagTurned);
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    AnnotateSignalled(handle);
    const std::uint64_t one = 1;
    while (write(handle->fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    m_settersWriting.fetch_sub(1, std::memory_order_release);
}

void CWaitEvent::Reset()
{
    if (!m_set.load(std::memory_order_acquire) || !m_set.exchange(false, std::memory_order_acq_rel))
        return;
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    std::uint64_t count = 0;
    // The Set this Reset pairs with may not have written yet: its count is
    // on its way (a system call away), and it is this Reset's to take.
    while (read(handle->fd, &count, sizeof(count)) < 0) {
        if (errno == EAGAIN)
            sched_yield();
        else if (errno != EINTR)
            return;
    }
}

void CWaitEvent::SetHookForTesting(TestHook hook)
{
    g_testHook.store(hook);
}

bool CWaitEvent::IsSet()
{
    return m_set.load(std::memory_order_acquire);
}
