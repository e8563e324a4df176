#ifndef NORVO_MESSAGING_SOCKETIOTHREAD_H
#define NORVO_MESSAGING_SOCKETIOTHREAD_H

#include "messaging/SmartPointer.h"
#include "messaging/ThreadBase.h"

#include <atomic>
#include <deque>
#include <vector>

class CConnectionManager;
class MessageBufferIntf;
class MessageIntf;
class MessagingSocketIntf;

// How a connected object hands a message to the I/O thread that serves it.
class COutgoingMessageQueueIntf
{
public:
    virtual ~COutgoingMessageQueueIntf() = default;
    virtual void OnSendMessage(MessagingSocketIntf* socket, MessageIntf* message) = 0;
    // Writes what the socket held back (MessagingSocketIntf::HoldOutput).
    virtual void OnReleaseOutput(MessagingSocketIntf* socket) = 0;
};

// A socket with output its sender's thread could not write, for its I/O
// thread to write (with a buffer to queue first, or none).
class CSendQueueItem
{
public:
    CSendQueueItem(MessagingSocketIntf* socket, MessageBufferIntf* buffer);
    CSendQueueItem(const CSendQueueItem& other);
    CSendQueueItem& operator=(const CSendQueueItem& other);
    virtual ~CSendQueueItem();

    void GetItemData(CSmartPointer<MessagingSocketIntf>* socket,
                     CSmartPointer<MessageBufferIntf>* buffer) const;
    MessagingSocketIntf* GetSocket() const { return m_socket.Get(); }

private:
    CSmartPointer<MessagingSocketIntf> m_socket;
    CSmartPointer<MessageBufferIntf> m_buffer;
};

// Reads and writes up to MAX_SOCKETS established connections with one poll.
// A message is written on its sender's thread when nothing waits before it on
// its socket; the thread writes what the socket would not take at once.
//
// Invariants: the socket list holds at most MAX_SOCKETS distinct sockets; a
// send-queue item is served only while its socket is in the list (a socket
// added later is served by the rebuild that adds it). Lock order: the
// sockets lock before the send-queue lock, both before a messaging socket's
// locks. A thread whose wait keeps failing ends, drops its sockets (each
// disconnection reported once) and accepts no more. A connection whose
// unfinished frame makes no progress for the connection time-out
// (CConnectionManager::GetConnectionTimeout) is ended, as a registration is.
class CSocketIOThread : public CThreadBase, public COutgoingMessageQueueIntf
{
public:
    static constexpr int MAX_SOCKETS = 61;

    explicit CSocketIOThread(CConnectionManager* manager);
    ~CSocketIOThread() override;

    CSocketIOThread(const CSocketIOThread&) = delete;
    CSocketIOThread& operator=(const CSocketIOThread&) = delete;

    // False when the thread is full or no longer serving.
    bool AddSocket(MessagingSocketIntf* socket);
    // Reports the disconnection through the socket's OnClosed, outside the lock.
    bool RemoveSocket(MessagingSocketIntf* socket);
    void RemoveSendQueueItemsForSocket(CSmartPointer<MessagingSocketIntf>& socket);
    bool IsContained(MessagingSocketIntf* socket);
    int GetNumberOfSockets();
    // Whether AddSocket may still succeed: false once the thread has given up.
    bool IsServing() const;
    // Whether the caller runs on this thread.
    bool IsCurrentThread() const;

    // Serializes and writes on the caller's thread; any thread.
    void OnSendMessage(MessagingSocketIntf* socket, MessageIntf* message) override;
    void OnReleaseOutput(MessagingSocketIntf* socket) override;

    // Blocks until every queued frame has been written, the thread has ended,
    // or timeout ms have passed. Used once, before the thread is stopped.
    bool Drain(unsigned long timeout);

    void Run() override;

private:
    bool IsSocketInList(MessagingSocketIntf* socket) const;
    void RebuildWaitList(std::vector<CSmartPointer<MessagingSocketIntf>>* copy,
                         std::vector<tagLINUX_EVENT_HANDLE*>* handles);
    // Any thread: the I/O thread is to write what socket holds.
    void NoteOutput(MessagingSocketIntf* socket);
    void SendQueuedMessages();
    void ServeSocket(const CSmartPointer<MessagingSocketIntf>& socket);
    // Ends the connections whose unfinished frame has stalled too long;
    // gives the milliseconds to the next such end (0xFFFFFFFF: none).
    unsigned long EndStalledFrames(const std::vector<CSmartPointer<MessagingSocketIntf>>& copy);
    void CheckDrained(const std::vector<CSmartPointer<MessagingSocketIntf>>& copy);
    void GiveUp();

    [[maybe_unused]] CConnectionManager* m_manager; // the owner; not counted

    CSCriticalSection m_socketsCS;
    std::vector<CSmartPointer<MessagingSocketIntf>> m_sockets;
    CWaitEvent m_socketsChanged;

    CSCriticalSection m_sendQueueCS;
    std::deque<CSendQueueItem> m_sendQueue;
    CWaitEvent m_sendQueueEvent;

    std::atomic<bool> m_serving{true};
    std::atomic<bool> m_drainRequested{false};
    CWaitEvent m_drained;
};

#endif
