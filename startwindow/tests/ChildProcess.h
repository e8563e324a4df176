#ifndef STARTWINDOW_TESTS_CHILDPROCESS_H
#define STARTWINDOW_TESTS_CHILDPROCESS_H

// A program under test as a child process: its own environment changes, its
// standard output read line by line and its standard error collected, each
// with a deadline; its exit awaited with a deadline. The destructor kills a
// child still running, so a failed test leaves nothing behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

class ChildProcess
{
public:
    // environment: variables to set ("NAME=value") or, as "NAME", to remove.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, const std::string& argv0 = std::string())
    {
        int out[2], err[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            return;
        std::map<std::string, std::string> variables;
        for (char** e = environ; *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            if (eq)
                variables[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
        }
        for (const std::string& change : environment) {
            const size_t eq = change.find('=');
            if (eq == std::string::npos)
                variables.erase(change);
            else
                variables[change.substr(0, eq)] = change.substr(eq + 1);
        }
        std::vector<std::string> envText;
        for (const auto& [name, value] : variables)
            envText.push_back(name + "=" + value);
        std::vector<std::string> argText{argv0.empty() ? program : argv0};
        argText.insert(argText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (std::string& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_input = in[1];
        m_output = out[0];
        m_error = err[0];
    }

    ~ChildProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_input, m_output, m_error})
            if (fd >= 0)
                ::close(fd);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0 || m_exited; }
    pid_t pid() const { return m_pid; }

    // The next line of standard output without its newline; empty after
    // timeoutMs or at the end of the output.
    std::string readLine(int timeoutMs = 10000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t newline = m_pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_pending.substr(0, newline);
                m_pending.erase(0, newline + 1);
                return line;
            }
            if (!readSome(m_output, &m_pending, end))
                return std::string();
        }
    }

    // Standard output alone from what readLine has not taken to its end or
    // the deadline, a last line without its newline included.
    std::string readRest(int timeoutMs = 10000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (readSome(m_output, &m_pending, end)) {
        }
        std::string rest;
        rest.swap(m_pending);
        return rest;
    }

    // Everything written to both outputs until they close or the deadline.
    std::string drainOutputs(int timeoutMs = 10000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (readSome(m_output, &m_pending, end)) {
        }
        while (readSome(m_error, &m_errors, end)) {
        }
        return m_pending + m_errors;
    }

    void closeInput()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

    void signal(int sig)
    {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }

    // The exit code, -1 for a death by signal, or -2 when the child still runs
    // after timeoutMs (it is left running).
    int waitForExit(int timeoutMs)
    {
        if (m_exited)
            return m_code;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_exited = true;
                m_pid = -1;
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_code;
            }
            if (Clock::now() > end)
                return -2;
            ::usleep(5000);  // a poll of the child's state, bounded by the deadline
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    static bool readSome(int fd, std::string* into, Clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (fd < 0 || left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1)
            return false;
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0)
            return false;
        into->append(chunk, static_cast<size_t>(n));
        return true;
    }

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
