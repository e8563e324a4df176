// The cost of rewriting a local page against the cost of showing it: the
// rewriting of the Tools page with every tool missing, and a whole load of
// each tab (lookup, read, placeholders, rewriting, setHtml and layout) against
// QTextBrowser::setHtml and layout of the same page unrewritten. Each
// installation question is a real file-system test of a missing file, as the
// launcher's are. After the usual table the program prints, per tab, the
// load's time divided by the plain setHtml's. Nothing here asserts a speed.

#include "startwindow/LocalPages.h"
#include "startwindow/PageRewriting.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const QString kInstall = QStringLiteral(SAMPLE_INSTALL);

// Every tool missing: each answer asks the file system, as the launcher does.
struct SMissingTools : IInstalledTools {
    static bool Exists(const char* name)
    {
        return QFileInfo::exists(kInstall + QStringLiteral("/bin/") + QLatin1String(name));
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

void Preprocess(benchmark::State& state, const char* name)
{
    const QString page = Unrewritten(name);
    const SMissingTools tools;
    std::atomic<int> lockState{2};
    for (auto _ : state)
        benchmark::DoNotOptimize(PreprocessHtml(page, tools, kInstall, lockState));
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

void Load(benchmark::State& state, const char* page)
{
    QTextBrowser browser;
    browser.resize(491, 281);
    const SMissingTools tools;
    std::atomic<int> lockState{2};
    const bool help = QLatin1String(page) == QLatin1String(kHelpPage);
    for (auto _ : state) {
        QString html = Unrewritten(page);
        if (help)
            html = FillHelpPlaceholders(html, QStringLiteral("Not installed"),
                                        FormatVersionText(QStringLiteral("1.0.0.1"),
                                                          QStringLiteral("12:00:00 Dec 16 2026")),
                                        QStringLiteral("Not installed"));
        Show(browser, PreprocessHtml(html, tools, kInstall, lockState));
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const
    {
        std::printf("\ntime / time of SetHtml of the same page unrewritten "
                    "(1.20 means the rewriting adds 20%%)\n");
        for (const char* page : {kHomePage, kToolsPage, kHelpPage}) {
            print(std::string("Read/") + page, std::string("SetHtml/") + page);
            print(std::string("Preprocess/") + page, std::string("SetHtml/") + page);
            print(std::string("SetRewrittenHtml/") + page, std::string("SetHtml/") + page);
            print(std::string("Load/") + page, std::string("SetHtml/") + page);
        }
    }

private:
    void print(const std::string& mine, const std::string& base) const
    {
        const auto a = m_times.find(mine);
        const auto b = m_times.find(base);
        if (a == m_times.end() || b == m_times.end() || b->second <= 0)
            return;
        std::printf("%-24s %6.2f\n", mine.c_str(), a->second / b->second);
    }

    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Relative image references resolve against the install folder, as in the window.
    QDir::setCurrent(kInstall);

    for (const char* page : {kHomePage, kToolsPage, kHelpPage}) {
        benchmark::RegisterBenchmark((std::string("Read/") + page).c_str(), Read, page);
        benchmark::RegisterBenchmark((std::string("Preprocess/") + page).c_str(), Preprocess, page);
        benchmark::RegisterBenchmark((std::string("SetHtml/") + page).c_str(), SetHtml, page);
        benchmark::RegisterBenchmark((std::string("SetRewrittenHtml/") + page).c_str(),
                                     SetRewrittenHtml, page);
        benchmark::RegisterBenchmark((std::string("Load/") + page).c_str(), Load, page);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
