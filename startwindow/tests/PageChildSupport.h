#ifndef STARTWINDOW_TESTS_PAGECHILDSUPPORT_H
#define STARTWINDOW_TESTS_PAGECHILDSUPPORT_H

// What the tests of the page's child processes (the page checker and the
// image decoder) share: a machine whose every CPU is busy, the children a
// process has, this process's peak memory, and a child whose parent dies.

#include "PageCheckSupport.h"
#include "startwindow/PageChildLimits.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace childtest {

// One thread spinning on each CPU this process may use, each pinned to its
// own, for as long as the object lives: every CPU shares its time with a
// busy loop.
class BusyCpus
{
public:
    BusyCpus()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ::sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            m_threads.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spins = spins + 1;
            });
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ::pthread_setaffinity_np(m_threads.back().native_handle(), sizeof one, &one);
        }
    }
    ~BusyCpus()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyCpus(const BusyCpus&) = delete;
    BusyCpus& operator=(const BusyCpus&) = delete;

    int Count() const { return static_cast<int>(m_threads.size()); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The processes whose parent is pid and that still run (no zombies).
inline std::vector<long> LiveChildrenOf(long pid)
{
    std::vector<long> children;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return children;
    while (const dirent* entry = ::readdir(proc)) {
        const long child = std::strtol(entry->d_name, nullptr, 10);
        if (child <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string all;
        std::getline(stat, all);
        const auto close = all.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(all.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == pid && state != "Z" && state != "X")
            children.push_back(child);
    }
    ::closedir(proc);
    return children;
}

// This process's resident memory at its peak since ResetPeakMemoryMiB,
// which starts the peak anew at the present size and returns that; in MiB.
inline long StatusMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, field.size(), field) == 0)
            return std::stol(line.substr(field.size())) / 1024;
    }
    return -1;
}
inline long PeakMemoryMiB()
{
    return StatusMiB("VmHWM:");
}
inline long ResetPeakMemoryMiB()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusMiB("VmRSS:");
}

// A child of a process of its own (the middle), started as the window starts
// it (the middle's pid its first argument, then arguments), with its
// standard input and output pipes of this process's. The middle ends at
// once (dieAtOnce) or once ends() is called.
class OrphanedChild
{
public:
    OrphanedChild(const std::string& program, const std::vector<std::string>& arguments, bool dieAtOnce)
    {
        int input[2], output[2], report[2], go[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0
            || ::pipe2(go, O_CLOEXEC) != 0)
            return;
        // All that the forked processes touch is made before the fork.
        std::vector<std::string> words{program, std::string(24, '\0')};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(&word[0]);
        argv.push_back(nullptr);
        m_middle = ::fork();
        if (m_middle == 0) {
            // The middle: async-signal-safe calls alone, and none of this
            // process's ends of the pipes.
            for (int end : {input[1], output[0], report[0], go[1]})
                ::close(end);
            char* pid = argv[1];
            long me = ::getpid();
            char digits[24];
            int n = 0;
            do {
                digits[n++] = static_cast<char>('0' + me % 10);
                me /= 10;
            } while (me > 0);
            for (int i = 0; i < n; ++i)
                pid[i] = digits[n - 1 - i];
            pid[n] = '\0';
            const pid_t child = ::fork();
            if (child == 0) {
                ::dup2(input[0], STDIN_FILENO);
                ::dup2(output[1], STDOUT_FILENO);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            (void)!::write(report[1], &child, sizeof child);
            if (!dieAtOnce) {
                char byte;
                (void)!::read(go[0], &byte, 1);
            }
            ::_exit(0);
        }
        ::close(input[0]);
        ::close(output[1]);
        ::close(report[1]);
        ::close(go[0]);
        m_input = input[1];
        m_output = output[0];
        m_go = go[1];
        if (::read(report[0], &m_child, sizeof m_child) != sizeof m_child)
            m_child = 0;
        ::close(report[0]);
    }
    ~OrphanedChild()
    {
        EndTheMiddle();
        if (m_child > 0)
            ::kill(m_child, SIGKILL);
        for (int fd : {m_input, m_output})
            if (fd >= 0)
                ::close(fd);
    }
    OrphanedChild(const OrphanedChild&) = delete;
    OrphanedChild& operator=(const OrphanedChild&) = delete;

    pid_t Child() const { return m_child; }
    int Input() const { return m_input; }
    void CloseInput()
    {
        ::close(m_input);
        m_input = -1;
    }
    int Output() const { return m_output; }
    // Reads size bytes of the child's output, however many writes they came
    // in; fewer only if the output ends first.
    ssize_t ReadOutput(void* buffer, size_t size)
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(m_output, static_cast<char*>(buffer) + done, size - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        return static_cast<ssize_t>(done);
    }

    // The middle ends, and is reaped; its child is left to whoever adopts it.
    void EndTheMiddle()
    {
        if (m_go >= 0) {
            ::close(m_go);
            m_go = -1;
        }
        if (m_middle > 0) {
            ::waitpid(m_middle, nullptr, 0);
            m_middle = 0;
        }
    }

private:
    pid_t m_middle = 0;
    pid_t m_child = 0;
    int m_input = -1;
    int m_output = -1;
    int m_go = -1;
};

// Program, started as the window starts it with arguments, ends when its
// parent dies: once it has asked for its death's signal (untilAsked waits
// for what it does after that), and before it has. One whose parent is
// not the window it is told of ends at once.
inline void ExpectEndsWithItsParent(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::function<void(OrphanedChild&)>& untilAsked)
{
    {
        OrphanedChild orphan(program, arguments, false);
        ASSERT_GT(orphan.Child(), 0);
        untilAsked(orphan);
        EXPECT_FALSE(pagetest::ProcessEnded(orphan.Child()));
        orphan.EndTheMiddle();
        EXPECT_TRUE(pagetest::WaitUntilProcessEnded(orphan.Child(), 5000));
    }
    {
        OrphanedChild orphan(program, arguments, true);
        ASSERT_GT(orphan.Child(), 0);
        EXPECT_TRUE(pagetest::WaitUntilProcessEnded(orphan.Child()));
    }
    QStringList words{QString::number(::getppid())};
    for (const std::string& argument : arguments)
        words << QString::fromStdString(argument);
    QProcess child;
    child.start(QString::fromStdString(program), words);
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), pagechild::kExitParentGone);
}

} // namespace childtest

#endif
