/*
 * Test helpers for the portability layer: UTF-8 to wide conversion through QString, a temporary
 * directory removed with its contents, whole-file write and read, stat-based probes, and a runner
 * that forks a child, waits for it with a time limit and returns its exit code. The child can drop
 * to the nobody user, and runInPrivateTmpAsNobody also gives it its own tmpfs on /tmp before
 * dropping privileges.
 */
#include "TestSupport.h"

#include <QString>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvotest {

std::wstring wide(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toStdWString();
}

std::string utf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toUtf8().toStdString();
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X's in place, so pattern then holds the name of the directory it
    // created.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/norvo-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    namespace fs = std::filesystem;
    // The error_code overloads keep the destructor from throwing; any failure to clean up is
    // ignored.
    std::error_code error;
    // Tests take write bits away; give them back so that removal works.
    for (auto it = fs::recursive_directory_iterator(m_path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Links to directories are skipped so that chmod never reaches outside the tree.
        if (it->is_directory(error) && !it->is_symlink(error))
            ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(m_path.c_str(), 0700);
    fs::remove_all(m_path, error);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The check after writing also catches a file that could not be opened.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

unsigned permissions(const std::string& path)
{
    struct stat info;
    // The all-ones result cannot be confused with any mode masked by 07777.
    if (::stat(path.c_str(), &info) != 0)
        return 0xFFFFFFFFu;
    return info.st_mode & 07777;
}

int runInChild(const std::function<int()>& body, int timeoutSeconds, bool asNobody)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (asNobody) {
            // Groups go first, then the gid and the uid last, because once the uid changes the
            // process may no longer change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(125);
        }
        int code = 126;
        try {
            // Exit code 125 means the drop to nobody failed and 127 that the body threw; the
            // parent returns -1 when the fork fails or the child did not exit normally.
            code = body();
        } catch (...) {
            code = 127;
        }
        ::_exit(code);
    }
    // The pidfd turns readable when the child exits; on timeout the child is killed and then
    // reaped below. Without a pidfd the wait has no limit.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        struct pollfd entry = {pidfd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&entry, 1, timeoutSeconds * 1000);
        } while (rc < 0 && errno == EINTR);
        ::close(pidfd);
        if (rc == 0)
            ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runInPrivateTmpAsNobody(const std::function<void()>& plant, const std::function<int()>& check)
{
    // Creating a mount namespace and mounting need root, so other users get kNoPrivateTmp without
    // a fork.
    if (::geteuid() != 0)
        return kNoPrivateTmp;
    return runInChild([&] {
        // Making the root mount private keeps the new tmpfs on /tmp from showing outside the
        // child; mode 1777 lets nobody create files there.
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("norvo", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            return kNoPrivateTmp;
        // Planting runs as root, and only the check runs as nobody.
        plant();
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            return 125;
        return check();
    });
}

}  // namespace norvotest
