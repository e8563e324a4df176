// The cost of rewriting a local page against the cost of showing it: the
// rewriting of the Tools page with every tool missing, and a whole load of
// each tab (lookup, read, placeholders, rewriting, setHtml and layout) against
// QTextBrowser::setHtml and layout of the same page unrewritten. Each
// installation question is a real file-system test of a missing file, as the
// launcher's are; PreprocessStringsOnly answers them at once, leaving the
// string work and the image-variant checks; PreprocessWithLauncher and
// LoadWithLauncher ask the window's own launcher instead, over settings of an
// empty install in a temporary folder, as the window does (each load reads
// the install folders from the settings store once). After the usual table
// the program prints each time divided by the plain setHtml's of the same
// page (with --benchmark_repetitions, of the medians). Nothing here asserts a
// speed.

#include "BenchRatios.h"
#include "portability/Preference.h"
#include "portability/SettingsFileValues.h"
#include "startwindow/LauncherInstalledTools.h"
#include "startwindow/LocalPages.h"
#include "startwindow/PageRewriting.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

const QString kInstall = QStringLiteral(SAMPLE_INSTALL);

// Every tool missing: each answer asks the file system, as the launcher does,
// unless told to answer at once (to tell the string work from the tests).
struct SMissingTools : IInstalledTools {
    bool askFileSystem = true;
    bool Exists(const char* name) const
    {
        return askFileSystem
               && QFileInfo::exists(kInstall + QStringLiteral("/bin/") + QLatin1String(name));
    }
    bool IsCalibroInstalled() const override { return Exists("Calibro"); }
    bool IsControlPanelInstalled() const override { return Exists("Control Panel"); }
    bool IsKeyboardInstalled() const override { return Exists("OnScreenKeyboard"); }
    bool IsMagnifierInstalled() const override { return Exists("Magnifier"); }
    bool IsRecorderInstalled() const override { return Exists("Recorder"); }
    bool IsVideoPlayerInstalled() const override { return Exists("VideoPlayer"); }
    bool IsQuinletInstalled() const override { return Exists("Meshlo"); }
    bool IsDiagRoomlinkInstalled() const override { return Exists("Roomlink"); }
    bool IsQuilloRoomlinkInstalled() const override { return Exists("Roomlink"); }
    bool IsHoverToolsInstalled() const override { return Exists("HoverTools"); }
    bool IsBoardDriverInstalled() const override { return Exists("NORVOBoardService"); }
    QString GetProductUpdateExePath() const override { return QString(); }
};

// Settings of their own in a temporary folder that name empty install
// folders, so that the window's launcher finds every tool missing.
class EmptyInstallSettings
{
public:
    EmptyInstallSettings()
    {
        SetPreferenceFolder(QSettings::UserScope, m_folder.path() + "/user");
        SetPreferenceFolder(QSettings::SystemScope, m_folder.path() + "/machine");
        QDir().mkpath(m_folder.path() + "/install/bin");
        const std::wstring install = (m_folder.path() + "/install").toStdWString();
        for (const wchar_t* key : {L"Software\\NORVO Technologies\\NORVO Board Drivers\\Install Information",
                                   L"Software\\NORVO Technologies\\Quillo Software\\Install Information"})
            for (const wchar_t* name : {L"Drivers Directory", L"QuilloExePath"})
                WritePreferenceString(0, key, name, install.c_str(), NORVO_REGISTRY_DOMAIN);
        // The store reads a file changed in the last few seconds again at
        // every read; a window's later loads find its settings settled.
        std::this_thread::sleep_for(std::chrono::seconds(CSettingsFileValues::kSettledSeconds + 1));
    }

private:
    QTemporaryDir m_folder;
};

QString Unrewritten(const char* page)
{
    return LoadLocalPageText(kInstall, QStringLiteral("en_GB"), QLatin1String(page));
}

void Show(QTextBrowser& browser, const QString& html)
{
    browser.setHtml(html);
    benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
}

void Read(benchmark::State& state, const char* page)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Unrewritten(page));
}

// makeTools() gives the answers of one page load, made anew for each load
// as the window makes them.
template <typename MakeTools>
void PreprocessAsked(benchmark::State& state, const char* name, MakeTools makeTools)
{
    const QString page = Unrewritten(name);
    std::atomic<int> lockState{2};
    for (auto _ : state)
        benchmark::DoNotOptimize(PreprocessHtml(page, makeTools(), kInstall, lockState));
}

