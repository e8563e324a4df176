/*
 * Tests the connection manager against raw sockets that play the server: handshake comparison, a
 * client's opening and its failure log texts, a timed-out wait that blocks instead of spinning,
 * spreading connections over I/O threads and retiring them, refusing a socket attached twice, the
 * order of outgoing frames, blocking requests, and a removal made on an I/O thread. Each test gets
 * a fresh RawListener on a loopback port and builds its handshake from a unique endpoint id. The
 * fixture's destructor puts back the default connection timeout, so a shortened one never carries
 * into the next test.
 */
#include "messaging/ConnectionManager.h"

#include "messaging/IPCObjects.h"
#include "messaging/MessagingSocket.h"
#include "messaging/tests/OpenDescriptors.h"
#include "messaging/tests/TestObjects.h"

#include <gtest/gtest.h>

namespace {

const char* const kTimedOutText =
    "CConnectionManager::ConnectClientObject: Client timed out waiting for server handshake string.";
const char* const kMismatchText = "CConnectionManager::ConnectClientObject: Handshake strings do not match.";

class ConnectionManagerTest : public ::testing::Test
{
protected:
    // The connection timeout is set through a static call and so holds for every later connect;
    // tests that lower it to 300 or 500 ms rely on this reset.
    ~ConnectionManagerTest() override
    {
        CConnectionManager::SetConnectionTimeout(CConnectionManager::CONNECTION_TIMEOUT_IN_MILLIS);
    }

    bool Connect(ConnectedObjectIntf* object, const Bytes& expected)
    {
        return connManager_G.ConnectClientObject(object, "127.0.0.1", listener.Port(), expected.data(), true);
    }

