/*
 * Tests multicast discovery over loopback: the finder sends a query into the group, and a
 * publisher or a scripted answerer replies with the server's listening port. Helper classes join
 * the group as raw members to watch the datagrams. They also send queries and answers from a
 * chosen local address, so the tests can check the exact bytes, their order and which datagrams
 * the finder and publisher must ignore. DiscoveryTest gives each case its own handshake text, so
 * answers from other cases or processes never match.
 */
#include "messaging/ServerFinder.h"

#include "messaging/ConnectionManager.h"
#include "messaging/IPCObjects.h"
#include "messaging/tests/PeerProcess.h"
#include "messaging/tests/PrivateNetwork.h"
#include "messaging/tests/TestObjects.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Every member binds this port and every sender targets this group, so the tests, the finder and
// the publisher all meet on one group and port.
const char* const kGroup = "225.1.2.34";
constexpr unsigned short kPort = 35000;

// A raw member of the discovery group on the loopback interface.
class GroupMember
{
public:
    GroupMember()
    {
        // Each member gets its own socket. SO_REUSEADDR lets several members, and a publisher in
        // the same process, bind the same port at once.
        m_fd.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int one = 1;
        ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ip_mreq membership{};
        membership.imr_multiaddr.s_addr = inet_addr(kGroup);
        membership.imr_interface.s_addr = inet_addr("127.0.0.1");
        ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership));
    }

    // The next datagram that satisfies `wanted`, or empty after timeoutMs.
    Bytes Receive(const std::function<bool(const Bytes&)>& wanted, int timeoutMs = 5000)
    {
        // The deadline is fixed once, so datagrams that are thrown away do not extend the wait
        // beyond timeoutMs.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // A deadline already passed becomes a wait of 0, so IsReadable only checks for data.
            // With timeoutMs of 0 the loop keeps returning datagrams until none is queued.
            if (!IsReadable(m_fd.Get(), std::max(0, static_cast<int>(left.count()))))
                return {};
            unsigned char buffer[2048];
            const ssize_t n = ::recv(m_fd.Get(), buffer, sizeof(buffer), 0);
            if (n < 0)
                return {};
            // Datagrams that fail `wanted` are dropped and the loop waits again for the remaining
            // time.
            Bytes datagram(buffer, buffer + n);
            if (wanted(datagram))
                return datagram;
        }
    }

private:
    UniqueFd m_fd;
};

// Sends datagrams to the group through the loopback interface, from
// `source` (an address of this host).
class GroupSender
{
public:
    // Binds to `source` with port 0, which picks an ephemeral port. The sender is therefore seen
    // as coming from that exact address.
    explicit GroupSender(const char* source = "127.0.0.1")
    {
        m_fd.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr(source);
        // The bind fails when `source` is not an address of this host. Callers check IsBound
        // before relying on the sender's source.
        m_bound = ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        in_addr loopback{};
        loopback.s_addr = inet_addr("127.0.0.1");
        ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
        // Sending through the loopback interface with a TTL of 0 keeps every datagram on this host
        // while local members still receive it.
        const unsigned char ttl = 0;
        ::setsockopt(m_fd.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    }

    bool IsBound() const { return m_bound; }

    void Send(const Bytes& datagram)
    {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(kPort);
        group.sin_addr.s_addr = inet_addr(kGroup);
        ::sendto(m_fd.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof(group));
    }

private:
    UniqueFd m_fd;
    bool m_bound = false;
};

// A query is the id 100 as four big-endian bytes followed by the handshake text. A 16-byte text
// gives the 20 bytes the first test expects.
Bytes Query(const Bytes& handshake)
{
    return Concat({BigEndian32(100), handshake});
}

// An answer is the id 101, the handshake text and the port in network order. For port 40000 that
// is 0x9C40, so the last two of the 22 bytes are 0x9C and 0x40.
Bytes Answer(const Bytes& handshake, unsigned short port)
{
    return Concat({BigEndian32(101), handshake,
                   Bytes{static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port)}});
}

