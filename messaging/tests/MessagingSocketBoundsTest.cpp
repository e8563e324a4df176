// What one connection may hold, shown with raw loopback peers against a real
// server of this process: a peer that floods it, and a peer that never reads
// its answers. Each case prints the figure that shows the bound.

#include "messaging/ConnectionManager.h"
#include "messaging/FrameMemoryBudget.h"
#include "messaging/MessageBufferProcessor.h"
#include "messaging/IPCMessages.h"
#include "messaging/IPCObjects.h"
#include "messaging/MessagingSocket.h"
#include "messaging/tests/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

constexpr unsigned int kIntruderMsg = 0x7FFFFFF0;

// The resident set of this process, in KiB.
long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// The sanitizers keep shadow memory beside what the server holds.
#if defined(__SANITIZE_THREAD__)
constexpr long kShadowFactor = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long kShadowFactor = 2;
#else
constexpr long kShadowFactor = 1;
#endif

void AppendBigEndian32(Bytes* out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<unsigned char>(value >> shift));
}

// The flood's frames are built in place: the flooding thread allocates
// nothing after its first batch, so the process's growth is the server's.
void AppendPostFrame(Bytes* out, uint32_t msg, int paramCount)
{
    AppendBigEndian32(out, 13 + 4 * static_cast<uint32_t>(paramCount));
    AppendBigEndian32(out, 0x400);
    out->push_back(1);
    AppendBigEndian32(out, msg);
    AppendBigEndian32(out, static_cast<uint32_t>(paramCount));
    for (int i = 0; i < paramCount; ++i)
        AppendBigEndian32(out, static_cast<uint32_t>(i));
}

void AppendRequestFrame(Bytes* out, uint32_t blockingId)
{
    AppendBigEndian32(out, 17);
    AppendBigEndian32(out, 0x401);
    out->push_back(2);
    AppendBigEndian32(out, blockingId);
    AppendBigEndian32(out, 7);
    AppendBigEndian32(out, 0);
}

Bytes PostFrame(unsigned int msg, int paramCount)
{
    Bytes frame;
    AppendPostFrame(&frame, msg, paramCount);
    return frame;
}

Bytes AnswerFrame(uint32_t blockingId)
{
    return Concat({BigEndian32(13), BigEndian32(0x402), {3}, BigEndian32(blockingId), BigEndian32(0xDD1)});
}

// Connects (with a receive buffer of receiveBuffer bytes when not 0), checks
// the handshake and registers.
UniqueFd ConnectAndRegister(unsigned short port, const Bytes& handshake, int receiveBuffer = 0)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0)
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address = LoopbackAddress(port);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return UniqueFd();
    const int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    Bytes received;
    if (!ReadExactly(fd.Get(), 16, &received) || received != handshake || !WriteAll(fd.Get(), kRegistrationFrame))
        return UniqueFd();
    return fd;
}

// Writes `count` frames appended by `frameOf(&batch, i)` (i from 1) on its own thread,
// non-blocking. When the peer takes nothing for a second it notes how many
// frames had gone out ("stalled"), then goes on waiting until Stop.
class Flooder
{
public:
    Flooder(int fd, int count, std::function<void(Bytes*, uint32_t)> frameOf)
        : m_fd(fd), m_count(count), m_frameOf(std::move(frameOf))
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
    }
    ~Flooder()
    {
        m_stop = true;
        m_thread.join();
    }

    // True once the flood has stalled or ended, within timeoutMs.
    bool WaitUntilStalledOrDone(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_stalledAt >= 0 || m_done; });
    }
    bool WaitUntilDone(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_done; });
    }
    // Frames written when the flood first stalled; -1 when it never did.
    int StalledAt()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stalledAt;
    }
    bool Failed() const { return m_failed; }

