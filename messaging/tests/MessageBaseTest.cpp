/*
 * Tests the wire layout and reading of messages. Each message is a four-byte big-endian message id
 * and one type byte: 1 for registration, 2 for a blocking request, 3 for a blocking response. Then
 * comes the content, which for blocking messages starts with a four-byte blocking id. Deserialize
 * must reject a buffer whose id or type differs from the target object's, as well as null, empty
 * and truncated buffers. It also checks that blocking ids are distinct among live requests. The
 * remaining tests cover how SetResponse and GetResponse pass answers between threads, including
 * replacing an answer while an older one is still held.
 */
#include "messaging/MessageBase.h"

#include "messaging/IPCMessages.h"
#include "messaging/ObjectIntf.h"

#include "WireBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

namespace {

using namespace wirebytes;

// Blocking messages without content, for the header and id layout.
class TestRequest : public CBlockingRequestMessageBase
{
public:
    // The constructor is protected, so test requests are only made through Make, already inside a
    // smart pointer.
    static CSmartPointer<TestRequest> Make(int id, int responseId)
    {
        return CSmartPointer<TestRequest>(new TestRequest(id, responseId));
    }
    // With no content, the serialized request is just 5 header bytes plus a 4-byte blocking id: 9
    // bytes.
    unsigned long GetContentSize() const override { return 0; }
    void SerializeContent(char**) const override {}
    bool DeserializeContent(char**, unsigned long) override { return true; }

protected:
    TestRequest(int id, int responseId) : CBlockingRequestMessageBase(id, responseId) {}
};

class TestResponse : public CBlockingResponseMessageBase
{
public:
    static CSmartPointer<TestResponse> Make(int id, unsigned long blockingId)
    {
        return CSmartPointer<TestResponse>(new TestResponse(id, blockingId));
    }
    // As with TestRequest, the empty content leaves a 9-byte message of header plus blocking id.
    unsigned long GetContentSize() const override { return 0; }
    void SerializeContent(char**) const override {}
    bool DeserializeContent(char**, unsigned long) override { return true; }

protected:
    TestResponse(int id, unsigned long blockingId) : CBlockingResponseMessageBase(id, blockingId) {}
};

CSmartPointer<MessageIntf> Registration(int registrationId)
{
    CSmartPointer<MessageIntf> message;
    CRegistrationMessage::Create(&message, registrationId);
    return message;
}

// Reference counts change on several threads here, so the counting lock must
// exist, as it does while the connection manager lives.
class MessageBaseTest : public ::testing::Test
{
protected:
    // Each test starts the object model and shuts it down again, so every test runs with its own
    // counting lock.
    void SetUp() override { ObjectModelStartup(); }
    void TearDown() override { ObjectModelShutdown(); }
};

TEST_F(MessageBaseTest, RegistrationTravelsAsIdTypeAndRegistrationId)
{
    struct Case
    {
        int registrationId;
        const char* bytes;
    };
    // The registration id follows the header in big-endian two's complement, so -1 becomes FF FF
    // FF FF. The total size is 4 + 1 + 4 = 9.
    const Case cases[] = {
        {1, "00 00 00 01 01 00 00 00 01"},
        {7, "00 00 00 01 01 00 00 00 07"},
        {-1, "00 00 00 01 01 FF FF FF FF"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.registrationId);
        CSmartPointer<MessageIntf> message = Registration(test.registrationId);
        EXPECT_EQ(message->GetMessageID(), CMessageConstants::REGISTRATION_MESSAGE_ID);
        EXPECT_EQ(message->GetMessageType(), CMessageConstants::MESSAGE_TYPE_ASYNC);
        EXPECT_EQ(message->GetMessageSize(), 9u);
        const Bytes bytes = Serialized(*message);
        EXPECT_EQ(Hex(bytes), test.bytes);

        // Reading into a registration made with id 0 and getting the original id back shows that
        // the id came from the bytes.
        CSmartPointer<MessageIntf> read = Registration(0);
        ASSERT_TRUE(read->Deserialize(MakeBuffer(bytes)));
        EXPECT_EQ(static_cast<CRegistrationMessage*>(read.Get())->GetRegistrationID(),
                  test.registrationId);
    }
}

// A received buffer reads only into an object of the matching id and type.
TEST_F(MessageBaseTest, HeaderMismatchesFailTheRead)
{
    const Bytes registration = Serialized(*Registration(7));
    // The targets are named objects because Case stores only a reference to them, which must
    // outlive the cases array.
    const std::function<CSmartPointer<MessageIntf>()> registrationTarget = [] {
        return Registration(0);
    };
    const std::function<CSmartPointer<MessageIntf>()> requestTarget = [] {
        return CSmartPointer<MessageIntf>(TestRequest::Make(1, 1));
    };
    const std::function<CSmartPointer<MessageIntf>()> responseTarget = [] {
        return CSmartPointer<MessageIntf>(TestResponse::Make(1, 0));
    };
    const std::function<CSmartPointer<MessageIntf>()> adapterTarget = [] {
        CSmartPointer<MessageIntf> message;
        CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, 0, nullptr, 0);
        return message;
    };
    struct Case
    {
        const char* name;
        Bytes bytes;
        const std::function<CSmartPointer<MessageIntf>()>& target;
        bool reads;
    };
    // Bytes 01 00 00 00 would read as id 1 if the id were little-endian, so their rejection shows
    // the id is read big-endian. The request and response rows share id 1 and differ only in the
    // type byte.
    const Case cases[] = {
        {"registration into registration", registration, registrationTarget, true},
        {"registration into blocking request of id 1",
         Cat({registration, {0, 0, 0, 0}}), requestTarget, false},
        {"registration into blocking response of id 1",
         Cat({registration, {0, 0, 0, 0}}), responseTarget, false},
        {"registration into adapter message", Cat({registration, {0, 0, 0, 0}}), adapterTarget,
         false},
        {"registration id with type 2", {0, 0, 0, 1, 2, 0, 0, 0, 7}, registrationTarget, false},
        {"registration id with type 3", {0, 0, 0, 1, 3, 0, 0, 0, 7}, registrationTarget, false},
        {"id 2 with type 1", {0, 0, 0, 2, 1, 0, 0, 0, 7}, registrationTarget, false},
        {"id 0x01000000 with type 1", {1, 0, 0, 0, 1, 0, 0, 0, 7}, registrationTarget, false},
        {"request into request", {0, 0, 0, 1, 2, 0, 0, 0, 5}, requestTarget, true},
        {"request into response", {0, 0, 0, 1, 2, 0, 0, 0, 5}, responseTarget, false},
        {"response into request", {0, 0, 0, 1, 3, 0, 0, 0, 5}, requestTarget, false},
        {"response into response", {0, 0, 0, 1, 3, 0, 0, 0, 5}, responseTarget, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh target for each case keeps one read's effects out of the next case.
        CSmartPointer<MessageIntf> target = test.target();
        EXPECT_EQ(target->Deserialize(MakeBuffer(test.bytes)), test.reads);
    }
}

TEST_F(MessageBaseTest, NullAndEmptyBuffersFailTheRead)
{
    EXPECT_FALSE(Registration(0)->Deserialize(nullptr));
    EXPECT_FALSE(Registration(0)->Deserialize(MakeBuffer({})));
    EXPECT_FALSE(TestRequest::Make(1, 1)->Deserialize(nullptr));
}

// Every prefix of a message, down to the empty buffer, fails to read.
TEST_F(MessageBaseTest, EveryTruncationFailsTheRead)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::function<CSmartPointer<MessageIntf>()> target;
    };
    const Case cases[] = {
        {"registration", Serialized(*Registration(7)), [] { return Registration(0); }},
        {"blocking request", Serialized(*TestRequest::Make(1, 1)),
         [] { return CSmartPointer<MessageIntf>(TestRequest::Make(1, 1)); }},
        {"blocking response", Serialized(*TestResponse::Make(1, 42)),
         [] { return CSmartPointer<MessageIntf>(TestResponse::Make(1, 0)); }},
    };
    for (const Case& test : cases)
        ExpectOnlyTheWholeBytesRead(test.name, test.bytes, test.target);
}

