/*
 * Exercises a messaging socket over a real loopback TCP connection. Each fixture test accepts one
 * connection from a raw listener, wraps the accepted descriptor, and drives the socket against the
 * raw peer at the other end. Frames the peer writes are checked through the recording event queue,
 * and frames the socket sends are checked by reading raw bytes at the peer. A derived fixture
 * swaps in a socket that counts its Read and SendVector calls, so tests can assert how many reads
 * or writes a step costs. Tests without a fixture check creation results and descriptor leaks.
 */
#include "messaging/MessagingSocket.h"

#include "messaging/Exceptions.h"
#include "messaging/FrameMemoryBudget.h"
#include "messaging/Sockets.h"
#include "messaging/tests/OpenDescriptors.h"
#include "messaging/tests/TestObjects.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <thread>
#include <sys/socket.h>

namespace {

// A messaging socket wrapped around an accepted loopback connection, and the
// raw socket at the other end.
class MessagingSocketTest : public ::testing::Test
{
protected:
    // The peer connects first so that Accept finds a pending connection. Release gives the
    // descriptor to the wrapper, so the UniqueFd no longer closes it. A failed ASSERT here leaves
    // SetUp early, and gtest then skips the test body.
    void SetUp() override
    {
        peer = RawConnect(listener.Port());
        ASSERT_TRUE(peer.IsValid());
        UniqueFd accepted = listener.Accept();
        ASSERT_TRUE(accepted.IsValid());
        Wrap(accepted.Release());
        ASSERT_TRUE(socket);
    }

    // Virtual so that CountedSocketTest can install its counting wrapper instead. SetUp runs after
    // the fixture is fully built, so the override is the one called.
    virtual void Wrap(int descriptor) { CMessagingSocket::CreateWrapper(&socket, descriptor); }

    // Tests that skip this have no connected object, and any frames they receive are read but not
    // delivered.
    void Attach()
    {
        object = RecordingObject::Make("a", &objectLog);
        socket->SetEventQueue(&queue);
        socket->SetConnectedObject(object);
    }

    // Reads what the socket holds once the peer's bytes have arrived.
    int ReadWhenReadable()
    {
        // EXPECT rather than ASSERT: if the ten-second wait fails, the read is still attempted and
        // its result is still returned.
        EXPECT_TRUE(IsReadable(socket->GetNativeSocket(), 10000));
        return socket->ReadMoreData();
    }

    RawListener listener;
    UniqueFd peer;
    CSmartPointer<MessagingSocketIntf> socket;
    RecordingQueue queue;
    EventLog objectLog;
    CSmartPointer<RecordingObject> object;
};

// The three frames go out in one write. A single ReadMoreData, returning 1, must log all three in
// the order they were sent.
TEST_F(MessagingSocketTest, OneReadDeliversEveryFrameOfASegmentInOrder)
{
    Attach();
    ASSERT_TRUE(WriteAll(peer.Get(), Concat({PostedFrame(1), PostedFrame(2, {5}), PostedFrame(3)})));
    EXPECT_EQ(ReadWhenReadable(), 1);
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"msg:1", "msg:2", "msg:3"}));
}

// Only the queue is set, so frame 1 is consumed (the read still returns 1) with nothing logged.
// After Attach, only msg:2 appears.
TEST_F(MessagingSocketTest, FramesWithoutAConnectedObjectAreReadAndDropped)
{
    socket->SetEventQueue(&queue);
    ASSERT_TRUE(WriteAll(peer.Get(), PostedFrame(1)));
    EXPECT_EQ(ReadWhenReadable(), 1);
    Attach();
    ASSERT_TRUE(WriteAll(peer.Get(), PostedFrame(2)));
    EXPECT_EQ(ReadWhenReadable(), 1);
    EXPECT_EQ(queue.log.Entries(), std::vector<std::string>{"msg:2"});
}

// The peer's close makes the socket readable at end of stream, and ReadMoreData reports this by
// throwing rather than by returning a value.
TEST_F(MessagingSocketTest, ReadMoreDataThrowsWhenThePeerHasClosed)
{
    Attach();
    peer.Reset();
    EXPECT_TRUE(IsReadable(socket->GetNativeSocket(), 5000));
    EXPECT_THROW(socket->ReadMoreData(), CExceptionBase);
}

