/*
 * Feeds made-up class scores, class masks and clock times into the decision steps
 * PatchClassification and GenerateScenes, and compares the returned mask, the stored state and the
 * log lines. Patching corrects the relic, nature, city and night bits of a mask. GenerateScenes
 * searches the landscape or portrait entries for the first fit, turns its name into a tag and
 * picks three styles through the policy of that tag. The previous tag, SetA and SetB stay in the
 * engine between frames, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"
#include "style_setup.h"

namespace {

// Each mask is 1 shifted by the class number, which is also the index into the result list: 0x8 is
// bit 3 and belongs to results[3], 0x100 is bit 8 and belongs to results[8].
constexpr uint32_t kRelic = 0x8;
constexpr uint32_t kNature = 0x10;
constexpr uint32_t kCity = 0x20;
constexpr uint32_t kNight = 0x100;
constexpr int kAndroidDebug = 3;
constexpr int kAndroidInfo = 4;
constexpr int kAndroidError = 6;

// Twenty results in class order, all at 0.1 except the four that the patching reads.
std::vector<talvek::ClassResult> Results(float relic, float nature, float city, float night) {
  std::vector<talvek::ClassResult> results;
  for (int32_t i = 0; i < 20; ++i) results.push_back({i, 0.1f});
  results[3].prob = relic;
  results[4].prob = nature;
  results[5].prob = city;
  results[8].prob = night;
  return results;
}

MetaInfo MetaAt(int hour, int minute) {
  // Everything not set here is zero. Hour and minute are stored as given, without bringing them
  // into range, which the clock test needs for its extreme rows.
  MetaInfo meta{};
  meta.dateTime.tm_hour = hour;
  meta.dateTime.tm_min = minute;
  meta.dateTime.tm_mday = 1;
  meta.dateTime.tm_mon = 1;
  return meta;
}

// The relic class threshold (element 3) is 0.5; every other class threshold is 0.1, so that the
// relic test shows which element it compares against.
class PatchTest : public ::testing::Test {
 protected:
  PatchTest() {
    // Eighteen thresholds cover classes 0 to 17, fewer than the twenty results.
    QuenorRecPeer::classThresholds(rec) = std::vector<float>(18, 0.1f);
    QuenorRecPeer::classThresholds(rec)[3] = 0.5f;
  }
  ~PatchTest() override { QuenorRecPeer::deinited(rec) = true; }

  // The default time is noon, which does not count as night.
  uint32_t Patch(const std::vector<talvek::ClassResult>& results, uint32_t cls, bool portrait,
                 const MetaInfo& meta = MetaAt(12, 0)) {
    return rec.PatchClassification(results, cls, portrait, meta);
  }

  QuenorRec rec{"SM"};
};

TEST_F(PatchTest, WritesEveryStepLineOfAPortraitFrame) {
  LogCapture capture;
  // The mask starts as 1 + 8 + 16 = 25. Nature at 0.9 lowers relic from 0.6 to 0.4, below its
  // threshold of 0.5, so bit 8 goes and 17 remains. Nature then beats city without changing the
  // mask. The night score 0.5 lies inside the ambiguous range, so the clock decides; 18:00 is
  // night, and 17 + 256 gives 273.
  const uint32_t patched = Patch(Results(0.6f, 0.9f, 0.2f, 0.5f), 0x1 | kRelic | kNature,
                                 /*portrait=*/true, MetaAt(18, 0));
  EXPECT_EQ(patched, 0x1 | kNature | kNight);
  const std::vector<std::string> expected = {
      "STEP1 Original: [ Relic:0.600000, Nature:0.900000 ], classification:25",
      "STEP1: Nature dominant, suppress Relic. Original prob:0.600000, adjusted prob:0.400000, "
      "threshold:0.500000",
      "STEP1: Adjusted relic prob below threshold, clear relic bit. classification:17",
      "STEP2 Original: [ Nature:0.900000 vs City:0.200000 ], classification:17",
      "STEP2: Nature win",
      "STEP2 FixedXOR: [ Nature:0.900000 vs City:0.200000 ], classification:17",
      "STEP3 Original: [ Night:0.500000 ], classification:17",
      "STEP3: Using ambiguous range ( 0.400000, 0.600000 )",
      "STEP3: Current time is 18:00, isNightTime: 1",
      "STEP3: Ambiguous Night score 0.500000, using real night tag",
      "STEP3 Final: [ Night:0.500000 ], classification:273",
  };
  // Comparing the whole list fixes the order and the number of lines as well as their wording.
  EXPECT_EQ(capture.Messages(), expected);
  for (const LogEntry& e : capture.Entries()) {
    EXPECT_EQ(e.prio, kAndroidDebug);
    EXPECT_EQ(e.file(), "quenor_rec.cpp") << e.text;
    EXPECT_NE(e.text.find(" PatchClassification() "), std::string::npos) << e.text;
  }
}

