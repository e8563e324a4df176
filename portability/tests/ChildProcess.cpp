/*
 * Runs a test's child program through posix_spawn, with three close-on-exec pipes wired to its
 * standard input, output and error. The parent keeps the opposite ends of those pipes. readLine,
 * readRest and drainOutputs all read through readSome under one deadline per call, collecting into
 * m_pending and m_errors. readLine leaves any unused remainder in m_pending for later calls.
 * waitForExit polls waitpid without blocking and caches the exit code, while the destructor kills
 * and reaps a child that is still running.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

extern char** environ;

namespace {

// This process's environment with the changes applied, as "NAME=value".
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes)
{
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        if (const char* eq = std::strchr(*e, '='))
            variables[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const std::string& change : changes) {
        const size_t eq = change.find('=');
        if (eq == std::string::npos)
            variables.erase(change);
        else
            variables[change.substr(0, eq)] = change.substr(eq + 1);
    }
    std::vector<std::string> text;
    for (const auto& [name, value] : variables)
        text.push_back(name + "=" + value);
    return text;
}

// The pointers point into the strings' own storage, so texts must outlive the list and stay
// unmodified; the trailing nullptr ends the array as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (std::string& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const std::string& argv0)
{
    int out[2], err[2], in[2];
    // On failure the constructor returns before spawning, leaving m_pid at -1, so started() is
    // false.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> envText = childEnvironment(environment);
    // argv[0] defaults to the program path.
    std::vector<std::string> argText{argv0.empty() ? program : argv0};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(argText);
    std::vector<char*> envp = pointers(envText);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the child its descriptors 0, 1 and 2 without close-on-exec, while O_CLOEXEC drops
    // the original pipe descriptors at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The path is used as given, not searched on PATH; a failure marks the child as not started.
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent ends are kept even after a failed spawn; with the write ends closed, reads then
    // see end of file at once.
    m_input = in[1];
    m_output = out[0];
    m_error = err[0];
}

ChildProcess::~ChildProcess()
{
    // The kill is followed by waitpid, which reaps the child so no zombie remains; m_pid is
    // positive only until the exit has been awaited.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_input, m_output, m_error})
        if (fd >= 0)
            ::close(fd);
}

std::string ChildProcess::readLine(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already buffered are handed out before reading more, so one chunk holding several
        // lines serves several calls.
        const size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return line;
        }
        // On timeout or end of output the partial line stays in m_pending for readRest.
        if (!readSome(m_output, &m_pending, end))
            return std::string();
    }
}

std::string ChildProcess::readRest(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (readSome(m_output, &m_pending, end)) {
    }
    std::string rest;
    rest.swap(m_pending);
    return rest;
}

// Standard output is drained first, and standard error gets only what remains of the shared
// deadline. The buffers are not cleared, so a later call returns their contents again.
std::string ChildProcess::drainOutputs(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (readSome(m_output, &m_pending, end)) {
    }
    while (readSome(m_error, &m_errors, end)) {
    }
    return m_pending + m_errors;
}

void ChildProcess::closeInput()
{
    if (m_input >= 0)
        ::close(m_input);
    // Setting -1 stops a second call and the destructor from closing the descriptor again.
    m_input = -1;
}

void ChildProcess::signal(int sig)
{
    // Signals go only to a child not yet awaited, never to a reaped pid.
    if (m_pid > 0)
        ::kill(m_pid, sig);
}

int ChildProcess::waitForExit(int timeoutMs)
{
    // A cached exit code is returned as is; a child that was never started gives the initial -1.
    if (m_exited || m_pid <= 0)
        return m_code;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // WNOHANG lets the loop check the deadline between polls.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exited = true;
            m_pid = -1;
            // For example, exit 3 gives 3, while death by a signal gives -1.
            m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return m_code;
        }
        // m_pid stays set, so the destructor still kills the child.
        if (Clock::now() > end)
            return -2;
        ::usleep(5000);  // a poll of the child's state, bounded by the deadline
    }
}

bool ChildProcess::readSome(int fd, std::string* into, Clock::time_point end)
{
    // The remaining time is truncated to milliseconds, so less than 1 ms left counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // Returns false for a closed descriptor, an elapsed deadline, a poll timeout or a poll error.
    if (fd < 0 || left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1)
        return false;
    char chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    // A hang-up makes poll report ready, and the following read of 0 bytes ends the reading as end
    // of file.
    if (n <= 0)
        return false;
    into->append(chunk, static_cast<size_t>(n));
    return true;
}
