/*
 * Implements Windows-style event handles on pipes: a handle is signalled while its pipe holds a
 * byte. Every wait goes through poll against a deadline on the monotonic clock. A handle's mutex
 * guards reads, writes and the counted handle's `count`, while the poll itself runs outside the
 * lock. An auto-reset waiter confirms a wake by taking the byte under the lock and waits again if
 * it lost the race. CloseHandle releases the pipe ends or the owned descriptor, according to the
 * handle's type.
 */
#include "portability/Event.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

class CLockScope
{
public:
    explicit CLockScope(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~CLockScope() { pthread_mutex_unlock(&m_mutex); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

int64_t monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: tv_sec 2 and tv_nsec 500000000 give 2000 + 500 = 2500 ms.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A deadline on the monotonic clock, so that a change of the wall clock
// neither shortens nor stretches a wait.
class CDeadline
{
public:
    // m_end is computed even for INFINITE, but remaining() and passed() never read it in that
    // case.
    explicit CDeadline(DWORD ms)
        : m_infinite(ms == INFINITE), m_end(monotonicMs() + static_cast<int64_t>(ms))
    {
    }

    // Milliseconds for poll: -1 for ever, 0 once passed.
    int remaining() const
    {
        if (m_infinite)
            return -1;
        const int64_t left = m_end - monotonicMs();
        if (left <= 0)
            return 0;
        // A left of 3000000000 ms is clamped to INT_MAX; when that poll times out, waitReadable
        // sees the deadline not yet passed and polls again.
        return left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }

    bool passed() const { return !m_infinite && monotonicMs() >= m_end; }

private:
    bool m_infinite;
    int64_t m_end;
};

// Waits until fd is readable (WAIT_OBJECT_0) or the deadline passes
// (WAIT_TIMEOUT); EINTR resumes the wait with the time that is left.
DWORD waitReadable(int fd, const CDeadline& deadline)
{
    for (;;) {
        struct pollfd entry = {fd, POLLIN, 0};
        const int timeout = deadline.remaining();
        const int rc = ::poll(&entry, 1, timeout);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return WAIT_FAILED;
        }
        if (rc == 0) {
            // poll's timeout is capped at INT_MAX ms; a longer wait goes on.
            if (deadline.passed() || timeout == 0)
                return WAIT_TIMEOUT;
            continue;
        }
        // POLLNVAL means fd is not an open descriptor.
        if (entry.revents & POLLNVAL)
            return WAIT_FAILED;
        if (entry.revents & POLLIN)
            return WAIT_OBJECT_0;
        return WAIT_FAILED;  // hang-up or error without data
    }
}

// -1 on error, 0 when the pipe is empty, 1 when a byte was taken.
int readOneByte(int fd)
{
    char byte;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1)
            return 1;
        if (n < 0 && errno == EINTR)
            continue;
        // The read end is non-blocking, so an empty pipe gives EAGAIN here rather than blocking;
        // this is how a waiter that lost the byte finds out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // End of file, meaning every write end is closed, counts as empty rather than as an error.
        return n == 0 ? 0 : -1;
    }
}

// Reads until the pipe is empty, at end of file or on error. This returns only because the read
// end is non-blocking.
void drain(int fd)
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

DWORD waitEvent(WIN32_HANDLE* handle, const CDeadline& deadline)
{
    for (;;) {
        const DWORD ready = waitReadable(handle->readEnd, deadline);
        if (ready != WAIT_OBJECT_0)
            return ready;
        // A manual-reset wait leaves the byte in the pipe, so the event stays set for every other
        // waiter until ResetEvent.
        if (handle->manualReset)
            return WAIT_OBJECT_0;
        // The lock orders this read and drain against SetEvent and ResetEvent on the same handle.
        CLockScope scope(handle->lock);
        const int got = readOneByte(handle->readEnd);
        if (got < 0)
            return WAIT_FAILED;
        if (got == 1) {
            drain(handle->readEnd);  // pending signals count as one
            return WAIT_OBJECT_0;
        }
        // Another waiter took the byte first: wait again for what is left.
    }
}