void Preprocess(benchmark::State& state, const char* name, bool askFileSystem)
{
    PreprocessAsked(state, name, [askFileSystem] {
        SMissingTools tools;
        tools.askFileSystem = askFileSystem;
        return tools;
    });
}

void PreprocessWithLauncher(benchmark::State& state, const char* name)
{
    CBoardToolsLauncher launcher;
    PreprocessAsked(state, name, [&launcher] { return CLauncherInstalledTools(launcher); });
}

void SetHtml(benchmark::State& state, const char* page)
{
    QTextBrowser browser;
    browser.resize(491, 281);
    const QString html = Unrewritten(page);
    for (auto _ : state)
        Show(browser, html);
}

// The same, of the page as the rewriting leaves it.
void SetRewrittenHtml(benchmark::State& state, const char* page)
{
    QTextBrowser browser;
    browser.resize(491, 281);
    const SMissingTools tools;
    std::atomic<int> lockState{2};
    const QString html = PreprocessHtml(Unrewritten(page), tools, kInstall, lockState);
    for (auto _ : state)
        Show(browser, html);
}

template <typename MakeTools>
void LoadAsked(benchmark::State& state, const char* page, MakeTools makeTools)
{
    QTextBrowser browser;
    browser.resize(491, 281);
    std::atomic<int> lockState{2};
    const bool help = QLatin1String(page) == QLatin1String(kHelpPage);
    for (auto _ : state) {
        QString html = Unrewritten(page);
        if (help)
            html = FillHelpPlaceholders(html, QStringLiteral("Not installed"),
                                        GetVersionFromFile(nullptr),
                                        QStringLiteral("Not installed"));
        Show(browser, PreprocessHtml(html, makeTools(), kInstall, lockState));
    }
}

void Load(benchmark::State& state, const char* page)
{
    LoadAsked(state, page, [] { return SMissingTools(); });
}

void LoadWithLauncher(benchmark::State& state, const char* page)
{
    CBoardToolsLauncher launcher;
    LoadAsked(state, page, [&launcher] { return CLauncherInstalledTools(launcher); });
}

void printRatios(const RatioReporter& times)
{
    std::printf("\ntime / time of SetHtml of the same page unrewritten "
                "(1.20 means the rewriting adds 20%%)\n");
    for (const char* page : {kHomePage, kToolsPage, kHelpPage}) {
        const std::string base = std::string("SetHtml/") + page;
        for (const char* step : {"Read/", "Preprocess/", "PreprocessStringsOnly/", "PreprocessWithLauncher/",
                                 "SetRewrittenHtml/", "Load/", "LoadWithLauncher/"}) {
            const std::string mine = step + std::string(page);
            if (const double ratio = times.ratio(mine, base))
                std::printf("%-32s %6.2f\n", mine.c_str(), ratio);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const EmptyInstallSettings settings;
    // Relative image references resolve against the install folder, as in the window.
    QDir::setCurrent(kInstall);

    for (const char* page : {kHomePage, kToolsPage, kHelpPage}) {
        benchmark::RegisterBenchmark((std::string("Read/") + page).c_str(), Read, page);
        benchmark::RegisterBenchmark((std::string("Preprocess/") + page).c_str(), Preprocess, page,
                                     true);
        benchmark::RegisterBenchmark((std::string("PreprocessStringsOnly/") + page).c_str(),
                                     Preprocess, page, false);
        benchmark::RegisterBenchmark((std::string("PreprocessWithLauncher/") + page).c_str(),
                                     PreprocessWithLauncher, page);
        benchmark::RegisterBenchmark((std::string("SetHtml/") + page).c_str(), SetHtml, page);
        benchmark::RegisterBenchmark((std::string("SetRewrittenHtml/") + page).c_str(),
                                     SetRewrittenHtml, page);
        benchmark::RegisterBenchmark((std::string("Load/") + page).c_str(), Load, page);
        benchmark::RegisterBenchmark((std::string("LoadWithLauncher/") + page).c_str(), LoadWithLauncher, page);
    }
    return runWithRatios(argc, argv, printRatios);
}
