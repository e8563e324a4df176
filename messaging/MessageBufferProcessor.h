#ifndef NORVO_MESSAGING_MESSAGEBUFFERPROCESSOR_H
#define NORVO_MESSAGING_MESSAGEBUFFERPROCESSOR_H

#include "messaging/MessageBuffer.h"

#include <cstdint>

class CSocketBase;
struct iovec;

// Moves one frame (a 4-byte big-endian length, then the message) between a
// buffer and a non-blocking socket, as far as the socket allows on each call.
// Used by one thread at a time; no locks.
class MessageBufferProcessorIntf : public virtual ObjectIntf
{
public:
    // Progress codes of Process.
    static constexpr int PROGRESS_CALL_AGAIN = 2;   // progress made, or the frame is complete
    static constexpr int PROGRESS_WOULD_BLOCK = 1;  // wait for the socket first

    virtual void Reset() = 0;
    virtual void GetMessageBuffer(CSmartPointer<MessageBufferIntf>* out) = 0;
    virtual void SetMessageBuffer(MessageBufferIntf* buffer) = 0;
    virtual bool HasMessageBeenProcessed() = 0;
    // Throws CSystemException on a socket error and CSocketLibException when
    // the peer has closed the connection; the frame in transit is then lost.
    virtual int Process(CSocketBase* socket) = 0;
};

// The state of one frame in transit.
class CMessageBufferProcessorBase : public virtual MessageBufferProcessorIntf
{
public:
    void Reset() override;
    void GetMessageBuffer(CSmartPointer<MessageBufferIntf>* out) override;
    void SetMessageBuffer(MessageBufferIntf* buffer) override;

protected:
    CMessageBufferProcessorBase();
    ~CMessageBufferProcessorBase() override;

    // Where the next bytes of the frame go or come from, and how many remain:
    // the length field first, then the buffer's data.
    void NextPiece(char** target, unsigned long* wanted);
    unsigned long BufferSize() const;

    CSmartPointer<MessageBufferIntf> m_buffer;
    unsigned long m_bytesDone = 0;      // of the whole frame, the length included
    std::uint32_t m_lengthField = 0;    // the length prefix in wire order
};

// Reads frames; it makes its own buffers, so SetMessageBuffer does nothing.
// A frame's body grows as its bytes arrive, so an announced length costs
// nothing until the bytes come; what an unfinished frame holds counts in the
// process's CFrameMemoryBudget. A length above MAX_FRAME_SIZE ends the
// connection.
//
// Invariants: the body's allocation never exceeds the frame's length, and
// reaches it exactly when the last byte arrives, when the message buffer
// takes the allocation over.
class CMessageBufferReader : public CMessageBufferProcessorBase
{
public:
    // The suite's messages are a few hundred bytes, and the serializer's
    // strings at most 65535 bytes long: a megabyte is ample.
    static constexpr std::uint32_t MAX_FRAME_SIZE = 1024 * 1024;
    // What Process reads at most for a body that has to grow to take it.
    static constexpr unsigned long READ_PIECE = 16 * 1024;

    static void Create(CSmartPointer<MessageBufferProcessorIntf>* out);

    void Reset() override;
    void SetMessageBuffer(MessageBufferIntf* buffer) override;
    bool HasMessageBeenProcessed() override;
    // One recv of at most the rest of the frame.
    int Process(CSocketBase* socket) override;

    // Takes the bytes, already read from the connection, that belong to the
    // frame in progress, and gives their count; the rest begin the next
    // frame once this one has been taken. Throws CSocketLibException for a
    // length above MAX_FRAME_SIZE.
    unsigned long Consume(const char* data, unsigned long size);
    // Whether some, not all, of a frame's bytes have come.
    bool IsFrameStarted();
    // Bytes still to come of the frame's body; 0 until its length is known.
    unsigned long MissingBodyBytes() const;
    // The allocation of the unfinished frame.
    unsigned long HeldBytes() const { return m_capacity; }
    // How much that allocation grows when `bytes` more of the body come.
    unsigned long GrowthFor(unsigned long bytes) const;
    // How much the next Process adds to it.
    unsigned long NextGrowth() const;

protected:
    CMessageBufferReader() = default;
    ~CMessageBufferReader() override;

private:
    unsigned long BodyDone() const;
    unsigned long GrownCapacity(unsigned long needed) const;
    void Reserve(unsigned long needed);
    // Gives the body's allocation back to the budget (the body itself is
    // freed or handed over by the caller).
    void ReleaseCapacity();
    void TakeLength();
    void CompleteIfFull();

    std::uint32_t m_length = 0; // host order, once the length field is complete
    char* m_body = nullptr;     // allocated with array new
    unsigned long m_capacity = 0;
};

// Writes the frame of the buffer it is given, at most MAX_WRITE_PIECE bytes
// per send; the length goes out in one send with the start of the message.
// An idle writer (no buffer, or an empty one) counts as finished. A socket
// that writes several frames at once takes their pieces with PendingPieces
// and says what went out with Advance.
class CMessageBufferWriter : public CMessageBufferProcessorBase
{
public:
    static constexpr unsigned long MAX_WRITE_PIECE = 65536;

    static void Create(CSmartPointer<MessageBufferProcessorIntf>* out);

    bool HasMessageBeenProcessed() override;
    int Process(CSocketBase* socket) override;

    // The rest of the frame, at most maxBytes of it, as up to two pieces (the
    // rest of the length field, then of the body); gives the count of pieces.
    int PendingPieces(iovec* pieces, unsigned long maxBytes);
    // Counts written bytes against the frame; gives how many belonged to it.
    unsigned long Advance(unsigned long count);

protected:
    CMessageBufferWriter() = default;
};

#endif