TEST_F(PatchTest, RelicAndNatureAndCityFollowTheirRules) {
  struct Case {
    uint32_t in;
    float relic, nature, city;
    uint32_t out;  // relic, nature and city bits afterwards
    // One line means that only the original scores were logged, two that relic was also lowered,
    // and three that its bit was cleared as well.
    size_t step1Lines;
    const char* step2Line;
  };
  // The rows sit around the limits. Nature at 0.9 lowers relic but 0.8 does not, and nothing is
  // lowered when the relic bit is not set. In the second step a score of 0.96 is dominant while
  // 0.95 is not, and nature is tested first, so it wins with 0.96 even against a city score of
  // 0.99. Otherwise city has to lead by more than 0.2: 0.6 against 0.3 is enough, 0.5 against 0.3
  // is not.
  const Case cases[] = {
      // Relic suppressed when nature dominates and relic - 0.2 falls below 0.5.
      {kRelic, 0.6f, 0.9f, 0.1f, kNature, 3, "STEP2: Nature win"},
      {kRelic, 0.8f, 0.9f, 0.1f, kRelic | kNature, 2, "STEP2: Nature win"},
      // 0.7 - 0.2 is exactly 0.5 in single precision (not below the threshold), 0.49999998 in
      // double.
      {kRelic, 0.7f, 0.9f, 0.1f, kRelic | kNature, 2, "STEP2: Nature win"},
      {kRelic, 0.1f, 0.8f, 0.1f, kRelic | kNature, 1, "STEP2: Nature win"},
      {0, 0.1f, 0.99f, 0.1f, kNature, 1, "STEP2: Nature dominant, suppress City"},
      // Exactly one of nature and city, whatever the classifier set.
      {0, 0.1f, 0.3f, 0.3f, kNature, 1, "STEP2: Nature win"},
      {kNature, 0.1f, 0.3f, 0.6f, kCity, 1, "STEP2: City threshold margin win"},
      {kCity, 0.1f, 0.96f, 0.99f, kNature, 1, "STEP2: Nature dominant, suppress City"},
      {kNature | kCity, 0.1f, 0.5f, 0.96f, kCity, 1, "STEP2: City dominant, suppress Nature"},
      {kCity, 0.1f, 0.3f, 0.5f, kNature, 1, "STEP2: Nature win"},
      // City exceeds nature by exactly the margin 0.2 in single precision: not above it.
      {kCity, 0.1f, 0.05f, 0.25f, kNature, 1, "STEP2: Nature win"},
      {kNature | kCity, 0.1f, 0.95f, 0.95f, kNature, 1, "STEP2: Nature win"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "in 0x" << std::hex << c.in << " relic " << c.relic
                                    << " nature " << c.nature << " city " << c.city);
    LogCapture capture;
    // Bits 0, 6 and 19 belong to classes that patching does not handle and must come back
    // unchanged.
    const uint32_t others = 0x1 | 0x40 | 0x80000;
    EXPECT_EQ(Patch(Results(c.relic, c.nature, c.city, 0.5f), c.in | others, false),
              c.out | others);
    EXPECT_EQ(capture.Count("STEP1"), c.step1Lines);
    // The colon matters: the lines "STEP2 Original:" and "STEP2 FixedXOR:" do not contain
    // "STEP2:", so only the line with the verdict is counted.
    EXPECT_EQ(capture.Count("STEP2:"), 1u);
    EXPECT_TRUE(capture.Contains(c.step2Line));
  }
}