private:
    void Run()
    {
        constexpr int kBatch = 64;
        int next = 1;
        Bytes batch;
        size_t offset = 0;
        while (!m_stop && !m_failed) {
            if (offset == batch.size()) {
                if (next > m_count)
                    break;
                batch.clear();
                offset = 0;
                m_written = next - 1;
                for (int i = 0; i < kBatch && next <= m_count; ++i, ++next)
                    m_frameOf(&batch, static_cast<uint32_t>(next));
            }
            const ssize_t n = ::send(m_fd, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
            if (n > 0) {
                offset += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                m_failed = true;
                break;
            }
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) == 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stalledAt < 0) {
                    m_stalledAt = std::max(m_written, 0);
                    m_changed.notify_all();
                }
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = next > m_count && offset == batch.size();
        m_changed.notify_all();
    }

    int m_fd;
    int m_count;
    std::function<void(Bytes*, uint32_t)> m_frameOf;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    int m_written = 0; // the flood thread's
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_stalledAt = -1;
    bool m_done = false;
    std::thread m_thread;
};

// Records the msg of every delivery in order; can hold the queue thread.
class OrderSink : public IIPCEventInterface
{
public:
    void OnIPCMessageReceived(unsigned int msg) override { Record(msg); }
    void OnIPCMessageReceived(unsigned int msg, int*, int) override { Record(msg); }

    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    bool WaitForCount(size_t count, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_received.size() >= count; });
    }
    // Waits until no delivery has come for quietMs (at most timeoutMs in all).
    size_t WaitUntilQuiet(int quietMs, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const size_t before = m_received.size();
            m_changed.wait_for(lock, std::chrono::milliseconds(quietMs),
                               [&] { return m_received.size() != before; });
            if (m_received.size() == before || std::chrono::steady_clock::now() >= end)
                return m_received.size();
        }
    }
    std::vector<unsigned int> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    void Record(unsigned int msg)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_received.push_back(msg);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_hold; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    std::vector<unsigned int> m_received;
};

// A server of the suite's stubs that keeps them, so that a test can wait for
// a client to be attached. Registered and unregistered by the fixture, not by
// itself: a server must be unregistered before any part of it is destroyed.
class WatchedServer : public CServerBase
{
public:
    WatchedServer(const unsigned char* handshake, IIPCEventInterface* sink) : CServerBase(handshake), m_sink(sink) {}

    // On the listening thread.
    void OnCreateClientStub(int, CSmartPointer<ConnectedObjectIntf>* out) override
    {
        CIPC_ClientStub::Create(out, m_sink);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stubs.push_back(*out);
    }

    void DisconnectAll()
    {
        std::vector<CSmartPointer<ConnectedObjectIntf>> stubs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stubs.swap(m_stubs);
        }
        for (const CSmartPointer<ConnectedObjectIntf>& stub : stubs)
            connManager_G.RemoveConnection(stub);
    }

    bool WaitUntilAttached(size_t count, int timeoutMs)
    {
        return WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_stubs.size() >= count && m_stubs[count - 1]->IsConnected();
            },
            timeoutMs);
    }

    // The server's end of the index-th client's connection.
    int StubDescriptor(size_t index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        CSmartPointer<MessagingSocketIntf> socket;
        if (index < m_stubs.size())
            m_stubs[index]->GetSocket(&socket);
        return socket.Get() ? socket->GetNativeSocket() : -1;
    }

private:
    IIPCEventInterface* m_sink;
    std::mutex m_mutex;
    std::vector<CSmartPointer<ConnectedObjectIntf>> m_stubs;
};

class MessagingSocketBoundsTest : public ::testing::Test
{
protected:
    MessagingSocketBoundsTest()
        : handshake(MakeHandshake(UniqueEndpointId())), server(new WatchedServer(handshake.data(), &sink))
    {
        connManager_G.RegisterServer(server, false, 0, "127.0.0.1", true, true);
        port = connManager_G.GetServerPort(handshake.data());
    }
    ~MessagingSocketBoundsTest() override
    {
        sink.Release();
        connManager_G.UnregisterServer(server);
        server->DisconnectAll();
        delete server;
    }

    Bytes handshake;
    OrderSink sink;
    WatchedServer* server;
    unsigned short port = 0;
};

