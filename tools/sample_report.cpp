/*
 * Turns a frame's style identifiers, context word and run times into printable text. Identifiers
 * and class bits are named from the engine's constant tables, with a fallback text where a table
 * has no entry. Times take two steps: ComputeTimeStats sorts and reduces them, then FormatTimes
 * renders the result.
 */
#include "sample_report.h"

#include <algorithm>
#include <cstdio>

// The engine's own tables (constant, header-only), so the runner shows the names the library
// uses without a second copy and without linking the library's internals.
#include "quenor_rec.h"
#include "scene_detector.h"

namespace {

// Bit 30 of the context word: the frame is a portrait.
constexpr uint32_t kContextPortraitBit = 1u << 30;

std::string Milliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", ms);
  return text;
}

// Value at fraction `p` (0 to 1) of the sorted `values`, interpolated linearly.
double Quantile(const std::vector<double>& values, double p) {
  // Fractional index into the sorted values: 4 values and p = 0.25 give 0.75, so the result lies
  // three quarters of the way from values[0] to values[1]. With no values, size() - 1 would wrap
  // around.
  const double at = p * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(at);
  // At p = 1 `below` is already the last index, so the cap keeps the read in range.
  const size_t above = std::min(below + 1, values.size() - 1);
  const double frac = at - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * frac;
}

}  // namespace

const char* StyleName(int32_t id) {
  for (const EffectStyleRow& row : kEffectStyleTable) {
    if (row.id == id) return row.name;
  }
  for (const EffectStyleRow& row : kPerFrameStyles) {
    if (row.id == id) return row.name;
  }
  return "?";
}

std::string FormatStyles(const int32_t results[3]) {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) text += ", ";
    text += results[i] == kNoStyle ? std::string("-")
                                   : std::to_string(results[i]) + " " + StyleName(results[i]);
  }
  return text;
}

std::string FormatContext(uint32_t word) {
  // kNoContext has all bits set, so without this test it would print as a portrait with every
  // class.
  if (word == kNoContext) return "none";
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08x", word);
  std::string classes;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    // Bit 30 is left out here because the closing portrait text reports it.
    if (bit == 30 || (word & (1u << bit)) == 0) continue;
    if (!classes.empty()) classes += ", ";
    classes +=
        bit < kSceneClassCount ? std::string(kSceneClassNames[bit]) : "bit" + std::to_string(bit);
  }
  if (classes.empty()) classes = "no class";
  return std::string(hex) + " (" + classes + "; " +
         ((word & kContextPortraitBit) != 0 ? "portrait" : "not portrait") + ")";
}

TimeStats ComputeTimeStats(std::vector<double> timesMs) {
  // The front, back and Quantile reads below need ascending order.
  std::sort(timesMs.begin(), timesMs.end());
  TimeStats stats;
  stats.runs = timesMs.size();
  stats.minMs = timesMs.front();
  stats.maxMs = timesMs.back();
  stats.q1Ms = Quantile(timesMs, 0.25);
  stats.medianMs = Quantile(timesMs, 0.5);
  stats.q3Ms = Quantile(timesMs, 0.75);
  return stats;
}

std::string FormatTimes(const TimeStats& stats) {
  if (stats.runs == 1) return Milliseconds(stats.medianMs) + " ms";
  return "median " + Milliseconds(stats.medianMs) + " ms, min " + Milliseconds(stats.minMs) +
         ", max " + Milliseconds(stats.maxMs) + ", IQR " + Milliseconds(stats.q1Ms) + "-" +
         Milliseconds(stats.q3Ms) + " (" + std::to_string(stats.runs) + " runs)";
}
