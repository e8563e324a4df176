#ifndef MESSAGING_TESTS_LOOPBACKPEER_H
#define MESSAGING_TESTS_LOOPBACKPEER_H

// Raw POSIX loopback sockets that play the other end where the bytes matter,
// and small waiting helpers. Every wait has a deadline.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Owns one descriptor.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

inline sockaddr_in LoopbackAddress(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening TCP socket on an ephemeral loopback port.
class RawListener
{
public:
    RawListener()
    {
        m_fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = LoopbackAddress(0);
        ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_fd.Get(), 128);
        socklen_t length = sizeof(address);
        ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }

    unsigned short Port() const { return m_port; }
    int Descriptor() const { return m_fd.Get(); }

    // The next connection, or an invalid descriptor after timeoutMs.
    UniqueFd Accept(int timeoutMs = 5000)
    {
        pollfd p{m_fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return UniqueFd();
        return UniqueFd(::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    void Close() { m_fd.Reset(); }

private:
    UniqueFd m_fd;
    unsigned short m_port = 0;
};

inline UniqueFd RawConnect(unsigned short port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress(port);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return UniqueFd();
    const int one = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

inline bool WriteAll(int fd, const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `count` bytes within timeoutMs; what arrived is in *out.
inline bool ReadExactly(int fd, size_t count, Bytes* out, int timeoutMs = 5000)
{
    out->clear();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned char chunk[4096];
    while (out->size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        const size_t want = std::min(sizeof(chunk), count - out->size());
        const ssize_t n = ::recv(fd, chunk, want, 0);
        if (n <= 0)
            return false;
        out->insert(out->end(), chunk, chunk + n);
    }
    return true;
}

inline Bytes ReadBytes(int fd, size_t count, int timeoutMs = 5000)
{
    Bytes bytes;
    ReadExactly(fd, count, &bytes, timeoutMs);
    return bytes;
}

// True when the peer has closed (recv gives 0) within timeoutMs; bytes that
// arrive first are discarded.
inline bool WaitForClose(int fd, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        unsigned char chunk[256];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            return true;
    }
}

// Whether anything (data or a close) is readable within timeoutMs.
inline bool IsReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// A handshake text of its own for every caller: the process id and a counter,
// so that parallel tests (and real suite programs) cannot answer each other.
inline unsigned int UniqueEndpointId()
{
    static unsigned int counter = 0;
    return (static_cast<unsigned int>(::getpid()) << 8) + 100000u + ++counter;
}

inline Bytes MakeHandshake(unsigned int id)
{
    Bytes text(16, 0);
    for (int i = 14; i >= 0; --i) {
        text[static_cast<size_t>(i)] = static_cast<unsigned char>('0' + id % 10);
        id /= 10;
    }
    return text;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes BigEndian32(uint32_t value)
{
    return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

inline const Bytes kRegistrationFrame = {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,
                                         0x01, 0x01, 0x00, 0x00, 0x00, 0x01};

// Polls a condition until it holds or timeoutMs pass (for state that has no
// event of its own, such as the manager's thread count).
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// CPU time used by the whole process, in seconds.
inline double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A log of strings that one thread appends to and another waits on.
class EventLog
{
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }

    bool WaitForCount(size_t count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_entries.size() >= count; });
    }

    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

    size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

#endif // MESSAGING_TESTS_LOOPBACKPEER_H