// Small frames with nothing queued are written by each call at once, so no output is left pending
// afterwards.
TEST_F(MessagingSocketTest, SendsQueuedBuffersInOrder)
{
    socket->SendMoreData(PostedMessage(1));
    socket->SendMoreData(PostedMessage(2, {7, 8}));
    socket->SendMoreData(PostedMessage(3));
    EXPECT_FALSE(socket->HasPendingOutput());
    const Bytes expected = Concat({PostedFrame(1), PostedFrame(2, {7, 8}), PostedFrame(3)});
    EXPECT_EQ(ReadBytes(peer.Get(), expected.size()), expected);
}

// A null message only flushes what is queued, and here nothing is queued. The peer's 50 ms wait
// must see no bytes.
TEST_F(MessagingSocketTest, SendMoreDataWithNothingQueuedWritesNothing)
{
    socket->SendMoreData(nullptr);
    EXPECT_FALSE(socket->HasPendingOutput());
    EXPECT_FALSE(IsReadable(peer.Get(), 50));
}

// 1 << 20 ints of 4 bytes each give 4 MiB of parameters, more than the loopback buffers take
// before anyone reads. The reader thread decodes the 4-byte big-endian length and checks it
// against 13 plus 4 per parameter. The main thread repeatedly waits for POLLOUT and calls
// SendMoreData(nullptr) to push the rest of the frame. The reader must run at the same time, or
// the poll would time out.
TEST_F(MessagingSocketTest, AFrameLargerThanTheSocketTakesWaitsForTheSocket)
{
    const std::vector<int> params(1 << 20, 0x01020304); // 4 MiB of content
    socket->SendMoreData(PostedMessage(1, params));
    EXPECT_TRUE(socket->HasPendingOutput()); // nobody has read yet
    std::thread reader([&] {
        Bytes header = ReadBytes(peer.Get(), 4);
        ASSERT_EQ(header.size(), 4u);
        const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16)
                                | (uint32_t(header[2]) << 8) | header[3];
        EXPECT_EQ(length, 13u + 4u * params.size());
        Bytes rest = ReadBytes(peer.Get(), length, 20000);
        EXPECT_EQ(rest.size(), length);
    });
    while (socket->HasPendingOutput()) {
        pollfd p{socket->GetNativeSocket(), POLLOUT, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        socket->SendMoreData(nullptr);
    }
    reader.join();
}

// The second OnClosed adds no second "closed" entry, and the socket is detached afterwards.
TEST_F(MessagingSocketTest, OnClosedReportsTheDisconnectionOnce)
{
    Attach();
    socket->OnClosed();
    socket->OnClosed();
    EXPECT_EQ(queue.log.Entries(), std::vector<std::string>{"closed"});
    EXPECT_FALSE(socket->IsAttached());
}

// sent is written by the peer before the call, and closeAfter closes the peer after that write.
// length is what ReadFully asks for, and expected is its result.
struct ReadFullyCase
{
    const char* name;
    Bytes sent;
    bool closeAfter;
    unsigned long length;
    bool expected;
};

TEST_F(MessagingSocketTest, ReadFullyTable)
{
    const ReadFullyCase cases[] = {
        {"all 16 bytes", Bytes(16, 'x'), false, 16, true},
        {"10 bytes, then closed", Bytes(10, 'x'), true, 16, false},
        {"length 0", {}, false, 0, true},
    };
    // SetUp runs again for each case so that every case starts on a fresh connection with no bytes
    // left over from the previous one.
    for (const ReadFullyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_TRUE(WriteAll(peer.Get(), c.sent));
        if (c.closeAfter)
            peer.Reset();
        // 32 bytes covers the largest length in the table. In the "10 bytes, then closed" case the
        // close must end the call with false, and a length of 0 must succeed at once.
        char buffer[32];
        // A generous limit: a close or complete data ends the call long before.
        EXPECT_EQ(socket->ReadFully(buffer, c.length, 20000), c.expected);
    }
}

// The accepted server end stays open but never writes. The call must last about its 400 ms
// deadline (at least 0.35 s of wall time) while using less than half that time in CPU, which shows
// that it blocks instead of looping.
TEST_F(MessagingSocketTest, ReadFullyFromASilentPeerFailsAtItsDeadlineWithoutSpinning)
{
    // A client socket that has never written still asks to be woken for
    // writing: a wait on its own event would return at once, every time.
    CSmartPointer<MessagingSocketIntf> client;
    CMessagingSocket::CreateClient(&client, "127.0.0.1", listener.Port(), AF_INET, SOCK_STREAM,
                                   IPPROTO_TCP, true);
    ASSERT_TRUE(client);
    UniqueFd server = listener.Accept();
    ASSERT_TRUE(server.IsValid());

    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    char buffer[16];
    EXPECT_FALSE(client->ReadFully(buffer, 16, 400));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    EXPECT_GE(wall, 0.35);
    EXPECT_LT(cpu, wall / 2) << "the wait spun";
}

