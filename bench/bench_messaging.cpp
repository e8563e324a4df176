// The messaging library against raw loopback TCP doing the same work, each
// figure with its baseline in the same run, between two processes: this
// program starts a copy of itself as the peer.
//
//   (a) a blocking request (0x401) and its acknowledgement (0x402), against a
//       raw ping-pong of the same frames;
//   (b) posted messages (0x400) on one connection, against raw writes of the
//       same frames;
//   (c) one post: connect, handshake, registration and first message,
//       against a bare TCP connect;
//   (d) one whole PostMessage (port registry read, connect, handshake,
//       registration, message), against the same bare TCP connect.

#include "messaging/ConnectionManager.h"
#include "messaging/IPCMessages.h"
#include "messaging/IPCObjects.h"
#include "messaging/WindowMessage.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned long kEndpointId = 4242;
constexpr int kFrameSize = 4 + 17; // a 0x401 request without parameters, framed
constexpr int kAckSize = 4 + 13;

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

int ConnectTo(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// The raw peer: frames in; every blocking request is answered with its ACK.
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
    std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    for (;;) {
        ::poll(fds.data(), fds.size(), -1);
        if (fds[0].revents)
            ::_exit(0);
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            fds.push_back({fd, POLLIN, 0});
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            unsigned char header[4];
            unsigned char frame[256];
            if (!ReadAll(fds[i].fd, header, 4)) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
                --i;
                continue;
            }
            const uint32_t size = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16)
                                  | (uint32_t(header[2]) << 8) | header[3];
            if (size > sizeof(frame) || !ReadAll(fds[i].fd, frame, size))
                ::_exit(1);
            if (size >= 9 && frame[4] == 2) {
                unsigned char ack[kAckSize];
                PutBigEndian(ack, 13);
                PutBigEndian(ack + 4, 0x402);
                ack[8] = 3;
                std::memcpy(ack + 9, frame + 5, 4);
                PutBigEndian(ack + 13, 0xDD1);
                WriteAll(fds[i].fd, ack, sizeof(ack));
            }
        }
    }
}

// The library's peer: a server of the endpoint whose stubs acknowledge.
[[noreturn]] void RunLibraryPeer()
{
    unsigned char handshake[16];
    HandshakeOf(kEndpointId, handshake);
    IIPCEventInterface sink;
    CIPC_Server server(handshake, &sink);
    std::printf("%u\n", connManager_G.GetServerPort(handshake));
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::_exit(0);
}

// A peer process, ended when its standard input closes.
struct Peer
{
    pid_t pid = -1;
    int input = -1;
    unsigned short port = 0;

