/*
 * Owns the library's threads and places each new connection on a socket I/O thread. The
 * constructor starts the incoming-message queue thread, and the first RegisterServer starts the
 * listening thread. AddConnection picks or starts an I/O thread under the manager lock and
 * attaches object and socket to it. RemoveConnection detaches and gathers the I/O threads left
 * with no sockets. Threads are deleted only after the manager lock is left, and an empty thread
 * found on its own thread waits in m_retiredThreads until another thread can join it.
 */
#include "messaging/ConnectionManager.h"

#include "messaging/ConnectedObject.h"
#include "messaging/ErrorLogger.h"
#include "messaging/Exceptions.h"
#include "messaging/IncomingMessageQueue.h"
#include "messaging/MessagingSocket.h"
#include "messaging/ServerListeningThread.h"
#include "messaging/SocketIOThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// The handshake is exactly this many bytes: ConnectClientObject reads that many and
// DoHandshakeStringsMatch compares that many.
constexpr unsigned long kHandshakeLength = 16;

// A function-local static exists from its first use, whatever the order of global construction; it
// is atomic so SetConnectionTimeout can change it while other threads read it.
std::atomic<unsigned long>& ConnectionTimeout()
{
    static std::atomic<unsigned long> timeout{CConnectionManager::CONNECTION_TIMEOUT_IN_MILLIS};
    return timeout;
}

} // namespace

CConnectionManager connManager_G;

CConnectionManager::CConnectionManager()
    : m_queue(nullptr), m_listeningThread(nullptr)
{
    StartDebugTracer();
    ObjectModelStartup();
    m_queue = new CIncomingMessageQueue(this);
    m_queue->Start();
}

CConnectionManager::~CConnectionManager()
{
    CServerListeningThread* listening = nullptr;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        // The pointer is taken out under the lock and deleted outside it, so a concurrent
        // UnregisterServer or GetServerPort sees null rather than a deleted thread.
        std::swap(listening, m_listeningThread);
    }
    delete listening;

    // No handler runs once shutdown has begun.
    m_queue->Stop();
    // Join waits for the queue thread to end, so no message handler still runs while the I/O
    // threads are drained and deleted.
    m_queue->Join();

    std::vector<CSocketIOThread*> threads;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        threads.swap(m_ioThreads);
        // Retired threads are merged in so they are drained and deleted with the rest.
        threads.insert(threads.end(), m_retiredThreads.begin(), m_retiredThreads.end());
        m_retiredThreads.clear();
    }
    // What was posted before the end is written, within one bound for all.
    const auto end = std::chrono::steady_clock::now()
                     + std::chrono::milliseconds(SHUTDOWN_DRAIN_TIMEOUT_IN_MILLIS);
    for (CSocketIOThread* thread : threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Each Drain gets what is left of one shared deadline: with 1000 ms and a first drain
        // taking 700 ms, the second gets about 300 ms, and any thread reached after the deadline
        // gets 0.
        thread->Drain(left.count() > 0 ? static_cast<unsigned long>(left.count()) : 0);
    }
    for (CSocketIOThread* thread : threads)
        delete thread;

    // The queue is deleted only after every I/O thread is gone, because AttachLocked gave it to
    // each socket as its event queue.
    delete m_queue;
    m_queue = nullptr;
    ObjectModelShutdown();
    EndDebugTracer();
}

unsigned long CConnectionManager::GetConnectionTimeout()
{
    return ConnectionTimeout().load();
}

void CConnectionManager::SetConnectionTimeout(unsigned long timeout)
{
    ConnectionTimeout().store(timeout);
}

void CConnectionManager::RegisterServer(CServerBase* server, bool publish, unsigned short port,
                                        const char* host, bool exactBind, bool noDelay)
{
    CServerListeningThread* listening = nullptr;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        // The check and the creation share one lock scope, so two concurrent first registrations
        // cannot start two listening threads.
        if (!m_listeningThread) {
            m_listeningThread = new CServerListeningThread(this);
            m_listeningThread->Start();
        }
        listening = m_listeningThread;
    }
    // Called outside the manager lock, because the listening thread's lock ranks above the manager
    // lock.
    listening->RegisterServer(server, publish, port, host, exactBind, noDelay);
}

