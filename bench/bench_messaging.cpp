// The messaging library against raw loopback TCP doing the same work, each
// figure with its baseline in the same run, between two processes: this
// program starts copies of itself as the peers.
//
//   (a) a blocking request (0x401) and its acknowledgement (0x402), against a
//       raw ping-pong of the same frames;
//   (b) posted messages (0x400) on one connection, against raw writes of the
//       same frames;
//   (c) one post: connect, handshake, registration and first message, counted
//       once the peer has received it, against a bare TCP connect plus the
//       server's 16-byte greeting;
//   (d) one whole PostMessage (port registry read, connect, handshake,
//       registration, message), counted the same way, against the same
//       baseline.
//
// Every figure is taken in two placements, as loopback latency depends on
// them more than on anything else: /placement:0 pins both processes (every
// thread) to one CPU, /placement:1 pins them to two different CPUs.

#include "BenchRatios.h"
#include "messaging/ConnectionManager.h"
#include "messaging/IPCMessages.h"
#include "messaging/IPCObjects.h"
#include "messaging/MessagingSocket.h"
#include "messaging/WindowMessage.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr unsigned long kEndpointId = 4242;
constexpr int kFrameSize = 4 + 17; // a 0x401 request without parameters, framed
constexpr int kAckSize = 4 + 13;
// Posts with this msg are reported by the peer, one byte on its standard
// output each, so that a post counts only once it has arrived.
constexpr unsigned int kNoticeMsg = 9;
// Posts and connects per iteration of (c) and (d): the notices are read once
// for all of them.
constexpr int kConnectBatch = 20;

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
            unsigned char greeting[16];
            HandshakeOf(kEndpointId, greeting);
            WriteAll(fd, greeting, sizeof(greeting)); // as the library's server greets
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
            const uint32_t msg = size >= 9 ? (uint32_t(frame[5]) << 24) | (uint32_t(frame[6]) << 16)
                                                 | (uint32_t(frame[7]) << 8) | frame[8]
                                           : 0;
            if (size >= 9 && frame[4] == 1 && msg == kNoticeMsg)
                (void)!::write(STDOUT_FILENO, "n", 1);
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

// Reports every post of kNoticeMsg on standard output.
class NoticeSink : public IIPCEventInterface
{
public:
    void OnIPCMessageReceived(unsigned int msg) override { Notice(msg); }
    void OnIPCMessageReceived(unsigned int msg, int*, int) override { Notice(msg); }

private:
    static void Notice(unsigned int msg)
    {
        if (msg == kNoticeMsg)
            (void)!::write(STDOUT_FILENO, "n", 1);
    }
};

// The library's peer: a server of the endpoint whose stubs acknowledge.
[[noreturn]] void RunLibraryPeer()
{
    unsigned char handshake[16];
    HandshakeOf(kEndpointId, handshake);
    NoticeSink sink;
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
    int output = -1; // the port line, then one byte for every notice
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
        output = out[0];
        port = static_cast<unsigned short>(std::atoi(line));
    }

    // Waits for count notices; false when the peer ended first.
    bool WaitForNotices(int count)
    {
        char buffer[64];
        while (count > 0) {
            const ssize_t n = ::read(output, buffer, std::min<size_t>(sizeof(buffer), static_cast<size_t>(count)));
            if (n <= 0)
                return false;
            count -= static_cast<int>(n);
        }
        return true;
    }

    ~Peer()
    {
        ::close(input);
        ::close(output);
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

// The CPUs this run may use; the first two are the placements' CPUs.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
        }
    }
    return cpus;
}

