// The suite's ".strings" translations against Qt's own .qm translations of
// the same pairs: loading files of 625 to 10000 pairs (5000 pairs are about
// 550 KB of UTF-16), and looking every key of the 5000-pair file up through
// the translator that tr() calls. The .qm files are made with lrelease in the
// set-up; without it the QTranslator rows are skipped with a message. After
// the usual table the program prints the ratios. Nothing here asserts a speed.

#include "BenchRatios.h"
#include "localisation/QStringsTranslator.h"
#include "localisation/ResourceManagerFactory.h"
#include "localisation/ResourceManagerLinux.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTranslator>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each size doubles the one before. printRatios takes the first, 625, as the reference for the
// per-pair column.
const int kSizes[] = {625, 1250, 2500, 5000, 10000};
// Must be one of kSizes, since the lookup benchmarks load the Bench5000 files that setUp writes.
const int kLookupSize = 5000;

std::string key(int i)
{
    char text[64];
    // Zero-padded to five digits, for example "Text 00042 of the window", so that every key has
    // the same length.
    std::snprintf(text, sizeof text, "Text %05d of the window", i);
    return text;
}

QString value(int i)
{
    // The number is padded the same way as in the key, so each translation belongs to its key.
    return QString::fromUtf8("\xC3\x9C" "bersetzung %1 Fenster").arg(i, 5, 10, QLatin1Char('0'));
}

// For example, Bench5000 gives Bench5000.strings, .ts and .qm.
QString project(int pairs)
{
    return QStringLiteral("Bench%1").arg(pairs);
}

// The install folder of the benchmark: Languages/de/Bench<N>.strings and
// Bench<N>.qm, and a languages.xml in the working directory.
struct Install
{
    QTemporaryDir root;
    QString languages;
    QString lrelease;  // empty when it is missing
    QString failure;   // why there are no .qm files
};

Install& install()
{
    // Created on first use and shared by setUp and every benchmark.
    static Install* data = new Install;
    return *data;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString findLrelease()
{
    // Looks in /usr/lib/qt5/bin first and falls back to PATH.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("lrelease"),
                                                         {QStringLiteral("/usr/lib/qt5/bin")});
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("lrelease")) : found;
}

bool setUp()
{
    Install& data = install();
    if (!data.root.isValid())
        return false;
    data.languages = data.root.path() + QStringLiteral("/Languages");
    // The working directory becomes the root, so the relative path "languages.xml" below is
    // written there.
    if (!QDir().mkpath(data.languages + QStringLiteral("/de")) || !QDir::setCurrent(data.root.path()))
        return false;
    if (!writeFile(QStringLiteral("languages.xml"),
                   "<Languages><Language ID=\"0407\" Code=\"de\"/></Languages>\n"))
        return false;
    data.lrelease = findLrelease();
    for (int pairs : kSizes) {
        // The .strings text starts with the U+FEFF byte-order mark and is written as raw UTF-16 in
        // host byte order (see bytes below).
        QString strings = QString(QChar(0xFEFF));
        // The context "Bench" is the one lookUpAll passes to translate.
        QByteArray ts = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                        "<TS version=\"2.1\" language=\"de_DE\">\n<context><name>Bench</name>\n";
        for (int i = 0; i < pairs; ++i) {
            const QString k = QString::fromStdString(key(i));
            strings += QLatin1Char('"') + k + QStringLiteral("\" = \"") + value(i) + QStringLiteral("\";\n");
            ts += "<message><source>" + k.toUtf8() + "</source><translation>" + value(i).toUtf8()
                + "</translation></message>\n";
        }
        ts += "</context>\n</TS>\n";
        const QString base = data.languages + QStringLiteral("/de/") + project(pairs);
        // Two bytes per UTF-16 unit; size() counts units.
        QByteArray bytes(reinterpret_cast<const char*>(strings.utf16()), strings.size() * 2);
        if (!writeFile(base + QStringLiteral(".strings"), bytes) || !writeFile(base + QStringLiteral(".ts"), ts))
            return false;
        // Without lrelease the .strings files are still written. The reason is recorded and the
        // loop goes on to the next size.
        if (data.lrelease.isEmpty()) {
            data.failure = QStringLiteral("lrelease was not found (package qttools5-dev-tools)");
            continue;
        }
        QProcess lrelease;
        lrelease.start(data.lrelease, {QStringLiteral("-silent"), base + QStringLiteral(".ts"),
                                       QStringLiteral("-qm"), base + QStringLiteral(".qm")});
        // Waits up to 120 s for each file. A failure clears lrelease, so later sizes make no .qm
        // files and the QTranslator benchmarks are skipped with this reason.
        if (!lrelease.waitForFinished(120000) || lrelease.exitCode() != 0
            || !QFile::exists(base + QStringLiteral(".qm"))) {
            data.failure = QStringLiteral("lrelease failed: ")
                + QString::fromLocal8Bit(lrelease.readAllStandardError());
            data.lrelease.clear();
        }
    }
    return true;
}