void CConnectionManager::UnregisterServer(CServerBase* server)
{
    CServerListeningThread* listening = nullptr;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        listening = m_listeningThread;
    }
    if (listening)
        listening->UnregisterServer(server);
}

unsigned short CConnectionManager::GetServerPort(const unsigned char* handshake)
{
    CServerListeningThread* listening = nullptr;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        listening = m_listeningThread;
    }
    return listening ? listening->GetServicePort(handshake) : 0;
}

bool CConnectionManager::ConnectClientObject(ConnectedObjectIntf* object, const char* host,
                                             unsigned short port, const unsigned char* handshake,
                                             bool noDelay, MessageIntf* firstMessage)
{
    CSmartPointer<ConnectedObjectIntf> held(object);
    CSmartPointer<MessagingSocketIntf> socket;
    CMessagingSocket::CreateClient(&socket, host, port, AF_INET, SOCK_STREAM, IPPROTO_TCP, noDelay);
    if (!socket.Get())
        return false;
    unsigned char received[kHandshakeLength];
    // A server that sends fewer than 16 bytes within the connection time-out fails the connection
    // here.
    if (!socket->ReadFully(reinterpret_cast<char*>(received), kHandshakeLength, GetConnectionTimeout())) {
        LogError("CConnectionManager::ConnectClientObject: Client timed out waiting for server handshake string.");
        return false;
    }
    if (!handshake || !DoHandshakeStringsMatch(received, handshake)) {
        LogError("CConnectionManager::ConnectClientObject: Handshake strings do not match.");
        return false;
    }
    if (!firstMessage)
        return AddConnection(object, socket.Get());
    // Output is held so the first message and whatever OnConnected transmits during AddConnection
    // go out together when ReleaseOutput runs.
    socket->HoldOutput();
    if (!AddConnection(object, socket.Get()))
        return false;
    object->TransmitMessage(firstMessage);
    object->ReleaseOutput();
    return true;
}

bool CConnectionManager::AddConnection(ConnectedObjectIntf* object, MessagingSocketIntf* socket)
{
    if (!object || !socket)
        return false;
    CSmartPointer<ConnectedObjectIntf> heldObject(object);
    CSmartPointer<MessagingSocketIntf> heldSocket(socket);
    std::vector<CSocketIOThread*> finished;
    bool added = false;
    bool attempted = false;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        // Retired threads other than the calling one were stopped in CollectIdleThreads and are
        // joined once the lock is left.
        for (auto it = m_retiredThreads.begin(); it != m_retiredThreads.end();) {
            if ((*it)->IsCurrentThread()) {
                ++it;
            } else {
                finished.push_back(*it);
                it = m_retiredThreads.erase(it);
            }
        }
        // A socket that some I/O thread already serves is not attached twice; AddConnection then
        // returns false without touching the object.
        const bool served = std::any_of(m_ioThreads.begin(), m_ioThreads.end(),
                                        [socket](CSocketIOThread* t) { return t->IsContained(socket); });
        if (!served)
            added = AttachLocked(object, socket, &attempted);
    }
    // attempted is true only after AttachLocked has set the socket's queue and object, so this
    // undoes exactly that, whether thread Start or AddSocket failed.
    if (attempted && !added) {
        // Undone outside the manager lock: OnDisconnected may take a stub's
        // delivery lock, which ranks above it.
        object->SetConnectionState(nullptr, nullptr, nullptr);
        socket->SetEventQueue(nullptr);
        socket->SetConnectedObject(nullptr);
    }
    DeleteThreads(&finished);
    return added;
}

