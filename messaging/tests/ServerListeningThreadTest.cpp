#include "messaging/ServerListeningThread.h"

#include "messaging/ConnectionManager.h"
#include "messaging/Exceptions.h"
#include "messaging/tests/OpenDescriptors.h"
#include "messaging/tests/TestObjects.h"
#include "messaging/tests/ThreadState.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A server whose stubs record what they receive; it logs "stub:<id>" for
// every stub it makes.
class TestServer : public CServerBase
{
public:
    TestServer(const unsigned char* handshake, EventLog* log) : CServerBase(handshake), m_log(log) {}

    void OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out) override
    {
        if (beforeStub)
            beforeStub();
        auto stub = RecordingObject::Make("stub" + std::to_string(registrationId), m_log);
        stubs.push_back(stub);
        *out = stub.Get();
        m_log->Add("stub:" + std::to_string(registrationId));
    }

    std::function<void()> beforeStub;
    std::vector<CSmartPointer<RecordingObject>> stubs; // listening thread only

private:
    EventLog* m_log;
};

class ServerListeningThreadTest : public ::testing::Test
{
protected:
    ~ServerListeningThreadTest() override
    {
        for (auto& server : servers)
            connManager_G.UnregisterServer(server.get());
        for (auto& server : servers)
            for (auto& stub : server->stubs)
                connManager_G.RemoveConnection(stub);
        CConnectionManager::SetConnectionTimeout(CConnectionManager::CONNECTION_TIMEOUT_IN_MILLIS);
    }

    TestServer* Register(const Bytes* handshake, bool publish = false)
    {
        servers.push_back(std::make_unique<TestServer>(handshake ? handshake->data() : nullptr, &log));
        connManager_G.RegisterServer(servers.back().get(), publish, 0, "127.0.0.1", true, true);
        return servers.back().get();
    }

    // Connects to the server and reads its handshake text.
    UniqueFd Open(const Bytes& handshake)
    {
        UniqueFd fd = RawConnect(connManager_G.GetServerPort(handshake.data()));
        EXPECT_TRUE(fd.IsValid());
        EXPECT_EQ(ReadBytes(fd.Get(), 16), handshake);
        return fd;
    }

    EventLog log;
    std::vector<std::unique_ptr<TestServer>> servers;
};

TEST_F(ServerListeningThreadTest, ASecondRegistrationAndThe51stServerAreRefused)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    TestServer* first = Register(&handshake);
    EXPECT_THROW(connManager_G.RegisterServer(first, false, 0, "127.0.0.1", true, true), CSocketLibException);
    for (int i = 1; i < CServerListeningThread::MAX_SERVERS; ++i) {
        const Bytes other = MakeHandshake(UniqueEndpointId());
        Register(&other);
    }
    const Bytes extra = MakeHandshake(UniqueEndpointId());
    EXPECT_THROW(Register(&extra), CSocketLibException);
    servers.pop_back(); // never registered
    EXPECT_NE(connManager_G.GetServerPort(handshake.data()), 0);
}

TEST_F(ServerListeningThreadTest, APortInUseIsARegistrationFailure)
{
    RawListener taken;
    TestServer server(MakeHandshake(UniqueEndpointId()).data(), &log);
    EXPECT_THROW(connManager_G.RegisterServer(&server, false, taken.Port(), "127.0.0.1", true, true),
                 CSocketException);
    connManager_G.UnregisterServer(&server); // not registered: nothing
}

TEST_F(ServerListeningThreadTest, AServerListensOnAnEphemeralLoopbackPort)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    Register(&handshake);
    const unsigned short port = connManager_G.GetServerPort(handshake.data());
    EXPECT_NE(port, 0);
    UniqueFd fd = RawConnect(port);
    EXPECT_EQ(ReadBytes(fd.Get(), 16), handshake);
    EXPECT_EQ(connManager_G.GetServerPort(MakeHandshake(UniqueEndpointId()).data()), 0);
}

struct RegistrationCase
{
    const char* name;
    Bytes sent;
    const char* stub; // expected log entry, or null when the client is dropped
};

TEST_F(ServerListeningThreadTest, RegistrationTable)
{
    CConnectionManager::SetConnectionTimeout(300);
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    Register(&handshake);
    const RegistrationCase cases[] = {
        {"registration id 5", {0, 0, 0, 9, 0, 0, 0, 1, 1, 0, 0, 0, 5}, "stub:5"},
        {"registration id 1", kRegistrationFrame, "stub:1"},
        {"frame length 10", {0, 0, 0, 0x0A, 0, 0, 0, 1, 1, 0, 0, 0, 1}, nullptr},
        {"message id 2", {0, 0, 0, 9, 0, 0, 0, 2, 1, 0, 0, 0, 1}, nullptr},
        {"type 2", {0, 0, 0, 9, 0, 0, 0, 1, 2, 0, 0, 0, 1}, nullptr},
        {"12 bytes", {0, 0, 0, 9, 0, 0, 0, 1, 1, 0, 0, 0}, nullptr},
        {"nothing", {}, nullptr},
    };
    for (const RegistrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = log.Size();
        UniqueFd fd = Open(handshake);
        ASSERT_TRUE(WriteAll(fd.Get(), c.sent));
        if (c.stub) {
            ASSERT_TRUE(log.WaitForCount(before + 1));
            EXPECT_EQ(log.Entries().back(), c.stub);
            // The stub is attached: what the client sends reaches it.
            ASSERT_TRUE(WriteAll(fd.Get(), PostedFrame(44)));
            ASSERT_TRUE(log.WaitForCount(before + 2));
            EXPECT_EQ(log.Entries().back(), std::string(c.stub).replace(0, 5, "stub") + ":44");
            EXPECT_TRUE(servers[0]->stubs.back()->IsConnected());
        } else {
            EXPECT_TRUE(WaitForClose(fd.Get()));
            EXPECT_EQ(log.Size(), before);
        }
    }
}

