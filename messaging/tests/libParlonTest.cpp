/*
 * Tests the endpoint library. It covers the class-name table and the ids derived from it,
 * registered message numbers, handshake text and the per-endpoint port registry. It also covers
 * posts to peer processes and endpoints built in this process on IIPCServerInterface.
 * RecordingEndpoint stores each delivered message with the thread it came on and whether
 * construction had finished, so tests can check holding before ready, order and teardown.
 * RivalAnswers joins the discovery multicast group and plays another program serving the same
 * endpoint. WithheldAnswers silences this process's own answers, so the rival's answer is the one
 * that comes first.
 */
#include "messaging/libParlon.h"

#include "EndpointTestSupport.h"
#include "OpenDescriptors.h"
#include "PeerProcess.h"
#include "messaging/ConnectionManager.h"
#include "messaging/IPCMessages.h"
#include "messaging/ServerFinder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The whole table, in protocol order: every program of the suite derives the
// same ids from it.
const wchar_t* const kExpectedClassNames[] = {
    L"QWidget", L"QuilloUniqueClass", L"SnapshotUniqueClass", L"PrintCaptureUniqueClass",
    L"PrintCapture2UniqueClass", L"PrintCapture3UniqueClass", L"NORVOScreenKeyboard",
    L"CalibroUniqueClass", L"OcuvoTrackerUniqueClass", L"OcuvoViewUniqueClass",
    L"UpdateOcuvoFirmwareUniqueClass", L"OcuvoFlashWizardUniqueClass", L"PlugmateUniqueClass",
    L"HeedraUniqueClass", L"TandorUniqueClass", L"DisplayInstallerUniqueClass", L"NORVO_HTOOL_6",
    L"MarkerUniqueClass", L"NORVO_POINTER_WINDOW", L"NORVOBoardToolsUniqueClass",
    L"NORVOMeetingRecorder", L"SpotlightUniqueClass", L"ScreenBlindUniqueClass",
    L"MagnifierUniqueClass", L"CalculatorUniqueClass", L"QWidget", L"NORVO Video Player",
    L"HEEDRAPPTToolbarUniqueClass", L"NVLauncherMainDialog", L"KickpadUniqueClass",
    L"NORVOHelpButtonUniqueClass", L"HandheldHubClass", L"BoreloClass", L"PANEL50",
    L"NORVOEntravoUniqueClass",
};
// Ties the expected table to IPC_CLASS_NAME_COUNT, so a row added on only one side stops the build
// instead of failing at run time.
static_assert(sizeof(kExpectedClassNames) / sizeof(kExpectedClassNames[0]) == IPC_CLASS_NAME_COUNT,
              "35 rows");

// Row index r expects id r + 1, but index 25 repeats the name of index 0 and so expects that row's
// id, 1.
TEST(EndpointTable, EveryRowFindsItsOwnIdExceptTheRepeatedQWidget)
{
    for (int row = 0; row < IPC_CLASS_NAME_COUNT; ++row) {
        SCOPED_TRACE(row + 1);
        EXPECT_STREQ(g_classNameArrayIPC[row], kExpectedClassNames[row]);
        // Worked case: index 16 expects 17, which matches the FindWindowCall case for the same
        // name; index 25 expects 1, not 26.
        const HWND expected = row + 1 == 26 ? 1 : static_cast<HWND>(row + 1);
        EXPECT_EQ(FindWindowClassID(kExpectedClassNames[row]), expected);
        // The one-argument FindWindow must give the same id as FindWindowClassID for every row.
        EXPECT_EQ(FindWindow(kExpectedClassNames[row]), expected);
    }
}

// Matching is exact and case-sensitive. Any name that is not equal to a row, and also null or
// empty, gives 1, the same id as the first row.
TEST(EndpointTable, NamesNotInTheTableGiveOne)
{
    const struct {
        const wchar_t* name;
        HWND id;
    } cases[] = {
        {L"NORVOEntravoUniqueClass", 35},
        {L"NORVOBoardToolsUniqueClass", 20},
        {L"NORVO_HTOOL_6", 17},
        {L"norvoentravouniqueclass", 1}, // case matters
        {L"NORVO_htool_6", 1},
        {L"NORVOEntravoUniqueClas", 1},  // a prefix is not the name
        {L"NORVOEntravoUniqueClassX", 1},
        {L" NORVO_HTOOL_6", 1},
        {L"NORVO_MARKER_5", 1},
        {L"", 1},
        {nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? std::wstring(c.name) : std::wstring(L"(null)"));
        EXPECT_EQ(FindWindowClassID(c.name), c.id);
    }
}

