#ifndef MESSAGING_SOCKETS_H
#define MESSAGING_SOCKETS_H

// Thin classes over IPv4 BSD sockets: a base that owns one descriptor and
// its poll interest, a listening stream socket, a connecting stream socket,
// a datagram socket and a multicast datagram socket.
//
// - Every descriptor is close-on-exec: programs the suite starts must not
//   inherit a listening socket and keep accepting connections nobody serves.
// - Sockets are non-blocking once their event exists (SetNonBlockingMode);
//   connecting happens before, in blocking mode.
// - Construction and connection failures throw CSocketException with errno;
//   Read, Write, SendTo, ReadFrom and Accept report by result and errno.
//   Every operation on a socket without a descriptor returns -1 (0 for
//   GetBoundPort) without a system call.
// - A socket is used by one thread at a time; there are no locks.

#include <netinet/in.h>

#include <cstdint>

class CSocketEvent;
struct iovec;

class CSocketBase
{
public:
    static constexpr const char* LOCALHOST_ADDRESS = "127.0.0.1";

    // Opens a socket (close-on-exec); noDelay switches on TCP_NODELAY.
    CSocketBase(int domain, int type, int protocol, bool noDelay);
    // Wraps an existing descriptor, such as an accepted connection.
    explicit CSocketBase(int descriptor);
    // Deletes the event, then closes the descriptor.
    virtual ~CSocketBase();

    CSocketBase(const CSocketBase&) = delete;
    CSocketBase& operator=(const CSocketBase&) = delete;

    // -1 when there is no descriptor, else the result of close.
    virtual int Close();
    // Creates the event once, interest CLOSE, READ and WRITE, which makes the
    // descriptor non-blocking. True when the event has a handle.
    virtual bool SetNonBlockingMode();
    // One recv.
    virtual int Read(char* buffer, int length);
    // One send with MSG_NOSIGNAL; the write interest then follows the result
    // (ResetLinuxSocketWriteEvent).
    virtual int Write(const char* buffer, int length);
    // One sendmsg of the pieces in order, with MSG_NOSIGNAL; the write
    // interest follows the result as for Write.
    virtual int WriteVector(const iovec* pieces, int count);
    // One sendmsg of the pieces in order, with MSG_NOSIGNAL, that leaves the
    // poll interest alone, so that a thread other than the one that polls
    // the socket may write.
    virtual int SendVector(const iovec* pieces, int count);

    int GetDescriptor() const { return m_fd; }
    // Null until SetNonBlockingMode.
    CSocketEvent* GetSocketEvent() const { return m_event; }

    // The IPv4 address in network byte order: numeric text is parsed without
    // any lookup, other names are resolved with getaddrinfo (thread-safe);
    // 0xFFFFFFFF when the host is null or does not resolve.
    static uint32_t GetClientIPAddress(const char* host);

protected:
    // Creates the event with these flags when there is none yet.
    bool CreateSocketEvent(unsigned char flags);

private:
    int m_fd;
    CSocketEvent* m_event = nullptr;
};

// With no event does nothing. After a result of -1 with EAGAIN adds POLLOUT
// to the interest; after any other result removes it. Stored poll results
// and errno are left alone.
void ResetLinuxSocketWriteEvent(int result, CSocketEvent* event);

class CServerSocket : public CSocketBase
{
public:
    CServerSocket(int domain, int type, int protocol, bool noDelay);

    // Interest CLOSE and ACCEPT.
    bool SetNonBlockingMode() override;
    // Binds to the numeric host (all interfaces for null) and port (0: the
    // system chooses), then listens with a backlog of 10. A port in use
    // (EADDRINUSE) tries the next one when exactPort is false; every other
    // failure throws CSocketException.
    void ListenForIncomingConnectionsOnPort(unsigned short port, const char* host, bool exactPort);
    // Host byte order; 0 without a descriptor or when the query fails.
    unsigned short GetBoundPort();
    // The new descriptor (close-on-exec), or -1.
    int Accept();
};

class CClientSockets : public CSocketBase
{
public:
    CClientSockets(int domain, int type, int protocol, bool noDelay);

    // Blocking connect. -1 when the host does not resolve (nothing is tried),
    // 1 on success; a failure throws CSocketException.
    int Connect(const char* host, unsigned short port);
};

// Datagram sockets never wait to write: their interest never includes
// POLLOUT, and a datagram that would block is dropped (-1 with EAGAIN).
class CDatagramSocket : public CSocketBase
{
public:
    CDatagramSocket(int domain, int type, int protocol);

    // Interest CLOSE and READ.
    bool SetNonBlockingMode() override;
    // One sendto; -1 when the host does not resolve or there is no descriptor.
    int SendTo(const char* host, unsigned short port, const char* data, int length);
    // One datagram, with the sender's address (so that callers can accept
    // only loopback senders); sender may be null.
    int ReadFrom(char* buffer, int length, sockaddr_in* sender);
};

class CMulticastSocket : public CDatagramSocket
{
public:
    // An IPv4 datagram socket with SO_REUSEADDR (several processes share the
    // port), bound to all interfaces on port, member of group on
    // interfaceAddress (all interfaces for null), with IP_MULTICAST_TTL ttl
    // and, when interfaceAddress is given, IP_MULTICAST_IF. Any failing step
    // throws CSocketException; the socket is then closed.
    CMulticastSocket(const char* group, unsigned short port, const char* interfaceAddress, int ttl);

    // Interest CLOSE and READ.
    bool SetNonBlockingModeNoWriteEvent();
};

#endif // MESSAGING_SOCKETS_H
