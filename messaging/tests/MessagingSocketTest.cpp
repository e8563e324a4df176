#include "messaging/MessagingSocket.h"

#include "messaging/Exceptions.h"
#include "messaging/tests/OpenDescriptors.h"
#include "messaging/tests/TestObjects.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// A messaging socket wrapped around an accepted loopback connection, and the
// raw socket at the other end.
class MessagingSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer = RawConnect(listener.Port());
        ASSERT_TRUE(peer.IsValid());
        UniqueFd accepted = listener.Accept();
        ASSERT_TRUE(accepted.IsValid());
        CMessagingSocket::CreateWrapper(&socket, accepted.Release());
        ASSERT_TRUE(socket);
    }

    void Attach()
    {
        object = RecordingObject::Make("a", &objectLog);
        socket->SetEventQueue(&queue);
        socket->SetConnectedObject(object);
    }

    // Reads what the socket holds once the peer's bytes have arrived.
    int ReadWhenReadable()
    {
        EXPECT_TRUE(IsReadable(socket->GetNativeSocket(), 5000));
        return socket->ReadMoreData();
    }

    RawListener listener;
    UniqueFd peer;
    CSmartPointer<MessagingSocketIntf> socket;
    RecordingQueue queue;
    EventLog objectLog;
    CSmartPointer<RecordingObject> object;
};

TEST_F(MessagingSocketTest, OneReadDeliversEveryFrameOfASegmentInOrder)
{
    Attach();
    ASSERT_TRUE(WriteAll(peer.Get(), Concat({PostedFrame(1), PostedFrame(2, {5}), PostedFrame(3)})));
    EXPECT_EQ(ReadWhenReadable(), 1);
    EXPECT_EQ(queue.log.Entries(), (std::vector<std::string>{"msg:1", "msg:2", "msg:3"}));
}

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

TEST_F(MessagingSocketTest, ReadMoreDataThrowsWhenThePeerHasClosed)
{
    Attach();
    peer.Reset();
    EXPECT_TRUE(IsReadable(socket->GetNativeSocket(), 5000));
    EXPECT_THROW(socket->ReadMoreData(), CExceptionBase);
}

TEST_F(MessagingSocketTest, SendsQueuedBuffersInOrder)
{
    socket->SendMoreData(PostedMessage(1));
    socket->SendMoreData(PostedMessage(2, {7, 8}));
    socket->SendMoreData(PostedMessage(3));
    EXPECT_FALSE(socket->HasPendingOutput());
    const Bytes expected = Concat({PostedFrame(1), PostedFrame(2, {7, 8}), PostedFrame(3)});
    EXPECT_EQ(ReadBytes(peer.Get(), expected.size()), expected);
}

TEST_F(MessagingSocketTest, SendMoreDataWithNothingQueuedWritesNothing)
{
    socket->SendMoreData(nullptr);
    EXPECT_FALSE(socket->HasPendingOutput());
    EXPECT_FALSE(IsReadable(peer.Get(), 50));
}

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

TEST_F(MessagingSocketTest, OnClosedReportsTheDisconnectionOnce)
{
    Attach();
    socket->OnClosed();
    socket->OnClosed();
    EXPECT_EQ(queue.log.Entries(), std::vector<std::string>{"closed"});
    EXPECT_FALSE(socket->IsAttached());
}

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
    for (const ReadFullyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_TRUE(WriteAll(peer.Get(), c.sent));
        if (c.closeAfter)
            peer.Reset();
        char buffer[32];
        // A generous limit: a close or complete data ends the call long before.
        EXPECT_EQ(socket->ReadFully(buffer, c.length, 20000), c.expected);
    }
}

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
    Bytes data(4 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    Bytes received;
    std::thread reader([&] { ReadExactly(peer.Get(), data.size(), &received, 20000); });
    EXPECT_TRUE(socket->WriteFully(reinterpret_cast<const char*>(data.data()), data.size(), 20000));
    reader.join();
    EXPECT_EQ(received, data);
}

TEST_F(MessagingSocketTest, WriteFullyToAPeerThatNeverReadsFailsAtItsDeadline)
{
    const Bytes data(32 << 20, 'x');
    EXPECT_FALSE(socket->WriteFully(reinterpret_cast<const char*>(data.data()), data.size(), 200));
}

TEST(MessagingSocketCreation, WrapperOfNoDescriptorIsNull)
{
    CSmartPointer<MessagingSocketIntf> socket;
    CMessagingSocket::CreateWrapper(&socket, -1);
    EXPECT_FALSE(socket);
}

TEST(MessagingSocketCreation, ClientToAPortWithoutListenerIsNullAndLeavesNoDescriptor)
{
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
        EXPECT_TRUE(IsCloseOnExec(socket->GetNativeSocket()));
    }
    EXPECT_TRUE(NewDescriptors(before).empty());
}

} // namespace
