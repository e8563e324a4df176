// CAtlString against std::wstring and QString: copying (copy on write), Find,
// Replace, Format and appending in a loop. Appending one character at a time
// is quadratic for CAtlString by design (growth is exact); the Append rows
// and their fitted complexity say what that costs. After the usual table the
// program prints, per operation, the time of CAtlString divided by the time
// of each other string. Nothing here asserts a speed.

#include "BenchRatios.h"
#include "portability/CAtlString.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Builds the shared input by repeating a 45-character phrase until it reaches 1000 characters,
// which takes 23 copies (1035), then appends the needle at index 1035. Find therefore scans nearly
// the whole 1041-character text, and "fox" occurs 23 times for Replace.
std::wstring sampleText()
{
    std::wstring text;
    while (text.size() < 1000)
        text += L"the quick brown fox jumps over the lazy dog; ";
    return text + L"needle";
}

const wchar_t kNeedle[] = L"needle";
const wchar_t kFrom[] = L"fox";
const wchar_t kTo[] = L"wolf";
const wchar_t kName[] = L"volume";

// One set of operations per string type, each in the type's own idiom.
template <typename S>
struct Ops;

template <>
struct Ops<CAtlString> {
    static constexpr const char* name = "CAtlString";
    // The length is passed explicitly, so the CAtlString holds exactly the characters of s.
    static CAtlString make(const std::wstring& s) { return CAtlString(s.c_str(), static_cast<int>(s.size())); }
    // Index 0 always exists because every source string here is non-empty.
    static void write(CAtlString& s) { s.SetAt(0, L'T'); }
    static long find(const CAtlString& s, const CAtlString& needle) { return s.Find(needle); }
    static void replace(CAtlString& s, const CAtlString& from, const CAtlString& to) { s.Replace(from, to); }
    static CAtlString format(const CAtlString& name, int n, double d)
    {
        CAtlString s;
        // The format yields "volume=42 (3.14)", the same text the other two types produce, so the
        // rows compare like with like.
        s.Format(L"%s=%d (%.2f)", name.GetString(), n, d);
        return s;
    }
    static void append(CAtlString& s, wchar_t ch) { s += ch; }
};

