#ifndef MESSAGING_TESTS_PRIVATENETWORK_H
#define MESSAGING_TESTS_PRIVATENETWORK_H

// A network of the test's own, for the cases that need an address of this
// host outside 127.0.0.0/8: as root, the running test case is run again in a
// child process inside a new network namespace, whose loopback interface is up
// and which holds kPrivateNetworkAddress on a dummy interface (or, where the
// kernel has no dummy interfaces, on the loopback interface). The child's
// result is the case's result. Nothing leaves the namespace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// A documentation address (TEST-NET-1): it names no real host.
inline const char* const kPrivateNetworkAddress = "192.0.2.1";

enum class PrivateNetworkRun {
    Passed,      // the child ran the case inside the namespace and it passed
    Failed,      // it ran and failed (the failure is already reported here)
    Unavailable, // no namespace could be made: the case did not run
};

// Whether this process is the child inside the namespace.
inline bool InPrivateNetwork()
{
    return std::getenv("NORVO_TEST_PRIVATE_NETWORK") != nullptr;
}

// Runs the current test case again inside a network namespace of its own and
// waits for it, up to timeoutSeconds.
inline PrivateNetworkRun RunInPrivateNetwork(int timeoutSeconds = 60)
{
    constexpr int kUnavailable = 77;
    if (::geteuid() != 0 || InPrivateNetwork())
        return PrivateNetworkRun::Unavailable;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    char self[PATH_MAX] = {};
    if (!test || ::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
        return PrivateNetworkRun::Unavailable;

    // Everything the child needs is built before the fork: it only unshares
    // and execs.
    const std::string address = kPrivateNetworkAddress;
    const std::string script =
        "ip link set lo up || exit 77\n"
        "if ip link add norvo-test0 type dummy 2>/dev/null; then\n"
        "  ip addr add " + address + "/24 dev norvo-test0 && ip link set norvo-test0 up || exit 77\n"
        "else\n"
        "  ip addr add " + address + "/32 dev lo || exit 77\n"
        "fi\n"
        "exec \"$@\"\n";
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<std::string> arguments = {"sh", "-c", script, "sh", self, filter};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string marker = "NORVO_TEST_PRIVATE_NETWORK=1";
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    envp.push_back(marker.data());
    envp.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return PrivateNetworkRun::Unavailable;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(kUnavailable);
        ::execve("/bin/sh", argv.data(), envp.data());
        ::_exit(kUnavailable);
    }
    ::close(output[1]);
    if (child < 0) {
        ::close(output[0]);
        return PrivateNetworkRun::Unavailable;
    }

    std::string printed;
    bool timedOut = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd wait{output[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(output[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        printed.append(chunk, static_cast<size_t>(n));
    }
    ::close(output[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut && WIFEXITED(status) && WEXITSTATUS(status) == kUnavailable)
        return PrivateNetworkRun::Unavailable;
    // A child that skipped, or ran no case, did not test anything.
    const bool passed = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0
                        && printed.find("[  PASSED  ] 1 test.") != std::string::npos
                        && printed.find("[  SKIPPED ]") == std::string::npos;
    if (passed)
        return PrivateNetworkRun::Passed;
    ADD_FAILURE() << "the case failed in its own network namespace"
                  << (timedOut ? " (it did not end in time)" : "") << ":\n"
                  << printed;
    return PrivateNetworkRun::Failed;
}

#endif // MESSAGING_TESTS_PRIVATENETWORK_H
