#ifndef STARTWINDOW_TESTS_DESCRIPTORPRESSURE_H
#define STARTWINDOW_TESTS_DESCRIPTORPRESSURE_H

// Descriptor pressure on a program under test, put on it from outside as any
// local user can: idle connections to its local socket, and a low
// RLIMIT_NOFILE set on the running process (prlimit), so that a few of them
// reach the end of its descriptors. Read back through /proc.

#include "portability/tests/FakePrograms.h"

#include <QFile>
#include <QString>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace startwindowtest {

inline std::set<int> DescriptorsOf(pid_t pid)
{
    std::set<int> used;
    for (const auto& descriptor : norvotest::openDescriptors(pid))
        used.insert(descriptor.first);
    return used;
}

// The number the process's next descriptor would get.
inline int LowestFreeDescriptor(pid_t pid)
{
    const std::set<int> used = DescriptorsOf(pid);
    int lowest = 0;
    while (used.count(lowest))
        ++lowest;
    return lowest;
}

// Both limits of a running process; descriptors it has stay open.
inline bool SetDescriptorLimit(pid_t pid, rlim_t limit)
{
    const rlimit lowered{limit, limit};
    return ::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr) == 0;
}

// The soft limit of a running process, as /proc shows it; 0 when unknown.
inline rlim_t SoftDescriptorLimit(pid_t pid)
{
    rlimit limit{};
    return ::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) == 0 ? limit.rlim_cur : 0;
}

// User and system time the process has used.
inline double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks; the fields count from after it.
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stol(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Connections to a local socket that send nothing, oldest first, held until
// released or destroyed.
class IdleConnections
{
public:
    IdleConnections() = default;
    ~IdleConnections() { release(); }
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // One more; false when the listener is missing or its backlog is full
    // (the connection is not kept then).
    bool add(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (static_cast<size_t>(name.size()) >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return false;
        }
        m_fds.push_back(fd);
        return true;
    }

    // Ends them all, each first sending lastWords (when not empty) as far
    // as it goes through.
    void release(const std::string& lastWords = std::string())
    {
        for (int fd : m_fds) {
            if (!lastWords.empty() && ::send(fd, lastWords.data(), lastWords.size(), MSG_NOSIGNAL) < 0) {
                // a connection the listener has already closed
            }
            ::close(fd);
        }
        m_fds.clear();
    }

    size_t size() const { return m_fds.size(); }

    // Whether the listener has closed connection i (0 the oldest): it never
    // writes, so a readable connection is one at its end.
    bool hungUp(size_t i) const
    {
        pollfd watch{m_fds[i], POLLIN, 0};
        return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLIN | POLLHUP | POLLERR));
    }

private:
    std::vector<int> m_fds;
};

}  // namespace startwindowtest

#endif