// A program answering discovery: from its construction a member of the group,
// it answers every query for `handshake` with `datagrams`, in that order, each
// sent only once the group has it (so no two of them can swap on the way).
class ScriptedAnswerer
{
public:
    // The members are built in declaration order, so m_member has joined the group before the
    // thread starts in the body. No query sent after construction is missed.
    ScriptedAnswerer(const Bytes& handshake, std::vector<Bytes> datagrams, const char* source = "127.0.0.1")
        : m_sender(source), m_datagrams(std::move(datagrams)), m_query(Query(handshake))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                // The 50 ms wait lets the loop see m_stop. Once stopped, any datagram ends the
                // wait, and a result other than the query, such as an empty one, just loops back
                // to the m_stop check.
                if (m_member.Receive([&](const Bytes& d) { return d == m_query || m_stop; }, 50) != m_query)
                    continue;
                for (const Bytes& datagram : m_datagrams) {
                    m_sender.Send(datagram);
                    // The answerer waits until its own member receives each datagram before
                    // sending the next. Each answer is therefore in the group before the following
                    // one leaves, which gives the order the tests depend on.
                    if (m_member.Receive([&](const Bytes& d) { return d == datagram; }).empty())
                        return; // the group never had it: the case fails on its own
                }
                // Counted only after the whole script went out. A Stop result above 0 shows that
                // at least one query got every datagram.
                ++m_answered;
            }
        });
    }
    ~ScriptedAnswerer() { Stop(); }
    bool IsBound() const { return m_sender.IsBound(); }
    // Ends the answerer once the answer it is giving is complete; returns how
    // many queries it answered in full.
    int Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            // The single zero byte matches neither the 20-byte query nor the 22-byte answer. It
            // only ends the member's wait so the join returns quickly.
            m_sender.Send(Bytes{0}); // wakes its member; nobody takes it for an answer
            m_thread.join();
        }
        return m_answered;
    }

private:
    GroupMember m_member;
    GroupSender m_sender;
    const std::vector<Bytes> m_datagrams;
    const Bytes m_query;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    // Declared last, so it is destroyed last. The destructor's Stop has joined it before the
    // member, sender or script go away.
    std::thread m_thread;
};

// Answers GetServicePort for one handshake text, counting the questions.
class FixedPorts : public CServerPublisherCallbackIntf
{
public:
    FixedPorts(Bytes handshake, unsigned short port) : m_handshake(std::move(handshake)), m_port(port) {}
    unsigned short GetServicePort(const unsigned char* handshake) override
    {
        ++asked;
        // Compares as many bytes as m_handshake holds. Any other text gets port 0, which means the
        // publisher has no server for it.
        return std::equal(m_handshake.begin(), m_handshake.end(), handshake) ? m_port : 0;
    }
    // Atomic because GetServicePort may be called from a thread other than the test's.
    std::atomic<int> asked{0};

private:
    Bytes m_handshake;
    unsigned short m_port;
};

TEST(ServerFinderTest, TheQueryForEndpoint35IsItsTwentyBytes)
{
    GroupMember member;
    const Bytes handshake = MakeHandshake(35);
    CServerFinder finder("127.0.0.1", handshake.data(), nullptr);
    // The return value is the number of bytes sent, one whole 20-byte query.
    EXPECT_EQ(finder.SendQueryPacket(), 20);
    // Four id bytes (0x64 is 100) then the text for 35: thirteen '0's, '3', '5' and a closing NUL,
    // 16 bytes in all.
    const Bytes expected = {0x00, 0x00, 0x00, 0x64, '0', '0', '0', '0', '0', '0', '0', '0', '0',
                            '0',  '0',  '0',  '0',  '3', '5', 0x00};
    EXPECT_EQ(member.Receive([&](const Bytes& d) { return d == expected; }), expected);
}

TEST(ServerFinderTest, TheAnswerForEndpoint35OnPort40000EndsIn9C40AndGoesOutThreeTimes)
{
    GroupMember member;
    const Bytes handshake = MakeHandshake(35);
    FixedPorts ports(handshake, 40000);
    CServerPublisherSocket publisher(&ports, "127.0.0.1");
    publisher.BroadcastServerPort(handshake.data(), 40000);
    const Bytes expected = Answer(handshake, 40000);
    // 4 id bytes + 16 text bytes + 2 port bytes.
    ASSERT_EQ(expected.size(), 22u);
    EXPECT_EQ(expected[20], 0x9C);
    EXPECT_EQ(expected[21], 0x40);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(member.Receive([&](const Bytes& d) { return d == expected; }), expected) << i;
}

TEST(ServerFinderTest, ThePublisherAnswersQueriesForItsServersAndIgnoresTheRest)
{
    GroupMember member;
    const Bytes ours = MakeHandshake(UniqueEndpointId());
    const Bytes other = MakeHandshake(UniqueEndpointId());
    FixedPorts ports(ours, 41234);
    CServerPublisherSocket publisher(&ports, "127.0.0.1");
    GroupSender sender;
    // Noise, a query for another server, its own answers, then our query.
    sender.Send(Bytes{1, 2, 3});
    sender.Send(Query(other));
    // Same start as a query but one byte longer. The publisher must not ask about it, and the
    // final count of 2 shows that it did not.
    sender.Send(Concat({Query(ours), Bytes{0}})); // 21 bytes: not a query
    publisher.BroadcastServerPort(other.data(), 1);
    sender.Send(Query(ours));
    const Bytes expected = Answer(ours, 41234);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    Bytes answered;
    // The publisher is driven by hand here: each pass handles one readable query, then checks for
    // our answer with a 1 ms look.
    while (answered.empty() && std::chrono::steady_clock::now() < end) {
        if (IsReadable(publisher.GetDescriptor(), 100))
            publisher.ProcessQuery();
        answered = member.Receive([&](const Bytes& d) { return d == expected; }, 1);
    }
    EXPECT_EQ(answered, expected);
    // Only Query(other) and Query(ours) reach GetServicePort. The noise, the 21-byte datagram and
    // the publisher's own answers do not.
    EXPECT_EQ(ports.asked, 2); // the two 20-byte queries, nothing else
}

