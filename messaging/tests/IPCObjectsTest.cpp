/*
 * Drives CIPC_Server and CIPC_Client over loopback TCP, with a RecordingSink as the server's
 * IIPCEventInterface. Raw sockets play a client that has read the server's 16-byte handshake and
 * sent the registration frame, then send hand-made length-prefixed frames. The tests cover ordered
 * delivery, frames that are ignored, an oversized frame that drops only its own connection,
 * acknowledgements sent only after the sink returns, a server destructor that waits for a delivery
 * in progress, a derived server that is called only while whole, and peers in other processes.
 * RecordingSink can hold a delivery so that a test can check what happens while the sink is
 * running.
 */
#include "messaging/IPCObjects.h"

#include "messaging/ConnectionManager.h"
#include "messaging/MessageBufferProcessor.h"
#include "messaging/tests/PeerProcess.h"
#include "messaging/tests/TestObjects.h"
#include "messaging/tests/ThreadState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Logs "one <msg>" and "three <msg> <count> <params or null>"; a delivery
// may be held until the test releases it.
class RecordingSink : public IIPCEventInterface
{
public:
    void OnIPCMessageReceived(unsigned int msg) override
    {
        // While deliveries are held, this blocks the library's delivering thread here, before
        // anything is logged.
        Hold();
        log.Add("one " + std::to_string(msg));
    }
    void OnIPCMessageReceived(unsigned int msg, int* params, int count) override
    {
        Hold();
        std::string entry = "three " + std::to_string(msg) + " " + std::to_string(count);
        if (!params)
            entry += " null";
        for (int i = 0; params && i < count; ++i)
            entry += " " + std::to_string(params[i]);
        log.Add(entry);
    }

    // Must be called before the frame is sent, so that the next delivery stops inside Hold.
    void HoldDeliveries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        // Wakes a delivery parked in Hold, which waits for m_hold to become false.
        m_changed.notify_all();
    }
    // True once a delivering thread sits inside Hold. False if none arrives within timeoutMs.
    bool WaitUntilHeld(int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_waiting; });
    }

    EventLog log;

private:
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_waiting is set and announced before the wait, so that WaitUntilHeld can see a delivery
        // that is parked.
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
        m_waiting = false;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_waiting = false;
};

class IPCObjectsTest : public ::testing::Test
{
protected:
    // Each fixture gets its own endpoint id, and so its own handshake and registry entry. The
    // members are declared handshake, sink, server, so the server is built only after the sink it
    // is given.
    IPCObjectsTest()
        : handshake(MakeHandshake(UniqueEndpointId())),
          server(new CIPC_Server(handshake.data(), &sink))
    {
    }
    ~IPCObjectsTest() override
    {
        // Releases any held delivery first. Otherwise the delete would wait forever for a delivery
        // that never ends, as TheServerDestructorWaitsForADeliveryInProgress shows.
        sink.Release();
        delete server;
    }

    // Looks up the port that connManager_G holds for this handshake. RegisteringClients treats 0
    // as no server registered.
    unsigned short Port() { return connManager_G.GetServerPort(handshake.data()); }

    CSmartPointer<ConnectedObjectIntf> ConnectClient()
    {
        CSmartPointer<ConnectedObjectIntf> client;
        CIPC_Client::Create(&client);
        EXPECT_TRUE(connManager_G.ConnectClientObject(client, "127.0.0.1", Port(), handshake.data(), true));
        return client;
    }

    // A raw client past the opening: handshake read, registration sent.
    UniqueFd RawClient()
    {
        UniqueFd fd = RawConnect(Port());
        // The server speaks first with its 16-byte handshake, and only then does the raw client
        // send its registration.
        EXPECT_EQ(ReadBytes(fd.Get(), 16), handshake);
        EXPECT_TRUE(WriteAll(fd.Get(), kRegistrationFrame));
        return fd;
    }

    Bytes handshake;
    RecordingSink sink;
    CIPC_Server* server;
};

struct PostCase
{
    const char* name;
    std::vector<int> params;
    const char* delivered;
};

