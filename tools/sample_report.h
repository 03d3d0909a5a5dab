// What the sample runner prints about a frame.
#ifndef DREF_TOOLS_SAMPLE_REPORT_H_
#define DREF_TOOLS_SAMPLE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The runner's result slots and context word hold these until the engine writes them.
inline constexpr int32_t kNoStyle = -1;
inline constexpr uint32_t kNoContext = 0xFFFFFFFFu;

// Name of effect-style identifier `id` (the engine's style table and per-frame styles), or "?".
const char* StyleName(int32_t id);

// "<id> <name>, <id> <name>, <id> <name>", with "-" for a slot holding kNoStyle.
std::string FormatStyles(const int32_t results[3]);

// The context word decoded: "0x<8 hex digits> (<class>, ...; portrait)" or "... not portrait)",
// the classes being the names of the set classification bits (bit i is class i; bits without a
// class show as "bit<i>"), "no class" when none is set; "none" for kNoContext.
std::string FormatContext(uint32_t word);

// Order statistics of a set of per-run times, in milliseconds. Quartiles interpolate linearly
// between the sorted values (the median of an even count is the mean of the middle two).
struct TimeStats {
  size_t runs = 0;
  double minMs = 0;
  double q1Ms = 0;
  double medianMs = 0;
  double q3Ms = 0;
  double maxMs = 0;
};
// `timesMs` must not be empty.
TimeStats ComputeTimeStats(std::vector<double> timesMs);

// "<ms> ms" for one run; "median <ms> ms, min <ms>, max <ms>, IQR <q1>-<q3> (<n> runs)" for more.
std::string FormatTimes(const TimeStats& stats);

#endif  // DREF_TOOLS_SAMPLE_REPORT_H_
