/*
 * Tests CSocketEvent, which wraps a socket descriptor in a poll-style native event. The flags it
 * is given become poll interest, poll results become flags again, and the descriptor is made
 * non-blocking. The fixture opens a connected AF_UNIX stream pair for each test. Real writes,
 * reads and closes on that pair then drive CThreadBase::WaitForEvents.
 */
#include "messaging/SocketEvent.h"

#include "messaging/Sockets.h"
#include "messaging/ThreadBase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Flags = unsigned char;
// Short names keep the case tables readable.
constexpr Flags CLOSE = CSocketEvent::CLOSE_EVENT;
constexpr Flags READ = CSocketEvent::READ_EVENT;
constexpr Flags WRITE = CSocketEvent::WRITE_EVENT;
constexpr Flags ACCEPT = CSocketEvent::ACCEPT_EVENT;
constexpr Flags ERROR = CSocketEvent::ERROR_EVENT;

// Both ends of a connected stream pair, each wrapped in a socket.
class SocketEventTest : public testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        // ASSERT in SetUp stops the test before the fixture pointers are used.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        local = new CSocketBase(fds[0]);
        peer = new CSocketBase(fds[1]);
    }
    void TearDown() override
    {
        delete local;
        delete peer;
    }

    CSocketBase* local = nullptr;
    CSocketBase* peer = nullptr;
};

TEST_F(SocketEventTest, FlagsSetThePollInterest)
{
    struct Case
    {
        Flags flags;
        unsigned int events;
    } cases[] = {
        {CLOSE, POLLERR | POLLHUP},
        {READ, POLLIN | POLLPRI},
        {ACCEPT, POLLIN | POLLPRI},
        {WRITE, POLLOUT},
        {ERROR, 0},
        {Flags(CLOSE | READ | WRITE), POLLERR | POLLHUP | POLLIN | POLLPRI | POLLOUT},
        {Flags(CLOSE | ACCEPT), POLLERR | POLLHUP | POLLIN | POLLPRI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags));
        CSocketEvent event(local, c.flags);
        ASSERT_NE(event.GetNativeEvent(), nullptr);
        EXPECT_EQ(event.GetNativeEvent()->fd, local->GetDescriptor());
        EXPECT_EQ(event.GetNativeEvent()->events, c.events);
        // A result planted here must be gone after EnableEvents, which clears stored results when
        // interest is set.
        event.GetNativeEvent()->pending = POLLIN;
        event.EnableEvents(c.flags);
        EXPECT_EQ(event.GetNativeEvent()->pending, 0) << "stored results are cleared";
    }
}

TEST_F(SocketEventTest, PollResultsBecomeFlags)
{
    struct Case
    {
        unsigned short revents;
        Flags expected;
    } cases[] = {
        {0, 0},
        {POLLIN, Flags(READ | ACCEPT)},
        {POLLPRI, Flags(READ | ACCEPT)},
        {POLLOUT, WRITE},
        {POLLHUP, CLOSE},
        {POLLIN | POLLOUT, Flags(READ | ACCEPT | WRITE)},
        {POLLIN | POLLHUP, Flags(READ | ACCEPT | CLOSE)},
        {POLLERR, ERROR},
        {POLLERR | POLLIN, ERROR},
        {POLLNVAL, ERROR},
        {POLLNVAL | POLLOUT, ERROR},
    };
    // The result mapping ignores the interest this event was built with. Reading the mask also
    // clears revents, so each case starts fresh.
    CSocketEvent event(local, CLOSE | READ);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "revents " << c.revents);
        event.GetNativeEvent()->revents = c.revents;
        EXPECT_EQ(event.GetEventMask(), c.expected);
        EXPECT_EQ(event.GetNativeEvent()->revents, 0);
    }
}

TEST_F(SocketEventTest, MakesTheDescriptorNonBlocking)
{
    ASSERT_FALSE(fcntl(local->GetDescriptor(), F_GETFL) & O_NONBLOCK);
    CSocketEvent event(local, READ);
    EXPECT_TRUE(fcntl(local->GetDescriptor(), F_GETFL) & O_NONBLOCK);
}

TEST_F(SocketEventTest, NoSocketNoHandle)
{
    // With no socket, or with descriptor -1, there is no native event. EnableEvents then does
    // nothing and GetEventMask returns 0.
    CSocketEvent none(nullptr, READ);
    EXPECT_EQ(none.GetNativeEvent(), nullptr);
    none.EnableEvents(READ | WRITE);
    EXPECT_EQ(none.GetEventMask(), 0);

    CSocketBase closed(-1);
    CSocketEvent invalid(&closed, READ);
    EXPECT_EQ(invalid.GetNativeEvent(), nullptr);
}

TEST_F(SocketEventTest, RealEvents)
{
    CSocketEvent event(local, CLOSE | READ);
    tagLINUX_EVENT_HANDLE* handles[] = {event.GetNativeEvent()};
    // A zero timeout polls once; nothing has been written yet.
    EXPECT_EQ(CThreadBase::WaitForEvents(handles, 1, 0), CThreadBase::WAIT_TIMED_OUT);

    ASSERT_EQ(peer->Write("x", 1), 1);
    ASSERT_EQ(CThreadBase::WaitForEvents(handles, 1, 10000), 0);
    // POLLIN maps to both READ and ACCEPT.
    EXPECT_EQ(event.GetEventMask(), READ | ACCEPT);

    char byte;
    ASSERT_EQ(local->Read(&byte, 1), 1);
    peer->Close();
    ASSERT_EQ(CThreadBase::WaitForEvents(handles, 1, 10000), 0);
    // Only CLOSE is checked, since a hang-up may also come with read readiness.
    EXPECT_TRUE(event.GetEventMask() & CLOSE);
}

TEST_F(SocketEventTest, ClosedDescriptorIsAnError)
{
    CSocketEvent event(local, CLOSE | READ);
    // The event keeps the old descriptor number, so poll reports POLLNVAL, which maps to ERROR
    // alone.
    local->Close();
    tagLINUX_EVENT_HANDLE* handles[] = {event.GetNativeEvent()};
    ASSERT_EQ(CThreadBase::WaitForEvents(handles, 1, 10000), 0);
    EXPECT_EQ(event.GetEventMask(), ERROR) << "reported, so the waiter drops the socket";
}

} // namespace
