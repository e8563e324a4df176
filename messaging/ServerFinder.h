#ifndef NORVO_MESSAGING_SERVERFINDER_H
#define NORVO_MESSAGING_SERVERFINDER_H

#include "messaging/CriticalSection.h"
#include "messaging/Sockets.h"
#include "messaging/ThreadBase.h"

#include <atomic>

// Discovery of a server's port over UDP multicast on the host: a finder sends
// a query with the server's handshake text to the group, and the listening
// thread of the process that runs that server answers with the port. Every
// socket joins the group on the loopback interface and sends with TTL 0, and
// only datagrams from loopback senders (127.0.0.0/8) are taken.
//
// Query, 20 bytes: 00 00 00 64, then the 16-byte handshake text.
// Answer, 22 bytes: 00 00 00 65, the handshake text, the port big-endian.

// What the publisher asks of its owner, the listening thread.
class CServerPublisherCallbackIntf
{
public:
    virtual ~CServerPublisherCallbackIntf() = default;
    // 0 when no registered server has that handshake text.
    virtual unsigned short GetServicePort(const unsigned char* handshake) = 0;
};

// The answering side; lives on the listening thread.
class CServerPublisherSocket : public CMulticastSocket
{
public:
    static constexpr const char* PUBLISHER_MCAST_GROUP = "225.1.2.34";
    static constexpr unsigned short PUBLISHER_PORT = 35000;

    // Throws CSocketException when the socket cannot be set up.
    CServerPublisherSocket(CServerPublisherCallbackIntf* callback, const char* interfaceAddress);
    ~CServerPublisherSocket() override;

    // Reads one datagram and answers it when it asks for a server of ours.
    // Throws CSocketException on a read error other than EAGAIN.
    void ProcessQuery();
    // Sends the answer three times, stopping at a short send.
    void BroadcastServerPort(const unsigned char* handshake, unsigned short port);

    // Test hook, off unless a test sets it: while a handshake text is set, no
    // publisher of this process answers or announces that server, so that
    // another process's answer is the one a lookup gets. Null clears it. Any
    // thread.
    static void WithholdAnswersForTesting(const unsigned char* handshake);

private:
    CSCriticalSection m_cs; // orders announcements
    CServerPublisherCallbackIntf* m_callback;
};

class CServerFinderCallbackIntf
{
public:
    // On the finder's thread, once, as it ends: the port, or 0 without an answer.
    virtual void OnServerPortFound(unsigned short port) = 0;
    virtual ~CServerFinderCallbackIntf() = default;
};

// The asking side: its thread waits for the first matching answer.
class CServerFinder : public CThreadBase
{
public:
    static constexpr int SERVER_QUERY_MESSAGE_ID = 100;
    static constexpr int SERVER_QUERY_RESPONSE_MESSAGE_ID = 101;
    // The serializer's long size plus the handshake text (plus a short).
    static constexpr unsigned long SERVER_QUERY_MESSAGE_SIZE = 4 + 16;
    static constexpr unsigned long SERVER_QUERY_RESPONSE_MESSAGE_SIZE = 4 + 16 + 2;
    static constexpr int DEFAULT_UDP_RETRY_COUNT = 3;
    static constexpr unsigned long DEFAULT_SERVER_QUERY_TIMEOUT_IN_MILLIS = 4500;

    // Throws CSocketException when the socket cannot be set up. Queries go to
    // the group whatever host says.
    CServerFinder(const char* host, const unsigned char* handshake, CServerFinderCallbackIntf* callback);
    ~CServerFinder() override;

    // Up to DEFAULT_UDP_RETRY_COUNT sends until one sends the whole query.
    int SendQueryPacket();
    void Run() override;

    // Blocks the caller: up to three queries, timeout / 3 ms apart. The port
    // of the first answer, or 0.
    static unsigned short FindServerPort(const char* host, const unsigned char* handshake,
                                         unsigned long timeout);

private:
    CMulticastSocket* m_socket;
    char* m_host;
    unsigned char m_handshake[16];
    char* m_query;
    CServerFinderCallbackIntf* m_callback;
};

// Collects the port for FindServerPort: stores it, then sets the event.
class CFindServerPortCallbackHandler : public CServerFinderCallbackIntf
{
public:
    explicit CFindServerPortCallbackHandler(CWaitEvent* event);
    void OnServerPortFound(unsigned short port) override;
    unsigned short GetPort() const { return m_port; }

private:
    CWaitEvent* m_event;
    std::atomic<unsigned short> m_port{0};
};

// A finder that keeps asking, every interval ms, until it gets an answer.
class CServerPortListener : public CThreadBase, public CServerFinderCallbackIntf
{
public:
    CServerPortListener(const char* host, const unsigned char* handshake,
                        CServerFinderCallbackIntf* callback, unsigned long interval);
    ~CServerPortListener() override;

    void Run() override;
    // On the finder's thread: a port other than 0 goes to the user's callback.
    void OnServerPortFound(unsigned short port) override;

private:
    CServerFinder* m_finder;
    CServerFinderCallbackIntf* m_callback;
    unsigned long m_interval;
    CWaitEvent m_found;
};

#endif
