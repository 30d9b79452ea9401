#pragma once
// A console reporter that also keeps each benchmark's byte rate, for the summaries the write
// benchmarks print after their tables.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vantrel::bench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end() || run.error_occurred) continue;
      rates[run.aggregate_name][run.run_name.function_name] = it->second.value;
    }
  }
  // The rate of `function` for an aggregate ("median", "mean"; "" for a run that was not
  // repeated), or 0 when it did not run.
  double rate(const std::string& function, const std::string& aggregate = "") const {
    auto a = rates.find(aggregate);
    if (a == rates.end()) return 0.0;
    auto f = a->second.find(function);
    return f == a->second.end() ? 0.0 : f->second;
  }

 private:
  std::map<std::string, std::map<std::string, double>> rates;
};

}  // namespace vantrel::bench