TEST_F(IPCObjectsTest, PostedMessagesReachTheSinkInOrder)
{
    const PostCase cases[] = {
        {"no parameters", {}, "one 100"},
        {"parameters 1 and 0", {1, 0}, "three 101 2 1 0"},
        {"one parameter", {-5}, "three 102 1 -5"},
    };
    CSmartPointer<ConnectedObjectIntf> client = ConnectClient();
    unsigned int msg = 100;
    for (const PostCase& c : cases)
        client->TransmitMessage(PostedMessageObject(msg++, c.params));
    ASSERT_TRUE(sink.log.WaitForCount(3));
    const auto entries = sink.log.Entries();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(entries[i], cases[i].delivered);
    }
}

struct RawFrameCase
{
    const char* name;
    Bytes frame;
    const char* delivered; // null: ignored
};

TEST_F(IPCObjectsTest, HandMadeFramesTable)
{
    const RawFrameCase cases[] = {
        {"0x400 with a negative count", Concat({BigEndian32(13), BigEndian32(0x400), {1},
                                                BigEndian32(7), BigEndian32(0xFFFFFFFF)}),
         "one 7"},
        {"0x400 promising more parameters than it holds",
         Concat({BigEndian32(17), BigEndian32(0x400), {1}, BigEndian32(8), BigEndian32(2), BigEndian32(1)}),
         nullptr},
        {"0x402", Concat({BigEndian32(13), BigEndian32(0x402), {3}, BigEndian32(1), BigEndian32(0xDD1)}),
         nullptr},
        {"a second registration", kRegistrationFrame, nullptr},
        {"an unknown id", Concat({BigEndian32(5), BigEndian32(0x77), {1}}), nullptr},
    };
    UniqueFd fd = RawClient();
    unsigned int marker = 1000;
    for (const RawFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sink.log.Size();
        // Every case frame is followed by a marker post on the same connection. Waiting for the
        // marker shows that the case frame has been handled and that the connection survived it. A
        // delivered case therefore adds two entries, an ignored one adds one.
        ASSERT_TRUE(WriteAll(fd.Get(), Concat({c.frame, PostedFrame(marker)})));
        ASSERT_TRUE(sink.log.WaitForCount(before + (c.delivered ? 2 : 1)));
        const auto entries = sink.log.Entries();
        if (c.delivered) {
            EXPECT_EQ(entries[before], c.delivered);
        }
        EXPECT_EQ(entries.back(), "one " + std::to_string(marker));
        ++marker;
    }
}

// A frame length over the reader's limit ends that client's connection alone:
// the server goes on serving the clients it has and accepts new ones.
TEST_F(IPCObjectsTest, AnOversizedFrameDropsOnlyItsOwnConnection)
{
    const struct
    {
        const char* name;
        uint32_t length;
    } cases[] = {
        {"one byte over the limit", CMessageBufferReader::MAX_FRAME_SIZE + 1},
        {"the largest length", 0xFFFFFFFFu},
    };
    UniqueFd bystander = RawClient();
    unsigned int msg = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd offender = RawClient();
        // Only the length prefix matters here. The valid post after it must never be delivered.
        ASSERT_TRUE(WriteAll(offender.Get(), Concat({BigEndian32(c.length), PostedFrame(999)})));
        EXPECT_TRUE(WaitForClose(offender.Get())) << "the offending connection stays open";

        const size_t before = sink.log.Size();
        ASSERT_TRUE(WriteAll(bystander.Get(), PostedFrame(msg)));
        UniqueFd newcomer = RawClient();
        ASSERT_TRUE(WriteAll(newcomer.Get(), PostedFrame(msg + 1)));
        ASSERT_TRUE(sink.log.WaitForCount(before + 2));
        auto entries = sink.log.Entries();
        // Keeps only this round's entries. They are sorted because the bystander and the newcomer
        // are separate connections whose deliveries may arrive in either order.
        entries.erase(entries.begin(), entries.begin() + static_cast<long>(before));
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"one " + std::to_string(msg),
                                                     "one " + std::to_string(msg + 1)}));
        msg += 2;
    }
}

Bytes AckRequestFrame(uint32_t blockingId, uint32_t msg, int32_t count, std::vector<int> params = {})
{
    // The count is written as its unsigned bit pattern, so -2 goes out as FF FF FF FE. The length
    // prefix is 17 bytes plus 4 per parameter.
    Bytes body = Concat({BigEndian32(0x401), {2}, BigEndian32(blockingId), BigEndian32(msg),
                         BigEndian32(static_cast<uint32_t>(count))});
    for (int p : params) {
        const Bytes b = BigEndian32(static_cast<uint32_t>(p));
        body.insert(body.end(), b.begin(), b.end());
    }
    return Concat({BigEndian32(static_cast<uint32_t>(body.size())), body});
}