template <>
struct Ops<std::wstring> {
    static constexpr const char* name = "std::wstring";
    static std::wstring make(const std::wstring& s) { return s; }
    static void write(std::wstring& s) { s[0] = L'T'; }
    static long find(const std::wstring& s, const std::wstring& needle)
    {
        const size_t at = s.find(needle);
        return at == std::wstring::npos ? -1 : static_cast<long>(at);
    }
    static void replace(std::wstring& s, const std::wstring& from, const std::wstring& to)
    {
        // The search resumes after the inserted text so that a replacement is never searched
        // again. For example, 23 "fox" to "wolf" swaps grow the text from 1041 to 1064 characters.
        for (size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    }
    static std::wstring format(const std::wstring& name, int n, double d)
    {
        wchar_t buffer[256];
        // swprintf returns a negative value on error or truncation, and that case yields an empty
        // string; the 16-character result fits easily in 256.
        const int length = swprintf(buffer, 256, L"%ls=%d (%.2f)", name.c_str(), n, d);
        return std::wstring(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    }
    static void append(std::wstring& s, wchar_t ch) { s += ch; }
};

template <>
struct Ops<QString> {
    static constexpr const char* name = "QString";
    static QString make(const std::wstring& s) { return QString::fromStdWString(s); }
    static void write(QString& s) { s[0] = QLatin1Char('T'); }
    static long find(const QString& s, const QString& needle) { return s.indexOf(needle); }
    static void replace(QString& s, const QString& from, const QString& to) { s.replace(from, to); }
    static QString format(const QString& name, int n, double d)
    {
        // arg(d, 0, 'f', 2) gives two decimals, matching the printf-style %.2f of the other types.
        return QStringLiteral("%1=%2 (%3)").arg(name).arg(n).arg(d, 0, 'f', 2);
    }
    // Only L'a' is ever appended, so the cast to 16 bits loses nothing here.
    static void append(QString& s, wchar_t ch) { s += QChar(static_cast<ushort>(ch)); }
};

template <typename S>
void Copy(benchmark::State& state)
{
    // The source is built outside the loop, so each round times only the copy.
    const S source = Ops<S>::make(sampleText());
    for (auto _ : state) {
        S copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

// A copy and then a write into it: the write pays the deferred copy.
template <typename S>
void CopyAndWrite(benchmark::State& state)
{
    const S source = Ops<S>::make(sampleText());
    for (auto _ : state) {
        S copy(source);
        // write() changes index 0 of the copy, so for the copy-on-write types the shared buffer
        // must be duplicated here.
        Ops<S>::write(copy);
        benchmark::DoNotOptimize(copy);
    }
}

template <typename S>
void Find(benchmark::State& state)
{
    const S text = Ops<S>::make(sampleText());
    const S needle = Ops<S>::make(kNeedle);
    for (auto _ : state)
        benchmark::DoNotOptimize(Ops<S>::find(text, needle));
}

// Each round replaces in a fresh copy of the same text.
template <typename S>
void Replace(benchmark::State& state)
{
    const S text = Ops<S>::make(sampleText());
    const S from = Ops<S>::make(kFrom);
    const S to = Ops<S>::make(kTo);
    for (auto _ : state) {
        // The copy is taken inside the loop because Replace changes its argument; reusing one
        // string would leave no "fox" after the first round.
        S copy(text);
        Ops<S>::replace(copy, from, to);
        benchmark::DoNotOptimize(copy);
    }
}

template <typename S>
void Format(benchmark::State& state)
{
    const S name = Ops<S>::make(kName);
    for (auto _ : state) {
        S s = Ops<S>::format(name, 42, 3.14159);
        benchmark::DoNotOptimize(s);
    }
}

template <typename S>
void Append(benchmark::State& state)
{
    // Google Benchmark runs this once for each argument 64, 256, 1024, 4096 and 16384, as set in
    // registerAll.
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Each round starts from an empty string, so every growth step from zero to count is
        // included.
        S s;
        for (int i = 0; i < count; ++i)
            Ops<S>::append(s, L'a');
        benchmark::DoNotOptimize(s);
    }
    // Records count as N, so Complexity() can fit time against it and report the quadratic cost.
    state.SetComplexityN(count);
}

template <typename S>
void registerAll()
{
    const std::string type = Ops<S>::name;
    benchmark::RegisterBenchmark(("Copy/" + type).c_str(), Copy<S>);
    benchmark::RegisterBenchmark(("CopyAndWrite/" + type).c_str(), CopyAndWrite<S>);
    benchmark::RegisterBenchmark(("Find/" + type).c_str(), Find<S>);
    benchmark::RegisterBenchmark(("Replace/" + type).c_str(), Replace<S>);
    benchmark::RegisterBenchmark(("Format/" + type).c_str(), Format<S>);
    // A multiplier of 4 between 64 and 16384 gives five arguments, and each argument is appended
    // to the name, as in "Append/CAtlString/1024".
    benchmark::RegisterBenchmark(("Append/" + type).c_str(), Append<S>)
        ->RangeMultiplier(4)
        ->Range(64, 16384)
        ->Complexity();
}

// "Copy/CAtlString" and the like: operation, type and the argument.
void printRatios(const RatioReporter& times)
{
    std::printf("\nCAtlString time / other time (above 1: CAtlString is slower)\n");
    std::printf("%-22s %14s %14s\n", "operation", "std::wstring", "QString");
    // Only CAtlString rows drive the table, and each is split around the marker. For example,
    // "Append/CAtlString/1024" gives operation "Append" and argument "/1024", which are matched
    // with "Append/std::wstring/1024" and "Append/QString/1024".
    for (const std::string& name : times.names()) {
        const std::string marker = "/CAtlString";
        const size_t at = name.find(marker);
        if (at == std::string::npos)
            continue;
        const std::string operation = name.substr(0, at);
        const std::string argument = name.substr(at + marker.size());
        std::printf("%-22s %14s %14s\n", (operation + argument).c_str(),
                    times.ratioText(name, operation + "/std::wstring" + argument).c_str(),
                    times.ratioText(name, operation + "/QString" + argument).c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // All three types are registered before runWithRatios, so each operation's three rows are
    // available for the ratio table.
    registerAll<CAtlString>();
    registerAll<std::wstring>();
    registerAll<QString>();
    return runWithRatios(argc, argv, printRatios);
}