TEST_F(PatchTest, MissingRelicThresholdClearsNoRelicBit) {
  // With 0 or 3 thresholds there is no element 3. The threshold then becomes NaN, and since a
  // comparison with NaN is false, the relic bit survives even though the lowered score is 0.0 -
  // 0.2.
  for (size_t size : {0u, 3u}) {
    QuenorRecPeer::classThresholds(rec) = std::vector<float>(size, 0.5f);
    LogCapture capture;
    EXPECT_EQ(Patch(Results(0.0f, 0.9f, 0.1f, 0.5f), kRelic, false), kRelic | kNature);
    EXPECT_EQ(capture.Count("STEP1"), 2u);
    EXPECT_TRUE(capture.Contains("threshold:nan"));
  }
}

TEST_F(PatchTest, NightFollowsTheClockInTheAmbiguousBand) {
  struct Case {
    int hour, minute;
    bool night;
  };
  // The last two have fields out of range, which follow the same single-precision sum: t is
  // 17.5 and 5 exactly (a single rounding of the whole sum would give 17.49998 and 4.99999).
  const Case cases[] = {
      {18, 0, true}, {17, 30, true},      {23, 59, true},       {0, 0, true},
      {4, 59, true}, {12, 0, false},      {17, 29, false},      {5, 0, false},
      {6, 0, false}, {-817, 50069, true}, {-830, 50099, false},
  };
  for (const Case& c : cases) {
    // Inside the band the clock replaces the classifier's verdict in both directions: it sets a
    // missing night bit and clears one that was set.
    for (uint32_t in : {0u, kNight}) {
      SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << " in 0x" << std::hex << in);
      LogCapture capture;
      const uint32_t out =
          Patch(Results(0.1f, 0.1f, 0.1f, 0.5f), in, true, MetaAt(c.hour, c.minute));
      EXPECT_EQ(out & kNight, c.night ? kNight : 0u);
      char line[64];
      std::snprintf(line, sizeof(line), "STEP3: Current time is %02d:%02d, isNightTime: %d", c.hour,
                    c.minute, c.night ? 1 : 0);
      EXPECT_TRUE(capture.Contains(line));
    }
  }
}

TEST_F(PatchTest, NightOutsideTheBandOrOnLandscapeStaysAsClassified) {
  struct Case {
    bool portrait;
    float night;
    int hour;
  };
  // The band excludes its ends, so 0.4 and 0.6 already count as clear scores and the hour has no
  // influence. Landscape frames skip the step even at 0.5.
  const Case cases[] = {
      {true, 0.4f, 23}, {true, 0.6f, 23}, {true, 0.4f, 12},  {true, 0.6f, 12},
      {true, 0.9f, 12}, {true, 0.1f, 23}, {false, 0.5f, 23}, {false, 0.5f, 12},
  };
  for (const Case& c : cases) {
    for (uint32_t in : {0u, kNight}) {
      SCOPED_TRACE(testing::Message() << "portrait " << c.portrait << " night " << c.night
                                      << " hour " << c.hour << " in 0x" << std::hex << in);
      LogCapture capture;
      const uint32_t out =
          Patch(Results(0.1f, 0.1f, 0.1f, c.night), in, c.portrait, MetaAt(c.hour, 0));
      EXPECT_EQ(out & kNight, in);
      if (c.portrait) {
        EXPECT_EQ(capture.Count("straight through Night tag"), 1u);
        // A clear score logs as many lines as an ambiguous one; on landscape the step logs nothing
        // at all.
        EXPECT_EQ(capture.Count("STEP3"), 5u);
      } else {
        EXPECT_EQ(capture.Count("STEP3"), 0u);
      }
    }
  }
}

TEST_F(PatchTest, ShortResultListLeavesTheMaskAlone) {
  std::vector<talvek::ClassResult> results = Results(0.0f, 0.99f, 0.0f, 0.5f);
  // Eight results end at index 7, so the night score at index 8 is absent. The mask must then come
  // back before any step has run: with these scores, nature at 0.99 would otherwise have replaced
  // the city bit.
  results.resize(8);
  LogCapture capture;
  EXPECT_EQ(Patch(results, kRelic | kCity | kNight, true), kRelic | kCity | kNight);
  EXPECT_TRUE(capture.Entries().empty());
}

