// The messaging library against raw loopback TCP doing the same work, between
// this process and two peers (copies of this program): one served by the
// library, one by plain sockets.
//
//   (a) a blocking request (0x401) and its acknowledgement (0x402) on one
//       connection, against a raw ping-pong of the same frames;
//   (b) posted messages (0x400, two parameters) on one connection, a block
//       of them closed by one blocking request, against one send per frame
//       closed by one raw ping-pong, to a raw peer that drains its socket (one
//       recv, frames cut from it);
//   (c) one post on a new connection: connect, handshake, then registration
//       and message in one write (the client's first message, as
//       PostMessage sends it), counted once the peer reports receipt,
//       against a raw client that connects, reads the greeting, sends
//       registration and message in one write and waits for the same report;
//   (d) one whole PostMessage (port registry read and all of (c)), against
//       the raw client of (c) sending the same message.
//
// Each figure is the median of alternating pairs of blocks (AlternatingPairs),
// in two placements, as loopback latency depends on them more than on
// anything else: placement 0 pins this process and the peers (every thread)
// to one CPU, placement 1 puts the peers on another CPU.
//
// The peers close every connection once its notice has arrived, since the
// posting side never closes one; so connections end through the library's
// normal path, and descriptors and threads do not pile up over the run (the
// table shows their counts after each figure).
//
// --only=work|baseline with --operations=N runs one side with a fixed count,
// so that a tracer's counts over two counts give a side's system calls and
// context switches per operation.

#include "AlternatingPairs.h"
#include "messaging/ConnectionManager.h"
#include "messaging/IPCMessages.h"
#include "messaging/IPCObjects.h"
#include "messaging/WindowMessage.h"
#include "portability/SettingsFileValues.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned long kEndpointId = 4242;
// Posts of this msg are reported by the peers, one byte on their standard
// output each, and then their connection is closed.
constexpr unsigned int kNoticeMsg = 9;
// How long a notice or acknowledgement may take before the figure fails: far
// beyond any loaded machine's delay, short of hanging the run.
constexpr int kNoticeTimeoutMs = 10000;

using Bytes = std::vector<unsigned char>;

void HandshakeOf(unsigned long id, unsigned char* out)
{
    for (int i = 14; i >= 0; --i) {
        out[i] = static_cast<unsigned char>('0' + id % 10);
        id /= 10;
    }
    out[15] = 0;
}