// Sixteen bytes at 60 ms each take about 960 ms, but no single gap reaches 300 ms. A timeout that
// restarted on each wait would therefore succeed, so the false result shows one deadline for the
// whole call. The stop flag ends the trickle early so that the join returns quickly.
TEST_F(MessagingSocketTest, ReadFullyHasOneDeadlineForTheWholeCall)
{
    // One byte every 60 ms: each wait is short, the whole read is not.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int i = 0; i < 16 && !stop; ++i) {
            WriteAll(peer.Get(), Bytes{'x'});
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    char buffer[16];
    EXPECT_FALSE(socket->ReadFully(buffer, 16, 300));
    stop = true;
    trickle.join();
}

TEST_F(MessagingSocketTest, WriteFullyWritesEverythingToAReadingPeer)
{
    // Each byte is i * 7 truncated to 8 bits, so any misplaced or repeated chunk changes the bytes
    // received.
    Bytes data(4 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    Bytes received;
    // The reader must run at the same time, because 4 MiB cannot sit in the socket buffers while
    // the write completes.
    std::thread reader([&] { ReadExactly(peer.Get(), data.size(), &received, 20000); });
    EXPECT_TRUE(socket->WriteFully(reinterpret_cast<const char*>(data.data()), data.size(), 20000));
    reader.join();
    EXPECT_EQ(received, data);
}

TEST_F(MessagingSocketTest, WriteFullyToAPeerThatNeverReadsFailsAtItsDeadline)
{
    // 32 MiB is far beyond what the loopback buffers hold with no reader, so WriteFully must give
    // up after its 200 ms.
    const Bytes data(32 << 20, 'x');
    EXPECT_FALSE(socket->WriteFully(reinterpret_cast<const char*>(data.data()), data.size(), 200));
}

// Counts the reads and writes a messaging socket makes through its socket.
class CountingSocket : public CSocketBase
{
public:
    explicit CountingSocket(int descriptor) : CSocketBase(descriptor) {}

    // Each override counts one call and then does the base class's I/O unchanged.
    int Read(char* buffer, int length) override
    {
        ++reads;
        return CSocketBase::Read(buffer, length);
    }
    int SendVector(const iovec* pieces, int count) override
    {
        ++writes;
        return CSocketBase::SendVector(pieces, count);
    }

    // Atomic, and read with load() by the test thread.
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
};

class CountedMessagingSocket : public CMessagingSocket
{
public:
    explicit CountedMessagingSocket(CSocketBase* socket) : CMessagingSocket(socket) {}
};

// As MessagingSocketTest, with the system calls counted; attached.
class CountedSocketTest : public MessagingSocketTest
{
protected:
    void SetUp() override
    {
        MessagingSocketTest::SetUp();
        Attach();
    }

    void Wrap(int descriptor) override
    {
        // counting stays reachable after ownership passes to the messaging socket, so the tests
        // can read its counters.
        counting = new CountingSocket(descriptor);
        socket = new CountedMessagingSocket(counting);
    }

    CountingSocket* counting = nullptr; // the messaging socket's
};

// Only the first 7 bytes of the fourth frame arrive at first. One Read must deliver the three
// whole frames and keep the partial one. The next Read completes it from the kept bytes plus the
// new ones.
TEST_F(CountedSocketTest, OneReadTakesEveryFrameThatHasComeAndKeepsTheUnfinishedOne)
{
    const Bytes fourth = PostedFrame(4, {9, 9});
    ASSERT_TRUE(WriteAll(peer.Get(), Concat({PostedFrame(1), PostedFrame(2, {5}), PostedFrame(3),
                                             Bytes(fourth.begin(), fourth.begin() + 7)})));
    ReadWhenReadable();
    EXPECT_EQ(counting->reads.load(), 1);
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"msg:1", "msg:2", "msg:3"}));
    ASSERT_TRUE(WriteAll(peer.Get(), Bytes(fourth.begin() + 7, fourth.end())));
    ReadWhenReadable();
    EXPECT_EQ(counting->reads.load(), 2);
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"msg:1", "msg:2", "msg:3", "msg:4"}));
}

