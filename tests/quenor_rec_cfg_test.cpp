/*
 * Checks how reading a configuration document fills the engine's style, policy and location
 * tables, what a failed or repeated reading leaves behind, and what is logged meanwhile. Most
 * tests hand a JSON text to Run, which stores it in a temporary file and drives SceneCfgInit, and
 * then look into the engine through QuenorRecPeer. Several Run calls in one test build on the same
 * engine, so later readings meet the tables of earlier ones. Ordinary style names resolve only
 * once a fullVFX section has enabled them, while the per-frame styles resolve in policy lists
 * without it.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "known_ids.h"
#include "log_capture.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"
#include "style_setup.h"
#include "temp_dir.h"
#include "write_file.h"

namespace {

// An engine whose configuration step reads `document` as its default file.
class QuenorRecCfgTest : public ::testing::Test {
 protected:
  // The body of a fixture destructor runs before the members are destroyed, so the engine already
  // counts as de-initialised when its own destructor starts.
  ~QuenorRecCfgTest() override { QuenorRecPeer::deinited(rec) = true; }

  // Returns the result of SceneCfgInit: 0 for a document that was read, -1 for one that was
  // refused. A second call in the same test writes to the same file name and reads it into the
  // same engine.
  int Run(const std::string& document) {
    const std::string path = WriteFile(dir.path(), "default.json", document);
    return QuenorRecPeer::SceneCfgInit(rec, InitParam{path.c_str(), nullptr, nullptr});
  }

  // These accessors return references to the live tables, so a test that wants to compare before
  // and after has to take a copy first.
  std::unordered_map<std::string, EffectStyle>& fullSet() { return QuenorRecPeer::fullSet(rec); }
  std::unordered_map<EffectStyle, std::string>& styleNames() {
    return QuenorRecPeer::styleNames(rec);
  }
  std::unordered_map<DecisionTag, std::vector<EffectStyle>>& policy() {
    return QuenorRecPeer::policy(rec);
  }
  std::unordered_map<std::string, EffectStyle>& locationPolicy() {
    return QuenorRecPeer::locationPolicy(rec);
  }

  // Members are destroyed in reverse order, so the directory outlives the engine that read from
  // it.
  TempDir dir;
  QuenorRec rec{"SM8650"};
};

// Names match exactly: "Four_time", "NotATag" and "other" vanish. In a policy list, disabled or
// unknown styles are dropped while order and duplicates stay, so eight names shrink to five and
// cyberpunk appears twice. A known tag keeps its entry even when nothing remains, as Other does.
// The location table is stricter, because it accepts enabled styles only, not four_seasons or
// location.
TEST_F(QuenorRecCfgTest, BuildsTablesFromEnabledStyles) {
  LogCapture capture;
  ASSERT_EQ(Run(R"({
    "version": "1.0.2",
    "fullVFX": {"sunset": false, "cyberpunk": true, "four_time": true, "bogus": true},
    "policy": {
      "PortraitCityNight": ["sunset", "cyberpunk", "four_time", "Four_time", "location",
                            "four_seasons", "cyberpunk", "bogus"],
      "Other": ["sunset"],
      "NotATag": ["cyberpunk"],
      "other": ["cyberpunk"]
    },
    "locationPolicy": {"A": "cyberpunk", "B": "four_seasons", "C": "sunset", "D": "bogus",
                       "E": "location"}
  })"),
            0);
  EXPECT_EQ(*QuenorRecPeer::cfgVersion(rec), "1.0.2");
  EXPECT_EQ(fullSet(),
            (std::unordered_map<std::string, EffectStyle>{{"cyberpunk", StyleId("cyberpunk")}}));
  EXPECT_EQ(styleNames(),
            (std::unordered_map<EffectStyle, std::string>{{StyleId("cyberpunk"), "cyberpunk"}}));
  const std::unordered_map<DecisionTag, std::vector<EffectStyle>> expectedPolicy{
      {TagOf("PortraitCityNight"),
       {StyleId("cyberpunk"), kStyleFourTime, kStyleLocation, kStyleFourSeasons,
        StyleId("cyberpunk")}},
      {TagOf("Other"), {}},
  };
  EXPECT_EQ(policy(), expectedPolicy);
  EXPECT_EQ(locationPolicy(),
            (std::unordered_map<std::string, EffectStyle>{{"A", StyleId("cyberpunk")}}));

  // Errors only for enabled names outside the style table, in name order.
  std::vector<std::string> errors;
  // The captured text starts with a prefix that ends in the function name and "() "; adding 3
  // skips exactly those characters and leaves the bare message.
  for (const LogEntry& e : capture.Entries()) {
    if (e.prio == ANDROID_LOG_ERROR) errors.push_back(e.text.substr(e.text.find("() ") + 3));
  }
  // The document lists four_time before bogus, so this order shows that the names are walked
  // sorted and not as written.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "the config scene: bogus is not config in current code.",
                        "the config scene: four_time is not config in current code."}));
}

TEST_F(QuenorRecCfgTest, LogsVersionAndCostUnderItsName) {
  LogCapture capture;
  ASSERT_EQ(Run(R"({"version": "1.0.0"})"), 0);
  std::vector<LogEntry> own;
  for (const LogEntry& e : capture.Entries()) {
    // The reader logs during the same call, so the lines are told apart by the function name in
    // their prefix.
    if (e.text.find(" SceneCfgInit() ") != std::string::npos) {
      own.push_back(e);
    } else {
      EXPECT_EQ(e.file(), "cfg_reader.cpp") << e.text;  // the reader's own lines
    }
  }
  ASSERT_EQ(own.size(), 2u);
  for (const LogEntry& e : own) {
    EXPECT_EQ(e.prio, ANDROID_LOG_DEBUG);
    EXPECT_EQ(e.file(), "quenor_rec.cpp") << e.text;
  }
  EXPECT_NE(own[0].text.find("() version 1.0.0"), std::string::npos) << own[0].text;
  const std::string& cost = own[1].text;
  const size_t at = cost.find("() ReadSceneDecisionCfg cost: ");
  ASSERT_NE(at, std::string::npos) << cost;
  // The searched text "() ReadSceneDecisionCfg cost: " is 30 characters long, so the tail begins
  // at the first digit of the duration.
  const std::string tail = cost.substr(at + 30);
  const size_t ms = tail.find("ms readCfgRet:0");
  ASSERT_NE(ms, std::string::npos) << cost;
  EXPECT_EQ(tail.substr(ms), "ms readCfgRet:0");
  // Position 0 would mean that no number stands before "ms"; the next check then demands that
  // everything before it is a digit. The value itself varies from run to run and is not compared.
  EXPECT_GT(ms, 0u);
  EXPECT_EQ(tail.substr(0, ms).find_first_not_of("0123456789"), std::string::npos) << cost;
}

TEST_F(QuenorRecCfgTest, FailedReadLeavesTables) {
  ASSERT_EQ(Run(R"({"version": "1.0.0", "fullVFX": {"island": true},
                    "policy": {"SceneryNature": ["island"]},
                    "locationPolicy": {"Hainan": "island"}})"),
            0);
  // Plain auto drops the reference, so these are copies that the second reading cannot touch.
  const auto fullSetBefore = fullSet();
  const auto styleNamesBefore = styleNames();
  const auto policyBefore = policy();
  const auto locationBefore = locationPolicy();

  LogCapture capture;
  // The policy is a number where an object is needed, which fails the whole reading. The valid
  // fullVFX part must not leak through: spring stays out of the tables.
  EXPECT_EQ(Run(R"({"version": "1.0.0", "fullVFX": {"spring": true}, "policy": 5})"), -1);
  ASSERT_NE(QuenorRecPeer::cfgVersion(rec), nullptr);
  // The version is blank after a failure although the document has one, and it is still logged
  // before the error line.
  EXPECT_EQ(*QuenorRecPeer::cfgVersion(rec), "");
  const std::vector<std::string> messages = capture.Messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[messages.size() - 2], "version ");
  EXPECT_EQ(messages.back(), "ReadSceneDecisionCfg failure!");
  EXPECT_EQ(capture.Entries().back().prio, ANDROID_LOG_ERROR);
  EXPECT_EQ(capture.Count("ReadSceneDecisionCfg cost"), 0u);
  EXPECT_EQ(fullSet(), fullSetBefore);
  EXPECT_EQ(styleNames(), styleNamesBefore);
  EXPECT_EQ(policy(), policyBefore);
  EXPECT_EQ(locationPolicy(), locationBefore);
}

TEST_F(QuenorRecCfgTest, MissingFullVfxLeavesOnlyPerFrameStyles) {
  ASSERT_EQ(Run(R"({"version": "1.0.0",
                    "policy": {"Other": ["four_time", "cyberpunk", "four_seasons", "location"]},
                    "locationPolicy": {"Beijing": "ancient_capital"}})"),
            0);
  // Without fullVFX no ordinary style is enabled, so cyberpunk falls out of the policy and Beijing
  // out of the locations.
  EXPECT_TRUE(fullSet().empty());
  EXPECT_TRUE(styleNames().empty());
  EXPECT_EQ(policy().at(TagOf("Other")),
            (std::vector<EffectStyle>{kStyleFourTime, kStyleFourSeasons, kStyleLocation}));
  EXPECT_TRUE(locationPolicy().empty());
}

TEST_F(QuenorRecCfgTest, LaterReadingKeepsEarlierStylesAndReplacesPerKey) {
  const std::string first = R"({"version": "1.0.0",
    "fullVFX": {"cyberpunk": true, "sunset": true},
    "policy": {"Other": ["sunset"], "SceneryCity": ["cyberpunk"]},
    "locationPolicy": {"Shanghai": "cyberpunk", "Hainan": "sunset"}})";
  ASSERT_EQ(Run(first), 0);
  const auto fullSetFirst = fullSet();
  const auto policyFirst = policy();
  const std::vector<EffectStyle> bothIds = {StyleId("cyberpunk"), StyleId("sunset")};
  EXPECT_EQ(QuenorRecPeer::enabledIds(rec), bothIds);
  // Reading the same document twice must change nothing; in particular, no identifier may be
  // listed twice.
  ASSERT_EQ(Run(first), 0);
  EXPECT_EQ(fullSet(), fullSetFirst);
  EXPECT_EQ(policy(), policyFirst);
  EXPECT_EQ(QuenorRecPeer::enabledIds(rec), bothIds);

  ASSERT_EQ(Run(R"({"version": "1.0.0",
    "fullVFX": {"cyberpunk": true, "sunset": false},
    "policy": {"Other": ["sunset", "cyberpunk"]},
    "locationPolicy": {"Shanghai": "sunset"}})"),
            0);
  // Setting sunset to false in a later document does not disable it. It therefore still resolves
  // in the new list for Other and as the new value for Shanghai, while SceneryCity and Hainan,
  // which the document does not mention, keep their values.
  EXPECT_EQ(fullSet().at("sunset"), StyleId("sunset"));
  EXPECT_EQ(styleNames().at(StyleId("sunset")), "sunset");
  EXPECT_EQ(QuenorRecPeer::enabledIds(rec), bothIds);
  EXPECT_EQ(policy().at(TagOf("Other")),
            (std::vector<EffectStyle>{StyleId("sunset"), StyleId("cyberpunk")}));
  EXPECT_EQ(policy().at(TagOf("SceneryCity")), std::vector<EffectStyle>{StyleId("cyberpunk")});
  EXPECT_EQ(locationPolicy(), (std::unordered_map<std::string, EffectStyle>{
                                  {"Shanghai", StyleId("sunset")}, {"Hainan", StyleId("sunset")}}));
}

TEST_F(QuenorRecCfgTest, HandOnThresholdsCopiesTheRecord) {
  ASSERT_EQ(Run(R"({"version": "1.0.0", "thresholds": {"GLOBAL_THRESHOLD": [0.3, 0.7],
                    "PATCH_THRESHOLD": {"relicPenalty": 0.1, "nightAmbiguousMin": 0.25}}})"),
            0);
  // Reading only fills the configuration record; the values used for classification stay as they
  // were until HandOnThresholds runs.
  EXPECT_TRUE(QuenorRecPeer::classThresholds(rec).empty());
  EXPECT_EQ(QuenorRecPeer::patchThreshold(rec).relicPenalty, PatchThreshold{}.relicPenalty);

  QuenorRecPeer::HandOnThresholds(rec);
  EXPECT_EQ(QuenorRecPeer::classThresholds(rec), (std::vector<float>{0.3f, 0.7f}));
  const PatchThreshold& p = QuenorRecPeer::patchThreshold(rec);
  EXPECT_EQ(p.relicPenalty, 0.1f);
  EXPECT_EQ(p.nightAmbiguousMin, 0.25f);
  // Fields that the document leaves out arrive with the defaults of PatchThreshold, not with zero.
  EXPECT_EQ(p.relicSuppressTrigger, PatchThreshold{}.relicSuppressTrigger);
  EXPECT_EQ(p.nightAmbiguousMax, PatchThreshold{}.nightAmbiguousMax);
}

TEST_F(QuenorRecCfgTest, BundledDefaultBuildsFullTables) {
  LogCapture capture;
  ASSERT_EQ(QuenorRecPeer::SceneCfgInit(rec, InitParam{DREF_DEFAULT_CFG_PATH, nullptr, nullptr}),
            0);
  EXPECT_EQ(capture.Count("is not config in current code"), 0u);
  for (const KnownId& known : kKnownStyleIds) {
    ASSERT_EQ(fullSet().count(known.name), 1u) << known.name;
    EXPECT_EQ(fullSet().at(known.name), known.id) << known.name;
    ASSERT_EQ(styleNames().count(known.id), 1u) << known.name;
    EXPECT_EQ(styleNames().at(known.id), known.name);
  }
  // Together with the loop above, equal sizes prove that the tables hold the known styles and
  // nothing else.
  EXPECT_EQ(fullSet().size(), std::size(kKnownStyleIds));
  EXPECT_EQ(styleNames().size(), std::size(kKnownStyleIds));
  // The rebuilds and refills draw on every enabled identifier, in ascending order.
  std::vector<EffectStyle> knownIds;
  for (const KnownId& known : kKnownStyleIds) knownIds.push_back(known.id);
  std::sort(knownIds.begin(), knownIds.end());
  EXPECT_EQ(QuenorRecPeer::enabledIds(rec), knownIds);
  // Every tag has a policy, and no style name of the file was dropped.
  const SceneDecisionCfg& cfg = QuenorRecPeer::sceneCfg(rec);
  EXPECT_EQ(policy().size(), std::size(kDecisionTagTable));
  for (const DecisionTagRow& row : kDecisionTagTable) {
    ASSERT_EQ(policy().count(row.tag), 1u) << row.name;
    // A dropped name would make the engine's list shorter than the one in the file.
    EXPECT_EQ(policy().at(row.tag).size(), cfg.policy.at(row.name).size()) << row.name;
  }
  EXPECT_EQ(locationPolicy().size(), cfg.locationPolicy.size());
  EXPECT_EQ(policy().at(TagOf("SceneryNature")).front(), kStyleFourSeasons);
  EXPECT_EQ(locationPolicy().at("Hainan"), StyleId("island"));
}

}  // namespace
