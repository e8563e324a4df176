/*
 * Starts external programs with fork and execve in four ways: run and wait for the exit status,
 * run and collect standard output, start detached, and start and then wait up to a time limit.
 * Each way builds the exec vector and reads the descriptor limit before forking, and forks with
 * every signal blocked. Before execve, the child resets signal handlers, closes inherited
 * descriptors and clears its signal mask. A failed start reaches the parent as an errno written
 * into a close-on-exec pipe, and a pipe that ends empty means the exec worked. Programs are looked
 * up on PATH unless the name contains a slash.
 */
#include "portability/ChildProcess.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to execve so that the program inherits this process's environment unchanged.
extern char** environ;

namespace {

// Exit codes of StartAndWait's waiting intermediate.
constexpr int kWaiterFinished = 0;
// These three are the only codes the waiter exits with; StartAndWait maps any other outcome, such
// as a killed waiter, to NotStarted.
constexpr int kWaiterStillRunning = 1;
constexpr int kWaiterNotStarted = 2;

// The program's path and argument vector as execve takes them, built before
// fork so that the child allocates nothing.
class CExecVector
{
public:
    // With an empty argv, the program name itself becomes argv[0]. m_path is empty when FindOnPath
    // finds nothing, which found() reports.
    CExecVector(const std::string& program, const std::vector<std::string>& argv)
        : m_path(CChildProcess::FindOnPath(program)),
          m_args(argv.empty() ? std::vector<std::string>{program} : argv)
    {
        // The pointers point into m_args' strings, which never change after this, and the trailing
        // null ends the array as execve requires.
        m_pointers.reserve(m_args.size() + 1);
        for (std::string& arg : m_args)
            m_pointers.push_back(arg.data());
        m_pointers.push_back(nullptr);
    }
    // Copying is deleted because a copy's m_pointers would still point into the original's
    // strings.
    CExecVector(const CExecVector&) = delete;
    CExecVector& operator=(const CExecVector&) = delete;

    bool found() const { return !m_path.empty(); }
    const char* path() const { return m_path.c_str(); }
    char* const* argv() const { return m_pointers.data(); }

private:
    std::string m_path;
    std::vector<std::string> m_args;
    std::vector<char*> m_pointers;
};

// Blocks every signal in the calling thread from construction to
// destruction, so that no handler of this process runs in a child between
// fork and the child's own reset.
class CAllSignalsBlocked
{
public:
    // Only this thread's mask changes. The old mask is saved so the destructor restores it in the
    // parent; the child inherits the full mask and clears it itself just before exec.
    CAllSignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &m_saved);
    }
    ~CAllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }
    CAllSignalsBlocked(const CAllSignalsBlocked&) = delete;
    CAllSignalsBlocked& operator=(const CAllSignalsBlocked&) = delete;

private:
    sigset_t m_saved;
};

// A close-on-exec pipe whose ends lie above the standard descriptors, so that
// a dup2 onto 0, 1 or 2 never meets one of them.
class CPipe
{
public:
    CPipe() = default;
    ~CPipe()
    {
        closeRead();
        closeWrite();
    }
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    bool open()
    {
        int fds[2];
        // Close-on-exec on both ends: a successful exec closes the child's write end, which is how
        // a reader learns the start worked.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_read = aboveStandard(fds[0]);
        m_write = aboveStandard(fds[1]);
        return m_read >= 0 && m_write >= 0;
    }
    int readEnd() const { return m_read; }
    int writeEnd() const { return m_write; }
    void closeRead() { closeFd(m_read); }
    void closeWrite() { closeFd(m_write); }

private:
    // Example: if pipe2 hands out 1 because stdout was closed, 1 is copied to the lowest free
    // number above 2 and closed. A failed copy gives -1, which makes open() return false.
    static int aboveStandard(int fd)
    {
        if (fd > STDERR_FILENO)
            return fd;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        return moved;
    }
    // Resetting to -1 lets closeWrite and the destructor both run without closing a number twice.
    static void closeFd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int m_read = -1;
    int m_write = -1;
};