Bytes AckFrame(uint32_t blockingId)
{
    // The full reply is 17 bytes: the 4-byte length plus 13 of id 0x402, type 03, blocking id and
    // the value 0xDD1.
    return Concat({BigEndian32(13), BigEndian32(0x402), {3}, BigEndian32(blockingId), BigEndian32(0xDD1)});
}

TEST_F(IPCObjectsTest, ARequestIsAcknowledgedOnlyAfterTheSinkReturns)
{
    UniqueFd fd = RawClient();
    sink.HoldDeliveries();
    ASSERT_TRUE(WriteAll(fd.Get(), AckRequestFrame(0xA1B2C3D4, 9, 2, {3, 4})));
    ASSERT_TRUE(sink.WaitUntilHeld());
    // For 100 ms while the sink is held, no acknowledgement bytes may reach the client.
    EXPECT_FALSE(IsReadable(fd.Get(), 100)) << "acknowledged before the sink returned";
    sink.Release();
    EXPECT_EQ(ReadBytes(fd.Get(), 17), AckFrame(0xA1B2C3D4));
    EXPECT_EQ(sink.log.Entries(), std::vector<std::string>{"three 9 2 3 4"});
}

TEST_F(IPCObjectsTest, RequestCountsTable)
{
    UniqueFd fd = RawClient();
    const struct
    {
        const char* name;
        int32_t count;
        const char* delivered;
    } cases[] = {
        {"count 0", 0, "one 9"},
        {"negative count", -2, "three 9 -2 null"},
    };
    uint32_t blockingId = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(fd.Get(), AckRequestFrame(blockingId, 9, c.count)));
        EXPECT_EQ(ReadBytes(fd.Get(), 17), AckFrame(blockingId));
        EXPECT_EQ(sink.log.Entries().back(), c.delivered);
        ++blockingId;
    }
}

TEST_F(IPCObjectsTest, ATruncatedRequestIsNotAnswered)
{
    UniqueFd fd = RawClient();
    // Length 13 covers only id, type, blocking id and msg, with no count. The request is neither
    // delivered nor acknowledged, while the following post still is.
    const Bytes truncated = Concat({BigEndian32(13), BigEndian32(0x401), {2}, BigEndian32(1), BigEndian32(9)});
    ASSERT_TRUE(WriteAll(fd.Get(), Concat({truncated, PostedFrame(3)})));
    ASSERT_TRUE(sink.log.WaitForCount(1));
    EXPECT_EQ(sink.log.Entries(), std::vector<std::string>{"one 3"});
    EXPECT_FALSE(IsReadable(fd.Get(), 50));
}

TEST_F(IPCObjectsTest, ABlockingRequestOfAClientIsAcknowledged)
{
    CSmartPointer<ConnectedObjectIntf> client = ConnectClient();
    CSmartPointer<MessageIntf> request;
    std::vector<int> params = {3, 4};
    CIPCACKRequestMessage::Create(&request, 0x401, 0x402, 77, params.data(), 2);
    CSmartPointer<MessageBufferIntf> response;
    client->TransmitBlockingMessage(request, &response, 10000);
    ASSERT_TRUE(response);
    CSmartPointer<MessageIntf> ack;
    // An empty response object to read the returned buffer into.
    CIPCACKResponseMessage::Create(&ack, 0x402, 0, 0);
    ASSERT_TRUE(ack->Deserialize(response));
    EXPECT_EQ(static_cast<CIPCACKResponseMessage*>(ack.Get())->GetValue(), 0xDD1u);
    EXPECT_EQ(sink.log.Entries(), std::vector<std::string>{"three 77 2 3 4"});
}

TEST_F(IPCObjectsTest, NothingReachesTheSinkOnceTheServerIsGone)
{
    UniqueFd fd = RawClient();
    ASSERT_TRUE(WriteAll(fd.Get(), PostedFrame(1)));
    ASSERT_TRUE(sink.log.WaitForCount(1));
    delete server;
    // Nulled so that the fixture destructor does not delete the server again.
    server = nullptr;
    // Its stub is disconnected: the connection closes, and nothing more arrives.
    WriteAll(fd.Get(), PostedFrame(2));
    EXPECT_TRUE(WaitForClose(fd.Get()));
    EXPECT_EQ(sink.log.Entries(), std::vector<std::string>{"one 1"});
}

