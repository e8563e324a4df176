/*
 * Tests the stream framing of messages, in which CMessageBufferWriter sends a buffer as a
 * four-byte big-endian length followed by the body, and CMessageBufferReader rebuilds buffers from
 * such frames. Most tests run over a real Unix socket pair: the library's end is non-blocking, and
 * the test plays the other end with raw send and recv. A processor is driven by calling Process
 * until HasMessageBeenProcessed, with a poll for readiness whenever Process returns WOULD_BLOCK.
 * The reader reads nothing more after a finished frame until Reset, so every frame is followed by
 * a Reset. Failures come out as exceptions: an orderly close as CSocketLibException with code 0,
 * and failing system calls as CSystemException carrying errno.
 */
#include "messaging/MessageBufferProcessor.h"

#include "messaging/Exceptions.h"
#include "messaging/IPCMessages.h"
#include "messaging/MessageBase.h"
#include "messaging/Sockets.h"

#include "WireBytes.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace wirebytes;

// CALL_AGAIN means progress was made or nothing is left to do, so the caller may call at once;
// WOULD_BLOCK means the socket can give or take nothing now, so the caller should wait for
// readiness.
constexpr int CALL_AGAIN = MessageBufferProcessorIntf::PROGRESS_CALL_AGAIN;
constexpr int WOULD_BLOCK = MessageBufferProcessorIntf::PROGRESS_WOULD_BLOCK;

// The library's socket over one end of a real stream socket pair; it records
// the size of every piece handed to send.
class RecordingSocket : public CSocketBase
{
public:
    explicit RecordingSocket(int descriptor) : CSocketBase(descriptor) {}

    // Records the length asked for, not what the socket took, then forwards to the real write.
    int Write(const char* buffer, int length) override
    {
        writes.push_back(length);
        return CSocketBase::Write(buffer, length);
    }
    // A vectored write is recorded as one piece of the summed length, so a length prefix sent
    // together with the start of the body shows as a single write.
    int WriteVector(const iovec* pieces, int count) override
    {
        size_t length = 0;
        for (int i = 0; i < count; ++i)
            length += pieces[i].iov_len;
        writes.push_back(static_cast<int>(length));
        return CSocketBase::WriteVector(pieces, count);
    }

    std::vector<int> writes;
};

