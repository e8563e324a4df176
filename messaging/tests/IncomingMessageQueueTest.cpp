/*
 * Tests a queue that takes buffers received for connected objects and delivers them on its own
 * thread, once Start has been called, in the order they were posted. It also matches incoming
 * blocking responses against requests registered with MonitorBlockingRequest, and hands a matching
 * response to the waiting request instead of to the object. The fixture creates an unstarted queue
 * and deletes it when the test ends. Flush relies on posting order: once its marker is logged,
 * every earlier post has been handled. Recording objects log entries of the form "name:payload".
 */
#include "messaging/IncomingMessageQueue.h"

#include "messaging/ConnectedObject.h"
#include "messaging/Exceptions.h"
#include "messaging/IPCMessages.h"
#include "messaging/MessageBuffer.h"
#include "messaging/MessageUtils.h"
#include "messaging/tests/TestObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

// Each call creates a new request, and each live request gets its own blocking id, so a test can
// address exactly one waiter.
CSmartPointer<MessageIntf> AckRequest()
{
    CSmartPointer<MessageIntf> request;
    CIPCACKRequestMessage::Create(&request, CIPCMessageConstants::IPC_ACK_REQUEST_MESSAGE_ID,
                                  CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, 7, nullptr, 0);
    return request;
}

// The cast is unchecked; it is only given messages built by AckRequest.
CBlockingRequestMessageBase* AsRequest(MessageIntf* message)
{
    return static_cast<CBlockingRequestMessageBase*>(message);
}

// The response is serialized so that the queue receives bytes, as it would from a connection. The
// id and blockingId decide whether it matches a monitored request.
CSmartPointer<MessageBufferIntf> Response(int id, unsigned long blockingId)
{
    CSmartPointer<MessageIntf> response;
    CIPCACKResponseMessage::Create(&response, id, blockingId, CIPCMessageConstants::IPC_ACK_VALUE);
    CSmartPointer<MessageBufferIntf> buffer;
    response->Serialize(&buffer);
    return buffer;
}

class IncomingMessageQueueTest : public ::testing::Test
{
protected:
    // The queue is not started here; tests that expect delivery call Start first.
    IncomingMessageQueueTest() : queue(new CIncomingMessageQueue(nullptr)) {}
    // Tests that delete the queue themselves set it to nullptr, which makes this delete do
    // nothing.
    ~IncomingMessageQueueTest() override { delete queue; }

    // Everything posted before this has been processed when it returns.
    void Flush()
    {
        // The size is taken before posting, so the wait covers exactly the marker's entry.
        const size_t before = log.Size();
        auto marker = RecordingObject::Make("flush", &log);
        // Payload 0 produces the "flush:0" entry that the tests expect in the log.
        queue->OnReceivedMessage(marker, PostedMessage(0));
        // An ASSERT in a void helper only leaves Flush; the calling test keeps running.
        ASSERT_TRUE(log.WaitForCount(before + 1));
    }

    EventLog log;
    CIncomingMessageQueue* queue;
};

// Even i go to a and odd i to b, and entry i must be message i. The order is therefore kept across
// connections, not only within each one.
TEST_F(IncomingMessageQueueTest, DeliversMessagesOfTwoConnectionsInPostingOrder)
{
    queue->Start();
    auto a = RecordingObject::Make("a", &log);
    auto b = RecordingObject::Make("b", &log);
    for (unsigned int i = 0; i < 50; ++i)
        queue->OnReceivedMessage(i % 2 ? b.Get() : a.Get(), PostedMessage(i));
    ASSERT_TRUE(log.WaitForCount(50));
    const auto entries = log.Entries();
    for (unsigned int i = 0; i < 50; ++i)
        EXPECT_EQ(entries[i], std::string(i % 2 ? "b:" : "a:") + std::to_string(i));
}

TEST_F(IncomingMessageQueueTest, NullObjectOrBufferPostsNothing)
{
    queue->Start();
    auto a = RecordingObject::Make("a", &log);
    // Neither post may reach a handler: after the flush, the log holds only the marker.
    queue->OnReceivedMessage(nullptr, PostedMessage(1));
    queue->OnReceivedMessage(a, nullptr);
    Flush();
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"flush:0"});
}

TEST_F(IncomingMessageQueueTest, HandsAMatchingResponseToItsWaitingRequest)
{
    queue->Start();
    auto object = RecordingObject::Make("a", &log);
    CSmartPointer<MessageIntf> request = AckRequest();
    const unsigned long id = AsRequest(request)->GetBlockingID();
    queue->MonitorBlockingRequest(request);
    // Both the response id and the blocking id match the monitored request.
    queue->OnReceivedMessage(object, Response(CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, id));

    CSmartPointer<MessageBufferIntf> answer;
    // Waits up to 5000 ms for the answer; 0 means an answer was set.
    ASSERT_EQ(AsRequest(request)->GetResponse(&answer, 5000), 0);
    EXPECT_EQ(CMessageUtils::DecodeBlockingID(answer), id);
    Flush();
    // The flush proves that the matched response was consumed by the request rather than
    // delivered.
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"flush:0"}); // not handed to the object
}