void LoadStrings(benchmark::State& state)
{
    const int pairs = static_cast<int>(state.range(0));
    const CNorvoDirectoryPath folder(CAtlString(install().languages + QStringLiteral("/de")));
    const CAtlString name(project(pairs));
    for (auto _ : state) {
        // A new manager in each iteration, so every iteration measures a load from scratch.
        CResourceManagerLinux manager;
        manager._LoadResources(folder, name, false);
        // The count must equal the pairs written; otherwise the row is reported as an error.
        if (manager.GetCount() != static_cast<std::size_t>(pairs))
            state.SkipWithError("the .strings file did not load");
        benchmark::DoNotOptimize(manager.GetCount());
    }
    state.SetComplexityN(pairs);
    // Bytes processed: iterations × the size of the UTF-16 file.
    state.SetBytesProcessed(state.iterations() * QFile(install().languages + QStringLiteral("/de/")
                                                       + project(pairs) + QStringLiteral(".strings"))
                                                     .size());
}

void LoadQm(benchmark::State& state)
{
    if (install().lrelease.isEmpty()) {
        state.SkipWithError(install().failure.toLocal8Bit().constData());
        return;
    }
    const int pairs = static_cast<int>(state.range(0));
    const QString file = install().languages + QStringLiteral("/de/") + project(pairs) + QStringLiteral(".qm");
    for (auto _ : state) {
        QTranslator translator;
        // A new translator in each iteration, as in LoadStrings.
        if (!translator.load(file))
            state.SkipWithError("the .qm file did not load");
        benchmark::DoNotOptimize(translator.isEmpty());
    }
    state.SetComplexityN(pairs);
}

std::vector<std::string>& lookupKeys()
{
    // Built once and shared by both lookup benchmarks, so building the keys is not timed.
    static std::vector<std::string> keys = [] {
        std::vector<std::string> all;
        for (int i = 0; i < kLookupSize; ++i)
            all.push_back(key(i));
        return all;
    }();
    return keys;
}

void lookUpAll(benchmark::State& state, const QTranslator& translator)
{
    const std::vector<std::string>& keys = lookupKeys();
    for (auto _ : state) {
        for (const std::string& k : keys) {
            // No disambiguation and n = -1. A null string means the key was not found, which ends
            // the benchmark with an error.
            QString text = translator.translate("Bench", k.c_str(), nullptr, -1);
            if (text.isNull()) {
                state.SkipWithError("a key was not translated");
                return;
            }
            benchmark::DoNotOptimize(text);
        }
    }
    // Items processed: iterations × 5000 keys.
    state.SetItemsProcessed(state.iterations() * static_cast<long>(keys.size()));
}

void LookupStrings(benchmark::State& state)
{
    QStringsTranslator translator;
    CResourceManagerFactory::FreeResourceManager();
    // "0407" selects the language that languages.xml maps to "de".
    translator.load(QStringLiteral("0407"), project(kLookupSize), install().languages, QString(), QString());
    lookUpAll(state, translator);
}

void LookupQm(benchmark::State& state)
{
    if (install().lrelease.isEmpty()) {
        state.SkipWithError(install().failure.toLocal8Bit().constData());
        return;
    }
    QTranslator translator;
    translator.load(install().languages + QStringLiteral("/de/") + project(kLookupSize) + QStringLiteral(".qm"));
    lookUpAll(state, translator);
}

void printRatios(const RatioReporter& times)
{
    std::printf("\nLookups of all %d keys, .strings time / .qm time: %s\n", kLookupSize,
                times.ratioText("Lookup/strings", "Lookup/qm").c_str());
    std::printf("\nLoading, .strings time / .qm time, and .strings time per pair against the "
                "%d-pair file (1.00: linear)\n", kSizes[0]);
    std::printf("%8s %14s %14s\n", "pairs", "strings/qm", "per pair");
    // The 625-pair load time. It is 0 when that row is missing, and then every per-pair cell shows
    // "-".
    const double first = times.time("Load/strings/" + std::to_string(kSizes[0]));
    for (int pairs : kSizes) {
        const std::string n = std::to_string(pairs);
        const double mine = times.time("Load/strings/" + n);
        char perPair[32] = "-";
        if (mine > 0 && first > 0)
            std::snprintf(perPair, sizeof perPair, "%.2f", (mine / pairs) / (first / kSizes[0]));
        // ratioText gives "-" for rows whose .qm benchmark was skipped.
        std::printf("%8d %14s %14s\n", pairs, times.ratioText("Load/strings/" + n, "Load/qm/" + n).c_str(),
                    perPair);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The Qt application object exists before setUp, which uses QProcess and QStandardPaths.
    QCoreApplication application(argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "bench_localisation: the set-up failed\n");
        return 1;
    }
    // The .strings rows still run; only the QTranslator rows are skipped.
    if (install().lrelease.isEmpty())
        std::printf("bench_localisation: no QTranslator rows: %s\n", install().failure.toLocal8Bit().constData());
    for (int pairs : kSizes) {
        // Arg appends "/<pairs>" to the name, giving "Load/strings/625" and so on, the names
        // printRatios looks up.
        benchmark::RegisterBenchmark("Load/strings", LoadStrings)->Arg(pairs)->Unit(benchmark::kMillisecond);
    }
    for (int pairs : kSizes) {
        benchmark::RegisterBenchmark("Load/qm", LoadQm)->Arg(pairs)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Lookup/strings", LookupStrings)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Lookup/qm", LookupQm)->Unit(benchmark::kMillisecond);
    // The benchmarks run, the console table prints, and then printRatios prints the ratio tables.
    return runWithRatios(argc, argv, printRatios);
}