TEST_F(CountedSocketTest, BytesReadBeforeAttachmentAreTakenFirstWithoutARead)
{
    const Bytes third = PostedFrame(3);
    const Bytes early = Concat({PostedFrame(1), PostedFrame(2), Bytes(third.begin(), third.begin() + 3)});
    // Two whole frames and 3 bytes of a third are handed over as if they had already been read.
    // ReadMoreData consumes them with zero Read calls and keeps the partial frame for the next
    // real read.
    socket->SetPrefetchedInput(reinterpret_cast<const char*>(early.data()), early.size());
    EXPECT_TRUE(socket->HasPrefetchedInput());
    socket->ReadMoreData();
    EXPECT_FALSE(socket->HasPrefetchedInput());
    EXPECT_EQ(counting->reads.load(), 0);
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"msg:1", "msg:2"}));
    ASSERT_TRUE(WriteAll(peer.Get(), Bytes(third.begin() + 3, third.end())));
    ReadWhenReadable();
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"msg:1", "msg:2", "msg:3"}));
}

TEST_F(CountedSocketTest, ASendWithNothingWaitingIsWrittenOnTheSendersThread)
{
    // A false result here goes with the whole frame being written by one SendVector on the calling
    // thread, leaving nothing pending.
    EXPECT_FALSE(socket->Send(PostedMessage(1, {2})));
    EXPECT_EQ(counting->writes.load(), 1);
    EXPECT_FALSE(socket->HasPendingOutput());
    const Bytes expected = PostedFrame(1, {2});
    EXPECT_EQ(ReadBytes(peer.Get(), expected.size()), expected);
}

TEST_F(CountedSocketTest, HeldFramesGoOutInOneWriteWhenReleased)
{
    // While output is held, Sends only queue: no writes happen until ReleaseOutput. ReleaseOutput
    // sends all three frames in one vectored write and returns false once nothing remains.
    socket->HoldOutput();
    for (unsigned int msg = 1; msg <= 3; ++msg)
        EXPECT_FALSE(socket->Send(PostedMessage(msg)));
    EXPECT_EQ(counting->writes.load(), 0);
    EXPECT_TRUE(socket->HasPendingOutput());
    EXPECT_FALSE(socket->ReleaseOutput());
    EXPECT_EQ(counting->writes.load(), 1);
    EXPECT_FALSE(socket->HasPendingOutput());
    const Bytes expected = Concat({PostedFrame(1), PostedFrame(2), PostedFrame(3)});
    EXPECT_EQ(ReadBytes(peer.Get(), expected.size()), expected);
}

// The first frame is more than the socket takes at once; the second must not
// overtake it, neither on the sender's thread nor later.
TEST_F(CountedSocketTest, AFrameBehindOneTheSocketCouldNotTakeWaitsForIt)
{
    // 2 << 20 ints make 8 MiB of parameters, too much for one write. Send returns true because
    // bytes are left for later SendMoreData calls.
    const std::vector<int> big(2 << 20, 0x01020304); // 8 MiB
    EXPECT_TRUE(socket->Send(PostedMessage(1, big))) << "the rest is the I/O thread's";
    const int writes = counting->writes.load();
    // The small frame must queue behind the unfinished one: the write count stays the same,
    // otherwise its bytes would split the first frame.
    EXPECT_FALSE(socket->Send(PostedMessage(2)));
    EXPECT_EQ(counting->writes.load(), writes) << "written past the waiting frame";

    const Bytes expected = Concat({PostedFrame(1, big), PostedFrame(2)});
    Bytes received;
    std::thread reader([&] { ReadExactly(peer.Get(), expected.size(), &received, 60000); });
    // The same POLLOUT-driven drain as above. The reader's 60 s limit covers the 30 s poll waits,
    // and the two frames must arrive whole and in order.
    while (socket->HasPendingOutput()) {
        pollfd p{socket->GetNativeSocket(), POLLOUT, 0};
        ASSERT_EQ(::poll(&p, 1, 30000), 1);
        socket->SendMoreData(nullptr);
    }
    reader.join();
    EXPECT_TRUE(received == expected);
}

TEST_F(CountedSocketTest, ASendToASocketNoLongerAttachedIsDropped)
{
    // After OnClosed, Send drops the frame: it does no write, queues nothing and returns false.
    socket->OnClosed();
    EXPECT_FALSE(socket->Send(PostedMessage(1)));
    EXPECT_EQ(counting->writes.load(), 0);
    EXPECT_FALSE(socket->HasPendingOutput());
}

