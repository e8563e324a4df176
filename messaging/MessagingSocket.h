#ifndef NORVO_MESSAGING_MESSAGINGSOCKET_H
#define NORVO_MESSAGING_MESSAGINGSOCKET_H

#include "messaging/SmartPointer.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <vector>

class CIncomingMessageQueueIntf;
class CSocketBase;
class CSocketEvent;
class CWaitEvent;
class ConnectedObjectIntf;
class MessageBufferIntf;
class CMessageBufferReader;
class CMessageBufferWriter;
class MessageBufferProcessorIntf;

// One connection seen as a stream of frames.
//
// Threads: ReadFully and WriteFully belong to the thread that sets the
// connection up, before it is attached; ReadMoreData, SendMoreData,
// UpdateInterest and FrameStalledSince to the one I/O thread that serves it
// afterwards. Send, HoldOutput and ReleaseOutput may be called on any thread:
// a message goes out on its sender's thread when nothing waits before it, and
// the I/O thread writes only what the socket would not take at once. The
// connected object and the event queue may be set and cleared from any thread.
class MessagingSocketIntf : public virtual ObjectIntf
{
public:
    // What one connection may hold before its socket is read no more: frames
    // read but not yet handed to a sink, and frames waiting to be written.
    // Reading resumes once the held input is down to half and the output
    // below its bound, so a peer that floods or never reads its answers holds
    // the process's memory to these figures. Nothing is dropped.
    static constexpr unsigned long MAX_UNDELIVERED_MESSAGES = 4096;
    static constexpr unsigned long MAX_UNDELIVERED_BYTES = 8ul * 1024 * 1024;
    static constexpr unsigned long MAX_UNSENT_MESSAGES = 4096;
    static constexpr unsigned long MAX_UNSENT_BYTES = 8ul * 1024 * 1024;
    // What one read takes at most (one recv): then the I/O thread's other
    // connections have their turn, so a peer that writes as fast as it is
    // read holds up nobody.
    static constexpr unsigned long READ_BYTES = 64 * 1024;

    virtual void SetConnectedObject(ConnectedObjectIntf* object) = 0;
    virtual void SetEventQueue(CIncomingMessageQueueIntf* queue) = 0;
    virtual CSocketEvent* GetSocketEvent() = 0;
    virtual int GetNativeSocket() = 0;
    // One recv (or the bytes read before the socket was attached), from which
    // every complete frame is posted. Throws the frame reader's exceptions.
    virtual int ReadMoreData() = 0;
    // Queues buffer (null: none) and writes as much as the socket takes.
    virtual void SendMoreData(MessageBufferIntf* buffer) = 0;
    // Reports the disconnection once, lets go of the connected object and
    // drops what waits to be written.
    virtual void OnClosed() = 0;
    // Both fail when the whole length has not moved within timeout ms of the
    // call (0xFFFFFFFF: no limit), or when the peer closes or errs first.
    virtual bool ReadFully(char* buffer, unsigned long length, unsigned long timeout) = 0;
    virtual bool WriteFully(const char* buffer, unsigned long length, unsigned long timeout) = 0;
    // Whether frames wait to be written, or one is half written.
    virtual bool HasPendingOutput() = 0;
    // Whether a connected object is set: from attachment to OnClosed. Frames
    // sent to a socket that is not attached are dropped.
    virtual bool IsAttached() = 0;

    // Any thread: queues buffer behind what waits and, unless output is held
    // or the I/O thread is writing already, writes on the caller's thread as
    // much as the socket takes at once. True when something is left that the
    // I/O thread must write (or a failure it must act on).
    virtual bool Send(MessageBufferIntf* buffer) = 0;
    // Any thread: frames sent from now on wait until ReleaseOutput, which
    // writes them (several in one system call) as Send does and answers as
    // Send does.
    virtual void HoldOutput() = 0;
    virtual bool ReleaseOutput() = 0;

    // Before attachment: bytes read from the connection ahead of the frames
    // the I/O thread reads; the first ReadMoreData takes them.
    virtual void SetPrefetchedInput(const char* data, unsigned long size) = 0;
    virtual bool HasPrefetchedInput() = 0;

