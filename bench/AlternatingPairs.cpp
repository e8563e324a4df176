/*
 * Times a work block and a baseline block in alternating pairs, reduces the pair times to medians
 * and quartiles, and reads the command-line options that steer this. runAlternatingPairs takes its
 * block size from the options, or from calibrate when the size there is 0 or less. calibrate times
 * the baseline, or the only side that runs, by doubling a count and then scaling it to
 * blockSeconds. Every timing goes through timeBlock, which turns a failed block into a negative
 * time. quantile gives both the calibration median and the figure's median and quartiles, and
 * isSelected applies the parsed filter to a figure name.
 */
#include "AlternatingPairs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

namespace {

// Seconds the block took, or a negative value when it failed.
double timeBlock(const PairedBlock& block, long operations)
{
    // A steady clock, so that a change of the system clock during a block cannot make a duration
    // negative, which callers would take for a failure.
    const auto start = std::chrono::steady_clock::now();
    if (!block(operations))
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The value at fraction q of the sorted values, interpolated between neighbours.
double quantile(std::vector<double> values, double q)
{
    // An empty list gives 0. This is how the ratio fields become 0 when only one side ran.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Linear interpolation on the sorted copy. With {1, 2, 3, 4} and q = 0.25: at = 0.75, below =
    // 0, above = 1, so the result is 1 + 0.75 × 1 = 1.75. With three values and q = 0.5 it is
    // exactly the middle one.
    const double at = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(at));
    // Clamped so that q = 1 (at = size - 1) does not read past the end; the weight (at - below) is
    // then 0.
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

// The count that would last aimSeconds at the measured rate. For example, 64 operations in 5 ms
// with a 20 ms aim give 256. The time is floored at 1 ns so that a zero duration does not divide
// by zero, and the count is at least 1.
long scaled(long operations, double seconds, double aimSeconds)
{
    return std::max(1L, std::lround(static_cast<double>(operations) * aimSeconds / std::max(seconds, 1e-9)));
}

// Doubles the count until a block lasts a quarter of the aim, scales it to the
// aim, then scales it again by the median of three blocks of that count, as a
// cold start or a moment's load can make any one block slow. The blocks run
// meanwhile warm the side up.
long calibrate(const PairedBlock& block, double aimSeconds)
{
    // A result of 0 means a block failed; runAlternatingPairs then returns a figure with ok false.
    long operations = 1;
    double seconds = 0;
    for (;;) {
        seconds = timeBlock(block, operations);
        if (seconds < 0)
            return 0;
        // With a 20 ms aim the counts go 1, 2, 4, … until one block lasts at least 5 ms. A block
        // too fast to get there stops at 2^24 operations and is scaled up from that.
        if (seconds >= aimSeconds / 4 || operations >= (1L << 24))
            break;
        operations *= 2;
    }
    operations = scaled(operations, seconds, aimSeconds);
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        times.push_back(timeBlock(block, operations));
        if (times.back() < 0)
            return 0;
    }
    // The median of three is the middle time, so one slow block among them does not shrink the
    // count.
    return scaled(operations, quantile(times, 0.5), aimSeconds);
}

bool startsWith(const char* text, const char* prefix, const char** rest)
{
    const size_t length = std::strlen(prefix);
    if (std::strncmp(text, prefix, length) != 0)
        return false;
    *rest = text + length;
    return true;
}

bool parsePositive(const char* text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && *value > 0 && std::isfinite(*value);
}

} // namespace

PairedFigure runAlternatingPairs(const PairedBlock& work, const PairedBlock& baseline,
                                 const PairedOptions& options)
{
    using Side = PairedOptions::Side;
    PairedFigure figure;
    // Both flags are true unless the options name one side; at least one of them is always true.
    const bool runWork = options.only != Side::Baseline;
    const bool runBaseline = options.only != Side::Work;
    long operations = options.operations;
    // A fixed count from the options skips both calibration and the warm-up block, so a tracer
    // sees only the paired blocks.
    if (operations <= 0) {
        operations = calibrate(runBaseline ? baseline : work, options.blockSeconds);
        // The other side's first block is slower too (caches, lazy set-up).
        if (operations <= 0 || (runWork && runBaseline && timeBlock(work, operations) < 0))
            return figure;
    }
    figure.operations = operations;

    std::vector<double> workTimes, baselineTimes, ratios;
    for (int pair = 0; pair < options.pairs; ++pair) {
        double workTime = 0, baselineTime = 0;
        // Even pairs time the work first and odd ones the baseline first. A side that does not run
        // counts 0. The second block of a pair is not run once the first has failed.
        if (pair % 2 == 0) {
            workTime = runWork ? timeBlock(work, operations) : 0;
            baselineTime = runBaseline && workTime >= 0 ? timeBlock(baseline, operations) : 0;
        } else {
            baselineTime = runBaseline ? timeBlock(baseline, operations) : 0;
            workTime = runWork && baselineTime >= 0 ? timeBlock(work, operations) : 0;
        }
        // Any failure ends the run with ok still false, discarding the pairs already timed.
        if (workTime < 0 || baselineTime < 0)
            return figure;
        // Per-operation times: a block's seconds divided by its count.
        workTimes.push_back(workTime / static_cast<double>(operations));
        baselineTimes.push_back(baselineTime / static_cast<double>(operations));
        // Ratios are collected only when both sides ran. Otherwise the list stays empty and
        // quantile makes ratio, ratioLow and ratioHigh 0.
        if (runWork && runBaseline)
            ratios.push_back(workTime / baselineTime);
    }
    // ok is set only after every pair has succeeded.
    figure.ok = true;
    figure.pairs = options.pairs;
    figure.workSeconds = runWork ? quantile(workTimes, 0.5) : 0;
    figure.baselineSeconds = runBaseline ? quantile(baselineTimes, 0.5) : 0;
    figure.ratio = quantile(ratios, 0.5);
    figure.ratioLow = quantile(ratios, 0.25);
    figure.ratioHigh = quantile(ratios, 0.75);
    return figure;
}

