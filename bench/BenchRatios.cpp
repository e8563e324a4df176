/*
 * Collects a time per benchmark from Google Benchmark's runs as they are reported, and passes
 * every run on to the console table. After the run it divides one stored time by another for the
 * ratio tables.
 */
#include "BenchRatios.h"

#include <cstdio>

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        if (run.error_occurred)
            continue;
        const std::string name = run.run_name.str();
        // A non-empty time_type in the run name marks a benchmark set to measure real time.
        const bool realTime = !run.run_name.time_type.empty();
        const double time = realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
        // Only plain iterations and the "median" aggregate are kept. Mean, stddev and the like
        // fall through to the continue below.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (!median && run.run_type != Run::RT_Iteration)
            continue; // the other aggregates, and complexity fits
        // A name is added to the order list only the first time it is seen, whichever map holds
        // its time.
        if (!m_times.count(name) && !m_medians.count(name))
            m_order.push_back(name);
        (median ? m_medians : m_times)[name] = time;
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::time(const std::string& name) const
{
    // A median, when repetitions produced one, wins over the last single run.
    const auto median = m_medians.find(name);
    if (median != m_medians.end())
        return median->second;
    const auto last = m_times.find(name);
    return last == m_times.end() ? 0 : last->second;
}

double RatioReporter::ratio(const std::string& mine, const std::string& base) const
{
    const double a = time(mine);
    const double b = time(base);
    // A missing or failed benchmark has time 0, so the ratio is 0 rather than a division by zero.
    return a > 0 && b > 0 ? a / b : 0;
}

std::string RatioReporter::ratioText(const std::string& mine, const std::string& base) const
{
    const double value = ratio(mine, base);
    if (value <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

int runWithRatios(int argc, char** argv, const std::function<void(const RatioReporter&)>& printRatios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    // The reporter stores the times while the runs are reported, so printRatios sees all of them.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