class DiscoveryTest : public ::testing::Test
{
protected:
    void Serve()
    {
        server = std::make_unique<CIPC_Server>(handshake.data(), &sink);
    }

    // A fresh endpoint id per case, so a server left by another case or process never answers this
    // handshake.
    const Bytes handshake = MakeHandshake(UniqueEndpointId());
    IIPCEventInterface sink;
    std::unique_ptr<CIPC_Server> server;
};

TEST_F(DiscoveryTest, FindsTheListeningPortOfAServerOfThisProcess)
{
    Serve();
    const unsigned short port = connManager_G.GetServerPort(handshake.data());
    ASSERT_NE(port, 0);
    EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", handshake.data(),
                                            CServerFinder::DEFAULT_SERVER_QUERY_TIMEOUT_IN_MILLIS),
              port);
}

TEST_F(DiscoveryTest, AHandshakeNobodyServesGivesZeroAfterThreeQueries)
{
    Serve(); // this process answers, but not for that text
    const Bytes nobody = MakeHandshake(UniqueEndpointId());
    GroupMember member;
    EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", nobody.data(), 600), 0);
    int queries = 0;
    // The member was in the group before the search began, so it holds every query the finder
    // sent. It drains them with 0 ms waits until none is left.
    while (!member.Receive([&](const Bytes& d) { return d == Query(nobody); }, 0).empty())
        ++queries;
    EXPECT_EQ(queries, 3);
}

TEST_F(DiscoveryTest, ATimeOutOfZeroDoesNotWait)
{
    // No server is started, and a timeout of 0 must give 0 at once.
    EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", handshake.data(), 0), 0);
}

// The test hook that the endpoint tests' rival case relies on.
TEST_F(DiscoveryTest, AWithheldServerGetsNoAnswerUntilTheHookIsCleared)
{
    Serve();
    const Bytes other = MakeHandshake(UniqueEndpointId());
    CIPC_Server otherServer(other.data(), &sink);
    const unsigned short port = connManager_G.GetServerPort(handshake.data());
    const unsigned short otherPort = connManager_G.GetServerPort(other.data());
    ASSERT_NE(port, 0);
    ASSERT_NE(otherPort, 0);
    // Only answers for this handshake are held back. The second server, queried next, must still
    // be found.
    CServerPublisherSocket::WithholdAnswersForTesting(handshake.data());
    EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", handshake.data(), 600), 0);
    EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", other.data(), 4500), otherPort);
    CServerPublisherSocket::WithholdAnswersForTesting(nullptr);
    EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", handshake.data(), 4500), port);
}

TEST_F(DiscoveryTest, AnotherProcessServingTheEndpointAnswers)
{
    const unsigned int id = UniqueEndpointId();
    PeerProcess peer({"serve", std::to_string(id)});
    const unsigned short port = peer.ReadPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", MakeHandshake(id).data(), 4500), port);
}

// Two programs serving the same endpoint answer in a known order.
TEST_F(DiscoveryTest, TheFirstAnswerWins)
{
    // The answerer's ordering puts 1111 in the group before 2222 is sent, so the finder sees 1111
    // first.
    ScriptedAnswerer answerer(handshake, {Answer(handshake, 1111), Answer(handshake, 2222)});
    EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", handshake.data(), 4500), 1111);
    EXPECT_GT(answerer.Stop(), 0);
}