// A peer's announced length costs nothing until the bytes come, and what an
// unfinished frame holds stays within twice what has come and never exceeds
// the frame's length: the process's budget fills no faster than frames do.
TEST_F(CountedSocketTest, AFramesBodyGrowsAsItsBytesArrive)
{
    // 150000 ints of 4 bytes each make the frame about 600 KB, sent in 50000-byte pieces after the
    // 4-byte length.
    const std::vector<int> params(150000, 0x0A0B0C0D);
    const Bytes frame = PostedFrame(7, params);
    constexpr size_t kPiece = 50000;
    ASSERT_TRUE(WriteAll(peer.Get(), Bytes(frame.begin(), frame.begin() + 4)));
    ReadWhenReadable();
    // Only the length has been read so far, so nothing may be charged to the budget yet.
    EXPECT_EQ(CFrameMemoryBudget::Process().HeldBytes(), 0u);
    for (size_t sent = 4; sent < frame.size();) {
        const size_t piece = std::min(kPiece, frame.size() - sent);
        ASSERT_TRUE(WriteAll(peer.Get(), Bytes(frame.begin() + static_cast<long>(sent),
                                               frame.begin() + static_cast<long>(sent + piece))));
        sent += piece;
        // What has come so far is read before the figure is taken.
        ASSERT_TRUE(IsReadable(socket->GetNativeSocket(), 10000));
        // Reading repeats while bytes remain (a zero-timeout check), so the figure below reflects
        // everything sent so far.
        do {
            socket->ReadMoreData();
        } while (IsReadable(socket->GetNativeSocket(), 0));
        if (sent < frame.size()) {
            SCOPED_TRACE(sent);
            EXPECT_GT(CFrameMemoryBudget::Process().HeldBytes(), 0u);
            // For example, after the first piece sent is 50004, so 50000 body bytes have arrived
            // and at most 100000 bytes may be held.
            EXPECT_LE(CFrameMemoryBudget::Process().HeldBytes(), 2 * (sent - 4));
            EXPECT_LE(CFrameMemoryBudget::Process().HeldBytes(), frame.size() - 4);
        }
    }
    // Once the last piece is read, the frame is delivered and its whole charge returns to the
    // budget.
    ASSERT_TRUE(queue.log.WaitForCount(1, 30000));
    EXPECT_EQ(queue.log.Entries(), std::vector<std::string>{"msg:7"});
    EXPECT_EQ(CFrameMemoryBudget::Process().HeldBytes(), 0u);
}

TEST(MessagingSocketCreation, WrapperOfNoDescriptorIsNull)
{
    CSmartPointer<MessagingSocketIntf> socket;
    // A descriptor of -1 leaves the output pointer null.
    CMessagingSocket::CreateWrapper(&socket, -1);
    EXPECT_FALSE(socket);
}

TEST(MessagingSocketCreation, ClientToAPortWithoutListenerIsNullAndLeavesNoDescriptor)
{
    // The listener is opened and closed in the inner scope, which yields a port on which nothing
    // is listening. The connect is refused, the result is null, and no descriptor remains beyond
    // the earlier snapshot.
    unsigned short port = 0;
    {
        RawListener listener;
        port = listener.Port();
    }
    const std::set<int> before = OpenDescriptors();
    CSmartPointer<MessagingSocketIntf> socket;
    CMessagingSocket::CreateClient(&socket, "127.0.0.1", port, AF_INET, SOCK_STREAM, IPPROTO_TCP, true);
    EXPECT_FALSE(socket);
    EXPECT_TRUE(NewDescriptors(before).empty());
}

TEST(MessagingSocketCreation, ClientSocketClosesWithItsLastReference)
{
    RawListener listener;
    const std::set<int> before = OpenDescriptors();
    {
        CSmartPointer<MessagingSocketIntf> socket;
        CMessagingSocket::CreateClient(&socket, "127.0.0.1", listener.Port(), AF_INET, SOCK_STREAM,
                                       IPPROTO_TCP, true);
        ASSERT_TRUE(socket);
        // The client's descriptor is close-on-exec, and it is closed when the last smart pointer
        // to the socket goes out of scope.
        EXPECT_TRUE(IsCloseOnExec(socket->GetNativeSocket()));
    }
    EXPECT_TRUE(NewDescriptors(before).empty());
}

} // namespace
