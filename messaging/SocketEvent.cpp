/*
 * Keeps one socket's poll interest and its reported results in a native handle, and translates
 * between them and CSocketEvent's flags. The constructor makes the descriptor non-blocking and
 * sets the first interest. The setters edit only the interest, and GetEventMask reads the stored
 * results, then clears them.
 */
#include "messaging/SocketEvent.h"

#include "messaging/Sockets.h"

#include <fcntl.h>
#include <poll.h>

CSocketEvent::CSocketEvent(CSocketBase* socket, unsigned char flags)
    : m_fd(socket ? socket->GetDescriptor() : -1)
{
    if (m_fd < 0)
        return;
    SetNativeEvent(new tagLINUX_EVENT_HANDLE{m_fd, 0, 0, 0});
    // F_SETFL replaces every file status flag with O_NONBLOCK alone.
    fcntl(m_fd, F_SETFL, O_NONBLOCK);
    EnableEvents(flags);
}

CSocketEvent::~CSocketEvent()
{
    delete GetNativeEvent();
    SetNativeEvent(nullptr);
}

void CSocketEvent::EnableEvents(unsigned char flags)
{
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (!handle)
        return;
    unsigned int events = 0;
    // READ_EVENT and ACCEPT_EVENT share POLLIN and POLLPRI, so either one turns both on.
    if (flags & (READ_EVENT | ACCEPT_EVENT))
        events |= POLLIN | POLLPRI;
    if (flags & WRITE_EVENT)
        events |= POLLOUT;
    if (flags & CLOSE_EVENT)
        events |= POLLERR | POLLHUP;
    handle->events = events;
    handle->revents = 0;
    handle->pending = 0;
}

void CSocketEvent::SetReadInterest(bool on)
{
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (!handle)
        return;
    if (on)
        handle->events |= POLLIN | POLLPRI;
    else
        handle->events &= ~static_cast<unsigned int>(POLLIN | POLLPRI);
}

void CSocketEvent::SetWriteInterest(bool on)
{
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (!handle)
        return;
    if (on)
        handle->events |= POLLOUT;
    else
        handle->events &= ~static_cast<unsigned int>(POLLOUT);
}

unsigned char CSocketEvent::GetEventMask()
{
    tagLINUX_EVENT_HANDLE* handle = GetNativeEvent();
    if (!handle)
        return 0;
    const unsigned short result = handle->revents;
    // Cleared as it is read, so each result is reported once.
    handle->revents = 0;
    // An invalid descriptor would otherwise wake every wait with nothing to do.
    if (result & (POLLERR | POLLNVAL))
        return ERROR_EVENT;
    unsigned char flags = 0;
    if (result & POLLHUP)
        flags |= CLOSE_EVENT;
    if (result & (POLLIN | POLLPRI))
        flags |= READ_EVENT | ACCEPT_EVENT;
    if (result & POLLOUT)
        flags |= WRITE_EVENT;
    return flags;
}