// Only a 22-byte answer with id 101 and the whole handshake text counts. Each
// bad datagram carries a port of its own where an answer's port would be, and
// is followed by the good answer for 4444.
TEST_F(DiscoveryTest, AnswersOfTheWrongSizeIdOrTextAreIgnored)
{
    const Bytes other = MakeHandshake(UniqueEndpointId());
    Bytes nearlyOurs = handshake;
    // Flips the lowest bit of one byte of the text. The result differs from ours in exactly one
    // character.
    nearlyOurs[14] ^= 1;
    const Bytes good = Answer(handshake, 4444);
    const struct {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"one byte too long", Concat({Answer(handshake, 3001), Bytes{0}})},
        {"two bytes too long", Concat({Answer(handshake, 3002), Bytes{0x0B, 0xB9}})},
        {"a full read buffer", Concat({Answer(handshake, 3003), Bytes(1002, 0)})},
        {"longer than the read buffer", Concat({Answer(handshake, 3004), Bytes(1500, 0)})},
        {"one byte too short", Bytes(good.begin(), good.end() - 1)},
        {"the handshake text alone", Concat({BigEndian32(101), handshake})},
        {"the id of a query", Concat({BigEndian32(100), handshake, Bytes{0x0B, 0xBD}})},
        {"an id one too high", Concat({BigEndian32(102), handshake, Bytes{0x0B, 0xBE}})},
        {"id 101 in the low byte only", Concat({Bytes{1, 0, 0, 101}, handshake, Bytes{0x0B, 0xBF}})},
        {"another server's text", Answer(other, 3008)},
        {"one digit off", Answer(nearlyOurs, 3009)},
        {"no NUL after the digits", [&] {
             Bytes d = Answer(handshake, 3010);
             // Byte 19 is the last byte of the text, its NUL. Replacing it leaves a 22-byte
             // datagram with id 101 whose text no longer matches.
             d[19] = '0';
             return d;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new answerer per case sends the bad datagram first and then the good one. Getting 4444
        // means the bad one was passed over, not merely beaten to the finder.
        ScriptedAnswerer answerer(handshake, {c.datagram, good});
        EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", handshake.data(), 4500), 4444);
        EXPECT_GT(answerer.Stop(), 0);
    }
}

// An IPv4 address of this host outside 127.0.0.0/8, or empty.
std::string NonLoopbackAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::string found;
    // Stops at the first IPv4 address found. Entries without an address are skipped.
    for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) != 127) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
            found = text;
        }
    }
    ::freeifaddrs(list);
    return found;
}

// The loopback-only rule needs a sender outside 127.0.0.0/8. As root the case
// runs again in a network of its own, which has one; elsewhere it uses an
// address the host has. True when the case's result is in already.
bool RanInPrivateNetwork()
{
    return RunInPrivateNetwork() != PrivateNetworkRun::Unavailable;
}

const char kNoOutsideAddress[] = "no network namespace of its own can be made here (not root, or "
                                 "not allowed), and this host has no address outside 127.0.0.0/8";

TEST_F(DiscoveryTest, AnswersFromOutsideTheLoopbackNetworkAreIgnored)
{
    // True once the case has run in its own network namespace, and its result stands.
    if (RanInPrivateNetwork())
        return;
    const std::string outside = NonLoopbackAddress();
    if (outside.empty())
        GTEST_SKIP() << kNoOutsideAddress;
    struct Case
    {
        const char* source;
        unsigned short expected;
    } cases[] = {{outside.c_str(), 0}, {"127.0.0.1", 2222}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ScriptedAnswerer answerer(handshake, {Answer(handshake, 2222)}, c.source);
        ASSERT_TRUE(answerer.IsBound());
        // A wait of 900 ms bounds the case for the source whose answer must be ignored.
        EXPECT_EQ(CServerFinder::FindServerPort("127.0.0.1", handshake.data(), 900), c.expected);
        EXPECT_GT(answerer.Stop(), 0);
    }
}

TEST_F(DiscoveryTest, QueriesFromOutsideTheLoopbackNetworkGetNoAnswer)
{
    if (RanInPrivateNetwork())
        return;
    const std::string outside = NonLoopbackAddress();
    if (outside.empty())
        GTEST_SKIP() << kNoOutsideAddress;
    // The member joins before Serve, so it catches the three start-up announcements. Draining them
    // first means any later answer is a reply to these queries.
    GroupMember member;
    Serve();
    const unsigned short port = connManager_G.GetServerPort(handshake.data());
    const Bytes answer = Answer(handshake, port);
    // The publisher announces the new server three times when it starts.
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(member.Receive([&](const Bytes& d) { return d == answer; }).empty());
    struct Case
    {
        const char* source;
        bool answered;
    } cases[] = {{outside.c_str(), false}, {"127.0.0.1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        GroupSender sender(c.source);
        ASSERT_TRUE(sender.IsBound());
        bool answered = false;
        // Up to ten queries, each followed by a 100 ms wait, give the publisher about a second to
        // answer before the source counts as ignored.
        for (int i = 0; i < 10 && !answered; ++i) {
            sender.Send(Query(handshake));
            answered = !member.Receive([&](const Bytes& d) { return d == answer; }, 100).empty();
        }
        EXPECT_EQ(answered, c.answered);
    }
}

} // namespace
