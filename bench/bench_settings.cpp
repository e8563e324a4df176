// The settings store's reads against a plain stat() of the file they read, in
// the same run:
//
//   (a) the port registry read that every PostMessage makes
//       (GetServerPortToPreference: per-user scope, application
//       "IPCServerPort"), whose value is in the first file of its chain;
//   (b) a machine-wide install value (scope 0), as the launcher's
//       installation tests read it;
//   (c) a value that no file holds, so every file of the chain is looked at;
//   (d) for reference, the same read as (a) through a QSettings object made
//       for the one read, as the store once did;
//   (e) the read of (a) just after the file's time stamps changed (the store
//       then reads the file's bytes again), against the touch alone;
//   (f) the read of (a) just after another value of the same length was
//       written into the file in place (the store parses it again), against
//       the write alone.
//
// The settings live in a temporary folder named by XDG_CONFIG_HOME and
// XDG_CONFIG_DIRS, as on a real desktop. Nothing here asserts a speed.

#include "BenchRatios.h"
#include "messaging/libParlon.h"
#include "portability/Preference.h"
#include "portability/SettingsFileValues.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

const HWND kEndpoint = 20;
const wchar_t kInstallKey[] = L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information";

CIPCHandshakeText Handshake()
{
    CIPCHandshakeText text;
    ConvertHWNDToHandshake(kEndpoint, text.data());
    return text;
}

// Settings files of this run's own: a port registry entry in the per-user
// folder, an install value in the machine-wide one.
class BenchSettings
{
public:
    BenchSettings()
    {
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.path() + "/user").constData(), 1);
        ::setenv("XDG_CONFIG_DIRS", QFile::encodeName(m_root.path() + "/machine").constData(), 1);
        WriteServerPortToPreference(Handshake().data(), 40123);
        WritePreferenceString(0, kInstallKey, L"Drivers Directory", L"/opt/norvo",
                              NORVO_REGISTRY_DOMAIN);
        m_registryFile = QFile::encodeName(m_root.path()
                                           + "/user/NORVO Technologies/IPCServerPort.conf")
                             .toStdString();
        // The store reads a file changed in the last few seconds again at
        // every read; these figures are of files that have settled.
        std::this_thread::sleep_for(std::chrono::seconds(CSettingsFileValues::kSettledSeconds + 1));
    }
    const std::string& registryFile() const { return m_registryFile; }

private:
    QTemporaryDir m_root;
    std::string m_registryFile;
};

BenchSettings& settings()
{
    static BenchSettings instance;
    return instance;
}

void BM_Stat(benchmark::State& state)
{
    const std::string& file = settings().registryFile();
    struct stat st;
    for (auto _ : state)
        benchmark::DoNotOptimize(::stat(file.c_str(), &st));
}
BENCHMARK(BM_Stat);

void BM_a_PortRegistryRead(benchmark::State& state)
{
    settings();
    const CIPCHandshakeText handshake = Handshake();
    for (auto _ : state) {
        if (GetServerPortToPreference(handshake.data()) != 40123) {
            state.SkipWithError("the port registry does not hold the written port");
            break;
        }
    }
}
BENCHMARK(BM_a_PortRegistryRead);

void BM_b_MachineValueRead(benchmark::State& state)
{
    settings();
    const CAtlString none;
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPreferenceString(0, kInstallKey, L"Drivers Directory", none,
                                                     nullptr, NORVO_REGISTRY_DOMAIN));
}
BENCHMARK(BM_b_MachineValueRead);

void BM_c_MissingValueRead(benchmark::State& state)
{
    settings();
    for (auto _ : state)
        benchmark::DoNotOptimize(GetPreferenceInt(1, L"Software\\NORVO Technologies\\Nothing",
                                                  L"Here", 0, nullptr, NORVO_REGISTRY_DOMAIN));
}
BENCHMARK(BM_c_MissingValueRead);

void BM_d_QSettingsPerRead(benchmark::State& state)
{
    settings();
    const CIPCHandshakeText handshake = Handshake();
    const QString key = QStringLiteral("libParlon/")
        + QString::fromLatin1(reinterpret_cast<const char*>(handshake.data()));
    for (auto _ : state) {
        QSettings file(QSettings::NativeFormat, QSettings::UserScope,
                       QStringLiteral("NORVO Technologies"), QStringLiteral("IPCServerPort"));
        benchmark::DoNotOptimize(file.contains(key));
        benchmark::DoNotOptimize(file.value(key, 0).toInt());
    }
}
BENCHMARK(BM_d_QSettingsPerRead);

void BM_Touch(benchmark::State& state)
{
    const std::string& file = settings().registryFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0));
}
BENCHMARK(BM_Touch);

void BM_e_TouchThenRead(benchmark::State& state)
{
    const std::string& file = settings().registryFile();
    const CIPCHandshakeText handshake = Handshake();
    for (auto _ : state) {
        ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
        benchmark::DoNotOptimize(GetServerPortToPreference(handshake.data()));
    }
}
BENCHMARK(BM_e_TouchThenRead);

// Writes the registry file in place with one of two ports of the same length,
// as another program might.
class InPlaceWriter
{
public:
    InPlaceWriter() : m_fd(::open(settings().registryFile().c_str(), O_WRONLY | O_CLOEXEC))
    {
        const std::string digits(reinterpret_cast<const char*>(Handshake().data()));
        for (const char* port : {"40123", "40124"})
            m_texts.push_back("[libParlon]\n" + digits + "=" + port + "\n");
    }
    ~InPlaceWriter()
    {
        Write(0);
        ::close(m_fd);
    }
    void Write(size_t which)
    {
        const std::string& text = m_texts[which % m_texts.size()];
        benchmark::DoNotOptimize(::pwrite(m_fd, text.data(), text.size(), 0));
    }

private:
    int m_fd;
    std::vector<std::string> m_texts;
};

void BM_InPlaceWrite(benchmark::State& state)
{
    InPlaceWriter writer;
    size_t n = 0;
    for (auto _ : state)
        writer.Write(++n);
}
BENCHMARK(BM_InPlaceWrite);

void BM_f_InPlaceWriteThenRead(benchmark::State& state)
{
    InPlaceWriter writer;
    const CIPCHandshakeText handshake = Handshake();
    size_t n = 0;
    for (auto _ : state) {
        writer.Write(++n);
        if (GetServerPortToPreference(handshake.data()) != (n % 2 ? 40124 : 40123)) {
            state.SkipWithError("the read missed a write");
            break;
        }
    }
}
BENCHMARK(BM_f_InPlaceWriteThenRead);

void PrintRatios(const RatioReporter& times)
{
    std::printf("\ntime / time of one stat() of the port registry file\n");
    for (const char* name : {"BM_a_PortRegistryRead", "BM_b_MachineValueRead",
                             "BM_c_MissingValueRead", "BM_d_QSettingsPerRead"})
        std::printf("%-28s %8s\n", name, times.ratioText(name, "BM_Stat").c_str());
    std::printf("%-28s %8s  (time / time of the touch alone)\n", "BM_e_TouchThenRead",
                times.ratioText("BM_e_TouchThenRead", "BM_Touch").c_str());
    std::printf("%-28s %8s  (time / time of the write alone)\n", "BM_f_InPlaceWriteThenRead",
                times.ratioText("BM_f_InPlaceWriteThenRead", "BM_InPlaceWrite").c_str());
    if (const double read = times.time("BM_a_PortRegistryRead"))
        std::printf("port registry read of a PostMessage: %.2f us\n", read / 1000.0);
}

}  // namespace

int main(int argc, char** argv)
{
    return runWithRatios(argc, argv, PrintRatios);
}
