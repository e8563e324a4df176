/*
 * Runs the process's one accept loop. RegisterServer and Unregister change the record list under
 * m_cs and set m_changed, and Run, on its own thread, copies that list in Rebuild and waits on the
 * stop event, m_changed, one listening socket per record, the discovery publisher and each pending
 * registration. An accepted client passes through OnNewConnection and ServeRegistration, which
 * send the handshake and gather the 13-byte registration frame without blocking;
 * CompleteRegistration then hands a stub and the socket to the connection manager. BeginAccept and
 * EndAccept mark the server being attached, so that UnregisterServer on another thread can wait on
 * m_idle until that step is over.
 */
#include "messaging/ServerListeningThread.h"

#include "messaging/ConnectedObject.h"
#include "messaging/ConnectionManager.h"
#include "messaging/ErrorLogger.h"
#include "messaging/Exceptions.h"
#include "messaging/MessageBase.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessagingSocket.h"
#include "messaging/SocketEvent.h"
#include "messaging/Sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handshake text's length and the size of the big-endian length prefix that heads the
// registration frame.
constexpr unsigned long kHandshakeLength = 16;
constexpr unsigned long kFrameLengthSize = 4;
// Wait-list slots 0 and 1 hold the stop event and m_changed; listening sockets start here, then
// the publisher, then the pending registrations.
constexpr size_t kFirstServerHandle = 2;
// One read of a registering client: its registration and what came with it.
constexpr size_t kRegistrationReadBytes = 4096;

// Set by Run for its own thread. UnregisterServer called from a server callback on this thread
// then returns at once instead of waiting on m_idle, which only this thread's EndAccept would set.
thread_local const CServerListeningThread* tl_listeningThread = nullptr;

// Bytes 00 00 00 09 give 9, the only length prefix CompleteRegistration accepts for a 13-byte
// frame.
unsigned long ReadBigEndian32(const unsigned char* bytes)
{
    return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16)
           | (static_cast<unsigned long>(bytes[2]) << 8) | static_cast<unsigned long>(bytes[3]);
}

using Clock = std::chrono::steady_clock;

} // namespace

// An accepted client between its handshake and its registration.
class CPendingRegistration
{
public:
    CServerBase* server = nullptr;        // dereferenced only while marked busy
    CServerSocket* listening = nullptr;   // identifies the record
    CSmartPointer<MessagingSocketIntf> socket;
    Clock::time_point deadline;
    unsigned char handshake[kHandshakeLength] = {};
    // Stays 0 for a server without handshake text, so nothing is sent and the registration is read
    // at once.
    unsigned long handshakeLength = 0;
    unsigned long handshakeSent = 0;
    // Length prefix plus a 9-byte registration message; CompleteRegistration checks both against
    // the message type.
    unsigned char frame[kFrameLengthSize + 9] = {};
    unsigned long frameRead = 0;
    // What came after the registration in the same read: the client's first
    // frames, handed to the connection's I/O thread.
    std::vector<char> following;
    // fd is set by OnNewConnection; events is chosen and revents consumed by ServeRegistration,
    // and Run passes this handle to WaitForEvents directly.
    tagLINUX_EVENT_HANDLE handle{-1, 0, 0, 0};
};

CServerBase::CServerBase(const unsigned char* handshake)
    : m_handshake(nullptr)
{
    // A null handshake leaves m_handshake null, which GetHandshakeString returns and
    // OnNewConnection treats as nothing to send.
    if (handshake) {
        m_handshake = new unsigned char[kHandshakeLength];
        std::memcpy(m_handshake, handshake, kHandshakeLength);
    }
}

CServerBase::~CServerBase()
{
    delete[] m_handshake;
}

const unsigned char* CServerBase::GetHandshakeString()
{
    return m_handshake;
}

void CServerRecord::Initialize(CServerBase* server, CServerSocket* socket, bool published)
{
    m_server = server;
    m_socket = socket;
    m_published = published;
}

CServerListeningThread::CServerListeningThread(CConnectionManager* manager)
    : m_manager(manager), m_publisher(nullptr), m_changed(false), m_busyServer(nullptr), m_idle(true)
{
}

