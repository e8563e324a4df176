#ifndef NORVO_PORTABILITY_TESTS_CHILDPROCESS_H
#define NORVO_PORTABILITY_TESTS_CHILDPROCESS_H

// A program under test as a child process (the tests' helper, not the
// product's CChildProcess): its own environment changes, its standard input a
// pipe, its standard output read line by line and its standard error
// collected, each with a deadline; its exit awaited with a deadline. The
// destructor kills a child still running, so a failed test leaves nothing
// behind.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ChildProcess
{
public:
    // environment: variables to set ("NAME=value") or, as "NAME", to remove;
    // the rest is this process's. argv0, when given, is the child's argv[0].
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, const std::string& argv0 = std::string());
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0 || m_exited; }
    // -1 once the exit has been awaited.
    pid_t pid() const { return m_pid; }

    // The next line of standard output without its newline; empty after
    // timeoutMs or at the end of the output.
    std::string readLine(int timeoutMs = 10000);

    // Standard output alone from what readLine has not taken to its end or
    // the deadline, a last line without its newline included.
    std::string readRest(int timeoutMs = 10000);

    // Everything written to both outputs until they close or the deadline:
    // standard output (what readLine has not taken), then standard error.
    std::string drainOutputs(int timeoutMs = 10000);

    // End of input for the child.
    void closeInput();
    void signal(int sig);

    // The exit code, -1 for a death by signal, or -2 when the child still runs
    // after timeoutMs (it is left running). Once it has ended, every call
    // gives the same code.
    int waitForExit(int timeoutMs);

private:
    using Clock = std::chrono::steady_clock;

    static bool readSome(int fd, std::string* into, Clock::time_point end);

    pid_t m_pid = -1;
    bool m_exited = false;
    int m_code = -1;
    int m_input = -1;
    int m_output = -1;
    int m_error = -1;
    std::string m_pending;
    std::string m_errors;
};

#endif
