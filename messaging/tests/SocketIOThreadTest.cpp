#include "messaging/SocketIOThread.h"

#include "messaging/FrameMemoryBudget.h"
#include "messaging/MessagingSocket.h"
#include "messaging/tests/TestObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <sys/resource.h>

namespace {

// One attached messaging socket and the raw peer at its other end.
struct Connection
{
    UniqueFd peer;
    CSmartPointer<MessagingSocketIntf> socket;
    CSmartPointer<RecordingObject> object;
};

// An incoming queue that hands messages on but says they were delivered only
// when told, so that a socket reaches its bound of undelivered messages.
class WithholdingQueue : public RecordingQueue
{
public:
    void OnReceivedMessageFrom(MessagingSocketIntf* source, ConnectedObjectIntf* object,
                               MessageBufferIntf* buffer) override
    {
        OnReceivedMessage(object, buffer);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_withheld.emplace_back(source, buffer->GetBufferSize());
    }
    // The oldest atMost of those withheld (all by default).
    void DeliverWithheld(size_t atMost = SIZE_MAX)
    {
        std::vector<std::pair<CSmartPointer<MessagingSocketIntf>, unsigned long>> withheld;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const size_t count = std::min(atMost, m_withheld.size());
            withheld.assign(m_withheld.begin(), m_withheld.begin() + static_cast<long>(count));
            m_withheld.erase(m_withheld.begin(), m_withheld.begin() + static_cast<long>(count));
        }
        for (auto& entry : withheld)
            entry.first->OnMessageDelivered(entry.second);
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<CSmartPointer<MessagingSocketIntf>, unsigned long>> m_withheld;
};

class SocketIOThreadTest : public ::testing::Test
{
protected:
    SocketIOThreadTest() : thread(new CSocketIOThread(nullptr)) {}
    ~SocketIOThreadTest() override { delete thread; }

    Connection Connect(bool add = true, RecordingQueue* reportTo = nullptr)
    {
        Connection c;
        c.peer = RawConnect(listener.Port());
        UniqueFd accepted = listener.Accept();
        EXPECT_TRUE(accepted.IsValid());
        CMessagingSocket::CreateWrapper(&c.socket, accepted.Release());
        c.object = RecordingObject::Make("o", &objectLog);
        c.socket->SetEventQueue(reportTo ? reportTo : &queue);
        c.socket->SetConnectedObject(c.object);
        if (add) {
            EXPECT_TRUE(thread->AddSocket(c.socket));
        }
        return c;
    }

    RawListener listener;
    RecordingQueue queue;
    WithholdingQueue withholding; // outlives the thread, which reports to it
    EventLog objectLog;
    CSocketIOThread* thread;
};

TEST_F(SocketIOThreadTest, ReadsEverySocketAndDropsOnlyTheOneWhosePeerCloses)
{
    thread->Start();
    Connection a = Connect(), b = Connect(), c = Connect();
    b.peer.Reset();
    ASSERT_TRUE(queue.log.WaitForCount(1));
    ASSERT_TRUE(WriteAll(a.peer.Get(), PostedFrame(1)));
    ASSERT_TRUE(queue.log.WaitForCount(2));
    ASSERT_TRUE(WriteAll(c.peer.Get(), PostedFrame(3)));
    ASSERT_TRUE(queue.log.WaitForCount(3));
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"closed", "msg:1", "msg:3"}));
    EXPECT_EQ(thread->GetNumberOfSockets(), 2);
    EXPECT_FALSE(thread->IsContained(b.socket));
}

