#ifndef NORVO_BENCH_ALTERNATINGPAIRS_H
#define NORVO_BENCH_ALTERNATINGPAIRS_H

// The ratio of some work to a baseline doing the same work, taken in
// alternating pairs: each pair times one block of the work and one block of
// the baseline, of the same number of operations, the work first in even
// pairs and the baseline first in odd ones. A pair's ratio is work time /
// baseline time, and the figure is the median of the pairs' ratios, so that
// whatever slows the machine for a while (another person's build, a frequency
// change) weighs on both sides of the few pairs it falls in. Google
// Benchmark runs a benchmark's repetitions back to back, so it cannot pair
// them so. Nothing here asserts a speed.

#include <functional>
#include <string>

// Runs the given number of operations; false when one of them failed.
using PairedBlock = std::function<bool(long operations)>;

// A block of `operations` calls of operation (bool()), which fails with the
// first call that fails.
template <typename Operation>
PairedBlock repeatedBlock(Operation operation)
{
    return [operation](long operations) mutable {
        for (long i = 0; i < operations; ++i) {
            if (!operation())
                return false;
        }
        return true;
    };
}

struct PairedOptions
{
    enum class Side { Both, Work, Baseline };

    int pairs = 41;
    // The baseline's block lasts about this long; the work's takes what it takes.
    double blockSeconds = 0.02;
    // Operations per block; 0: chosen from blockSeconds by timing the baseline.
    // A fixed count skips that and the warm-up blocks, so that a tracer's
    // counts over two runs of different counts give the cost of an operation.
    long operations = 0;
    // One side alone runs its blocks and gives no ratio (for tracers).
    Side only = Side::Both;
    // An ECMAScript regular expression that selects figures by name; empty: all.
    std::string filter;
};

struct PairedFigure
{
    bool ok = false;
    int pairs = 0;
    long operations = 0; // per block
    // Medians over the blocks, per operation; 0 for a side that did not run.
    double workSeconds = 0;
    double baselineSeconds = 0;
    // The median of the pairs' ratios and its quartiles; 0 unless both ran.
    double ratio = 0;
    double ratioLow = 0;
    double ratioHigh = 0;
};

// Calls the blocks on the caller's thread; stops at the first block that fails
// (ok false).
PairedFigure runAlternatingPairs(const PairedBlock& work, const PairedBlock& baseline,
                                 const PairedOptions& options);

// Reads --pairs=N, --block_ms=X, --operations=N, --only=work|baseline, and of
// Google Benchmark's arguments (tools/run-benchmarks passes them to every
// benchmark) --benchmark_min_time=T, which below 0.1 s asks for a quick look
// (5 pairs of blocks of T, within 1 to 10 ms), and --benchmark_filter=REGEX. Other
// --benchmark_ arguments are named on standard error and ignored. False, with
// the reason in *error, for any other argument or a bad value.
bool parsePairedOptions(int argc, char** argv, PairedOptions* options, std::string* error);

// The arguments parsePairedOptions reads, one per line, for a usage text.
std::string pairedOptionsUsage();

// Whether the filter selects the figure name; a bad expression, which
// parsePairedOptions refuses, selects none.
bool isSelected(const PairedOptions& options, const std::string& name);

#endif
