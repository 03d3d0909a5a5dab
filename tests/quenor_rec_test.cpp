/*
 * Checks the engine object from the inside. Cases build a QuenorRec, read or overwrite its private
 * state through QuenorRecPeer, call Init, DeInit or SetDumpMask, and compare that state and the
 * log lines caught by LogCapture. A started engine is imitated by setting the inited flag, so no
 * model files are needed. What the destructor does depends on the deinited flag, so a case sets it
 * or calls DeInit before its engine goes out of scope.
 */
#include "quenor_rec.h"

#include <gtest/gtest.h>

#include <iterator>

#include "known_ids.h"
#include "log_capture.h"
#include "quenor_rec_peer.h"

namespace {

TEST(QuenorRec, CreationValues) {
  QuenorRec rec("SM8650");
  EXPECT_FALSE(QuenorRecPeer::inited(rec));
  EXPECT_FALSE(QuenorRecPeer::deinited(rec));
  EXPECT_EQ(QuenorRecPeer::frameNum(rec), 0);
  EXPECT_EQ(QuenorRecPeer::prevTagEnum(rec), 0);
  EXPECT_EQ(QuenorRecPeer::platform(rec), "SM8650");
  EXPECT_TRUE(QuenorRecPeer::dumpPath(rec).empty());
  EXPECT_TRUE(QuenorRecPeer::classThresholds(rec).empty());
  const SceneDecisionCfg& cfg = QuenorRecPeer::sceneCfg(rec);
  EXPECT_EQ(cfg.globalThreshold, std::vector<float>(18, 0.5f));
  // The patch thresholds are reachable in two places, inside the scene configuration and on the
  // engine itself, and both must start with the same defaults. Floats are compared exactly here.
  const PatchThreshold* both[] = {&cfg.patchThreshold, &QuenorRecPeer::patchThreshold(rec)};
  for (const PatchThreshold* p : both) {
    EXPECT_EQ(p->relicSuppressTrigger, 0.8f);
    EXPECT_EQ(p->relicPenalty, 0.2f);
    EXPECT_EQ(p->natureSkipThreshold, 0.95f);
    EXPECT_EQ(p->citySkipThreshold, 0.95f);
    EXPECT_EQ(p->triggerDiffMargin, 0.2f);
    EXPECT_EQ(p->nightAmbiguousMax, 0.6f);
    EXPECT_EQ(p->nightAmbiguousMin, 0.4f);
  }
  QuenorRecPeer::deinited(rec) = true;  // keep the destructor quiet
}

TEST(QuenorRec, DecisionTagsAreLookedUpExactly) {
  QuenorRec rec("SM");
  const auto& tags = QuenorRecPeer::decisionTags(rec);
  // Equal sizes together with a hit for each known name rule out extra tags in the map.
  EXPECT_EQ(tags.size(), std::size(kKnownDecisionTags));
  for (const KnownId& known : kKnownDecisionTags) {
    ASSERT_EQ(tags.count(known.name), 1u) << known.name;
    EXPECT_EQ(tags.at(known.name), known.id) << known.name;
  }
  EXPECT_EQ(tags.count("portraitindoor"), 0u);
  QuenorRecPeer::deinited(rec) = true;
}

TEST(QuenorRec, InitWhileInitedChangesNothing) {
  QuenorRec rec("SM");
  QuenorRecPeer::inited(rec) = true;
  QuenorRecPeer::dumpPath(rec) = "/first";
  // Created after the engine, so the constructor's lines cannot disturb the count of one below.
  LogCapture capture;
  InitParam params{};
  rec.Init(&params, "/second", nullptr);
  ASSERT_EQ(capture.Entries().size(), 1u);
  EXPECT_EQ(capture.Messages()[0], "already inited");
  EXPECT_EQ(capture.Entries()[0].prio, 4);
  EXPECT_EQ(QuenorRecPeer::dumpPath(rec), "/first");
  rec.DeInit();
}

TEST(QuenorRec, DeInitStates) {
  QuenorRec rec("SM");
  LogCapture capture;
  rec.DeInit();
  EXPECT_EQ(capture.Messages().back(), "not inited, no need deinit!");

  // Every field that DeInit resets gets a non-default value first, otherwise the checks below
  // would pass without any reset.
  QuenorRecPeer::inited(rec) = true;
  QuenorRecPeer::frameNum(rec) = 5;
  QuenorRecPeer::dumpTxtEnable(rec) = true;
  QuenorRecPeer::dumpYuvEnable(rec) = true;
  QuenorRecPeer::dumpModelInputEnable(rec) = true;
  capture.Clear();
  rec.DeInit();
  EXPECT_EQ(capture.MessagesOf("DeInit"), std::vector<std::string>{""});
  EXPECT_FALSE(QuenorRecPeer::inited(rec));
  EXPECT_TRUE(QuenorRecPeer::deinited(rec));
  EXPECT_EQ(QuenorRecPeer::frameNum(rec), 0);
  EXPECT_FALSE(QuenorRecPeer::dumpTxtEnable(rec));
  EXPECT_FALSE(QuenorRecPeer::dumpYuvEnable(rec));
  EXPECT_FALSE(QuenorRecPeer::dumpModelInputEnable(rec));

  capture.Clear();
  rec.DeInit();
  // Both flags decide the answer: inited is false here as in the first call, but deinited is now
  // true, which selects the other message.
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"already deinited."});
  capture.Clear();
}

TEST(QuenorRec, DestructionAfterDeInitDoesNotDeInitAgain) {
  LogCapture capture;
  {
    QuenorRec rec("SM");
    QuenorRecPeer::inited(rec) = true;
    rec.DeInit();
    // Drops DeInit's own lines, so the single empty line left is the destructor's trace. A second
    // DeInit would add "already deinited.".
    capture.Clear();
  }
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{""});
}

TEST(QuenorRec, DumpMaskRefusedWithoutDumpDirectory) {
  // Mask 0 only switches dumps off and needs no directory, so it brings no warning; the nonzero
  // masks here do.
  const struct {
    uint32_t mask;
    bool warns;
  } cases[] = {{0, false}, {1, true}, {3, true}, {7, true}, {8, true}, {0xFFFFFFFFu, true}};
  QuenorRec rec("SM");
  for (const auto& c : cases) {
    // Switched on again in each round, so that the false values below can only come from
    // SetDumpMask.
    QuenorRecPeer::dumpTxtEnable(rec) = true;
    QuenorRecPeer::dumpYuvEnable(rec) = true;
    QuenorRecPeer::dumpModelInputEnable(rec) = true;
    LogCapture capture;
    rec.SetDumpMask(c.mask);
    EXPECT_FALSE(QuenorRecPeer::dumpTxtEnable(rec)) << c.mask;
    EXPECT_FALSE(QuenorRecPeer::dumpYuvEnable(rec)) << c.mask;
    EXPECT_FALSE(QuenorRecPeer::dumpModelInputEnable(rec)) << c.mask;
    char first[64];
    std::snprintf(first, sizeof(first), "m_dumpPath: dumpMask:0x%x ", c.mask);
    std::vector<std::string> expected{first};
    if (c.warns) expected.push_back("dumpPath or dumpMask is invalid");
    EXPECT_EQ(capture.Messages(), expected) << c.mask;
    if (c.warns) {
      EXPECT_EQ(capture.Entries().back().prio, 5);
    }
  }
  QuenorRecPeer::deinited(rec) = true;
}

}  // namespace
