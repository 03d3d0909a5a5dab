#include "cfg_reader.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quenor_rec.h"
#include "temp_dir.h"
#include "write_file.h"

namespace {

using Json = nlohmann::ordered_json;

// Json is the ordered variant, which keeps object members in document order. The plain
// nlohmann::json sorts them by key, and the tests on log order and decision order would then fail.
// Malformed text throws here, so documents meant to be unreadable are written to files instead.
Json Parse(const std::string& text) { return Json::parse(text); }

// The whole record as text, floats exact, for comparisons with readable differences.
std::string Describe(const SceneDecisionCfg& cfg) {
  std::ostringstream out;
  // Hexadecimal floats lose no bits: 0.5 prints as 0x1p-1, and two values that differ only in the
  // last bit still give different texts.
  out << std::hexfloat;
  for (const auto* list : {&cfg.portrait, &cfg.landscape}) {
    out << "list:";
    for (const DecisionEntry& e : *list) {
      out << ' ' << e.name << '[';
      for (uint32_t v : e.range) out << v << ',';
      out << ']';
    }
    out << '\n';
  }
  for (const auto& [tag, names] : cfg.policy) {
    out << "policy " << tag << ':';
    for (const std::string& n : names) out << ' ' << n;
    out << '\n';
  }
  // locationPolicy and fullVFX are sorted maps, so the text does not depend on the order in which
  // entries were added.
  for (const auto& [province, style] : cfg.locationPolicy) {
    out << "location " << province << ": " << style << '\n';
  }
  for (const auto& [style, on] : cfg.fullVFX) out << "vfx " << style << ": " << on << '\n';
  out << "global:";
  for (float t : cfg.globalThreshold) out << ' ' << t;
  // A field added to PatchThreshold has to be printed here as well, otherwise the checks for an
  // unchanged record cannot notice a change in it.
  const PatchThreshold& p = cfg.patchThreshold;
  out << "\npatch: " << p.relicSuppressTrigger << ' ' << p.relicPenalty << ' '
      << p.natureSkipThreshold << ' ' << p.citySkipThreshold << ' ' << p.triggerDiffMargin << ' '
      << p.nightAmbiguousMax << ' ' << p.nightAmbiguousMin << '\n';
  return out.str();
}

// The messages of `capture` hold `expected` in this order (other lines may come between).
void ExpectLinesInOrder(const LogCapture& capture, const std::vector<std::string>& expected) {
  const std::vector<std::string> messages = capture.Messages();
  // The position only moves forward, so a line listed twice in expected needs two messages, and a
  // line that comes too early counts as not found.
  size_t at = 0;
  for (const std::string& line : expected) {
    while (at < messages.size() && messages[at] != line) ++at;
    // ASSERT leaves only this helper, not the calling test, which goes on with its next check.
    ASSERT_LT(at, messages.size()) << "missing or out of order: \"" << line << "\"";
    ++at;
  }
}

// Android priority of the first line whose message is `message`, or -1.
int PrioOf(const LogCapture& capture, const std::string& message) {
  // Messages and entries are matched by index, so this relies on both lists having the same length
  // and order.
  const std::vector<LogEntry> entries = capture.Entries();
  const std::vector<std::string> messages = capture.Messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i] == message) return entries[i].prio;
  }
  return -1;
}

// Judges by priority alone, for failures whose wording comes from the JSON library or does not
// matter to the test.
bool HasErrorLine(const LogCapture& capture) {
  for (const LogEntry& e : capture.Entries()) {
    if (e.prio == ANDROID_LOG_ERROR) return true;
  }
  return false;
}

// No section is required, not even a version: an empty object counts as a successful reading and
// leaves the defaults in place without a log line.
TEST(CfgReader, EmptyDocumentChangesNothing) {
  SceneDecisionCfg cfg;
  const std::string before = Describe(cfg);
  LogCapture capture;
  EXPECT_TRUE(GetSceneCfgInfo(Parse("{}"), cfg));
  EXPECT_EQ(Describe(cfg), before);
  EXPECT_TRUE(capture.Entries().empty());
}

TEST(CfgReader, ReadsEverySectionWithItsLogLines) {
  // The members stand in an order that is neither alphabetical nor that of the record, so the
  // expected log lines below can only come from walking the document. "version" and "ignored" are
  // there to show that they write nothing.
  const Json doc = Parse(R"({
    "fullVFX": {"sunset": false, "chanyi": true},
    "version": ["any", "kind"],
    "thresholds": {"GLOBAL_THRESHOLD": [0.25, 1, true], "PATCH_THRESHOLD": {"relicPenalty": 0.3},
                   "ignored": "x"},
    "decisionTree": {"portrait": [{"Zen": [[8, 256]]}],
                     "landscape": [{"SceneryNature": [[16, 0], [16, 32]]}]},
    "policy": {"Zen": ["chanyi", "four_seasons"]},
    "locationPolicy": {"Beijing": "ancient_capital"}
  })");
  SceneDecisionCfg cfg;
  LogCapture capture;
  ASSERT_TRUE(GetSceneCfgInfo(doc, cfg));

  ASSERT_EQ(cfg.portrait.size(), 1u);
  EXPECT_EQ(cfg.portrait[0].name, "Zen");
  EXPECT_EQ(cfg.portrait[0].range, (std::vector<uint32_t>{8, 256}));
  // Every mask pair becomes an entry of its own under the tag's name, so the two pairs of
  // SceneryNature give two entries.
  ASSERT_EQ(cfg.landscape.size(), 2u);
  EXPECT_EQ(cfg.landscape[1].name, "SceneryNature");
  EXPECT_EQ(cfg.landscape[1].range, (std::vector<uint32_t>{16, 32}));
  EXPECT_EQ(cfg.policy.at("Zen"), (std::vector<std::string>{"chanyi", "four_seasons"}));
  EXPECT_EQ(cfg.locationPolicy.at("Beijing"), "ancient_capital");
  EXPECT_EQ(cfg.fullVFX, (std::map<std::string, bool>{{"chanyi", true}, {"sunset", false}}));
  // Integers and booleans are taken as numbers too: 1 and true both become 1.0f.
  EXPECT_EQ(cfg.globalThreshold, (std::vector<float>{0.25f, 1.0f, 1.0f}));
  EXPECT_EQ(cfg.patchThreshold.relicPenalty, 0.3f);
  // A patch field that the document does not name keeps its default.
  EXPECT_EQ(cfg.patchThreshold.relicSuppressTrigger, PatchThreshold{}.relicSuppressTrigger);

  // Section lines follow the document order; every line is written by its section operation.
  const struct {
    const char* func;
    const char* message;
  } expected[] = {
      {"GetFullVfxCfg", "fullVFX:"},
      {"GetFullVfxCfg", "\tsunset: false"},
      {"GetFullVfxCfg", "\tchanyi: true"},
      {"GetThresholdData", "thresholds:"},
      {"GetThresholdData", "GLOBAL_THRESHOLD size: 3"},
      {"GetThresholdData",
       "PATCH_THRESHOLD: relicSuppressTrigger=0.80, relicPenalty=0.30, natureSkipThreshold=0.95, "
       "citySkipThreshold=0.95, triggerDiffMargin=0.20, nightAmbiguousMax=0.60, "
       "nightAmbiguousMin=0.40"},
      {"GetDecisionTree", "portrait Zen:"},
      {"GetDecisionTree", "\t[       8,      256]"},
      {"GetDecisionTree", "landscape SceneryNature:"},
      {"GetDecisionTree", "\t[      16,        0]"},
      {"GetDecisionTree", "\t[      16,       32]"},
      {"GetPolicy", "policy Zen:"},
      {"GetPolicy", "\tchanyi"},
      {"GetPolicy", "\tfour_seasons"},
      {"GetLocationPolicy", "locationPolicy:"},
      {"GetLocationPolicy", "\tBeijing: ancient_capital"},
  };
  const std::vector<LogEntry> entries = capture.Entries();
  const std::vector<std::string> messages = capture.Messages();
  // Stops before the loop could index past the shorter list. The exact count also proves that
  // "version" and "ignored" left no line.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(messages[i], expected[i].message);
    EXPECT_EQ(entries[i].prio, ANDROID_LOG_DEBUG) << messages[i];
    // rfind with position 0 can match only at the very start of the text, which makes it a prefix
    // test.
    EXPECT_EQ(entries[i].text.rfind("[dref] cfg_reader.cpp:", 0), 0u) << entries[i].text;
    // The blank before the name and the brackets after it make this match the whole function name,
    // not just a part of a longer one.
    EXPECT_NE(entries[i].text.find(std::string(" ") + expected[i].func + "() "), std::string::npos)
        << entries[i].text;
  }
}

