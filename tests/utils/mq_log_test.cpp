/*
 * Checks the logger at two levels: the print function, with its level filter, line form and length
 * limits, and the library's macros built on top of it. A capture object collects the lines that
 * would reach the Android log, and the tests compare their text, tag and priority. The level is
 * shared by the whole process, so tests set it through the capture or directly before they log.
 * Some tests compare source line numbers, so the spacing of those log calls matters.
 */
#include "mq_log.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "log_capture.h"
#include "utils/log.h"

namespace {

TEST(MqLog, StartsAtInfoLevel) {
  // Must come before anything sets the level, or the starting value is lost.
  EXPECT_EQ(GetMqLogLevel(), MQ_LOG_INFO);
  LogCapture capture(GetMqLogLevel());
  // A filtered line returns 0 like a written one, so the result doesn't tell whether anything was
  // logged.
  EXPECT_EQ(MqLogPrint(MQ_LOG_DEBUG, "[dref]", "a.cpp", 1, "f", "hidden"), 0);
  EXPECT_EQ(MqLogPrint(MQ_LOG_INFO, "[dref]", "a.cpp", 1, "f", "shown"), 0);
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].prio, ANDROID_LOG_INFO);
  EXPECT_EQ(entries[0].text, "[dref] a.cpp:1 f() shown");
}

TEST(MqLog, SetLevelAcceptsOnlyZeroToFour) {
  const struct {
    int level;
    int result;
    int levelAfter;
  } cases[] = {{0, 0, 0}, {4, 0, 4}, {5, -1, 4}, {-1, -1, 4}, {7, -1, 4}, {1, 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(SetMqLogLevel(c.level), c.result) << c.level;
    EXPECT_EQ(GetMqLogLevel(), c.levelAfter) << c.level;
  }
  // Puts the starting level back for whatever runs later in this process.
  SetMqLogLevel(MQ_LOG_INFO);
}

TEST(MqLog, LineFormAndPriorityMap) {
  LogCapture capture(MQ_LOG_VERBOSE);
  // Indexed by priority, 0 to 4. Verbose and debug both come out as Android's debug priority.
  const int expected[] = {ANDROID_LOG_DEBUG, ANDROID_LOG_DEBUG, ANDROID_LOG_INFO, ANDROID_LOG_WARN,
                          ANDROID_LOG_ERROR};
  for (int p = MQ_LOG_VERBOSE; p <= MQ_LOG_ERROR; ++p) {
    EXPECT_EQ(MqLogPrint(static_cast<MqLogPriority>(p), "[dref]", "/src/dir/cfg_reader.cpp", 42,
                         "GetSceneCfgInfo", "value %d of %s", p, "x"),
              0);
  }
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 5u);
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(entries[p].prio, expected[p]);
    EXPECT_EQ(entries[p].tag, "[dref]");
    EXPECT_EQ(entries[p].text,
              "[dref] cfg_reader.cpp:42 GetSceneCfgInfo() value " + std::to_string(p) + " of x");
  }
}

// The out-of-range priorities below are values of the type, not undefined behaviour.
static_assert(std::is_same_v<std::underlying_type_t<MqLogPriority>, int>,
              "MqLogPriority travels as a 32-bit int");

TEST(MqLog, FilterAndOutOfRangePriorities) {
  LogCapture capture(MQ_LOG_WARN);
  EXPECT_EQ(MqLogPrint(MQ_LOG_INFO, "[dref]", "a.cpp", 1, "f", "below level"), 0);
  // 5 and 99 are above the warn level and so pass the filter, yet nothing is written for them and
  // the result is still 0.
  EXPECT_EQ(MqLogPrint(static_cast<MqLogPriority>(5), "[dref]", "a.cpp", 1, "f", "five"), 0);
  EXPECT_EQ(MqLogPrint(static_cast<MqLogPriority>(99), "[dref]", "a.cpp", 1, "f", "many"), 0);
  // Lowered to the lowest level, so that -1 is tried where every valid priority would be written.
  SetMqLogLevel(MQ_LOG_VERBOSE);
  EXPECT_EQ(MqLogPrint(static_cast<MqLogPriority>(-1), "[dref]", "a.cpp", 1, "f", "neg"), 0);
  EXPECT_TRUE(capture.Entries().empty());
}

TEST(MqLog, BaseNameOfFile) {
  LogCapture capture;
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {{"plain.cpp", "[dref] plain.cpp:7 f() m"},
               {"/a/b/c.cpp", "[dref] c.cpp:7 f() m"},
               {"/a/b/", "[dref] :7 f() m"}};
  for (const auto& c : cases) MqLogPrint(MQ_LOG_ERROR, "[dref]", c.file, 7, "f", "m");
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i].text, cases[i].expected);
}

TEST(MqLog, EmptyFormatGivesPrefixAlone) {
  LogCapture capture;
  EXPECT_EQ(MqLogPrint(MQ_LOG_DEBUG, "[dref]", "x.cpp", 3, "Init", ""), 0);
  ASSERT_EQ(capture.Entries().size(), 1u);
  // The space after "()" stays even when no message follows.
  EXPECT_EQ(capture.Entries()[0].text, "[dref] x.cpp:3 Init() ");
}

// "[dref] f:1 <func>() " is 14 characters plus the function name.
TEST(MqLog, PrefixLimits) {
  LogCapture capture;
  // The prefix is 1534 characters here, which leaves room for one more within the 1535 of a line:
  // only the X of "XYZ" is kept. One character more in the name fills the line with the prefix
  // alone, and the call returns -1 and writes nothing.
  const std::string fits(1534 - 14, 'g');
  const std::string tooLong(1535 - 14, 'g');
  EXPECT_EQ(MqLogPrint(MQ_LOG_ERROR, "[dref]", "f", 1, fits.c_str(), "XYZ"), 0);
  EXPECT_EQ(MqLogPrint(MQ_LOG_ERROR, "[dref]", "f", 1, tooLong.c_str(), "XYZ"), -1);
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text.size(), 1535u);
  EXPECT_EQ(entries[0].text.back(), 'X');
}