TEST_F(MessagingSocketBoundsTest, AFloodIsReadOnlyAsFastAsItIsDeliveredAndOthersStillGetThrough)
{
    // 64 MiB of posts: far more than the bound, and more than the loopback
    // buffers of both ends hold, so an unbounded reader shows in the memory.
    constexpr int kParams = 200;
    const int frameSize = static_cast<int>(PostFrame(1, kParams).size());
    const int count = 64 * 1024 * 1024 / frameSize;
    ASSERT_NE(port, 0);

    sink.Hold();
    const long before = ResidentKiB();
    UniqueFd flooding = ConnectAndRegister(port, handshake);
    ASSERT_TRUE(flooding.IsValid());
    auto flood = std::make_unique<Flooder>(flooding.Get(), count,
                                           [](Bytes* out, uint32_t i) { AppendPostFrame(out, i, kParams); });
    ASSERT_TRUE(flood->WaitUntilStalledOrDone(120000));
    const long growth = ResidentKiB() - before;
    std::cout << "flood of " << count << " posts of " << frameSize << " bytes, the sink held: "
              << "written before the stall " << flood->StalledAt() << ", server growth " << growth
              << " KiB\n";
    RecordProperty("server_growth_kib", std::to_string(growth));
    // Held in memory: at most the bound's 4096 posts (3.3 MB) and their bookkeeping.
    EXPECT_LT(growth, 32 * 1024);
    EXPECT_GE(flood->StalledAt(), 0) << "the whole flood was taken in";

    // Another client's post waits behind what the server holds, not behind the flood.
    UniqueFd other = ConnectAndRegister(port, handshake);
    ASSERT_TRUE(other.IsValid());
    ASSERT_TRUE(WriteAll(other.Get(), PostFrame(kIntruderMsg, 0)));
    ASSERT_TRUE(server->WaitUntilAttached(2, 10000));
    sink.Release();
    ASSERT_TRUE(sink.WaitForCount(static_cast<size_t>(count) + 1, 240000));
    ASSERT_TRUE(flood->WaitUntilDone(10000));
    EXPECT_FALSE(flood->Failed());

    const std::vector<unsigned int> received = sink.Received();
    ASSERT_EQ(received.size(), static_cast<size_t>(count) + 1);
    size_t intruderAt = received.size();
    unsigned int expected = 1;
    for (size_t i = 0; i < received.size(); ++i) {
        if (received[i] == kIntruderMsg) {
            intruderAt = i;
            continue;
        }
        ASSERT_EQ(received[i], expected) << "at " << i; // nothing lost, nothing reordered
        ++expected;
    }
    std::cout << "the other client's post came " << intruderAt << "th of " << received.size() << "\n";
    EXPECT_LE(intruderAt, 2 * MessagingSocketIntf::MAX_UNDELIVERED_MESSAGES + 1);
    flood.reset();
}

TEST_F(MessagingSocketBoundsTest, APeerThatNeverReadsItsAnswersIsReadNoMore)
{
    // Each request takes 21 bytes to send and yields a 17-byte answer. Small
    // buffers at both ends keep the answers in the server, not in the kernel.
    constexpr int kRequests = 100000;
    ASSERT_NE(port, 0);
    UniqueFd requesting = ConnectAndRegister(port, handshake, 4096);
    ASSERT_TRUE(requesting.IsValid());
    ASSERT_TRUE(server->WaitUntilAttached(1, 10000));
    const int small = 16384;
    ASSERT_EQ(::setsockopt(server->StubDescriptor(0), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    auto flood = std::make_unique<Flooder>(requesting.Get(), kRequests, AppendRequestFrame);

    const size_t served = sink.WaitUntilQuiet(1000, 120000);
    std::cout << kRequests << " requests, answers unread: the server took " << served << "\n";
    RecordProperty("requests_served_unread", std::to_string(served));
    // At most the unsent answers' bound, what waits for delivery, and what
    // the two small buffers hold.
    EXPECT_LT(served, 4 * MessagingSocketIntf::MAX_UNSENT_MESSAGES) << "the requests were read on";

    // Once the peer reads, every answer comes, in order, and the rest is served.
    const int wide = 1 << 20;
    ::setsockopt(requesting.Get(), SOL_SOCKET, SO_RCVBUF, &wide, sizeof(wide));
    const size_t answerSize = AnswerFrame(1).size();
    Bytes answers;
    ASSERT_TRUE(ReadExactly(requesting.Get(), answerSize * kRequests, &answers, 240000))
        << answers.size() / answerSize << " answers came";
    for (uint32_t id = 1; id <= static_cast<uint32_t>(kRequests); ++id) {
        const Bytes expected = AnswerFrame(id);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), answers.begin() + (id - 1) * answerSize))
            << "answer " << id;
    }
    EXPECT_TRUE(sink.WaitForCount(kRequests, 60000));
    EXPECT_TRUE(flood->WaitUntilDone(60000));
    flood.reset();
}