DWORD waitCounted(WIN32_HANDLE* handle, const CDeadline& deadline)
{
    for (;;) {
        {
            CLockScope scope(handle->lock);
            // The count is checked and decremented under the lock, so two waiters can never both
            // take a single signal.
            if (handle->count >= 1) {
                if (readOneByte(handle->readEnd) != 1)
                    return WAIT_FAILED;
                --handle->count;
                return WAIT_OBJECT_0;
            }
        }
        // A readable pipe does not guarantee a free signal, so the loop rechecks the count under
        // the lock.
        const DWORD ready = waitReadable(handle->readEnd, deadline);
        if (ready != WAIT_OBJECT_0)
            return ready;
    }
}

}  // namespace

HANDLE CreateEvent(_SECURITY_ATTRIBUTES*, bool manualReset, bool initialState, const wchar_t*)
{
    int ends[2];
    // O_NONBLOCK lets reads return on an empty pipe and keeps SetEvent from blocking. O_CLOEXEC
    // keeps both ends out of executed programs.
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return nullptr;
    WIN32_HANDLE* handle = new (std::nothrow) WIN32_HANDLE();
    if (!handle) {
        ::close(ends[0]);
        ::close(ends[1]);
        return nullptr;
    }
    handle->type = WIN32_HANDLE_EVENT;
    handle->readEnd = ends[0];
    handle->writeEnd = ends[1];
    handle->manualReset = manualReset ? 1 : 0;
    handle->count = 0;
    handle->descriptor = nullptr;
    pthread_mutex_init(&handle->lock, nullptr);
    // The initial signal is sent only after the mutex is initialised, because SetEvent locks it.
    if (initialState)
        SetEvent(handle);
    return handle;
}

BOOL SetEvent(HANDLE h)
{
    WIN32_HANDLE* handle = static_cast<WIN32_HANDLE*>(h);
    if (!handle)
        return FALSE;
    CLockScope scope(handle->lock);
    for (;;) {
        // Each call adds one byte; for an auto-reset event, waitEvent treats any number of pending
        // bytes as a single signal.
        const ssize_t n = ::write(handle->writeEnd, "1", 1);
        if (n == 1)
            return TRUE;
        if (n < 0 && errno == EINTR)
            continue;
        // A full pipe is signalled already; one more byte changes nothing.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? TRUE : FALSE;
    }
}

BOOL ResetEvent(HANDLE h)
{
    WIN32_HANDLE* handle = static_cast<WIN32_HANDLE*>(h);
    if (!handle)
        return FALSE;
    CLockScope scope(handle->lock);
    // Emptying the pipe unsignals the event; the lock keeps this from interleaving with a waiter's
    // byte read.
    drain(handle->readEnd);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms)
{
    WIN32_HANDLE* handle = static_cast<WIN32_HANDLE*>(h);
    if (!handle)
        return WAIT_FAILED;
    const CDeadline deadline(ms);
    switch (handle->type) {
    case WIN32_HANDLE_EVENT:
        return waitEvent(handle, deadline);
    case WIN32_HANDLE_COUNTED_PIPE:
        return waitCounted(handle, deadline);
    case WIN32_HANDLE_PIPE:
        return waitReadable(handle->readEnd, deadline);
    case WIN32_HANDLE_DESCRIPTOR:
        // Descriptor handles have no pipe and count as always signalled.
        return WAIT_OBJECT_0;
    default:
        return WAIT_FAILED;
    }
}

BOOL CloseHandle(HANDLE h)
{
    WIN32_HANDLE* handle = static_cast<WIN32_HANDLE*>(h);
    if (!handle)
        return FALSE;
    BOOL ok = TRUE;
    {
        CLockScope scope(handle->lock);
        // Types 0, 1 and 2 each own both pipe ends.
        if (handle->type <= WIN32_HANDLE_PIPE) {
            ::close(handle->readEnd);
            ::close(handle->writeEnd);
        } else if (handle->type == WIN32_HANDLE_DESCRIPTOR) {
            if (handle->descriptor && ::close(*handle->descriptor) != 0)
                ok = FALSE;
            free(handle->descriptor);
            handle->descriptor = nullptr;
        }
    }
    // The mutex is destroyed only after the scope above has unlocked it. No other thread may still
    // be using the handle, because it is deleted next.
    pthread_mutex_destroy(&handle->lock);
    delete handle;
    return ok;
}
