#ifndef MESSAGING_SOCKETEVENT_H
#define MESSAGING_SOCKETEVENT_H

// The poll interest of one socket, and the translation of poll results into
// the library's event flags. Creating it makes the descriptor non-blocking.

#include "messaging/WaitEvent.h"

class CSocketBase;

class CSocketEvent : public CSEventBase
{
public:
    static constexpr unsigned char CLOSE_EVENT = 1;  // interest POLLERR, POLLHUP
    static constexpr unsigned char READ_EVENT = 2;   // interest POLLIN, POLLPRI
    static constexpr unsigned char WRITE_EVENT = 4;  // interest POLLOUT
    static constexpr unsigned char ACCEPT_EVENT = 8; // interest POLLIN, POLLPRI
    static constexpr unsigned char ERROR_EVENT = 16; // reported alone

    // Without a socket, or for one without a descriptor, there is no handle.
    CSocketEvent(CSocketBase* socket, unsigned char flags);
    ~CSocketEvent() override;

    // Replaces the interest and clears the stored results.
    void EnableEvents(unsigned char flags);
    // Adds or removes the read interest alone, results left as they are.
    void SetReadInterest(bool on);
    // The same for the write interest.
    void SetWriteInterest(bool on);
    // The flags of the last reported result, which is cleared. POLLERR and
    // POLLNVAL (a descriptor that is not open) give ERROR_EVENT alone;
    // readable data gives READ_EVENT | ACCEPT_EVENT, for the caller to pick.
    unsigned char GetEventMask();

private:
    int m_fd;
};

#endif // MESSAGING_SOCKETEVENT_H