CServerListeningThread::~CServerListeningThread()
{
    // The thread is stopped and joined first, so nothing else touches the pending list, the
    // publisher or the records while they are torn down.
    Stop();
    Join();
    m_pending.clear();
    StopServerPublisher();
    CCriticalSectionProtectScope guard(&m_cs);
    ClearRecordList(m_records);
    ClearRecordList(m_closedRecords);
}

void CServerListeningThread::RegisterServer(CServerBase* server, bool publish, unsigned short port,
                                            const char* host, bool exactBind, bool noDelay)
{
    CCriticalSectionProtectScope guard(&m_cs);
    const bool known = std::any_of(m_records.begin(), m_records.end(),
                                   [server](const CServerRecord& r) { return r.GetServer() == server; });
    // A null server, a second record for the same server and a 51st server are refused before any
    // socket is made.
    if (!server || known || m_records.size() >= static_cast<size_t>(MAX_SERVERS))
        throw CSocketLibException(CExceptionBase::DEFAULT_ERROR_CODE);
    CServerSocket* socket = nullptr;
    try {
        socket = new CServerSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, noDelay);
        socket->ListenForIncomingConnectionsOnPort(port, host, exactBind);
        // A socket the thread cannot wait on would accept clients nobody serves.
        if (!socket->SetNonBlockingMode())
            throw CSocketLibException(CExceptionBase::DEFAULT_ERROR_CODE);
    } catch (CExceptionBase& e) {
        // The socket is deleted and the exception goes on to the caller, with no record added.
        e.PrintDebugTrace();
        delete socket;
        throw;
    }
    CServerRecord record;
    record.Initialize(server, socket, publish);
    m_records.push_back(record);
    // Wakes Run through slot 1; until its Rebuild adds the new listening socket, no client of it
    // is accepted.
    m_changed.Set();
}

bool CServerListeningThread::Unregister(CServerBase* server, CServerSocket* socket)
{
    CCriticalSectionProtectScope guard(&m_cs);
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](const CServerRecord& r) {
        // A null socket matches any record of the server.
        return r.GetServer() == server && (!socket || r.GetServerSocket() == socket);
    });
    if (it == m_records.end())
        return false;
    // The socket is not deleted here: the thread's copies may still hold it, and only Rebuild, on
    // that thread, deletes closed records' sockets just before replacing its copies.
    m_closedRecords.push_back(*it);
    m_records.erase(it);
    m_changed.Set();
    return true;
}

void CServerListeningThread::UnregisterServer(CServerBase* server)
{
    Unregister(server, nullptr);
    if (tl_listeningThread == this)
        return; // this thread is between accepts
    // Unregister already keeps BeginAccept from marking this server again, so the loop only waits
    // out an accept that began before it.
    for (;;) {
        {
            CCriticalSectionProtectScope guard(&m_cs);
            if (m_busyServer != server)
                return;
        }
        tagLINUX_EVENT_HANDLE* handles[1] = {m_idle.GetNativeEvent()};
        CThreadBase::WaitForEvents(handles, 1, 0xFFFFFFFF);
    }
}

bool CServerListeningThread::BeginAccept(CServerBase* server, CServerSocket* socket)
{
    CCriticalSectionProtectScope guard(&m_cs);
    const bool registered = std::any_of(m_records.begin(), m_records.end(), [&](const CServerRecord& r) {
        return r.GetServer() == server && r.GetServerSocket() == socket;
    });
    if (!registered)
        return false;
    // The registration check and the busy mark share one lock hold, so no Unregister falls between
    // them and UnregisterServer is sure to see the mark.
    m_busyServer = server;
    m_idle.Reset();
    return true;
}

void CServerListeningThread::EndAccept()
{
    CCriticalSectionProtectScope guard(&m_cs);
    m_busyServer = nullptr;
    m_idle.Set();
}

unsigned short CServerListeningThread::GetServicePort(const unsigned char* handshake)
{
    CCriticalSectionProtectScope guard(&m_cs);
    // Answers for the first matching record, published or not; the publisher calls this from
    // ProcessQuery on the listening thread.
    for (const CServerRecord& record : m_records) {
        if (CConnectionManager::DoHandshakeStringsMatch(record.GetServer()->GetHandshakeString(), handshake))
            return record.GetServerSocket()->GetBoundPort();
    }
    return 0;
}

