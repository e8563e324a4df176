#ifndef NORVO_MESSAGING_TESTS_WIREBYTES_H
#define NORVO_MESSAGING_TESTS_WIREBYTES_H

// Byte helpers shared by the wire-format tests.

#include "messaging/MessageBase.h"
#include "messaging/MessageBuffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace wirebytes {

using Bytes = std::vector<unsigned char>;

inline std::string Hex(const char* data, size_t size)
{
    std::string text;
    char piece[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", static_cast<unsigned char>(data[i]));
        text += piece;
    }
    return text;
}

inline std::string Hex(const Bytes& bytes)
{
    return Hex(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline Bytes BufferBytes(MessageBufferIntf* buffer)
{
    char* data = nullptr;
    unsigned long size = 0;
    buffer->GetInternalBuffer(&data, &size);
    return Bytes(data, data + size);
}

// A received buffer holding a copy of the bytes.
inline CSmartPointer<MessageBufferIntf> MakeBuffer(const Bytes& bytes)
{
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, bytes.size(), nullptr);
    if (!bytes.empty()) {
        char* data = nullptr;
        buffer->GetInternalBuffer(&data, nullptr);
        std::memcpy(data, bytes.data(), bytes.size());
    }
    return buffer;
}

template <class Message>
Bytes Serialized(const Message& message)
{
    CSmartPointer<MessageBufferIntf> buffer;
    message.Serialize(&buffer);
    return BufferBytes(buffer);
}

// The four big-endian bytes of a 32-bit value.
inline Bytes Be32(unsigned long value)
{
    return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Makes a fresh message for each read, so one read's state cannot help the next.
using MessageFactory = std::function<CSmartPointer<MessageIntf>()>;

// The whole bytes read back, and every shorter prefix of them fails to read.
inline void ExpectOnlyTheWholeBytesRead(const char* name, const Bytes& bytes,
                                        const MessageFactory& target)
{
    ASSERT_TRUE(target()->Deserialize(MakeBuffer(bytes))) << name;
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        EXPECT_FALSE(target()->Deserialize(MakeBuffer(cut)));
    }
}

} // namespace wirebytes

#endif