// Names are compared with their case, so "Thresholds" and "Policy" are unknown. Their values are
// not looked at either: the 5 under "Policy" would fail the reading under the name "policy", but
// here it only earns a warning.
TEST(CfgReader, UnknownRootMembersAreWarnedAndSkipped) {
  SceneDecisionCfg cfg;
  const std::string before = Describe(cfg);
  LogCapture capture;
  ASSERT_TRUE(GetSceneCfgInfo(
      Parse(R"({"Thresholds": {"GLOBAL_THRESHOLD": []}, "Policy": 5, "extra": [1, 2]})"), cfg));
  EXPECT_EQ(Describe(cfg), before);
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"unknow: Thresholds", "unknow: Policy", "unknow: extra"}));
  for (const LogEntry& e : capture.Entries()) {
    EXPECT_EQ(e.prio, ANDROID_LOG_WARN);
    EXPECT_NE(e.text.find(" GetSceneCfgInfo() "), std::string::npos);
  }
}

// Shows where this section is lenient. A value of the wrong kind for "thresholds" or
// "PATCH_THRESHOLD" is read as if it were empty, while "GLOBAL_THRESHOLD" replaces the whole list
// at whatever length it has: no values leave an empty list, twenty leave twenty, although the
// default holds eighteen.
TEST(CfgReader, ThresholdQuirks) {
  const std::string defaultPatchLine =
      "PATCH_THRESHOLD: relicSuppressTrigger=0.80, relicPenalty=0.20, natureSkipThreshold=0.95, "
      "citySkipThreshold=0.95, triggerDiffMargin=0.20, nightAmbiguousMax=0.60, "
      "nightAmbiguousMin=0.40";
  const struct {
    const char* document;
    std::vector<float> global;
    float relicPenalty;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"thresholds": 5})", std::vector<float>(18, 0.5f), 0.2f, {"thresholds:"}},
      {R"({"thresholds": [1, 2]})", std::vector<float>(18, 0.5f), 0.2f, {"thresholds:"}},
      {R"({"thresholds": {"GLOBAL_THRESHOLD": []}})",
       {},
       0.2f,
       {"thresholds:", "GLOBAL_THRESHOLD size: 0"}},
      {R"({"thresholds": {"GLOBAL_THRESHOLD": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1,
                                              0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1]}})",
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f,
        0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f},
       0.2f,
       {"thresholds:", "GLOBAL_THRESHOLD size: 20"}},
      {R"({"thresholds": {"PATCH_THRESHOLD": {}}})",
       std::vector<float>(18, 0.5f),
       0.2f,
       {"thresholds:", defaultPatchLine}},
      {R"({"thresholds": {"PATCH_THRESHOLD": 3}})",
       std::vector<float>(18, 0.5f),
       0.2f,
       {"thresholds:", defaultPatchLine}},
      {R"({"thresholds": {"PATCH_THRESHOLD": {"relicPenalty": true, "RelicPenalty": 0.7}}})",
       std::vector<float>(18, 0.5f),
       1.0f,
       {"thresholds:",
        "PATCH_THRESHOLD: relicSuppressTrigger=0.80, relicPenalty=1.00, natureSkipThreshold=0.95, "
        "citySkipThreshold=0.95, triggerDiffMargin=0.20, nightAmbiguousMax=0.60, "
        "nightAmbiguousMin=0.40"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // A fresh record for each row, since thresholds left by an earlier row would hide whether the
    // defaults survive.
    SceneDecisionCfg cfg;
    LogCapture capture;
    ASSERT_TRUE(GetSceneCfgInfo(Parse(c.document), cfg));
    EXPECT_EQ(cfg.globalThreshold, c.global);
    // In the last row true becomes 1.0, and the 0.7 under "RelicPenalty" is ignored because of its
    // capital letter.
    EXPECT_EQ(cfg.patchThreshold.relicPenalty, c.relicPenalty);
    EXPECT_EQ(cfg.patchThreshold.nightAmbiguousMin, PatchThreshold{}.nightAmbiguousMin);
    EXPECT_EQ(capture.Messages(), c.lines);
  }
}