// Each recognised option overwrites its field, so a repeated option keeps its last value. The
// first bad argument stops the walk with the reason in *error.
bool parsePairedOptions(int argc, char** argv, PairedOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const char* value = nullptr;
        double number = 0;
        if (startsWith(argument, "--pairs=", &value)) {
            // parsePositive has already refused 0, negatives, trailing text and infinities. This
            // line adds the whole-number check and the upper bound of 100000.
            if (!parsePositive(value, &number) || number != std::floor(number) || number > 100000) {
                *error = std::string("bad pair count: ") + argument;
                return false;
            }
            options->pairs = static_cast<int>(number);
        } else if (startsWith(argument, "--block_ms=", &value)) {
            if (!parsePositive(value, &number)) {
                *error = std::string("bad block length: ") + argument;
                return false;
            }
            // Milliseconds to seconds; for example, --block_ms=20 gives 0.02.
            options->blockSeconds = number / 1000;
        } else if (startsWith(argument, "--operations=", &value)) {
            // A whole count from 1 to 1e9, which fits in a long.
            if (!parsePositive(value, &number) || number != std::floor(number) || number > 1e9) {
                *error = std::string("bad operation count: ") + argument;
                return false;
            }
            options->operations = static_cast<long>(number);
        } else if (startsWith(argument, "--only=", &value)) {
            if (std::strcmp(value, "work") == 0) {
                options->only = PairedOptions::Side::Work;
            } else if (std::strcmp(value, "baseline") == 0) {
                options->only = PairedOptions::Side::Baseline;
            } else {
                *error = std::string("bad side: ") + argument;
                return false;
            }
        } else if (startsWith(argument, "--benchmark_min_time=", &value)) {
            // Google Benchmark's forms: seconds, with or without "s", or an
            // iteration count ending in "x", taken as the shortest block.
            std::string seconds = value;
            // Only one trailing "s" or "x" is removed; "2ss" still fails in parsePositive.
            if (!seconds.empty() && (seconds.back() == 's' || seconds.back() == 'x'))
                seconds.pop_back();
            if (!parsePositive(seconds.c_str(), &number)) {
                *error = std::string("bad minimum time: ") + argument;
                return false;
            }
            // value is not empty here, because parsePositive refuses an empty string, so strlen -
            // 1 is a valid index.
            const bool iterations = value[std::strlen(value) - 1] == 'x';
            // "0.005s" gives 5 pairs of 5 ms blocks, "0.0001" is clamped to 1 ms, and "100x" gives
            // 1 ms. "0.5s" leaves the options as they were.
            if (iterations || number < 0.1) {
                options->pairs = 5;
                options->blockSeconds = iterations ? 0.001 : std::clamp(number, 0.001, 0.01);
            }
        } else if (startsWith(argument, "--benchmark_filter=", &value)) {
            // The expression is compiled here only to reject it early; std::regex defaults to
            // ECMAScript, which isSelected uses too.
            try {
                std::regex check(value);
            } catch (const std::regex_error&) {
                *error = std::string("bad filter: ") + argument;
                return false;
            }
            options->filter = value;
        } else if (std::strncmp(argument, "--benchmark_", 12) == 0) {
            std::fprintf(stderr, "ignored: %s\n", argument);
        } else {
            *error = std::string("unknown argument: ") + argument;
            return false;
        }
    }
    return true;
}

std::string pairedOptionsUsage()
{
    // A default-constructed PairedOptions, so the text shows the defaults the struct holds.
    const PairedOptions defaults;
    char text[640];
    // snprintf truncates rather than overflows if the text grows past 640 bytes.
    std::snprintf(text, sizeof text,
                  "  --pairs=N               pairs per figure (%d)\n"
                  "  --block_ms=X            length of a baseline block in ms (%g)\n"
                  "  --operations=N          operations per block, fixed: no calibration, no warm-up\n"
                  "  --only=work|baseline    run one side alone (no ratio), e.g. under strace -c\n"
                  "  --benchmark_min_time=T  below 0.1 s, a quick look: 5 pairs of blocks of T (1 to 10 ms)\n"
                  "  --benchmark_filter=RE   only the figures whose name RE finds\n",
                  defaults.pairs, defaults.blockSeconds * 1000);
    return text;
}

// An empty filter selects every name.
bool isSelected(const PairedOptions& options, const std::string& name)
{
    if (options.filter.empty())
        return true;
    try {
        // regex_search matches anywhere in the name, so "b_" selects both placements of
        // b_PostedMessages. The expression is compiled again at each call.
        return std::regex_search(name, std::regex(options.filter));
    } catch (const std::regex_error&) {
        return false; // parsePairedOptions has refused it; set by hand
    }
}
