// orvane_bench_native.run(pair, min_time): Google Benchmark runs of
// RobotPair::mode() and RobotPair::states() called from C++ on the native pair
// that an orvaneqelm.RobotPair wraps. Prints the usual console table and
// returns {name: median real time per call in nanoseconds}.
#include <benchmark/benchmark.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <string>
#include <vector>

#include "qelm/robot_pair.h"

namespace py = pybind11;

namespace {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      const double to_ns = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      times[run.run_name.function_name] = run.GetAdjustedRealTime() * to_ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

std::map<std::string, double> Run(const orvane::qelm::RobotPair& pair, double min_time) {
  benchmark::ClearRegisteredBenchmarks();
  benchmark::RegisterBenchmark("C++/RobotPair::mode", [&pair](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pair.mode());
  })->MinTime(min_time)->Repetitions(5)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("C++/RobotPair::states", [&pair](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pair.states());
  })->MinTime(min_time)->Repetitions(5)->ReportAggregatesOnly(true);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  return reporter.times;
}

}  // namespace

PYBIND11_MODULE(orvane_bench_native, m) {
  int argc = 1;
  char name[] = "orvane_bench_native";
  char* argv[] = {name, nullptr};
  benchmark::Initialize(&argc, argv);
  m.def("run", &Run, py::arg("pair"), py::arg("min_time"));
}