// A connected pair: `socket` is the library's non-blocking end, `peer` the
// raw descriptor of the other end, which the test reads and writes itself.
class FrameTest : public ::testing::Test
{
protected:
    // Only fds[0] is made non-blocking; the peer stays blocking, so PeerSends hands over all of
    // its bytes in one call. The reader is also kept as its own type for the inspection methods
    // that the interface lacks.
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        socket = std::make_unique<RecordingSocket>(fds[0]);
        ASSERT_TRUE(socket->SetNonBlockingMode());
        peer = fds[1];
        CMessageBufferReader::Create(&reader);
        CMessageBufferWriter::Create(&writer);
        frameReader = dynamic_cast<CMessageBufferReader*>(reader.Get());
    }

    void TearDown() override
    {
        // A test that closes the peer itself sets peer to -1 so that it is not closed a second
        // time here.
        if (peer >= 0)
            ::close(peer);
    }

    void PeerSends(const Bytes& bytes)
    {
        // MSG_NOSIGNAL makes a broken connection an error return instead of a signal.
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Reads exactly `count` bytes from the peer end, waiting up to 10 s each.
    Bytes PeerReceives(size_t count)
    {
        Bytes bytes(count);
        size_t done = 0;
        while (done < count) {
            pollfd ready{peer, POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1)
                break;
            const ssize_t got = ::recv(peer, bytes.data() + done, count - done, 0);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        // A poll timeout or an end of stream gives a shorter result, so a comparison fails instead
        // of hanging.
        bytes.resize(done);
        return bytes;
    }

    // Drives the writer until its frame is out, waiting for writability
    // whenever the socket would block.
    void WriteFrame(MessageBufferIntf* buffer)
    {
        writer->SetMessageBuffer(buffer);
        while (!writer->HasMessageBeenProcessed()) {
            // An ASSERT in this void helper ends only the helper; the calling test goes on.
            if (writer->Process(socket.get()) == WOULD_BLOCK) {
                pollfd ready{socket->GetDescriptor(), POLLOUT, 0};
                ASSERT_EQ(::poll(&ready, 1, 10000), 1);
            }
        }
    }

    // Drives the reader until a frame is complete (the peer has sent it).
    CSmartPointer<MessageBufferIntf> ReadFrame()
    {
        while (!reader->HasMessageBeenProcessed()) {
            if (reader->Process(socket.get()) == WOULD_BLOCK) {
                pollfd ready{socket->GetDescriptor(), POLLIN, 0};
                // Nothing arriving for 10 s gives nullptr, which the callers check.
                if (::poll(&ready, 1, 10000) != 1)
                    return nullptr;
            }
        }
        CSmartPointer<MessageBufferIntf> frame;
        reader->GetMessageBuffer(&frame);
        // Without this Reset the reader would keep the finished frame and never read the next one.
        reader->Reset();
        return frame;
    }

    std::unique_ptr<RecordingSocket> socket;
    int peer = -1;
    CSmartPointer<MessageBufferProcessorIntf> reader;
    CMessageBufferReader* frameReader = nullptr; // reader's own type
    CSmartPointer<MessageBufferProcessorIntf> writer;
};

struct FrameCase
{
    const char* name;
    // Capture-less lambdas convert to this plain function pointer.
    CSmartPointer<MessageIntf> (*make)();
    // The expected frame as two-digit hex bytes separated by single spaces, the form Hex produces.
    const char* frame;
};

const FrameCase frameCases[] = {
    {"registration",
     [] {
         CSmartPointer<MessageIntf> m;
         CRegistrationMessage::Create(&m, 1);
         return m;
     },
     "00 00 00 09 00 00 00 01 01 00 00 00 01"},
    {"post of 0xC24E with 3 and 4",
     [] {
         int params[] = {3, 4};
         CSmartPointer<MessageIntf> m;
         CIPCMessage::Create(&m, 0x400, 0xC24E, params, 2);
         return m;
     },
     "00 00 00 15 00 00 04 00 01 00 00 C2 4E 00 00 00 02 00 00 00 03 00 00 00 04"},
    {"post of 0 without parameters",
     [] {
         CSmartPointer<MessageIntf> m;
         CIPCMessage::Create(&m, 0x400, 0, nullptr, 0);
         return m;
     },
     "00 00 00 0D 00 00 04 00 01 00 00 00 00 00 00 00 00"},
    {"acknowledgement",
     [] {
         CSmartPointer<MessageIntf> m;
         CIPCACKResponseMessage::Create(&m, 0x402, 0xCAFE, 0xDD1);
         return m;
     },
     "00 00 00 0D 00 00 04 02 03 00 00 CA FE 00 00 0D D1"},
};

TEST_F(FrameTest, MessagesTravelAsTheirFrames)
{
    for (const FrameCase& test : frameCases) {
        SCOPED_TRACE(test.name);
        CSmartPointer<MessageBufferIntf> buffer;
        test.make()->Serialize(&buffer);
        WriteFrame(buffer);
        // The writer is reset so that it takes the next case's buffer.
        writer->Reset();
        // n bytes take 3n-1 characters, so (3n-1+1)/3 = n; the 38 characters of the registration
        // frame give 13 bytes.
        const size_t frameSize = (std::string(test.frame).size() + 1) / 3;
        EXPECT_EQ(Hex(PeerReceives(frameSize)), test.frame);
    }
}

TEST_F(FrameTest, ReaderDeliversWhatThePeerFramed)
{
    // A length of 9 followed by exactly 9 body bytes.
    PeerSends({0, 0, 0, 9, 0, 0, 0, 1, 1, 0, 0, 0, 5});
    CSmartPointer<MessageBufferIntf> frame = ReadFrame();
    ASSERT_NE(frame.Get(), nullptr);
    CSmartPointer<MessageIntf> registration;
    // Created with ID 0, so a 5 after Deserialize can only have come from the frame.
    CRegistrationMessage::Create(&registration, 0);
    ASSERT_TRUE(registration->Deserialize(frame));
    EXPECT_EQ(static_cast<CRegistrationMessage*>(registration.Get())->GetRegistrationID(), 5);
}

TEST_F(FrameTest, LengthArrivingOneByteAtATimeTakesFourCalls)
{
    const Bytes frame = {0, 0, 0, 2, 0xAA, 0xBB};
    // Each byte is taken by one Process call (CALL_AGAIN), and the next call finds nothing
    // (WOULD_BLOCK); MissingBodyBytes stays 0 until all four length bytes are in.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frameReader->MissingBodyBytes(), 0u);
        PeerSends({frame[static_cast<size_t>(i)]});
        EXPECT_EQ(reader->Process(socket.get()), CALL_AGAIN);
        EXPECT_EQ(reader->Process(socket.get()), WOULD_BLOCK);
        EXPECT_TRUE(frameReader->IsFrameStarted());
    }
    // The length is known; nothing is allocated before the body comes.
    EXPECT_EQ(frameReader->MissingBodyBytes(), 2u);
    EXPECT_EQ(frameReader->HeldBytes(), 0u);
    EXPECT_FALSE(reader->HasMessageBeenProcessed());
    PeerSends({0xAA, 0xBB});
    EXPECT_EQ(reader->Process(socket.get()), CALL_AGAIN);
    EXPECT_TRUE(reader->HasMessageBeenProcessed());
    CSmartPointer<MessageBufferIntf> buffer;
    reader->GetMessageBuffer(&buffer);
    ASSERT_NE(buffer.Get(), nullptr);
    EXPECT_EQ(Hex(BufferBytes(buffer)), "AA BB");
    // A finished frame is not read further until the reader is reset.
    PeerSends({0});
    // The extra byte stays in the socket: Process returns CALL_AGAIN without reading, and the
    // finished buffer is unchanged.
    EXPECT_EQ(reader->Process(socket.get()), CALL_AGAIN);
    EXPECT_EQ(Hex(BufferBytes(buffer)), "AA BB");
}