// The cases fit 0xC000 plus the sum of each character's code times its 1-based position, taken
// modulo 0x3FFF, with null giving 0. For example, abc gives 97 + 2·98 + 3·99 = 590 = 0x24E, hence
// 0xC24E.
TEST(RegisteredMessageNumber, KnownNames)
{
    // 70000 characters, each with the largest code point, make the weighted sum run far past 32
    // bits.
    const std::wstring longName(70000, static_cast<wchar_t>(0x10FFFF));
    const struct {
        const wchar_t* name;
        unsigned int number;
    } cases[] = {
        {nullptr, 0},
        {L"", 0xC000},
        {L"abc", 0xC24E},
        {L"NV_LOCK_STATE", 0xDBD8},
        {L"NV_TOOLS_LOCK", 0xDC1F},
        {L"HT_EXPAND", 0xCD54},
        {L"LAUNCH_OPTIONS_DIALOG", 0xC564},
        {L"\x00E9", 0xC0E9},         // characters count by their code, not their UTF-8 bytes
        {longName.c_str(), 0xF986}, // the sum wraps at 32 bits before the modulo
    };
    for (const auto& c : cases) {
        // Only the first 24 characters are traced, which keeps the long name's failure message
        // short.
        SCOPED_TRACE(c.name ? std::wstring(c.name).substr(0, 24) : std::wstring(L"(null)"));
        EXPECT_EQ(RegisterIPCMessage(c.name), c.number);
    }
}

// Together these bound every non-null result to the range 0xC000 through 0xFFFE.
TEST(RegisteredMessageNumber, NeverExceedsFFFE)
{
    // 0x3FFE * 1 is the largest remainder: a single character of that code.
    EXPECT_EQ(RegisterIPCMessage(L"\x3FFE"), 0xFFFEu);
    EXPECT_EQ(RegisterIPCMessage(L"\x3FFF"), 0xC000u); // the modulus is 0x3FFF, not 0x4000
}

// The id is written as 15 zero-padded decimal digits and a NUL. For example, 0xFFFFFFFF becomes
// 4294967295 behind five zeros.
TEST(HandshakeText, DigitsAndNul)
{
    const struct {
        HWND id;
        const char* digits;
    } cases[] = {
        {1, "000000000000001"},
        {35, "000000000000035"},
        {0, "000000000000000"},
        {1234567890, "000001234567890"},
        {0xFFFFFFFFu, "000004294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        unsigned char out[IPC_HANDSHAKE_LENGTH + 1];
        // The 0xAA fill shows which bytes were written: the byte after the sixteen must keep it.
        std::memset(out, 0xAA, sizeof(out));
        ConvertHWNDToHandshake(c.id, out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 15), c.digits);
        EXPECT_EQ(out[15], 0);
        EXPECT_EQ(out[16], 0xAA); // exactly 16 bytes written
    }
}

// ---- Port registry and posts, against real peers ----

class PortRegistry : public RegistryFolderTest
{
};

// Entries are keyed by the endpoint's handshake digits, and a missing entry reads as 0. Port 0 is
// written last, so it also checks that a stored 0 reads back as 0.
TEST_F(PortRegistry, WritesAndReadsUnderTheHandshakeDigits)
{
    const HWND id = OwnEndpointId(1);
    const CIPCHandshakeText text = HandshakeOf(id);
    EXPECT_EQ(GetServerPortToPreference(text.data()), 0) << "no entry yet";
    for (unsigned short port : {40000, 1, 65535, 0}) {
        SCOPED_TRACE(port);
        WriteServerPortToPreference(text.data(), port);
        EXPECT_EQ(GetServerPortToPreference(text.data()), port);
        EXPECT_EQ(FileEntry(id).toInt(), port);
    }
    // A null handshake is ignored on write and reads as 0. The file is then left with only the
    // libParlon group and the single key the loop wrote.
    WriteServerPortToPreference(nullptr, 1234);
    EXPECT_EQ(GetServerPortToPreference(nullptr), 0);
    QSettings file(RegistryFile(), QSettings::IniFormat);
    EXPECT_EQ(file.childGroups(), QStringList{"libParlon"});
    EXPECT_EQ(file.allKeys().size(), 1) << "a null handshake writes nothing";
}