// The document names the fields in the reverse order of the record and gives each a different
// value, so two fields mixed up by the reader cannot go unnoticed.
TEST(CfgReader, PatchThresholdsReadEveryField) {
  SceneDecisionCfg cfg;
  ASSERT_TRUE(GetSceneCfgInfo(Parse(R"({"thresholds": {"PATCH_THRESHOLD": {
      "nightAmbiguousMin": 0.1, "nightAmbiguousMax": 0.2, "triggerDiffMargin": 0.3,
      "citySkipThreshold": 0.4, "natureSkipThreshold": 0.5, "relicPenalty": 0.6,
      "relicSuppressTrigger": 0.7}}})"),
                              cfg));
  const PatchThreshold& p = cfg.patchThreshold;
  EXPECT_EQ(p.relicSuppressTrigger, 0.7f);
  EXPECT_EQ(p.relicPenalty, 0.6f);
  EXPECT_EQ(p.natureSkipThreshold, 0.5f);
  EXPECT_EQ(p.citySkipThreshold, 0.4f);
  EXPECT_EQ(p.triggerDiffMargin, 0.3f);
  EXPECT_EQ(p.nightAmbiguousMax, 0.2f);
  EXPECT_EQ(p.nightAmbiguousMin, 0.1f);
}

// Integers wrap modulo 2^32: -1 becomes 4294967295, 4294967296 becomes 0, and -4294967297 becomes
// 4294967295 again. Fractions are cut toward zero, so 3.9 gives 3 and -0.5 gives 0. The log line
// shows the same 32 bits as a signed number, which is why 4294967295 is printed as -1 and
// 2147483648 as -2147483648.
TEST(CfgReader, MaskValuesConvertAsWritten) {
  const struct {
    const char* pair;
    std::vector<uint32_t> range;
    const char* line;  // null: no pair line
  } cases[] = {
      {"[-1, 0]", {4294967295u, 0}, "\t[      -1,        0]"},
      {"[3.9, true]", {3, 1}, "\t[       3,        1]"},
      {"[4294967296, false]", {0, 0}, "\t[       0,        0]"},
      {"[-4294967297, 1e3]", {4294967295u, 1000}, "\t[      -1,     1000]"},
      {"[-0.5, 4294967295.5]", {0, 4294967295u}, "\t[       0,       -1]"},
      {"[2147483648, 16]", {2147483648u, 16}, "\t[-2147483648,       16]"},
      {"[1, 2, 3]", {1, 2, 3}, "\t[       1,        2]"},
      {"[16]", {16}, nullptr},
      {"[]", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pair);
    SceneDecisionCfg cfg;
    LogCapture capture;
    // The pair is spliced in as raw JSON text, so that the parser itself decides between integer,
    // float and boolean: 1e3 arrives as a float, 1000 would arrive as an integer.
    ASSERT_TRUE(GetSceneCfgInfo(
        Parse(std::string(R"({"decisionTree": {"portrait": [{"Other": [)") + c.pair + "]}]}}"),
        cfg));
    ASSERT_EQ(cfg.portrait.size(), 1u);
    EXPECT_EQ(cfg.portrait[0].name, "Other");
    EXPECT_EQ(cfg.portrait[0].range, c.range);
    // The tag line is written in any case; the pair line follows only when there are two values to
    // show. With three values all are stored, but the line shows the first two.
    std::vector<std::string> lines{"portrait Other:"};
    if (c.line != nullptr) lines.push_back(c.line);
    EXPECT_EQ(capture.Messages(), lines);
  }
}

TEST(CfgReader, ShortPairsAreStoredAndOnlyFullPairsLogged) {
  SceneDecisionCfg cfg;
  LogCapture capture;
  ASSERT_TRUE(GetSceneCfgInfo(
      Parse(R"({"decisionTree": {"landscape": [{"Other": [[16, 0], [16]]}]}})"), cfg));
  // The full pair takes index 0 and the short one index 1. The size is asserted first because the
  // next check reads index 1.
  ASSERT_EQ(cfg.landscape.size(), 2u);
  EXPECT_EQ(cfg.landscape[1].range, std::vector<uint32_t>{16});
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"landscape Other:", "\t[      16,        0]"}));
}

// Floats must fit after the cut toward zero, unlike integers, which wrap. So 4294967296.0 fails
// where 4294967296 gives 0, and -1.0 fails where -1 gives 4294967295 and -0.5 still gives 0.
TEST(CfgReader, MaskValuesOutOfRangeFailTheReading) {
  const char* values[] = {"4294967296.0", "-1.0", "-1.5", "1e10", "-2.5e12", "1.8e19"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    SceneDecisionCfg cfg;
    LogCapture capture;
    // The valid pair before the bad one is not stored either: all pairs of a tag are converted
    // before any entry is appended.
    EXPECT_FALSE(GetSceneCfgInfo(Parse(std::string(R"({"decisionTree": {"portrait": [{"Other": )"
                                                   R"([[16, 0], [)") +
                                       value + ", 0]]}]}}"),
                                 cfg));
    EXPECT_TRUE(cfg.portrait.empty());
    EXPECT_TRUE(HasErrorLine(capture));
    // The valid pair [16, 0] has no line either, so pair lines are written only after the whole
    // tag has been converted.
    EXPECT_EQ(capture.Count("\t["), 0u);
  }
  // Not finite: only reachable in a document built in code.
  const double notFinite[] = {std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  for (double value : notFinite) {
    Json doc = Parse(R"({"decisionTree": {"portrait": [{"Other": [[0, 0]]}]}})");
    // Replaces the second value of the only pair. The loop above puts its bad values first, so
    // together they cover both positions.
    doc["decisionTree"]["portrait"][0]["Other"][0][1] = value;
    SceneDecisionCfg cfg;
    LogCapture capture;
    EXPECT_FALSE(GetSceneCfgInfo(doc, cfg)) << value;
    EXPECT_TRUE(cfg.portrait.empty());
    EXPECT_TRUE(HasErrorLine(capture));
  }
}

// Each document breaks one section by kind: an array in place of an object, a scalar in place of a
// list, or an element of the wrong type. Unlike an unknown member, a wrong kind under a known name
// fails the whole reading.
TEST(CfgReader, WrongKindsFailAndLeaveRecordUnchanged) {
  const char* documents[] = {
      R"({"policy": [1]})",
      R"({"policy": 3})",
      R"({"policy": {"Zen": "chanyi"}})",
      R"({"policy": {"Zen": ["chanyi", 3]}})",
      R"({"locationPolicy": {"Beijing": 5}})",
      R"({"locationPolicy": "Beijing"})",
      R"({"fullVFX": {"spring": 1}})",
      R"({"fullVFX": {"spring": "true"}})",
      R"({"fullVFX": [true]})",
      R"({"decisionTree": [{"portrait": []}]})",
      R"({"decisionTree": {"portrait": 5}})",
      R"({"decisionTree": {"portrait": [[{"Other": [[0, 0]]}]]}})",
      R"({"decisionTree": {"portrait": ["Other"]}})",
      R"({"decisionTree": {"portrait": [{"Other": 5}]}})",
      R"({"decisionTree": {"portrait": [{"Other": {"a": [0, 0]}}]}})",
      R"({"decisionTree": {"portrait": [{"Other": [5]}]}})",
      R"({"decisionTree": {"portrait": [{"Other": [["16", 0]]}]}})",
      R"({"decisionTree": {"portrait": [{"Other": [[null, 0]]}]}})",
      R"({"thresholds": {"GLOBAL_THRESHOLD": 0.5}})",
      R"({"thresholds": {"GLOBAL_THRESHOLD": null}})",
      R"({"thresholds": {"GLOBAL_THRESHOLD": [0.5, "x"]}})",
      R"({"thresholds": {"PATCH_THRESHOLD": {"relicPenalty": "x"}}})",
      // Sections read before the failure do not reach the record either.
      R"({"fullVFX": {"spring": true}, "policy": {"Other": ["spring"]},
          "thresholds": {"GLOBAL_THRESHOLD": [0.1]},
          "decisionTree": {"portrait": [{"Other": [[0, 0]]}]}, "locationPolicy": 7})",
  };
  // Read first to fill every part of the record with values of its own. Against an empty record, a
  // failed reading that reset everything to the defaults would look the same as one that changed
  // nothing.
  const Json earlier = Parse(R"({
    "thresholds": {"GLOBAL_THRESHOLD": [0.3, 0.4], "PATCH_THRESHOLD": {"relicPenalty": 0.5}},
    "decisionTree": {"portrait": [{"Zen": [[8, 0]]}], "landscape": [{"Other": [[0, 0]]}]},
    "policy": {"Zen": ["chanyi"]}, "locationPolicy": {"Beijing": "ancient_capital"},
    "fullVFX": {"chanyi": true}
  })");
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    SceneDecisionCfg cfg;
    ASSERT_TRUE(GetSceneCfgInfo(earlier, cfg));
    const std::string before = Describe(cfg);
    // Created after the first reading, so an error line found here belongs to the failing
    // document.
    LogCapture capture;
    EXPECT_FALSE(GetSceneCfgInfo(Parse(document), cfg));
    EXPECT_EQ(Describe(cfg), before);
    EXPECT_TRUE(HasErrorLine(capture));
  }
}