TEST_F(FrameTest, ZeroLengthFrameIsCompleteOnceTheLengthIsRead)
{
    // A length of 0 finishes the frame in the same call that reads the length, with an empty
    // buffer.
    PeerSends({0, 0, 0, 0});
    EXPECT_EQ(reader->Process(socket.get()), CALL_AGAIN);
    EXPECT_TRUE(reader->HasMessageBeenProcessed());
    CSmartPointer<MessageBufferIntf> buffer;
    reader->GetMessageBuffer(&buffer);
    ASSERT_NE(buffer.Get(), nullptr);
    EXPECT_EQ(buffer->GetBufferSize(), 0u);
}

TEST_F(FrameTest, TwoFramesInOneSegmentAreReadOneAfterTheOther)
{
    // Two frames in one send must come out separately and in order; once the second is taken, the
    // socket is empty and Process would block.
    PeerSends({0, 0, 0, 1, 0x11, 0, 0, 0, 2, 0x22, 0x33});
    CSmartPointer<MessageBufferIntf> first = ReadFrame();
    ASSERT_NE(first.Get(), nullptr);
    EXPECT_EQ(Hex(BufferBytes(first)), "11");
    CSmartPointer<MessageBufferIntf> second = ReadFrame();
    ASSERT_NE(second.Get(), nullptr);
    EXPECT_EQ(Hex(BufferBytes(second)), "22 33");
    EXPECT_EQ(reader->Process(socket.get()), WOULD_BLOCK);
}

TEST_F(FrameTest, SilentPeerWouldBlockAndClosedPeerThrows)
{
    // Nothing has been sent yet.
    EXPECT_EQ(reader->Process(socket.get()), WOULD_BLOCK);
    PeerSends({0, 0});
    ::close(peer);
    peer = -1;
    // The two length bytes are still read normally; only the next call meets the end of stream and
    // throws.
    EXPECT_EQ(reader->Process(socket.get()), CALL_AGAIN);
    try {
        reader->Process(socket.get());
        FAIL() << "no exception";
    } catch (CSocketLibException& e) {
        // Code 0 marks an orderly close by the peer, as distinct from a system error.
        EXPECT_EQ(e.GetErrorCode(), 0);
    }
}

// Lengths a peer may send: up to the maximum frame size the frame waits for
// its body, with nothing allocated for the announcement alone; beyond it the
// connection ends.
TEST_F(FrameTest, LengthsBeyondTheMaximumFrameSizeEndTheConnection)
{
    struct Case
    {
        unsigned long length;
        bool accepted;
    };
    const Case cases[] = {
        {CMessageBufferReader::MAX_FRAME_SIZE, true},
        {CMessageBufferReader::MAX_FRAME_SIZE + 1UL, false},
        {0x40000001UL, false},
        {0xFFFFFFFFUL, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.length);
        // Reset first, so that the four length bytes of this case are not taken as body bytes of
        // the previous accepted length.
        reader->Reset();
        PeerSends(Be32(test.length));
        if (test.accepted) {
            EXPECT_EQ(reader->Process(socket.get()), CALL_AGAIN);
            EXPECT_EQ(frameReader->MissingBodyBytes(), test.length);
            EXPECT_EQ(frameReader->HeldBytes(), 0u);
        } else {
            try {
                reader->Process(socket.get());
                ADD_FAILURE() << "no exception";
            } catch (CSocketLibException& e) {
                EXPECT_EQ(e.GetErrorCode(), 0);
            }
            CSmartPointer<MessageBufferIntf> buffer;
            reader->GetMessageBuffer(&buffer);
            // A rejected length leaves no buffer behind.
            EXPECT_EQ(buffer.Get(), nullptr);
        }
    }
}