// Many local clients that each begin the largest frame the library takes and
// never finish it: the bytes held for all of them stay within the process's
// budget (before it, each announcement was an allocation of its own), a small
// message of another client still gets through meanwhile, and the stalled
// clients' connections end, which gives the memory back.
TEST_F(MessagingSocketBoundsTest, UnfinishedFramesOfManyClientsStayWithinOneBudgetForTheProcess)
{
    constexpr int kAttackers = 48;
    constexpr uint32_t kLength = CMessageBufferReader::MAX_FRAME_SIZE;
    const size_t sentOfEach = kLength - 1024; // never the whole frame
    ASSERT_NE(port, 0);
    CFrameMemoryBudget& budget = CFrameMemoryBudget::Process();
    const long before = ResidentKiB();

    std::vector<UniqueFd> attackers;
    std::vector<size_t> sent(kAttackers, 0);
    Bytes frame;
    AppendBigEndian32(&frame, kLength);
    frame.resize(4 + sentOfEach, 0x5A);
    for (int i = 0; i < kAttackers; ++i) {
        attackers.push_back(ConnectAndRegister(port, handshake));
        ASSERT_TRUE(attackers.back().IsValid());
        ::fcntl(attackers.back().Get(), F_SETFL, ::fcntl(attackers.back().Get(), F_GETFL) | O_NONBLOCK);
    }
    ASSERT_TRUE(server->WaitUntilAttached(kAttackers, 30000));
    // Each sends what the connection takes, until the server holds what the
    // budget allows and reads no more.
    const unsigned long full = CFrameMemoryBudget::MAX_BYTES - CFrameMemoryBudget::RESERVE_BYTES - 2ul * 1024 * 1024;
    const bool filled = WaitUntil(
        [&] {
            for (int i = 0; i < kAttackers; ++i) {
                const ssize_t n = ::send(attackers[i].Get(), frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL);
                if (n > 0)
                    sent[i] += static_cast<size_t>(n);
            }
            return budget.HeldBytes() >= full;
        },
        60000);
    const long growth = ResidentKiB() - before;
    std::cout << kAttackers << " unfinished frames of " << kLength << " bytes: the budget holds "
              << budget.HeldBytes() << " bytes, server growth " << growth << " KiB\n";
    RecordProperty("server_growth_kib", std::to_string(growth));
    ASSERT_TRUE(filled) << "the attack never filled the budget: " << budget.HeldBytes();
    EXPECT_LE(budget.HeldBytes(), CFrameMemoryBudget::MAX_BYTES + 2ul * 1024 * 1024);
    // Well below what all the attackers' frames would take.
    EXPECT_LT(growth, kShadowFactor * (kAttackers * static_cast<long>(kLength) / 1024) * 7 / 8);

    // The large frames wait; a small message passes on the reserve.
    UniqueFd honest = ConnectAndRegister(port, handshake);
    ASSERT_TRUE(honest.IsValid());
    ASSERT_TRUE(WriteAll(honest.Get(), PostFrame(kIntruderMsg, 2)));
    ASSERT_TRUE(sink.WaitForCount(1, 60000));
    EXPECT_EQ(sink.Received(), std::vector<unsigned int>{kIntruderMsg});

    // The stalled clients are ended after the connection time-out, and their
    // bytes are given back.
    for (int i = 0; i < kAttackers; ++i) {
        SCOPED_TRACE(i);
        pollfd ended{attackers[i].Get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, 120000), 1);
        char byte;
        EXPECT_LE(::recv(attackers[i].Get(), &byte, 1, 0), 0);
    }
    EXPECT_TRUE(WaitUntil([&] { return budget.HeldBytes() == 0; }, 30000)) << budget.HeldBytes();
}

} // namespace