void PutBigEndian(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

uint32_t GetBigEndian(const unsigned char* at)
{
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
}

void Append(Bytes* out, uint32_t value)
{
    out->resize(out->size() + 4);
    PutBigEndian(out->data() + out->size() - 4, value);
}

// The frames as the library writes them: a length, then the body's message
// id, type (1 posted, 2 request, 3 response) and, for the blocking ones, the
// blocking id.
void AppendRegistration(Bytes* out)
{
    Append(out, 9);
    Append(out, 1);
    out->push_back(1);
    Append(out, 1); // the registration id CIPC_Client sends
}

void AppendPost(Bytes* out, uint32_t msg, std::initializer_list<int> params)
{
    Append(out, static_cast<uint32_t>(13 + 4 * params.size()));
    Append(out, 0x400);
    out->push_back(1);
    Append(out, msg);
    Append(out, static_cast<uint32_t>(params.size()));
    for (int param : params)
        Append(out, static_cast<uint32_t>(param));
}

// A 0x401 request for msg 7 without parameters; its blocking id is at
// kRequestIdOffset.
constexpr size_t kRequestIdOffset = 9;
Bytes RequestFrame()
{
    Bytes frame;
    Append(&frame, 17);
    Append(&frame, 0x401);
    frame.push_back(2);
    Append(&frame, 0);
    Append(&frame, 7);
    Append(&frame, 0);
    return frame;
}
constexpr size_t kAckSize = 4 + 13;

bool ReadAll(int fd, unsigned char* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::recv(fd, buffer + done, length - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::send(fd, buffer + done, length - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Connected with TCP_NODELAY, as the library's clients and servers are.
int ConnectTo(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Cuts the whole frames from data: acknowledges each blocking request into
// *replies, reports each notice. *used is the length of the frames cut; true
// once a notice has come (what follows it is not read).
bool CutFrames(const unsigned char* data, size_t length, size_t maxFrame, size_t* used, Bytes* replies)
{
    size_t at = 0;
    while (length - at >= 4) {
        const uint32_t size = GetBigEndian(data + at);
        if (size > maxFrame - 4)
            ::_exit(1); // no frame of this benchmark is so long
        if (length - at - 4 < size)
            break;
        const unsigned char* body = data + at + 4;
        at += 4 + size;
        if (size < 9)
            continue;
        const uint32_t id = GetBigEndian(body);
        if (id == 0x400 && body[4] == 1 && GetBigEndian(body + 5) == kNoticeMsg) {
            (void)!::write(STDOUT_FILENO, "n", 1);
            *used = at;
            return true;
        }
        if (id == 0x401 && body[4] == 2) {
            replies->resize(replies->size() + kAckSize);
            unsigned char* ack = replies->data() + replies->size() - kAckSize;
            PutBigEndian(ack, 13);
            PutBigEndian(ack + 4, 0x402);
            ack[8] = 3;
            std::memcpy(ack + 9, body + 5, 4); // the blocking id
            PutBigEndian(ack + 13, CIPCMessageConstants::IPC_ACK_VALUE);
        }
    }
    *used = at;
    return false;
}

// The raw peer: greets every connection as the library's server does; reads
// what a readable socket holds in one recv and cuts the frames from it; closes
// a connection once its notice has come.
[[noreturn]] void RunRawPeer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, SOMAXCONN); // a full backlog drops connects: the baseline would wait 1 s
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    unsigned char greeting[16];
    HandshakeOf(kEndpointId, greeting);
    std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    std::vector<Bytes> partial(2); // by connection: the start of a frame not yet whole
    Bytes buffer(64 * 1024);
    Bytes replies;
    for (;;) {
        ::poll(fds.data(), fds.size(), -1);
        if (fds[0].revents)
            ::_exit(0);
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                WriteAll(fd, greeting, sizeof(greeting));
                fds.push_back({fd, POLLIN, 0});
                partial.emplace_back();
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const size_t kept = partial[i].size();
            std::memcpy(buffer.data(), partial[i].data(), kept);
            const ssize_t n = ::recv(fds[i].fd, buffer.data() + kept, buffer.size() - kept, 0);
            size_t used = 0;
            replies.clear();
            const bool close = n <= 0
                               || CutFrames(buffer.data(), kept + static_cast<size_t>(n), buffer.size(),
                                            &used, &replies);
            if (!replies.empty())
                WriteAll(fds[i].fd, replies.data(), replies.size());
            if (close) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
                partial.erase(partial.begin() + static_cast<long>(i));
                --i;
                continue;
            }
            partial[i].assign(buffer.data() + used, buffer.data() + kept + static_cast<size_t>(n));
        }
    }
}

// The library peer's end of a connection: a stub that is its own sink, and
// that ends its connection once it has reported a notice, as the raw peer
// does. The stub lock is recursive, so removing the connection from inside
// the delivery does not wait for it.
class NoticeStub : public IIPCEventInterface, public CIPC_ClientStub
{
public:
    static void Create(CSmartPointer<ConnectedObjectIntf>* out) { *out = new NoticeStub(); }

    void OnIPCMessageReceived(unsigned int msg) override { Notice(msg); }
    void OnIPCMessageReceived(unsigned int msg, int*, int) override { Notice(msg); }

private:
    NoticeStub() : CIPC_ClientStub(this) {}

    // On the incoming-message queue thread.
    void Notice(unsigned int msg)
    {
        if (msg != kNoticeMsg)
            return;
        (void)!::write(STDOUT_FILENO, "n", 1);
        CSmartPointer<ConnectedObjectIntf> self(this); // removal lets go of the connection's reference
        connManager_G.RemoveConnection(this);
    }
};

// The library peer's server: every client it accepts gets a NoticeStub.
class NoticeServer : public CIPC_Server
{
public:
    explicit NoticeServer(const unsigned char* handshake)
        : CIPC_Server(handshake, nullptr, DeferStart)
    {
        StartIPCServer();
    }
    ~NoticeServer() override { EndIPCServer(); }

    // On the listening thread.
    void OnCreateClientStub(int registrationId, CSmartPointer<ConnectedObjectIntf>* out) override
    {
        (void)registrationId;
        NoticeStub::Create(out);
    }
};

[[noreturn]] void RunLibraryPeer()
{
    unsigned char handshake[16];
    HandshakeOf(kEndpointId, handshake);
    NoticeServer server(handshake);
    std::printf("%u\n", connManager_G.GetServerPort(handshake));
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::_exit(0);
}

// A peer process, ended when its standard input closes.
class Peer
{
public:
    explicit Peer(const char* mode)
    {
        // Close-on-exec, so that neither peer holds the other's pipes open.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char self[] = "/proc/self/exe";
        std::string modeText = mode;
        char* argv[] = {self, modeText.data(), nullptr};
        if (posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_input = in[1];
        m_output = out[0];
        char line[32] = {};
        size_t done = 0;
        while (done < sizeof(line) - 1 && ::read(m_output, line + done, 1) == 1 && line[done] != '\n')
            ++done;
        m_port = static_cast<unsigned short>(std::atoi(line));
    }

    ~Peer()
    {
        ::close(m_input);
        ::close(m_output);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t pid() const { return m_pid; }
    // 0 when the peer did not start.
    unsigned short port() const { return m_port; }

    // Waits for the report of one notice; false when it does not come.
    bool WaitForNotice()
    {
        pollfd ready{m_output, POLLIN, 0};
        char byte;
        return ::poll(&ready, 1, kNoticeTimeoutMs) == 1 && ::read(m_output, &byte, 1) == 1;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1; // the port line, then one byte for every notice
    unsigned short m_port = 0;
};

struct Peers
{
    Peer raw{"--raw-peer"};
    Peer library{"--library-peer"};
};

// The CPUs this run may use; the first two are the placements' CPUs.
const std::vector<int>& Cpus()
{
    static const std::vector<int> cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        std::vector<int> allowed;
        if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &set))
                    allowed.push_back(cpu);
            }
        }
        return allowed;
    }();
    return cpus;
}

