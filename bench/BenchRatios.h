#ifndef NORVO_BENCH_BENCHRATIOS_H
#define NORVO_BENCH_BENCHRATIOS_H

// What the benchmarks share: Google Benchmark's console table, then tables of
// the time of one benchmark divided by the time of its baseline in the same
// run. Each benchmark names its pairs and prints its own table; nothing here
// asserts a speed.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The console table, and the time of each benchmark kept for the ratios: the
// median of its repetitions where it has several (--benchmark_repetitions),
// else its one run; real time for a benchmark that measures real time
// (UseRealTime), else CPU time; per iteration. Names are as the table shows
// them, without an aggregate's suffix.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // 0 for a benchmark that did not run or failed.
    double time(const std::string& name) const;
    // time(mine) / time(base); 0 when either is 0.
    double ratio(const std::string& mine, const std::string& base) const;
    // The ratio with two decimals, or "-" when either time is missing.
    std::string ratioText(const std::string& mine, const std::string& base) const;
    // The benchmarks with a time, in the order they ran.
    const std::vector<std::string>& names() const { return m_order; }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, double> m_medians;
    std::vector<std::string> m_order;
};

// The rest of a benchmark's main once its benchmarks are registered: runs
// those the command line selects, prints the console table, then calls
// printRatios. 1 for an argument that Google Benchmark does not know, else 0.
int runWithRatios(int argc, char** argv, const std::function<void(const RatioReporter&)>& printRatios);

#endif
