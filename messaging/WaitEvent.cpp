#include "messaging/WaitEvent.h"

#include "messaging/Exceptions.h"
#include "messaging/SanitizerAnnotations.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

CSEventBase::~CSEventBase()
{
    m_handle = nullptr;
}

CWaitEvent::CWaitEvent(bool initiallySet)
{
    int fds[2];
    // Close-on-exec: a program the suite starts must not inherit the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw CSystemException();
    if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
        CSystemException failure;
        close(fds[0]);
        close(fds[1]);
        throw failure;
    }
    m_writeFd = fds[1];
    SetNativeEvent(new tagLINUX_EVENT_HANDLE{fds[0], POLLIN | POLLPRI | POLLERR | POLLHUP, 0, 0});
    if (initiallySet)
        Set();
}

CWaitEvent::~CWaitEvent()
{
    CCriticalSectionProtectScope guard(&m_lock);
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (handle) {
        close(handle->fd);
        close(m_writeFd);
        m_writeFd = -1;
        delete handle;
        SetNativeEvent(nullptr);
    }
}

void CWaitEvent::Set()
{
    CCriticalSectionProtectScope guard(&m_lock);
    if (!GetNativeEvent() || IsSet())
        return;
    AnnotateSignalled(GetNativeEvent());
    while (write(m_writeFd, "1", 1) < 0 && errno == EINTR) {
    }
}

void CWaitEvent::Reset()
{
    CCriticalSectionProtectScope guard(&m_lock);
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (!handle)
        return;
    char byte;
    for (;;) {
        const ssize_t result = read(handle->fd, &byte, 1);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 1)
            break;
    }
}

bool CWaitEvent::IsSet()
{
    CCriticalSectionProtectScope guard(&m_lock);
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (!handle)
        return false;
    pollfd record{handle->fd, POLLIN, 0};
    int result;
    while ((result = poll(&record, 1, 0)) < 0 && errno == EINTR) {
    }
    return result > 0;
}