// The serving child prints "serving <id> port <n>". The file must begin with the [libParlon] group
// and hold "<15 handshake digits>=<n>".
TEST_F(PortRegistry, AServingPeerRecordsItsBoundPortUnderLibParlon)
{
    const HWND id = OwnEndpointId(2);
    PeerProcess peer({"serve", std::to_string(id)});
    const std::string line = peer.ReadLine();
    const std::string prefix = "serving " + std::to_string(id) + " port ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int port = std::stoi(line.substr(prefix.size()));
    ASSERT_GT(port, 0);

    QFile file(RegistryFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const CIPCHandshakeText handshake = HandshakeOf(id);
    const QByteArray entry = QByteArray(reinterpret_cast<const char*>(handshake.data()), 15) + "="
                             + QByteArray::number(port);
    EXPECT_TRUE(text.startsWith("[libParlon]\n")) << text.constData();
    EXPECT_TRUE(text.contains(entry)) << text.constData();
    EXPECT_EQ(GetServerPortToPreference(handshake.data()), port);
}

// Both PostMessage overloads, by id and by handshake text, must refuse when the recorded port is
// missing or 0, and open nothing while doing so.
TEST_F(PortRegistry, APostToAMissingEntryOpensNothing)
{
    const HWND id = OwnEndpointId(3);
    const CIPCHandshakeText text = HandshakeOf(id);
    int params[] = {3, 4};
    const std::set<int> before = OpenDescriptors();
    EXPECT_FALSE(CIPCClient::PostMessage(id, 0xC000, params, 2));
    WriteServerPortToPreference(text.data(), 0);
    EXPECT_FALSE(CIPCClient::PostMessage(text.data(), 0xC000, params, 2));
    EXPECT_TRUE(NewDescriptors(before).empty());
}

// A port on which nothing listens: bound once, then closed.
unsigned short ClosedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // With sin_port left at 0, bind takes a free ephemeral port, and getsockname reads the chosen
    // number back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        // 0 means no port could be obtained; the caller asserts against it.
        return 0;
    }
    ::close(fd);
    // The port comes back in network byte order.
    return ntohs(address.sin_port);
}

// A refused connection resets the stored entry to 0, in both the read call and the file entry, and
// the failed socket does not stay open.
TEST_F(PortRegistry, APostToAClosedPortRecordsZero)
{
    const HWND id = OwnEndpointId(4);
    const CIPCHandshakeText text = HandshakeOf(id);
    const unsigned short port = ClosedLoopbackPort();
    ASSERT_NE(port, 0);
    WriteServerPortToPreference(text.data(), port);
    const std::set<int> before = OpenDescriptors();
    EXPECT_FALSE(CIPCClient::PostMessage(id, 0xC000, nullptr, 0));
    EXPECT_EQ(GetServerPortToPreference(text.data()), 0);
    EXPECT_EQ(FileEntry(id).toInt(), 0);
    EXPECT_TRUE(NewDescriptors(before).empty()) << "the failed connection is closed";
}

// The wanted endpoint's entry is pointed at a port that serves a different id. The post must fail,
// and only the wrong entry is reset; the served entry keeps its port.
TEST_F(PortRegistry, APostToAServerOfAnotherEndpointRecordsZero)
{
    const HWND served = OwnEndpointId(5);
    const HWND wanted = OwnEndpointId(6);
    PeerProcess peer({"serve", std::to_string(served)});
    ASSERT_EQ(peer.ReadLine().rfind("serving", 0), 0u);
    const CIPCHandshakeText text = HandshakeOf(wanted);
    WriteServerPortToPreference(text.data(), GetServerPortToPreference(HandshakeOf(served).data()));
    ASSERT_NE(GetServerPortToPreference(text.data()), 0);

    int params[] = {1};
    EXPECT_FALSE(CIPCClient::PostMessage(wanted, 0xC001, params, 1));
    EXPECT_EQ(GetServerPortToPreference(text.data()), 0);
    EXPECT_NE(GetServerPortToPreference(HandshakeOf(served).data()), 0) << "the served entry stays";

    // The peer took nothing from the refused connection: the next message is the first.
    EXPECT_TRUE(CIPCClient::PostMessage(served, 0xC002, nullptr, 0));
    EXPECT_EQ(peer.ReadLine(), "message " + std::to_string(0xC002));
}

// Adds nothing to RegistryFolderTest; it only names these tests.
class ParlonPeer : public RegistryFolderTest
{
};

