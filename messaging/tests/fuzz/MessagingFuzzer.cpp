// libFuzzer target: arbitrary bytes from a peer, fed to the frame reader and
// to every message deserializer. A message that deserializes must serialize
// back to the bytes it was read from.

#include "messaging/Exceptions.h"
#include "messaging/FrameMemoryBudget.h"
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
#include <vector>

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

using Frames = std::vector<std::vector<char>>;

std::vector<char> BytesOf(MessageBufferIntf* buffer)
{
    char* data = nullptr;
    unsigned long size = 0;
    buffer->GetInternalBuffer(&data, &size);
    return std::vector<char>(data, data + size);
}

// The frames the reader makes of the bytes when it reads them from a socket
// itself, each frame's messages deserialized.
Frames ReadFrames(const std::uint8_t* data, size_t size)
{
    Frames frames;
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
            frames.push_back(BytesOf(frame));
        }
    } catch (CExceptionBase&) {
        // The peer closed the connection or sent a frame too large.
    }
    return frames;
}

// The frames the reader cuts from the same bytes handed to it in pieces, as
// a connection's reads hand them on. An unfinished frame never holds more
// than twice what has come of its body, nor more than its length.
Frames CutFrames(const std::uint8_t* data, size_t size)
{
    Frames frames;
    CSmartPointer<MessageBufferProcessorIntf> holder;
    CMessageBufferReader::Create(&holder);
    auto* reader = dynamic_cast<CMessageBufferReader*>(holder.Get());
    const std::uint8_t pattern = size ? data[size - 1] : 0;
    size_t frameStart = 0;
    try {
        for (size_t offset = 0, step = 0; offset < size; ++step) {
            size_t piece = 1 + ((pattern >> (step % 8)) & 1u ? step % 13 : 4096);
            if (piece > size - offset)
                piece = size - offset;
            const char* bytes = reinterpret_cast<const char*>(data + offset);
            for (size_t used = 0; used < piece;) {
                used += reader->Consume(bytes + used, piece - used);
                const size_t position = offset + used;
                if (reader->HasMessageBeenProcessed()) {
                    CSmartPointer<MessageBufferIntf> frame;
                    holder->GetMessageBuffer(&frame);
                    holder->Reset();
                    frames.push_back(BytesOf(frame));
                    frameStart = position;
                    continue;
                }
                const size_t done = position - frameStart;
                const size_t bodyDone = done > 4 ? done - 4 : 0;
                if (reader->HeldBytes() > 2 * bodyDone
                    || reader->HeldBytes() > bodyDone + reader->MissingBodyBytes())
                    std::abort();
            }
            offset += piece;
        }
    } catch (CExceptionBase&) {
        // A frame too large.
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // However the bytes come, the same frames come of them, and nothing is
    // left counted against the process's budget once the readers are gone.
    if (ReadFrames(data, size) != CutFrames(data, size))
        std::abort();
    if (CFrameMemoryBudget::Process().HeldBytes() != 0)
        std::abort();
    CSmartPointer<MessageBufferIntf> whole = Copy(data, size);
    DeserializeEveryMessage(whole);
    DeserializeFields(data, size);
    return 0;
}