const std::vector<int>& Cpus()
{
    static const std::vector<int> cpus = AllowedCpus();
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

// 0: this process and the peers on one CPU; 1: the peers on another CPU.
bool Place(benchmark::State& state)
{
    const int placement = static_cast<int>(state.range(0));
    if (Cpus().empty() || (placement == 1 && Cpus().size() < 2)) {
        state.SkipWithError("not enough CPUs for this placement");
        return false;
    }
    const int own = Cpus()[0];
    const int peers = placement == 1 ? Cpus()[1] : own;
    PinProcess(::getpid(), own);
    PinProcess(RawPeer().pid, peers);
    PinProcess(LibraryPeer().pid, peers);
    return true;
}

// Closes with a reset: no TIME_WAIT is left to slow the next connects.
void CloseAtOnce(int fd)
{
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(fd);
}

void RemoveAtOnce(ConnectedObjectIntf* client)
{
    CSmartPointer<MessagingSocketIntf> socket;
    client->GetSocket(&socket);
    if (socket.Get()) {
        const linger reset{1, 0};
        ::setsockopt(socket->GetNativeSocket(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
    connManager_G.RemoveConnection(client);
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

// A raw connection with the greeting read.
int RawConnection()
{
    const int fd = ConnectTo(RawPeer().port);
    unsigned char greeting[16];
    if (fd >= 0 && !ReadAll(fd, greeting, sizeof(greeting))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_a_BlockingRoundTrip_Library(benchmark::State& state)
{
    if (!Place(state))
        return;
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
BENCHMARK(BM_a_BlockingRoundTrip_Library)->ArgName("placement")->Arg(0)->Arg(1)->UseRealTime();

void BM_a_BlockingRoundTrip_RawTcp(benchmark::State& state)
{
    if (!Place(state))
        return;
    const int fd = RawConnection();
    uint32_t id = 1;
    for (auto _ : state) {
        if (!RawPingPong(fd, id++)) {
            state.SkipWithError("raw ping-pong failed");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_a_BlockingRoundTrip_RawTcp)->ArgName("placement")->Arg(0)->Arg(1)->UseRealTime();

constexpr int kBatch = 1000;

void BM_b_PostedMessages_Library(benchmark::State& state)
{
    if (!Place(state))
        return;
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
BENCHMARK(BM_b_PostedMessages_Library)->ArgName("placement")->Arg(0)->Arg(1)->UseRealTime();

void BM_b_PostedMessages_RawTcp(benchmark::State& state)
{
    if (!Place(state))
        return;
    const int fd = RawConnection();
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
BENCHMARK(BM_b_PostedMessages_RawTcp)->ArgName("placement")->Arg(0)->Arg(1)->UseRealTime();

void BM_c_OnePost_Library(benchmark::State& state)
{
    if (!Place(state))
        return;
    // One connection stays open, as the process's earlier posts do, so the
    // I/O thread lives on between posts.
    CSmartPointer<ConnectedObjectIntf> keeper = ConnectClient();
    std::vector<CSmartPointer<ConnectedObjectIntf>> clients;
    for (auto _ : state) {
        for (int i = 0; i < kConnectBatch; ++i) {
            CSmartPointer<ConnectedObjectIntf> client = ConnectClient();
            if (!client) {
                state.SkipWithError("no connection");
                break;
            }
            CSmartPointer<MessageIntf> message;
            CIPCMessage::Create(&message, 0x400, kNoticeMsg, nullptr, 0);
            client->TransmitMessage(message);
            clients.push_back(client);
        }
        if (!LibraryPeer().WaitForNotices(static_cast<int>(clients.size()))) {
            state.SkipWithError("posts lost");
            break;
        }
        state.PauseTiming();
        for (CSmartPointer<ConnectedObjectIntf>& client : clients)
            RemoveAtOnce(client); // the sender never closes; the bench must
        clients.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kConnectBatch);
    if (keeper)
        RemoveAtOnce(keeper);
}
BENCHMARK(BM_c_OnePost_Library)->ArgName("placement")->Arg(0)->Arg(1)->UseRealTime();

void BM_c_OnePost_ConnectAndGreeting(benchmark::State& state)
{
    if (!Place(state))
        return;
    std::vector<int> fds;
    for (auto _ : state) {
        for (int i = 0; i < kConnectBatch; ++i) {
            const int fd = RawConnection();
            if (fd < 0) {
                state.SkipWithError("connect failed");
                break;
            }
            fds.push_back(fd);
        }
        state.PauseTiming();
        for (int fd : fds)
            CloseAtOnce(fd);
        fds.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kConnectBatch);
}
BENCHMARK(BM_c_OnePost_ConnectAndGreeting)->ArgName("placement")->Arg(0)->Arg(1)->UseRealTime();

// Every PostMessage leaves its connection open (the sender never closes one,
// and the client is the library's), so (d) runs a fixed number of posts.
constexpr int kWholePosts = 400;

void BM_d_PostMessage_Library(benchmark::State& state)
{
    if (!Place(state))
        return;
    unsigned char handshake[16];
    HandshakeOf(kEndpointId, handshake);
    WriteServerPortToPreference(handshake, LibraryPeer().port);
    for (auto _ : state) {
        for (int i = 0; i < kConnectBatch; ++i) {
            if (PostMessage(static_cast<HWND>(kEndpointId), kNoticeMsg, 3, 4) != 1) {
                state.SkipWithError("post failed");
                break;
            }
        }
        if (!LibraryPeer().WaitForNotices(kConnectBatch)) {
            state.SkipWithError("posts lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kConnectBatch);
}
BENCHMARK(BM_d_PostMessage_Library)
    ->ArgName("placement")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kWholePosts / kConnectBatch)
    ->UseRealTime();

void PrintRatio(const RatioReporter& times, const char* label, const std::string& library,
                const std::string& baseline)
{
    if (const double ratio = times.ratio(library + "/real_time", baseline + "/real_time"))
        std::printf("ratio %-38s %6.2fx  (%s / %s)\n", label, ratio, library.c_str(), baseline.c_str());
}

void PrintRatios(const RatioReporter& times)
{
    std::printf("\n");
    for (const char* placement : {"placement:0", "placement:1"}) {
        const std::string p = std::string("/") + placement;
        std::printf("%s (%s)\n", placement, std::strcmp(placement, "placement:0") == 0 ? "one CPU" : "two CPUs");
        PrintRatio(times, "(a) blocking round trip vs raw TCP", "BM_a_BlockingRoundTrip_Library" + p,
                   "BM_a_BlockingRoundTrip_RawTcp" + p);
        PrintRatio(times, "(b) posted messages vs raw writes", "BM_b_PostedMessages_Library" + p,
                   "BM_b_PostedMessages_RawTcp" + p);
        PrintRatio(times, "(c) one post vs connect+greeting", "BM_c_OnePost_Library" + p,
                   "BM_c_OnePost_ConnectAndGreeting" + p);
        PrintRatio(times, "(d) PostMessage vs connect+greeting",
                   "BM_d_PostMessage_Library" + p + "/iterations:" + std::to_string(kWholePosts / kConnectBatch),
                   "BM_c_OnePost_ConnectAndGreeting" + p);
    }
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
    // Loopback figures swing from run to run: the ratios are of medians of
    // five repetitions unless the command line says otherwise.
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    const bool chosen = std::any_of(arguments.begin(), arguments.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    if (!chosen) {
        arguments.push_back(repetitions.data());
        arguments.push_back(aggregates.data());
    }
    const int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    return runWithRatios(count, arguments.data(), PrintRatios);
}