TEST_F(MessageBaseTest, BlockingRequestCarriesItsBlockingIdAfterTheHeader)
{
    // The id 0x12 gives the header 00 00 00 12 02, and the blocking id follows it in big-endian
    // order.
    CSmartPointer<TestRequest> request = TestRequest::Make(0x12, 0x13);
    EXPECT_EQ(request->GetMessageType(), CMessageConstants::MESSAGE_TYPE_BLOCKING_REQUEST);
    EXPECT_EQ(request->GetResponseID(), 0x13);
    EXPECT_EQ(request->GetMessageSize(), 9u);
    const Bytes bytes = Serialized(*request);
    ASSERT_EQ(bytes.size(), 9u);
    EXPECT_EQ(Hex(Bytes(bytes.begin(), bytes.begin() + 5)), "00 00 00 12 02");
    EXPECT_EQ(Hex(Bytes(bytes.begin() + 5, bytes.end())), Hex(Be32(request->GetBlockingID())));
}

TEST_F(MessageBaseTest, BlockingResponseReadsTheBlockingIdOfTheWire)
{
    CSmartPointer<TestResponse> response = TestResponse::Make(9, 0);
    // Reading 12 34 56 78 replaces the 0 given at construction with 0x12345678, and serializing
    // again reproduces the same bytes.
    ASSERT_TRUE(response->Deserialize(MakeBuffer({0, 0, 0, 9, 3, 0x12, 0x34, 0x56, 0x78})));
    EXPECT_EQ(response->GetBlockingID(), 0x12345678u);
    EXPECT_EQ(Hex(Serialized(*response)), "00 00 00 09 03 12 34 56 78");
}

