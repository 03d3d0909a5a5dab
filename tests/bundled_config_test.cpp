// The bundled default configuration drives the scene decision to the tags and styles it means.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bundled_engine.h"
#include "log_capture.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"
#include "style_setup.h"

namespace {

class BundledConfigTest : public BundledEngineTest {};

// All rows run one after another on the same rec, so each call must also replace the tag that the
// row before it left behind.
TEST_F(BundledConfigTest, MasksFindTheirTagsAndPolicyStyles) {
  const struct {
    uint32_t mask;
    bool portrait;
    const char* tag;
    std::vector<std::string> styles;  // the policy, when it has no per-frame styles
  } cases[] = {
      {0x120, true, "PortraitCityNight", {"cyberpunk", "hk_style", "night", "fireworks"}},
      {0x801 | 0x10,
       true,
       "TangStage",
       {"tang_style", "stage_light", "initial_stage_light", "stage_dage"}},
      {0x1000 | 0x20,
       true,
       "ComicCon",
       {"cosplay_wuji", "cosplay_gaoran", "cosplay_ice_snow", "rim_light"}},
      {0x41 | 0x20,
       false,
       "Stage",
       {"stage_light", "initial_stage_light", "stage_dage", "man_zhan_light"}},
      {0x40 | 0x20, true, "PortraitIndoor", {"rim_light", "hk_style", "meng_he"}},
      {0x110, true, "PortraitNatureNight", {}},
      {0x20, true, "PortraitCityDay", {}},
      {0x10, true, "PortraitNatureDay", {}},
      {0x20, false, "SceneryCity", {}},
      {0x10, false, "SceneryNature", {}},
      {0x40 | 0x10, false, "SceneryIndoor", {"velisto", "meng_he", "underwater"}},
  };
  // Noon on the first of July, since tm_mon counts from 0. The moment is the same for all rows, so
  // they differ only in mask and orientation.
  MetaInfo meta{};
  meta.dateTime.tm_hour = 12;
  meta.dateTime.tm_mon = 6;
  meta.dateTime.tm_mday = 1;
  for (const auto& c : cases) {
    LogCapture quiet(MQ_LOG_ERROR);
    // With -1 in every slot, two slots left unwritten would make the set of distinct ids below
    // smaller than three.
    int32_t results[3] = {-1, -1, -1};
    rec.GenerateScenes(c.mask, c.portrait, meta, results);
    EXPECT_EQ(QuenorRecPeer::prevTagEnum(rec), TagOf(c.tag)) << c.tag;
    EXPECT_TRUE(quiet.Entries().empty()) << c.tag;
    const std::set<int32_t> distinct(results, results + 3);
    EXPECT_EQ(distinct.size(), 3u) << c.tag;
    for (int32_t id : results) EXPECT_NE(QuenorRecPeer::styleNames(rec).count(id), 0u) << c.tag;
    if (c.styles.empty()) continue;
    // The ids must lie within the policy, in any order. A policy of three styles, as for
    // PortraitIndoor, must therefore come back whole, while one of four, as for TangStage, may
    // leave any one out.
    std::set<int32_t> policy;
    for (const std::string& name : c.styles) policy.insert(StyleId(name));
    for (int32_t id : results) EXPECT_NE(policy.count(id), 0u) << c.tag << " gave " << id;
  }
}

}  // namespace
