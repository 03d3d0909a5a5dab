// How a benchmark states its reference and its goals, for scripts/bench.sh.
//
// - A figure's reference is the benchmark named like the figure with kReferenceSuffix appended,
//   measured in the same run.
// - A figure states its goals as user counters, checked against the medians of the repetitions:
//     "goal_ratio"        median time <= goal x the reference's median time;
//     "goal_ns"           median time <= goal nanoseconds;
//     "goal_over_ref_ns"  median time <= the reference's median time + goal nanoseconds;
//     "goal_<name>"       counter <name> (for example "allocs") <= goal.
//   Times are real time per iteration (or the time the benchmark sets with manual timing).
// - A figure whose reference runs in turns with it, frame by frame in one benchmark, reports the
//   median of its per-frame ratios as the counter "paired_ratio" and states its ratio goal as
//   "goal_paired_ratio" (a counter goal as above): on a shared machine that pairing cancels the
//   load that separate medians see. Its "/ref" benchmark times the reference's half of the same
//   loop, so that the two medians are still shown side by side.
// - Names are compared without what the runner appends to them ("/real_time", "/manual_time",
//   "/iterations:N", "/repeats:N", "/threads:N", "/min_time:T").
// - A benchmark run once (Repetitions(1)) is shown with its single run instead of a median.
#ifndef DREF_BENCH_SUPPORT_BENCH_GOALS_H_
#define DREF_BENCH_SUPPORT_BENCH_GOALS_H_

#include <benchmark/benchmark.h>

#include <string>

namespace dref_bench {

inline constexpr char kReferenceSuffix[] = "/ref";

inline std::string ReferenceName(const std::string& figure) { return figure + kReferenceSuffix; }

inline void GoalRatio(benchmark::State& state, double ratio) {
  state.counters["goal_ratio"] = ratio;
}
inline void GoalNs(benchmark::State& state, double ns) { state.counters["goal_ns"] = ns; }
inline void GoalOverRefNs(benchmark::State& state, double ns) {
  state.counters["goal_over_ref_ns"] = ns;
}
// Reports counter `name` with value `measured` and its upper bound `goal`.
inline void Measured(benchmark::State& state, const std::string& name, double measured,
                     double goal) {
  state.counters[name] = measured;
  state.counters["goal_" + name] = goal;
}

}  // namespace dref_bench

#endif  // DREF_BENCH_SUPPORT_BENCH_GOALS_H_