void CServerListeningThread::StartServerPublisher()
{
    CCriticalSectionProtectScope guard(&m_cs);
    // Rebuild calls this on every rebuild while any record is published, so an existing publisher
    // is kept.
    if (m_publisher)
        return;
    try {
        m_publisher = new CServerPublisherSocket(this, CSocketBase::LOCALHOST_ADDRESS);
        for (const CServerRecord& record : m_records) {
            if (record.IsPublished())
                m_publisher->BroadcastServerPort(record.GetServer()->GetHandshakeString(),
                                                 record.GetServerSocket()->GetBoundPort());
        }
    } catch (CExceptionBase& e) {
        // The partly set-up publisher is deleted and discovery stays off; the next Rebuild with a
        // published record tries again.
        e.PrintDebugTrace();
        StopServerPublisher();
    }
}

void CServerListeningThread::StopServerPublisher()
{
    CCriticalSectionProtectScope guard(&m_cs);
    delete m_publisher;
    m_publisher = nullptr;
}

void CServerListeningThread::RestartServerPublisher()
{
    CCriticalSectionProtectScope guard(&m_cs);
    // StopServerPublisher and StartServerPublisher each take m_cs again while it is held here.
    StopServerPublisher();
    StartServerPublisher();
    // The old publisher's handle is still in Run's wait list, so the thread must rebuild it.
    m_changed.Set();
}

void CServerListeningThread::ClearRecordList(std::vector<CServerRecord>& list)
{
    // Only the listening sockets are deleted; the servers are left alone.
    for (const CServerRecord& record : list)
        delete record.GetServerSocket();
    list.clear();
}

void CServerListeningThread::OnNewConnection(const CServerRecord& record, int descriptor)
{
    auto pending = std::make_unique<CPendingRegistration>();
    CMessagingSocket::CreateWrapper(&pending->socket, descriptor);
    // A client whose socket cannot be wrapped is not served.
    if (!pending->socket || pending->socket->GetNativeSocket() < 0)
        return;
    pending->server = record.GetServer();
    pending->listening = record.GetServerSocket();
    // Each client gets the full connection time-out from its accept; ExpireRegistrations drops it
    // after that.
    pending->deadline = Clock::now() + std::chrono::milliseconds(CConnectionManager::GetConnectionTimeout());
    if (const unsigned char* handshake = record.GetServer()->GetHandshakeString()) {
        std::memcpy(pending->handshake, handshake, kHandshakeLength);
        pending->handshakeLength = kHandshakeLength;
    }
    pending->handle.fd = pending->socket->GetNativeSocket();
    // A client that can take the handshake and has already sent its registration completes here
    // and never enters the wait list.
    if (!ServeRegistration(pending.get()))
        m_pending.push_back(std::move(pending));
}

void CServerListeningThread::ShedRegistrations()
{
    // Example: with 257 waiting after an accept, the oldest gets one last ServeRegistration and is
    // removed whatever it returns, leaving 256.
    while (m_pending.size() > MAX_PENDING_REGISTRATIONS) {
        // A last look first: its registration may have come in meanwhile.
        if (!ServeRegistration(m_pending.front().get()))
            LogError("CServerListeningThread::OnNewConnection: Too many clients waiting to register; "
                     "dropping the oldest.");
        m_pending.erase(m_pending.begin());
    }
}

