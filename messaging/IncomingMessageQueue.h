#ifndef NORVO_MESSAGING_INCOMINGMESSAGEQUEUE_H
#define NORVO_MESSAGING_INCOMINGMESSAGEQUEUE_H

#include "messaging/SmartPointer.h"
#include "messaging/ThreadBase.h"

#include <deque>
#include <vector>

class CConnectionManager;
class ConnectedObjectIntf;
class MessageBufferIntf;
class MessageIntf;
class MessagingSocketIntf;

// Where I/O threads and blocking callers post what the users of the library
// must hear of. Any thread may post; nothing is processed on the poster's thread.
class CIncomingMessageQueueIntf
{
public:
    virtual ~CIncomingMessageQueueIntf() = default;
    virtual void OnReceivedMessage(ConnectedObjectIntf* object, MessageBufferIntf* buffer) = 0;
    // As OnReceivedMessage, and source hears OnMessageDelivered once the
    // message has been handed to its sink or dropped. This base hands the
    // message on and tells source at once.
    virtual void OnReceivedMessageFrom(MessagingSocketIntf* source, ConnectedObjectIntf* object,
                                       MessageBufferIntf* buffer);
    virtual void OnDisconnected(ConnectedObjectIntf* object) = 0;
    virtual void MonitorBlockingRequest(MessageIntf* request) = 0;
    virtual void ClearBlockingRequest(MessageIntf* request) = 0;
    // Any thread (the I/O thread that read it): true when buffer is a
    // blocking response, which is then handed to every monitored request it
    // answers (or dropped when none waits) without the queue thread. This base
    // takes none.
    virtual bool DeliverResponse(MessageBufferIntf* buffer);
};

// One queued happening; the queue deletes it after Process().
class CMsgQueueEventIntf
{
public:
    virtual ~CMsgQueueEventIntf() = default;
    virtual void Process() = 0;
};

// The process's one incoming-message queue thread. Every message and
// disconnection callback of every connection runs here, one at a time, in
// posting order, never under the queue's lock (so a handler may post again).
//
// Blocking responses are not queued: they complete their requests on the
// thread that delivers them, so a blocking call waits for one hand-off only.
//
// Invariants: the not-empty event is set whenever the event list is non-empty
// (posting sets it under the lock; the thread resets it under the lock only
// when it finds the list empty). The pending-request list is guarded by its
// own lock, under which only a request's answer lock is taken.
class CIncomingMessageQueue : public CThreadBase, public CIncomingMessageQueueIntf
{
public:
    // The manager receives RemoveConnection for every posted disconnection;
    // null drops them (a queue used on its own).
    explicit CIncomingMessageQueue(CConnectionManager* manager);
    ~CIncomingMessageQueue() override;

    CIncomingMessageQueue(const CIncomingMessageQueue&) = delete;
    CIncomingMessageQueue& operator=(const CIncomingMessageQueue&) = delete;

    // Ignored when either pointer is null.
    void OnReceivedMessage(ConnectedObjectIntf* object, MessageBufferIntf* buffer) override;
    void OnReceivedMessageFrom(MessagingSocketIntf* source, ConnectedObjectIntf* object,
                               MessageBufferIntf* buffer) override;
    void OnDisconnected(ConnectedObjectIntf* object) override;
    // Both ignore anything but a blocking request (type 2); both take effect
    // before they return.
    void MonitorBlockingRequest(MessageIntf* request) override;
    void ClearBlockingRequest(MessageIntf* request) override;
    bool DeliverResponse(MessageBufferIntf* buffer) override;

protected:
    void Run() override;

private:
    void Post(CMsgQueueEventIntf* event);
    // Pops the front event, or resets the not-empty event and gives null.
    CMsgQueueEventIntf* TakeFront();

    CConnectionManager* m_manager;
    CSCriticalSection m_cs;
    std::deque<CMsgQueueEventIntf*> m_events;
    CSCriticalSection m_pendingCS;
    std::vector<CSmartPointer<MessageIntf>> m_pending;
    CWaitEvent m_notEmpty;
};

#endif