TEST_F(ServerListeningThreadTest, ASilentClientHoldsTheNextOneUntilItIsDropped)
{
    CConnectionManager::SetConnectionTimeout(400);
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    Register(&handshake);
    UniqueFd silent = Open(handshake);
    UniqueFd next = RawConnect(connManager_G.GetServerPort(handshake.data()));
    ASSERT_TRUE(IsReadable(next.Get(), 10000));
    // By the time the second client gets its handshake the first is closed.
    ASSERT_TRUE(IsReadable(silent.Get(), 0));
    char byte = 0;
    EXPECT_EQ(::recv(silent.Get(), &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(ReadBytes(next.Get(), 16), handshake);
}

TEST_F(ServerListeningThreadTest, AServerWithoutHandshakeTextReadsTheRegistrationAtOnce)
{
    TestServer* server = Register(nullptr);
    // The one server without a handshake text matches a null text.
    const unsigned short port = connManager_G.GetServerPort(nullptr);
    ASSERT_NE(port, 0);
    UniqueFd fd = RawConnect(port);
    EXPECT_FALSE(IsReadable(fd.Get(), 100));
    ASSERT_TRUE(WriteAll(fd.Get(), kRegistrationFrame));
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(log.Entries()[0], "stub:1");
    EXPECT_EQ(server->stubs.size(), 1u);
}

TEST_F(ServerListeningThreadTest, UnregisteringClosesTheListeningSocketButKeepsConnections)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    TestServer* server = Register(&handshake);
    const unsigned short port = connManager_G.GetServerPort(handshake.data());
    UniqueFd fd = Open(handshake);
    ASSERT_TRUE(WriteAll(fd.Get(), kRegistrationFrame));
    ASSERT_TRUE(log.WaitForCount(1));

    connManager_G.UnregisterServer(server);
    EXPECT_EQ(connManager_G.GetServerPort(handshake.data()), 0);
    EXPECT_TRUE(WaitUntil([port] { return !RawConnect(port).IsValid(); }));
    ASSERT_TRUE(WriteAll(fd.Get(), PostedFrame(5)));
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_EQ(log.Entries()[1], "stub1:5");
}

TEST_F(ServerListeningThreadTest, UnregisteringWaitsForAnAcceptInProgress)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    TestServer* server = Register(&handshake);
    std::atomic<bool> stubMade{false};
    server->beforeStub = [&] { stubMade = true; };
    UniqueFd fd = Open(handshake); // the accept is now waiting for the registration

    std::atomic<bool> stubMadeFirst{false};
    BlockingCall unregister([&] {
        connManager_G.UnregisterServer(server);
        stubMadeFirst = stubMade.load();
    });
    EXPECT_TRUE(unregister.BlocksIn(EventWaitCalls()))
        << "returned while the server's client was being accepted";
    ASSERT_TRUE(WriteAll(fd.Get(), kRegistrationFrame));
    unregister.Join();
    EXPECT_TRUE(stubMadeFirst);
}

// The listening socket of a registered server, found by its bound port.
int ListeningDescriptor(unsigned short port)
{
    for (int fd : OpenDescriptors()) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        int listening = 0;
        socklen_t optionLength = sizeof(listening);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0
            && address.sin_family == AF_INET && ntohs(address.sin_port) == port
            && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optionLength) == 0 && listening)
            return fd;
    }
    return -1;
}

TEST_F(ServerListeningThreadTest, AnErrorOnOneListeningSocketEndsOnlyThatServer)
{
    const Bytes broken = MakeHandshake(UniqueEndpointId());
    Register(&broken);
    const int fd = ListeningDescriptor(connManager_G.GetServerPort(broken.data()));
    ASSERT_NE(fd, -1);

    // A datagram socket with a pending error (a refused send) takes the
    // listening socket's place, so that the next wait reports an error on it.
    UniqueFd failing(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    unsigned short closedPort = 0;
    {
        RawListener probe;
        closedPort = probe.Port();
    }
    sockaddr_in address = LoopbackAddress(closedPort);
    ASSERT_EQ(::connect(failing.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::send(failing.Get(), "x", 1, 0), 1);
    pollfd p{failing.Get(), 0, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_TRUE(p.revents & POLLERR);
    ASSERT_EQ(::dup2(failing.Get(), fd), fd);

    const Bytes healthy = MakeHandshake(UniqueEndpointId());
    Register(&healthy); // wakes the thread, which now waits on the broken socket too
    EXPECT_TRUE(WaitUntil([&] { return connManager_G.GetServerPort(broken.data()) == 0; }));
    UniqueFd client = Open(healthy);
    ASSERT_TRUE(WriteAll(client.Get(), kRegistrationFrame));
    EXPECT_TRUE(log.WaitForCount(1));
}

} // namespace