    explicit Peer(const char* mode)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char self[] = "/proc/self/exe";
        std::string modeText = mode;
        char* argv[] = {self, modeText.data(), nullptr};
        posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        char line[32] = {};
        size_t done = 0;
        while (done < sizeof(line) - 1 && ::read(out[0], line + done, 1) == 1 && line[done] != '\n')
            ++done;
        ::close(out[0]);
        port = static_cast<unsigned short>(std::atoi(line));
    }
    ~Peer()
    {
        ::close(input);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

Peer& RawPeer()
{
    static Peer peer("--raw-peer");
    return peer;
}

Peer& LibraryPeer()
{
    static Peer peer("--library-peer");
    return peer;
}

CSmartPointer<ConnectedObjectIntf> ConnectClient()
{
    unsigned char handshake[16];
    HandshakeOf(kEndpointId, handshake);
    CSmartPointer<ConnectedObjectIntf> client;
    CIPC_Client::Create(&client);
    if (!connManager_G.ConnectClientObject(client, "127.0.0.1", LibraryPeer().port, handshake, true))
        client = nullptr;
    return client;
}

// The library's acknowledged request: 0 on success.
bool BlockingRequest(ConnectedObjectIntf* client)
{
    CSmartPointer<MessageIntf> request;
    CIPCACKRequestMessage::Create(&request, 0x401, 0x402, 7, nullptr, 0);
    CSmartPointer<MessageBufferIntf> response;
    client->TransmitBlockingMessage(request, &response, 10000);
    return response.Get() != nullptr;
}

void RawRequestFrame(unsigned char* frame, uint32_t blockingId)
{
    PutBigEndian(frame, 17);
    PutBigEndian(frame + 4, 0x401);
    frame[8] = 2;
    PutBigEndian(frame + 9, blockingId);
    PutBigEndian(frame + 13, 7);
    PutBigEndian(frame + 17, 0);
}

bool RawPingPong(int fd, uint32_t blockingId)
{
    unsigned char frame[kFrameSize];
    RawRequestFrame(frame, blockingId);
    unsigned char ack[kAckSize];
    return WriteAll(fd, frame, sizeof(frame)) && ReadAll(fd, ack, sizeof(ack));
}

void BM_a_BlockingRoundTrip_Library(benchmark::State& state)
{
    CSmartPointer<ConnectedObjectIntf> client = ConnectClient();
    if (!client) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        if (!BlockingRequest(client)) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    connManager_G.RemoveConnection(client);
}
BENCHMARK(BM_a_BlockingRoundTrip_Library)->UseRealTime();

void BM_a_BlockingRoundTrip_RawTcp(benchmark::State& state)
{
    const int fd = ConnectTo(RawPeer().port);
    uint32_t id = 1;
    for (auto _ : state) {
        if (!RawPingPong(fd, id++)) {
            state.SkipWithError("raw ping-pong failed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_a_BlockingRoundTrip_RawTcp)->UseRealTime();

constexpr int kBatch = 1000;

void BM_b_PostedMessages_Library(benchmark::State& state)
{
    CSmartPointer<ConnectedObjectIntf> client = ConnectClient();
    if (!client) {
        state.SkipWithError("no connection");
        return;
    }
    std::vector<int> params = {3, 4};
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            CSmartPointer<MessageIntf> message;
            CIPCMessage::Create(&message, 0x400, 7, params.data(), 2);
            client->TransmitMessage(message);
        }
        // Delivered in order: its acknowledgement follows the batch.
        BlockingRequest(client);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    connManager_G.RemoveConnection(client);
}
BENCHMARK(BM_b_PostedMessages_Library)->UseRealTime();

void BM_b_PostedMessages_RawTcp(benchmark::State& state)
{
    const int fd = ConnectTo(RawPeer().port);
    unsigned char frame[4 + 21];
    PutBigEndian(frame, 21);
    PutBigEndian(frame + 4, 0x400);
    frame[8] = 1;
    PutBigEndian(frame + 9, 7);
    PutBigEndian(frame + 13, 2);
    PutBigEndian(frame + 17, 3);
    PutBigEndian(frame + 21, 4);
    uint32_t id = 1;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            WriteAll(fd, frame, sizeof(frame));
        RawPingPong(fd, id++);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(fd);
}
BENCHMARK(BM_b_PostedMessages_RawTcp)->UseRealTime();

void BM_c_OnePost_Library(benchmark::State& state)
{
    // One connection stays open, as the process's earlier posts do, so the
    // I/O thread lives on between posts.
    CSmartPointer<ConnectedObjectIntf> keeper = ConnectClient();
    for (auto _ : state) {
        CSmartPointer<ConnectedObjectIntf> client = ConnectClient();
        if (!client) {
            state.SkipWithError("no connection");
            break;
        }
        CSmartPointer<MessageIntf> message;
        CIPCMessage::Create(&message, 0x400, 7, nullptr, 0);
        client->TransmitMessage(message);
        state.PauseTiming();
        connManager_G.RemoveConnection(client); // the sender never closes; the bench must
        state.ResumeTiming();
    }
    if (keeper)
        connManager_G.RemoveConnection(keeper);
}
BENCHMARK(BM_c_OnePost_Library)->UseRealTime();

void BM_c_OnePost_BareConnect(benchmark::State& state)
{
    for (auto _ : state) {
        const int fd = ConnectTo(RawPeer().port);
        if (fd < 0) {
            state.SkipWithError("connect failed");
            break;
        }
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_c_OnePost_BareConnect)->UseRealTime();

// Every PostMessage leaves its connection open (the sender never closes one,
// and the client is the library's), so (d) runs a fixed number of posts.
constexpr int kWholePosts = 400;

void BM_d_PostMessage_Library(benchmark::State& state)
{
    unsigned char handshake[16];
    HandshakeOf(kEndpointId, handshake);
    WriteServerPortToPreference(handshake, LibraryPeer().port);
    for (auto _ : state) {
        if (PostMessage(static_cast<HWND>(kEndpointId), 7, 3, 4) != 1) {
            state.SkipWithError("post failed");
            break;
        }
    }
}
BENCHMARK(BM_d_PostMessage_Library)->Iterations(kWholePosts)->UseRealTime();

// Keeps each benchmark's real time per iteration (per item where counted).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

void PrintRatio(RatioReporter& reporter, const char* label, const std::string& library,
                const std::string& baseline)
{
    const auto l = reporter.times.find(library + "/real_time");
    const auto b = reporter.times.find(baseline + "/real_time");
    if (l == reporter.times.end() || b == reporter.times.end() || b->second <= 0)
        return;
    std::printf("ratio %-38s %6.2fx  (%s / %s)\n", label, l->second / b->second, library.c_str(),
                baseline.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--raw-peer") == 0)
        RunRawPeer();
    if (argc == 2 && std::strcmp(argv[1], "--library-peer") == 0)
        RunLibraryPeer();
    ::signal(SIGPIPE, SIG_IGN);
    // A port registry of this run's own, and room for the posts' descriptors.
    QTemporaryDir registry;
    if (!registry.isValid())
        return 1;
    ::setenv("XDG_CONFIG_HOME", registry.path().toLocal8Bit().constData(), 1);
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    PrintRatio(reporter, "(a) blocking round trip vs raw TCP", "BM_a_BlockingRoundTrip_Library",
               "BM_a_BlockingRoundTrip_RawTcp");
    PrintRatio(reporter, "(b) posted messages vs raw writes", "BM_b_PostedMessages_Library",
               "BM_b_PostedMessages_RawTcp");
    PrintRatio(reporter, "(c) one post vs bare connect", "BM_c_OnePost_Library", "BM_c_OnePost_BareConnect");
    PrintRatio(reporter, "(d) PostMessage vs bare connect", "BM_d_PostMessage_Library/iterations:400",
               "BM_c_OnePost_BareConnect");
    benchmark::Shutdown();
    return 0;
}
