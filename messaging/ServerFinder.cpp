/*
 * Finds a server's service port through a query and answer exchanged over a multicast group,
 * accepting datagrams only from loopback senders. A client's CServerFinder sends a query made of a
 * 32-bit id and a 16-byte handshake. A server's CServerPublisherSocket reads it in ProcessQuery,
 * asks its callback for the port belonging to that handshake, and multicasts an answer of id,
 * handshake and 16-bit port. The finder's thread in Run waits for an answer that carries its own
 * handshake, then reports the port, or 0, to its callback. FindServerPort wraps this in a blocking
 * call with a timeout, and CServerPortListener re-sends the query at an interval until a port
 * arrives or it is stopped.
 */
#include "messaging/ServerFinder.h"

#include "messaging/Exceptions.h"
#include "messaging/Serializer.h"
#include "messaging/SocketEvent.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>

namespace {

constexpr unsigned long kHandshakeLength = 16;
constexpr int kMaxDatagram = 1024;
constexpr int kAnnouncementCount = 3;
constexpr int kQueryAttempts = 3;

// One datagram; -1 with errno on failure. Only loopback senders count: the
// sockets are bound to every interface, and another host must not be able to
// plant a port.
int ReadLoopbackDatagram(CDatagramSocket* socket, char* buffer, int length, bool* fromLoopback)
{
    sockaddr_in sender{};
    const int result = socket->ReadFrom(buffer, length, &sender);
    *fromLoopback = result >= 0 && (ntohl(sender.sin_addr.s_addr) >> 24) == 127;
    return result;
}

int ReadId(const char* data)
{
    // DeserializeInt takes a mutable cursor but only reads through it, so the const is cast away;
    // the id is the first four bytes, big-endian.
    char* cursor = const_cast<char*>(data);
    return CSerializer::DeserializeInt(&cursor);
}

// The test hook's server, if any (WithholdAnswersForTesting).
NORVO_CONSTINIT CProcessWideCriticalSection withheldLock_G;
bool withholding_G = false;
unsigned char withheld_G[kHandshakeLength] = {};

bool IsWithheld(const unsigned char* handshake)
{
    CCriticalSectionProtectScope guard(&withheldLock_G.Get());
    return withholding_G && std::memcmp(withheld_G, handshake, kHandshakeLength) == 0;
}

} // namespace

CServerPublisherSocket::CServerPublisherSocket(CServerPublisherCallbackIntf* callback,
                                               const char* interfaceAddress)
    : CMulticastSocket(PUBLISHER_MCAST_GROUP, PUBLISHER_PORT, interfaceAddress, 0),
      m_callback(callback)
{
    // It never waits to write: a datagram that would block is dropped.
    SetNonBlockingModeNoWriteEvent();
}

CServerPublisherSocket::~CServerPublisherSocket() = default;

void CServerPublisherSocket::ProcessQuery()
{
    // Nothing is done without an open descriptor, or without a callback to ask for the port.
    if (GetDescriptor() == -1 || !m_callback)
        return;
    char datagram[kMaxDatagram];
    bool fromLoopback = false;
    const int length = ReadLoopbackDatagram(this, datagram, sizeof(datagram), &fromLoopback);
    if (length < 0) {
        // A read with nothing pending, or one cut short by a signal, is not an error; any other
        // failure throws CSocketException.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        throw CSocketException();
    }
    // Only a loopback datagram of exactly the query size and with the query id is answered;
    // anything else is dropped silently.
    if (!fromLoopback || static_cast<unsigned long>(length) != CServerFinder::SERVER_QUERY_MESSAGE_SIZE
        || ReadId(datagram) != CServerFinder::SERVER_QUERY_MESSAGE_ID)
        return;
    const unsigned char* handshake = reinterpret_cast<const unsigned char*>(datagram + 4);
    // The handshake follows the 4-byte id. A port of 0 from the callback means no answer is sent.
    const unsigned short port = m_callback->GetServicePort(handshake);
    if (port != 0)
        BroadcastServerPort(handshake, port);
}