// Pins every thread of the process to the CPU; threads made later inherit it
// from the thread that makes them.
void PinProcess(pid_t pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ::sched_setaffinity(static_cast<pid_t>(std::atoi(entry->d_name)), sizeof(set), &set);
    }
    ::closedir(dir);
}

bool CanPlace(int placement)
{
    return Cpus().size() >= (placement == 1 ? 2u : 1u);
}

// 0: this process and the peers on one CPU; 1: the peers on another CPU.
void Place(const Peers& peers, int placement)
{
    const int own = Cpus()[0];
    const int others = placement == 1 ? Cpus()[1] : own;
    PinProcess(::getpid(), own);
    PinProcess(peers.raw.pid(), others);
    PinProcess(peers.library.pid(), others);
}

int CountEntries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

struct Usage
{
    int descriptors = 0;
    int threads = 0;
};

Usage UsageOf(pid_t pid)
{
    const std::string root = "/proc/" + std::to_string(pid);
    return {CountEntries(root + "/fd"), CountEntries(root + "/task")};
}

// This process's counts once they are back to the start's, or after 2 s: the
// library's client ends of the last posts close on their I/O thread, a moment
// after the peer has closed its end.
Usage SettledUsage(const Usage& start)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const Usage now = UsageOf(::getpid());
        if ((now.descriptors <= start.descriptors && now.threads <= start.threads)
            || std::chrono::steady_clock::now() > deadline)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A raw descriptor, closed at the end of its scope.
struct RawSocket
{
    int fd;
    explicit RawSocket(int descriptor) : fd(descriptor) {}
    ~RawSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
};

