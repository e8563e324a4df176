#ifndef NORVO_MESSAGING_SERVERLISTENINGTHREAD_H
#define NORVO_MESSAGING_SERVERLISTENINGTHREAD_H

#include "messaging/ServerFinder.h"
#include "messaging/SmartPointer.h"
#include "messaging/ThreadBase.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

class CConnectionManager;
class CPendingRegistration;
class CServerSocket;
class ConnectedObjectIntf;

// A messaging server as the library sees it: a handshake text (16 bytes, or
// none) and a factory of connected objects for accepted clients.
class CServerBase
{
public:
    // Copies 16 bytes of handshake; null keeps none.
    explicit CServerBase(const unsigned char* handshake);
    virtual ~CServerBase();

    CServerBase(const CServerBase&) = delete;
    CServerBase& operator=(const CServerBase&) = delete;

    virtual const unsigned char* GetHandshakeString();
    // On the listening thread. Leaving *out null refuses the client.
    virtual void OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out) = 0;

private:
    unsigned char* m_handshake;
};

// One registered server. The listening socket is the listening thread's.
class CServerRecord
{
public:
    CServerRecord() = default;
    CServerRecord(const CServerRecord&) = default;
    CServerRecord& operator=(const CServerRecord&) = default;
    virtual ~CServerRecord() = default;

    void Initialize(CServerBase* server, CServerSocket* socket, bool published);
    CServerBase* GetServer() const { return m_server; }
    CServerSocket* GetServerSocket() const { return m_socket; }
    bool IsPublished() const { return m_published; }

private:
    CServerBase* m_server = nullptr;
    CServerSocket* m_socket = nullptr;
    bool m_published = false;
};

// The one thread that accepts the clients of every server of the process (at
// most MAX_SERVERS) and runs the discovery publisher. Every accepted client is
// sent its handshake at once and then waits in the thread's own poll loop for
// its registration, each with its own connection time-out, so that a silent
// or slow client delays nobody. At most MAX_PENDING_REGISTRATIONS clients wait
// so: a newcomer beyond them drops the one that has waited longest, so that
// silent clients cannot take all of the process's descriptors. When the
// process is out of descriptors the listening sockets rest for
// ACCEPT_RETRY_MILLIS instead of waking the thread again and again.
//
// Invariants (under the lock): a server has at most one record; a record's
// listening socket is deleted only by the thread's rebuild or its destructor,
// so the thread's copies stay valid until it rebuilds; the busy server is the
// one whose client is being accepted or attached (a short step, without
// waiting on the client), and it is registered when marked. The pending
// registrations are the thread's alone.
class CServerListeningThread : public CThreadBase, public CServerPublisherCallbackIntf
{
public:
    static constexpr int MAX_SERVERS = 50;
    static constexpr unsigned long ACCEPT_RETRY_MILLIS = 100;
    static constexpr size_t MAX_PENDING_REGISTRATIONS = 256;
    static constexpr size_t ACCEPTS_PER_WAKE = 16;

    explicit CServerListeningThread(CConnectionManager* manager);
    ~CServerListeningThread() override;

    CServerListeningThread(const CServerListeningThread&) = delete;
    CServerListeningThread& operator=(const CServerListeningThread&) = delete;

    // Throws CSocketLibException for a second registration of a server, for a
    // 51st server and for a socket that cannot be made non-blocking, and
    // CSocketException when the socket cannot be created, bound or listen.
    void RegisterServer(CServerBase* server, bool publish, unsigned short port, const char* host,
                        bool exactBind, bool noDelay);
    // When it returns (from any thread but this one), no accept for the server
    // is in progress and none will start.
    void UnregisterServer(CServerBase* server);
    // Published or not; 0 when no registered server has that handshake text.
    unsigned short GetServicePort(const unsigned char* handshake) override;

    void StartServerPublisher();
    void StopServerPublisher();
    void RestartServerPublisher();
    void ClearRecordList(std::vector<CServerRecord>& list);
    // Sends the handshake and leaves the client waiting for its registration.
    void OnNewConnection(const CServerRecord& record, int descriptor);

    void Run() override;

private:
    bool Unregister(CServerBase* server, CServerSocket* socket);
    bool BeginAccept(CServerBase* server, CServerSocket* socket);
    void EndAccept();
    void Rebuild(std::vector<CServerRecord>* copies, std::vector<tagLINUX_EVENT_HANDLE*>* handles);
    void ServeListeningSocket(const CServerRecord& record);
    // True when the publisher was restarted (the wait list must be rebuilt).
    bool ServePublisher();
    // Moves the registration on as far as its socket allows; true when it
    // is done with (attached, refused or failed).
    bool ServeRegistration(CPendingRegistration* pending);
    void CompleteRegistration(CPendingRegistration* pending);
    // Drops the oldest registrations beyond MAX_PENDING_REGISTRATIONS.
    void ShedRegistrations();
    // Drops the registrations past their deadline or of servers no longer in
    // copies; gives the time until the next deadline (0xFFFFFFFF: none).
    unsigned long ExpireRegistrations(const std::vector<CServerRecord>& copies);

    CConnectionManager* m_manager;
    CServerPublisherSocket* m_publisher;
    CWaitEvent m_changed;
    CSCriticalSection m_cs;
    std::vector<CServerRecord> m_records;
    std::vector<CServerRecord> m_closedRecords;
    CServerBase* m_busyServer;
    // Set while no accept is in progress; reset and set under the lock.
    CWaitEvent m_idle;
    // The thread's own, oldest first.
    std::vector<std::unique_ptr<CPendingRegistration>> m_pending;
    std::chrono::steady_clock::time_point m_acceptResume;
};

#endif
