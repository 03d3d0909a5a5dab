// An engine whose tables come from the bundled default configuration, as its start-up builds
// them (DREF_DEFAULT_CFG_PATH names the file).
#ifndef DREF_TESTS_SUPPORT_BUNDLED_ENGINE_H_
#define DREF_TESTS_SUPPORT_BUNDLED_ENGINE_H_

#include <gtest/gtest.h>

#include "log_capture.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"

class BundledEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture quiet(MQ_LOG_ERROR);
    ASSERT_EQ(QuenorRecPeer::SceneCfgInit(rec, InitParam{DREF_DEFAULT_CFG_PATH, nullptr, nullptr}),
              0);
    QuenorRecPeer::HandOnThresholds(rec);
  }
  ~BundledEngineTest() override { QuenorRecPeer::deinited(rec) = true; }

  QuenorRec rec{"SM8650"};
};

#endif  // DREF_TESTS_SUPPORT_BUNDLED_ENGINE_H_