// A raw connection set up as a library client's is: greeting read and
// checked, registration sent.
int RawConnection(unsigned short port)
{
    const int fd = ConnectTo(port);
    if (fd < 0)
        return -1;
    unsigned char greeting[16], expected[16];
    HandshakeOf(kEndpointId, expected);
    Bytes registration;
    AppendRegistration(&registration);
    if (!ReadAll(fd, greeting, sizeof(greeting)) || std::memcmp(greeting, expected, sizeof(greeting)) != 0
        || !WriteAll(fd, registration.data(), registration.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// With a first message, that message goes out with the registration, in one
// write, as PostMessage sends it.
CSmartPointer<ConnectedObjectIntf> ConnectClient(unsigned short port, MessageIntf* firstMessage = nullptr)
{
    unsigned char handshake[16];
    HandshakeOf(kEndpointId, handshake);
    CSmartPointer<ConnectedObjectIntf> client;
    CIPC_Client::Create(&client);
    if (!connManager_G.ConnectClientObject(client, "127.0.0.1", port, handshake, true, firstMessage))
        client = nullptr;
    return client;
}

bool BlockingRequest(ConnectedObjectIntf* client)
{
    CSmartPointer<MessageIntf> request;
    CIPCACKRequestMessage::Create(&request, 0x401, 0x402, 7, nullptr, 0);
    CSmartPointer<MessageBufferIntf> response;
    client->TransmitBlockingMessage(request, &response, kNoticeTimeoutMs);
    return response.Get() != nullptr;
}

bool RawPingPong(int fd, Bytes* request, uint32_t blockingId)
{
    PutBigEndian(request->data() + kRequestIdOffset, blockingId);
    unsigned char ack[kAckSize];
    return WriteAll(fd, request->data(), request->size()) && ReadAll(fd, ack, sizeof(ack));
}

// Connect, greeting, registration and message in one send, and the peer's
// report: what an ideal client of one post does.
bool RawPost(Peer& peer, const Bytes& opening)
{
    RawSocket socket(ConnectTo(peer.port()));
    unsigned char greeting[16];
    return socket.fd >= 0 && ReadAll(socket.fd, greeting, sizeof(greeting))
           && WriteAll(socket.fd, opening.data(), opening.size()) && peer.WaitForNotice();
}

// The raw side of (c) and (d): a new connection for each post.
PairedBlock RawPosts(Peers& peers, const Bytes& opening)
{
    return repeatedBlock([&peers, &opening] { return RawPost(peers.raw, opening); });
}

PairedFigure BlockingRoundTrips(Peers& peers, const PairedOptions& options)
{
    CSmartPointer<ConnectedObjectIntf> client = ConnectClient(peers.library.port());
    RawSocket raw(RawConnection(peers.raw.port()));
    if (!client || raw.fd < 0)
        return {};
    Bytes request = RequestFrame();
    uint32_t blockingId = 0;
    const PairedFigure figure =
        runAlternatingPairs(repeatedBlock([&] { return BlockingRequest(client); }),
                            repeatedBlock([&] { return RawPingPong(raw.fd, &request, ++blockingId); }), options);
    connManager_G.RemoveConnection(client);
    return figure;
}

PairedFigure PostedMessages(Peers& peers, const PairedOptions& options)
{
    CSmartPointer<ConnectedObjectIntf> client = ConnectClient(peers.library.port());
    RawSocket raw(RawConnection(peers.raw.port()));
    if (!client || raw.fd < 0)
        return {};
    Bytes post;
    AppendPost(&post, 7, {3, 4});
    Bytes request = RequestFrame();
    uint32_t blockingId = 0;
    int params[2] = {3, 4};
    // Delivered in order: each block ends once its last post has arrived.
    const PairedFigure figure = runAlternatingPairs(
        [&](long operations) {
            for (long i = 0; i < operations; ++i) {
                CSmartPointer<MessageIntf> message;
                CIPCMessage::Create(&message, 0x400, 7, params, 2);
                client->TransmitMessage(message);
            }
            return BlockingRequest(client);
        },
        [&](long operations) {
            for (long i = 0; i < operations; ++i) {
                if (!WriteAll(raw.fd, post.data(), post.size()))
                    return false;
            }
            return RawPingPong(raw.fd, &request, ++blockingId);
        },
        options);
    connManager_G.RemoveConnection(client);
    return figure;
}

PairedFigure OnePosts(Peers& peers, const PairedOptions& options)
{
    // One connection stays open, as a process's earlier posts do, so that the
    // library's I/O thread lives on between posts.
    CSmartPointer<ConnectedObjectIntf> keeper = ConnectClient(peers.library.port());
    if (!keeper)
        return {};
    Bytes opening;
    AppendRegistration(&opening);
    AppendPost(&opening, kNoticeMsg, {});
    const auto post = [&] {
        CSmartPointer<MessageIntf> message;
        CIPCMessage::Create(&message, 0x400, kNoticeMsg, nullptr, 0);
        return ConnectClient(peers.library.port(), message) && peers.library.WaitForNotice();
    };
    const PairedFigure figure = runAlternatingPairs(repeatedBlock(post), RawPosts(peers, opening), options);
    connManager_G.RemoveConnection(keeper);
    return figure;
}

PairedFigure WholePostMessages(Peers& peers, const PairedOptions& options)
{
    CSmartPointer<ConnectedObjectIntf> keeper = ConnectClient(peers.library.port()); // as in (c)
    if (!keeper)
        return {};
    Bytes opening;
    AppendRegistration(&opening);
    AppendPost(&opening, kNoticeMsg, {3, 4});
    const auto post = [&] {
        return PostMessage(static_cast<HWND>(kEndpointId), kNoticeMsg, 3, 4) == 1 && peers.library.WaitForNotice();
    };
    const PairedFigure figure = runAlternatingPairs(repeatedBlock(post), RawPosts(peers, opening), options);
    connManager_G.RemoveConnection(keeper);
    return figure;
}

struct Figure
{
    const char* name; // for --benchmark_filter, with "/placement:<n>"
    const char* title;
    double aims[2]; // the aims for the ratio, by placement
    bool needsSettledRegistry;
    PairedFigure (*run)(Peers&, const PairedOptions&);
};

const Figure kFigures[] = {
    {"a_BlockingRoundTrip", "(a) blocking round trip 0x401/0x402", {2.5, 1.3}, false, BlockingRoundTrips},
    {"b_PostedMessages", "(b) posted messages, 25 bytes each", {1.25, 1.25}, false, PostedMessages},
    {"c_OnePost", "(c) one post on a new connection", {1.5, 1.5}, false, OnePosts},
    {"d_PostMessage", "(d) whole PostMessage", {2, 2}, true, WholePostMessages},
};

std::string TimeText(double seconds)
{
    char text[32];
    if (seconds <= 0)
        return "-";
    if (seconds < 1e-6)
        std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
    else if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

void PrintLegend(const PairedOptions& options, const Usage& start)
{
    const int own = Cpus().empty() ? -1 : Cpus()[0];
    const int other = Cpus().size() < 2 ? -1 : Cpus()[1];
    std::printf(
        "The messaging library (\"library\") against raw loopback TCP doing the same work (\"raw\"):\n"
        "  (a) TransmitBlockingMessage on one connection / write the request, read the ack\n"
        "  (b) TransmitMessage per post, a block closed by one blocking request / one send per\n"
        "      frame, then one ping-pong; the raw peer drains its socket (one recv, frames cut)\n"
        "  (c) connect, handshake, registration and post in one write (a first message) / the same\n"
        "      raw: connect, greeting, one send; either counted once the peer reports receipt\n"
        "  (d) PostMessage (port registry read, then as (c)) / as (c), same 25-byte message\n"
        "Each row: %d pairs, each one block of library work and one block of the same raw work\n"
        "(alternately first), a raw block lasting about %.3g ms. ratio: the median of the pairs'\n"
        "library time / raw time, its quartiles in brackets; library/op and raw/op: the median\n"
        "time per operation of each side's blocks. placement 0: this process and both peers on\n"
        "CPU %d; placement 1: this process on CPU %d, the peers on CPU %d. fds/thr: this process's\n"
        "descriptors and threads after the row (%d and %d at the start).\n\n",
        options.pairs, options.blockSeconds * 1e3, own, own, other, start.descriptors, start.threads);
    std::printf("%-37s %-9s %9s %11s %11s %7s %13s %6s %8s\n", "figure", "placement", "ops/block",
                "library/op", "raw/op", "ratio", "(quartiles)", "aim", "fds/thr");
}

void PrintRow(const Figure& figure, int placement, const PairedFigure& result, const Usage& usage)
{
    const char* where = placement == 0 ? "0: 1 CPU" : "1: 2 CPUs";
    char ratio[16] = "-", quartiles[32] = "", aim[16], counts[32];
    if (result.ratio > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2fx", result.ratio);
        std::snprintf(quartiles, sizeof quartiles, "(%.2f-%.2f)", result.ratioLow, result.ratioHigh);
    }
    std::snprintf(aim, sizeof aim, "%.4gx", figure.aims[placement]);
    std::snprintf(counts, sizeof counts, "%d/%d", usage.descriptors, usage.threads);
    if (!result.ok) {
        std::printf("%-37s %-9s %s\n", figure.title, where, "failed");
        return;
    }
    std::printf("%-37s %-9s %9ld %11s %11s %7s %13s %6s %8s\n", figure.title, where, result.operations,
                TimeText(result.workSeconds).c_str(), TimeText(result.baselineSeconds).c_str(), ratio,
                quartiles, aim, counts);
    std::fflush(stdout);
}

void PrintUsage(FILE* to)
{
    std::fprintf(to,
                 "usage: bench_messaging [option...]\n"
                 "The figures are named a_BlockingRoundTrip, b_PostedMessages, c_OnePost and\n"
                 "d_PostMessage, each with /placement:0 and /placement:1; \"work\" is the library's\n"
                 "side, \"baseline\" the raw one.\n%s",
                 pairedOptionsUsage().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--raw-peer") == 0)
        RunRawPeer();
    if (argc == 2 && std::strcmp(argv[1], "--library-peer") == 0)
        RunLibraryPeer();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    PairedOptions options;
    std::string error;
    if (!parsePairedOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "bench_messaging: %s\n", error.c_str());
        PrintUsage(stderr);
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // A port registry of this run's own.
    QTemporaryDir registry;
    if (!registry.isValid())
        return 1;
    ::setenv("XDG_CONFIG_HOME", registry.path().toLocal8Bit().constData(), 1);
    Peers peers;
    if (!peers.raw.port() || !peers.library.port()) {
        std::fprintf(stderr, "bench_messaging: a peer did not start\n");
        return 1;
    }
    unsigned char handshake[16];
    HandshakeOf(kEndpointId, handshake);
    WriteServerPortToPreference(handshake, peers.library.port());
    // The settings store reads a file changed in the last few seconds again
    // at every read; (d) is of a registry that has settled.
    const auto settled = std::chrono::steady_clock::now()
                         + std::chrono::seconds(CSettingsFileValues::kSettledSeconds + 1);

    const Usage start = UsageOf(::getpid());
    const Usage peersStart[2] = {UsageOf(peers.library.pid()), UsageOf(peers.raw.pid())};
    PrintLegend(options, start);
    bool failed = false;
    for (const Figure& figure : kFigures) {
        for (int placement = 0; placement < 2; ++placement) {
            if (!isSelected(options, std::string(figure.name) + "/placement:" + std::to_string(placement)))
                continue;
            if (!CanPlace(placement)) {
                std::printf("%-37s %-9s skipped: this run may use one CPU alone\n", figure.title,
                            "1: 2 CPUs");
                continue;
            }
            if (figure.needsSettledRegistry)
                std::this_thread::sleep_until(settled);
            Place(peers, placement);
            const PairedFigure result = figure.run(peers, options);
            failed = failed || !result.ok;
            PrintRow(figure, placement, result, SettledUsage(start));
        }
    }
    const Usage end = UsageOf(::getpid());
    const Usage peersEnd[2] = {UsageOf(peers.library.pid()), UsageOf(peers.raw.pid())};
    std::printf("\ndescriptors/threads at start and end: this process %d/%d, %d/%d; library peer "
                "%d/%d, %d/%d; raw peer %d/%d, %d/%d\n",
                start.descriptors, start.threads, end.descriptors, end.threads, peersStart[0].descriptors,
                peersStart[0].threads, peersEnd[0].descriptors, peersEnd[0].threads,
                peersStart[1].descriptors, peersStart[1].threads, peersEnd[1].descriptors,
                peersEnd[1].threads);
    return failed ? 1 : 0;
}
