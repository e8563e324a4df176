#include "messaging/ServerListeningThread.h"

#include "messaging/ConnectionManager.h"
#include "messaging/Exceptions.h"
#include "messaging/IPCObjects.h"
#include "messaging/tests/OpenDescriptors.h"
#include "messaging/tests/PeerProcess.h"
#include "messaging/tests/TestObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/resource.h>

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

// A client sends its registration and its first frames in one write; the
// listening thread reads them together and hands what follows the
// registration to the connection, in order before anything read later.
TEST_F(ServerListeningThreadTest, WhatComesWithTheRegistrationGoesOnWithTheConnection)
{
    struct Case
    {
        const char* name;
        Bytes withRegistration;
        Bytes later;
        std::vector<std::string> expected;
    };
    const Bytes third = PostedFrame(46, {1, 2});
    const Case cases[] = {
        {"one post", PostedFrame(44), {}, {"stub1:44"}},
        {"two posts and the start of a third", Concat({PostedFrame(44), PostedFrame(45), Bytes(third.begin(), third.begin() + 7)}),
         Bytes(third.begin() + 7, third.end()), {"stub1:44", "stub1:45", "stub1:46"}},
        {"two bytes of a post", Bytes(third.begin(), third.begin() + 2), Bytes(third.begin() + 2, third.end()),
         {"stub1:46"}},
    };
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    Register(&handshake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = log.Size();
        UniqueFd fd = Open(handshake);
        ASSERT_TRUE(WriteAll(fd.Get(), Concat({kRegistrationFrame, c.withRegistration})));
        ASSERT_TRUE(log.WaitForCount(before + 1, 30000));
        if (!c.later.empty()) {
            ASSERT_TRUE(WriteAll(fd.Get(), c.later));
        }
        ASSERT_TRUE(log.WaitForCount(before + 1 + c.expected.size(), 30000));
        const std::vector<std::string> entries = log.Entries();
        EXPECT_EQ(entries[before], "stub:1");
        EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<long>(before) + 1, entries.end()), c.expected);
    }
}

TEST_F(ServerListeningThreadTest, SilentClientsDelayNobodyAndAreDroppedAtTheirDeadline)
{
    CConnectionManager::SetConnectionTimeout(4000);
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    Register(&handshake);
    // Two clients that never register, one that sends half its registration.
    UniqueFd silent = Open(handshake);
    UniqueFd alsoSilent = Open(handshake);
    UniqueFd halfway = Open(handshake);
    ASSERT_TRUE(WriteAll(halfway.Get(), Bytes(kRegistrationFrame.begin(), kRegistrationFrame.begin() + 6)));

    // A client that comes after them gets its handshake and its stub at once.
    UniqueFd next = Open(handshake);
    ASSERT_TRUE(WriteAll(next.Get(), kRegistrationFrame));
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(log.Entries()[0], "stub:1");
    for (int fd : {silent.Get(), alsoSilent.Get(), halfway.Get()})
        EXPECT_FALSE(IsReadable(fd, 0)) << "dropped before its deadline";

    // The rest of the registration still counts within the deadline.
    ASSERT_TRUE(WriteAll(halfway.Get(), Bytes(kRegistrationFrame.begin() + 6, kRegistrationFrame.end())));
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_EQ(log.Entries()[1], "stub:1");
    EXPECT_TRUE(WaitForClose(silent.Get(), 20000));
    EXPECT_TRUE(WaitForClose(alsoSilent.Get(), 20000));
    EXPECT_FALSE(IsReadable(halfway.Get(), 0));
}

TEST_F(ServerListeningThreadTest, OneClientTooManyWaitingToRegisterDropsTheOldest)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    Register(&handshake);
    // Each waits for its handshake, so the server took them in this order.
    std::vector<UniqueFd> waiting;
    for (size_t i = 0; i < CServerListeningThread::MAX_PENDING_REGISTRATIONS; ++i)
        waiting.push_back(Open(handshake));
    ASSERT_FALSE(IsReadable(waiting.front().Get(), 0)) << "dropped while there was room";

    UniqueFd newcomer = Open(handshake);
    EXPECT_TRUE(WaitForClose(waiting.front().Get())) << "the oldest is kept";
    for (size_t i = 1; i < waiting.size(); ++i)
        ASSERT_FALSE(IsReadable(waiting[i].Get(), 0)) << "client " << i << " was dropped";
    // The newcomer and the one that waited next longest still register.
    for (int fd : {newcomer.Get(), waiting[1].Get()})
        ASSERT_TRUE(WriteAll(fd, kRegistrationFrame));
    EXPECT_TRUE(log.WaitForCount(2));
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

