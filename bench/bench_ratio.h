// Per-benchmark time for the ratios printed after the table: CPU time per iteration
// (real or manual time for benchmarks that ask for it), the median of the repetitions when
// there are several. Works with --benchmark_display_aggregates_only.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace nx::bench {

// benchmark::Initialize with the repetitions of different benchmarks run in random order,
// so that the machine's load changing during a run falls on both sides of a ratio. An
// interleaving flag on the command line wins.
inline void initialize_interleaved(int* argc, char** argv) {
  static char flag[] = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;
  args.assign(argv, argv + *argc);
  bool given = false;
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) given = true;
  if (!given && !args.empty()) args.insert(args.begin() + 1, flag);
  int n = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median"))
        continue;
      const double per_unit = 1.0 / benchmark::GetTimeUnitMultiplier(r.time_unit);
      const double s =
          (r.run_name.time_type.empty() ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime()) *
          per_unit;
      if (r.run_type == Run::RT_Aggregate)
        median_[r.run_name.str()] = s;
      else
        runs_[r.run_name.str()].push_back(s);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration, or 0 when the benchmark did not run.
  double seconds(const std::string& name) const {
    if (auto m = median_.find(name); m != median_.end()) return m->second;
    auto it = runs_.find(name);
    if (it == runs_.end() || it->second.empty()) return 0;
    std::vector<double> v = it->second;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }

  // Prints a / b (times, so above 1 means a is slower) beside its target.
  void print_time_ratio(const char* label, const std::string& a, const std::string& b,
                        const char* target) const {
    const double x = seconds(a), y = seconds(b);
    if (x > 0 && y > 0) std::printf("%-52s %6.2fx  (target: %s)\n", label, x / y, target);
  }

  // Prints the speed of a over b (b's time / a's time, so above 1 means a is faster).
  void print_speed_ratio(const char* label, const std::string& a, const std::string& b,
                         const char* target) const {
    const double x = seconds(a), y = seconds(b);
    if (x > 0 && y > 0) std::printf("%-52s %6.2fx  (target: %s)\n", label, y / x, target);
  }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, std::vector<double>> runs_;
};

}  // namespace nx::bench
