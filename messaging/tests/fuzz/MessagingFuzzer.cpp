// libFuzzer target: arbitrary bytes from a peer, fed to the frame reader and
// to every message deserializer. A message that deserializes must serialize
// back to the bytes it was read from.

#include "messaging/Exceptions.h"
#include "messaging/IPCMessages.h"
#include "messaging/MessageBase.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessageBufferProcessor.h"
#include "messaging/MessageUtils.h"
#include "messaging/Serializer.h"
#include "messaging/Sockets.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A socket whose peer sends the fuzzer's bytes in pieces of varying size,
// now and then answering EAGAIN or EINTR, and then closes the connection.
class ScriptedSocket : public CSocketBase
{
public:
    ScriptedSocket(const std::uint8_t* data, size_t size)
        : CSocketBase(-1)
        , m_data(data)
        , m_size(size)
        , m_pattern(size ? data[0] : 0)
    {
    }

    int Read(char* buffer, int length) override
    {
        const unsigned step = m_calls++;
        const unsigned bits = (m_pattern >> (step % 8)) & 1u;
        if (bits && step % 5 == 3) {
            errno = step % 2 ? EAGAIN : EINTR;
            return -1;
        }
        if (m_offset == m_size)
            return 0;
        size_t piece = static_cast<size_t>(length);
        if (bits)
            piece = 1 + step % 7;
        if (piece > static_cast<size_t>(length))
            piece = static_cast<size_t>(length);
        if (piece > m_size - m_offset)
            piece = m_size - m_offset;
        std::memcpy(buffer, m_data + m_offset, piece);
        m_offset += piece;
        return static_cast<int>(piece);
    }

private:
    const std::uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    unsigned m_calls = 0;
    std::uint8_t m_pattern;
};

CSmartPointer<MessageBufferIntf> Copy(const std::uint8_t* data, size_t size)
{
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, size, nullptr);
    char* bytes = nullptr;
    buffer->GetInternalBuffer(&bytes, nullptr);
    if (size)
        std::memcpy(bytes, data, size);
    return buffer;
}

// What was read must write back as the bytes it came from (trailing bytes
// aside).
void ExpectRoundTrip(const MessageIntf& message, MessageBufferIntf* received)
{
    CSmartPointer<MessageBufferIntf> written;
    message.Serialize(&written);
    char* original = nullptr;
    unsigned long originalSize = 0;
    received->GetInternalBuffer(&original, &originalSize);
    char* again = nullptr;
    unsigned long againSize = 0;
    written->GetInternalBuffer(&again, &againSize);
    if (againSize != message.GetMessageSize() || againSize > originalSize
        || std::memcmp(original, again, againSize) != 0)
        std::abort();
}

void DeserializeEveryMessage(MessageBufferIntf* buffer)
{
    CMessageUtils::DecodeMessageID(buffer);
    CMessageUtils::DecodeMessageType(buffer);
    CMessageUtils::DecodeBlockingID(buffer);

    CSmartPointer<MessageIntf> messages[4];
    CRegistrationMessage::Create(&messages[0], 0);
    CIPCMessage::Create(&messages[1], CIPCMessageConstants::IPC_MESSAGE_ID, 0, nullptr, 0);
    CIPCACKRequestMessage::Create(&messages[2], CIPCMessageConstants::IPC_ACK_REQUEST_MESSAGE_ID,
                                  CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, 0, nullptr, 0);
    CIPCACKResponseMessage::Create(&messages[3], CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID,
                                   0, 0);
    for (CSmartPointer<MessageIntf>& message : messages) {
        if (message->Deserialize(buffer))
            ExpectRoundTrip(*message, buffer);
    }
}

void DeserializeFields(const std::uint8_t* data, size_t size)
{
    char* start = const_cast<char*>(reinterpret_cast<const char*>(data));
    const char* end = start + size;

    char* cursor = start;
    char* memory = nullptr;
    long length = 0;
    if (CSerializer::DeserializeMemoryBuffer(&cursor, end, &memory, &length)
        && (cursor > end || (length >= 1) != (memory != nullptr)))
        std::abort();
    delete[] memory;

    cursor = start;
    wchar_t* wide = nullptr;
    if (CSerializer::DeserializeStringW(&cursor, end, &wide) && cursor > end)
        std::abort();
    delete[] wide;

    cursor = start;
    char* narrow = nullptr;
    if (CSerializer::DeserializeStringA(&cursor, end, &narrow) && cursor > end)
        std::abort();
    delete[] narrow;
}

// Whether a frame announces a length the input cannot fill that is large
// enough to make the allocation, under AddressSanitizer, cost more than the
// rest of the run. The unit tests cover such frames; the fuzzer skips them.
bool AnnouncesALargeTruncatedFrame(const std::uint8_t* data, size_t size)
{
    constexpr std::uint32_t LARGE = 64 * 1024;
    size_t offset = 0;
    while (size - offset >= 4) {
        const std::uint32_t length = std::uint32_t{data[offset]} << 24
                                   | std::uint32_t{data[offset + 1]} << 16
                                   | std::uint32_t{data[offset + 2]} << 8 | data[offset + 3];
        offset += 4;
        if (length > CMessageBufferReader::MAX_FRAME_SIZE)
            return false; // refused before any allocation
        if (length > size - offset)
            return length > LARGE;
        offset += length;
    }
    return false;
}

void ReadFrames(const std::uint8_t* data, size_t size)
{
    if (AnnouncesALargeTruncatedFrame(data, size))
        return;
    ScriptedSocket socket(data, size);
    CSmartPointer<MessageBufferProcessorIntf> reader;
    CMessageBufferReader::Create(&reader);
    try {
        for (;;) {
            if (reader->Process(&socket) != MessageBufferProcessorIntf::PROGRESS_CALL_AGAIN)
                continue; // would block: the scripted peer has more
            if (!reader->HasMessageBeenProcessed())
                continue;
            CSmartPointer<MessageBufferIntf> frame;
            reader->GetMessageBuffer(&frame);
            reader->Reset();
            DeserializeEveryMessage(frame);
        }
    } catch (CExceptionBase&) {
        // The peer closed the connection or sent a frame too large.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    ReadFrames(data, size);
    CSmartPointer<MessageBufferIntf> whole = Copy(data, size);
    DeserializeEveryMessage(whole);
    DeserializeFields(data, size);
    return 0;
}