    RawListener listener;
    EventLog log;
};

// Only two null pointers match: a text against null fails either way. A difference in the
// sixteenth byte also fails, so the comparison covers all 16 bytes, not only the digits.
TEST(HandshakeStrings, MatchTable)
{
    const Bytes a = MakeHandshake(35);
    const Bytes same = MakeHandshake(35);
    Bytes last = a;
    last[15] = 'x';
    const struct
    {
        const char* name;
        const unsigned char* left;
        const unsigned char* right;
        bool expected;
    } cases[] = {
        {"equal", a.data(), same.data(), true},
        {"byte 15 differs", a.data(), last.data(), false},
        {"null and null", nullptr, nullptr, true},
        {"text and null", a.data(), nullptr, false},
        {"null and text", nullptr, a.data(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CConnectionManager::DoHandshakeStringsMatch(c.left, c.right), c.expected);
    }
}

// Closing the listener after taking its port leaves a port nobody listens on, so the connect
// itself fails. Neither handshake text is logged because no handshake was ever awaited.
TEST_F(ConnectionManagerTest, ConnectToAPortWithoutListenerFailsWithoutHandshakeLog)
{
    CapturingLogger logger;
    const unsigned short port = listener.Port();
    listener.Close();
    CSmartPointer<ConnectedObjectIntf> client;
    CIPC_Client::Create(&client);
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    EXPECT_FALSE(connManager_G.ConnectClientObject(client, "127.0.0.1", port, handshake.data(), true));
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(logger.Contains(kTimedOutText));
    EXPECT_FALSE(logger.Contains(kMismatchText));
}

// The server's side of the opening, played by raw bytes.
struct HandshakeCase
{
    const char* name;
    int variant; // 0 correct, 1 byte 15 wrong, 2 15 bytes then silence, 3 closed at once
    bool expected;
    const char* logged;
};

// Each case replays one server behaviour on a fresh connection; the 300 ms timeout keeps the
// silent and the closed cases short.
TEST_F(ConnectionManagerTest, ClientOpeningTable)
{
    CConnectionManager::SetConnectionTimeout(300);
    const HandshakeCase cases[] = {
        {"correct handshake", 0, true, nullptr},
        {"wrong in byte 15", 1, false, kMismatchText},
        {"15 bytes, then silence", 2, false, kTimedOutText},
        {"closed at once", 3, false, kTimedOutText},
    };
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogger logger;
        const Bytes handshake = MakeHandshake(UniqueEndpointId());
        Bytes registration;
        std::thread server([&] {
            // An ASSERT inside the lambda only returns from the server thread; the main thread
            // still checks the client's result.
            UniqueFd fd = listener.Accept();
            ASSERT_TRUE(fd.IsValid());
            Bytes sent = handshake;
            if (c.variant == 1)
                sent[15] = '!';
            if (c.variant == 2)
                sent.resize(15);
            // Returning destroys fd, which closes the connection before a single byte is written.
            if (c.variant == 3)
                return;
            ASSERT_TRUE(WriteAll(fd.Get(), sent));
            // On success the client sends a 13-byte registration frame after the handshake, which
            // is compared below. On failure the server waits for the client to close its side, so
            // the descriptor check runs after the client has released the socket.
            if (c.variant == 0)
                ReadExactly(fd.Get(), 13, &registration);
            else
                WaitForClose(fd.Get());
        });
        CSmartPointer<ConnectedObjectIntf> client;
        CIPC_Client::Create(&client);
        // The snapshot comes before the connect, so a failed case can show that the client's
        // socket was closed again.
        const std::set<int> before = OpenDescriptors();
        EXPECT_EQ(Connect(client, handshake), c.expected);
        EXPECT_EQ(client->IsConnected(), c.expected);
        server.join();
        if (c.expected) {
            EXPECT_EQ(registration, kRegistrationFrame);
            // Detaching the successful client keeps it from lingering into the next case.
            connManager_G.RemoveConnection(client);
        } else {
            EXPECT_TRUE(NewDescriptors(before).empty()) << "the failed connection's socket leaked";
        }
        if (c.logged) {
            EXPECT_TRUE(logger.Contains(c.logged));
        }
    }
}

// With a 500 ms timeout the wall time must reach at least 0.45 s, which allows for timer slack.
// CPU time under half of that shows the client slept in its wait rather than polling.
TEST_F(ConnectionManagerTest, ASilentServerFailsAtTheTimeOutWithoutBurningCpu)
{
    CConnectionManager::SetConnectionTimeout(500);
    std::thread server([&] {
        UniqueFd fd = listener.Accept();
        WaitForClose(fd.Get());
    });
    CSmartPointer<ConnectedObjectIntf> client;
    CIPC_Client::Create(&client);
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    EXPECT_FALSE(Connect(client, MakeHandshake(UniqueEndpointId())));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    server.join();
    EXPECT_GE(wall, 0.45);
    EXPECT_LT(cpu, wall / 2) << "the client spun while waiting";
}

// Accepts `count` connections and writes the handshake to each, keeping them.
class HandshakingServer
{
public:
    // Runs on its own thread: accepts count connections and writes the handshake to each. It keeps
    // their descriptors, so each connection stays open until the test resets its peer. An invalid
    // accept ends the loop early.
    HandshakingServer(RawListener* listener, const Bytes& handshake, int count)
        : m_thread([this, listener, handshake, count] {
              for (int i = 0; i < count; ++i) {
                  UniqueFd fd = listener->Accept();
                  if (!fd.IsValid())
                      return;
                  WriteAll(fd.Get(), handshake);
                  std::lock_guard<std::mutex> lock(m_mutex);
                  m_peers.push_back(std::move(fd));
              }
          })
    {
    }
    // Joining here keeps the thread from outliving the listener pointer it uses.
    ~HandshakingServer() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Not locked; read it only after Join().
    std::vector<UniqueFd>& Peers() { return m_peers; }

private:
    std::mutex m_mutex;
    std::vector<UniqueFd> m_peers;
    std::thread m_thread;
};

// With 62 clients the manager runs a second I/O thread. Closing the first 61 peers must retire one
// thread while the 62nd connection, on the other thread, stays usable. Closing the last peer
// brings the count to 0, and after the listener closes no descriptor may remain open.
TEST_F(ConnectionManagerTest, The62ndConnectionGoesToASecondThreadThatOutlivesTheFirst)
{
    const std::set<int> before = OpenDescriptors();
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    const int total = 62;
    {
        HandshakingServer server(&listener, handshake, total);
        std::vector<CSmartPointer<ConnectedObjectIntf>> clients(total);
        for (int i = 0; i < total; ++i) {
            CIPC_Client::Create(&clients[static_cast<size_t>(i)]);
            ASSERT_TRUE(Connect(clients[static_cast<size_t>(i)], handshake)) << i;
        }
        server.Join();
        EXPECT_EQ(connManager_G.GetNumberOfIOThreads(), 2);

        std::vector<UniqueFd>& peers = server.Peers();
        for (int i = 0; i < total - 1; ++i)
            peers[static_cast<size_t>(i)].Reset();
        EXPECT_TRUE(WaitUntil([] { return connManager_G.GetNumberOfIOThreads() == 1; }, 10000));
        EXPECT_TRUE(clients.back()->IsConnected());

        clients.back()->TransmitMessage(PostedMessageObject(62));
        // The peer first reads the registration frame the client sent at connect, then the posted
        // frame.
        const Bytes expected = Concat({kRegistrationFrame, PostedFrame(62)});
        EXPECT_EQ(ReadBytes(peers.back().Get(), expected.size()), expected);

        peers.back().Reset();
        EXPECT_TRUE(WaitUntil([] { return connManager_G.GetNumberOfIOThreads() == 0; }, 10000));
    }
    listener.Close();
    EXPECT_TRUE(WaitUntil([&] { return NewDescriptors(before).empty(); }))
        << "descriptors left open: " << NewDescriptors(before).size();
}

// The second AddConnection on the same socket wrapper is refused without an OnConnected call. A
// second RemoveConnection of an object already removed adds no further disconnect.
TEST_F(ConnectionManagerTest, AttachingTheSameSocketTwiceIsRefused)
{
    UniqueFd peer = RawConnect(listener.Port());
    CSmartPointer<MessagingSocketIntf> socket;
    // Release hands the accepted descriptor over to the wrapper.
    CMessagingSocket::CreateWrapper(&socket, listener.Accept().Release());
    auto first = RecordingObject::Make("first", &log);
    auto second = RecordingObject::Make("second", &log);
    ASSERT_TRUE(connManager_G.AddConnection(first, socket));
    EXPECT_FALSE(connManager_G.AddConnection(second, socket));
    EXPECT_FALSE(second->IsConnected());
    EXPECT_EQ(second->connected, 0);
    EXPECT_TRUE(first->IsConnected());
    connManager_G.RemoveConnection(first);
    EXPECT_FALSE(first->IsConnected());
    EXPECT_EQ(first->disconnected, 1);
    connManager_G.RemoveConnection(first); // already removed: nothing
    EXPECT_EQ(first->disconnected, 1);
}

// A message sent from inside the connect callback must leave before one sent after Connect
// returns. This object sends no registration frame, so the peer's bytes start with frame 1.
TEST_F(ConnectionManagerTest, AMessageSentFromOnConnectedGoesOutFirst)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    HandshakingServer server(&listener, handshake, 1);
    auto object = RecordingObject::Make("o", &log);
    object->onConnected = [](RecordingObject* self) { self->TransmitMessage(PostedMessageObject(1)); };
    ASSERT_TRUE(Connect(object, handshake));
    object->TransmitMessage(PostedMessageObject(2));
    server.Join();
    const Bytes expected = Concat({PostedFrame(1), PostedFrame(2)});
    EXPECT_EQ(ReadBytes(server.Peers()[0].Get(), expected.size()), expected);
    connManager_G.RemoveConnection(object);
}

