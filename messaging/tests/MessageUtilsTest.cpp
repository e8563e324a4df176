/*
 * Tests how CMessageUtils decodes a received buffer's header: a signed big-endian ID from the
 * first four bytes, a type from the fifth, and a blocking ID from the next four only when the type
 * is 3; short or null buffers give 0, 1 and 0.
 */
#include "messaging/MessageUtils.h"

#include "WireBytes.h"

#include <gtest/gtest.h>

namespace {

using namespace wirebytes;

struct HeaderCase
{
    const char* name;
    Bytes bytes;
    int id;
    unsigned char type;
    unsigned long blockingId;
};

// For example, FF FF FF FE reads as -2. The same four bytes after the type give 0x12345678 for
// type 3 but 0 for type 2, and a six-byte response lacks them and gives 0.
const HeaderCase headerCases[] = {
    {"empty", {}, 0, 1, 0},
    {"three bytes", {0, 0, 4}, 0, 1, 0},
    {"id only", {0, 0, 4, 0}, 0x400, 1, 0},
    {"negative id", {0xFF, 0xFF, 0xFF, 0xFE, 2}, -2, 2, 0},
    {"asynchronous header", {0, 0, 4, 0, 1, 0, 0, 0, 7}, 0x400, 1, 0},
    {"response of six bytes", {0, 0, 4, 2, 3, 9}, 0x402, 3, 0},
    {"request keeps blocking id 0", {0, 0, 4, 1, 2, 0x12, 0x34, 0x56, 0x78}, 0x401, 2, 0},
    {"response", {0, 0, 4, 2, 3, 0x12, 0x34, 0x56, 0x78}, 0x402, 3, 0x12345678},
    {"response with all-ones id", {0, 0, 4, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 0x402, 3, 0xFFFFFFFF},
};

TEST(MessageUtilsTest, DecodesTheHeaderOfReceivedBuffers)
{
    for (const HeaderCase& test : headerCases) {
        SCOPED_TRACE(test.name);
        CSmartPointer<MessageBufferIntf> buffer = MakeBuffer(test.bytes);
        EXPECT_EQ(CMessageUtils::DecodeMessageID(buffer), test.id);
        EXPECT_EQ(CMessageUtils::DecodeMessageType(buffer), test.type);
        EXPECT_EQ(CMessageUtils::DecodeBlockingID(buffer), test.blockingId);
    }
}

TEST(MessageUtilsTest, NullBufferGivesTheDefaults)
{
    EXPECT_EQ(CMessageUtils::DecodeMessageID(nullptr), 0);
    EXPECT_EQ(CMessageUtils::DecodeMessageType(nullptr), 1);
    EXPECT_EQ(CMessageUtils::DecodeBlockingID(nullptr), 0u);
}

} // namespace