// Blocking ids are 32-bit, never 0, and distinct among live requests.
TEST_F(MessageBaseTest, BlockingIdsAreDistinctNonZero32BitValues)
{
    // Every request is kept alive, because ids only have to be distinct among live requests.
    std::vector<CSmartPointer<TestRequest>> requests;
    std::set<unsigned long> ids;
    for (int i = 0; i < 1000; ++i) {
        requests.push_back(TestRequest::Make(1, 1));
        const unsigned long id = requests.back()->GetBlockingID();
        EXPECT_NE(id, 0u);
        // unsigned long may be wider than 32 bits, so the upper bound is checked explicitly.
        EXPECT_LE(id, 0xFFFFFFFFu);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), requests.size());
}

TEST_F(MessageBaseTest, GetResponseTimesOutUntilAnAnswerIsSet)
{
    CSmartPointer<TestRequest> request = TestRequest::Make(1, 2);
    // out starts as a non-null buffer, which shows that a timed-out GetResponse resets it to null.
    CSmartPointer<MessageBufferIntf> out = MakeBuffer({1});
    EXPECT_EQ(request->GetResponse(&out, 0), -2);
    EXPECT_EQ(out.Get(), nullptr);

    CSmartPointer<MessageBufferIntf> answer = MakeBuffer({0, 0, 0, 2, 3});
    request->SetResponse(answer);
    // Reading does not consume the answer: repeated calls return the same buffer.
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(request->GetResponse(&out, 0), 0);
        EXPECT_EQ(out.Get(), answer.Get());
    }
}

TEST_F(MessageBaseTest, AnswerSetOnAnotherThreadWakesAnUnlimitedWait)
{
    CSmartPointer<TestRequest> request = TestRequest::Make(1, 2);
    CSmartPointer<MessageBufferIntf> answer = MakeBuffer({0, 0, 0, 2, 3, 0, 0, 0, 1});
    // The thread plays the queue that sets the answer; 0xFFFFFFFF is expected to wait until an
    // answer arrives.
    std::thread queue([&] { request->SetResponse(answer); });
    CSmartPointer<MessageBufferIntf> out;
    EXPECT_EQ(request->GetResponse(&out, 0xFFFFFFFF), 0);
    queue.join();
    EXPECT_EQ(out.Get(), answer.Get());
}

// A second answer replaces the first without freeing it under a reader.
TEST_F(MessageBaseTest, SecondAnswerLeavesTheFirstWithItsReader)
{
    CSmartPointer<TestRequest> request = TestRequest::Make(1, 2);
    request->SetResponse(MakeBuffer({0xA1, 0xA2}));
    CSmartPointer<MessageBufferIntf> first;
    ASSERT_EQ(request->GetResponse(&first, 0), 0);
    // first still holds its own reference, so the replaced buffer stays readable as A1 A2.
    request->SetResponse(MakeBuffer({0xB1}));
    EXPECT_EQ(Hex(BufferBytes(first)), "A1 A2");
    CSmartPointer<MessageBufferIntf> second;
    ASSERT_EQ(request->GetResponse(&second, 0), 0);
    EXPECT_EQ(Hex(BufferBytes(second)), "B1");
}

// Answers set on one thread while another reads them: every read sees a whole
// buffer (ThreadSanitizer and AddressSanitizer watch the rest).
TEST_F(MessageBaseTest, AnswersSetAndReadConcurrently)
{
    CSmartPointer<TestRequest> request = TestRequest::Make(1, 2);
    // An answer is set beforehand so that the first read never has to wait for the writer.
    request->SetResponse(MakeBuffer({0, 0}));
    std::thread writer([&] {
        // Each buffer holds two equal bytes, so a read that mixed two answers would show a
        // different size or unequal bytes.
        for (unsigned char i = 0; i < 200; ++i)
            request->SetResponse(MakeBuffer({i, i}));
    });
    for (int i = 0; i < 200; ++i) {
        CSmartPointer<MessageBufferIntf> out;
        ASSERT_EQ(request->GetResponse(&out, 0xFFFFFFFF), 0);
        const Bytes bytes = BufferBytes(out);
        ASSERT_EQ(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], bytes[1]);
    }
    writer.join();
}

} // namespace
