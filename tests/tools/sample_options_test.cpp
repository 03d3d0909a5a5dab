/*
 * Runs the sample tool's command line parser and usage text against fixed argument lists. A helper
 * puts a program name in front of each list and passes the result on as argc and argv; the tests
 * then look either at the filled options or at the start of the error text. Options objects are
 * made afresh for each parse, because the parser writes over defaults that the caller has already
 * put there, and a value left from an earlier parse would hide a missing one.
 */
#include "sample_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Parses `args` (without the program name) over default options.
bool Parse(const std::vector<std::string>& args, SampleOptions* options, std::string* error) {
  std::vector<const char*> argv = {"dref_sample"};
  // The pointers borrow the text of `args`, so the loop must go by reference: a copy would die
  // after each step and leave its pointer dangling. No null pointer is appended, so the parser has
  // to stop at argc.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseSampleOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(SampleOptions, EveryOptionSetsItsField) {
  SampleOptions o;
  std::string error;
  // Both ways of giving a value are mixed here, "--platform SM8650" and "--update=u.json". "-33.5"
  // begins with a dash and still has to be taken as the value of --latitude.
  ASSERT_TRUE(Parse({"--platform", "SM8650",      "--config",   "d.json",     "--update=u.json",
                     "--models",   "/m",          "--dump-dir", "/d",         "--dump-mask",
                     "0x7",        "--log-level", "1",          "--rotation", "270",
                     "--date",     "2024-02-29",  "--time",     "06:05:04",   "--latitude",
                     "-33.5",      "--china",     "no",         "--province", "Hong Kong",
                     "--width",    "640",         "--height",   "480",        "--format",
                     "NV21",       "--stride",    "704",        "--repeat",   "9",
                     "a.png",      "folder"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.platform, "SM8650");
  EXPECT_EQ(o.configPath, "d.json");
  EXPECT_EQ(o.updatePath, "u.json");
  EXPECT_EQ(o.modelDir, "/m");
  EXPECT_EQ(o.dumpDir, "/d");
  EXPECT_TRUE(o.hasDumpMask);
  EXPECT_EQ(o.dumpMask, 7u);
  EXPECT_TRUE(o.hasLogLevel);
  EXPECT_EQ(o.logLevel, 1);
  EXPECT_EQ(o.rotation, 270);
  EXPECT_EQ(o.dateTime.year, 2024);
  EXPECT_EQ(o.dateTime.month, 2);
  // 2024 is a leap year, so day 29 is accepted here, while the same day in 2025 is refused further
  // down.
  EXPECT_EQ(o.dateTime.day, 29);
  EXPECT_EQ(o.dateTime.hour, 6);
  EXPECT_EQ(o.dateTime.minute, 5);
  EXPECT_EQ(o.dateTime.second, 4);
  EXPECT_DOUBLE_EQ(o.latitude, -33.5);
  EXPECT_FALSE(o.isChina);
  EXPECT_EQ(o.province, "Hong Kong");
  EXPECT_EQ(o.layout.width, 640);
  EXPECT_EQ(o.layout.height, 480);
  EXPECT_EQ(o.layout.format, kPkFormatNV21);
  // The stride differs from the width of 640, so mixing up the two fields would show.
  EXPECT_EQ(o.layout.stride, 704);
  EXPECT_EQ(o.repeat, 9);
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.png", "folder"}));
  EXPECT_FALSE(o.help);
}

TEST(SampleOptions, DefaultsStayWhenNotGiven) {
  SampleOptions o;
  // Set before parsing, as a caller would set its own default; it has to survive because --config
  // is absent.
  o.configPath = "default.json";
  std::string error;
  ASSERT_TRUE(Parse({"--time", "23:59"}, &o, &error)) << error;
  EXPECT_EQ(o.configPath, "default.json");
  EXPECT_EQ(o.platform, "MTK_sample");
  EXPECT_FALSE(o.hasDumpMask);
  EXPECT_FALSE(o.hasLogLevel);
  EXPECT_EQ(o.dateTime.hour, 23);
  EXPECT_EQ(o.dateTime.minute, 59);
  // "23:59" has no seconds part, which gives 0.
  EXPECT_EQ(o.dateTime.second, 0);
  EXPECT_TRUE(o.inputs.empty());
}

TEST(SampleOptions, HelpAndEndOfOptions) {
  SampleOptions o;
  std::string error;
  // After "--" even "--help" is an input, so the help flag stays off.
  ASSERT_TRUE(Parse({"--", "--help", "-x.png"}, &o, &error)) << error;
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"--help", "-x.png"}));
  SampleOptions h;
  // Parsing succeeds although "--nonsense" is unknown, because it comes after -h.
  ASSERT_TRUE(Parse({"--rotation", "90", "-h", "--nonsense"}, &h, &error));
  EXPECT_TRUE(h.help);
}