// A connection whose peer writes as fast as it is read must not hold up the
// others of its thread: here both sockets are readable when the thread
// starts, and the second socket's message comes after one read of the first,
// while most of the flood is still to come.
TEST_F(SocketIOThreadTest, ABusyConnectionLetsTheThreadsOtherConnectionsTakeTheirTurn)
{
    constexpr int kFlood = 2000;
    const std::vector<int> params(64, 7);
    const size_t frameSize = PostedFrame(1, params).size();
    Connection busy = Connect(), other = Connect();
    Bytes flood;
    for (int i = 1; i <= kFlood; ++i) {
        const Bytes frame = PostedFrame(static_cast<unsigned int>(i), params);
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    ASSERT_GT(flood.size(), 4 * MessagingSocketIntf::READ_BYTES);
    // More than the loopback buffers may hold: written on a thread of its own.
    std::thread writer([&] { EXPECT_TRUE(WriteAll(busy.peer.Get(), flood)); });
    ASSERT_TRUE(WriteAll(other.peer.Get(), PostedFrame(99999)));
    ASSERT_TRUE(IsReadable(busy.socket->GetNativeSocket(), 10000));
    ASSERT_TRUE(IsReadable(other.socket->GetNativeSocket(), 10000));
    thread->Start();
    const bool all = queue.log.WaitForCount(kFlood + 1);
    writer.join();
    ASSERT_TRUE(all);
    const std::vector<std::string> entries = queue.log.Entries();
    const auto at = std::find(entries.begin(), entries.end(), "msg:99999") - entries.begin();
    EXPECT_LE(static_cast<size_t>(at), MessagingSocketIntf::READ_BYTES / frameSize)
        << "it waited for " << at << " of the busy socket's";
    EXPECT_EQ(entries.front(), "msg:1");
}

TEST_F(SocketIOThreadTest, MessagesForOneSocketKeepTheirOrderWhenTheFirstMustWait)
{
    thread->Start();
    Connection a = Connect();
    const std::vector<int> big(2 << 20, 1); // 8 MiB: more than the socket takes at once
    thread->OnSendMessage(a.socket, PostedMessageObject(1, big));
    thread->OnSendMessage(a.socket, PostedMessageObject(2));
    const Bytes first = PostedFrame(1, big);
    const Bytes second = PostedFrame(2);
    Bytes received;
    ASSERT_TRUE(ReadExactly(a.peer.Get(), first.size() + second.size(), &received, 30000));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), received.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), received.begin() + first.size()));
}

TEST_F(SocketIOThreadTest, AMessageForARemovedSocketIsDropped)
{
    thread->Start();
    Connection a = Connect();
    EXPECT_TRUE(thread->RemoveSocket(a.socket));
    EXPECT_FALSE(thread->RemoveSocket(a.socket));
    thread->OnSendMessage(a.socket, PostedMessageObject(1));
    EXPECT_FALSE(IsReadable(a.peer.Get(), 100));
    EXPECT_EQ(queue.log.Entries(), std::vector<std::string>{"closed"});
}

TEST_F(SocketIOThreadTest, AFullThreadRefusesThe62ndSocket)
{
    std::vector<Connection> connections;
    for (int i = 0; i < CSocketIOThread::MAX_SOCKETS; ++i)
        connections.push_back(Connect());
    Connection extra = Connect(false);
    EXPECT_FALSE(thread->AddSocket(extra.socket));
    EXPECT_EQ(thread->GetNumberOfSockets(), CSocketIOThread::MAX_SOCKETS);
    EXPECT_FALSE(thread->IsContained(extra.socket));
}

TEST_F(SocketIOThreadTest, DestroyingTheThreadClosesEachSocketOnce)
{
    thread->Start();
    Connection a = Connect(), b = Connect(), c = Connect();
    delete thread;
    thread = nullptr;
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"closed", "closed", "closed"}));
    EXPECT_FALSE(a.socket->IsAttached());
}

