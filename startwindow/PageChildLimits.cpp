#include "startwindow/PageChildLimits.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NORVO_PAGE_CHILD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NORVO_PAGE_CHILD_SANITIZED 1
#endif
#endif

namespace pagechild {

namespace {

// Who ends the present task: its working thread (Disarm), the watchdog or
// an out-of-memory path. The low bits are the phase, the rest a generation
// that each Arm moves on, so that the watchdog never ends a task by
// another's times.
constexpr qint64 kIdle = 0;
constexpr qint64 kArmed = 1;
constexpr qint64 kEnded = 2;
constexpr qint64 kPhaseMask = 3;
std::atomic<qint64> g_task{kIdle};

EndAnswer g_outOfMemory = nullptr;

[[noreturn]] void WaitForTheEnd()
{
    for (;;)
        ::pause();
}

void OnFatalSignalUnderLimit(int)
{
    EndWith(g_outOfMemory);
}

void OnAllocationFailure()
{
    EndWith(g_outOfMemory);
}

// The address space the process has now, from /proc.
qint64 AddressSpaceBytes()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long pages = -1;
    const int read = std::fscanf(statm, "%ld", &pages);
    std::fclose(statm);
    return read == 1 && pages > 0 ? static_cast<qint64>(pages) * ::sysconf(_SC_PAGESIZE) : -1;
}

qint64 Now(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

bool Sanitized()
{
#ifdef NORVO_PAGE_CHILD_SANITIZED
    return true;
#else
    return false;
#endif
}

void DieWithParent(const char* parentPid)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the line above left the child to whoever
    // adopted it, and will never send its death's signal.
    char* end = nullptr;
    const long long parent = parentPid ? std::strtoll(parentPid, &end, 10) : 0;
    if (!parentPid || *end != '\0' || parent <= 0 || ::getppid() != static_cast<pid_t>(parent))
        ::_exit(kExitParentGone);
}

SChildLimits Begin(int argc, char** argv, int cpuSeconds, qint64 defaultMemoryLimit, int defaultTimeLimitMs)
{
    DieWithParent(argc > 1 ? argv[1] : nullptr);
    const rlimit cpu{static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int timeLimitMs = argc > 3 ? std::atoi(argv[3]) : 0;
    return SChildLimits{argc > 2 ? std::strtoll(argv[2], nullptr, 10) : defaultMemoryLimit,
                        timeLimitMs > 0 ? timeLimitMs : defaultTimeLimitMs};
}

void EndWith(EndAnswer answer)
{
    if ((g_task.exchange(kEnded) & kPhaseMask) == kEnded)
        WaitForTheEnd();
    if (answer)
        answer();
    ::_exit(127);
}

bool LimitAddressSpace(qint64 extra, EndAnswer outOfMemory)
{
    if (Sanitized())
        return true;
    const char* unsettable = std::getenv(kUnsettableLimitVariable);
    if (unsettable && std::strcmp(unsettable, "1") == 0)
        return false;
    const qint64 now = AddressSpaceBytes();
    if (now < 0 || extra <= 0)
        return false;
    // A stack of its own for the fatal signals, so that a stack overflow
    // is answered too. Taken before the limit holds.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    if (::sigaltstack(&stack, nullptr) != 0)
        return false;
    g_outOfMemory = outOfMemory;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(now + extra);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    std::set_new_handler(OnAllocationFailure);
    struct sigaction action{};
    action.sa_handler = OnFatalSignalUnderLimit;
    action.sa_flags = SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (int fatal : {SIGSEGV, SIGBUS, SIGABRT})
        ::sigaction(fatal, &action, nullptr);
    return true;
}

bool Write(const void* data, std::size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteLine(const char* text)
{
    return Write(text, std::strlen(text)) && Write("\n", 1);
}

CCpuWatchdog::CCpuWatchdog(EndAnswer tooSlow) : m_tooSlow(tooSlow)
{
    // Failing that, the whole process's, which counts the working thread's
    // time too.
    if (::pthread_getcpuclockid(::pthread_self(), &m_clock) != 0)
        m_clock = CLOCK_PROCESS_CPUTIME_ID;
    m_thread = std::thread([this] { watch(); });
}

CCpuWatchdog::~CCpuWatchdog()
{
    m_thread.detach();
}

qint64 CCpuWatchdog::CpuNs() const
{
    return Now(m_clock);
}

void CCpuWatchdog::Arm(int stepLimitMs, int totalLimitMs)
{
    const qint64 now = CpuNs();
    m_stepLimitNs.store(static_cast<qint64>(stepLimitMs) * 1000000, std::memory_order_relaxed);
    m_totalLimitNs.store(static_cast<qint64>(totalLimitMs) * 1000000, std::memory_order_relaxed);
    m_started.store(now, std::memory_order_relaxed);
    m_lastStep.store(now, std::memory_order_relaxed);
    qint64 task = g_task.load();
    // A task ended already (out of memory) stays ended.
    while ((task & kPhaseMask) != kEnded
           && !g_task.compare_exchange_weak(task, ((task >> 2) + 1) << 2 | kArmed)) {
    }
    if ((task & kPhaseMask) == kEnded)
        WaitForTheEnd();
}

void CCpuWatchdog::Step()
{
    m_lastStep.store(CpuNs(), std::memory_order_release);
}

void CCpuWatchdog::Disarm()
{
    qint64 task = g_task.load();
    while ((task & kPhaseMask) == kArmed && !g_task.compare_exchange_weak(task, (task & ~kPhaseMask) | kIdle)) {
    }
    if ((task & kPhaseMask) == kEnded)
        WaitForTheEnd();
}

void CCpuWatchdog::watch()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        qint64 task = g_task.load();
        if ((task & kPhaseMask) != kArmed)
            continue;
        const qint64 now = CpuNs();
        const bool overStep = now - m_lastStep.load(std::memory_order_acquire) > m_stepLimitNs.load();
        const bool overAll = now - m_started.load() > m_totalLimitNs.load();
        // Only the task these times were read for: one armed since is
        // another generation, and the exchange fails.
        if ((overStep || overAll) && g_task.compare_exchange_strong(task, kEnded)) {
            if (m_tooSlow)
                m_tooSlow();
            ::_exit(127);
        }
    }
}

} // namespace pagechild
