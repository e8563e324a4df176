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
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned long kHandshakeLength = 16;
constexpr unsigned long kFrameLengthSize = 4;
constexpr size_t kFirstServerHandle = 2;

thread_local const CServerListeningThread* tl_listeningThread = nullptr;

unsigned long ReadBigEndian32(const unsigned char* bytes)
{
    return (static_cast<unsigned long>(bytes[0]) << 24) | (static_cast<unsigned long>(bytes[1]) << 16)
           | (static_cast<unsigned long>(bytes[2]) << 8) | static_cast<unsigned long>(bytes[3]);
}

} // namespace

CServerBase::CServerBase(const unsigned char* handshake)
    : m_handshake(nullptr)
{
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
    Stop();
    Join();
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
        e.PrintDebugTrace();
        delete socket;
        throw;
    }
    CServerRecord record;
    record.Initialize(server, socket, publish);
    m_records.push_back(record);
    m_changed.Set();
}

bool CServerListeningThread::Unregister(CServerBase* server, CServerSocket* socket)
{
    CCriticalSectionProtectScope guard(&m_cs);
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](const CServerRecord& r) {
        return r.GetServer() == server && (!socket || r.GetServerSocket() == socket);
    });
    if (it == m_records.end())
        return false;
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
    for (const CServerRecord& record : m_records) {
        if (CConnectionManager::DoHandshakeStringsMatch(record.GetServer()->GetHandshakeString(), handshake))
            return record.GetServerSocket()->GetBoundPort();
    }
    return 0;
}

void CServerListeningThread::StartServerPublisher()
{
    CCriticalSectionProtectScope guard(&m_cs);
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
    StopServerPublisher();
    StartServerPublisher();
    m_changed.Set();
}

void CServerListeningThread::ClearRecordList(std::vector<CServerRecord>& list)
{
    for (const CServerRecord& record : list)
        delete record.GetServerSocket();
    list.clear();
}

void CServerListeningThread::OnNewConnection(CServerBase* server, int descriptor)
{
    CSmartPointer<MessagingSocketIntf> socket;
    CMessagingSocket::CreateWrapper(&socket, descriptor);
    if (!socket)
        return;
    const unsigned long timeout = CConnectionManager::GetConnectionTimeout();
    const unsigned char* handshake = server->GetHandshakeString();
    if (handshake
        && !socket->WriteFully(reinterpret_cast<const char*>(handshake), kHandshakeLength, timeout)) {
        LogError("CServerListeningThread::OnNewConnection: Error writting handshake string.");
        return;
    }

    CSmartPointer<MessageIntf> registration;
    CRegistrationMessage::Create(&registration, 0);
    const unsigned long messageSize = registration->GetMessageSize();
    unsigned char frame[kFrameLengthSize + 9];
    static_assert(sizeof(frame) == 13, "the registration frame is 13 bytes");
    if (messageSize + kFrameLengthSize != sizeof(frame)
        || !socket->ReadFully(reinterpret_cast<char*>(frame), sizeof(frame), timeout)) {
        LogError("CServerListeningThread::OnNewConnection: Error reading registration message.");
        return;
    }
    if (ReadBigEndian32(frame) != messageSize)
        return;
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, messageSize, nullptr);
    char* data = nullptr;
    buffer->GetInternalBuffer(&data, nullptr);
    std::memcpy(data, frame + kFrameLengthSize, messageSize);
    if (!registration->Deserialize(buffer))
        return;

    const int registrationId = static_cast<CRegistrationMessage*>(registration.Get())->GetRegistrationID();
    CSmartPointer<ConnectedObjectIntf> stub;
    server->OnCreateClientStub(registrationId, &stub);
    if (stub)
        m_manager->AddConnection(stub, socket);
    // A connection that was not attached closes with its socket here.
}

void CServerListeningThread::Rebuild(std::vector<CServerRecord>* copies,
                                     std::vector<tagLINUX_EVENT_HANDLE*>* handles)
{
    CCriticalSectionProtectScope guard(&m_cs);
    ClearRecordList(m_closedRecords);
    *copies = m_records;
    handles->resize(kFirstServerHandle);
    for (const CServerRecord& record : *copies)
        handles->push_back(record.GetServerSocket()->GetSocketEvent()->GetNativeEvent());
    const bool anyPublished = std::any_of(copies->begin(), copies->end(),
                                          [](const CServerRecord& r) { return r.IsPublished(); });
    if (anyPublished)
        StartServerPublisher();
    else
        StopServerPublisher();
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
    const int descriptor = socket->Accept();
    if (descriptor == -1)
        return;
    if (!BeginAccept(record.GetServer(), socket)) {
        ::close(descriptor); // its server is gone
        return;
    }
    OnNewConnection(record.GetServer(), descriptor);
    EndAccept();
}

bool CServerListeningThread::ServePublisher()
{
    const unsigned char mask = m_publisher->GetSocketEvent()->GetEventMask();
    if (mask & (CSocketEvent::ERROR_EVENT | CSocketEvent::CLOSE_EVENT)) {
        RestartServerPublisher();
        return true;
    }
    if (!(mask & CSocketEvent::READ_EVENT))
        return false;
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
    std::vector<tagLINUX_EVENT_HANDLE*> handles = {StopEvent().GetNativeEvent(),
                                                   m_changed.GetNativeEvent()};
    bool publisherInList = false;
    for (;;) {
        const int result = CThreadBase::WaitForEvents(handles.data(), handles.size(), 0xFFFFFFFF);
        if (result < 0) {
            LogError("CServerListeningThread::Run(): Timed out or an error occured in "
                     "CThreadBase::WaitForEvents (error %d).  Stopping thread.",
                     result);
            break;
        }
        if (result == 0)
            break;
        const size_t index = static_cast<size_t>(result);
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
            publisherInList = handles.size() > kFirstServerHandle + copies.size();
        }
    }
    tl_listeningThread = nullptr;
}