void CServerPublisherSocket::BroadcastServerPort(const unsigned char* handshake, unsigned short port)
{
    // A handshake set by WithholdAnswersForTesting gets no answer; this is checked before m_cs is
    // taken.
    if (!handshake || IsWithheld(handshake))
        return;
    // m_cs serialises the sends of concurrent broadcasts.
    CCriticalSectionProtectScope guard(&m_cs);
    char answer[CServerFinder::SERVER_QUERY_RESPONSE_MESSAGE_SIZE];
    char* cursor = answer;
    CSerializer::SerializeInt(&cursor, CServerFinder::SERVER_QUERY_RESPONSE_MESSAGE_ID);
    std::memcpy(cursor, handshake, kHandshakeLength);
    cursor += kHandshakeLength;
    CSerializer::SerializeUnsignedShort(&cursor, port);
    for (int i = 0; i < kAnnouncementCount; ++i) {
        // The first send that returns less than the whole answer, a failure included, ends the
        // repeats.
        if (SendTo(PUBLISHER_MCAST_GROUP, PUBLISHER_PORT, answer, sizeof(answer))
            < static_cast<int>(sizeof(answer)))
            break;
    }
}

void CServerPublisherSocket::WithholdAnswersForTesting(const unsigned char* handshake)
{
    CCriticalSectionProtectScope guard(&withheldLock_G.Get());
    // A null handshake turns withholding off; the stored bytes remain but are no longer compared.
    withholding_G = handshake != nullptr;
    if (handshake)
        std::memcpy(withheld_G, handshake, kHandshakeLength);
}

CServerFinder::CServerFinder(const char* host, const unsigned char* handshake,
                             CServerFinderCallbackIntf* callback)
    : m_socket(nullptr), m_host(nullptr), m_handshake{}, m_query(nullptr), m_callback(callback)
{
    // The finder's socket uses the publisher's group and port on the loopback interface, and never
    // waits to write.
    m_socket = new CMulticastSocket(CServerPublisherSocket::PUBLISHER_MCAST_GROUP,
                                    CServerPublisherSocket::PUBLISHER_PORT,
                                    CSocketBase::LOCALHOST_ADDRESS, 0);
    m_socket->SetNonBlockingModeNoWriteEvent();
    if (host) {
        m_host = new char[std::strlen(host) + 1];
        std::strcpy(m_host, host);
    }
    if (handshake)
        std::memcpy(m_handshake, handshake, kHandshakeLength);
}

CServerFinder::~CServerFinder()
{
    // The thread is stopped and joined first because Run reads m_socket and m_handshake.
    Stop();
    Join();
    delete[] m_host;
    delete[] m_query;
    delete m_socket;
}

int CServerFinder::SendQueryPacket()
{
    // The query is built on the first call and reused by every later one.
    if (!m_query) {
        m_query = new char[SERVER_QUERY_MESSAGE_SIZE];
        char* cursor = m_query;
        CSerializer::SerializeInt(&cursor, SERVER_QUERY_MESSAGE_ID);
        std::memcpy(cursor, m_handshake, kHandshakeLength);
    }
    int result = -1;
    // Retries up to DEFAULT_UDP_RETRY_COUNT times until the whole query goes out, and returns the
    // last send's result, so the caller sees a failure only when every try failed.
    for (int i = 0; i < DEFAULT_UDP_RETRY_COUNT; ++i) {
        result = m_socket->SendTo(CServerPublisherSocket::PUBLISHER_MCAST_GROUP,
                                  CServerPublisherSocket::PUBLISHER_PORT, m_query,
                                  static_cast<int>(SERVER_QUERY_MESSAGE_SIZE));
        if (result == static_cast<int>(SERVER_QUERY_MESSAGE_SIZE))
            break;
    }
    return result;
}