    // Any thread (the queue thread): a message read from this socket, of
    // size bytes, has been handed to its sink or dropped.
    virtual void OnMessageDelivered(unsigned long size) = 0;
    // The I/O thread: the read interest follows the bounds above and the
    // process's frame budget, the write interest what waits to be written.
    virtual void UpdateInterest() = 0;
    // The I/O thread: since when the unfinished frame has made no progress;
    // time_point::max() while none is under way, and while reading is paused
    // for input not yet delivered, which is this process's doing. A pause for
    // the unsent output is the peer's (it does not read what it is sent) and
    // counts against its frame; a write that moves bytes meanwhile moves the
    // clock on, as what the peer writes does. So the peer's reading counts
    // only once it frees room in the socket for more of its answers.
    virtual std::chrono::steady_clock::time_point FrameStalledSince() = 0;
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
    bool Send(MessageBufferIntf* buffer) override;
    void HoldOutput() override;
    bool ReleaseOutput() override;
    void SetPrefetchedInput(const char* data, unsigned long size) override;
    bool HasPrefetchedInput() override;
    void OnMessageDelivered(unsigned long size) override;
    void UpdateInterest() override;
    std::chrono::steady_clock::time_point FrameStalledSince() override;
    void SetReadResumeEvent(CWaitEvent* event) override;

    // Test hook, off unless a test sets it (null: off): called on the I/O
    // thread in UpdateInterest after the look at the bounds that settles
    // whether reading pauses and whose pause it is, before that is acted on.
    using TestHook = void (*)(MessagingSocketIntf* socket);
    static void SetHookForTesting(TestHook hook);

protected:
    // Takes ownership of socket (null allowed) and makes it non-blocking.
    explicit CMessagingSocket(CSocketBase* socket);
    ~CMessagingSocket() override;

private:
    void TakeAttachment(CIncomingMessageQueueIntf** queue, CSmartPointer<ConnectedObjectIntf>* object);
    bool IsInputOverBound() const;
    bool IsOutputOverBound() const;
    bool MayRead();
    void CutFrames(const char* data, unsigned long size);
    void TakeCompleteFrame(CIncomingMessageQueueIntf* queue, ConnectedObjectIntf* object);
    void NoteFrameProgress();
    // The I/O thread: a write that moved bytes during a pause for the unsent
    // output is the peer's progress.
    void NotePeerReading();
    // Under m_sendCS.
    void Enqueue(MessageBufferIntf* buffer);
    bool LoadNextFrame();
    void FinishFrame();
    // Under m_sendCS: as much as the socket takes, several frames a call;
    // false when the socket failed (m_sendError then holds errno).
    bool WriteQueued();
    // Under m_sendCS: writes what waits; true when the rest (or the end of
    // a failed connection) is left to the I/O thread.
    bool HandOverUnwritten();

    CSocketBase* m_socket;
    CSmartPointer<MessageBufferProcessorIntf> m_reader;
    CMessageBufferReader* m_frameReader = nullptr; // m_reader's own type

    // The I/O thread's: bytes read before attachment, since when the
    // unfinished frame has made no progress, and whose doing the last pause
    // of reading was: this process's (undelivered input) or the peer's
    // (unsent output alone), with the writes seen by then.
    std::vector<char> m_prefetched;
    std::atomic<bool> m_hasPrefetched{false};
    std::chrono::steady_clock::time_point m_frameSince;
    bool m_frameUnderWay = false;
    bool m_pausedByOwnBound = false;
    bool m_pausedByPeer = false;
    unsigned long m_writesSeen = 0;

    // Guards what waits to be written: the frame in transit (m_writer), the
    // frames behind it, and the hold. Taken by senders on any thread and by
    // the I/O thread; below a connected object's lock, above m_cs.
    CSCriticalSection m_sendCS;
    CSmartPointer<MessageBufferProcessorIntf> m_writer;
    CMessageBufferWriter* m_frameWriter = nullptr; // m_writer's own type
    std::deque<CSmartPointer<MessageBufferIntf>> m_outgoing;
    int m_sendError = 0;
    // Written under m_sendCS, read by the I/O thread for the bounds and the
    // write interest.
    std::atomic<bool> m_outputHeld{false};
    std::atomic<unsigned long> m_unsentMessages{0};
    std::atomic<unsigned long> m_unsentBytes{0};
    // The writes that moved bytes, counted under m_sendCS (it may wrap):
    // the I/O thread looks only for a change.
    std::atomic<unsigned long> m_writes{0};
    // Whether the waiting frames are the I/O thread's to write. A sender
    // mid-write has frames counted too: polling for them then would only
    // wake the I/O thread to wait on m_sendCS.
    std::atomic<bool> m_writesOnIOThread{false};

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
