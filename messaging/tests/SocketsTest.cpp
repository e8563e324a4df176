/*
 * Exercises the socket classes on loopback: address lookup, the TCP listen, connect and accept
 * cycle, how writes change a stream socket's poll interest, calls on a socket without a
 * descriptor, datagram sending, and multicast groups within one process and across two. Listener
 * binds a server to the loopback address. WaitReadable waits on a socket's native handle through
 * CThreadBase::WaitForEvents and then checks the read bit of its event mask. ReceiveDatagram keeps
 * reading until a payload tagged with this process id appears. Several tests compare
 * OpenDescriptors before and after a scope to show that every descriptor made inside is closed
 * again, and that new ones carry close-on-exec.
 */
#include "messaging/Sockets.h"

#include "messaging/Exceptions.h"
#include "messaging/SocketEvent.h"
#include "messaging/ThreadBase.h"
#include "OpenDescriptors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

// A group address shared by senders and receivers in the multicast tests; the address test also
// resolves it as plain numeric text.
constexpr const char* GROUP = "225.1.2.34";
// Not the discovery port, which every suite program on the machine shares;
// the tests of this file hold a CTest resource lock on it.
constexpr unsigned short TEST_MULTICAST_PORT = 35117;
// Upper bound in milliseconds for each readiness wait, so a missing event fails the test instead
// of hanging it.
constexpr unsigned long DEADLINE_MS = 10000;

