// A stand-in for another suite program in the cross-process tests and
// benchmarks, built from the library:
//
//   messaging_test_peer serve <endpoint id>
//       serves the endpoint, prints "port <n>", then one line per message
//       ("one <msg>" or "three <msg> <count> <params...>"); ends when its
//       standard input closes.
//   messaging_test_peer post <port> <endpoint id> <msg> <messages> [params...]
//       posts <messages> 0x400 messages numbered <msg>, <msg>+1, ... and
//       returns from main at once, as the start window does.
//   messaging_test_peer flood <port> <connections> <accepted>
//       a hostile peer: keeps <connections> connections to the port that
//       send nothing, and opens another as soon as the server closes one.
//       Prints "flooding" once the server has accepted <accepted> of them
//       (reopened ones included); ends when its standard input closes.
//
// It stays apart from parlon-peer: it drives the connection layer itself
// (CIPC_Server, CIPC_Client on a given port, bursts, an exit with frames still
// queued), which the endpoint tool for people neither uses nor should offer.

#include "messaging/ConnectionManager.h"
#include "messaging/IPCMessages.h"
#include "messaging/IPCObjects.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void HandshakeOf(unsigned long id, unsigned char* out)
{
    for (int i = 14; i >= 0; --i) {
        out[i] = static_cast<unsigned char>('0' + id % 10);
        id /= 10;
    }
    out[15] = 0;
}

class PrintingSink : public IIPCEventInterface
{
public:
    void OnIPCMessageReceived(unsigned int msg) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::printf("one %u\n", msg);
        std::fflush(stdout);
    }
    void OnIPCMessageReceived(unsigned int msg, int* params, int count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string line = "three " + std::to_string(msg) + " " + std::to_string(count);
        for (int i = 0; params && i < count; ++i)
            line += " " + std::to_string(params[i]);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

int Serve(unsigned long id)
{
    unsigned char handshake[16];
    HandshakeOf(id, handshake);
    PrintingSink sink;
    CIPC_Server* server = new CIPC_Server(handshake, &sink);
    std::printf("port %u\n", connManager_G.GetServerPort(handshake));
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
    delete server;
    return 0;
}

int Post(unsigned short port, unsigned long id, unsigned int msg, int messages, std::vector<int> params)
{
    unsigned char handshake[16];
    HandshakeOf(id, handshake);
    CSmartPointer<ConnectedObjectIntf> client;
    CIPC_Client::Create(&client);
    if (!connManager_G.ConnectClientObject(client, "127.0.0.1", port, handshake, true))
        return 1;
    for (int i = 0; i < messages; ++i) {
        CSmartPointer<MessageIntf> message;
        CIPCMessage::Create(&message, CIPCMessageConstants::IPC_MESSAGE_ID, msg + static_cast<unsigned int>(i),
                            params.empty() ? nullptr : params.data(), static_cast<int>(params.size()));
        client->TransmitMessage(message);
    }
    return 0; // the frames are still queued: the library's shutdown writes them
}

// A non-blocking connect; the descriptor, or -1.
int OpenHalfOpen(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Flood(unsigned short port, size_t connections, unsigned long toAnnounce)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // A connection whose last handshake step the kernel dropped while the
    // server's queue was full is never accepted: one the server has not
    // served within this time is opened again.
    constexpr auto kUnservedAge = std::chrono::seconds(3);
    using Clock = std::chrono::steady_clock;
    struct Connection
    {
        int fd = -1;
        Clock::time_point opened;
        bool served = false;
    };
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0)
        return 1;
    const uint64_t kInput = connections; // the event tag of standard input
    epoll_event input{EPOLLIN, {}};
    input.data.u64 = kInput;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, STDIN_FILENO, &input);
    std::vector<Connection> all(connections);
    auto reopen = [&](size_t i) {
        if (all[i].fd >= 0)
            ::close(all[i].fd); // leaves the epoll set with it
        all[i] = {OpenHalfOpen(port), Clock::now(), false};
        if (all[i].fd >= 0) {
            epoll_event event{EPOLLIN | EPOLLRDHUP, {}};
            event.data.u64 = i;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, all[i].fd, &event);
        }
    };
    for (size_t i = 0; i < all.size(); ++i)
        reopen(i);
    unsigned long accepted = 0;
    Clock::time_point lastScan = Clock::now();
    std::vector<epoll_event> events(256);
    for (bool open = true; open;) {
        const int ready = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 100);
        if (ready < 0 && errno != EINTR)
            return 1;
        for (int k = 0; k < ready; ++k) {
            const uint64_t i = events[static_cast<size_t>(k)].data.u64;
            if (i == kInput) {
                char buffer[64];
                open = ::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0;
                continue;
            }
            unsigned char handshake[64];
            const ssize_t got = ::recv(all[i].fd, handshake, sizeof(handshake), 0);
            if (got > 0 && !all[i].served) {
                all[i].served = true;
                if (++accepted == toAnnounce) {
                    std::printf("flooding\n");
                    std::fflush(stdout);
                }
            }
            // Closed by the server or refused: at once again. Served ones
            // are silent from now on.
            if (got == 0 || (got < 0 && errno != EAGAIN))
                reopen(i);
        }
        const Clock::time_point now = Clock::now();
        if (now - lastScan >= std::chrono::milliseconds(100)) {
            lastScan = now;
            for (size_t i = 0; i < all.size(); ++i) {
                if (all[i].fd < 0 || (!all[i].served && now - all[i].opened > kUnservedAge))
                    reopen(i);
            }
        }
    }
    for (const Connection& connection : all) {
        if (connection.fd >= 0)
            ::close(connection.fd);
    }
    ::close(poller);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "serve") == 0)
        return Serve(std::strtoul(argv[2], nullptr, 10));
    if (argc >= 6 && std::strcmp(argv[1], "post") == 0) {
        std::vector<int> params;
        for (int i = 6; i < argc; ++i)
            params.push_back(std::atoi(argv[i]));
        return Post(static_cast<unsigned short>(std::atoi(argv[2])), std::strtoul(argv[3], nullptr, 10),
                    static_cast<unsigned int>(std::strtoul(argv[4], nullptr, 10)), std::atoi(argv[5]),
                    params);
    }
    if (argc == 5 && std::strcmp(argv[1], "flood") == 0)
        return Flood(static_cast<unsigned short>(std::atoi(argv[2])), std::strtoul(argv[3], nullptr, 10),
                     std::strtoul(argv[4], nullptr, 10));
    std::fprintf(stderr, "usage: messaging_test_peer serve <id> | post <port> <id> <msg> <n> [params] | "
                         "flood <port> <connections> <accepted>\n");
    return 2;
}
