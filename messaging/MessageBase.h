#ifndef NORVO_MESSAGING_MESSAGEBASE_H
#define NORVO_MESSAGING_MESSAGEBASE_H

#include "messaging/CriticalSection.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessageConstants.h"
#include "messaging/SmartPointer.h"
#include "messaging/WaitEvent.h"

#include <condition_variable>
#include <mutex>

// One message that crosses a connection. Messages are built and serialized on
// the sender's thread; what travels between threads is the buffer.
class MessageIntf : public virtual ObjectIntf
{
public:
    virtual int GetMessageID() const = 0;
    virtual unsigned char GetMessageType() const = 0;
    // Header and content, without the frame's length prefix.
    virtual unsigned long GetMessageSize() const = 0;
    // Places a new buffer of exactly GetMessageSize() bytes in *out.
    virtual void Serialize(CSmartPointer<MessageBufferIntf>* out) const = 0;
    // False for a null buffer, a header of another id or type, or content
    // that does not fit the buffer; the object is then not to be used.
    virtual bool Deserialize(MessageBufferIntf* buffer) = 0;
    virtual void PrintDebugTrace() = 0;
};

// The header every message starts with, and the content hooks of the classes.
class CMessageCommonBase : public MessageIntf
{
public:
    int GetMessageID() const override;
    void PrintDebugTrace() override;

    virtual unsigned long GetContentSize() const = 0;
    virtual void SerializeContent(char** cursor) const = 0;
    // remaining: the bytes of the received message after the header; content
    // that needs more fails the read.
    virtual bool DeserializeContent(char** cursor, unsigned long remaining) = 0;

    static unsigned long GetCommonMessageHeaderSize();
    void SerializeCommonMessageHeader(char** cursor) const;
    // True only when the id and the type byte are this object's.
    bool DeserializeCommonMessageHeader(char** cursor) const;

protected:
    explicit CMessageCommonBase(int id);

private:
    int m_id;
};

// Type 1: header, then content.
class CAsyncMessageBase : public CMessageCommonBase
{
public:
    unsigned char GetMessageType() const override;
    unsigned long GetMessageSize() const override;
    void Serialize(CSmartPointer<MessageBufferIntf>* out) const override;
    bool Deserialize(MessageBufferIntf* buffer) override;

protected:
    explicit CAsyncMessageBase(int id);
};

// Types 2 and 3: header, the 32-bit blocking id, then content.
class CBlockingMessageCommonBase : public CMessageCommonBase
{
public:
    unsigned long GetBlockingID() const;
    void SetBlockingID(unsigned long blockingId);

    unsigned long GetMessageSize() const override;
    void Serialize(CSmartPointer<MessageBufferIntf>* out) const override;
    bool Deserialize(MessageBufferIntf* buffer) override;

protected:
    explicit CBlockingMessageCommonBase(int id);

private:
    unsigned long m_blockingId = 0;
};

// Type 2: a request that waits for the response the queue thread hands it.
// Its blocking id is drawn from a process-wide 32-bit counter that skips 0.
class CBlockingRequestMessageBase : public CBlockingMessageCommonBase
{
public:
    unsigned char GetMessageType() const override;
    // The message id the answer will carry.
    int GetResponseID() const;

    // Any thread (the queue thread in the library): stores the buffer,
    // releasing an earlier answer, and wakes GetResponse.
    void SetResponse(MessageBufferIntf* buffer);
    // Waits up to timeout ms (0xFFFFFFFF: no limit). 0 with the answer in *out,
    // or -2 (timed out) with *out null. An answer stays, so later calls
    // return the same answer at once.
    int GetResponse(CSmartPointer<MessageBufferIntf>* out, unsigned long timeout);

protected:
    CBlockingRequestMessageBase(int id, int responseId);

private:
    int m_responseId;
    // A condition, not a descriptor: one request is made for every blocking
    // call and every acknowledgement request read, and most never wait.
    std::mutex m_responseLock; // guards the two below
    std::condition_variable m_answered;
    bool m_hasResponse = false;
    CSmartPointer<MessageBufferIntf> m_response;
};

// Type 3: carries the blocking id of the request it answers.
class CBlockingResponseMessageBase : public CBlockingMessageCommonBase
{
public:
    unsigned char GetMessageType() const override;

protected:
    CBlockingResponseMessageBase(int id, unsigned long blockingId);
};

// The one message of the library itself: a client's first frame.
class CRegistrationMessage : public CAsyncMessageBase
{
public:
    static void Create(CSmartPointer<MessageIntf>* out, int registrationId);

    int GetRegistrationID() const;

    unsigned long GetContentSize() const override;
    void SerializeContent(char** cursor) const override;
    bool DeserializeContent(char** cursor, unsigned long remaining) override;

protected:
    explicit CRegistrationMessage(int registrationId);

private:
    int m_registrationId;
};

#endif