TEST_F(FrameTest, LargeMessageGoesOutInPiecesOfAtMost65536Bytes)
{
    constexpr unsigned long size = 200000;
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, size, nullptr);
    char* data = nullptr;
    buffer->GetInternalBuffer(&data, nullptr);
    for (unsigned long i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 7);

    Bytes received;
    // The peer must read while the writer runs; otherwise the socket fills, WriteFrame waits for
    // writability, and its 10 s poll fails.
    std::thread drain([&] { received = PeerReceives(size + 4); });
    WriteFrame(buffer);
    drain.join();

    ASSERT_EQ(received.size(), size + 4);
    // The four-byte big-endian length of the 200000-byte body, not counting the length itself.
    EXPECT_EQ(Hex(Bytes(received.begin(), received.begin() + 4)), "00 03 0D 40");
    EXPECT_EQ(Bytes(received.begin() + 4, received.end()), Bytes(data, data + size));
    ASSERT_FALSE(socket->writes.empty());
    EXPECT_GT(socket->writes.front(), 4); // the length goes out with the start of the message
    for (int piece : socket->writes)
        EXPECT_LE(piece, 65536);
    // The 200004 bytes in pieces of at most 65536 need at least (200004 + 65535) / 65536 = 4
    // writes.
    EXPECT_GE(socket->writes.size(), (size + 4 + 65535) / 65536);
}

TEST_F(FrameTest, FullSocketMakesTheWriterWait)
{
    // The peer reads nothing, so the socket fills and the writer must wait.
    CSmartPointer<MessageBufferIntf> buffer;
    CMessageBuffer::Create(&buffer, 8 * 1024 * 1024, nullptr);
    writer->SetMessageBuffer(buffer);
    int result = CALL_AGAIN;
    // Stops at the first WOULD_BLOCK or when the whole frame is out.
    while (result == CALL_AGAIN && !writer->HasMessageBeenProcessed())
        result = writer->Process(socket.get());
    EXPECT_EQ(result, WOULD_BLOCK);
    EXPECT_FALSE(writer->HasMessageBeenProcessed());
}

TEST_F(FrameTest, IdleWriterIsFinishedAndTouchesNoSocket)
{
    // A writer without a buffer counts as finished, and Process returns CALL_AGAIN without calling
    // the socket at all.
    EXPECT_TRUE(writer->HasMessageBeenProcessed());
    EXPECT_EQ(writer->Process(socket.get()), CALL_AGAIN);
    EXPECT_TRUE(socket->writes.empty());
}

TEST_F(FrameTest, WriteToAClosedPeerThrowsTheSystemError)
{
    ::close(peer);
    peer = -1;
    // The peer is already closed, so the first send fails.
    CSmartPointer<MessageBufferIntf> buffer = MakeBuffer({1, 2, 3});
    writer->SetMessageBuffer(buffer);
    try {
        writer->Process(socket.get());
        FAIL() << "no exception";
    } catch (CSystemException& e) {
        // The system error code comes through unchanged as errno.
        EXPECT_EQ(e.GetErrorCode(), EPIPE);
    }
}

TEST(FrameReaderTest, SocketErrorsThrowTheSystemError)
{
    int fds[2];
    // With the write end closed, the read end stands in as a descriptor that is not a socket.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ::close(fds[1]);
    CSocketBase notASocket(fds[0]); // recv on a pipe fails with ENOTSOCK
    CSmartPointer<MessageBufferProcessorIntf> reader;
    CMessageBufferReader::Create(&reader);
    try {
        reader->Process(&notASocket);
        FAIL() << "no exception";
    } catch (CSystemException& e) {
        EXPECT_EQ(e.GetErrorCode(), ENOTSOCK);
    }
}

// An interrupted recv or send is no error: the caller calls again.
class InterruptedSocket : public CSocketBase
{
public:
    // No real descriptor: every Read and Write is answered by the overrides.
    InterruptedSocket() : CSocketBase(-1) {}
    int Read(char*, int) override { return Interrupted(); }
    int Write(const char*, int) override { return Interrupted(); }

private:
    static int Interrupted()
    {
        // Each call fails with EINTR, as a recv or send cut short by a signal would.
        errno = EINTR;
        return -1;
    }
};

TEST(FrameReaderTest, InterruptedCallsMeanCallAgain)
{
    InterruptedSocket socket;
    CSmartPointer<MessageBufferProcessorIntf> reader;
    CMessageBufferReader::Create(&reader);
    // EINTR gives CALL_AGAIN and leaves the frame unfinished instead of throwing.
    EXPECT_EQ(reader->Process(&socket), CALL_AGAIN);
    EXPECT_FALSE(reader->HasMessageBeenProcessed());

    CSmartPointer<MessageBufferProcessorIntf> writer;
    CMessageBufferWriter::Create(&writer);
    writer->SetMessageBuffer(MakeBuffer({1}));
    EXPECT_EQ(writer->Process(&socket), CALL_AGAIN);
    EXPECT_FALSE(writer->HasMessageBeenProcessed());
}

} // namespace
