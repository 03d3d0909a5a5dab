/*
 * Checks the text and figures that the sample tool reports: style names, context words and run
 * times. The tests are mostly tables of inputs with the exact expected output, so a change of
 * wording or spacing in a formatter has to be made here too. Time statistics are computed first
 * and then handed to the formatter.
 */
#include "sample_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SampleReport, StylesShowIdentifierAndName) {
  const struct {
    int32_t id;
    const char* name;
  } cases[] = {
      {1, "spring"},         {4, "winter"},           {5, "duanwu_ink"},
      {101, "cyberpunk"},    {110, "sunset"},         {301, "ancient_capital"},
      {405, "hk_style"},     {607, "man_zhan_light"}, {609, "four_time"},
      {610, "four_seasons"}, {611, "location"},       {42, "?"},
  };
  // Identifier 42 has no name and gives "?" instead of a null pointer.
  for (const auto& c : cases) EXPECT_STREQ(StyleName(c.id), c.name) << c.id;
  const int32_t results[3] = {101, kNoStyle, 2};
  EXPECT_EQ(FormatStyles(results), "101 cyberpunk, -, 2 summer");
}

TEST(SampleReport, ContextWordNamesClassesAndPortrait) {
  const struct {
    uint32_t word;
    const char* text;
  } cases[] = {
      {0x40000110u, "0x40000110 (Nature, Night; portrait)"},
      {0x110u, "0x00000110 (Nature, Night; not portrait)"},
      {0x0u, "0x00000000 (no class; not portrait)"},
      {0x40000000u, "0x40000000 (no class; portrait)"},
      {0x29u, "0x00000029 (Stage, Relic, City; not portrait)"},
      {0x80000u, "0x00080000 (Shouban; not portrait)"},
      {0x80100000u, "0x80100000 (bit20, bit31; not portrait)"},
      {kNoContext, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatContext(c.word), c.text) << std::hex << c.word;
}

TEST(SampleReport, TimeStatsAreOrderStatistics) {
  const struct {
    std::vector<double> times;
    double min, q1, median, q3, max;
  } cases[] = {
      {{5, 1, 3, 2, 4}, 1, 2, 3, 4, 5},
      {{4, 1, 3, 2}, 1, 1.75, 2.5, 3.25, 4},
      {{7}, 7, 7, 7, 7, 7},
      {{2, 2, 9}, 2, 2, 2, 5.5, 9},
  };
  for (const auto& c : cases) {
    const TimeStats s = ComputeTimeStats(c.times);
    EXPECT_EQ(s.runs, c.times.size());
    EXPECT_DOUBLE_EQ(s.minMs, c.min);
    EXPECT_DOUBLE_EQ(s.q1Ms, c.q1);
    EXPECT_DOUBLE_EQ(s.medianMs, c.median);
    EXPECT_DOUBLE_EQ(s.q3Ms, c.q3);
    EXPECT_DOUBLE_EQ(s.maxMs, c.max);
  }
}

TEST(SampleReport, TimesShowOneRunOrTheSpread) {
  EXPECT_EQ(FormatTimes(ComputeTimeStats({2.5})), "2.500 ms");
  EXPECT_EQ(FormatTimes(ComputeTimeStats({4, 1, 3, 2})),
            "median 2.500 ms, min 1.000, max 4.000, IQR 1.750-3.250 (4 runs)");
}

}  // namespace