bool CServerListeningThread::ServeRegistration(CPendingRegistration* pending)
{
    const int fd = pending->handle.fd;
    const unsigned short revents = pending->handle.revents;
    // Cleared so that a later direct call, such as the one from ShedRegistrations, does not act on
    // an old poll result; the call from OnNewConnection sees 0.
    pending->handle.revents = 0;
    if (revents & (POLLERR | POLLNVAL)) {
        LogError("CServerListeningThread::OnNewConnection: Error reading registration message.");
        return true;
    }
    while (pending->handshakeSent < pending->handshakeLength) {
        // MSG_NOSIGNAL turns a send to a closed client into an error return rather than a SIGPIPE.
        const ssize_t sent = ::send(fd, pending->handshake + pending->handshakeSent,
                                    pending->handshakeLength - pending->handshakeSent, MSG_NOSIGNAL);
        if (sent > 0) {
            pending->handshakeSent += static_cast<unsigned long>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && errno == EAGAIN) {
            break;
        } else {
            // A send of 0 bytes or any error other than EINTR and EAGAIN ends the client.
            LogError("CServerListeningThread::OnNewConnection: Error writting handshake string.");
            return true;
        }
    }
    // The registration is read only once the handshake is out, as a client
    // that waits for the handshake before it registers expects.
    const bool handshakeOut = pending->handshakeSent == pending->handshakeLength;
    while (handshakeOut && pending->frameRead < sizeof(pending->frame)) {
        // A client sends its registration and first message in one write:
        // one read takes both, and the message goes on with the connection.
        char input[kRegistrationReadBytes];
        const ssize_t got = ::recv(fd, input, sizeof(input), 0);
        if (got > 0) {
            // Example: the frame needs 13 bytes and a read returns 33, so 13 fill the frame and 20
            // go to following; a read of 5 takes 5, leaves following empty and reads again for the
            // 8 still wanted.
            const unsigned long wanted = sizeof(pending->frame) - pending->frameRead;
            const unsigned long taken = std::min(wanted, static_cast<unsigned long>(got));
            std::memcpy(pending->frame + pending->frameRead, input, taken);
            pending->frameRead += taken;
            pending->following.assign(input + taken, input + got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && errno == EAGAIN) {
            break;
        } else {
            // recv returning 0 means the client closed before registering, which ends it as an
            // error does.
            LogError("CServerListeningThread::OnNewConnection: Error reading registration message.");
            return true;
        }
    }
    // Checked before POLLHUP, so a client that sent its whole registration and then hung up is
    // still completed.
    if (handshakeOut && pending->frameRead == sizeof(pending->frame)) {
        CompleteRegistration(pending);
        return true;
    }
    if (revents & POLLHUP)
        return true; // the client is gone and nothing more can come
    // Before the handshake is out only writability matters; after it, incoming data.
    pending->handle.events = handshakeOut ? (POLLIN | POLLPRI) : POLLOUT;
    return false;
}

void CServerListeningThread::CompleteRegistration(CPendingRegistration* pending)
{
    CSmartPointer<MessageIntf> registration;
    // An empty registration message gives the expected size: only a 9-byte message fits the
    // 13-byte frame.
    CRegistrationMessage::Create(&registration, 0);
    const unsigned long messageSize = registration->GetMessageSize();
    static_assert(sizeof(pending->frame) == 13, "the registration frame is 13 bytes");
    // A wrong size or prefix returns without attaching, and ServeRegistration's true then drops
    // the client.
    if (messageSize + kFrameLengthSize != sizeof(pending->frame) || ReadBigEndian32(pending->frame) != messageSize)
        return;
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, messageSize, nullptr);
    char* data = nullptr;
    buffer->GetInternalBuffer(&data, nullptr);
    std::memcpy(data, pending->frame + kFrameLengthSize, messageSize);
    if (!registration->Deserialize(buffer))
        return;

    const int registrationId = static_cast<CRegistrationMessage*>(registration.Get())->GetRegistrationID();
    // Marked busy (again, on the path from ServeListeningSocket) so that UnregisterServer on
    // another thread waits while the server's callback runs; a server unregistered meanwhile
    // refuses the client.
    if (!BeginAccept(pending->server, pending->listening))
        return; // its server is gone
    // The handshake went out past the socket's event, whose first-write
    // interest would wake the I/O thread at once, and again and again.
    if (CSocketEvent* event = pending->socket->GetSocketEvent())
        event->EnableEvents(CSocketEvent::CLOSE_EVENT | CSocketEvent::READ_EVENT);
    // Bytes read past the registration are no longer in the kernel's buffer, so they would be lost
    // without this.
    pending->socket->SetPrefetchedInput(pending->following.data(), pending->following.size());
    CSmartPointer<ConnectedObjectIntf> stub;
    pending->server->OnCreateClientStub(registrationId, &stub);
    if (stub)
        m_manager->AddConnection(stub, pending->socket);
    // Clears the busy mark even on the path from ServeListeningSocket, whose own EndAccept
    // follows.
    EndAccept();
    // A connection that was not attached closes with its socket here.
}