// Converts dotted text to a network-order address for comparison with GetClientIPAddress; the
// inet_pton result is ignored, so malformed text leaves the zero-initialised address.
uint32_t Address(const char* text)
{
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// Any result other than 0, the index of the only handle, counts as not readable; this covers both
// a timeout and an error. After a wake-up the event mask decides, so a handle woken for another
// reason, such as writability, still gives false.
bool WaitReadable(CSocketBase& socket, unsigned long timeout = DEADLINE_MS)
{
    tagLINUX_EVENT_HANDLE* handles[] = {socket.GetSocketEvent()->GetNativeEvent()};
    if (CThreadBase::WaitForEvents(handles, 1, timeout) != 0)
        return false;
    return socket.GetSocketEvent()->GetEventMask() & CSocketEvent::READ_EVENT;
}

// Port 0 lets the system choose a free port; with exactPort false the server may move past a busy
// port, which PortInUse relies on.
std::unique_ptr<CServerSocket> Listener(unsigned short port = 0, bool exactPort = true)
{
    auto server = std::make_unique<CServerSocket>(AF_INET, SOCK_STREAM, IPPROTO_TCP, true);
    server->ListenForIncomingConnectionsOnPort(port, CSocketBase::LOCALHOST_ADDRESS, exactPort);
    return server;
}

// Payloads carry the process id: anything else on the test port is ignored.
std::string Payload(const char* what)
{
    return std::string(what) + " from " + std::to_string(getpid());
}

// Reads datagrams until the expected one arrives; false after the deadline.
bool ReceiveDatagram(CDatagramSocket& socket, const std::string& expected, sockaddr_in* sender)
{
    // Reads at most 100 datagrams, each after a wait bounded by DEADLINE_MS, so foreign traffic on
    // the port cannot keep the loop running forever.
    for (int attempts = 0; attempts < 100; ++attempts) {
        if (!WaitReadable(socket))
            return false;
        char buffer[1024];
        const int length = socket.ReadFrom(buffer, sizeof buffer, sender);
        // A negative length is a read error; it is skipped like an unexpected payload rather than
        // ending the search.
        if (length >= 0 && std::string(buffer, static_cast<size_t>(length)) == expected)
            return true;
    }
    return false;
}

// Numeric text, including a multicast group, and the name localhost must give the same value
// inet_pton produces; names that fail to resolve, and a null host, give the all-ones address.
TEST(SocketAddressTest, NumericTextAndNames)
{
    struct Case
    {
        const char* host;
        uint32_t expected;
    } cases[] = {
        {"127.0.0.1", Address("127.0.0.1")},
        {"10.1.2.3", Address("10.1.2.3")},
        {"225.1.2.34", Address("225.1.2.34")},
        {"localhost", Address("127.0.0.1")},
        {"no-such-host.invalid", 0xFFFFFFFF},
        {"", 0xFFFFFFFF},
        {nullptr, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE needs printable text, so a null host is shown as a marker.
        SCOPED_TRACE(c.host ? c.host : "<null>");
        EXPECT_EQ(CSocketBase::GetClientIPAddress(c.host), c.expected);
    }
}

TEST(SocketsTest, UnresolvableHostIsNotConnected)
{
    CClientSockets client(AF_INET, SOCK_STREAM, IPPROTO_TCP, true);
    // An unresolvable name makes Connect return -1, whereas a refused connection further below
    // throws.
    EXPECT_EQ(client.Connect("no-such-host.invalid", 1), -1);
}

TEST(SocketsTest, ListenConnectAcceptOnLoopback)
{
    const std::set<int> before = OpenDescriptors();
    {
        std::unique_ptr<CServerSocket> server = Listener();
        const unsigned short port = server->GetBoundPort();
        EXPECT_NE(port, 0);
        // Non-blocking mode lets the readiness wait work and makes the final Accept return -1
        // instead of blocking.
        ASSERT_TRUE(server->SetNonBlockingMode());

        CClientSockets client(AF_INET, SOCK_STREAM, IPPROTO_TCP, true);
        EXPECT_EQ(client.Connect("127.0.0.1", port), 1);
        ASSERT_TRUE(WaitReadable(*server));
        const int accepted = server->Accept();
        ASSERT_NE(accepted, -1);
        // Wrapping the accepted descriptor gives it an event handle to wait on, and closes it at
        // the end of the scope.
        CSocketBase connection(accepted);

        // Covers the listener, the client and the accepted descriptor alike, so Accept must also
        // set close-on-exec.
        for (int fd : NewDescriptors(before))
            EXPECT_TRUE(IsCloseOnExec(fd)) << "descriptor " << fd;

        ASSERT_EQ(client.Write("hello", 5), 5);
        ASSERT_TRUE(connection.SetNonBlockingMode());
        ASSERT_TRUE(WaitReadable(connection));
        char buffer[16];
        ASSERT_EQ(connection.Read(buffer, sizeof buffer), 5);
        EXPECT_EQ(std::string(buffer, 5), "hello");

        client.Close();
        ASSERT_TRUE(WaitReadable(connection));
        // A read of 0 after readiness is end of stream, which differs from the -1 of an error.
        EXPECT_EQ(connection.Read(buffer, sizeof buffer), 0) << "the peer closed";
        EXPECT_EQ(server->Accept(), -1) << "nothing more to accept";
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SocketsTest, ListeningSocketInterestIsCloseAndAccept)
{
    std::unique_ptr<CServerSocket> server = Listener();
    ASSERT_TRUE(server->SetNonBlockingMode());
    // A listener never writes, so its interest holds readability, urgent data, error and hangup,
    // and no POLLOUT.
    EXPECT_EQ(server->GetSocketEvent()->GetNativeEvent()->events,
              unsigned(POLLIN | POLLPRI | POLLERR | POLLHUP));
}

// An exact bind to a busy port throws EADDRINUSE. A bind that is not exact lands on a higher port,
// so a busy port of 65535 leaves nothing to test and the test is skipped.
TEST(SocketsTest, PortInUse)
{
    std::unique_ptr<CServerSocket> first = Listener();
    const unsigned short used = first->GetBoundPort();

    CServerSocket exact(AF_INET, SOCK_STREAM, IPPROTO_TCP, true);
    try {
        exact.ListenForIncomingConnectionsOnPort(used, "127.0.0.1", true);
        ADD_FAILURE() << "bound a port in use";
    } catch (CSocketException& exception) {
        EXPECT_EQ(exception.GetErrorCode(), EADDRINUSE);
    }

    // Not bound to the exact port: the next free one is taken.
    if (used == 65535)
        GTEST_SKIP() << "no port above the one in use";
    std::unique_ptr<CServerSocket> next = Listener(used, false);
    EXPECT_GT(next->GetBoundPort(), used);
}

TEST(SocketsTest, ConnectWithNobodyListeningThrows)
{
    // The port comes from a listener that is destroyed at once, so nothing in this process listens
    // on it afterwards.
    unsigned short port;
    {
        std::unique_ptr<CServerSocket> gone = Listener();
        port = gone->GetBoundPort();
    }
    // The snapshot is taken after the listener is gone, so the comparison after the inner scope
    // covers only the client of the refused connection.
    const std::set<int> before = OpenDescriptors();
    {
        CClientSockets client(AF_INET, SOCK_STREAM, IPPROTO_TCP, true);
        try {
            client.Connect("127.0.0.1", port);
            ADD_FAILURE() << "connected to a closed port";
        } catch (CSocketException& exception) {
            EXPECT_EQ(exception.GetErrorCode(), ECONNREFUSED);
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// Both ends of a connected stream pair, the local one non-blocking.
class StreamPairTest : public testing::Test
{
protected:
    // A Unix-domain pair needs no port and no listener. An ASSERT failure inside SetUp ends the
    // test before its body runs.
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        local = std::make_unique<CSocketBase>(fds[0]);
        peer = std::make_unique<CSocketBase>(fds[1]);
        ASSERT_TRUE(local->SetNonBlockingMode());
    }
    // The poll events the local socket currently asks for; the tests read them to see how writes
    // change the interest.
    unsigned int Interest() const { return local->GetSocketEvent()->GetNativeEvent()->events; }

    std::unique_ptr<CSocketBase> local;
    std::unique_ptr<CSocketBase> peer;
};

// A fresh non-blocking socket asks for writability until a write succeeds. A write that fails with
// EAGAIN turns POLLOUT back on and leaves POLLIN in place, and the next successful write turns
// POLLOUT off again.
TEST_F(StreamPairTest, WriteInterestFollowsBlockedWrites)
{
    EXPECT_TRUE(Interest() & POLLOUT) << "until the first write";
    ASSERT_EQ(local->Write("a", 1), 1);
    EXPECT_FALSE(Interest() & POLLOUT);

    const std::vector<char> block(65536, 'x');
    int result;
    // Writes 64 KiB blocks until the pair's buffer is full; the loop stops at the first write that
    // returns 0 or less.
    while ((result = local->Write(block.data(), static_cast<int>(block.size()))) > 0) {
    }
    ASSERT_EQ(result, -1);
    // errno is checked right after Write, so the library's update of the interest must not
    // overwrite the EAGAIN left by the failed send.
    EXPECT_EQ(errno, EAGAIN) << "errno survives the interest update";
    EXPECT_TRUE(Interest() & POLLOUT);
    EXPECT_TRUE(Interest() & POLLIN) << "the rest of the interest stays";

    // Drain the peer until the local end can write again.
    ASSERT_TRUE(peer->SetNonBlockingMode());
    // The sink holds 1 MiB. A read that fills it completely may leave more behind, so the inner
    // loop reads again until a read comes back short.
    std::vector<char> sink(1 << 20);
    tagLINUX_EVENT_HANDLE* handles[] = {local->GetSocketEvent()->GetNativeEvent()};
    for (;;) {
        while (peer->Read(sink.data(), static_cast<int>(sink.size())) == static_cast<int>(sink.size())) {
        }
        // A zero-timeout wait checks, without blocking, whether draining has made the local end
        // writable; if it has not, draining repeats.
        if (CThreadBase::WaitForEvents(handles, 1, 0) == 0 &&
            (local->GetSocketEvent()->GetEventMask() & CSocketEvent::WRITE_EVENT))
            break;
    }
    ASSERT_EQ(local->Write("b", 1), 1);
    EXPECT_FALSE(Interest() & POLLOUT);
}

TEST_F(StreamPairTest, WriteToAClosedPeerFailsWithoutASignal)
{
    peer.reset();
    // SIGPIPE would end the test process here.
    EXPECT_EQ(local->Write("x", 1), -1);
    // EPIPE shows that the write failed because the other end had closed, and not for some other
    // reason.
    EXPECT_EQ(errno, EPIPE);
}

TEST(SocketsTest, OperationsWithoutADescriptor)
{
    CServerSocket server(AF_INET, SOCK_STREAM, IPPROTO_TCP, false);
    // The first Close releases the descriptor and returns 0. Every later call sees no descriptor
    // and reports failure as -1, false or port 0.
    EXPECT_EQ(server.Close(), 0);
    EXPECT_EQ(server.Close(), -1);
    char buffer[4];
    EXPECT_EQ(server.Read(buffer, 4), -1);
    EXPECT_EQ(server.Write(buffer, 4), -1);
    EXPECT_EQ(server.GetBoundPort(), 0);
    EXPECT_EQ(server.Accept(), -1);
    EXPECT_FALSE(server.SetNonBlockingMode());

    // The datagram socket must behave the same after an explicit Close.
    CDatagramSocket datagram(AF_INET, SOCK_DGRAM, 0);
    datagram.Close();
    EXPECT_EQ(datagram.SendTo("127.0.0.1", 9, buffer, 4), -1);
    EXPECT_EQ(datagram.ReadFrom(buffer, 4, nullptr), -1);
}

TEST(SocketsTest, NoDelayOnADatagramSocketThrowsAndLeaksNothing)
{
    const std::set<int> before = OpenDescriptors();
    // Whatever the constructor opened before throwing must already be closed; the unchanged
    // descriptor set shows this.
    EXPECT_THROW(CSocketBase(AF_INET, SOCK_DGRAM, 0, true), CSocketException);
    EXPECT_EQ(OpenDescriptors(), before);
}

// Unlike a stream socket, a non-blocking datagram socket asks for no POLLOUT, either before or
// after a send, so an idle one does not wake its waiter. An unresolvable destination makes SendTo
// return -1.
TEST(DatagramSocketTest, NeverWaitsToWrite)
{
    CDatagramSocket socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_TRUE(socket.SetNonBlockingMode());
    EXPECT_FALSE(socket.GetSocketEvent()->GetNativeEvent()->events & POLLOUT);
    EXPECT_EQ(socket.SendTo("127.0.0.1", 9, "x", 1), 1);
    EXPECT_FALSE(socket.GetSocketEvent()->GetNativeEvent()->events & POLLOUT);
    // An idle datagram socket lets its waiter sleep.
    tagLINUX_EVENT_HANDLE* handles[] = {socket.GetSocketEvent()->GetNativeEvent()};
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 1, 0), CThreadBase::WAIT_TIMED_OUT);
    EXPECT_EQ(socket.SendTo("no-such-host.invalid", 9, "x", 1), -1);
}

// Two members join the group on the same port through loopback, and SetNonBlockingModeNoWriteEvent
// keeps POLLOUT out of their interest. A datagram sent by the first member reaches the second and,
// through multicast loopback, the first itself.
TEST(MulticastSocketTest, LoopbackGroupReachesEveryMemberWithTheSender)
{
    const std::set<int> before = OpenDescriptors();
    {
        CMulticastSocket first(GROUP, TEST_MULTICAST_PORT, CSocketBase::LOCALHOST_ADDRESS, 0);
        CMulticastSocket second(GROUP, TEST_MULTICAST_PORT, CSocketBase::LOCALHOST_ADDRESS, 0);
        ASSERT_TRUE(first.SetNonBlockingModeNoWriteEvent());
        ASSERT_TRUE(second.SetNonBlockingModeNoWriteEvent());
        EXPECT_EQ(first.GetSocketEvent()->GetNativeEvent()->events,
                  unsigned(POLLIN | POLLPRI | POLLERR | POLLHUP));

        const std::string payload = Payload("query");
        ASSERT_EQ(first.SendTo(GROUP, TEST_MULTICAST_PORT, payload.data(), int(payload.size())),
                  int(payload.size()));
        for (CMulticastSocket* member : {&second, &first}) {
            sockaddr_in sender{};
            ASSERT_TRUE(ReceiveDatagram(*member, payload, &sender)) << "its own datagrams included";
            // Shifting the host-order address right by 24 keeps only its top byte, so any
            // 127.x.x.x source passes.
            EXPECT_EQ(ntohl(sender.sin_addr.s_addr) >> 24, 127u) << "sent from loopback";
        }
        for (int fd : NewDescriptors(before))
            EXPECT_TRUE(IsCloseOnExec(fd));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// A forked child joins the group and writes a byte to a pipe before the parent sends, so the
// datagram cannot arrive before the child is a member. The child's exit code reports the outcome:
// 0 means received; 1 means nothing received or the ready byte was not written; 2 means an
// exception.
TEST(MulticastSocketTest, TwoProcessesShareGroupAndPort)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string payload = Payload("announcement");
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int code = 1;
        try {
            CMulticastSocket socket(GROUP, TEST_MULTICAST_PORT, CSocketBase::LOCALHOST_ADDRESS, 0);
            socket.SetNonBlockingModeNoWriteEvent();
            if (write(ready[1], "r", 1) == 1 && ReceiveDatagram(socket, payload, nullptr))
                code = 0;
        } catch (CExceptionBase&) {
            code = 2;
        }
        // _exit skips the atexit handlers and static destructors the child inherited, so the child
        // produces no test results of its own.
        _exit(code);
    }
    // Closing the parent's copy of the write end lets read return 0 if the child exits without
    // writing, instead of blocking forever.
    close(ready[1]);
    char byte = 0;
    const bool childReady = read(ready[0], &byte, 1) == 1;
    close(ready[0]);

    // If the child never became ready, nothing is sent, but the child is still reaped below.
    if (childReady) {
        CMulticastSocket socket(GROUP, TEST_MULTICAST_PORT, CSocketBase::LOCALHOST_ADDRESS, 0);
        EXPECT_EQ(socket.SendTo(GROUP, TEST_MULTICAST_PORT, payload.data(), int(payload.size())),
                  int(payload.size()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(childReady);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: nothing received, 2: socket not made";
}

TEST(MulticastSocketTest, FailingStepThrowsAndClosesTheSocket)
{
    const std::set<int> before = OpenDescriptors();
    // Not a multicast group: joining it fails.
    EXPECT_THROW(CMulticastSocket("10.1.2.3", TEST_MULTICAST_PORT, "127.0.0.1", 0), CSocketException);
    // An unchanged descriptor set shows that the constructor closed its socket before the
    // exception escaped.
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
