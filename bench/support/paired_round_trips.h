#pragma once
// Round trips of two paths (ours and the raw Fast DDS baseline) measured side
// by side in one benchmark: one call of each per iteration, in alternating
// order, so that drifts of a shared machine hit both alike, and for long
// enough that the ratio of the medians repeats from run to run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace orvane::bench {

// Seconds each round-trip benchmark runs: ORVANE_BENCH_ROUND_TRIP_SECONDS
// (the brief run of the test command sets a fraction), else 10 s, which gives
// thousands of samples of a sub-millisecond round trip and hundreds of a
// megabyte file.
inline double RoundTripSeconds() {
  const char* text = std::getenv("ORVANE_BENCH_ROUND_TRIP_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 0.0;
  return seconds > 0 ? seconds : 10.0;
}

inline double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto last = samples.size() - 1;
  return samples[std::min(last, static_cast<std::size_t>(fraction * static_cast<double>(last)))];
}

// Latencies in microseconds of the two paths.
struct PairedResult {
  double ours_median = 0, raw_median = 0, ours_p99 = 0, raw_p99 = 0;
  std::size_t pairs = 0;
  double ratio() const { return raw_median > 0 ? ours_median / raw_median : 0; }
};

// Times `ours` and `raw` (callables returning false on failure) once each per
// iteration; a failure stops the benchmark with an error and gives nothing.
// Sets the counter "ratio" (median of ours / median of raw); the
// latencies and the number of pairs are left to the caller to print.
template <class Ours, class Raw>
std::optional<PairedResult> MeasurePaired(benchmark::State& state, Ours ours, Raw raw) {
  std::vector<double> ours_us, raw_us;
  auto timed = [](auto& call, std::vector<double>& out) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = call();
    out.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    return ok;
  };
  bool ours_first = true;
  for (auto _ : state) {
    const bool ok = ours_first ? timed(ours, ours_us) && timed(raw, raw_us)
                               : timed(raw, raw_us) && timed(ours, ours_us);
    ours_first = !ours_first;
    if (!ok) {
      state.SkipWithError("call failed");
      return std::nullopt;
    }
  }
  if (ours_us.empty() || raw_us.empty()) return std::nullopt;
  PairedResult r;
  r.ours_median = Percentile(ours_us, 0.5);
  r.raw_median = Percentile(raw_us, 0.5);
  r.ours_p99 = Percentile(ours_us, 0.99);
  r.raw_p99 = Percentile(raw_us, 0.99);
  r.pairs = std::min(ours_us.size(), raw_us.size());
  state.counters["ratio"] = r.ratio();
  return r;
}

// One line per result, latencies in microseconds written out in full.
inline void PrintPaired(const char* name, const char* ours_name, const PairedResult& r) {
  std::printf("%s: %s median %.1f us (p99 %.1f us), raw median %.1f us (p99 %.1f us), "
              "ratio %.3f over %zu pairs\n",
              name, ours_name, r.ours_median, r.ours_p99, r.raw_median, r.raw_p99, r.ratio(),
              r.pairs);
  std::fflush(stdout);
}

}  // namespace orvane::bench
