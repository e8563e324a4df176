#include "messaging/SocketIOThread.h"

#include "messaging/FrameMemoryBudget.h"
#include "messaging/MessagingSocket.h"
#include "messaging/tests/TestObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
    void DeliverWithheld()
    {
        std::vector<std::pair<CSmartPointer<MessagingSocketIntf>, unsigned long>> withheld;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            withheld.swap(m_withheld);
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
    constexpr unsigned long kTimeout = 300;
    constexpr auto kGap = std::chrono::milliseconds(40);
    constexpr size_t kPiece = 4;
    ConnectionTimeout timeout(kTimeout);
    thread->Start();
    Connection slow = Connect();
    const Bytes frame = PostedFrame(1, std::vector<int>(30, 7));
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

// While this process reads a connection no more (its messages wait for their
// sink), the half-read frame it holds is not the peer's stall.
TEST_F(SocketIOThreadTest, AFrameHeldUpByItsOwnBoundDoesNotEndTheConnection)
{
    constexpr unsigned long kTimeout = 200;
    ConnectionTimeout timeout(kTimeout);
    Connection c = Connect(true, &withholding);
    thread->Start();

    // The bound's worth of messages and the start of one more.
    const size_t count = MessagingSocketIntf::MAX_UNDELIVERED_MESSAGES;
    Bytes flood;
    for (size_t i = 1; i <= count; ++i) {
        const Bytes frame = PostedFrame(static_cast<unsigned int>(i));
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    const Bytes last = PostedFrame(static_cast<unsigned int>(count + 1));
    flood.insert(flood.end(), last.begin(), last.begin() + 6);
    ASSERT_TRUE(WriteAll(c.peer.Get(), flood));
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