unsigned long CServerListeningThread::ExpireRegistrations(const std::vector<CServerRecord>& copies)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    // A registration is dropped once its server and listening socket leave the thread's copies,
    // which happens at the first Rebuild after an Unregister.
    auto expired = [&](const std::unique_ptr<CPendingRegistration>& pending) {
        const bool listed = std::any_of(copies.begin(), copies.end(), [&](const CServerRecord& r) {
            return r.GetServer() == pending->server && r.GetServerSocket() == pending->listening;
        });
        if (!listed)
            return true;
        if (pending->deadline <= now) {
            LogError("CServerListeningThread::OnNewConnection: Error reading registration message.");
            return true;
        }
        next = std::min(next, pending->deadline);
        return false;
    };
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), expired), m_pending.end());
    // While accepting rests, the wait must also end when the rest does, so that the listening
    // sockets are watched again.
    if (now < m_acceptResume)
        next = std::min(next, m_acceptResume);
    // With neither a deadline nor a rest ahead, 0xFFFFFFFF is returned; otherwise, for example, a
    // deadline 2.3 ms away gives a wait of 3 ms.
    if (next == Clock::time_point::max())
        return 0xFFFFFFFF;
    // Rounded up, so that the wait never ends just short of the deadline.
    return static_cast<unsigned long>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

void CServerListeningThread::Rebuild(std::vector<CServerRecord>* copies,
                                     std::vector<tagLINUX_EVENT_HANDLE*>* handles)
{
    // The lock keeps RegisterServer and Unregister out until m_changed is reset, so no change made
    // meanwhile is lost.
    CCriticalSectionProtectScope guard(&m_cs);
    // The copies that might still point at these sockets are replaced just below, on this same
    // thread.
    ClearRecordList(m_closedRecords);
    *copies = m_records;
    // Keeps the stop event and m_changed, dropping old listening and publisher handles.
    handles->resize(kFirstServerHandle);
    for (const CServerRecord& record : *copies)
        handles->push_back(record.GetServerSocket()->GetSocketEvent()->GetNativeEvent());
    const bool anyPublished = std::any_of(copies->begin(), copies->end(),
                                          [](const CServerRecord& r) { return r.IsPublished(); });
    // The publisher runs only while some record is published; stopping it deletes it, so its
    // handle is taken afresh below.
    if (anyPublished)
        StartServerPublisher();
    else
        StopServerPublisher();
    // Last, right after the listening sockets, where Run looks for it.
    if (m_publisher)
        handles->push_back(m_publisher->GetSocketEvent()->GetNativeEvent());
    m_changed.Reset();
}

void CServerListeningThread::ServeListeningSocket(const CServerRecord& record)
{
    CServerSocket* socket = record.GetServerSocket();
    const unsigned char mask = socket->GetSocketEvent()->GetEventMask();
    if (mask & (CSocketEvent::ERROR_EVENT | CSocketEvent::CLOSE_EVENT)) {
        // Only this server stops listening; the others go on.
        Unregister(record.GetServer(), socket);
        return;
    }
    if (!(mask & CSocketEvent::ACCEPT_EVENT))
        return;
    // The whole backlog at once: while it is full, the kernel drops the
    // connections of new clients.
    for (size_t accepted = 0; accepted < ACCEPTS_PER_WAKE; ++accepted) {
        const int descriptor = socket->Accept();
        // Any other failure, such as an empty backlog, just ends this wake; only a lack of
        // descriptors or memory starts the rest.
        if (descriptor == -1) {
            // The client stays in the backlog, so the socket stays readable: it
            // rests until descriptors may have been freed.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                LogError("CServerListeningThread: Cannot accept a client (error %d); trying again shortly.", errno);
                // Run nulls the listening slots until this time, and ExpireRegistrations makes the
                // wait end when it passes.
                m_acceptResume = Clock::now() + std::chrono::milliseconds(ACCEPT_RETRY_MILLIS);
            }
            return;
        }
        // The server may have been unregistered since the wake, by another thread or by an earlier
        // client's callback.
        if (!BeginAccept(record.GetServer(), socket)) {
            ::close(descriptor); // its server is gone
            return;
        }
        OnNewConnection(record, descriptor);
        EndAccept();
        // Runs after each accept, so the cap holds even within one burst of ACCEPTS_PER_WAKE
        // clients.
        ShedRegistrations();
    }
}

