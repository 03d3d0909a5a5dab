// A log line of the library below the level (a debug line at MQ_LOG_ERROR), against an empty
// call that the compiler cannot inline, given the same arguments. The line's last argument
// counts its evaluations: a filtered line must not evaluate its arguments.
#include <cstdint>

#include "bench_goals.h"
#include "mq_log.h"
#include "utils/log.h"

namespace {

int64_t g_argEvals = 0;

// The argument of the lines below, counting each time it is evaluated.
int32_t Counted(int32_t id) {
  ++g_argEvals;
  return id;
}

// Same parameters as MqLogPrint; does nothing.
__attribute__((noinline)) int EmptyCall(MqLogPriority, const char*, const char*, int, const char*,
                                        const char*, ...) {
  asm volatile("");
  return 0;
}

// The arguments of one of the library's selection lines.
struct Args {
  const char* name = "cyberpunk";
  int slot = 1;
  int32_t id = 101;
};

void ReportArgEvals(benchmark::State& state, int64_t evals) {
  dref_bench::Measured(state, "arg_evals",
                       static_cast<double>(evals) / static_cast<double>(state.iterations()), 0);
}

void FilteredLogLine(benchmark::State& state) {
  SetMqLogLevel(MQ_LOG_ERROR);
  Args args;
  benchmark::DoNotOptimize(args);
  const int64_t before = g_argEvals;
  for (auto _ : state) {
    DREF_LOGD("select from SetA selet: %s, result[%d] = %d", args.name, args.slot,
              Counted(args.id));
    benchmark::ClobberMemory();
  }
  ReportArgEvals(state, g_argEvals - before);
  dref_bench::GoalRatio(state, 1.2);
}
BENCHMARK(FilteredLogLine);

void EmptyCallSameArgs(benchmark::State& state) {
  Args args;
  benchmark::DoNotOptimize(args);
  for (auto _ : state) {
    EmptyCall(MQ_LOG_DEBUG, DREF_LOG_TAG, LogSourceFile(__FILE__), __LINE__, __func__,
              "select from SetA selet: %s, result[%d] = %d", args.name, args.slot,
              Counted(args.id));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(EmptyCallSameArgs)->Name(dref_bench::ReferenceName("FilteredLogLine"));

}  // namespace