// A failure undoes nothing in the log: the tag line stays while the record gets no policy.
// "chanyi" has no line although it is valid, because the 3 after it fails the list before any of
// its names is logged.
TEST(CfgReader, FailedPolicyKeepsLinesWrittenBeforeTheFailure) {
  SceneDecisionCfg cfg;
  LogCapture capture;
  EXPECT_FALSE(GetSceneCfgInfo(Parse(R"({"policy": {"Zen": ["chanyi", 3]}})"), cfg));
  const std::vector<std::string> messages = capture.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "policy Zen:");
  // The text comes from the JSON library, so only its telling part is compared and not the prefix
  // in front of it.
  EXPECT_NE(messages[1].find("type must be string, but is number"), std::string::npos)
      << messages[1];
  EXPECT_EQ(capture.Entries()[1].prio, ANDROID_LOG_ERROR);
  EXPECT_TRUE(cfg.policy.empty());
}

// A null or empty value is accepted whatever kind the section expects: an empty array passes for
// "fullVFX", where [true] is an error.
TEST(CfgReader, NullAndEmptySectionsVisitNothing) {
  SceneDecisionCfg cfg;
  const std::string before = Describe(cfg);
  LogCapture capture;
  ASSERT_TRUE(GetSceneCfgInfo(Parse(R"({
    "policy": null, "fullVFX": [], "locationPolicy": {},
    "decisionTree": {"portrait": null, "landscape": [{}, [], null, {"Other": []}]}
  })"),
                              cfg));
  EXPECT_EQ(Describe(cfg), before);
  // fullVFX and locationPolicy write their heading before looking at members, so it appears even
  // for nothing. Policy and decision headings belong to a tag, hence none for the null policy but
  // one for "Other", whose list of pairs is empty.
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"fullVFX:", "locationPolicy:", "landscape Other:"}));
}

TEST(CfgReader, DecisionListsKeepDocumentOrder) {
  // Groups as an object of groups or as an array of the same groups give the same lists, and
  // tags stay in document order, not in name order.
  const char* documents[] = {
      R"({"decisionTree": {
        "portrait": {"g2": {"Zen": [[8, 0]], "Tang": [[2, 0]]}, "g1": {"Zen": [[24, 256]]}},
        "Portrait": [{"Other": [[0, 0]]}],
        "landscape": [{"SceneryCity": [[32, 0]]}, {"SceneryNature": [[16, 0]]}]}})",
      R"({"decisionTree": {
        "portrait": [{"Zen": [[8, 0]], "Tang": [[2, 0]]}, {"Zen": [[24, 256]]}],
        "Portrait": [{"Other": [[0, 0]]}],
        "landscape": [{"SceneryCity": [[32, 0]]}, {"SceneryNature": [[16, 0]]}]}})",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    SceneDecisionCfg cfg;
    LogCapture capture;
    ASSERT_TRUE(GetSceneCfgInfo(Parse(document), cfg));
    // Zen appears in two groups and keeps two separate entries; entries of equal name are not
    // merged.
    ASSERT_EQ(cfg.portrait.size(), 3u);
    EXPECT_EQ(cfg.portrait[0].name, "Zen");
    EXPECT_EQ(cfg.portrait[0].range, (std::vector<uint32_t>{8, 0}));
    EXPECT_EQ(cfg.portrait[1].name, "Tang");
    EXPECT_EQ(cfg.portrait[2].name, "Zen");
    EXPECT_EQ(cfg.portrait[2].range, (std::vector<uint32_t>{24, 256}));
    ASSERT_EQ(cfg.landscape.size(), 2u);
    EXPECT_EQ(cfg.landscape[0].name, "SceneryCity");
    EXPECT_EQ(cfg.landscape[1].name, "SceneryNature");
    // An orientation of another name is read and logged, and appends nothing.
    ExpectLinesInOrder(capture, {"Portrait Other:", "\t[       0,        0]"});
  }
}