TEST_F(IncomingMessageQueueTest, ResponsesThatDoNotMatchWakeNobody)
{
    queue->Start();
    auto object = RecordingObject::Make("a", &log);
    CSmartPointer<MessageIntf> request = AckRequest();
    const unsigned long id = AsRequest(request)->GetBlockingID();
    queue->MonitorBlockingRequest(request);
    // Another response id, another blocking id.
    queue->OnReceivedMessage(object, Response(0x999, id));
    queue->OnReceivedMessage(object, Response(CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, id + 1));
    Flush();
    CSmartPointer<MessageBufferIntf> answer;
    // A zero timeout returns at once, so WAIT_TIMED_OUT here means neither response was set.
    EXPECT_EQ(AsRequest(request)->GetResponse(&answer, 0), CThreadBase::WAIT_TIMED_OUT);
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"flush:0"});
}

TEST_F(IncomingMessageQueueTest, ResponseAfterTheRequestWasClearedIsDropped)
{
    queue->Start();
    auto object = RecordingObject::Make("a", &log);
    CSmartPointer<MessageIntf> request = AckRequest();
    const unsigned long id = AsRequest(request)->GetBlockingID();
    queue->MonitorBlockingRequest(request);
    // Once cleared, the request is no longer a candidate, so the matching response below is not
    // set on it.
    queue->ClearBlockingRequest(request);
    queue->OnReceivedMessage(object, Response(CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, id));
    Flush();
    CSmartPointer<MessageBufferIntf> answer;
    EXPECT_EQ(AsRequest(request)->GetResponse(&answer, 0), CThreadBase::WAIT_TIMED_OUT);
}

TEST_F(IncomingMessageQueueTest, ABlockingRequestThatArrivesGoesToTheObject)
{
    queue->Start();
    auto object = RecordingObject::Make("a", &log);
    CSmartPointer<MessageBufferIntf> buffer;
    AckRequest()->Serialize(&buffer);
    // A serialized request arriving from the peer is an ordinary delivery for the object, not an
    // answer.
    queue->OnReceivedMessage(object, buffer);
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(log.Entries()[0], "a:id1025");
}

TEST_F(IncomingMessageQueueTest, DestroyingTheQueueDropsQueuedEventsUnprocessed)
{
    // Counts destructions before the test, so only the object made here is measured.
    const int destroyedBefore = RecordingObject::destroyed;
    {
        auto object = RecordingObject::Make("a", &log);
        queue->OnReceivedMessage(object, PostedMessage(1));
        queue->OnDisconnected(object);
    }
    // Both the posted message and the disconnect event still hold references to the object after
    // its local pointer is gone.
    EXPECT_EQ(RecordingObject::destroyed, destroyedBefore); // the events hold it
    // Deleting the unstarted queue discards both events without calling any handler, and releases
    // the object exactly once.
    delete queue; // never started
    queue = nullptr;
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_EQ(RecordingObject::destroyed, destroyedBefore + 1);
}

TEST_F(IncomingMessageQueueTest, AHandlerThatThrowsDoesNotEndDelivery)
{
    queue->Start();
    auto thrower = RecordingObject::Make("t", &log);
    // One handler throws a standard exception and the other the library's own exception. Delivery
    // must continue past both, so only the third object's entry appears.
    thrower->action = [] { throw std::runtime_error("handler fault"); };
    auto libraryThrower = RecordingObject::Make("l", &log);
    libraryThrower->action = [] { throw CSocketLibException(0); };
    auto object = RecordingObject::Make("a", &log);
    queue->OnReceivedMessage(thrower, PostedMessage(1));
    queue->OnReceivedMessage(libraryThrower, PostedMessage(2));
    queue->OnReceivedMessage(object, PostedMessage(3));
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"a:3"});
}

TEST_F(IncomingMessageQueueTest, NoHandlerRunsOnceTheStopIsSet)
{
    queue->Start();
    std::atomic<bool> secondRan{false};
    auto first = RecordingObject::Make("first", &log);
    // Stop is called on the delivery thread from inside a handler, with the second message already
    // queued.
    first->action = [this] { queue->Stop(); };
    auto second = RecordingObject::Make("second", &log);
    second->action = [&] { secondRan = true; };
    queue->OnReceivedMessage(first, PostedMessage(1));
    queue->OnReceivedMessage(second, PostedMessage(2));
    ASSERT_TRUE(log.WaitForCount(1));
    // Deleting joins the delivery thread, so secondRan is final when it is read below.
    delete queue; // joins
    queue = nullptr;
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"first:1"});
}

TEST_F(IncomingMessageQueueTest, AHandlerMayPostWithoutDeadlock)
{
    queue->Start();
    auto object = RecordingObject::Make("a", &log);
    auto echo = RecordingObject::Make("echo", &log);
    // The handler posts from the delivery thread; if posting waited on anything held during
    // delivery, the second entry would never come and WaitForCount(2) would time out.
    object->action = [&] { queue->OnReceivedMessage(echo, PostedMessage(9)); };
    queue->OnReceivedMessage(object, PostedMessage(1));
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"a:1", "echo:9"}));
}

} // namespace
