/*
 * Builds the wire form of messages and checks it on the way back. Every message starts with its id
 * and a type byte, and blocking requests and responses add a blocking id after that. Each concrete
 * class supplies its content through the content hooks. Serialize and Deserialize of the async and
 * blocking bases both go through the two helpers below, which differ only in whether the blocking
 * id is written or read. A blocking request draws its id when it is built, and GetResponse then
 * waits on the request's own mutex and condition until SetResponse stores the answer.
 */
#include "messaging/MessageBase.h"

#include "messaging/Serializer.h"
#include "messaging/ThreadBase.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace {

// Constant-initialised, so requests made during static initialisation
// already draw distinct ids.
std::atomic<std::uint32_t> lastBlockingId_G{0};

// 0 marks a message without a blocking id, so the counter skips it when it
// wraps.
unsigned long NextBlockingId()
{
    std::uint32_t id;
    // fetch_add gives the old value, so +1 is the id this call owns. At 0xFFFFFFFF the sum wraps
    // to 0 and the loop draws again, giving 1.
    do {
        id = lastBlockingId_G.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (id == 0);
    return id;
}

// Fills a new buffer of the message's size: header, the blocking id when
// there is one, then the content.
void SerializeMessage(const CMessageCommonBase& message, const unsigned long* blockingId,
                      CSmartPointer<MessageBufferIntf>* out)
{
    // GetMessageSize must count exactly what the writes below put in, so the cursor ends at the
    // buffer's end.
    CMessageBuffer::Create(out, message.GetMessageSize(), nullptr);
    char* cursor = nullptr;
    (*out)->GetInternalBuffer(&cursor, nullptr);
    message.SerializeCommonMessageHeader(&cursor);
    // Only blocking messages pass an id. The order here (header, id, content) is the order
    // DeserializeMessage reads.
    if (blockingId)
        CSerializer::SerializeUnsignedLong(&cursor, *blockingId);
    message.SerializeContent(&cursor);
}

// Checks the header (and reads the blocking id when asked) and hands the rest
// to the content reader.
bool DeserializeMessage(CMessageCommonBase& message, MessageBufferIntf* received,
                        unsigned long* blockingId)
{
    if (!received)
        return false;
    // Holds a reference to the received buffer for the length of the read.
    const CSmartPointer<MessageBufferIntf> buffer(received);
    char* cursor = nullptr;
    unsigned long size = 0;
    buffer->GetInternalBuffer(&cursor, &size);
    const unsigned long headerSize = CMessageCommonBase::GetCommonMessageHeaderSize()
                                   + (blockingId ? CSerializer::GetUnsignedLongSize() : 0);
    // Checking the header's size first keeps the header and id reads inside the buffer. The
    // content then gets only the bytes after them to check against.
    if (!cursor || size < headerSize)
        return false;
    // A header of another id or type fails here, so a buffer can be read only by a class with the
    // same id and type as the one it was written for.
    if (!message.DeserializeCommonMessageHeader(&cursor))
        return false;
    if (blockingId)
        *blockingId = CSerializer::DeserializeUnsignedLong(&cursor);
    return message.DeserializeContent(&cursor, size - headerSize);
}

} // namespace

CMessageCommonBase::CMessageCommonBase(int id)
    : m_id(id)
{
}

int CMessageCommonBase::GetMessageID() const
{
    return m_id;
}

void CMessageCommonBase::PrintDebugTrace()
{
}

unsigned long CMessageCommonBase::GetCommonMessageHeaderSize()
{
    return CSerializer::GetIntSize() + CSerializer::GetByteSize();
}

void CMessageCommonBase::SerializeCommonMessageHeader(char** cursor) const
{
    CSerializer::SerializeInt(cursor, GetMessageID());
    CSerializer::SerializeUnsignedByte(cursor, GetMessageType());
}

bool CMessageCommonBase::DeserializeCommonMessageHeader(char** cursor) const
{
    const int id = CSerializer::DeserializeInt(cursor);
    const unsigned char type = CSerializer::DeserializeUnsignedByte(cursor);
    // Both fields are read before the comparison, so the cursor moves past the header even when
    // the check fails.
    return id == GetMessageID() && type == GetMessageType();
}

CAsyncMessageBase::CAsyncMessageBase(int id)
    : CMessageCommonBase(id)
{
}

unsigned char CAsyncMessageBase::GetMessageType() const
{
    return CMessageConstants::MESSAGE_TYPE_ASYNC;
}

unsigned long CAsyncMessageBase::GetMessageSize() const
{
    return GetCommonMessageHeaderSize() + GetContentSize();
}

void CAsyncMessageBase::Serialize(CSmartPointer<MessageBufferIntf>* out) const
{
    SerializeMessage(*this, nullptr, out);
}