// Every connection takes a descriptor, a silent one too until the server
// drops it: the stand-in program serves with all the descriptors it may have.
TEST_F(ParlonPeer, ServesWithItsSoftDescriptorLimitRaisedToTheHardOne)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    constexpr rlim_t kLowered = 256;
    // At or below 256 the lowered soft limit could not differ from the hard one.
    if (own.rlim_max <= kLowered)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = own;
    lowered.rlim_cur = kLowered;
    // The peer inherits the lowered limit; this process gets its own back at once.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto peer = std::make_unique<PeerProcess>(std::vector<std::string>{"serve", std::to_string(OwnEndpointId(8))});
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_EQ(peer->ReadLine().rfind("serving", 0), 0u);
    rlimit served{};
    // With a null new limit, prlimit only reads the child's current limits.
    ASSERT_EQ(::prlimit(peer->Pid(), RLIMIT_NOFILE, nullptr, &served), 0);
    // Both limits of the child must equal this process's hard limit, so the child raised its soft
    // limit as far as allowed.
    EXPECT_EQ(served.rlim_cur, own.rlim_max);
    EXPECT_EQ(served.rlim_max, own.rlim_max);
}

// The counting starts after a first post, so descriptors opened once for the I/O thread are not
// counted. Each later post must add exactly one open descriptor.
TEST_F(PortRegistry, TwoPostsOpenTwoConnectionsAndEachIsDeliveredOnce)
{
    const HWND id = OwnEndpointId(7);
    PeerProcess peer({"serve", std::to_string(id)});
    ASSERT_EQ(peer.ReadLine().rfind("serving", 0), 0u);
    // The first post starts the I/O thread; count from there.
    ASSERT_TRUE(CIPCClient::PostMessage(id, 0xC000, nullptr, 0));
    EXPECT_EQ(peer.ReadLine(), "message " + std::to_string(0xC000));

    const std::set<int> before = OpenDescriptors();
    int first[] = {3, 4};
    int second[] = {5, -6};
    ASSERT_TRUE(CIPCClient::PostMessage(id, 0xDBD8, first, 2));
    ASSERT_TRUE(CIPCClient::PostMessage(id, 0xDBD9, second, 2));
    EXPECT_EQ(NewDescriptors(before).size(), 2u) << "a connection each, left open by the sender";

    std::multiset<std::string> lines;
    lines.insert(peer.ReadLine());
    lines.insert(peer.ReadLine());
    // 56280 and 56281 are 0xDBD8 and 0xDBD9 in decimal. The lines are compared as a multiset
    // because the two connections may be delivered in either order.
    const std::multiset<std::string> expected = {"message 56280 count 2 3 4", "message 56281 count 2 5 -6"};
    EXPECT_EQ(lines, expected);
    // Once the child's input is closed, the next line read must be empty, so no third line (a
    // duplicate delivery) was printed.
    peer.CloseInput();
    EXPECT_EQ(peer.ReadLine(), "") << "nothing was delivered twice";
    EXPECT_EQ(peer.Wait(), 0);
}

// ---- Endpoints in this process ----

struct Received
{
    unsigned int msg;
    std::vector<int> params;
    int count; // -1000 for the one-argument form
    // Whether the endpoint's constructor had set m_constructed when the message reached Record.
    bool ownerConstructed;
    // True when delivery ran on the thread that constructed the endpoint.
    bool onCallerThread;
};

// An endpoint that records what reaches it. Its construction can be paused
// after the server is registered, to let messages arrive early.
class RecordingEndpoint : public IIPCServerInterface
{
public:
    // The base constructor runs first. duringConstruction runs before m_constructed is set and
    // before ReadyForIPCMessages, so messages sent from inside it arrive while the endpoint is not
    // ready. Passing ready as false leaves the endpoint not ready even after construction.
    explicit RecordingEndpoint(HWND id, const std::function<void(RecordingEndpoint&)>& duringConstruction = {},
                               bool ready = true)
        : IIPCServerInterface(id), m_owner(std::this_thread::get_id())
    {
        if (duringConstruction)
            duringConstruction(*this);
        m_constructed = true;
        if (ready)
            ReadyForIPCMessages();
    }
    // EndIPCServer runs in the derived destructor body, before m_messages and m_lock are
    // destroyed.
    ~RecordingEndpoint() override { EndIPCServer(); }

    void OnIPCMessageReceived(unsigned int msg) override { Record(msg, nullptr, -1000); }
    void OnIPCMessageReceived(unsigned int msg, int* params, int count) override { Record(msg, params, count); }

    using IIPCServerInterface::EndIPCServer;
    using IIPCServerInterface::GetHandshakeString;
    using IIPCServerInterface::HeldIPCMessageCount;
    using IIPCServerInterface::ReadyForIPCMessages;