TEST_F(SocketIOThreadTest, DrainWritesWhatIsQueuedBeforeTheThreadStops)
{
    thread->Start();
    Connection a = Connect();
    Bytes expected;
    for (unsigned int i = 0; i < 200; ++i) {
        thread->OnSendMessage(a.socket, PostedMessageObject(i, {int(i)}));
        const Bytes frame = PostedFrame(i, {int(i)});
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_TRUE(thread->Drain(10000));
    delete thread;
    thread = nullptr;
    EXPECT_EQ(ReadBytes(a.peer.Get(), expected.size()), expected);
}

TEST_F(SocketIOThreadTest, DrainGivesUpOnAPeerThatNeverReads)
{
    thread->Start();
    Connection a = Connect();
    thread->OnSendMessage(a.socket, PostedMessageObject(1, std::vector<int>(8 << 20, 0)));
    EXPECT_FALSE(thread->Drain(200));
}

// The connection time-out, shortened for one test.
class ConnectionTimeout
{
public:
    explicit ConnectionTimeout(unsigned long millis) { CConnectionManager::SetConnectionTimeout(millis); }
    ~ConnectionTimeout() { CConnectionManager::SetConnectionTimeout(CConnectionManager::CONNECTION_TIMEOUT_IN_MILLIS); }
};

// A peer that begins a frame and sends no more holds what it sent until its
// connection is ended; a peer that is idle between frames is not ended.
TEST_F(SocketIOThreadTest, AFrameThatMakesNoProgressEndsItsConnectionAnIdleOneStays)
{
    constexpr unsigned long kTimeout = 300;
    ConnectionTimeout timeout(kTimeout);
    thread->Start();
    Connection stalled = Connect(), idle = Connect();
    const Bytes frame = PostedFrame(1, {1, 2, 3});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteAll(stalled.peer.Get(), Bytes(frame.begin(), frame.begin() + 9)));
    ASSERT_TRUE(WriteAll(idle.peer.Get(), PostedFrame(2)));
    ASSERT_TRUE(queue.log.WaitForCount(2, 30000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeout));
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"msg:2", "closed"}));
    EXPECT_FALSE(thread->IsContained(stalled.socket));
    // The idle connection has outlived the time-out and is still served.
    ASSERT_TRUE(WriteAll(idle.peer.Get(), PostedFrame(3)));
    ASSERT_TRUE(queue.log.WaitForCount(3, 30000));
    EXPECT_EQ(queue.log.Entries().back(), "msg:3");
    EXPECT_TRUE(thread->IsContained(idle.socket));
}

// The time-out counts from a frame's last progress, not from its start: a
// frame that comes a few bytes at a time, far more often than the time-out
// but over several of them in all, arrives and keeps its connection.
TEST_F(SocketIOThreadTest, AFrameThatArrivesSlowlyButSteadilyKeepsItsConnection)
{
    // Gaps far below the time-out, so that a loaded machine that holds the
    // writer for a while does not make the frame stall.
    constexpr unsigned long kTimeout = 1000;
    constexpr auto kGap = std::chrono::milliseconds(40);
    constexpr size_t kPiece = 4;
    ConnectionTimeout timeout(kTimeout);
    thread->Start();
    Connection slow = Connect();
    const Bytes frame = PostedFrame(1, std::vector<int>(100, 7));
    ASSERT_GE((frame.size() / kPiece) * kGap, 4 * std::chrono::milliseconds(kTimeout));
    for (size_t sent = 0; sent < frame.size(); sent += kPiece) {
        if (sent > 0)
            std::this_thread::sleep_for(kGap);
        const size_t end = std::min(sent + kPiece, frame.size());
        ASSERT_TRUE(WriteAll(slow.peer.Get(), Bytes(frame.begin() + static_cast<long>(sent),
                                                    frame.begin() + static_cast<long>(end))))
            << "the connection was ended after " << sent << " bytes";
    }
    ASSERT_TRUE(queue.log.WaitForCount(1, 30000));
    EXPECT_EQ(queue.log.Entries(), std::vector<std::string>{"msg:1"});
    EXPECT_TRUE(thread->IsContained(slow.socket));
}

