#include "messaging/WaitEvent.h"

#include "messaging/Exceptions.h"
#include "messaging/SanitizerAnnotations.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

CSEventBase::~CSEventBase()
{
    m_handle = nullptr;
}

CWaitEvent::CWaitEvent(bool initiallySet)
{
    // Close-on-exec: a program the suite starts must not inherit it.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        throw CSystemException();
    SetNativeEvent(new tagLINUX_EVENT_HANDLE{fd, POLLIN | POLLPRI | POLLERR | POLLHUP, 0, 0});
    if (initiallySet)
        Set();
}

CWaitEvent::~CWaitEvent()
{
    CCriticalSectionProtectScope guard(&m_lock);
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (handle) {
        close(handle->fd);
        delete handle;
        SetNativeEvent(nullptr);
    }
}

void CWaitEvent::Set()
{
    if (m_set.load(std::memory_order_acquire))
        return; // the set event is readable already
    CCriticalSectionProtectScope guard(&m_lock);
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (!handle || m_set.load(std::memory_order_relaxed))
        return;
    AnnotateSignalled(handle);
    // The flag first: a woken thread's Reset that found it clear would leave
    // the descriptor readable, and the thread would wake again at once.
    m_set.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    while (write(handle->fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void CWaitEvent::Reset()
{
    if (!m_set.load(std::memory_order_acquire))
        return;
    CCriticalSectionProtectScope guard(&m_lock);
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (!handle || !m_set.load(std::memory_order_relaxed))
        return;
    // One read takes the whole count.
    std::uint64_t count = 0;
    while (read(handle->fd, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
    m_set.store(false, std::memory_order_release);
}

bool CWaitEvent::IsSet()
{
    return m_set.load(std::memory_order_acquire);
}