// Decision-tag search.

DecisionEntry Entry(const std::string& name, std::vector<uint32_t> range) {
  // The first number of the range holds the bits that must all be set, the second the bits that
  // must all be clear.
  return {name, std::move(range)};
}

class GenerateScenesTest : public ::testing::Test {
 protected:
  GenerateScenesTest() {
    EnableAllStyles(rec);
    // Every tag has a policy of one style, so each frame with a tag selects three styles.
    for (const DecisionTagRow& row : kDecisionTagTable) {
      QuenorRecPeer::policy(rec)[row.tag] = {StyleId("cyberpunk")};
    }
  }
  ~GenerateScenesTest() override { QuenorRecPeer::deinited(rec) = true; }

  // The search reads these lists anew on each frame, so a test can exchange them between calls
  // without another initialisation.
  std::vector<DecisionEntry>& Landscape() { return QuenorRecPeer::sceneCfg(rec).landscape; }
  std::vector<DecisionEntry>& Portrait() { return QuenorRecPeer::sceneCfg(rec).portrait; }

  // Runs one frame's decision; returns the tag it reported on its decision line, 0 without one.
  DecisionTag Decide(uint32_t cls, bool portrait) {
    LogCapture capture;
    rec.GenerateScenes(cls, portrait, MetaAt(12, 0), results);
    const std::vector<LogEntry> lines = capture.Find("decisionTagEnum: ");
    // A result of 0 has two possible causes: no entry matched and nothing was logged, or the
    // matching entry has a name that is no tag, for which the line itself reports 0.
    if (lines.empty()) return 0;
    const std::string& text = lines.back().text;
    // The tag number is the last word of the line, so everything after the final space is
    // converted.
    return std::stoi(text.substr(text.rfind(' ') + 1));
  }

  QuenorRec rec{"SM"};
  // Recognisable start values show whether a frame wrote its results or left them alone.
  int32_t results[3] = {-7, -8, -9};
};

TEST_F(GenerateScenesTest, FirstEntryWhoseMasksFitGivesTheTag) {
  // The order matters: Other has two zero masks and fits every mask, so it has to stand last to
  // act as the fallback.
  Landscape() = {Entry("SceneryNature", {kNature, kNight}), Entry("Other", {0, 0})};
  struct Case {
    uint32_t cls;
    const char* tag;
  };
  const Case cases[] = {
      {kNature | kNight, "Other"},  // forbidden bit set
      {kNature, "SceneryNature"},   // first match wins
      {kNature | kCity | 0x1, "SceneryNature"},
      {0, "Other"},  // required bit missing; masks of 0 match everything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "classification 0x" << std::hex << c.cls);
    EXPECT_EQ(Decide(c.cls, false), TagOf(c.tag));
    EXPECT_EQ(QuenorRecPeer::prevTagEnum(rec), TagOf(c.tag));
    EXPECT_EQ(QuenorRecPeer::prevTagName(rec), c.tag);
  }
}