// The bound's worth of undelivered messages, then the first `begun` bytes of
// one more, `last`.
Bytes FloodToTheInputBound(const Bytes& last, long begun)
{
    Bytes flood;
    for (size_t i = 1; i <= MessagingSocketIntf::MAX_UNDELIVERED_MESSAGES; ++i) {
        const Bytes frame = PostedFrame(static_cast<unsigned int>(i));
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    flood.insert(flood.end(), last.begin(), last.begin() + begun);
    return flood;
}

// While this process reads a connection no more (its messages wait for their
// sink), the half-read frame it holds is not the peer's stall.
TEST_F(SocketIOThreadTest, AFrameHeldUpByItsOwnBoundDoesNotEndTheConnection)
{
    constexpr unsigned long kTimeout = 200;
    ConnectionTimeout timeout(kTimeout);
    Connection c = Connect(true, &withholding);
    thread->Start();

    const size_t count = MessagingSocketIntf::MAX_UNDELIVERED_MESSAGES;
    const Bytes last = PostedFrame(static_cast<unsigned int>(count + 1));
    ASSERT_TRUE(WriteAll(c.peer.Get(), FloodToTheInputBound(last, 6)));
    ASSERT_TRUE(withholding.log.WaitForCount(count, 30000));
    ASSERT_TRUE(WaitUntil([] { return CFrameMemoryBudget::Process().HeldBytes() > 0; }, 30000))
        << "the last frame was not begun";

    // A real stall on the same thread, begun after the pause: once it has
    // ended its connection, the held one would have been ended too.
    Connection control = Connect(true, &withholding);
    ASSERT_TRUE(WriteAll(control.peer.Get(), Bytes(last.begin(), last.begin() + 6)));
    ASSERT_TRUE(withholding.log.WaitForCount(count + 1, 30000));
    EXPECT_EQ(withholding.log.Entries().back(), "closed");
    EXPECT_TRUE(thread->IsContained(c.socket)) << "ended while its own bound held it";

    withholding.DeliverWithheld();
    ASSERT_TRUE(WriteAll(c.peer.Get(), Bytes(last.begin() + 6, last.end())));
    ASSERT_TRUE(withholding.log.WaitForCount(count + 2, 30000));
    EXPECT_EQ(withholding.log.Entries().back(), "msg:" + std::to_string(count + 1));
}

// What the socket's test hook does: on the I/O thread, right after the look
// that paused `target` for its undelivered input, the sink takes a few of
// them, as the queue thread may at any moment.
struct DeliveryInTheLook
{
    std::mutex mutex;
    std::condition_variable done;
    MessagingSocketIntf* target = nullptr;
    WithholdingQueue* queue = nullptr;
    bool delivered = false;
};

DeliveryInTheLook& InTheLook()
{
    static DeliveryInTheLook* const state = new DeliveryInTheLook();
    return *state;
}

void DeliverAFewInTheLook(MessagingSocketIntf* socket)
{
    DeliveryInTheLook& look = InTheLook();
    std::lock_guard<std::mutex> lock(look.mutex);
    if (socket != look.target || look.delivered
        || look.queue->log.Size() < MessagingSocketIntf::MAX_UNDELIVERED_MESSAGES)
        return;
    look.queue->DeliverWithheld(3);
    look.delivered = true;
    look.done.notify_all();
}

// A delivery that lands while the I/O thread settles a pause for undelivered
// input leaves the input under its bound but far above half, so nothing
// wakes the thread: the pause is still this process's, and the peer, whose
// frame waits to be read, keeps its connection.
TEST_F(SocketIOThreadTest, ADeliveryDuringThePauseForUndeliveredInputLeavesThePauseThisProcesss)
{
    constexpr unsigned long kTimeout = 200;
    ConnectionTimeout timeout(kTimeout);
    // Before the control: of two stalls ended in one pass, the held
    // connection's goes first, and so has gone by the time the control's is
    // seen.
    Connection c = Connect(true, &withholding);
    Connection control = Connect();
    DeliveryInTheLook& look = InTheLook();
    {
        std::lock_guard<std::mutex> lock(look.mutex);
        look.target = c.socket.Get();
        look.queue = &withholding;
        look.delivered = false;
    }
    CMessagingSocket::SetHookForTesting(DeliverAFewInTheLook);
    struct Unhook
    {
        ~Unhook() { CMessagingSocket::SetHookForTesting(nullptr); }
    } unhook;
    thread->Start();

    const size_t count = MessagingSocketIntf::MAX_UNDELIVERED_MESSAGES;
    const Bytes last = PostedFrame(static_cast<unsigned int>(count + 1));
    ASSERT_TRUE(WriteAll(c.peer.Get(), FloodToTheInputBound(last, 6)));
    {
        std::unique_lock<std::mutex> lock(look.mutex);
        ASSERT_TRUE(look.done.wait_for(lock, std::chrono::seconds(30), [&] { return look.delivered; }));
    }
    ASSERT_GT(CFrameMemoryBudget::Process().HeldBytes(), 0u) << "the last frame was not begun";
    // The rest of the frame waits unread while the pause lasts.
    ASSERT_TRUE(WriteAll(c.peer.Get(), Bytes(last.begin() + 6, last.end())));

    // A real stall begun after the held frame's last progress: once it has
    // ended its connection, the held one would have been ended too.
    ASSERT_TRUE(WriteAll(control.peer.Get(), Bytes(last.begin(), last.begin() + 6)));
    ASSERT_TRUE(queue.log.WaitForCount(1, 30000));
    EXPECT_EQ(queue.log.Entries(), std::vector<std::string>{"closed"});
    ASSERT_TRUE(thread->IsContained(c.socket)) << "ended while a delivery left it paused";

    withholding.DeliverWithheld();
    ASSERT_TRUE(withholding.log.WaitForCount(count + 1, 30000));
    EXPECT_EQ(withholding.log.Entries().back(), "msg:" + std::to_string(count + 1));
}

// A connection whose peer has begun a frame and then stopped reading: a
// reply larger than the bound of unsent bytes, written through a small send
// buffer, keeps its reading paused until the peer has read all of it. The
// time-out is the usual one meanwhile, so that the frame cannot stall before
// the pause; `frame` is the begun frame's whole wire form.
class PeerPausedTest : public SocketIOThreadTest
{
protected:
    static constexpr unsigned long kTimeout = 300;
    static constexpr unsigned long kSlowReaderTimeout = 3000;
    static constexpr long kBegun = 9;
    // Every byte of the reply's parameters is 5: its wire form is cheap to build.
    static constexpr int kReplyParameter = 0x05050505;
    static constexpr uint32_t kReplyParameters = 2u << 20;

    void SetUp() override
    {
        thread->Start();
        paused = Connect();
        const int small = 16384;
        ASSERT_EQ(::setsockopt(paused.socket->GetNativeSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
        ASSERT_TRUE(WriteAll(paused.peer.Get(), Bytes(frame.begin(), frame.begin() + kBegun)));
        ASSERT_TRUE(WaitUntil([] { return CFrameMemoryBudget::Process().HeldBytes() > 0; }, 30000))
            << "the frame was not begun";
        thread->OnSendMessage(paused.socket, PostedMessageObject(2, std::vector<int>(kReplyParameters, kReplyParameter)));
        reply = Concat({BigEndian32(13 + 4 * kReplyParameters), BigEndian32(0x400), Bytes{0x01}, BigEndian32(2),
                        BigEndian32(kReplyParameters)});
        reply.resize(reply.size() + 4 * kReplyParameters, 0x05);
        ASSERT_GE(reply.size(), MessagingSocketIntf::MAX_UNSENT_BYTES);
    }

    const Bytes frame = PostedFrame(1, {1, 2, 3});
    Bytes reply;
    Connection paused;
};

// Such a peer holds its unfinished frame, and its share of the process's
// frame budget, no longer than any peer whose frame stalls: its connection
// ends, the bytes come back, and the thread's other connections get through.
TEST_F(PeerPausedTest, APeerThatNeverReadsItsRepliesLosesItsUnfinishedFrame)
{
    ConnectionTimeout timeout(kTimeout);
    // Wakes the thread, which then counts with the short time-out.
    Connection other = Connect();
    ASSERT_TRUE(WriteAll(other.peer.Get(), PostedFrame(3)));
    ASSERT_TRUE(queue.log.WaitForCount(2, 30000)) << "the paused connection was never ended";
    std::vector<std::string> entries = queue.log.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"closed", "msg:3"}));
    EXPECT_FALSE(thread->IsContained(paused.socket));
    EXPECT_TRUE(thread->IsContained(other.socket));
    paused.socket = nullptr;
    EXPECT_TRUE(WaitUntil([] { return CFrameMemoryBudget::Process().HeldBytes() == 0; }, 30000))
        << CFrameMemoryBudget::Process().HeldBytes() << " bytes still held";
}

