/*
 * Tests CMessageBuffer, a byte block with its size behind MessageBufferIntf, which is created
 * empty, allocated at a given size, or built around a given block that it then takes over.
 * Throughout, a null block goes with a size of 0.
 */
#include "messaging/MessageBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MessageBufferTest, SizeZeroMakesAnEmptyBuffer)
{
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, 0, nullptr);
    ASSERT_NE(buffer.Get(), nullptr);
    // The non-null pointer and the 99 are set first so the test can see GetInternalBuffer
    // overwrite them with null and 0.
    char* data = reinterpret_cast<char*>(1);
    unsigned long size = 99;
    buffer->GetInternalBuffer(&data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(buffer->GetBufferSize(), 0u);
}

TEST(MessageBufferTest, AllocatesOrTakesOverItsData)
{
    CSmartPointer<MessageBufferIntf> allocated;
    CMessageBuffer::Create(&allocated, 5, nullptr);
    char* data = nullptr;
    allocated->GetInternalBuffer(&data, nullptr);
    ASSERT_NE(data, nullptr);
    std::memset(data, 'x', 5); // the whole size is writable
    EXPECT_EQ(allocated->GetBufferSize(), 5u);

    char* given = new char[3]{'a', 'b', 'c'};
    CSmartPointer<MessageBufferIntf> adopted;
    CMessageBuffer::Create(&adopted, 3, given);
    unsigned long size = 0;
    adopted->GetInternalBuffer(&data, &size);
    EXPECT_EQ(data, given); // taken over, freed with the buffer
    EXPECT_EQ(size, 3u);
}

TEST(MessageBufferTest, EitherOutParameterMayBeNull)
{
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, 2, nullptr);
    unsigned long size = 0;
    // A null out parameter is skipped; the other one is still filled.
    buffer->GetInternalBuffer(nullptr, &size);
    EXPECT_EQ(size, 2u);
    char* data = nullptr;
    buffer->GetInternalBuffer(&data, nullptr);
    EXPECT_NE(data, nullptr);
}

// The sanitizer build's leak check sees a replaced block that is not freed.
TEST(MessageBufferTest, SetInternalBufferReplacesAndKeepsTheInvariant)
{
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, 4, nullptr);
    char* replacement = new char[2]{'y', 'z'};
    buffer->SetInternalBuffer(replacement, 2);
    char* data = nullptr;
    unsigned long size = 0;
    buffer->GetInternalBuffer(&data, &size);
    EXPECT_EQ(data, replacement);
    EXPECT_EQ(size, 2u);

    // Giving the same block again with a smaller size keeps the block: its first byte still reads
    // 'y'.
    buffer->SetInternalBuffer(replacement, 1); // the same block, a smaller size
    buffer->GetInternalBuffer(&data, &size);
    EXPECT_EQ(data, replacement);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(data[0], 'y');

    // A null block sets the size to 0, whatever size is passed.
    buffer->SetInternalBuffer(nullptr, 7);
    buffer->GetInternalBuffer(&data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(MessageBufferTest, ClearBufferEmptiesIt)
{
    CSmartPointer<MessageBufferIntf> held;
    CMessageBuffer::Create(&held, 8, nullptr);
    // ClearBuffer is only on the concrete type, so the cast is needed.
    auto* buffer = dynamic_cast<CMessageBuffer*>(held.Get());
    ASSERT_NE(buffer, nullptr);
    buffer->ClearBuffer();
    EXPECT_EQ(held->GetBufferSize(), 0u);
    char* data = reinterpret_cast<char*>(1);
    held->GetInternalBuffer(&data, nullptr);
    EXPECT_EQ(data, nullptr);
}

} // namespace