TEST_F(IPCObjectsTest, TheServerDestructorWaitsForADeliveryInProgress)
{
    UniqueFd fd = RawClient();
    sink.HoldDeliveries();
    ASSERT_TRUE(WriteAll(fd.Get(), PostedFrame(1)));
    ASSERT_TRUE(sink.WaitUntilHeld());
    // The delete runs on another thread while the sink is held. The test expects it to stay
    // blocked until the delivery is released.
    BlockingCall destroyer([&] { delete server; });
    EXPECT_TRUE(destroyer.BlocksIn(LockWaitCalls())) << "the server went while its sink was running";
    sink.Release();
    destroyer.Join();
    server = nullptr;
    EXPECT_EQ(sink.log.Entries(), std::vector<std::string>{"one 1"});
}

TEST_F(IPCObjectsTest, TheClientsFirstBytesAreTheRegistrationFrame)
{
    RawListener listener;
    // The test plays the server. It sends the handshake, then expects the 13-byte registration
    // frame followed directly by the post.
    std::thread serverSide([&] {
        UniqueFd fd = listener.Accept();
        WriteAll(fd.Get(), handshake);
        EXPECT_EQ(ReadBytes(fd.Get(), 13 + PostedFrame(5).size()),
                  Concat({kRegistrationFrame, PostedFrame(5)}));
    });
    CSmartPointer<ConnectedObjectIntf> client;
    CIPC_Client::Create(&client);
    ASSERT_TRUE(connManager_G.ConnectClientObject(client, "127.0.0.1", listener.Port(), handshake.data(), true));
    client->TransmitMessage(PostedMessageObject(5));
    serverSide.join();
    // Removes the client from connManager_G before the listener goes away.
    connManager_G.RemoveConnection(client);
}

TEST_F(IPCObjectsTest, APostFromAProcessThatEndsAtOnceIsDelivered)
{
    // The peer gets the port and the first 15 handshake bytes. The expected log shows 20 posts
    // numbered from 500, each with parameters 3 and 4.
    PeerProcess peer({"post", std::to_string(Port()), std::string(handshake.begin(), handshake.begin() + 15),
                      "500", "20", "3", "4"});
    ASSERT_TRUE(peer.IsRunning());
    EXPECT_EQ(peer.Wait(), 0);
    // All 20 posts must arrive even though the peer has already exited.
    ASSERT_TRUE(sink.log.WaitForCount(20, 10000));
    const auto entries = sink.log.Entries();
    for (unsigned int i = 0; i < 20; ++i)
        EXPECT_EQ(entries[i], "three " + std::to_string(500 + i) + " 2 3 4");
}

// Clients registering one after another with the server of a handshake text,
// on a thread of their own, until destroyed. An attempt connects, registers,
// sends a request and waits for its acknowledgement; with no server
// registered it ends at once.
class RegisteringClients
{
public:
    explicit RegisteringClients(const Bytes& handshake) : m_handshake(handshake), m_thread([this] { Run(); }) {}
    ~RegisteringClients()
    {
        m_stop = true;
        m_thread.join();
    }

    // Until `count` attempts that began after this call have ended.
    bool WaitForAttempts(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The + 1 skips an attempt that may already have been under way when this was called.
        const int target = m_attempts + 1 + count; // the attempt under way may have begun before
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_attempts >= target; });
    }
    bool WaitForServed()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int target = m_served + 1;
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_served >= target; });
    }

private:
    void Run()
    {
        // Each attempt uses a new blocking id, so a matching acknowledgement can only belong to
        // that attempt.
        for (uint32_t blockingId = 1; !m_stop; ++blockingId) {
            bool served = false;
            if (const unsigned short port = connManager_G.GetServerPort(m_handshake.data())) {
                UniqueFd fd = RawConnect(port);
                Bytes got;
                // Short-circuit chain: any failed step marks the attempt as not served.
                served = fd.IsValid() && ReadExactly(fd.Get(), 16, &got, 10000) && got == m_handshake
                         && WriteAll(fd.Get(), Concat({kRegistrationFrame, AckRequestFrame(blockingId, 7, 0)}))
                         && ReadExactly(fd.Get(), 17, &got, 10000) && got == AckFrame(blockingId);
            } else {
                std::this_thread::yield();
            }
            // Attempts are counted under the mutex, and waiters are notified after each one,
            // served or not.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_attempts;
            m_served += served ? 1 : 0;
            m_changed.notify_all();
        }
    }

    const Bytes m_handshake;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_attempts = 0;
    int m_served = 0;
    std::thread m_thread;
};