    // Returns a copy taken under the lock, so a test can read it while the delivering thread
    // appends.
    std::vector<Received> Messages()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }
    size_t Count() { return Messages().size(); }

private:
    // The construction flag and the thread check are sampled on the delivering thread. Parameters
    // are copied only for a non-null pointer with a positive count, otherwise params stays empty.
    void Record(unsigned int msg, int* params, int count)
    {
        Received received{msg, {}, count, m_constructed.load(), std::this_thread::get_id() == m_owner};
        if (params && count > 0)
            received.params.assign(params, params + count);
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(received);
    }

    std::thread::id m_owner;
    // Atomic because the constructor thread writes it and the delivering thread reads it.
    std::atomic<bool> m_constructed{false};
    // Guards m_messages.
    std::mutex m_lock;
    std::vector<Received> m_messages;
};

// Uses EXPECT rather than ASSERT, so on failure it still returns a possibly empty pointer; each
// caller asserts on the result.
CSmartPointer<ConnectedObjectIntf> ConnectedClient(HWND id)
{
    CSmartPointer<ConnectedObjectIntf> client;
    const CIPCHandshakeText text = HandshakeOf(id);
    EXPECT_TRUE(CIPCClient::CreateIPCClient(text.data(), &client));
    return client;
}

// Sends on an existing connection instead of through PostMessage, so several messages share one
// connection and keep its order. Empty params go as a null pointer with count 0.
void Transmit(ConnectedObjectIntf* client, unsigned int msg, std::vector<int> params)
{
    CSmartPointer<MessageIntf> message;
    CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, msg,
                        params.empty() ? nullptr : params.data(), static_cast<int>(params.size()));
    client->TransmitMessage(message);
}

class Endpoint : public RegistryFolderTest
{
};

TEST_F(Endpoint, RecordsTheBoundPortAndReceivesOnTheQueueThread)
{
    const HWND id = OwnEndpointId(1);
    RecordingEndpoint endpoint(id);
    ASSERT_TRUE(endpoint.IsRegistered());
    // The port the connection manager bound for this endpoint must be the one recorded in the
    // registry.
    const unsigned short bound = connManager_G.GetServerPort(endpoint.GetHandshakeString());
    ASSERT_NE(bound, 0);
    EXPECT_EQ(GetServerPortToPreference(HandshakeOf(id).data()), bound);
    EXPECT_EQ(std::memcmp(endpoint.GetHandshakeString(), HandshakeOf(id).data(), IPC_HANDSHAKE_LENGTH), 0);

    int params[] = {1, 0};
    ASSERT_TRUE(CIPCClient::PostMessage(id, 0xC100, params, 2));
    ASSERT_TRUE(CIPCClient::PostMessage(id, 0xC101, nullptr, 0));
    ASSERT_TRUE(WaitFor([&] { return endpoint.Count() == 2; }));
    std::vector<Received> got = endpoint.Messages();
    // The posts are sorted by number before checking because the two posts may arrive in either
    // order.
    std::sort(got.begin(), got.end(), [](const Received& a, const Received& b) { return a.msg < b.msg; });
    EXPECT_EQ(got[0].msg, 0xC100u);
    EXPECT_EQ(got[0].count, 2);
    EXPECT_EQ(got[0].params, (std::vector<int>{1, 0}));
    EXPECT_EQ(got[1].msg, 0xC101u);
    EXPECT_EQ(got[1].count, -1000) << "no parameters: the one-argument form";
    // Delivery must not run on the test's own thread.
    for (const Received& r : got)
        EXPECT_FALSE(r.onCallerThread);
}

// GetHandshakeString(id) returns the same pointer for every id, with that id's text written into
// it. The no-argument form must still return the endpoint's own text after each call.
TEST_F(Endpoint, TheHandshakeOfAnIdGoesIntoTheEndpointsOwnCopy)
{
    const HWND id = OwnEndpointId(1);
    RecordingEndpoint endpoint(id);
    ASSERT_TRUE(endpoint.IsRegistered());
    const unsigned char* own = endpoint.GetHandshakeString(id);
    const HWND ids[] = {1, 35, 0xFFFFFFFFu, id};
    for (HWND other : ids) {
        SCOPED_TRACE(other);
        const unsigned char* text = endpoint.GetHandshakeString(other);
        EXPECT_EQ(text, own) << "not the endpoint's own copy";
        EXPECT_EQ(std::memcmp(text, HandshakeOf(other).data(), IPC_HANDSHAKE_LENGTH), 0);
        // The server's text is a copy of its own: the endpoint stays reachable.
        EXPECT_EQ(std::memcmp(endpoint.GetHandshakeString(), HandshakeOf(id).data(), IPC_HANDSHAKE_LENGTH), 0);
    }
    // The endpoint must still receive posts after its buffer has been overwritten with other ids.
    ASSERT_TRUE(CIPCClient::PostMessage(id, 0xC102, nullptr, 0));
    EXPECT_TRUE(WaitFor([&] { return endpoint.Count() == 1; }));
}