TEST_F(GenerateScenesTest, MatchRuleTable) {
  struct Case {
    std::vector<DecisionEntry> landscape;
    std::vector<DecisionEntry> portrait;
    uint32_t cls;
    bool isPortrait;
    DecisionTag tag;  // 0: no decision line
  };
  // One required bit out of two is not enough, while additional bits do no harm. An entry with
  // fewer than two numbers is passed over, and a third number is ignored, so Zen wins in the row
  // with {0, 0, 7}. The misspelt "tang" does match by its masks; the search stops there with tag 0
  // and never reaches Zen.
  const Case cases[] = {
      {{}, {}, kNature, false, 0},
      {{Entry("Tang", {kNature | kCity, 0})}, {}, kNature, false, 0},
      {{Entry("Tang", {kNature | kCity, 0})}, {}, kNature | kCity | kNight, false, 5},
      {{Entry("Tang", {1u << 20, 0}), Entry("Zen", {0, 0})}, {}, 0xFFFFF, false, 4},
      {{Entry("Tang", {0, 0xFFF00000})}, {}, 0xFFFFF, false, 5},
      {{Entry("Tang", {0})}, {}, 0, false, 0},
      {{Entry("Tang", {}), Entry("Zen", {0, 0, 7})}, {}, 0, false, 4},
      // The portrait flag picks the list, even when the other one would match.
      {{Entry("Tang", {0, 0})}, {}, 0, true, 0},
      {{Entry("Tang", {0, 0})}, {Entry("Stage", {0, 0})}, 0, true, 3},
      {{Entry("Tang", {0, 0})}, {Entry("Stage", {0, 0})}, 0, false, 5},
      {{Entry("tang", {0, 0}), Entry("Zen", {0, 0})}, {}, 0, false, 0},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const Case& c = cases[i];
    Landscape() = c.landscape;
    Portrait() = c.portrait;
    EXPECT_EQ(Decide(c.cls, c.isPortrait), c.tag);
    // All rows share one engine, and a frame without a tag leaves the previous tag of an earlier
    // row in place, so there is nothing to compare in that case.
    if (c.tag != 0) {
      EXPECT_EQ(QuenorRecPeer::prevTagEnum(rec), c.tag);
    }
  }
}