TEST_F(ServerListeningThreadTest, UnregisteringDropsAClientThatHasNotRegisteredYet)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    TestServer* server = Register(&handshake);
    UniqueFd fd = Open(handshake); // waiting for its registration
    // Returns without waiting for the client; the client's stub is never made.
    connManager_G.UnregisterServer(server);
    WriteAll(fd.Get(), kRegistrationFrame);
    EXPECT_TRUE(WaitForClose(fd.Get()));
    EXPECT_EQ(log.Size(), 0u);
}

TEST_F(ServerListeningThreadTest, UnregisteringWaitsForAStubBeingMade)
{
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    TestServer* server = Register(&handshake);
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    server->beforeStub = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    };
    UniqueFd fd = Open(handshake);
    ASSERT_TRUE(WriteAll(fd.Get(), kRegistrationFrame));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }

    size_t stubsWhenReturned = 0;
    std::thread unregister([&] {
        connManager_G.UnregisterServer(server);
        stubsWhenReturned = log.Size();
    });
    // The record goes first; the call then waits for the stub being made.
    EXPECT_TRUE(WaitUntil([&] { return connManager_G.GetServerPort(handshake.data()) == 0; }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    unregister.join();
    EXPECT_EQ(stubsWhenReturned, 1u) << "returned while the server's stub was being made";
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

// CPU time (user and system) of a process, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses: state is the 3rd.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stol(field);
    }
    return ticks;
}

// The descriptors another process has open.
std::set<rlim_t> UsedDescriptors(pid_t pid)
{
    std::set<rlim_t> used;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                used.insert(std::stoul(entry->d_name));
        }
        ::closedir(dir);
    }
    return used;
}

// The lowest descriptor number a process does not use: the number its next
// descriptor would get.
rlim_t LowestFreeDescriptor(pid_t pid)
{
    const std::set<rlim_t> used = UsedDescriptors(pid);
    rlim_t lowest = 0;
    while (used.count(lowest))
        ++lowest;
    return lowest;
}