TEST(CfgReader, SecondReadingAddsToRecord) {
  const Json first = Parse(R"({
    "thresholds": {"GLOBAL_THRESHOLD": [0.1, 0.2, 0.3], "PATCH_THRESHOLD": {"relicPenalty": 0.5}},
    "decisionTree": {"portrait": [{"Zen": [[8, 0]]}, {"Other": [[0, 0]]}],
                     "landscape": [{"Other": [[0, 0]]}]},
    "policy": {"Zen": ["chanyi", "four_time"], "Tang": ["tang_style"]},
    "locationPolicy": {"Beijing": "ancient_capital", "Hainan": "island"},
    "fullVFX": {"chanyi": true, "island": true}
  })");
  SceneDecisionCfg cfg;
  ASSERT_TRUE(GetSceneCfgInfo(first, cfg));
  const std::string afterFirst = Describe(cfg);
  // The same document again: its entries are held already and are not appended a second time,
  // but every pair is still logged.
  LogCapture capture;
  ASSERT_TRUE(GetSceneCfgInfo(first, cfg));
  EXPECT_EQ(Describe(cfg), afterFirst);
  ASSERT_EQ(cfg.portrait.size(), 2u);
  EXPECT_EQ(cfg.portrait[0].name, "Zen");
  EXPECT_EQ(cfg.portrait[1].name, "Other");
  EXPECT_EQ(cfg.landscape.size(), 1u);
  ExpectLinesInOrder(capture, {"portrait Zen:", "\t[       8,        0]",
                               "portrait Other:", "\t[       0,        0]",
                               "landscape Other:", "\t[       0,        0]"});
  EXPECT_EQ(cfg.policy.at("Zen"), (std::vector<std::string>{"chanyi", "four_time"}));

  ASSERT_TRUE(GetSceneCfgInfo(Parse(R"({
    "thresholds": {"GLOBAL_THRESHOLD": [0.9], "PATCH_THRESHOLD": {"relicSuppressTrigger": 0.7}},
    "policy": {"Zen": ["meng_he"]},
    "locationPolicy": {"Beijing": "hk_style"},
    "fullVFX": {"island": false}
  })"),
                              cfg));
  EXPECT_EQ(cfg.globalThreshold, std::vector<float>{0.9f});
  EXPECT_EQ(cfg.patchThreshold.relicPenalty, 0.5f);
  EXPECT_EQ(cfg.patchThreshold.relicSuppressTrigger, 0.7f);
  EXPECT_EQ(cfg.policy.at("Zen"), std::vector<std::string>{"meng_he"});
  EXPECT_EQ(cfg.policy.at("Tang"), std::vector<std::string>{"tang_style"});
  EXPECT_EQ(cfg.locationPolicy,
            (std::map<std::string, std::string>{{"Beijing", "hk_style"}, {"Hainan", "island"}}));
  EXPECT_EQ(cfg.fullVFX, (std::map<std::string, bool>{{"chanyi", true}, {"island", false}}));
  EXPECT_EQ(cfg.portrait.size(), 2u);
}

TEST(CfgReader, LaterReadingAppendsOnlyEntriesNotHeld) {
  SceneDecisionCfg cfg;
  ASSERT_TRUE(GetSceneCfgInfo(Parse(R"({"decisionTree": {
    "portrait": [{"Zen": [[8, 0], [8, 2, 5]]}, {"Tang": [[2, 0]]}],
    "landscape": [{"Other": [[0, 0]]}]}})"),
                              cfg));
  // Zen's second pair changes its third value, Tang its pairs; a landscape entry equal to a
  // portrait one is new to its own list. Equal means the same list, tag name and every value.
  ASSERT_TRUE(GetSceneCfgInfo(Parse(R"({"decisionTree": {
    "portrait": [{"Zen": [[8, 0], [8, 2, 6]]}, {"Tang": [[1, 0]]}, {"Other": [[8, 0]]}],
    "landscape": [{"Other": [[0, 0]]}, {"Zen": [[8, 0]]}]}})"),
                              cfg));
  const std::string lists =
      "list: Zen[8,0,] Zen[8,2,5,] Tang[2,0,] Zen[8,2,6,] Tang[1,0,] Other[8,0,]\n"
      "list: Other[0,0,] Zen[8,0,]\n";
  EXPECT_EQ(Describe(cfg).substr(0, lists.size()), lists);
  // Within one reading nothing is compared: a fresh record takes a document's entries as
  // they stand, repeated ones too.
  SceneDecisionCfg fresh;
  ASSERT_TRUE(GetSceneCfgInfo(
      Parse(R"({"decisionTree": {"landscape": [{"Other": [[0, 0], [0, 0]]}]}})"), fresh));
  EXPECT_EQ(fresh.landscape.size(), 2u);
}