TEST(SampleOptions, BadOptionsAreRefusedWithReason) {
  struct Case {
    std::vector<std::string> args;
    // Only the beginning of the expected message; the parser may add more after it.
    const char* error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"--platform"}, "option --platform needs a value"},
      {{"--rotation", "ninety"}, "bad value 'ninety' for --rotation"},
      {{"--rotation", "90.5"}, "bad value '90.5' for --rotation"},
      {{"--log-level", "5"}, "bad value '5' for --log-level: expected a level from 0 to 4"},
      {{"--log-level", "-1"}, "bad value '-1' for --log-level"},
      {{"--dump-dir", "/d", "--dump-mask", "8"}, "bad value '8' for --dump-mask"},
      {{"--dump-mask", "1"}, "--dump-mask needs --dump-dir"},
      {{"--date", "2025-02-29"}, "bad value '2025-02-29' for --date"},
      {{"--date", "2026-13-01"}, "bad value '2026-13-01' for --date"},
      {{"--date", "26-01-01"}, "bad value '26-01-01' for --date"},
      {{"--time", "24:00"}, "bad value '24:00' for --time"},
      {{"--time", "12:60"}, "bad value '12:60' for --time"},
      {{"--time", "7:30"}, "bad value '7:30' for --time"},
      {{"--latitude", "91"}, "bad value '91' for --latitude"},
      {{"--latitude", "north"}, "bad value 'north' for --latitude"},
      {{"--china", "maybe"}, "bad value 'maybe' for --china: expected yes or no"},
      {{"--format", "i420"}, "bad value 'i420' for --format: expected nv12 or nv21"},
      {{"--width", "0"}, "bad value '0' for --width"},
      {{"--stride", "99999"}, "bad value '99999' for --stride"},
      {{"--repeat", "0"}, "bad value '0' for --repeat"},
      {{"--config", ""}, "bad value '' for --config"},
  };
  for (const Case& c : cases) {
    // With a fresh object, the --dump-dir of one case can't satisfy the later case that gives
    // --dump-mask alone.
    SampleOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error)) << c.args[0];
    // rfind with position 0 can match only at the start, so this is a "starts with" test that
    // doesn't search the rest.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
  }
}

TEST(SampleOptions, HelpNamesEveryOptionAndDefault) {
  SampleOptions d;
  // Made-up paths: finding two of them in the text shows that the usage is built from the object
  // passed in.
  d.configPath = "/src/config/x.json";
  d.modelDir = "/src";
  d.samplesDir = "/src/samples";
  const std::string usage = SampleUsage(d);
  for (const char* option :
       {"--platform",         "--config",     "--update",   "--models", "--dump-dir",
        "--dump-mask",        "--log-level",  "--rotation", "--date",   "--time",
        "--latitude",         "--china",      "--province", "--width",  "--height",
        "--format",           "--stride",     "--repeat",   "--help",   "MTK_sample",
        "/src/config/x.json", "/src/samples", "Beijing"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
