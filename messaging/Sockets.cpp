/*
 * Wraps IPv4 POSIX sockets. CSocketBase owns a descriptor and, once non-blocking mode is asked
 * for, the CSocketEvent that polls it. The server, client, datagram and multicast classes add
 * binding, listening, accepting, connecting and addressed sends, and each picks the poll interest
 * its non-blocking setup creates. Write and WriteVector leave the write interest on only after a
 * write that would block, so the poll watches for writability just while output waits.
 * Constructors and setup calls throw CSocketException on failure; reads and writes return -1
 * instead.
 */
#include "messaging/Sockets.h"

#include "messaging/Exceptions.h"
#include "messaging/SocketEvent.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Numeric IPv4 text only, as the address options take it; INADDR_NONE otherwise.
in_addr_t NumericAddress(const char* text)
{
    in_addr address{};
    // inet_pton returns 1 only for well-formed dotted text; host names are not looked up here.
    if (text && inet_pton(AF_INET, text, &address) == 1)
        return address.s_addr;
    return INADDR_NONE;
}

int SetIntOption(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value);
}

// A blocking connect that a signal interrupted goes on in the background;
// wait for it to finish and take its result.
int FinishInterruptedConnect(int fd)
{
    pollfd record{fd, POLLOUT, 0};
    int ready;
    // A poll interrupted by another signal is retried; the infinite timeout waits as long as the
    // connect takes.
    while ((ready = poll(&record, 1, -1)) < 0 && errno == EINTR) {
    }
    if (ready < 0)
        return -1;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the connect's own outcome, which is copied into errno as if connect had
    // failed directly.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace

CSocketBase::CSocketBase(int domain, int type, int protocol, bool noDelay)
    : m_fd(socket(domain, type | SOCK_CLOEXEC, protocol))
{
    if (m_fd == -1)
        throw CSocketException();
    // TCP_NODELAY turns off Nagle's algorithm, so small frames are sent at once.
    if (noDelay && SetIntOption(m_fd, IPPROTO_TCP, TCP_NODELAY, 1) != 0) {
        // The destructor does not run for a constructor that throws.
        CSocketException failure;
        close(m_fd);
        throw failure;
    }
}

// Adopts a descriptor, such as one from Accept, and closes it on destruction; -1 leaves nothing to
// close.
CSocketBase::CSocketBase(int descriptor) : m_fd(descriptor)
{
}

CSocketBase::~CSocketBase()
{
    // The event is deleted while the descriptor is still open.
    delete m_event;
    m_event = nullptr;
    if (m_fd != -1)
        close(m_fd);
}

int CSocketBase::Close()
{
    if (m_fd == -1)
        return -1;
    const int result = close(m_fd);
    // Set to -1 so the destructor and later calls skip the closed descriptor; a second Close
    // returns -1.
    m_fd = -1;
    return result;
}

bool CSocketBase::SetNonBlockingMode()
{
    return CreateSocketEvent(CSocketEvent::CLOSE_EVENT | CSocketEvent::READ_EVENT |
                             CSocketEvent::WRITE_EVENT);
}

bool CSocketBase::CreateSocketEvent(unsigned char flags)
{
    // The event is made only once: later calls keep the first flags and only report whether it has
    // a native handle.
    if (!m_event)
        m_event = new CSocketEvent(this, flags);
    // False when the descriptor was -1 at creation, since the event then has no handle.
    return m_event->GetNativeEvent() != nullptr;
}

int CSocketBase::Read(char* buffer, int length)
{
    if (m_fd == -1)
        return -1;
    // recv returns 0 when the peer has closed and -1 with errno on failure, including EAGAIN on a
    // non-blocking socket with nothing to read.
    return static_cast<int>(recv(m_fd, buffer, static_cast<size_t>(length), 0));
}

int CSocketBase::Write(const char* buffer, int length)
{
    if (m_fd == -1)
        return -1;
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const int result = static_cast<int>(send(m_fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL));
    ResetLinuxSocketWriteEvent(result, m_event);
    return result;
}

int CSocketBase::WriteVector(const iovec* pieces, int count)
{
    const int result = SendVector(pieces, count);
    ResetLinuxSocketWriteEvent(result, m_event);
    return result;
}

int CSocketBase::SendVector(const iovec* pieces, int count)
{
    // Leaves the write interest alone; WriteVector is the variant that updates it.
    if (m_fd == -1)
        return -1;
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(count);
    // Without an address, sendmsg sends on the connected socket and gathers every piece in one
    // call.
    return static_cast<int>(sendmsg(m_fd, &message, MSG_NOSIGNAL));
}

uint32_t CSocketBase::GetClientIPAddress(const char* host)
{
    if (!host)
        return INADDR_NONE;
    in_addr address{};
    // Numeric text is used as is; otherwise the first IPv4 result of getaddrinfo is taken, in
    // network byte order.
    if (inet_pton(AF_INET, host, &address) == 1)
        return address.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return INADDR_NONE;
    const uint32_t result = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return result;
}

void ResetLinuxSocketWriteEvent(int result, CSocketEvent* event)
{
    if (!event)
        return;
    tagLINUX_EVENT_HANDLE* handle = event->GetNativeEvent();
    if (!handle)
        return;
    // A blocked write turns the write interest on; any other result, whether a full or partial
    // write or another error, turns it off.
    if (result == -1 && errno == EAGAIN)
        handle->events |= POLLOUT;
    else
        handle->events &= ~static_cast<unsigned int>(POLLOUT);
}

CServerSocket::CServerSocket(int domain, int type, int protocol, bool noDelay)
    : CSocketBase(domain, type, protocol, noDelay)
{
}

bool CServerSocket::SetNonBlockingMode()
{
    return CreateSocketEvent(CSocketEvent::CLOSE_EVENT | CSocketEvent::ACCEPT_EVENT);
}

void CServerSocket::ListenForIncomingConnectionsOnPort(unsigned short port, const char* host,
                                                       bool exactPort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Without a host, the socket binds on every local interface.
    address.sin_addr.s_addr = host ? NumericAddress(host) : htonl(INADDR_ANY);
    for (;;) {
        address.sin_port = htons(port);
        if (bind(GetDescriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        // Linux reports a port in use as EADDRINUSE.
        if (!exactPort && errno == EADDRINUSE && port < 65535) {
            ++port;
            continue;
        }
        throw CSocketException();
    }
    // The kernel queues up to 10 pending connections.
    if (listen(GetDescriptor(), 10) != 0)
        throw CSocketException();
}

// Reads the port actually bound, which differs from the one asked for when binding moved on.
unsigned short CServerSocket::GetBoundPort()
{
    if (GetDescriptor() == -1)
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(GetDescriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int CServerSocket::Accept()
{
    if (GetDescriptor() == -1)
        return -1;
    // The peer's address is not collected; the new descriptor, or -1, comes back without
    // non-blocking mode.
    return accept4(GetDescriptor(), nullptr, nullptr, SOCK_CLOEXEC);
}

CClientSockets::CClientSockets(int domain, int type, int protocol, bool noDelay)
    : CSocketBase(domain, type, protocol, noDelay)
{
}

int CClientSockets::Connect(const char* host, unsigned short port)
{
    // An unresolved host returns -1 without trying; a failed connect throws; success returns 1.
    const uint32_t resolved = GetClientIPAddress(host);
    if (resolved == INADDR_NONE)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = resolved;
    int result = connect(GetDescriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // On EINTR the connect goes on in the background, so its outcome is awaited instead of being
    // taken as a failure.
    if (result != 0 && errno == EINTR)
        result = FinishInterruptedConnect(GetDescriptor());
    if (result != 0)
        throw CSocketException();
    return 1;
}

CDatagramSocket::CDatagramSocket(int domain, int type, int protocol)
    : CSocketBase(domain, type, protocol, false)
{
}

bool CDatagramSocket::SetNonBlockingMode()
{
    // A datagram socket watches only for reads and closing; it never asks for write interest.
    return CreateSocketEvent(CSocketEvent::CLOSE_EVENT | CSocketEvent::READ_EVENT);
}

int CDatagramSocket::SendTo(const char* host, unsigned short port, const char* data, int length)
{
    const uint32_t resolved = GetClientIPAddress(host);
    if (resolved == INADDR_NONE || GetDescriptor() == -1)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = resolved;
    // No write interest follows a datagram that would block: it is dropped.
    return static_cast<int>(sendto(GetDescriptor(), data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int CDatagramSocket::ReadFrom(char* buffer, int length, sockaddr_in* sender)
{
    if (GetDescriptor() == -1)
        return -1;
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    const int result = static_cast<int>(recvfrom(GetDescriptor(), buffer, static_cast<size_t>(length), 0,
                                                 reinterpret_cast<sockaddr*>(&address), &addressLength));
    // sender is written even when recvfrom fails; it then holds the zeroed address.
    if (sender)
        *sender = address;
    return result;
}

CMulticastSocket::CMulticastSocket(const char* group, unsigned short port,
                                   const char* interfaceAddress, int ttl)
    : CDatagramSocket(AF_INET, SOCK_DGRAM, 0)
{
    // A throw from here on destroys the base, which closes the descriptor.
    const int fd = GetDescriptor();
    // SO_REUSEADDR lets other sockets on this host bind the same port.
    if (SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0)
        throw CSocketException();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Bound to any address, so datagrams sent to the group on this port arrive.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw CSocketException();

    ip_mreq membership{};
    // The group may be a name or numeric text, while the interface must be numeric.
    membership.imr_multiaddr.s_addr = GetClientIPAddress(group);
    membership.imr_interface.s_addr =
        interfaceAddress ? NumericAddress(interfaceAddress) : htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        throw CSocketException();

    // The TTL limits how many router hops outgoing datagrams may cross.
    if (SetIntOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, ttl) != 0)
        throw CSocketException();

    // Outgoing datagrams leave through the given interface; without one, the system picks it.
    if (interfaceAddress) {
        in_addr outgoing{};
        outgoing.s_addr = NumericAddress(interfaceAddress);
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
            throw CSocketException();
    }
}

bool CMulticastSocket::SetNonBlockingModeNoWriteEvent()
{
    // Same interest as the datagram socket's non-blocking mode: only reads and closing.
    return CreateSocketEvent(CSocketEvent::CLOSE_EVENT | CSocketEvent::READ_EVENT);
}
