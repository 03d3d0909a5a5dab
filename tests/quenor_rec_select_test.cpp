#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"
#include "style_setup.h"

namespace {

constexpr int kAndroidDebug = 3;
constexpr int kAndroidInfo = 4;
constexpr int kAndroidError = 6;
// The tag Prepare files its policies under. It has to differ from 9, the tag
// MissingPolicyLeavesTheSets uses as one without a policy.
constexpr DecisionTag kTag = 5;

// The month goes into tm_mon as 1 to 12, as the season table shows with 12 for December, not as
// the 0 to 11 of the standard struct tm. Fields not set here keep their initial values, which is
// how a test gets a date without isChina.
MetaInfo Meta(int hour, int minute, int day = 1, int month = 1, double latitude = 30.0) {
  MetaInfo meta{};
  meta.dateTime.tm_hour = hour;
  meta.dateTime.tm_min = minute;
  meta.dateTime.tm_mday = day;
  meta.dateTime.tm_mon = month;
  meta.latitude = latitude;
  return meta;
}

// Counts the seeds drawn while installed; every seed is 12345.
int g_seeds = 0;
// g_seeds starts at 0 and is not reset; the absolute counts 1, 2 and 3 expected further down hold
// because a single test installs this source.
uint32_t CountingSeed() {
  ++g_seeds;
  return 12345;
}

class SelectTest : public ::testing::Test {
 protected:
  // This body runs before the member rec is destroyed, so the engine's own destructor already
  // finds it marked as shut down. The tests of this fixture never call Init.
  ~SelectTest() override { QuenorRecPeer::deinited(rec) = true; }

  // The accessors return references into the engine, so an assignment such as A() = {1} changes
  // the real set.
  std::deque<EffectStyle>& A() { return QuenorRecPeer::setA(rec); }
  std::deque<EffectStyle>& B() { return QuenorRecPeer::setB(rec); }
  std::deque<EffectStyle>& C() { return QuenorRecPeer::setC(rec); }

  // Rebuilds the sets for a policy under kTag.
  void Prepare(const std::vector<EffectStyle>& policy, const MetaInfo& meta) {
    // The policy must be stored before the rebuild, because a tag without one makes
    // PrepareSetASetB log an error and return with the old sets. Assignment replaces the previous
    // policy, so loops can call Prepare repeatedly on one engine.
    QuenorRecPeer::policy(rec)[kTag] = policy;
    rec.PrepareSetASetB(kTag, meta);
  }