// Only existence counts, so a directory passes as well; that it cannot be read as a configuration
// shows up later, when it is opened. A path that continues below a regular file is reported as not
// existing, without a log line.
TEST(CfgReader, CheckConfigFileReportsWhetherSomethingExists) {
  TempDir dir;
  const std::string file = WriteFile(dir.path(), "cfg.json", "{}");
  const struct {
    std::string path;
    bool exists;
  } cases[] = {
      {file, true},
      {dir.path().string(), true},
      {(dir.path() / "missing.json").string(), false},
      {file + "/below", false},
      {"", false},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // Old content shows that out is overwritten in each case, also when nothing exists at the
    // path.
    std::string out = "stale";
    EXPECT_EQ(CheckConfigFile(c.path.c_str(), out), c.exists) << c.path;
    EXPECT_EQ(out, c.path);
    EXPECT_TRUE(capture.Entries().empty()) << c.path;
  }
  LogCapture capture;
  std::string out = "stale";
  // A null path is the one case that warns, and it clears out instead of leaving the old text.
  EXPECT_FALSE(CheckConfigFile(nullptr, out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(capture.Messages(),
            std::vector<std::string>{"Path: (null) config path is nullptr, set empty path!"});
  EXPECT_EQ(capture.Entries()[0].prio, ANDROID_LOG_WARN);
}

// A document of the given version, marked with where it comes from.
std::string VersionedDocument(const std::string& versionJson, const std::string& origin) {
  // versionJson is inserted as raw JSON, so callers supply the quotes themselves and can also pass
  // null or 100. The origin becomes the only style of "Other", which lets a test read from the
  // policy which file was used.
  return R"({"version": )" + versionJson + R"(, "policy": {"Other": [")" + origin + R"("]}})";
}

TEST(CfgReader, ChoosesDocumentByVersion) {
  enum Chosen { kNone, kDefault, kUpdate };
  const struct {
    const char* defaultVersion;  // JSON value of "version"
    const char* updateVersion;   // null: no update path
    Chosen chosen;
    std::vector<std::string> lines;
    int prio;  // of the last line
  } cases[] = {
      {R"("1.0.3")",
       R"("1.0.12")",
       kUpdate,
       {"update version: 1.0.12, default version: 1.0.3",
        "Default config version: 1.0.3 is smaller than update version: 1.0.12!"},
       ANDROID_LOG_DEBUG},
      {R"("1.-1.5")",
       R"("1.0.0")",
       kUpdate,
       {"Default config version: 1.-1.5 is smaller than update version: 1.0.0!"},
       ANDROID_LOG_DEBUG},
      {R"("1.0.5")",
       R"("1.0.5")",
       kDefault,
       {"Default config version: 1.0.5 is bigger than update version: 1.0.5!"},
       ANDROID_LOG_WARN},
      {R"("1.0.9")",
       R"("1.-1.20")",
       kDefault,
       {"Default config version: 1.0.9 is bigger than update version: 1.-1.20!"},
       ANDROID_LOG_WARN},
      {R"("1.0.7")",
       R"("1.0.6")",
       kDefault,
       {"Default config version: 1.0.7 is bigger than update version: 1.0.6!"},
       ANDROID_LOG_WARN},
      {R"("1.1.0")",
       R"("1.0.0")",
       kUpdate,
       {"Default config version: 1.1.0 is invalid!"},
       ANDROID_LOG_WARN},
      {"null", R"("1.0.4")", kUpdate, {"Default config version:  is invalid!"}, ANDROID_LOG_WARN},
      {R"("1.0.0")",
       R"("9.9.9")",
       kDefault,
       {"Update config version: 9.9.9 is invalid!"},
       ANDROID_LOG_WARN},
      {R"("1.0.0")",
       R"("1.1.0")",
       kDefault,
       {"Update config version: 1.1.0 is invalid!"},
       ANDROID_LOG_WARN},
      {R"("1.0.0")",
       "100",
       kDefault,
       {"update version: , default version: 1.0.0",
        "invalid version format: ", "Update config version:  is invalid!"},
       ANDROID_LOG_WARN},
      {R"("2.0.0")",
       R"("9.9.9")",
       kNone,
       {"Invalid default version: 2.0.0 and update version: 9.9.9!"},
       ANDROID_LOG_ERROR},
      // The update's version is parsed before the default's.
      {R"("1.0")",
       R"("2")",
       kNone,
       {"invalid version format: 2", "invalid version format: 1.0",
        "Invalid default version: 1.0 and update version: 2!"},
       ANDROID_LOG_ERROR},
      {R"("1.0.0")",
       nullptr,
       kDefault,
       {"update version: , default version: 1.0.0"},
       ANDROID_LOG_DEBUG},
      {R"("1.-3.0")",
       nullptr,
       kDefault,
       {"update version: , default version: 1.-3.0"},
       ANDROID_LOG_DEBUG},
      {R"("2.0.0")", nullptr, kNone, {"Invalid default version: 2.0.0!"}, ANDROID_LOG_ERROR},
      {R"("0.9.0")", nullptr, kNone, {"Invalid default version: 0.9.0!"}, ANDROID_LOG_ERROR},
      {R"("1.0")",
       nullptr,
       kNone,
       {"invalid version format: 1.0", "Invalid default version: 1.0!"},
       ANDROID_LOG_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.defaultVersion) + " / " +
                 (c.updateVersion ? c.updateVersion : "no update"));
    TempDir dir;
    const std::string defaultPath =
        WriteFile(dir.path(), "default.json", VersionedDocument(c.defaultVersion, "default"));
    // Declared outside the branch because param below takes a pointer into it, which must stay
    // valid during the call.
    std::string updatePath;
    if (c.updateVersion != nullptr) {
      updatePath =
          WriteFile(dir.path(), "update.json", VersionedDocument(c.updateVersion, "update"));
    }
    const InitParam param{defaultPath.c_str(),
                          c.updateVersion != nullptr ? updatePath.c_str() : nullptr, nullptr};
    SceneDecisionCfg cfg;
    std::string version;
    LogCapture capture;
    const int result = ReadSceneDecisionCfg(param, cfg, version);
    EXPECT_EQ(result, c.chosen == kNone ? -1 : 0);
    // Only the listed lines must appear, in this order; others, such as the one with both paths,
    // may come between.
    ExpectLinesInOrder(capture, c.lines);
    // The last listed line carries the verdict. It is an error only where no document could be
    // used, and a warning where a version was rejected or the update was not newer.
    EXPECT_EQ(PrioOf(capture, c.lines.back()), c.prio);
    switch (c.chosen) {
      case kNone:
        EXPECT_TRUE(cfg.policy.empty());
        // On failure the caller's version text stays empty, as does the policy.
        EXPECT_EQ(version, "");
        break;
      case kDefault:
        EXPECT_EQ(cfg.policy.at("Other"), std::vector<std::string>{"default"});
        // The version is handed back as written in the chosen document. The get to a string cannot
        // throw here, since each row that chooses the default gives it a string version.
        EXPECT_EQ(version, Json::parse(c.defaultVersion).get<std::string>());
        break;
      case kUpdate:
        EXPECT_EQ(cfg.policy.at("Other"), std::vector<std::string>{"update"});
        EXPECT_EQ(version, Json::parse(c.updateVersion).get<std::string>());
        break;
    }
  }
}

// A valid update is offered in all rows but one, to show that it never takes the place of an
// unusable default. The JSON must be strict as well: a trailing comma, a comment, a second
// document or an empty file all count as a read failure.
TEST(CfgReader, DefaultFileMustExistAndParse) {
  TempDir dir;
  const std::string update =
      WriteFile(dir.path(), "update.json", VersionedDocument(R"("1.0.1")", "u"));
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string directory = dir.path().string();
  const std::string empty = WriteFile(dir.path(), "empty.json", "");
  const std::string trailingComma = WriteFile(dir.path(), "comma.json", R"({"version": "1.0.0",})");
  const std::string comment =
      WriteFile(dir.path(), "comment.json", "// default\n{\"version\": \"1.0.0\"}");
  const std::string twoDocuments = WriteFile(dir.path(), "two.json", "{} {}");
  // The rows hold bare pointers into the strings above, so those strings must outlive the loop.
  const struct {
    const char* defaultPath;
    const char* updatePath;
    std::vector<std::string> lines;
  } cases[] = {
      {nullptr,
       update.c_str(),
       {"Path: (null) config path is nullptr, set empty path!",
        "DefaultPath: (null), isDefualtValid: 0, UpdatePath: " + update + ", isUpdateValid: 1",
        "invalid default config file: !"}},
      {nullptr,
       nullptr,
       {"Path: (null) config path is nullptr, set empty path!",
        "Path: (null) config path is nullptr, set empty path!",
        "DefaultPath: (null), isDefualtValid: 0, UpdatePath: (null), isUpdateValid: 0",
        "invalid default config file: !"}},
      {"", update.c_str(), {"invalid default config file: !"}},
      {missing.c_str(),
       update.c_str(),
       {"DefaultPath: " + missing + ", isDefualtValid: 0, UpdatePath: " + update +
            ", isUpdateValid: 1",
        "invalid default config file: " + missing + "!"}},
      {directory.c_str(), update.c_str(), {"read default config file: " + directory + " failure!"}},
      {empty.c_str(), update.c_str(), {"read default config file: " + empty + " failure!"}},
      {trailingComma.c_str(),
       update.c_str(),
       {"read default config file: " + trailingComma + " failure!"}},
      {comment.c_str(), update.c_str(), {"read default config file: " + comment + " failure!"}},
      {twoDocuments.c_str(),
       update.c_str(),
       {"read default config file: " + twoDocuments + " failure!"}},
  };
  for (const auto& c : cases) {
    // A null path gets a readable label, so the trace also names the rows without a default path.
    SCOPED_TRACE(c.defaultPath ? c.defaultPath : "(null)");
    SceneDecisionCfg cfg;
    const std::string before = Describe(cfg);
    std::string version;
    LogCapture capture;
    // A path that is null, empty or leads nowhere gives "invalid default config file"; the
    // directory passes the existence check and fails only on reading. A null path ends up as empty
    // text, so its message has nothing between colon and exclamation mark.
    EXPECT_EQ(ReadSceneDecisionCfg(InitParam{c.defaultPath, c.updatePath, nullptr}, cfg, version),
              -1);
    ExpectLinesInOrder(capture, c.lines);
    EXPECT_EQ(PrioOf(capture, c.lines.back()), ANDROID_LOG_ERROR);
    // One warning for each null path, so two when both are null. The ordered check above would not
    // notice a surplus line, this count does.
    EXPECT_EQ(capture.Count("Path: (null) config path"),
              (c.defaultPath == nullptr ? 1u : 0u) + (c.updatePath == nullptr ? 1u : 0u));
    // The update file is never looked at.
    EXPECT_EQ(capture.Count("update version:"), 0u);
    EXPECT_EQ(Describe(cfg), before);
    EXPECT_EQ(version, "");
  }
}

// An update that does not exist or cannot be read is passed over, and the default is used as if no
// update had been given. The result stays 0.
TEST(CfgReader, UnusableUpdateLeavesDefaultAlone) {
  TempDir dir;
  const std::string defaultPath =
      WriteFile(dir.path(), "default.json", VersionedDocument(R"("1.0.0")", "default"));
  const std::string missing = (dir.path() / "missing.json").string();
  const std::string directory = dir.path().string();
  const std::string empty = WriteFile(dir.path(), "empty.json", "");
  // The closing brace is left out, so the version inside, although newer, must not be used.
  const std::string broken = WriteFile(dir.path(), "broken.json", R"({"version": "1.0.9")");
  const struct {
    const char* updatePath;
    bool readFailure;
  } cases[] = {
      {nullptr, false},      {missing.c_str(), false}, {directory.c_str(), true},
      {empty.c_str(), true}, {broken.c_str(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updatePath ? c.updatePath : "(null)");
    SceneDecisionCfg cfg;
    std::string version;
    LogCapture capture;
    EXPECT_EQ(
        ReadSceneDecisionCfg(InitParam{defaultPath.c_str(), c.updatePath, nullptr}, cfg, version),
        0);
    // Built for every row, so the null path needs the fallback: appending a null pointer to a
    // std::string is undefined.
    const std::string readFailure =
        std::string("read update config file: ") + (c.updatePath ? c.updatePath : "") + " failure";
    EXPECT_EQ(capture.Count(readFailure), c.readFailure ? 1u : 0u);
    if (c.readFailure) {
      // A warning and not an error as for the default file, because the reading goes on.
      EXPECT_EQ(PrioOf(capture, readFailure), ANDROID_LOG_WARN);
      // The flag tells only that something exists at the path, so it is 1 for the directory and
      // the broken files too.
      EXPECT_EQ(capture.Find("isUpdateValid: 1").size(), 1u);
    } else {
      EXPECT_EQ(capture.Find("isUpdateValid: 0").size(), 1u);
    }
    ExpectLinesInOrder(capture, {"update version: , default version: 1.0.0"});
    // The lines that compare or reject a version contain this text, so none of them was written:
    // without an update document the versions are not weighed.
    EXPECT_EQ(capture.Count("config version:"), 0u);
    EXPECT_EQ(cfg.policy.at("Other"), std::vector<std::string>{"default"});
    EXPECT_EQ(version, "1.0.0");
  }
}

// A newer document (1.0.1, policy "Other" marked "limits") whose member "deep" nests arrays so
// that its innermost value lies `depth` levels down, the root object being level 1.
std::string NestedDocument(int depth, const std::string& inner = "0") {
  return R"({"version": "1.0.1", "policy": {"Other": ["limits"]}, "deep": )" +
         std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
}

// The same document as NestedDocument(3), padded with blanks to `bytes` bytes.
std::string PaddedDocument(size_t bytes) {
  std::string text = NestedDocument(3);
  text.resize(bytes, ' ');
  return text;
}

// What the reader refuses of a file, as update file beside a sound default and as default file:
// more than 1 MiB, nested more than 64 levels, not a regular file (also behind a link).
TEST(CfgReader, RefusesOversizeDeepAndNonRegularFiles) {
  TempDir dir;
  const std::filesystem::path& d = dir.path();
  const std::string sound = WriteFile(d, "sound.json", VersionedDocument(R"("1.0.0")", "default"));
  std::filesystem::create_directory(d / "folder");
  std::filesystem::create_directory_symlink(d / "folder", d / "folder_link");
  std::filesystem::create_symlink("/dev/null", d / "device_link");
  std::string objects = R"({"version": "1.0.1", "policy": {"Other": ["limits"]}, "deep": )";
  for (int i = 0; i < 64; ++i) objects += R"({"a": )";
  objects += "0" + std::string(65, '}');
  const struct {
    std::string path;
    std::string reason;  // the error line; empty: the file is read
  } cases[] = {
      {WriteFile(d, "deep64.json", NestedDocument(64)), ""},
      // Brackets inside strings do not nest, escaped quotes and backslashes included.
      {WriteFile(d, "deep64_strings.json", NestedDocument(64, R"("[{\"[{\\", "[")")), ""},
      {WriteFile(d, "deep65.json", NestedDocument(65)), "nested deeper than 64 levels"},
      {WriteFile(d, "deep_objects.json", objects), "nested deeper than 64 levels"},
      {WriteFile(d, "deep_crash.json",
                 R"({"version": "1.0.5", "a": )" + std::string(14000, '[') +
                     std::string(14000, ']') + R"(, "b": 0})"),
       "nested deeper than 64 levels"},
      {WriteFile(d, "full.json", PaddedDocument(1048576)), ""},
      {WriteFile(d, "over.json", PaddedDocument(1048577)), "larger than 1048576 bytes"},
      {(d / "folder").string(), "not a regular file"},
      {(d / "folder_link").string(), "not a regular file"},
      {(d / "device_link").string(), "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const bool readable = c.reason.empty();
    const std::string reasonLine =
        (c.reason.rfind("nested", 0) == 0 ? "parse " : "config file ") + c.path + ": " + c.reason;
    {
      SceneDecisionCfg cfg;
      std::string version;
      LogCapture capture;
      ASSERT_EQ(
          ReadSceneDecisionCfg(InitParam{sound.c_str(), c.path.c_str(), nullptr}, cfg, version), 0);
      EXPECT_EQ(cfg.policy.at("Other"), std::vector<std::string>{readable ? "limits" : "default"});
      EXPECT_EQ(version, readable ? "1.0.1" : "1.0.0");
      if (!readable) {
        EXPECT_EQ(capture.Count(reasonLine), 1u);
        EXPECT_EQ(PrioOf(capture, reasonLine), ANDROID_LOG_ERROR);
        const std::string func =
            c.reason.rfind("nested", 0) == 0 ? "ParseConfigText" : "ReadConfigFile";
        EXPECT_EQ(capture.FindMessage(func, reasonLine).size(), 1u) << func;
        ExpectLinesInOrder(capture, {reasonLine, "read update config file: " + c.path + " failure",
                                     "update version: , default version: 1.0.0"});
      }
      EXPECT_EQ(HasErrorLine(capture), !readable);
    }
    {
      SceneDecisionCfg cfg;
      std::string version;
      LogCapture capture;
      EXPECT_EQ(
          ReadSceneDecisionCfg(InitParam{c.path.c_str(), sound.c_str(), nullptr}, cfg, version),
          readable ? 0 : -1);
      if (!readable) {
        ExpectLinesInOrder(capture,
                           {reasonLine, "read default config file: " + c.path + " failure!"});
        EXPECT_TRUE(cfg.policy.empty());
      }
    }
  }
}

// Once the update has won by version there is no way back: if its content then fails, the call
// returns -1 and does not fall back to the default, though that file is valid.
TEST(CfgReader, ChosenDocumentWithWrongKindFails) {
  TempDir dir;
  const std::string defaultPath =
      WriteFile(dir.path(), "default.json", VersionedDocument(R"("1.0.0")", "default"));
  const std::string updatePath =
      WriteFile(dir.path(), "update.json", R"({"version": "1.0.1", "policy": 5})");
  SceneDecisionCfg cfg;
  // One entry of its own sets the record apart from a default one, so a reset would be noticed
  // too.
  cfg.fullVFX["spring"] = true;
  const std::string before = Describe(cfg);
  std::string version;
  LogCapture capture;
  EXPECT_EQ(ReadSceneDecisionCfg(InitParam{defaultPath.c_str(), updatePath.c_str(), nullptr}, cfg,
                                 version),
            -1);
  // Proves that the update had already been chosen, so the failure comes from its content and not
  // from its version.
  EXPECT_TRUE(capture.Contains("is smaller than update version: 1.0.1!"));
  EXPECT_TRUE(HasErrorLine(capture));
  EXPECT_EQ(Describe(cfg), before);
  EXPECT_EQ(version, "");
}

// Checks the shipped file against the tables in the code, so a tag or style added on one side only
// fails here.
TEST(CfgReader, BundledDefaultReadsCleanly) {
  SceneDecisionCfg cfg;
  std::string version;
  LogCapture capture;
  ASSERT_EQ(ReadSceneDecisionCfg(InitParam{DREF_DEFAULT_CFG_PATH, nullptr, nullptr}, cfg, version),
            0);
  for (const LogEntry& e : capture.Entries()) {
    // Only the warning for the absent update path.
    if (e.prio >= ANDROID_LOG_WARN) {
      EXPECT_NE(e.text.find("config path is nullptr"), std::string::npos) << e.text;
    }
  }
  // Starts as 0.0.0, and a text that cannot be parsed leaves it so; the major check below then
  // fails.
  Version parsed;
  parseVersion(parsed, version);
  EXPECT_EQ(parsed.major, 1);
  EXPECT_EQ(parsed.minor, 0);

  constexpr size_t kClassCount = 20;  // classes of the scene classifier
  EXPECT_EQ(cfg.globalThreshold.size(), kClassCount);
  std::set<std::string> listed;
  for (const auto* list : {&cfg.portrait, &cfg.landscape}) {
    // ASSERT and not EXPECT, since back() on an empty list is undefined. The size check in the
    // loop guards the two indexes in the same way.
    ASSERT_FALSE(list->empty());
    for (const DecisionEntry& e : *list) {
      listed.insert(e.name);
      ASSERT_EQ(e.range.size(), 2u) << e.name;
      // With 20 classes the masks may use bits 0 to 19, so shifting by 20 must leave nothing: 256
      // >> 20 is 0, while 1048576, which is bit 20, would leave 1.
      EXPECT_EQ(e.range[0] >> kClassCount, 0u) << e.name;
      EXPECT_EQ(e.range[1] >> kClassCount, 0u) << e.name;
      // No bit may stand in both masks of a pair: 24 and 256 share none, whereas 24 and 8 would
      // share bit 3.
      EXPECT_EQ(e.range[0] & e.range[1], 0u) << e.name;
    }
    // The last entry takes every classification, so every frame finds a tag.
    EXPECT_EQ(list->back().range, (std::vector<uint32_t>{0, 0}));
  }
  std::set<std::string> tags;
  for (const DecisionTagRow& row : kDecisionTagTable) tags.insert(row.name);
  // Comparing sets works both ways: a tag in the file that the table lacks fails, and so does a
  // table row that no decision entry uses.
  EXPECT_EQ(listed, tags);
  std::set<std::string> policyTags;
  for (const auto& [tag, names] : cfg.policy) {
    policyTags.insert(tag);
    EXPECT_FALSE(names.empty()) << tag;
  }
  // Every tag of the table needs a policy, and a policy under an unknown or misspelt tag is caught
  // as well.
  EXPECT_EQ(policyTags, tags);
  EXPECT_FALSE(cfg.locationPolicy.empty());
  std::set<std::string> enabled;
  for (const auto& [style, on] : cfg.fullVFX) {
    // Styles switched off are left out, so a table style set to false fails the comparison below
    // just like one that is not listed.
    if (on) enabled.insert(style);
  }
  std::set<std::string> styles;
  for (const EffectStyleRow& row : kEffectStyleTable) styles.insert(row.name);
  EXPECT_EQ(enabled, styles);
}

}  // namespace
