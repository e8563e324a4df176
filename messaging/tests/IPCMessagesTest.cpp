/*
 * Checks the byte layout of the three IPC message classes. CIPCMessage is a post with id 0x400 and
 * type byte 01. CIPCACKRequestMessage is id 0x401 and type byte 02, carrying a blocking id before
 * the same content. CIPCACKResponseMessage is id 0x402 and type byte 03, carrying a blocking id
 * and a value. Each message is built with Create, serialised through the wirebytes helpers, then
 * read back with Deserialize into an object of the same class. The tests also check that a
 * parameter count is validated against the bytes that remain, that every truncated message fails,
 * and that each class rejects the ids of the others.
 */
#include "messaging/IPCMessages.h"

#include "WireBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace wirebytes;

// The count is passed apart from the vector, so tests can give a count that does not match the
// parameters. An empty vector passes nullptr.
CSmartPointer<MessageIntf> Adapter(unsigned int msg, std::vector<int> params, int count)
{
    CSmartPointer<MessageIntf> message;
    CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, msg,
                        params.empty() ? nullptr : params.data(), count);
    return message;
}

// Builds a request whose reply is expected under IPC_ACK_RESPONSE_MESSAGE_ID.
CSmartPointer<MessageIntf> Request(unsigned int msg, std::vector<int> params, int count)
{
    CSmartPointer<MessageIntf> message;
    CIPCACKRequestMessage::Create(&message, CIPCMessageConstants::IPC_ACK_REQUEST_MESSAGE_ID,
                                  CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, msg,
                                  params.empty() ? nullptr : params.data(), count);
    return message;
}

CSmartPointer<MessageIntf> Response(unsigned long blockingId, unsigned int value)
{
    CSmartPointer<MessageIntf> message;
    CIPCACKResponseMessage::Create(&message, CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID,
                                   blockingId, value);
    return message;
}

// The objects a stub reads into.
CSmartPointer<MessageIntf> AdapterForReading() { return Adapter(0, {}, 0); }
// Empty objects of each class that Deserialize fills in.
CSmartPointer<MessageIntf> RequestForReading() { return Request(0, {}, 0); }
CSmartPointer<MessageIntf> ResponseForReading() { return Response(0, 0); }

// The static_cast is unchecked, so the caller must already know the message's class.
CIPCMessage* AsAdapter(const CSmartPointer<MessageIntf>& m) { return static_cast<CIPCMessage*>(m.Get()); }
CIPCACKRequestMessage* AsRequest(const CSmartPointer<MessageIntf>& m)
{
    return static_cast<CIPCACKRequestMessage*>(m.Get());
}
CIPCACKResponseMessage* AsResponse(const CSmartPointer<MessageIntf>& m)
{
    return static_cast<CIPCACKResponseMessage*>(m.Get());
}

// A null params pointer yields an empty vector whatever the count.
std::vector<int> Params(int* params, int count)
{
    return params ? std::vector<int>(params, params + count) : std::vector<int>();
}

struct WriteCase
{
    const char* name;
    std::function<CSmartPointer<MessageIntf>()> make;
    const char* bytes;
};

TEST(IPCMessagesTest, MessagesTravelAsTheSuiteExpects)
{
    // The layout is id (4 bytes big-endian), type byte, msg, count, then the parameters. For
    // example, 0xC24E with 3 and 4 gives 00 00 04 00 | 01 | 00 00 C2 4E | 00 00 00 02 | 3 | 4. A
    // count of -1 is written as FF FF FF FF, followed by no parameters. No length prefix appears
    // in these bytes.
    const WriteCase cases[] = {
        {"post of 0xC24E with 3 and 4", [] { return Adapter(0xC24E, {3, 4}, 2); },
         "00 00 04 00 01 00 00 C2 4E 00 00 00 02 00 00 00 03 00 00 00 04"},
        {"post of 0 without parameters", [] { return Adapter(0, {}, 0); },
         "00 00 04 00 01 00 00 00 00 00 00 00 00"},
        {"post with a negative count writes no parameters", [] { return Adapter(7, {1, 2}, -1); },
         "00 00 04 00 01 00 00 00 07 FF FF FF FF"},
        {"post with negative parameters", [] { return Adapter(0xDBD8, {-1}, 1); },
         "00 00 04 00 01 00 00 DB D8 00 00 00 01 FF FF FF FF"},
        {"acknowledgement", [] { return Response(0x01020304, CIPCMessageConstants::IPC_ACK_VALUE); },
         "00 00 04 02 03 01 02 03 04 00 00 0D D1"},
    };
    for (const WriteCase& test : cases) {
        SCOPED_TRACE(test.name);
        CSmartPointer<MessageIntf> message = test.make();
        const Bytes bytes = Serialized(*message);
        EXPECT_EQ(Hex(bytes), test.bytes);
        // GetMessageSize must equal the number of serialised bytes.
        EXPECT_EQ(message->GetMessageSize(), bytes.size());
    }
}