bool CAsyncMessageBase::Deserialize(MessageBufferIntf* buffer)
{
    return DeserializeMessage(*this, buffer, nullptr);
}

CBlockingMessageCommonBase::CBlockingMessageCommonBase(int id)
    : CMessageCommonBase(id)
{
}

unsigned long CBlockingMessageCommonBase::GetBlockingID() const
{
    return m_blockingId;
}

void CBlockingMessageCommonBase::SetBlockingID(unsigned long blockingId)
{
    m_blockingId = blockingId;
}

unsigned long CBlockingMessageCommonBase::GetMessageSize() const
{
    // The blocking id sits between header and content, which is why this size is larger than the
    // async one by one unsigned long.
    return GetCommonMessageHeaderSize() + CSerializer::GetUnsignedLongSize() + GetContentSize();
}

void CBlockingMessageCommonBase::Serialize(CSmartPointer<MessageBufferIntf>* out) const
{
    SerializeMessage(*this, &m_blockingId, out);
}

bool CBlockingMessageCommonBase::Deserialize(MessageBufferIntf* buffer)
{
    unsigned long blockingId = 0;
    if (!DeserializeMessage(*this, buffer, &blockingId))
        return false;
    // The id is set only after a successful read, so a failed read leaves the earlier id in place.
    SetBlockingID(blockingId);
    return true;
}

CBlockingRequestMessageBase::CBlockingRequestMessageBase(int id, int responseId)
    : CBlockingMessageCommonBase(id)
    , m_responseId(responseId)
{
    // Each request takes a fresh id here, so a response built with this id can be told apart from
    // the answers to other requests.
    SetBlockingID(NextBlockingId());
}

unsigned char CBlockingRequestMessageBase::GetMessageType() const
{
    return CMessageConstants::MESSAGE_TYPE_BLOCKING_REQUEST;
}

int CBlockingRequestMessageBase::GetResponseID() const
{
    return m_responseId;
}

void CBlockingRequestMessageBase::SetResponse(MessageBufferIntf* buffer)
{
    // The earlier answer is released outside the lock.
    CSmartPointer<MessageBufferIntf> previous(buffer);
    {
        std::lock_guard<std::mutex> guard(m_responseLock);
        std::swap(previous, m_response);
        // m_hasResponse stays true, so a waiter that arrives after this returns at once instead of
        // missing the notification.
        m_hasResponse = true;
    }
    // Notifying after the lock is dropped lets the woken waiters take it straight away.
    m_answered.notify_all();
}

int CBlockingRequestMessageBase::GetResponse(CSmartPointer<MessageBufferIntf>* out,
                                              unsigned long timeout)
{
    *out = nullptr;
    std::unique_lock<std::mutex> guard(m_responseLock);
    const auto answered = [this] { return m_hasResponse; };
    // The predicate covers an answer stored before the wait began as well as spurious wakeups.
    // wait_for returns false only when the time ran out with no answer.
    if (timeout == 0xFFFFFFFF)
        m_answered.wait(guard, answered);
    else if (!m_answered.wait_for(guard, std::chrono::milliseconds(timeout), answered))
        return CThreadBase::WAIT_TIMED_OUT;
    // The copy takes a reference under the lock, so a second answer cannot
    // free this one while the caller reads it.
    *out = m_response;
    return 0;
}

CBlockingResponseMessageBase::CBlockingResponseMessageBase(int id, unsigned long blockingId)
    : CBlockingMessageCommonBase(id)
{
    // A response reuses the id of the request it answers, given by its builder, instead of drawing
    // a new one.
    SetBlockingID(blockingId);
}

unsigned char CBlockingResponseMessageBase::GetMessageType() const
{
    return CMessageConstants::MESSAGE_TYPE_BLOCKING_RESPONSE;
}

void CRegistrationMessage::Create(CSmartPointer<MessageIntf>* out, int registrationId)
{
    *out = new CRegistrationMessage(registrationId);
}

CRegistrationMessage::CRegistrationMessage(int registrationId)
    : CAsyncMessageBase(CMessageConstants::REGISTRATION_MESSAGE_ID)
    , m_registrationId(registrationId)
{
}

int CRegistrationMessage::GetRegistrationID() const
{
    return m_registrationId;
}

unsigned long CRegistrationMessage::GetContentSize() const
{
    return CSerializer::GetIntSize();
}

void CRegistrationMessage::SerializeContent(char** cursor) const
{
    CSerializer::SerializeInt(cursor, m_registrationId);
}

bool CRegistrationMessage::DeserializeContent(char** cursor, unsigned long remaining)
{
    // The length check comes before the read, so a short message fails instead of reading past its
    // bytes.
    if (remaining < CSerializer::GetIntSize())
        return false;
    m_registrationId = CSerializer::DeserializeInt(cursor);
    return true;
}
