#ifndef NORVO_MESSAGING_MESSAGEBUFFERPROCESSOR_H
#define NORVO_MESSAGING_MESSAGEBUFFERPROCESSOR_H

#include "messaging/MessageBuffer.h"

#include <cstdint>

class CSocketBase;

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
// A length above MAX_FRAME_SIZE ends the connection before anything is
// allocated.
class CMessageBufferReader : public CMessageBufferProcessorBase
{
public:
    static constexpr std::uint32_t MAX_FRAME_SIZE = 16 * 1024 * 1024;

    static void Create(CSmartPointer<MessageBufferProcessorIntf>* out);

    void SetMessageBuffer(MessageBufferIntf* buffer) override;
    bool HasMessageBeenProcessed() override;
    int Process(CSocketBase* socket) override;

protected:
    CMessageBufferReader() = default;
};

// Writes the frame of the buffer it is given, at most MAX_WRITE_PIECE bytes
// per send; the length goes out in one send with the start of the message.
// An idle writer (no buffer, or an empty one) counts as finished.
class CMessageBufferWriter : public CMessageBufferProcessorBase
{
public:
    static constexpr unsigned long MAX_WRITE_PIECE = 65536;

    static void Create(CSmartPointer<MessageBufferProcessorIntf>* out);

    bool HasMessageBeenProcessed() override;
    int Process(CSocketBase* socket) override;

protected:
    CMessageBufferWriter() = default;
};

#endif