// A blocking acknowledgement request without parameters, naming the request and response message
// ids.
CSmartPointer<MessageIntf> AckRequest()
{
    CSmartPointer<MessageIntf> request;
    CIPCACKRequestMessage::Create(&request, CIPCMessageConstants::IPC_ACK_REQUEST_MESSAGE_ID,
                                  CIPCMessageConstants::IPC_ACK_RESPONSE_MESSAGE_ID, 9, nullptr, 0);
    return request;
}

TEST_F(ConnectionManagerTest, ABlockingRequestGetsItsAnswer)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    HandshakingServer server(&listener, handshake, 1);
    auto object = RecordingObject::Make("o", &log);
    ASSERT_TRUE(Connect(object, handshake));
    server.Join();
    const int peer = server.Peers()[0].Get();
    std::thread answerer([peer] {
        // The request is 21 bytes, a 4-byte length and a 17-byte body, and bytes 9 to 12 hold its
        // blocking id. The answer's 13-byte body is the id 0x402 in 4 bytes, one byte 0x03, the
        // echoed 4-byte blocking id and the value 0xDD1 in 4 bytes (4 + 1 + 4 + 4 = 13).
        const Bytes request = ReadBytes(peer, 4 + 17);
        ASSERT_EQ(request.size(), 21u);
        const Bytes blockingId(request.begin() + 9, request.begin() + 13);
        WriteAll(peer, Concat({BigEndian32(13), BigEndian32(0x402), Bytes{0x03}, blockingId,
                               BigEndian32(0xDD1)}));
    });
    CSmartPointer<MessageIntf> request = AckRequest();
    CSmartPointer<MessageBufferIntf> response;
    object->TransmitBlockingMessage(request, &response, 10000);
    answerer.join();
    ASSERT_TRUE(response);
    CSmartPointer<MessageIntf> ack;
    CIPCACKResponseMessage::Create(&ack, 0x402, 0, 0);
    // Deserializing the response proves it carries the value written above and the request's own
    // blocking id.
    ASSERT_TRUE(ack->Deserialize(response));
    EXPECT_EQ(static_cast<CIPCACKResponseMessage*>(ack.Get())->GetValue(), 0xDD1u);
    EXPECT_EQ(static_cast<CIPCACKResponseMessage*>(ack.Get())->GetBlockingID(),
              static_cast<CBlockingRequestMessageBase*>(request.Get())->GetBlockingID());
    connManager_G.RemoveConnection(object);
}

