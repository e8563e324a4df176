#include "converter/NixEncoder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

CAtlStringA CNixEncoder::m_csEncoderExeFileSpec;

namespace {

// The status a child ends with when exec failed, so that the parent's wait still ends.
constexpr int kExecFailedStatus = 127;

void WriteAll(int fd, const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

// Runs in the forked child: write() and static texts only, nothing that allocates or locks.
void ReportChildFailure(const char* call, int error)
{
    const char* reason = strerrordesc_np(error);
    WriteAll(STDERR_FILENO, call);
    WriteAll(STDERR_FILENO, ": ");
    WriteAll(STDERR_FILENO, reason ? reason : "unknown error");
    WriteAll(STDERR_FILENO, "\n");
}

// With SIGCHLD ignored the kernel reaps the child itself and every wait fails, so the
// parent must see the default disposition before the child exists.
void RestoreDefaultChildSignal()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, nullptr);
}

} // namespace

CNixEncoder::~CNixEncoder() = default;

bool CNixEncoder::Shutdown()
{
    return true;
}

int32_t CNixEncoder::StartChildProcess(const CAtlStringA& program,
                                       const CAtlArray<CAtlStringA>& arguments)
{
    // Everything the child uses is made before fork: nothing may allocate between
    // fork and exec.
    std::vector<char*> argv;
    argv.reserve(arguments.GetCount() + 2);
    argv.push_back(const_cast<char*>(program.GetString()));
    for (auto i = decltype(arguments.GetCount())(0); i < arguments.GetCount(); ++i)
        argv.push_back(const_cast<char*>(arguments[i].GetString()));
    argv.push_back(nullptr);

    RestoreDefaultChildSignal();

    // The child must not read the terminal, nor block on a pipe nobody writes, if the
    // program asks a question.
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) {
        perror("/dev/null");
        return kChildFailed;
    }

    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        close(devNull);
        return kChildFailed;
    }
    if (child == 0) {
        // dup2 leaves the new descriptor open across exec; when standard input was closed,
        // /dev/null is already descriptor 0 and only its close-on-exec flag must go.
        const bool stdinReady = devNull == STDIN_FILENO
                                    ? fcntl(STDIN_FILENO, F_SETFD, 0) == 0
                                    : dup2(devNull, STDIN_FILENO) == STDIN_FILENO;
        if (!stdinReady) {
            ReportChildFailure("dup2", errno);
            _exit(kExecFailedStatus);
        }
        execv(argv[0], argv.data());
        ReportChildFailure("execv", errno);
        _exit(kExecFailedStatus);
    }
    close(devNull);

    int status = 0;
    while (waitpid(child, &status, 0) != child) {
        if (errno != EINTR) {
            perror("waitpid");
            return kChildFailed;
        }
        usleep(250000);
    }

    if (WIFSIGNALED(status)) {
        const int signalNumber = WTERMSIG(status);
        const char* name = strsignal(signalNumber);
        fprintf(stderr, "waitpid: child ended by signal %d (%s)\n", signalNumber,
                name ? name : "unknown signal");
        return kChildFailed;
    }
    if (!WIFEXITED(status)) {
        fprintf(stderr, "waitpid: child ended with status 0x%x\n",
                static_cast<unsigned>(status));
        return kChildFailed;
    }
    switch (WEXITSTATUS(status)) {
    case 0:
        return kChildSucceeded;
    case 1:
        return kChildExitStatus1;
    case 2:
        return kChildExitStatus2;
    default:
        fprintf(stderr, "waitpid: child exited with status %d\n", WEXITSTATUS(status));
        return kChildFailed;
    }
}