TEST(IPCMessagesTest, RequestCarriesItsBlockingIdBeforeTheContent)
{
    CSmartPointer<MessageIntf> request = Request(0xC000, {5}, 1);
    const unsigned long blockingId = AsRequest(request)->GetBlockingID();
    // Create assigns the blocking id itself, and it is never zero.
    EXPECT_NE(blockingId, 0u);
    EXPECT_EQ(AsRequest(request)->GetResponseID(), 0x402);
    EXPECT_EQ(Hex(Serialized(*request)),
              Hex(Cat({{0, 0, 4, 1, 2}, Be32(blockingId), {0, 0, 0xC0, 0, 0, 0, 0, 1, 0, 0, 0, 5}})));
    EXPECT_EQ(request->GetMessageSize(), 21u);
}

TEST(IPCMessagesTest, WrittenMessagesReadBack)
{
    CSmartPointer<MessageIntf> post = AdapterForReading();
    // Round trip: the bytes of a built post must read back into an empty post with the same msg
    // and parameters.
    ASSERT_TRUE(post->Deserialize(MakeBuffer(Serialized(*Adapter(0xC24E, {3, 4}, 2)))));
    EXPECT_EQ(AsAdapter(post)->GetMsg(), 0xC24Eu);
    EXPECT_EQ(Params(AsAdapter(post)->GetParams(), AsAdapter(post)->GetCount()),
              (std::vector<int>{3, 4}));

    CSmartPointer<MessageIntf> sent = Request(0xC564, {1, 0}, 2);
    CSmartPointer<MessageIntf> request = RequestForReading();
    ASSERT_TRUE(request->Deserialize(MakeBuffer(Serialized(*sent))));
    EXPECT_EQ(AsRequest(request)->GetBlockingID(), AsRequest(sent)->GetBlockingID());
    EXPECT_EQ(AsRequest(request)->GetMsg(), 0xC564u);
    EXPECT_EQ(Params(AsRequest(request)->GetParams(), AsRequest(request)->GetCount()),
              (std::vector<int>{1, 0}));

    CSmartPointer<MessageIntf> response = ResponseForReading();
    ASSERT_TRUE(response->Deserialize(MakeBuffer(Serialized(*Response(77, 0xDD1)))));
    EXPECT_EQ(AsResponse(response)->GetBlockingID(), 77u);
    EXPECT_EQ(AsResponse(response)->GetValue(), 0xDD1u);
}

// What a received 0x400 message's count does with the bytes that follow it.
struct ReadCase
{
    const char* name;
    Bytes content; // after the header 00 00 04 00 01
    bool reads;
    int count;
    std::vector<int> params;
};

// Extra bytes after the declared parameters are accepted, as in count 1 with two parameters. A
// negative count reads no parameters. 0x40000001 is rejected even though 4 * 0x40000001 wraps in
// 32 bits to 4, which equals the four bytes present. The bytes 0x80000001 read as the signed count
// -0x7FFFFFFF.
const ReadCase readCases[] = {
    {"no parameters", {0, 0, 0, 9, 0, 0, 0, 0}, true, 0, {}},
    {"count 2 with one parameter", {0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 3}, false, 0, {}},
    {"count 1 with two parameters", {0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 4}, true, 1, {3}},
    {"negative count", {0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 3}, true, -2, {}},
    {"count 1 with three bytes", {0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 3}, false, 0, {}},
    {"count that overflows 4 x count", {0, 0, 0, 9, 0x40, 0, 0, 1, 0, 0, 0, 3}, false, 0, {}},
    {"count 0x80000001 is negative", {0, 0, 0, 9, 0x80, 0, 0, 1}, true, -0x7FFFFFFF, {}},
    {"count 0x7FFFFFFF", {0, 0, 0, 9, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3}, false, 0, {}},
    {"msg without count", {0, 0, 0, 9, 0, 0, 0}, false, 0, {}},
};

