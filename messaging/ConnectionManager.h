#ifndef NORVO_MESSAGING_CONNECTIONMANAGER_H
#define NORVO_MESSAGING_CONNECTIONMANAGER_H

#include "messaging/SmartPointer.h"

#include <vector>

class CIncomingMessageQueue;
class CServerBase;
class CServerListeningThread;
class CSocketIOThread;
class ConnectedObjectIntf;
class MessageIntf;
class MessagingSocketIntf;

// The process's one owner of the library's threads: the incoming-message
// queue thread (started by the constructor), the listening thread (started by
// the first server registration) and the socket I/O threads (one for every 61
// connections, started and deleted as connections come and go).
//
// Lock order. A thread that holds a lock of this list takes only locks below it:
//   1. a client stub's delivery lock (held while the sink runs; the sink may
//      post, which takes any of the locks below)
//   2. the listening thread's lock, then the discovery publisher's lock
//   3. the manager lock (the I/O thread list)
//   4. a connected object's lock
//   5. an I/O thread's sockets lock
//   6. the same thread's send-queue lock
//   7. a messaging socket's send lock (what waits to be written; a sender
//      writes under it on its own thread)
//   8. a messaging socket's lock (its connected object and event queue)
//   9. the incoming-message queue's lock
// Leaves, under which nothing else is taken: a server's stub-list lock, the
// error logger's lock, the object-model lock, a blocking request's answer
// lock, the frame budget's list of waiters (under which events are set,
// which takes no lock); and the queue's request-list lock, under which only
// answer locks are taken.
// Callbacks never run under 5 to 9: OnClosed is called after the sockets lock
// is left, queue events are processed outside the queue lock, and an I/O
// thread removes a failed socket only after leaving both of its locks. I/O
// threads are deleted (joined) outside the manager lock, never by themselves.
class CConnectionManager
{
public:
    static constexpr unsigned long CONNECTION_TIMEOUT_IN_MILLIS = 10000;

    CConnectionManager();
    virtual ~CConnectionManager();

    CConnectionManager(const CConnectionManager&) = delete;
    CConnectionManager& operator=(const CConnectionManager&) = delete;

    // Throws the listening thread's CSocketLibException or CSocketException.
    void RegisterServer(CServerBase* server, bool publish, unsigned short port, const char* host,
                        bool exactBind, bool noDelay);
    // When it returns, the listening thread no longer uses the server.
    void UnregisterServer(CServerBase* server);
    unsigned short GetServerPort(const unsigned char* handshake);

    // On the caller's thread: connect, read and compare the server's 16-byte
    // handshake text, attach. A null expected text matches no server. A first
    // message is transmitted at once, in one write with whatever the object
    // sends as it is attached (a client's registration).
    bool ConnectClientObject(ConnectedObjectIntf* object, const char* host, unsigned short port,
                             const unsigned char* handshake, bool noDelay,
                             MessageIntf* firstMessage = nullptr);
    // Attaches an established connection to an I/O thread; false leaves the
    // object unconnected and the socket without owner.
    bool AddConnection(ConnectedObjectIntf* object, MessagingSocketIntf* socket);
    // Detaches; any thread, the I/O threads included. Idempotent.
    void RemoveConnection(ConnectedObjectIntf* object);

    static bool DoHandshakeStringsMatch(const unsigned char* a, const unsigned char* b);

    void Native_OnStartup() {}
    void Native_OnShutdown() {}

    // The time-out of every handshake and registration transfer;
    // CONNECTION_TIMEOUT_IN_MILLIS unless a test has shortened it.
    static unsigned long GetConnectionTimeout();
    static void SetConnectionTimeout(unsigned long timeout);

    int GetNumberOfIOThreads();

    // How long the destructor lets the I/O threads write what is queued.
    static constexpr unsigned long SHUTDOWN_DRAIN_TIMEOUT_IN_MILLIS = 1000;

private:
    // Under the manager lock: steps of AddConnection after the checks.
    bool AttachLocked(ConnectedObjectIntf* object, MessagingSocketIntf* socket, bool* attempted);
    // Under the manager lock: takes the empty I/O threads out of the list.
    // The caller deletes them once the lock is left.
    void CollectIdleThreads(std::vector<CSocketIOThread*>* idle);
    void DeleteThreads(std::vector<CSocketIOThread*>* threads);

    CIncomingMessageQueue* m_queue;
    CServerListeningThread* m_listeningThread;
    CSCriticalSection m_cs;
    std::vector<CSocketIOThread*> m_ioThreads;
    // Empty threads that were found idle on their own thread: deleted later,
    // from another thread.
    std::vector<CSocketIOThread*> m_retiredThreads;
};

extern CConnectionManager connManager_G;

#endif
