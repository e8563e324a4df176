#ifndef NORVO_MESSAGING_MESSAGINGSOCKET_H
#define NORVO_MESSAGING_MESSAGINGSOCKET_H

#include "messaging/SmartPointer.h"

#include <deque>

class CIncomingMessageQueueIntf;
class CSocketBase;
class CSocketEvent;
class ConnectedObjectIntf;
class MessageBufferIntf;
class MessageBufferProcessorIntf;

// One connection seen as a stream of frames.
//
// Threads: ReadFully and WriteFully belong to the thread that sets the
// connection up, before it is attached; ReadMoreData, SendMoreData and
// HasPendingOutput to the one I/O thread that serves it afterwards. The
// connected object and the event queue may be set and cleared from any thread.
class MessagingSocketIntf : public virtual ObjectIntf
{
public:
    virtual void SetConnectedObject(ConnectedObjectIntf* object) = 0;
    virtual void SetEventQueue(CIncomingMessageQueueIntf* queue) = 0;
    virtual CSocketEvent* GetSocketEvent() = 0;
    virtual int GetNativeSocket() = 0;
    // Reads every frame the socket holds and posts each one; 1 once the
    // socket has nothing more. Throws the frame reader's exceptions.
    virtual int ReadMoreData() = 0;
    // Queues buffer (null: none) and writes as much as the socket takes.
    virtual void SendMoreData(MessageBufferIntf* buffer) = 0;
    // Reports the disconnection once and lets go of the connected object.
    virtual void OnClosed() = 0;
    // Both fail when the whole length has not moved within timeout ms of the
    // call (0xFFFFFFFF: no limit), or when the peer closes or errs first.
    virtual bool ReadFully(char* buffer, unsigned long length, unsigned long timeout) = 0;
    virtual bool WriteFully(const char* buffer, unsigned long length, unsigned long timeout) = 0;
    // Whether frames are queued or half written (the I/O thread's drain).
    virtual bool HasPendingOutput() = 0;
    // Whether a connected object is set: from attachment to OnClosed. Frames
    // queued for a socket that is no longer attached are not written.
    virtual bool IsAttached() = 0;
};

class CMessagingSocket : public MessagingSocketIntf
{
public:
    // *out is null when descriptor is -1.
    static void CreateWrapper(CSmartPointer<MessagingSocketIntf>* out, int descriptor);
    // A blocking connect; every failure leaves *out null and throws nothing.
    static void CreateClient(CSmartPointer<MessagingSocketIntf>* out, const char* host,
                             unsigned short port, int domain, int type, int protocol,
                             bool noDelay);

    void SetConnectedObject(ConnectedObjectIntf* object) override;
    void SetEventQueue(CIncomingMessageQueueIntf* queue) override;
    CSocketEvent* GetSocketEvent() override;
    int GetNativeSocket() override;
    int ReadMoreData() override;
    void SendMoreData(MessageBufferIntf* buffer) override;
    void OnClosed() override;
    bool ReadFully(char* buffer, unsigned long length, unsigned long timeout) override;
    bool WriteFully(const char* buffer, unsigned long length, unsigned long timeout) override;
    bool HasPendingOutput() override;
    bool IsAttached() override;

protected:
    // Takes ownership of socket (null allowed) and makes it non-blocking.
    explicit CMessagingSocket(CSocketBase* socket);
    ~CMessagingSocket() override;

private:
    void TakeAttachment(CIncomingMessageQueueIntf** queue, CSmartPointer<ConnectedObjectIntf>* object);

    CSocketBase* m_socket;
    CSmartPointer<MessageBufferProcessorIntf> m_reader;
    CSmartPointer<MessageBufferProcessorIntf> m_writer;
    std::deque<CSmartPointer<MessageBufferIntf>> m_outgoing;

    // Guards the two fields below: the queue thread detaches a connection
    // while its I/O thread may be reading it.
    CSCriticalSection m_cs;
    CIncomingMessageQueueIntf* m_eventQueue;
    CSmartPointer<ConnectedObjectIntf> m_connectedObject;
};

#endif