// The peer closes while a request waits with no limit. The connection must be detached at once
// even though the wait goes on, and the test then ends the wait itself by setting an empty
// response.
TEST_F(ConnectionManagerTest, APeerThatClosesDuringABlockingWaitIsDetachedAtOnce)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    HandshakingServer server(&listener, handshake, 1);
    auto object = RecordingObject::Make("o", &log);
    ASSERT_TRUE(Connect(object, handshake));
    server.Join();
    CSmartPointer<MessageIntf> request = AckRequest();
    std::thread waiter([&] {
        CSmartPointer<MessageBufferIntf> response;
        object->TransmitBlockingMessage(request, &response, 0xFFFFFFFF); // no limit
    });
    ASSERT_EQ(ReadBytes(server.Peers()[0].Get(), 21).size(), 21u); // the request is out
    server.Peers()[0].Reset();
    // The queue thread detaches the connection while the request still waits.
    EXPECT_TRUE(WaitUntil([&] { return object->disconnected == 1; }, 10000));
    EXPECT_FALSE(object->IsConnected());
    CSmartPointer<MessageBufferIntf> none;
    CMessageBuffer::Create(&none, 0, nullptr);
    static_cast<CBlockingRequestMessageBase*>(request.Get())->SetResponse(none); // ends the wait
    waiter.join();
}

// doomed loses its event queue, so its peer's close is handled on the I/O thread itself. Its
// destruction callback then removes survivor from that same thread, which must not try to join
// itself. Both connections ending brings the thread count to 0.
TEST_F(ConnectionManagerTest, AConnectionRemovedOnItsOwnIOThreadDoesNotJoinIt)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    HandshakingServer server(&listener, handshake, 2);
    auto survivor = RecordingObject::Make("y", &log);
    {
        auto doomed = RecordingObject::Make("x", &log);
        ASSERT_TRUE(Connect(doomed, handshake));
        ASSERT_TRUE(Connect(survivor, handshake));
        // Dropped on the I/O thread when its peer closes: no queue holds it.
        CSmartPointer<MessagingSocketIntf> socket;
        doomed->GetSocket(&socket);
        socket->SetEventQueue(nullptr);
        ConnectedObjectIntf* other = survivor.Get();
        doomed->onDestroyed = [other] { connManager_G.RemoveConnection(other); };
    }
    server.Join();
    EXPECT_EQ(connManager_G.GetNumberOfIOThreads(), 1);
    // Peers are kept in accept order, so the first one belongs to doomed.
    server.Peers()[0].Reset();
    EXPECT_TRUE(WaitUntil([&] { return survivor->disconnected == 1; }, 10000));
    EXPECT_TRUE(WaitUntil([] { return connManager_G.GetNumberOfIOThreads() == 0; }, 10000));

    // The manager still works, and deletes the retired thread from here.
    HandshakingServer next(&listener, handshake, 1);
    auto client = RecordingObject::Make("z", &log);
    EXPECT_TRUE(Connect(client, handshake));
    connManager_G.RemoveConnection(client);
}

} // namespace