bool CServerListeningThread::ServePublisher()
{
    const unsigned char mask = m_publisher->GetSocketEvent()->GetEventMask();
    // A broken publisher socket is replaced rather than ending the thread.
    if (mask & (CSocketEvent::ERROR_EVENT | CSocketEvent::CLOSE_EVENT)) {
        RestartServerPublisher();
        return true;
    }
    if (!(mask & CSocketEvent::READ_EVENT))
        return false;
    // A read error thrown by ProcessQuery also replaces the publisher.
    try {
        m_publisher->ProcessQuery();
    } catch (CExceptionBase& e) {
        e.PrintDebugTrace();
        RestartServerPublisher();
        return true;
    }
    return false;
}

void CServerListeningThread::Run()
{
    tl_listeningThread = this;
    std::vector<CServerRecord> copies;
    // RegisterServer leaves m_changed set, so a server registered before the thread started is
    // picked up by the first Rebuild.
    std::vector<tagLINUX_EVENT_HANDLE*> handles = {StopEvent().GetNativeEvent(),
                                                   m_changed.GetNativeEvent()};
    std::vector<tagLINUX_EVENT_HANDLE*> waitList;
    bool publisherInList = false;
    for (;;) {
        // Expiring first keeps the time-out in step with the earliest remaining deadline and the
        // accept rest.
        const unsigned long timeout = ExpireRegistrations(copies);
        // A fresh copy each pass, so listening slots can be nulled and pending handles appended
        // without touching handles.
        waitList = handles;
        if (Clock::now() < m_acceptResume) {
            for (size_t i = 0; i < copies.size(); ++i)
                waitList[kFirstServerHandle + i] = nullptr;
        }
        // Pending handles follow in m_pending's order, unchanged until the wait returns, so an
        // index past handles maps straight onto m_pending.
        for (const std::unique_ptr<CPendingRegistration>& pending : m_pending)
            waitList.push_back(&pending->handle);
        const int result = CThreadBase::WaitForEvents(waitList.data(), waitList.size(), timeout);
        // A time-out means a deadline or the accept rest has passed; the next pass expires or
        // re-enables.
        if (result == CThreadBase::WAIT_TIMED_OUT)
            continue;
        if (result < 0) {
            LogError("CServerListeningThread::Run(): Timed out or an error occured in "
                     "CThreadBase::WaitForEvents (error %d).  Stopping thread.",
                     result);
            break;
        }
        if (result == 0)
            break;
        const size_t index = static_cast<size_t>(result);
        // Example: with three servers and the publisher, handles has 6 entries, so result 5 is the
        // publisher and result 6 is m_pending[0].
        if (index >= handles.size()) {
            const size_t at = index - handles.size();
            if (at < m_pending.size() && ServeRegistration(m_pending[at].get()))
                m_pending.erase(m_pending.begin() + static_cast<long>(at));
            continue;
        }
        // Slot 1 is m_changed: the servers or the publisher changed.
        bool rebuild = index == 1;
        if (index >= kFirstServerHandle && index < kFirstServerHandle + copies.size()) {
            ServeListeningSocket(copies[index - kFirstServerHandle]);
        } else if (index == kFirstServerHandle + copies.size() && publisherInList) {
            // A restart frees the publisher whose handle is in the list.
            rebuild = ServePublisher();
        } else if (!rebuild) {
            break;
        }
        if (rebuild) {
            Rebuild(&copies, &handles);
            // The publisher's handle is there exactly when handles is longer than the two events
            // plus the listening sockets.
            publisherInList = handles.size() > kFirstServerHandle + copies.size();
        }
    }
    // Releases the clients still waiting to register before the thread ends.
    m_pending.clear();
    tl_listeningThread = nullptr;
}