TEST_F(GenerateScenesTest, DecisionLineFormat) {
  Landscape() = {Entry("Zen", {0x10, 0x100})};
  LogCapture capture;
  // 0x18 contains the required bit 0x10 and lacks the forbidden 0x100, so Zen matches with tag 4.
  rec.GenerateScenes(0x18, false, MetaAt(12, 0), results);
  const std::vector<LogEntry> lines = capture.Find("decision:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, kAndroidDebug);
  EXPECT_EQ(capture.Messages()[0],
            "decision:Zen        | mask[0]:0x10     mask[1]:0x100    | classification:0x18    , "
            "decisionTagEnum: 4");
  EXPECT_NE(lines[0].text.find(" GenerateScenes() "), std::string::npos);
  EXPECT_EQ(lines[0].file(), "quenor_rec.cpp");
}

TEST_F(GenerateScenesTest, NameThatIsNoTagEndsTheFrameWithoutStyles) {
  Landscape() = {Entry("Unknown", {0, 0}), Entry("Zen", {0, 0})};
  // A previous tag and a filled SetA are planted here so that any change made by the failing frame
  // would show.
  QuenorRecPeer::prevTagEnum(rec) = 4;
  QuenorRecPeer::prevTagName(rec) = "Zen";
  QuenorRecPeer::setA(rec) = {1, 2, 3};
  LogCapture capture;
  rec.GenerateScenes(0, false, MetaAt(12, 0), results);
  // The log shows a blank instead of the name "Unknown". Zen would fit too, but the search has
  // already ended at the first match.
  EXPECT_EQ(capture.Messages()[0],
            "decision:           | mask[0]:0x0      mask[1]:0x0      | classification:0x0     , "
            "decisionTagEnum: 0");
  ASSERT_EQ(capture.Entries().size(), 2u);
  EXPECT_EQ(capture.Entries()[1].prio, kAndroidError);
  EXPECT_EQ(capture.Messages()[1], "policy config is not config: 0");
  EXPECT_EQ(results[0], -7);
  EXPECT_EQ(results[1], -8);
  EXPECT_EQ(results[2], -9);
  EXPECT_EQ(QuenorRecPeer::prevTagEnum(rec), 4);
  EXPECT_EQ(QuenorRecPeer::prevTagName(rec), "Zen");
  EXPECT_EQ(QuenorRecPeer::setA(rec), (std::deque<EffectStyle>{1, 2, 3}));
}

TEST_F(GenerateScenesTest, TagWithoutPolicyLeavesResultsAndSets) {
  Landscape() = {Entry("Pet", {0, 0})};
  // Pet remains a known tag and the decision line reports it; only its style list is missing.
  QuenorRecPeer::policy(rec).erase(TagOf("Pet"));
  QuenorRecPeer::setB(rec) = {4, 5};
  LogCapture capture;
  rec.GenerateScenes(0, false, MetaAt(12, 0), results);
  ASSERT_EQ(capture.Entries().size(), 2u);
  EXPECT_EQ(capture.Entries()[1].prio, kAndroidError);
  EXPECT_EQ(capture.Messages()[1], "policy config is not config: 14");
  EXPECT_EQ(results[0], -7);
  // The tag is not remembered when its policy is missing, so a later frame with Pet would still
  // count as a change of tag.
  EXPECT_EQ(QuenorRecPeer::prevTagEnum(rec), 0);
  EXPECT_EQ(QuenorRecPeer::setB(rec), (std::deque<EffectStyle>{4, 5}));
}

TEST_F(GenerateScenesTest, SetsAreRebuiltOnlyWhenTheTagWithAPolicyChanges) {
  Landscape() = {Entry("Tang", {kNature, 0}), Entry("Stage", {kCity, 0}),
                 Entry("PortraitIndoor", {kNight, 0})};
  struct Case {
    std::vector<uint32_t> frames;
    size_t rebuilds;
    size_t selections;
  };
  const Case cases[] = {
      {{kNature, 0, kNature}, 1, 2},   // tag 5, no decision, tag 5
      {{kCity, kNight, kCity}, 3, 3},  // tags 3, 7, 3
      {{kNature, kNature, kNature}, 1, 3},
  };
  for (const Case& c : cases) {
    // Each case starts without a previous tag, so its first decision counts as a change and is
    // included in the expected rebuilds.
    QuenorRecPeer::prevTagEnum(rec) = 0;
    QuenorRecPeer::prevTagName(rec).clear();
    LogCapture capture;
    for (uint32_t cls : c.frames) rec.GenerateScenes(cls, false, MetaAt(12, 0), results);
    EXPECT_EQ(capture.Count("previous tag: "), c.rebuilds);
    EXPECT_EQ(capture.Count("SetA size: "), c.rebuilds);
    EXPECT_EQ(capture.Count("] result["), c.selections);
  }
}

TEST_F(GenerateScenesTest, PreviousTagLineNamesTheOldAndTheNewTag) {
  // PortraitIndoor fits any mask, but Stage stands first and takes the frame with the city bit.
  Landscape() = {Entry("Stage", {kCity, 0}), Entry("PortraitIndoor", {0, 0})};
  LogCapture capture;
  rec.GenerateScenes(kCity, false, MetaAt(12, 0), results);
  rec.GenerateScenes(0, false, MetaAt(12, 0), results);
  const std::vector<LogEntry> lines = capture.Find("previous tag: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].prio, kAndroidDebug);
  EXPECT_NE(lines[0].text.find("GenerateScenes() previous tag: , current tag: Stage"),
            std::string::npos);
  EXPECT_NE(lines[1].text.find("previous tag: Stage, current tag: PortraitIndoor"),
            std::string::npos);
  EXPECT_EQ(QuenorRecPeer::prevTagName(rec), "PortraitIndoor");
}

TEST_F(GenerateScenesTest, SameTagAgainTakesTheNextStylesWithoutRebuild) {
  Landscape() = {Entry("Tang", {0, 0})};
  rec.GenerateScenes(0, false, MetaAt(12, 0), results);
  // This is a copy, because the next frame takes styles out of the live set.
  const std::deque<EffectStyle> leftB = QuenorRecPeer::setB(rec);
  ASSERT_EQ(leftB.size(), 26u);
  LogCapture capture;
  rec.GenerateScenes(0, false, MetaAt(12, 0), results);
  EXPECT_FALSE(capture.Contains("previous tag"));
  EXPECT_FALSE(capture.Contains("SetA size"));
  // The policy's single style was used up by the first frame, so all three results now come from
  // the front of SetB, in the order in which they lay there.
  EXPECT_EQ(results[0], leftB[0]);
  EXPECT_EQ(results[1], leftB[1]);
  EXPECT_EQ(results[2], leftB[2]);
  const std::vector<LogEntry> resultLines = capture.Find("] result[");
  ASSERT_EQ(resultLines.size(), 1u);
  EXPECT_EQ(resultLines[0].prio, kAndroidInfo);
}

}  // namespace