TEST(ServerListeningThreadDescriptorsTest, IdleAcceptedClientsLeaveTheServerIdle)
{
    const unsigned int id = UniqueEndpointId();
    PeerProcess peer({"serve", std::to_string(id)});
    ASSERT_TRUE(peer.IsRunning());
    const unsigned short port = peer.ReadPort();
    ASSERT_NE(port, 0);
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(RawConnect(port));
        ASSERT_EQ(ReadBytes(clients.back().Get(), 16), MakeHandshake(id));
        ASSERT_TRUE(WriteAll(clients.back().Get(), kRegistrationFrame));
        ASSERT_TRUE(WriteAll(clients.back().Get(), PostedFrame(static_cast<unsigned int>(60 + i))));
        ASSERT_EQ(peer.ReadLine(), "one " + std::to_string(60 + i));
    }

    // Nothing to read or write: the server's threads sleep.
    const long before = CpuTicks(peer.Pid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(IsReadable(clients.back().Get(), 1000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double busy = static_cast<double>(CpuTicks(peer.Pid()) - before) / ::sysconf(_SC_CLK_TCK) / seconds;
    EXPECT_LT(busy, 0.3) << "CPU share of a server with idle clients";
}

TEST(ServerListeningThreadDescriptorsTest, AServerOutOfDescriptorsRestsAndThenAcceptsAgain)
{
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer in the peer probes memory through a pipe,
    // which the exhausted limit refuses; the plain and thread-sanitizer builds run it.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    const unsigned int id = UniqueEndpointId();
    PeerProcess peer({"serve", std::to_string(id)});
    ASSERT_TRUE(peer.IsRunning());
    const unsigned short port = peer.ReadPort();
    ASSERT_NE(port, 0);

    // No descriptor left for the next client: every accept fails with EMFILE.
    rlimit original{};
    ASSERT_EQ(::prlimit(peer.Pid(), RLIMIT_NOFILE, nullptr, &original), 0);
    rlimit exhausted = original;
    exhausted.rlim_cur = LowestFreeDescriptor(peer.Pid());
    ASSERT_EQ(::prlimit(peer.Pid(), RLIMIT_NOFILE, &exhausted, nullptr), 0);
    UniqueFd client = RawConnect(port);
    ASSERT_TRUE(client.IsValid()); // the kernel completes the connection into the backlog

    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long before = CpuTicks(peer.Pid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(IsReadable(client.Get(), 1500)) << "accepted although out of descriptors";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double busy = static_cast<double>(CpuTicks(peer.Pid()) - before) / ticksPerSecond / seconds;
    std::cout << "CPU share of the server while out of descriptors: " << busy << "\n";
    RecordProperty("cpu_share_out_of_descriptors", std::to_string(busy));
    EXPECT_LT(busy, 0.3);

    // Descriptors free again: the waiting client is served.
    ASSERT_EQ(::prlimit(peer.Pid(), RLIMIT_NOFILE, &original, nullptr), 0);
    EXPECT_EQ(ReadBytes(client.Get(), 16, 10000), MakeHandshake(id));
    ASSERT_TRUE(WriteAll(client.Get(), kRegistrationFrame));
    ASSERT_TRUE(WriteAll(client.Get(), PostedFrame(77)));
    EXPECT_EQ(peer.ReadLine(), "one 77");
}

// An honest client on a thread of its own: it posts its message and, while
// the message has not arrived, posts it again whenever the flood cost it the
// connection (the kernel loses a connection that finds the backlog full, and
// the server drops the oldest waiting client when this process is slow to
// register).
class HonestClient
{
public:
    HonestClient(unsigned short port, const Bytes& handshake, unsigned int msg)
        : m_thread([this, port, handshake, msg] { Run(port, handshake, msg); })
    {
    }
    ~HonestClient()
    {
        Arrived();
        m_thread.join();
    }

    void Arrived() { m_arrived = true; }
    int Tries() const { return m_tries; }

private:
    void Run(unsigned short port, const Bytes& handshake, unsigned int msg)
    {
        while (!m_arrived) {
            ++m_tries;
            CSmartPointer<ConnectedObjectIntf> client;
            CIPC_Client::Create(&client);
            if (!connManager_G.ConnectClientObject(client, "127.0.0.1", port, handshake.data(), true))
                continue;
            client->TransmitMessage(PostedMessageObject(msg));
            // An attached connection stays open; a dropped one closes.
            WaitUntil([&] { return m_arrived || !client->IsConnected(); }, 60000);
            if (client->IsConnected())
                connManager_G.RemoveConnection(client);
        }
    }

    std::atomic<bool> m_arrived{false};
    std::atomic<int> m_tries{0};
    std::thread m_thread;
};

// A hostile peer keeps thousands of connections that never register against
// a server with a thousand descriptors, and opens another whenever one is
// dropped. The server must keep descriptors to spare, and honest clients
// posting meanwhile must get through.
TEST(ServerListeningThreadDescriptorsTest, HalfOpenConnectionsLeaveRoomForHonestPosts)
{
    constexpr rlim_t kServerDescriptors = 1024;
    constexpr unsigned int kPosts = 8;
    // From the clients' start to the last message's arrival. A connect that
    // finds the backlog full waits for the kernel's retries, 1 s then twice
    // as long each time, so how long a post takes depends on how fast this
    // machine lets the server accept: the posts go at once, with one wait
    // far beyond what any needs.
    constexpr int kDeliveryMs = 180000;

    const unsigned int id = UniqueEndpointId();
    PeerProcess server({"serve", std::to_string(id)});
    ASSERT_TRUE(server.IsRunning());
    const unsigned short port = server.ReadPort();
    ASSERT_NE(port, 0);
    rlimit limit{};
    ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = std::min(kServerDescriptors, limit.rlim_max);
    ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    // The posts begin once a server that kept every silent client would be
    // left with a few dozen descriptors at most.
    auto attacker = std::make_unique<PeerProcess>(
        std::vector<std::string>{"flood", std::to_string(port), "5000", std::to_string(limit.rlim_cur - 64)});
    ASSERT_TRUE(attacker->IsRunning());
    ASSERT_EQ(attacker->ReadLine(60000), "flooding");
    size_t mostUsed = UsedDescriptors(server.Pid()).size();

    // Every client posts while the flood goes on; each is known by the line
    // the server prints for its message.
    const Bytes handshake = MakeHandshake(id);
    std::map<std::string, std::unique_ptr<HonestClient>> clients;
    std::set<std::string> waiting;
    for (unsigned int post = 0; post < kPosts; ++post) {
        const unsigned int msg = 900 + post;
        const std::string line = "one " + std::to_string(msg);
        clients[line] = std::make_unique<HonestClient>(port, handshake, msg);
        waiting.insert(line);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeliveryMs);
    while (!waiting.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const std::string got = left.count() > 0 ? server.ReadLine(static_cast<int>(left.count())) : "";
        if (got.empty())
            break;
        mostUsed = std::max(mostUsed, UsedDescriptors(server.Pid()).size());
        if (waiting.erase(got) == 1)
            clients[got]->Arrived();
    }
    std::string lost;
    for (const std::string& line : waiting)
        lost += " " + line;
    // Without the flood, a connect still waiting ends.
    attacker.reset();
    int firstTries = 0;
    for (const auto& entry : clients)
        firstTries += entry.second->Tries() == 1 ? 1 : 0;
    clients.clear();
    std::cout << "under the flood: " << firstTries << " of " << kPosts
              << " honest posts arrived at the first try; the server held at most " << mostUsed << " of "
              << limit.rlim_cur << " descriptors\n";
    EXPECT_LE(mostUsed, limit.rlim_cur / 2) << "the silent clients took the server's descriptors";
    EXPECT_EQ(lost, "") << "honest posts that never arrived";
}
} // namespace