TEST(MqLog, LongMessageIsCutTo1535Characters) {
  LogCapture capture;
  const std::string message(4000, 'm');
  // Cutting the message is not a failure, unlike a prefix that is too long. The prefix takes 19
  // characters, so 1516 of the 4000 remain.
  EXPECT_EQ(MqLogPrint(MQ_LOG_ERROR, "[dref]", "a.cpp", 1, "f", "%s", message.c_str()), 0);
  ASSERT_EQ(capture.Entries().size(), 1u);
  const std::string text = capture.Entries()[0].text;
  EXPECT_EQ(text.size(), 1535u);
  EXPECT_EQ(text.rfind("[dref] a.cpp:1 f() mmm", 0), 0u);
}

TEST(MqLog, NullFormatIsRefused) {
  LogCapture capture;
  // Null is an error, while the empty format above is a valid message.
  EXPECT_EQ(MqLogPrint(MQ_LOG_ERROR, "[dref]", "a.cpp", 1, "f", nullptr), -1);
  EXPECT_TRUE(capture.Entries().empty());
}

// The library's own lines (utils/log.h) test the level before anything else.

int g_evaluations = 0;

// Counts its calls, which makes it visible whether a log macro evaluated its arguments.
int Evaluated(int value) {
  ++g_evaluations;
  return value;
}

// A line of every priority at every level: it is written when its priority is at least the
// level and at most 4 (error); its arguments are evaluated exactly when it passes the level.
TEST(LibraryLog, LevelDecidesWhetherArgumentsAreEvaluated) {
  for (int level = MQ_LOG_VERBOSE; level <= MQ_LOG_ERROR; ++level) {
    for (int prio = -1; prio <= 5; ++prio) {
      SCOPED_TRACE(testing::Message() << "level " << level << " priority " << prio);
      // Made anew in each round, so that it sets the level under test and starts without lines
      // from the round before.
      LogCapture capture(level);
      g_evaluations = 0;
      DREF_LOG(static_cast<MqLogPriority>(prio), "value %d", Evaluated(prio));
      const bool passes = prio >= level;
      EXPECT_EQ(g_evaluations, passes ? 1 : 0);
      // Priority 5 passes every level, so its argument is evaluated, but no line comes of it.
      EXPECT_EQ(capture.Entries().size(), passes && prio <= 4 ? 1u : 0u);
    }
  }
}

TEST(LibraryLog, FilteredLineEvaluatesNoArgument) {
  LogCapture capture(MQ_LOG_INFO);
  g_evaluations = 0;
  DREF_LOGD("class %s threshold %f", Evaluated(1) ? "Relic" : "", Evaluated(2) * 0.5);
  DREF_TRACE();
  DREF_LOG_AS(MQ_LOG_DEBUG, "Other", "%d", Evaluated(3));
  // Raising the level makes a warning a filtered line too; until here only debug lines were held
  // back.
  SetMqLogLevel(MQ_LOG_ERROR);
  DREF_LOGW("%d", Evaluated(4));
  EXPECT_EQ(g_evaluations, 0);
  EXPECT_TRUE(capture.Entries().empty());
}

struct NamedComponent {
  // Ignores the path it is given; log lines from this class's members show this name instead of
  // the real file.
  static constexpr const char* LogSourceFile(const char*) { return "component.cpp"; }
  static int Log() {
    // The log call has to stay on the very next line, since the returned number is compared with
    // the one in the log text.
    const int line = __LINE__ + 1;
    DREF_LOGW("from %s", "member");
    return line;
  }
};

// A line that passes is written as MqLogPrint writes it: the tag, the base name of the source
// file (or the component's file), the line of the call and the function.
TEST(LibraryLog, LineAtTheLevelKeepsFileLineAndFunction) {
  LogCapture capture(MQ_LOG_INFO);
  g_evaluations = 0;
  // Both log calls must follow directly, one line each: the first is expected at `line`, the
  // second at `line + 1`. Anything put between them breaks the comparisons below.
  const int line = __LINE__ + 1;
  DREF_LOGI("value %d of %s", Evaluated(7), "x");
  DREF_LOG_AS(MQ_LOG_ERROR, "Shown", "%d", Evaluated(8));
  const int memberLine = NamedComponent::Log();
  // Two, because the member's line has a plain string as its argument.
  EXPECT_EQ(g_evaluations, 2);
  const auto entries = capture.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].prio, ANDROID_LOG_INFO);
  EXPECT_EQ(entries[0].tag, "[dref]");
  // TestBody is the method that googletest makes from the body of a TEST.
  EXPECT_EQ(entries[0].text,
            "[dref] mq_log_test.cpp:" + std::to_string(line) + " TestBody() value 7 of x");
  EXPECT_EQ(entries[1].prio, ANDROID_LOG_ERROR);
  // DREF_LOG_AS puts the given name where the function name would stand.
  EXPECT_EQ(entries[1].text, "[dref] mq_log_test.cpp:" + std::to_string(line + 1) + " Shown() 8");
  EXPECT_EQ(entries[2].prio, ANDROID_LOG_WARN);
  EXPECT_EQ(entries[2].text,
            "[dref] component.cpp:" + std::to_string(memberLine) + " Log() from member");
}

}  // namespace