// Another program answering discovery for the same endpoint, as another user's
// or another display's copy of it would: a member of the group from its
// construction on, which answers every query for the endpoint the moment it
// arrives, with that program's port.
class RivalAnswers
{
public:
    // The query is 20 bytes: {0,0,0,100} followed by the 16 handshake bytes. The answer is 22
    // bytes: {0,0,0,101}, the same handshake bytes, then the port big-endian, so port 40000
    // (0x9C40) ends in 0x9C, 0x40.
    RivalAnswers(HWND id, unsigned short port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(35000);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        m_joined = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) == 0;
        ip_mreq membership{};
        ::inet_pton(AF_INET, "225.1.2.34", &membership.imr_multiaddr);
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        m_joined = m_joined
                   && ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) == 0;
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        // A multicast TTL of 0 keeps the answers on this host.
        unsigned char ttl = 0;
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
        // The pipe's read end wakes the thread when the destructor writes to it.
        m_joined = m_joined && ::pipe2(m_stop, O_CLOEXEC) == 0;

        unsigned char query[20] = {0, 0, 0, 100};
        ConvertHWNDToHandshake(id, query + 4);
        unsigned char answer[22] = {0, 0, 0, 101};
        std::memcpy(answer + 4, query + 4, 16);
        answer[20] = static_cast<unsigned char>(port >> 8);
        answer[21] = static_cast<unsigned char>(port & 0xFF);
        // Without membership no thread starts, and Joined reports false for the test to assert on.
        if (!m_joined)
            return;
        m_thread = std::thread([this, query, answer] {
            sockaddr_in group{};
            group.sin_family = AF_INET;
            group.sin_port = htons(35000);
            ::inet_pton(AF_INET, "225.1.2.34", &group.sin_addr);
            pollfd waits[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            while (::poll(waits, 2, -1) > 0 && !(waits[1].revents & POLLIN)) {
                unsigned char datagram[64];
                const ssize_t n = ::recv(m_fd, datagram, sizeof(datagram), 0);
                // Any 22-byte datagram whose first 20 bytes match an answer for this endpoint
                // counts, whoever sent it; only the first port seen is kept.
                if (n == sizeof(answer) && std::memcmp(datagram, answer, 20) == 0 && m_firstAnswer == 0)
                    m_firstAnswer = static_cast<unsigned short>((datagram[20] << 8) | datagram[21]);
                // Only an exact query is answered; answers and other traffic are skipped after the
                // check above.
                if (n != sizeof(query) || std::memcmp(datagram, query, sizeof(query)) != 0)
                    continue;
                ::sendto(m_fd, answer, sizeof(answer), 0, reinterpret_cast<const sockaddr*>(&group),
                         sizeof(group));
            }
        });
    }
    // The stop byte ends the poll loop, and the join comes before the descriptors are closed so
    // the thread never polls a closed one.
    ~RivalAnswers()
    {
        if (m_thread.joinable()) {
            const char stop = 1;
            (void)!::write(m_stop[1], &stop, 1);
            m_thread.join();
        }
        for (int fd : {m_fd, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    bool Joined() const { return m_joined; }
    // The port of the first answer for the endpoint that the group carried
    // (whoever sent it), or 0.
    unsigned short FirstAnswer() const { return m_firstAnswer.load(); }

private:
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    bool m_joined = false;
    // Atomic because the answering thread writes it while the test polls it.
    std::atomic<unsigned short> m_firstAnswer{0};
    std::thread m_thread;
};

// While it lives, this process's publisher neither answers nor announces the
// endpoint.
class WithheldAnswers
{
public:
    // Passing nullptr on destruction ends the withholding.
    explicit WithheldAnswers(HWND id) { CServerPublisherSocket::WithholdAnswersForTesting(HandshakeOf(id).data()); }
    ~WithheldAnswers() { CServerPublisherSocket::WithholdAnswersForTesting(nullptr); }
    WithheldAnswers(const WithheldAnswers&) = delete;
    WithheldAnswers& operator=(const WithheldAnswers&) = delete;
};

// This process would answer the query for its own new endpoint too, and its
// answer may come first. The case under test is the one where the rival's
// answer came first, so this process's answers are withheld during the
// registration: an endpoint that recorded its lookup's first answer would
// record the rival's port.
TEST_F(Endpoint, RecordsItsOwnPortWhenAnotherProcessServesTheSameEndpoint)
{
    const HWND id = OwnEndpointId(2);
    PeerProcess peer({"serve", std::to_string(id)});
    const std::string line = peer.ReadLine();
    ASSERT_EQ(line.rfind("serving", 0), 0u) << line;
    // The port is taken from the last word of the child's "serving" line.
    const int peerPort = std::stoi(line.substr(line.rfind(' ') + 1));

    // The rival joins before the endpoint is built, so it is already listening when this
    // registration sends its query.
    RivalAnswers rival(id, static_cast<unsigned short>(peerPort));
    ASSERT_TRUE(rival.Joined());
    std::unique_ptr<RecordingEndpoint> endpoint;
    {
        // Answers are withheld only while the endpoint is being constructed.
        const WithheldAnswers withheld(id);
        endpoint = std::make_unique<RecordingEndpoint>(id);
    }
    // Every member of the group gets its datagrams in one order.
    ASSERT_TRUE(WaitFor([&] { return rival.FirstAnswer() != 0; }));
    ASSERT_EQ(rival.FirstAnswer(), peerPort) << "an answer of this process came first";
    ASSERT_TRUE(endpoint->IsRegistered());
    const unsigned short bound = connManager_G.GetServerPort(endpoint->GetHandshakeString());
    // The endpoint must have bound its own port and recorded that one, not the rival's port.
    EXPECT_NE(bound, peerPort);
    EXPECT_EQ(GetServerPortToPreference(HandshakeOf(id).data()), bound);

    ASSERT_TRUE(CIPCClient::PostMessage(id, 0xC200, nullptr, 0));
    EXPECT_TRUE(WaitFor([&] { return endpoint->Count() == 1; }));
    peer.CloseInput();
    // An empty line after closing the child's input means the post reached this process's endpoint
    // and not the child.
    EXPECT_EQ(peer.ReadLine(), "") << "the peer received nothing";
}

TEST_F(Endpoint, AFailedRegistrationLeavesTheOwnerRunningWithoutAnEntry)
{
    // The server table holds 50; the 51st registration fails.
    std::vector<std::unique_ptr<CIPCServer>> servers;
    IIPCEventInterface sink;
    for (int k = 0; k < 50; ++k) {
        // Ids spaced 1000 apart from OwnEndpointId(0) fill the table.
        servers.push_back(std::make_unique<CIPCServer>(OwnEndpointId(0) + 1000u * (k + 1), &sink));
        ASSERT_TRUE(servers.back()->IsRegistered()) << k;
    }
    const HWND id = OwnEndpointId(3);
    std::unique_ptr<RecordingEndpoint> endpoint;
    // A failed registration must not throw; the endpoint simply reports that it is not registered.
    ASSERT_NO_THROW(endpoint = std::make_unique<RecordingEndpoint>(id));
    EXPECT_FALSE(endpoint->IsRegistered());
    EXPECT_FALSE(FileEntry(id).isValid()) << "nothing is recorded for it";
    EXPECT_FALSE(CIPCClient::PostMessage(id, 0xC000, nullptr, 0));

    // A CIPCServer built directly fails in the same way and records no entry.
    CIPCServer holder(OwnEndpointId(4), &sink);
    EXPECT_FALSE(holder.IsRegistered());
    EXPECT_FALSE(FileEntry(OwnEndpointId(4)).isValid());

    // Room again: a new endpoint registers.
    servers.pop_back();
    // One server has been destroyed just before this, so there is a free slot again.
    RecordingEndpoint later(OwnEndpointId(5));
    EXPECT_TRUE(later.IsRegistered());
}

// Messages sent during construction are held until ReadyForIPCMessages. They are then delivered in
// order, before a message sent after construction, and only once the construction flag is set.
TEST_F(Endpoint, MessagesDuringConstructionWaitForReadyAndKeepTheirOrder)
{
    const HWND id = OwnEndpointId(6);
    CSmartPointer<ConnectedObjectIntf> client;
    RecordingEndpoint endpoint(id, [&](RecordingEndpoint& self) {
        client = ConnectedClient(id);
        ASSERT_TRUE(client);
        Transmit(client, 0xC301, {1});
        Transmit(client, 0xC302, {});
        // Waits until both messages are held, so none of them is delivered early.
        ASSERT_TRUE(WaitFor([&] { return self.HeldIPCMessageCount() == 2; }));
        EXPECT_EQ(self.Count(), 0u);
    });
    Transmit(client, 0xC303, {3, 4});
    ASSERT_TRUE(WaitFor([&] { return endpoint.Count() == 3; }));
    const std::vector<Received> got = endpoint.Messages();
    EXPECT_EQ(got[0].msg, 0xC301u);
    EXPECT_EQ(got[0].params, std::vector<int>{1});
    EXPECT_EQ(got[1].msg, 0xC302u);
    EXPECT_EQ(got[1].count, -1000);
    EXPECT_EQ(got[2].msg, 0xC303u);
    for (const Received& r : got) {
        EXPECT_TRUE(r.ownerConstructed);
        EXPECT_FALSE(r.onCallerThread);
    }
    // Delivery empties the held queue.
    EXPECT_EQ(endpoint.HeldIPCMessageCount(), 0);
}

TEST_F(Endpoint, AfterEndNothingIsDelivered)
{
    const HWND id = OwnEndpointId(7);
    RecordingEndpoint endpoint(id);
    CSmartPointer<ConnectedObjectIntf> client = ConnectedClient(id);
    ASSERT_TRUE(client);
    Transmit(client, 0xC401, {});
    ASSERT_TRUE(WaitFor([&] { return endpoint.Count() == 1; }));

    // After the end the endpoint is unregistered. A message on the old connection is not
    // delivered, the client sees the disconnect, and new posts fail.
    endpoint.EndIPCServer();
    EXPECT_FALSE(endpoint.IsRegistered());
    Transmit(client, 0xC402, {}); // on the earlier connection
    // The endpoint closed its side: the client hears of it.
    EXPECT_TRUE(WaitFor([&] { return !client->IsConnected(); }));
    EXPECT_EQ(endpoint.Count(), 1u);
    EXPECT_FALSE(CIPCClient::PostMessage(id, 0xC403, nullptr, 0)) << "no longer listening";
    EXPECT_EQ(endpoint.Count(), 1u);
    endpoint.EndIPCServer(); // again: nothing to undo
}

// The endpoint is built not ready, so its one message stays held. Ending it before
// ReadyForIPCMessages must drop that message rather than deliver it late.
TEST_F(Endpoint, HeldMessagesAreDroppedWhenTheOwnerEndsBeforeReady)
{
    const HWND id = OwnEndpointId(8);
    RecordingEndpoint endpoint(id, [&](RecordingEndpoint& self) {
        CSmartPointer<ConnectedObjectIntf> client = ConnectedClient(id);
        ASSERT_TRUE(client);
        Transmit(client, 0xC501, {});
        ASSERT_TRUE(WaitFor([&] { return self.HeldIPCMessageCount() == 1; }));
    }, false);
    endpoint.EndIPCServer();
    endpoint.ReadyForIPCMessages();

    // Anything the queue thread had for the first endpoint comes before this.
    RecordingEndpoint marker(OwnEndpointId(9));
    ASSERT_TRUE(CIPCClient::PostMessage(OwnEndpointId(9), 0xC502, nullptr, 0));
    ASSERT_TRUE(WaitFor([&] { return marker.Count() == 1; }));
    EXPECT_EQ(endpoint.Count(), 0u);
}

TEST_F(Endpoint, ASentRequestIsAcknowledged)
{
    const HWND id = OwnEndpointId(1);
    RecordingEndpoint endpoint(id);
    int params[] = {9};
    // The count is checked with no WaitFor, because a send returns only after acknowledgement and
    // the existing message ties that to the sink having returned.
    EXPECT_TRUE(CIPCClient::SendMessage(HandshakeOf(id).data(), 0xC600, params, 1, 5000));
    EXPECT_TRUE(CIPCClient::SendMessageTimeout(id, 0xC601, 5000, nullptr, 0, 0));
    ASSERT_EQ(endpoint.Count(), 2u) << "acknowledged after the sink returned";
    EXPECT_EQ(endpoint.Messages()[0].params, std::vector<int>{9});
    // Fails when nothing serves the id, using the default timeout.
    EXPECT_FALSE(CIPCClient::SendMessage(OwnEndpointId(2), 0xC600, params, 1)) << "not running";
}

} // namespace
