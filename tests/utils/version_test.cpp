/*
 * Checks version parsing and time stamp formatting. Parsing is judged by the record it fills and
 * by the error line it logs; formatting is judged on fixed points in time under a chosen time
 * zone, so the zone must be set before each call.
 */
#include "utils/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "log_capture.h"

namespace {

TEST(Version, ParsesVersionTexts) {
  const struct {
    const char* text;
    bool valid;
    Version expected;
  } cases[] = {
      {"1.0.12", true, {1, 0, 12}},
      {"1.0.12.", true, {1, 0, 12}},
      {" 1. 0.  12", true, {1, 0, 12}},
      {"1a.0.12beta", true, {1, 0, 12}},
      {"-1.0.0", true, {-1, 0, 0}},
      {"+2.3.4", true, {2, 3, 4}},
      {"1.0", false, {}},
      {"1.0.12.5", false, {}},
      {"", false, {}},
      {".", false, {}},
      {"1..2", false, {}},
      {"a1.0.0", false, {}},
      {"1.0.2147483648", false, {}},
      {"1.0.12..", false, {}},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    Version v;
    parseVersion(v, c.text);
    // A rejected text must leave the record as it was constructed. Spaces before a number, letters
    // after its digits and one closing dot are accepted; 2147483648 is refused, being one more
    // than a 32-bit int can hold.
    const Version want = c.valid ? c.expected : Version{};
    EXPECT_EQ(v.major, want.major) << c.text;
    EXPECT_EQ(v.minor, want.minor) << c.text;
    EXPECT_EQ(v.patch, want.patch) << c.text;
    const std::string line = std::string("invalid version format: ") + c.text;
    EXPECT_EQ(capture.Count(line), c.valid ? 0u : 1u) << c.text;
    if (!c.valid) {
      EXPECT_EQ(capture.Entries()[0].prio, 6) << c.text;
    }
  }
}

TEST(Version, FailedParseLeavesRecordUnchanged) {
  LogCapture capture;
  // Values unlike those in the text show a partial write, such as a major of 1 stored before the
  // missing third number is noticed.
  Version v{7, 8, 9};
  parseVersion(v, "1.0");
  EXPECT_EQ(v.major, 7);
  EXPECT_EQ(v.minor, 8);
  EXPECT_EQ(v.patch, 9);
}

// Each test sets the process's time zone (each runs in a process of its own).
class TimeStampTest : public ::testing::Test {
 protected:
  void SetUp() override { SetZone("UTC"); }
  static void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the changed variable.
    tzset();
  }
  static std::chrono::system_clock::time_point At(int year, int mon, int day, int h, int m, int s,
                                                  int ms) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // timegm reads the fields as UTC whatever zone is set, so the expected local time depends on
    // the formatter alone.
    return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(ms);
  }
};

TEST_F(TimeStampTest, FormatsLocalTimeWithMilliseconds) {
  const struct {
    const char* tz;
    std::chrono::system_clock::time_point utc;
    const char* expected;
  } cases[] = {
      {"UTC", At(2026, 12, 31, 23, 59, 59, 500), "20261231_2359_59_500"},
      {"UTC", At(2026, 3, 4, 5, 6, 7, 7), "20260304_0506_07_007"},
      // Three hours east of UTC: local time, not UTC, is what the stamp shows.
      {"XYZ-3", At(2026, 12, 31, 20, 59, 59, 500), "20261231_2359_59_500"},
      {"XYZ-3", At(2026, 12, 31, 21, 0, 0, 0), "20270101_0000_00_000"},
  };
  for (const auto& c : cases) {
    // POSIX zone texts count hours west as positive, so "XYZ-3" lies east of UTC.
    SetZone(c.tz);
    EXPECT_EQ(FormatTimeStamp(c.utc), c.expected) << c.tz;
  }
}

TEST_F(TimeStampTest, NowHasTheFixedForm) {
  const std::string stamp = GetTimeStamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}_\d{4}_\d{2}_\d{3})"))) << stamp;
}

}  // namespace