// What a DerivedServer saw, kept past its end.
struct DerivedServerWatch
{
    std::atomic<int> callsWhileNotWhole{0};
    // Starts true and is ANDed with each wait, so any timed-out wait leaves it false.
    bool clientsTriedMeanwhile = true; // during its construction and destruction
};

// A class deriving from CIPC_Server, with a stub factory and a sink of its
// own that count every call made while the object is not whole. Clients go on
// registering while its constructor and its destructor run.
class DerivedServer : public CIPC_Server
{
public:
    DerivedServer(const Bytes& handshake, RegisteringClients* clients, DerivedServerWatch* watch)
        : CIPC_Server(handshake.data(), &m_sink, DeferStart), m_sink(this), m_clients(clients), m_watch(watch)
    {
        // Clients keep trying while the server is constructed but not yet started.
        m_watch->clientsTriedMeanwhile &= m_clients->WaitForAttempts(3);
        m_whole = true;
        StartIPCServer();
    }
    ~DerivedServer() override
    {
        // Ends the server while members such as m_sink still exist. Only after that is m_whole
        // cleared and more client attempts awaited.
        EndIPCServer();
        m_whole = false;
        m_watch->clientsTriedMeanwhile &= m_clients->WaitForAttempts(3);
    }

    void OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out) override
    {
        // Counts a stub created at any time the object is not whole, then creates the stub as the
        // base class does.
        CountUnlessWhole();
        CIPC_Server::OnCreateClientStub(registrationId, out);
    }

private:
    struct Sink : IIPCEventInterface
    {
        explicit Sink(DerivedServer* owner) : owner(owner) {}
        void OnIPCMessageReceived(unsigned int) override { owner->CountUnlessWhole(); }
        void OnIPCMessageReceived(unsigned int, int*, int) override { owner->CountUnlessWhole(); }
        DerivedServer* owner;
    };

    void CountUnlessWhole()
    {
        if (!m_whole)
            ++m_watch->callsWhileNotWhole;
    }

    Sink m_sink;
    RegisteringClients* m_clients;
    DerivedServerWatch* m_watch;
    std::atomic<bool> m_whole{false};
};

TEST(IPCServerDerivedClass, TheLibraryCallsADerivedServerOnlyWhileItIsWhole)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    DerivedServerWatch watch;
    RegisteringClients clients(handshake);
    auto server = std::make_unique<DerivedServer>(handshake, &clients, &watch);
    // At least one client must complete a request and receive its acknowledgement while the server
    // is whole.
    EXPECT_TRUE(clients.WaitForServed()) << "no client was served by the whole server";
    server.reset();
    EXPECT_TRUE(watch.clientsTriedMeanwhile);
    EXPECT_EQ(watch.callsWhileNotWhole.load(), 0);
}

TEST(IPCObjectsCrossProcess, AClientPostsToAServerInAnotherProcess)
{
    const unsigned int id = UniqueEndpointId();
    // The peer serves this id in its own process, reports its port, and prints each message it
    // receives as a line.
    PeerProcess peer({"serve", std::to_string(id)});
    ASSERT_TRUE(peer.IsRunning());
    const unsigned short port = peer.ReadPort();
    ASSERT_NE(port, 0);
    const Bytes handshake = MakeHandshake(id);
    for (int post = 0; post < 2; ++post) {
        CSmartPointer<ConnectedObjectIntf> client;
        CIPC_Client::Create(&client);
        ASSERT_TRUE(connManager_G.ConnectClientObject(client, "127.0.0.1", port, handshake.data(), true));
        client->TransmitMessage(PostedMessageObject(40 + static_cast<unsigned int>(post), {1, 0}));
        // The line uses the same "three <msg> <count> <params>" format as RecordingSink.
        EXPECT_EQ(peer.ReadLine(), "three " + std::to_string(40 + post) + " 2 1 0");
    }
}

} // namespace
