/*
 * Reads the id, type and blocking id from a received message's header in place. Each method holds
 * a reference to the buffer, gets a pointer from HeaderBytes only when the buffer covers every
 * field it reads, and steps a cursor past the 4-byte id and the type byte. A null or short buffer
 * gives the default result.
 */
#include "messaging/MessageUtils.h"

#include "messaging/MessageBuffer.h"
#include "messaging/MessageConstants.h"
#include "messaging/Serializer.h"

namespace {

// The buffer's data when it holds at least `needed` bytes, else null. The
// caller keeps a reference to the buffer while it reads.
char* HeaderBytes(MessageBufferIntf* buffer, unsigned long needed)
{
    char* data = nullptr;
    unsigned long size = 0;
    buffer->GetInternalBuffer(&data, &size);
    return data && size >= needed ? data : nullptr;
}

constexpr unsigned long ID_SIZE = 4;
constexpr unsigned long HEADER_SIZE = 5;
// The 4-byte id, the type byte and the 4-byte blocking id: 4 + 1 + 4.
constexpr unsigned long BLOCKING_HEADER_SIZE = 9;

} // namespace

int CMessageUtils::DecodeMessageID(MessageBufferIntf* received)
{
    if (!received)
        return 0;
    const CSmartPointer<MessageBufferIntf> buffer(received);
    char* cursor = HeaderBytes(buffer, ID_SIZE);
    return cursor ? CSerializer::DeserializeInt(&cursor) : 0;
}

unsigned char CMessageUtils::DecodeMessageType(MessageBufferIntf* received)
{
    if (!received)
        return CMessageConstants::MESSAGE_TYPE_ASYNC;
    const CSmartPointer<MessageBufferIntf> buffer(received);
    char* cursor = HeaderBytes(buffer, HEADER_SIZE);
    if (!cursor)
        return CMessageConstants::MESSAGE_TYPE_ASYNC;
    cursor += ID_SIZE;
    return CSerializer::DeserializeUnsignedByte(&cursor);
}

unsigned long CMessageUtils::DecodeBlockingID(MessageBufferIntf* received)
{
    if (!received)
        return 0;
    const CSmartPointer<MessageBufferIntf> buffer(received);
    char* cursor = HeaderBytes(buffer, BLOCKING_HEADER_SIZE);
    if (!cursor)
        return 0;
    cursor += ID_SIZE;
    // A blocking request (type 2) of 9 bytes still gives 0.
    if (CSerializer::DeserializeUnsignedByte(&cursor) != CMessageConstants::MESSAGE_TYPE_BLOCKING_RESPONSE)
        return 0;
    return CSerializer::DeserializeUnsignedLong(&cursor);
}