  QuenorRec rec{"SM"};
  int32_t results[3] = {-7, -8, -9};
};

// The time is taken as t = hour + minute / 60 and compared with half-open ranges: morning from 5,
// nature from 7, sunset from 17.5, night from 20.5 and on past midnight up to 5. The table holds
// the last minute before each limit and the first one after it; 17:29 is still nature, while 17:30
// gives 17.5 and so sunset.
TEST_F(SelectTest, FourTimeFollowsTheClock) {
  EnableAllStyles(rec);
  struct Case {
    int hour, minute;
    const char* style;
  };
  // The last two have fields out of range, which follow the same single-precision sum: the
  // product -480 x 0.016666668 rounds to -8, so t is 5 and 7 exactly (a single rounding of the
  // whole sum would give 4.9999995 and 6.9999995).
  const Case cases[] = {
      {4, 59, "night"},     {5, 0, "morning"},  {6, 59, "morning"}, {7, 0, "nature"},
      {17, 29, "nature"},   {17, 30, "sunset"}, {20, 29, "sunset"}, {20, 30, "night"},
      {23, 59, "night"},    {0, 0, "night"},    {12, 0, "nature"},  {13, -480, "morning"},
      {15, -480, "nature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute);
    // kStyleFourTime is a placeholder that the rebuild replaces with a concrete style. As the sole
    // policy entry, it leaves SetA with exactly the resolved style.
    Prepare({kStyleFourTime}, Meta(c.hour, c.minute));
    EXPECT_EQ(A(), std::deque<EffectStyle>{StyleId(c.style)});
  }
}

// The seasons begin on 20.3, 21.6, 22.9 and 21.12, and the table has the day before and the first
// day of each. Winter runs over the end of the year, so both 31.12 and 1.1 belong to it; the south
// gets the opposite season on the same dates.
TEST_F(SelectTest, FourSeasonsFollowsTheDateAndHemisphere) {
  EnableAllStyles(rec);
  struct Case {
    int day, month;
    const char* north;
    const char* south;
  };
  const Case cases[] = {
      {1, 1, "winter", "summer"},   {19, 3, "winter", "summer"},  {20, 3, "spring", "autumn"},
      {20, 6, "spring", "autumn"},  {21, 6, "summer", "winter"},  {21, 9, "summer", "winter"},
      {22, 9, "autumn", "spring"},  {20, 12, "autumn", "spring"}, {21, 12, "winter", "summer"},
      {31, 12, "winter", "summer"},
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : cases) {
    // The south needs a latitude strictly below zero. 0.0, -0.0 and NaN all fail that comparison
    // and therefore count as north, as does 45.0.
    for (double latitude : {45.0, 0.0, -0.0, nan, -33.9}) {
      SCOPED_TRACE(testing::Message() << c.day << "." << c.month << " latitude " << latitude);
      Prepare({kStyleFourSeasons}, Meta(12, 0, c.day, c.month, latitude));
      const char* expected = latitude < 0.0 ? c.south : c.north;
      EXPECT_EQ(A(), std::deque<EffectStyle>{StyleId(expected)});
    }
  }
}

// The province is looked up by its exact spelling, so "zhejiang" misses the entry for "Zhejiang",
// and the lookup counts only with isChina set. A placeholder that cannot be resolved adds nothing
// to SetA, and the other policy entries are unaffected.
TEST_F(SelectTest, LocationNeedsChinaAndAKnownProvince) {
  EnableAllStyles(rec);
  QuenorRecPeer::locationPolicy(rec)["Zhejiang"] = StyleId("water_village");
  struct Case {
    bool isChina;
    const char* province;
    bool resolved;
  };
  const Case cases[] = {
      {true, "Zhejiang", true},  {false, "Zhejiang", false}, {true, nullptr, false},
      {true, "zhejiang", false}, {true, "Hainan", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.isChina << " " << (c.province ? c.province : "null"));
    MetaInfo meta = Meta(12, 0);
    meta.isChina = c.isChina;
    meta.province = c.province;
    LogCapture capture;
    Prepare({kStyleLocation, StyleId("cyberpunk")}, meta);
    std::vector<EffectStyle> expectedA = {StyleId("cyberpunk")};
    if (c.resolved) expectedA.push_back(StyleId("water_village"));
    EXPECT_EQ(Sorted(A()), Sorted(expectedA));
    // Resolved gives 2 + 27 and unresolved 1 + 28: a style moves from SetB to SetA and is neither
    // lost nor doubled.
    EXPECT_EQ(A().size() + B().size(), 29u);
    // The rebuild logs one such line per policy entry that yields a style, so an unresolved
    // placeholder is missing from the log too.
    EXPECT_EQ(capture.Count("sencePolicy["), expectedA.size());
    EXPECT_EQ(capture.Contains("sencePolicy[0]: 611, chooseScene: 302"), c.resolved);
  }
}

// With a province but no isChina the only policy entry falls away. SetA stays empty, all 29 styles
// land in SetB, and the three slots come from there, leaving 26.
TEST_F(SelectTest, LocationOnlyPolicyWithoutChinaSelectsFromSetB) {
  EnableAllStyles(rec);
  QuenorRecPeer::locationPolicy(rec)["Zhejiang"] = StyleId("water_village");
  MetaInfo meta = Meta(12, 0);
  meta.province = "Zhejiang";
  LogCapture capture;
  Prepare({kStyleLocation}, meta);
  EXPECT_TRUE(A().empty());
  EXPECT_EQ(Sorted(B()), Sorted(AllStyleIds()));
  rec.SelectStyles(1, results);
  EXPECT_EQ(capture.Count("select from SetB select: "), 3u);
  EXPECT_EQ(B().size(), 26u);
  // The order is random, so the test cannot say whether water_village was drawn. It checks instead
  // that the style is either among the results or still in SetB, never both.
  const std::set<EffectStyle> picked(results, results + 3);
  const bool villageLeft = std::find(B().begin(), B().end(), StyleId("water_village")) != B().end();
  EXPECT_EQ(villageLeft, picked.count(StyleId("water_village")) == 0);
}

TEST_F(SelectTest, RebuildLineReportsTheSizes) {
  EnableAllStyles(rec);
  struct Case {
    std::vector<EffectStyle> policy;
    size_t sizeA, sizeB;
    const char* verdict;
  };
  // The verdict tells whether the two sizes add up to the number of enabled styles. In the last
  // case night stands twice in SetA but leaves SetB only once, so 2 + 28 = 30 is not 29.
  const Case cases[] = {
      {{}, 0, 29, "true"},
      {{StyleId("cyberpunk"), StyleId("velisto")}, 2, 27, "true"},
      {{StyleId("night"), kStyleFourTime}, 2, 28, "false"},  // 22:00 resolves to night again
  };
  for (const Case& c : cases) {
    LogCapture capture;
    Prepare(c.policy, Meta(22, 0));
    EXPECT_EQ(A().size(), c.sizeA);
    EXPECT_EQ(B().size(), c.sizeB);
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "SetA size: %zu + Set B: %zu == full Set size: 29 : %s", c.sizeA, c.sizeB,
                  c.verdict);
    const std::vector<LogEntry> lines = capture.Find("SetA size: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, kAndroidDebug);
    // The line is matched in pieces, which leaves the text after prepareSetAB and suffleCost free
    // to vary.
    EXPECT_NE(
        lines[0].text.find(std::string(" PrepareSetASetB() ") + expected + ", prepareSetAB: "),
        std::string::npos)
        << lines[0].text;
    EXPECT_NE(lines[0].text.find(", suffleCost: "), std::string::npos);
    EXPECT_EQ(lines[0].file(), "quenor_rec.cpp");
  }
}

// A placeholder's result is not checked against the enabled styles. Night enters SetA although it
// is disabled, nothing is taken out of SetB, and 1 + 28 = 29 differs from the 28 enabled styles,
// hence the verdict false. The style is handed out by its identifier, with an empty name in the
// log.
TEST_F(SelectTest, ResolvedStyleThatIsNotEnabledIsStillGiven) {
  EnableAllStyles(rec);
  DisableStyles(rec, {"night"});
  LogCapture capture;
  Prepare({kStyleFourTime}, Meta(22, 0));
  EXPECT_EQ(A(), std::deque<EffectStyle>{StyleId("night")});
  EXPECT_EQ(B().size(), 28u);
  EXPECT_TRUE(capture.Contains("SetA size: 1 + Set B: 28 == full Set size: 28 : false"));
  EXPECT_TRUE(capture.Contains("sencePolicy[0]: 609, chooseScene: 108"));
  capture.Clear();
  rec.SelectStyles(3, results);
  EXPECT_EQ(results[0], StyleId("night"));
  EXPECT_TRUE(capture.Contains("select from SetA selet: , result[0] = 108"));
  // Slot lines contain ", result[", so the search for "] result[" finds just the closing summary
  // line of the call.
  const std::vector<LogEntry> lines = capture.Find("] result[");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("str[, "), std::string::npos);
}

// SetA keeps duplicates, so the literal night and the one resolved from 22:00 fill two slots. The
// third comes from SetB, from which night was removed.
TEST_F(SelectTest, DoubledPolicyStyleCanFillTwoSlots) {
  EnableAllStyles(rec);
  Prepare({StyleId("night"), kStyleFourTime}, Meta(22, 0));
  const EffectStyle night = StyleId("night");
  EXPECT_EQ(A(), (std::deque<EffectStyle>{night, night}));
  rec.SelectStyles(1, results);
  EXPECT_EQ(results[0], night);
  EXPECT_EQ(results[1], night);
  EXPECT_NE(results[2], night);
}

TEST_F(SelectTest, MissingPolicyLeavesTheSets) {
  EnableAllStyles(rec);
  // Marker contents show that the missing policy is noticed before any set is cleared or refilled.
  A() = {1};
  B() = {2, 3};
  C() = {4};
  LogCapture capture;
  rec.PrepareSetASetB(9, Meta(12, 0));
  ASSERT_EQ(capture.Entries().size(), 1u);
  EXPECT_EQ(capture.Entries()[0].prio, kAndroidError);
  EXPECT_EQ(capture.Messages()[0], "policy not found for tagEnum: 9");
  EXPECT_EQ(A(), std::deque<EffectStyle>{1});
  EXPECT_EQ(B(), (std::deque<EffectStyle>{2, 3}));
  EXPECT_EQ(C(), std::deque<EffectStyle>{4});
}

TEST_F(SelectTest, RebuildLeavesSetCAlone) {
  EnableAllStyles(rec);
  // Neither style is in the policy, so both also go into the rebuilt SetB, whose size is 29 - 1 =
  // 28. SetC is thus not kept disjoint from the other two.
  C() = {StyleId("fireworks"), StyleId("underwater")};
  A() = {StyleId("spring")};
  Prepare({StyleId("cyberpunk")}, Meta(12, 0));
  EXPECT_EQ(A(), std::deque<EffectStyle>{StyleId("cyberpunk")});
  EXPECT_EQ(B().size(), 28u);
  EXPECT_EQ(C(), (std::deque<EffectStyle>{StyleId("fireworks"), StyleId("underwater")}));
}

TEST_F(SelectTest, SlotsComeFromSetAThenSetBThenSetC) {
  // No rebuild takes place here; the sets are filled by hand, and enabling the styles gives the
  // log their names.
  EnableStyles(rec, {"spring", "summer", "autumn", "cyberpunk", "night"});
  A() = {StyleId("cyberpunk")};
  B() = {StyleId("summer")};
  C() = {StyleId("autumn"), StyleId("night")};
  LogCapture capture;
  rec.SelectStyles(7, results);
  EXPECT_EQ(results[0], StyleId("cyberpunk"));
  EXPECT_EQ(results[1], StyleId("summer"));
  EXPECT_EQ(results[2], StyleId("autumn"));
  EXPECT_EQ(C(), std::deque<EffectStyle>{StyleId("night")});
  // Styles leave a set from the front, and SetC.size is the size after the removal. The summary
  // pads the frame number to three characters and identifiers to at least two, so 7 prints as "7
  // " and 2 as "2 ", while 101 is left whole.
  const std::vector<std::string> expected = {
      "select from SetA selet: cyberpunk, result[0] = 101",
      "select from SetB select: summer, result[1] = 2",
      "select from SetC selet: autumn: result[2] = 3, SetC.size: 1",
      "fn[7  ] result[101,2 ,3 ], str[cyberpunk, summer, autumn]",
  };
  EXPECT_EQ(capture.Messages(), expected);
  const std::vector<LogEntry> entries = capture.Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].prio, i + 1 < entries.size() ? kAndroidDebug : kAndroidInfo);
    // The lines carry the name GenerateScenes even though this test calls SelectStyles directly.
    EXPECT_NE(entries[i].text.find(" GenerateScenes() "), std::string::npos);
    EXPECT_EQ(entries[i].file(), "quenor_rec.cpp") << entries[i].text;
  }
}