bool CConnectionManager::AttachLocked(ConnectedObjectIntf* object, MessagingSocketIntf* socket,
                                      bool* attempted)
{
    CSocketIOThread* thread = nullptr;
    for (CSocketIOThread* candidate : m_ioThreads) {
        // The first thread that still serves and has room below MAX_SOCKETS takes the socket; if
        // none does, a new thread is started.
        if (candidate->IsServing() && candidate->GetNumberOfSockets() < CSocketIOThread::MAX_SOCKETS) {
            thread = candidate;
            break;
        }
    }
    *attempted = true;
    socket->SetEventQueue(m_queue);
    socket->SetConnectedObject(object);
    if (!thread) {
        thread = new CSocketIOThread(this);
        try {
            // On a start failure the new thread is not yet in m_ioThreads, so deleting it leaves
            // the list unchanged.
            thread->Start();
        } catch (CExceptionBase& e) {
            e.PrintDebugTrace();
            delete thread;
            return false;
        }
        m_ioThreads.push_back(thread);
    }
    // The object's OnConnected runs here: a message it transmits is queued
    // before the thread can serve the socket, so it goes out first.
    object->SetConnectionState(thread, m_queue, socket);
    return thread->AddSocket(socket);
}

void CConnectionManager::RemoveConnection(ConnectedObjectIntf* object)
{
    if (!object)
        return;
    // No reference is taken: a client's destructor calls this when its count
    // is already 0. The object may be gone once its socket has been removed.
    CSmartPointer<MessagingSocketIntf> socket;
    // A null socket means the object is already detached, which makes repeated calls return here.
    object->GetSocket(&socket);
    if (!socket.Get())
        return;
    // Detached before the manager lock is taken, so OnDisconnected runs without that lock.
    object->SetConnectionState(nullptr, nullptr, nullptr);
    std::vector<CSocketIOThread*> idle;
    {
        CCriticalSectionProtectScope guard(&m_cs);
        for (CSocketIOThread* thread : m_ioThreads) {
            // The search stops at the first thread that removes the socket.
            if (thread->RemoveSocket(socket.Get()))
                break;
        }
        // Idle threads are collected even when no thread held the socket.
        CollectIdleThreads(&idle);
    }
    DeleteThreads(&idle);
}

void CConnectionManager::CollectIdleThreads(std::vector<CSocketIOThread*>* idle)
{
    for (auto it = m_ioThreads.begin(); it != m_ioThreads.end();) {
        CSocketIOThread* thread = *it;
        if (thread->GetNumberOfSockets() != 0) {
            ++it;
            continue;
        }
        it = m_ioThreads.erase(it);
        // This happens when RemoveConnection runs on an I/O thread that has just lost its last
        // socket.
        if (thread->IsCurrentThread()) {
            // A thread cannot join itself: it is stopped now and deleted later
            // from another thread.
            thread->Stop();
            m_retiredThreads.push_back(thread);
        } else {
            idle->push_back(thread);
        }
    }
    // Threads retired by earlier calls are handed over now, except one that is the current thread.
    for (auto it = m_retiredThreads.begin(); it != m_retiredThreads.end();) {
        if ((*it)->IsCurrentThread()) {
            ++it;
        } else {
            idle->push_back(*it);
            it = m_retiredThreads.erase(it);
        }
    }
}

void CConnectionManager::DeleteThreads(std::vector<CSocketIOThread*>* threads)
{
    for (CSocketIOThread* thread : *threads)
        delete thread;
    threads->clear();
}

int CConnectionManager::GetNumberOfIOThreads()
{
    CCriticalSectionProtectScope guard(&m_cs);
    return static_cast<int>(m_ioThreads.size());
}

bool CConnectionManager::DoHandshakeStringsMatch(const unsigned char* a, const unsigned char* b)
{
    // Two nulls match and a single null does not; otherwise 16 raw bytes are compared, with no
    // terminator expected.
    if (!a || !b)
        return a == b;
    return std::memcmp(a, b, kHandshakeLength) == 0;
}
