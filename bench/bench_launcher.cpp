// The launcher's start and process scan, each against its baseline in the
// same run:
//
//   (a) StartApplication of a tool that ends at once (settings read, "ps xww"
//       scan, "/bin/sh -c '<tool>' &"), against posix_spawn of the same shell
//       command, and against posix_spawn of the tool itself;
//   (b) the same start with 500 more processes running, so the scan reads a
//       long process list, against the same posix_spawn of the shell.

#include "launcher/BoardToolsLauncher.h"
#include "portability/Preference.h"

#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

const wchar_t kInstallKey[] = L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information";

// A temporary install whose tools folder holds a tool that ends at once.
class BenchInstall
{
public:
    BenchInstall()
    {
        const QString root = m_root.path();
        SetPreferenceFolder(QSettings::UserScope, root + "/user");
        SetPreferenceFolder(QSettings::SystemScope, root + "/machine");
        const std::string bin = root.toStdString() + "/bin";
        ::mkdir(bin.c_str(), 0755);
        m_tool = bin + "/Recorder";
        if (FILE* file = std::fopen(m_tool.c_str(), "w")) {
            std::fputs("#!/bin/sh\nexit 0\n", file);
            std::fclose(file);
        }
        ::chmod(m_tool.c_str(), 0755);
        WritePreferenceString(0, kInstallKey, L"Drivers Directory", root.toStdWString().c_str(),
                              NORVO_REGISTRY_DOMAIN);
    }
    const std::string& tool() const { return m_tool; }

private:
    QTemporaryDir m_root;
    std::string m_tool;
};

BenchInstall& install()
{
    static BenchInstall instance;
    return instance;
}

pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

void spawnAndWait(const std::vector<std::string>& args)
{
    const pid_t pid = spawn(args);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
}

// 500 sleeping children for the length of a benchmark.
class ManyProcesses
{
public:
    explicit ManyProcesses(int count)
    {
        for (int i = 0; i < count; ++i)
            m_pids.push_back(spawn({"/bin/sleep", "600"}));
    }
    ~ManyProcesses()
    {
        for (pid_t pid : m_pids) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }

private:
    std::vector<pid_t> m_pids;
};

void BM_StartApplication(benchmark::State& state)
{
    install();
    CBoardToolsLauncher launcher;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            launcher.StartApplication(1, L"Recorder", L"", 1, false, nullptr, false, false));
}
BENCHMARK(BM_StartApplication)->UseRealTime();

void BM_PosixSpawnShell(benchmark::State& state)
{
    const std::string command = "'" + install().tool() + "' &";
    for (auto _ : state)
        spawnAndWait({"/bin/sh", "-c", command});
}
BENCHMARK(BM_PosixSpawnShell)->UseRealTime();

void BM_PosixSpawnTool(benchmark::State& state)
{
    for (auto _ : state)
        spawnAndWait({install().tool()});
}
BENCHMARK(BM_PosixSpawnTool)->UseRealTime();

void BM_StartApplicationWith500Processes(benchmark::State& state)
{
    install();
    ManyProcesses many(500);
    CBoardToolsLauncher launcher;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            launcher.StartApplication(1, L"Recorder", L"", 1, false, nullptr, false, false));
}
BENCHMARK(BM_StartApplicationWith500Processes)->UseRealTime();

void BM_PosixSpawnShellWith500Processes(benchmark::State& state)
{
    ManyProcesses many(500);
    const std::string command = "'" + install().tool() + "' &";
    for (auto _ : state)
        spawnAndWait({"/bin/sh", "-c", command});
}
BENCHMARK(BM_PosixSpawnShellWith500Processes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