// 29 enabled styles and a policy of one: frame 1 gives the policy style and two others, frames
// 2 to 9 three each from SetB, frame 10 the last two of SetB and one of a refilled SetC that
// leaves out frame 10's own picks.
TEST_F(SelectTest, TwentyNineStylesRunIntoASetCRefill) {
  EnableAllStyles(rec);
  QuenorRecPeer::sceneCfg(rec).landscape = {{"Tang", {0, 0}}};
  QuenorRecPeer::policy(rec)[TagOf("Tang")] = {StyleId("island")};
  std::vector<EffectStyle> given;
  for (int frame = 1; frame <= 10; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    LogCapture capture;
    rec.GenerateScenes(0, false, Meta(12, 0), results);
    given.insert(given.end(), results, results + 3);
    // The tag stays the same from frame to frame, so the sets are rebuilt in frame 1 alone. A
    // rebuild per frame would give island each time and never use up SetB.
    EXPECT_EQ(capture.Count("SetA size"), frame == 1 ? 1u : 0u);
    EXPECT_EQ(capture.Count("select from SetA"), frame == 1 ? 1u : 0u);
    EXPECT_EQ(capture.Count("select from SetB"), frame == 1 ? 2u : frame < 10 ? 3u : 2u);
    EXPECT_EQ(capture.Count("select from SetC"), frame == 10 ? 1u : 0u);
  }
  EXPECT_EQ(given[0], StyleId("island"));
  // Slots 1 to 29 are the policy style plus 28 from SetB, so each enabled style appears exactly
  // once before the refill gives slot 30.
  const std::vector<EffectStyle> fromAB(given.begin(), given.begin() + 29);
  EXPECT_EQ(Sorted(fromAB), Sorted(AllStyleIds()));
  EXPECT_NE(given[29], given[27]);
  EXPECT_NE(given[29], given[28]);
  // The refill holds 29 - 2 = 27 styles, and one of them has already gone into the last slot.
  EXPECT_EQ(C().size(), 26u);
  std::vector<EffectStyle> refill(C().begin(), C().end());
  // Putting the drawn style back restores the refill as it was made, which can then be compared
  // with all styles except the two given earlier in frame 10.
  refill.push_back(given[29]);
  std::vector<EffectStyle> expected = AllStyleIds();
  expected.erase(std::find(expected.begin(), expected.end(), given[27]));
  expected.erase(std::find(expected.begin(), expected.end(), given[28]));
  EXPECT_EQ(Sorted(refill), Sorted(expected));
}