void CServerFinder::Run()
{
    tagLINUX_EVENT_HANDLE* handles[2] = {StopEvent().GetNativeEvent(),
                                         m_socket->GetSocketEvent()->GetNativeEvent()};
    unsigned short port = 0;
    while (port == 0) {
        // WaitForEvents returns the index of the signalled handle: 1 is the socket, and 0 (the
        // stop event) or any other result ends the search with port 0.
        if (CThreadBase::WaitForEvents(handles, 2, 0xFFFFFFFF) != 1)
            break; // stopped, or the wait failed
        const unsigned char mask = m_socket->GetSocketEvent()->GetEventMask();
        if (mask & (CSocketEvent::ERROR_EVENT | CSocketEvent::CLOSE_EVENT))
            break;
        if (!(mask & CSocketEvent::READ_EVENT))
            continue;
        char datagram[kMaxDatagram];
        bool fromLoopback = false;
        const int length = ReadLoopbackDatagram(m_socket, datagram, sizeof(datagram), &fromLoopback);
        // An answer counts only when it comes from loopback, has the exact response size and the
        // response id, and carries this finder's handshake; the port sits after the id and
        // handshake, at byte 20.
        if (!fromLoopback || static_cast<unsigned long>(length) != SERVER_QUERY_RESPONSE_MESSAGE_SIZE
            || ReadId(datagram) != SERVER_QUERY_RESPONSE_MESSAGE_ID
            || std::memcmp(datagram + 4, m_handshake, kHandshakeLength) != 0)
            continue;
        char* cursor = datagram + 4 + kHandshakeLength;
        // A port of 0 read here keeps the loop waiting.
        port = CSerializer::DeserializeUnsignedShort(&cursor);
    }
    // Reports once, at the end of Run, with 0 when the thread was stopped, the wait failed, or the
    // socket reported an error or a close.
    if (m_callback)
        m_callback->OnServerPortFound(port);
}

unsigned short CServerFinder::FindServerPort(const char* host, const unsigned char* handshake,
                                            unsigned long timeout)
{
    unsigned short port = 0;
    try {
        CWaitEvent found(false);
        CFindServerPortCallbackHandler handler(&found);
        std::unique_ptr<CServerFinder> finder(new CServerFinder(host, handshake, &handler));
        finder->Start();
        tagLINUX_EVENT_HANDLE* handles[1] = {found.GetNativeEvent()};
        // The timeout is split over the attempts by integer division: 3000 gives three waits of
        // 1000, and a timeout below 3 gives waits of 0.
        for (int attempt = 0; attempt < kQueryAttempts && port == 0; ++attempt) {
            finder->SendQueryPacket();
            // A result of 0 means the found event was set. The handler's port may still be 0 if
            // the finder ended without an answer, and the next attempt then re-sends the query.
            if (CThreadBase::WaitForEvents(handles, 1, timeout / kQueryAttempts) == 0)
                port = handler.GetPort();
        }
        // Stopped and joined here; its last callback no longer changes port.
        finder.reset();
    } catch (CExceptionBase& e) {
        // A socket or thread failure is printed, and the port found so far is returned.
        e.PrintDebugTrace();
    }
    return port;
}

CFindServerPortCallbackHandler::CFindServerPortCallbackHandler(CWaitEvent* event)
    : m_event(event)
{
}

void CFindServerPortCallbackHandler::OnServerPortFound(unsigned short port)
{
    // The port is stored before the event is set, so a waiter woken by the event reads it.
    m_port = port;
    if (m_event)
        m_event->Set();
}

CServerPortListener::CServerPortListener(const char* host, const unsigned char* handshake,
                                         CServerFinderCallbackIntf* callback, unsigned long interval)
    : m_finder(nullptr), m_callback(callback), m_interval(interval), m_found(false)
{
    // The listener is the finder's callback, so the finder's result arrives in OnServerPortFound
    // below.
    m_finder = new CServerFinder(host, handshake, this);
}

CServerPortListener::~CServerPortListener()
{
    // Run uses m_finder, so the thread is joined before the finder is deleted.
    Stop();
    Join();
    delete m_finder;
}

void CServerPortListener::Run()
{
    m_finder->Start();
    tagLINUX_EVENT_HANDLE* handles[2] = {StopEvent().GetNativeEvent(), m_found.GetNativeEvent()};
    for (;;) {
        m_finder->SendQueryPacket();
        // Each time-out re-sends the query; any other result ends the loop, whether a stop, a
        // found port or a failed wait.
        if (CThreadBase::WaitForEvents(handles, 2, m_interval) != CThreadBase::WAIT_TIMED_OUT)
            break;
    }
    // A finder still waiting then ends and reports 0, which OnServerPortFound does not forward;
    // the finder is joined when it is deleted in the destructor.
    m_finder->Stop();
}

void CServerPortListener::OnServerPortFound(unsigned short port)
{
    // Port 0, the finder's report of a stop or failure, is not forwarded, but m_found is set
    // either way so that Run's loop ends.
    if (port != 0 && m_callback)
        m_callback->OnServerPortFound(port);
    m_found.Set();
}