TEST(IPCMessagesTest, ParameterCountIsCheckedAgainstTheBytesThatRemain)
{
    for (const ReadCase& test : readCases) {
        SCOPED_TRACE(test.name);
        const Bytes content = test.content;
        CSmartPointer<MessageIntf> post = AdapterForReading();
        ASSERT_EQ(post->Deserialize(MakeBuffer(Cat({{0, 0, 4, 0, 1}, content}))), test.reads);
        if (test.reads) {
            EXPECT_EQ(AsAdapter(post)->GetMsg(), 9u);
            EXPECT_EQ(AsAdapter(post)->GetCount(), test.count);
            if (test.params.empty()) {
                // With no parameters, GetParams must return null rather than an empty buffer.
                EXPECT_EQ(AsAdapter(post)->GetParams(), nullptr);
            }
            // std::max clamps a negative count to 0, so those cases compare against an empty
            // vector.
            EXPECT_EQ(Params(AsAdapter(post)->GetParams(), std::max(test.count, 0)), test.params);
        }

        // The request reads its content the same way, after the blocking id.
        CSmartPointer<MessageIntf> request = RequestForReading();
        // The request header 00 00 04 01 02 is followed by blocking id 5, then the same content as
        // the post. The request must accept or refuse it exactly as the post did.
        EXPECT_EQ(request->Deserialize(MakeBuffer(Cat({{0, 0, 4, 1, 2, 0, 0, 0, 5}, content}))),
                  test.reads);
    }
}

// Every prefix of each adapter message fails to read into its class.
TEST(IPCMessagesTest, EveryTruncationFailsTheRead)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::function<CSmartPointer<MessageIntf>()> target;
    };
    const Case cases[] = {
        {"post", Serialized(*Adapter(0xC24E, {3, 4}, 2)), AdapterForReading},
        {"post without parameters", Serialized(*Adapter(0, {}, 0)), AdapterForReading},
        {"request", Serialized(*Request(0xC24E, {3, 4, 5}, 3)), RequestForReading},
        {"acknowledgement", Serialized(*Response(5, 0xDD1)), ResponseForReading},
    };
    for (const Case& test : cases)
        ExpectOnlyTheWholeBytesRead(test.name, test.bytes, test.target);
}

TEST(IPCMessagesTest, EachClassReadsOnlyItsOwnId)
{
    const Bytes post = Serialized(*Adapter(1, {}, 0));
    const Bytes request = Serialized(*Request(1, {}, 0));
    const Bytes response = Serialized(*Response(1, 0xDD1));
    // A message is rejected whenever its id or type byte belongs to another class, even when the
    // rest would parse.
    EXPECT_FALSE(RequestForReading()->Deserialize(MakeBuffer(post)));
    EXPECT_FALSE(ResponseForReading()->Deserialize(MakeBuffer(post)));
    EXPECT_FALSE(AdapterForReading()->Deserialize(MakeBuffer(request)));
    EXPECT_FALSE(ResponseForReading()->Deserialize(MakeBuffer(request)));
    EXPECT_FALSE(AdapterForReading()->Deserialize(MakeBuffer(response)));
    EXPECT_FALSE(RequestForReading()->Deserialize(MakeBuffer(response)));
}

TEST(IPCMessagesTest, MessageKeepsItsOwnCopyOfTheParameters)
{
    int params[] = {3, 4};
    CSmartPointer<MessageIntf> message;
    CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, 1, params, 2);
    // Changing the caller's array after Create affects neither GetParams nor the serialised bytes.
    params[0] = 99;
    EXPECT_NE(AsAdapter(message)->GetParams(), params);
    EXPECT_EQ(Params(AsAdapter(message)->GetParams(), 2), (std::vector<int>{3, 4}));
    EXPECT_EQ(Hex(Serialized(*message)), "00 00 04 00 01 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04");
}

} // namespace