// The caller's array is written only when all three slots got a style; the result line shows
// the chosen ones and, for the slots after them, the caller's values.
TEST_F(SelectTest, FewerThanThreeChosenLeaveTheWholeArray) {
  struct Case {
    std::vector<std::string> enabled;
    size_t chosen;
  };
  const Case cases[] = {{{}, 0}, {{"spring"}, 1}, {{"spring", "summer"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled.size() << " enabled");
    DisableAllStyles(rec);
    EnableStyles(rec, c.enabled);
    int32_t slots[3] = {-7, -8, -9};
    LogCapture capture;
    rec.SelectStyles(2, slots);
    EXPECT_EQ(capture.Count("select from SetC"), c.chosen);
    EXPECT_EQ(slots[0], -7);
    EXPECT_EQ(slots[1], -8);
    EXPECT_EQ(slots[2], -9);
    const auto line = capture.Find("fn[2  ] result[");
    ASSERT_EQ(line.size(), 1u);
    const std::string expected[] = {
        "fn[2  ] result[-7,-8,-9], str[, , ]",
        "fn[2  ] result[1 ,-8,-9], str[spring, , ]",
    };
    if (c.chosen < 2) {
      EXPECT_NE(line[0].text.find(expected[c.chosen]), std::string::npos) << line[0].text;
    } else {
      const bool springFirst =
          line[0].text.find("result[1 ,2 ,-9], str[spring, summer, ]") != std::string::npos;
      const bool summerFirst =
          line[0].text.find("result[2 ,1 ,-9], str[summer, spring, ]") != std::string::npos;
      EXPECT_TRUE(springFirst || summerFirst) << line[0].text;
    }
    EXPECT_TRUE(C().empty());
  }
}

uint32_t FailingSeed() { throw std::runtime_error("no random device"); }

// An exception inside the selection (the random device failing at a SetC refill) leaves the
// caller's array as it was, also the slots chosen before it.
TEST_F(SelectTest, ExceptionInTheSelectionLeavesTheWholeArray) {
  EnableStyles(rec, {"spring", "summer", "autumn", "cyberpunk"});
  A() = {StyleId("cyberpunk")};
  B() = {StyleId("summer")};
  C().clear();
  ScopedSeedSource seeds(&FailingSeed);
  int32_t slots[3] = {-7, -8, -9};
  LogCapture capture;
  EXPECT_THROW(rec.SelectStyles(3, slots), std::runtime_error);
  EXPECT_EQ(slots[0], -7);
  EXPECT_EQ(slots[1], -8);
  EXPECT_EQ(slots[2], -9);
  EXPECT_EQ(capture.Count("select from SetA"), 1u);
  EXPECT_EQ(capture.Count("select from SetB"), 1u);
  EXPECT_FALSE(capture.Contains("result[-7"));
}

TEST_F(SelectTest, EachRebuildAndEachRefillSeedsOneGenerator) {
  // Installed before the first rebuild, whose draw is the first one counted. That rebuild shuffles
  // both SetA and SetB, yet takes a single seed.
  ScopedSeedSource seeds(&CountingSeed);
  EnableAllStyles(rec);
  Prepare({StyleId("cyberpunk"), StyleId("velisto")}, Meta(12, 0));
  EXPECT_EQ(g_seeds, 1);
  for (int frame = 0; frame < 9; ++frame) rec.SelectStyles(frame, results);  // 27 from A and B
  EXPECT_EQ(g_seeds, 1);
  rec.SelectStyles(10, results);  // two from B, one from a refill
  EXPECT_EQ(g_seeds, 2);
  for (int frame = 0; frame < 8; ++frame) rec.SelectStyles(frame, results);  // 24 of the 26 left
  EXPECT_EQ(g_seeds, 2);
  rec.SelectStyles(11, results);  // the last two, then a refill
  EXPECT_EQ(g_seeds, 3);
}

// The shuffles of one seed, worked out with the standard library's minimal-standard generator
// (s -> s * 48271 mod 2^31 - 1): Fisher-Yates from the front; a draw below `bound` is v % bound
// for the first generator value v - 1 below the last whole multiple of `bound` in 0 .. 2^31 - 3.
// A rebuild shuffles SetA (policy order), then SetB (ascending) with the same generator; a
// refill shuffles the ascending identifiers with a generator of its own.
TEST_F(SelectTest, SeedFixesTheShuffledOrders) {
  EnableAllStyles(rec);
  // Static, because the seed source is a plain function pointer: a lambda converts to one only
  // without captures, and a static variable can be read without capturing it.
  static uint32_t seed;
  ScopedSeedSource seeds([] { return seed; });
  // The generator comes by reference, so a second call goes on where the first stopped; the list
  // comes by copy and stays in its original order for the next seed.
  const auto shuffle = [](std::minstd_rand& gen, std::vector<EffectStyle> ids) {
    constexpr uint64_t kSpan = 2147483646u;
    for (size_t k = 0; k + 1 < ids.size(); ++k) {
      const uint64_t bound = ids.size() - k;
      uint64_t v;
      do {
        v = gen() - 1;
      } while (v >= kSpan - kSpan % bound);
      std::swap(ids[k], ids[k + v % bound]);
    }
    return ids;
  };
  const std::vector<EffectStyle> policy = {StyleId("night"), StyleId("cyberpunk"),
                                           StyleId("velisto"), StyleId("spring")};
  std::vector<EffectStyle> others;
  for (EffectStyle id : Sorted(AllStyleIds())) {
    if (std::find(policy.begin(), policy.end(), id) == policy.end()) others.push_back(id);
  }
  // 3158653 * 48271 is 26 above a multiple of 2^31 - 1.
  for (uint32_t s : {1u, 12345u, 3158653u, 2147483646u, 2147483647u + 5u, 4294967295u}) {
    SCOPED_TRACE(testing::Message() << "seed " << s);
    seed = s;
    Prepare(policy, Meta(12, 0));
    std::minstd_rand gen(s);
    // SetA has to be worked out before SetB, since both use up values of the same generator.
    EXPECT_EQ(std::vector<EffectStyle>(A().begin(), A().end()), shuffle(gen, policy));
    EXPECT_EQ(std::vector<EffectStyle>(B().begin(), B().end()), shuffle(gen, others));

    // With all three sets empty, the first slot forces a refill. Nothing has been given in that
    // call yet, so the refill covers all 29 styles, of which the front three go to the results and
    // 26 stay in SetC.
    A().clear();
    B().clear();
    C().clear();
    rec.SelectStyles(1, results);
    std::minstd_rand refillGen(s);
    const std::vector<EffectStyle> refill = shuffle(refillGen, Sorted(AllStyleIds()));
    EXPECT_EQ(std::vector<EffectStyle>(results, results + 3),
              std::vector<EffectStyle>(refill.begin(), refill.begin() + 3));
    EXPECT_EQ(std::vector<EffectStyle>(C().begin(), C().end()),
              std::vector<EffectStyle>(refill.begin() + 3, refill.end()));
  }
}

// The seed is taken modulo 2^31 - 1 and a state of 0 becomes 1.
TEST_F(SelectTest, SeedsEqualModuloTheGeneratorsModulusShuffleAlike) {
  EnableAllStyles(rec);
  static uint32_t seed;
  ScopedSeedSource seeds([] { return seed; });
  const auto orderFor = [&](uint32_t s) {
    seed = s;
    // An empty policy leaves SetA empty, so SetB holds all styles and its order depends on the
    // generator's first values.
    Prepare({}, Meta(12, 0));
    return std::vector<EffectStyle>(B().begin(), B().end());
  };
  EXPECT_EQ(orderFor(7), orderFor(7u + 2147483647u));
  EXPECT_EQ(orderFor(0), orderFor(1));
  EXPECT_EQ(orderFor(2147483647u), orderFor(1));
  EXPECT_NE(orderFor(1), orderFor(2));
}

// Shuffles through "/dev/urandom": every rebuild is a permutation of the enabled styles, no two
// of many rebuilds share an order, and every style lands in every position about equally often.
// Bounds lie about ten standard deviations away from the expected counts.
TEST_F(SelectTest, ShufflesAreUniformPermutations) {
  EnableAllStyles(rec);
  const std::vector<EffectStyle> ids = AllStyleIds();
  constexpr size_t kStyles = 29;
  // 29000 rounds over 29 positions put each style in each position 1000 times on average, with a
  // standard deviation of about 31; the limits 700 and 1300 follow from that.
  constexpr int kRounds = 29 * 1000;
  std::array<std::array<int, kStyles>, kStyles> counts{};
  std::set<std::vector<EffectStyle>> orders;
  for (int round = 0; round < kRounds; ++round) {
    Prepare({}, Meta(12, 0));
    // This must stop the test on failure: a style missing from ids would get index 29 below, past
    // the end of its row in counts.
    ASSERT_EQ(Sorted(B()), Sorted(ids));
    if (round < 1000) orders.insert(std::vector<EffectStyle>(B().begin(), B().end()));
    for (size_t pos = 0; pos < kStyles; ++pos) {
      const size_t style = std::find(ids.begin(), ids.end(), B()[pos]) - ids.begin();
      ++counts[pos][style];
    }
  }
  // Equal orders need equal seeds (a 31-bit state): a few of 1000 at most.
  EXPECT_GE(orders.size(), 995u);
  for (size_t pos = 0; pos < kStyles; ++pos) {
    for (size_t style = 0; style < kStyles; ++style) {
      EXPECT_GT(counts[pos][style], 700) << "position " << pos << " style " << ids[style];
      EXPECT_LT(counts[pos][style], 1300) << "position " << pos << " style " << ids[style];
    }
  }
}

}  // namespace