// Repeats waitpid after a signal interrupts it; any other failure returns -1 with errno set.
pid_t waitRetrying(pid_t pid, int* status)
{
    pid_t result;
    do {
        result = ::waitpid(pid, status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Same retry rule for read; 0 means the writers have all closed.
ssize_t readRetrying(int fd, void* buffer, size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Reads the errno a child wrote before it gave up; 0 when the pipe reached
// its end with nothing in it (the exec closed the child's end).
int readStartError(int fd)
{
    int error = 0;
    size_t have = 0;
    // An int may arrive in pieces, so reading goes on until all of it is in or the pipe ends.
    while (have < sizeof error) {
        const ssize_t got = readRetrying(fd, reinterpret_cast<char*>(&error) + have,
                                         sizeof error - have);
        if (got <= 0)
            break;
        have += static_cast<size_t>(got);
    }
    // Any bytes at all mean failure: a value that reads as 0 becomes ENOEXEC so that it cannot
    // pass for success.
    return have == 0 ? 0 : (error != 0 ? error : ENOEXEC);
}

// Everything from here to the end of the namespace runs in a child between
// fork and exec, so it calls only async-signal-safe functions and allocates
// nothing.

void resetSignalHandling()
{
    // Each signal goes back to SIG_DFL: handlers of this process must not run in the child, and an
    // ignored signal would otherwise stay ignored across exec.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &action, nullptr);  // fails harmlessly for reserved numbers
    }
}

// Replaces the whole mask. With 0, nothing stays blocked; with a positive number, only that signal
// is blocked, as the waiter needs for SIGCHLD.
void setSignalMask(int onlyBlocked)
{
    sigset_t mask;
    sigemptyset(&mask);
    if (onlyBlocked > 0)
        sigaddset(&mask, onlyBlocked);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// An empty range counts as done. A kernel without close_range makes the syscall fail, and the
// caller falls back.
bool closeRange(unsigned first, unsigned last)
{
    if (first > last)
        return true;
    return ::syscall(SYS_close_range, first, last, 0) == 0;
}

// Mirrors the record getdents64 fills; d_name runs past its declared byte, up to d_reclen.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Closes every descriptor from 3 up except keepA and keepB (-1 for none):
// close_range where the kernel has it, else a walk over /proc/self/fd, else
// every number below the limit.
void closeInheritedDescriptors(int keepA, int keepB, long openMax)
{
    // Sorts the kept numbers so the ranges close in ascending order. Example: keep 7 and -1 become
    // {-1, 7}; -1 is skipped, 3 to 6 close, then 8 upward.
    int keep[2] = {keepA < keepB ? keepA : keepB, keepA < keepB ? keepB : keepA};
    bool closed = true;
    unsigned next = STDERR_FILENO + 1;
    for (int fd : keep) {
        if (fd > STDERR_FILENO) {
            closed = closed && closeRange(next, static_cast<unsigned>(fd) - 1);
            next = static_cast<unsigned>(fd) + 1;
        }
    }
    // If any close_range call failed, the slower ways below follow; closing an already closed
    // number again there only gives EBADF.
    if (closed && closeRange(next, ~0U))
        return;

    const auto kept = [&](int fd) { return fd == keepA || fd == keepB; };
    // getdents64 is called directly instead of opendir, since opendir allocates and nothing may
    // allocate between fork and exec.
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (long offset = 0; offset < got;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
                // The offset advances before the name check, so "." and ".." are skipped by the
                // continue without looping forever.
                offset += entry->d_reclen;
                int fd = 0;
                const char* digit = entry->d_name;
                if (*digit < '0' || *digit > '9')
                    continue;
                for (; *digit >= '0' && *digit <= '9'; ++digit)
                    fd = fd * 10 + (*digit - '0');
                // The listing's own descriptor stays open during the walk and is closed after it.
                if (fd > STDERR_FILENO && fd != dir && !kept(fd))
                    ::close(fd);
            }
        }
        ::close(dir);
        return;
    }
    // Last resort: tries every number below the limit read before fork.
    for (long fd = STDERR_FILENO + 1; fd < openMax; ++fd) {
        if (!kept(static_cast<int>(fd)))
            ::close(static_cast<int>(fd));
    }
}

// Order matters: handlers are reset while every signal is still blocked, then descriptors close,
// and only then is the mask cleared, so no signal reaches a handler of this process.
[[noreturn]] void execChild(const CExecVector& command, int errorFd, long openMax)
{
    resetSignalHandling();
    closeInheritedDescriptors(errorFd, -1, openMax);
    setSignalMask(0);
    ::execve(command.path(), command.argv(), environ);
    // Reaching this line means execve failed; errno is saved before write can change it.
    const int error = errno;
    // Without a pipe, as in RunAndWait, the failure shows only as exit status 127.
    if (errorFd >= 0) {
        ssize_t written;
        do {
            written = ::write(errorFd, &error, sizeof error);
        } while (written < 0 && errno == EINTR);
    }
    ::_exit(127);
}

// Read in the parent; an unknown or non-positive limit becomes 1024.
long openMaxBeforeFork()
{
    const long limit = ::sysconf(_SC_OPEN_MAX);
    return limit > 0 ? limit : 1024;
}

}  // namespace

// found() is not checked here: an unfound program leaves an empty path, execve fails and the child
// exits 127, which the caller sees in *status. Returns the waited pid, or -1.
int CChildProcess::RunAndWait(const std::string& program, const std::vector<std::string>& argv,
                              int* status)
{
    const CExecVector command(program, argv);
    const long openMax = openMaxBeforeFork();
    pid_t child;
    {
        // The block ends right after fork, so the parent's mask is restored before it waits.
        CAllSignalsBlocked blocked;
        child = ::fork();
        if (child == 0)
            execChild(command, -1, openMax);
    }
    if (child < 0)
        return -1;
    int waitStatus = 0;
    const pid_t waited = waitRetrying(child, &waitStatus);
    if (status)
        *status = waitStatus;
    return waited;
}

bool CChildProcess::RunAndRead(const std::string& program, const std::vector<std::string>& argv,
                               std::string* output)
{
    // output must not be null; it is cleared before any early return.
    output->clear();
    const CExecVector command(program, argv);
    if (!command.found())
        return false;
    CPipe out;
    CPipe startError;
    if (!out.open() || !startError.open())
        return false;
    const long openMax = openMaxBeforeFork();
    pid_t child;
    {
        CAllSignalsBlocked blocked;
        child = ::fork();
        if (child == 0) {
            // dup2's copy lacks close-on-exec, so stdout stays connected to the pipe across exec
            // while the original end is closed.
            if (::dup2(out.writeEnd(), STDOUT_FILENO) < 0)
                ::_exit(127);
            execChild(command, startError.writeEnd(), openMax);
        }
    }
    // The parent must drop its write ends, or the reads below would never reach end of file.
    out.closeWrite();
    startError.closeWrite();
    if (child < 0)
        return false;
    // Reading the start error first cannot stall on the output pipe: this pipe ends at exec,
    // before the program writes anything.
    const bool started = readStartError(startError.readEnd()) == 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = readRetrying(out.readEnd(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        output->append(buffer, static_cast<size_t>(got));
    }
    // Reaps the child once its output ends; only whether it started is reported.
    waitRetrying(child, nullptr);
    return started;
}

bool CChildProcess::StartDetached(const std::string& program, const std::vector<std::string>& argv)
{
    const CExecVector command(program, argv);
    if (!command.found())
        return false;
    CPipe startError;
    if (!startError.open())
        return false;
    const long openMax = openMaxBeforeFork();
    pid_t intermediate;
    {
        CAllSignalsBlocked blocked;
        intermediate = ::fork();
        if (intermediate == 0) {
            // Forks the program and ends at once, so the program is re-parented
            // and never becomes our zombie.
            resetSignalHandling();
            closeInheritedDescriptors(startError.writeEnd(), -1, openMax);
            const pid_t program = ::fork();
            if (program == 0)
                execChild(command, startError.writeEnd(), openMax);
            // A failed second fork is reported through the same pipe as a failed exec.
            if (program < 0) {
                const int error = errno;
                if (::write(startError.writeEnd(), &error, sizeof error) < 0)
                    ::_exit(1);
            }
            ::_exit(0);
        }
    }
    startError.closeWrite();
    if (intermediate < 0)
        return false;
    // The intermediate exits right after its fork, so this wait is short. The pipe then ends when
    // the program execs or exits.
    waitRetrying(intermediate, nullptr);
    return readStartError(startError.readEnd()) == 0;
}

CChildProcess::WaitOutcome CChildProcess::StartAndWait(const std::string& program,
                                                        const std::vector<std::string>& argv,
                                                        int waitMs)
{
    const CExecVector command(program, argv);
    if (!command.found())
        return NotStarted;
    CPipe startError;
    if (!startError.open())
        return NotStarted;
    const long openMax = openMaxBeforeFork();
    // Splits the wait before fork; negative waits count as 0. Example: 2500 ms gives waitS 2 and
    // waitNs 500000000.
    const long waitNs = static_cast<long>(waitMs < 0 ? 0 : waitMs) % 1000 * 1000000L;
    const time_t waitS = static_cast<time_t>(waitMs < 0 ? 0 : waitMs) / 1000;
    pid_t waiter;
    {
        CAllSignalsBlocked blocked;
        waiter = ::fork();
        if (waiter == 0) {
            // The waiter is the program's parent: it learns whether the exec
            // worked, waits for the end, and when the wait runs out ends
            // itself, so the still-running program is re-parented.
            resetSignalHandling();
            // The waiter keeps both ends: it passes the write end on to the program and reads the
            // start error itself.
            closeInheritedDescriptors(startError.readEnd(), startError.writeEnd(), openMax);
            // With SIGCHLD blocked, a child's end stays pending between waitpid and sigtimedwait
            // rather than being lost.
            setSignalMask(SIGCHLD);
            const pid_t child = ::fork();
            if (child == 0)
                execChild(command, startError.writeEnd(), openMax);
            ::close(startError.writeEnd());
            if (child < 0)
                ::_exit(kWaiterNotStarted);
            // The waiter has closed its own write end, so this read ends at the program's exec; a
            // failed exec is reaped and reported as not started.
            if (readStartError(startError.readEnd()) != 0) {
                waitRetrying(child, nullptr);
                ::_exit(kWaiterNotStarted);
            }
            // The monotonic clock keeps the deadline apart from changes to the wall clock.
            struct timespec deadline;
            ::clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += waitS;
            deadline.tv_nsec += waitNs;
            // Example: 10 s 800000000 ns plus 2 s 500000000 ns is 12 s 1300000000 ns, carried to
            // 13 s 300000000 ns.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_nsec -= 1000000000L;
                ++deadline.tv_sec;
            }
            sigset_t childSignal;
            sigemptyset(&childSignal);
            sigaddset(&childSignal, SIGCHLD);
            for (;;) {
                // A waitpid error other than EINTR also ends the wait as finished.
                const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
                if (ended == child || (ended < 0 && errno != EINTR))
                    ::_exit(kWaiterFinished);
                struct timespec now;
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                struct timespec left;
                // The time left is recomputed on each pass, so a wake-up by another cause does not
                // restart the full wait.
                left.tv_sec = deadline.tv_sec - now.tv_sec;
                left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
                if (left.tv_nsec < 0) {
                    left.tv_nsec += 1000000000L;
                    --left.tv_sec;
                }
                // At or past the deadline the waiter exits, and the still-running program is
                // re-parented.
                if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0))
                    ::_exit(kWaiterStillRunning);
                ::sigtimedwait(&childSignal, nullptr, &left);
            }
        }
    }
    // The parent never reads this pipe, since the waiter alone does, so both ends close at once.
    startError.closeWrite();
    startError.closeRead();
    if (waiter < 0)
        return NotStarted;
    int status = 0;
    // A waiter killed by a signal, or a failed wait, reads as NotStarted.
    if (waitRetrying(waiter, &status) != waiter || !WIFEXITED(status))
        return NotStarted;
    switch (WEXITSTATUS(status)) {
    case kWaiterFinished:
        return Finished;
    case kWaiterStillRunning:
        return StillRunning;
    default:
        return NotStarted;
    }
}

std::vector<std::string> CChildProcess::SearchFolders()
{
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    if (!path)
        return folders;
    const std::string text(path);
    size_t start = 0;
    // The <= lets an empty field after a trailing ':' be seen and dropped. Example:
    // "/bin::/usr/bin:" gives /bin and /usr/bin.
    while (start <= text.size()) {
        size_t end = text.find(':', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            folders.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::string CChildProcess::FindOnPath(const std::string& name)
{
    if (name.empty())
        return std::string();
    // A name with a slash is used as given, with no check that it exists or can run.
    if (name.find('/') != std::string::npos)
        return name;
    for (const std::string& folder : SearchFolders()) {
        std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return std::string();
}

// Only regular files pass, so a folder with execute permission is never taken as a program.
bool CChildProcess::IsExecutableFile(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && ::access(path.c_str(), X_OK) == 0;
}

std::string CChildProcess::ToProcessText(const CAtlString& text)
{
    // Whatever the locale; a value with no UTF-8 form becomes U+FFFD.
    const QByteArray bytes = QString::fromWCharArray(text.GetString(), text.GetLength()).toUtf8();
    // The size from the QByteArray, not strlen, decides the length, so embedded NUL characters
    // survive.
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