// What the peer reads moves the clock on as what it writes does: a peer that
// reads its reply slowly but steadily keeps its frame waiting, and its
// connection, past the time-out that ends a frame stalled meanwhile.
TEST_F(PeerPausedTest, APeerThatReadsItsRepliesSlowlyKeepsItsConnection)
{
    // Every 40 ms the peer takes up to 64 KiB, about its window, so that
    // each read reopens the window; at this pace the reply outlasts the
    // test's wait many times over.
    constexpr auto kGap = std::chrono::milliseconds(40);
    std::atomic<bool> stop{false};
    std::atomic<size_t> taken{0};
    std::thread reader([&] {
        std::vector<unsigned char> chunk(64 * 1024);
        while (!stop) {
            const ssize_t n = ::recv(paused.peer.Get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n > 0)
                taken += static_cast<size_t>(n);
            std::this_thread::sleep_for(kGap);
        }
    });
    bool begun = false, ended = false, kept = false;
    {
        // Long beside the reader's pace, so that a loaded machine, which
        // may hold the reader or the I/O thread for a while, still sees
        // reads and writes within each time-out.
        ConnectionTimeout timeout(kSlowReaderTimeout);
        // Begun after the paused frame's last progress, so ended no sooner.
        Connection stalled = Connect();
        begun = WriteAll(stalled.peer.Get(), Bytes(frame.begin(), frame.begin() + kBegun));
        ended = begun && queue.log.WaitForCount(1, 30000);
        kept = thread->IsContained(paused.socket);
        EXPECT_FALSE(thread->IsContained(stalled.socket));
    }
    stop = true;
    reader.join();
    ASSERT_TRUE(begun);
    ASSERT_TRUE(ended);
    EXPECT_EQ(queue.log.Entries(), std::vector<std::string>{"closed"});
    ASSERT_TRUE(kept) << "ended while its peer read " << taken << " bytes of its reply";
    EXPECT_GT(taken.load(), 0u);

    // With the usual time-out again, the peer reads the rest at once,
    // through a wide buffer, then finishes its frame.
    const int wide = 4 << 20;
    ::setsockopt(paused.socket->GetNativeSocket(), SOL_SOCKET, SO_SNDBUF, &wide, sizeof(wide));
    Bytes rest;
    ASSERT_TRUE(ReadExactly(paused.peer.Get(), reply.size() - taken, &rest, 60000));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), reply.end() - static_cast<long>(rest.size())));
    ASSERT_TRUE(WriteAll(paused.peer.Get(), Bytes(frame.begin() + kBegun, frame.end())));
    ASSERT_TRUE(queue.log.WaitForCount(2, 30000));
    EXPECT_EQ(queue.log.Entries().back(), "msg:1");
    EXPECT_TRUE(thread->IsContained(paused.socket));
}

// A poll over more descriptors than RLIMIT_NOFILE allows fails with EINVAL:
// a real wait error, every time, until the limit is raised again.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

TEST_F(SocketIOThreadTest, AThreadWhoseWaitKeepsFailingDropsItsSocketsAndTakesNoMore)
{
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer probes memory through a pipe, which the
    // lowered limit refuses; the plain and thread-sanitizer builds run it.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    thread->Start();
    Connection a = Connect(), b = Connect();
    {
        DescriptorLimit limit(4); // the thread polls 3 events and 2 sockets
        // More than the socket takes at once: the thread is woken to write the rest.
        thread->OnSendMessage(a.socket, PostedMessageObject(1, std::vector<int>(8 << 20, 0)));
        ASSERT_TRUE(queue.log.WaitForCount(2));
    }
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"closed", "closed"}));
    EXPECT_FALSE(thread->IsServing());
    EXPECT_EQ(thread->GetNumberOfSockets(), 0);
    Connection c = Connect(false);
    EXPECT_FALSE(thread->AddSocket(c.socket));
    delete thread;
    thread = nullptr;
    EXPECT_EQ(queue.log.Size(), 2u); // each disconnection reported once
}

} // namespace
