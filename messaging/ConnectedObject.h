#ifndef NORVO_MESSAGING_CONNECTEDOBJECT_H
#define NORVO_MESSAGING_CONNECTEDOBJECT_H

#include "messaging/SmartPointer.h"

class CIncomingMessageQueueIntf;
class COutgoingMessageQueueIntf;
class MessageBufferIntf;
class MessageIntf;
class MessagingSocketIntf;

// One end of a messaging connection as the library's users see it.
class ConnectedObjectIntf : public virtual ObjectIntf
{
public:
    // A null socket detaches; the queues are not counted.
    virtual void SetConnectionState(COutgoingMessageQueueIntf* out, CIncomingMessageQueueIntf* in,
                                    MessagingSocketIntf* socket) = 0;
    virtual bool IsConnected() = 0;
    virtual void GetSocket(CSmartPointer<MessagingSocketIntf>* out) = 0;
    virtual void TransmitMessage(MessageIntf* message) = 0;
    // Writes what the socket held back since it was attached with its output
    // held (CConnectionManager::ConnectClientObject with a first message).
    virtual void ReleaseOutput() = 0;
    // The outcome is seen only in *response (left alone unless the call could
    // be made; null after a time-out).
    virtual void TransmitBlockingMessage(MessageIntf* request, CSmartPointer<MessageBufferIntf>* response,
                                         unsigned long timeout) = 0;
    // On the incoming-message queue thread.
    virtual void OnMessageReceived(MessageBufferIntf* buffer) = 0;
};

// The state of one connection end. Connected means socket and both queues set.
// OnConnected and OnDisconnected run on the thread that attaches or detaches,
// outside the object's lock.
class CConnectedObjectBase : public ConnectedObjectIntf
{
public:
    void SetConnectionState(COutgoingMessageQueueIntf* out, CIncomingMessageQueueIntf* in,
                            MessagingSocketIntf* socket) override;
    bool IsConnected() override;
    void GetSocket(CSmartPointer<MessagingSocketIntf>* out) override;
    // Any thread; two transmissions on one object go out in call order. The
    // message is written on the caller's thread when nothing waits before it.
    void TransmitMessage(MessageIntf* message) override;
    void ReleaseOutput() override;
    // Waits outside the object's lock, so the connection can be detached (and
    // other messages sent) meanwhile.
    void TransmitBlockingMessage(MessageIntf* request, CSmartPointer<MessageBufferIntf>* response,
                                 unsigned long timeout) override;

    virtual void OnConnected() {}
    virtual void OnDisconnected() {}

protected:
    CConnectedObjectBase();
    ~CConnectedObjectBase() override;

private:
    CSCriticalSection m_cs;
    CSmartPointer<MessagingSocketIntf> m_socket;
    COutgoingMessageQueueIntf* m_outgoing;
    CIncomingMessageQueueIntf* m_incoming;
};

#endif
