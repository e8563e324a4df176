#ifndef NORVO_MESSAGING_MESSAGINGSOCKET_H
#define NORVO_MESSAGING_MESSAGINGSOCKET_H

#include "messaging/SmartPointer.h"

#include <atomic>
#include <deque>

class CIncomingMessageQueueIntf;
class CSocketBase;
class CSocketEvent;
class CWaitEvent;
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
    // What one connection may hold before its socket is read no more: frames
    // read but not yet handed to a sink, and frames queued but not yet
    // written. Reading resumes once the held input is down to half and the
    // output below its bound, so a peer that floods or never reads its
    // answers holds the process's memory to these figures. Nothing is dropped.
    static constexpr unsigned long MAX_UNDELIVERED_MESSAGES = 4096;
    static constexpr unsigned long MAX_UNDELIVERED_BYTES = 8ul * 1024 * 1024;
    static constexpr unsigned long MAX_UNSENT_MESSAGES = 4096;
    static constexpr unsigned long MAX_UNSENT_BYTES = 8ul * 1024 * 1024;
    // Frames one ReadMoreData call reads at most: a peer that writes as fast
    // as it is read would otherwise keep the call going, and the other
    // connections of its I/O thread would wait for the end of its flood.
    static constexpr int MAX_FRAMES_PER_READ = 64;

    virtual void SetConnectedObject(ConnectedObjectIntf* object) = 0;
    virtual void SetEventQueue(CIncomingMessageQueueIntf* queue) = 0;
    virtual CSocketEvent* GetSocketEvent() = 0;
    virtual int GetNativeSocket() = 0;
    // Reads the frames the socket holds, up to MAX_FRAMES_PER_READ, and posts
    // each one; the read interest stays on while more wait. Throws the frame
    // reader's exceptions.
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

    // Any thread (the queue thread): a message read from this socket, of
    // size bytes, has been handed to its sink or dropped.
    virtual void OnMessageDelivered(unsigned long size) = 0;
    // Any thread: a frame of size bytes waits in the I/O thread's queue for
    // this socket; the I/O thread says when it has taken it (or dropped it).
    virtual void OnSendQueued(unsigned long size) = 0;
    virtual void OnSendDequeued(unsigned long size) = 0;
    // The I/O thread: the read interest follows the bounds above.
    virtual void UpdateReadInterest() = 0;
    // The event that wakes the serving I/O thread once a paused socket may be
    // read again (null: none); cleared by OnClosed.
    virtual void SetReadResumeEvent(CWaitEvent* event) = 0;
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
    void OnMessageDelivered(unsigned long size) override;
    void OnSendQueued(unsigned long size) override;
    void OnSendDequeued(unsigned long size) override;
    void UpdateReadInterest() override;
    void SetReadResumeEvent(CWaitEvent* event) override;

protected:
    // Takes ownership of socket (null allowed) and makes it non-blocking.
    explicit CMessagingSocket(CSocketBase* socket);
    ~CMessagingSocket() override;

private:
    void TakeAttachment(CIncomingMessageQueueIntf** queue, CSmartPointer<ConnectedObjectIntf>* object);
    bool IsInputOverBound() const;
    bool IsOutputOverBound() const;

    CSocketBase* m_socket;
    CSmartPointer<MessageBufferProcessorIntf> m_reader;
    CSmartPointer<MessageBufferProcessorIntf> m_writer;
    std::deque<CSmartPointer<MessageBufferIntf>> m_outgoing;
    // The I/O thread's: bytes of the frames queued or half written.
    unsigned long m_unsentBytes = 0;
    unsigned long m_writingBytes = 0;

    // Frames in the I/O thread's queue, counted up by the posting threads.
    std::atomic<unsigned long> m_queuedMessages{0};
    std::atomic<unsigned long> m_queuedBytes{0};
    // Counted up by the I/O thread, down by the queue thread.
    std::atomic<unsigned long> m_undeliveredMessages{0};
    std::atomic<unsigned long> m_undeliveredBytes{0};
    // Set by the I/O thread when it stops reading; whoever clears it wakes
    // the thread, so a delivery and a pause never miss each other.
    std::atomic<bool> m_readPaused{false};

    // Guards the three fields below: the queue thread detaches a connection
    // while its I/O thread may be reading it.
    CSCriticalSection m_cs;
    CIncomingMessageQueueIntf* m_eventQueue;
    CSmartPointer<ConnectedObjectIntf> m_connectedObject;
    CWaitEvent* m_resumeEvent = nullptr;
};

#endif
