// The bundled model directory with the bundled configuration tells typical frames apart: the
// stand-in host's image mode drives the classes from the pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bundled_engine.h"
#include "face_detector.h"
#include "log_capture.h"
#include "model_dir.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"
#include "scene_detector.h"
#include "style_setup.h"
#include "utils/mem_intf.h"

namespace {

using talvek::AlgoBBox;
using talvek::ClassResult;

struct Rgb {
  uint8_t r, g, b;
};

// A 640 x 480 RGB frame: the top `topShare` of its rows `top`, the rest `bottom`.
std::vector<uint8_t> Frame(Rgb top, Rgb bottom, double topShare = 0.0) {
  std::vector<uint8_t> pixels;
  for (int y = 0; y < 480; ++y) {
    // A share of 0.3 gives 0.3 * 480 = 144, so rows 0 to 143 take the top colour. The default
    // share of 0.0 gives no row to it, and the whole frame has the bottom colour.
    const Rgb c = y < topShare * 480 ? top : bottom;
    for (int x = 0; x < 640; ++x) pixels.insert(pixels.end(), {c.r, c.g, c.b});
  }
  return pixels;
}

const Rgb kSky{110, 160, 230};
const Rgb kGrass{60, 150, 50};
const Rgb kConcrete{128, 128, 135};
const Rgb kDark{20, 20, 25};
const Rgb kSkin{220, 170, 140};

class BundledModelTest : public BundledEngineTest {
 protected:
  const DetectorInitParam param{DREF_SOURCE_DIR, 1, nullptr, kAlgoName};
};

// Follows a frame through the whole landscape path: the detector gives class results and a mask,
// PatchClassification adjusts the mask, and GenerateScenes turns it into a tag.
TEST_F(BundledModelTest, DarkGreenAndCityFramesGetTheirOwnLandscapeTags) {
  LogCapture quiet(MQ_LOG_ERROR);
  ScenceDetector scene;
  // The detector gets the thresholds held by rec, so classification and scene decision work from
  // the same configuration.
  ASSERT_EQ(scene.init(param, QuenorRecPeer::classThresholds(rec)), 0);
  struct {
    const char* name;
    std::vector<uint8_t> pixels;
    uint32_t mask;  // the classifier's, before patching
    const char* tag;
  } cases[] = {
      {"dark", Frame(kDark, kDark), 0x140, "SceneryIndoor"},
      {"green landscape", Frame(kSky, kGrass, 0.3), 0x10, "SceneryNature"},
      {"city under sky", Frame(kSky, kConcrete, 0.4), 0x20, "SceneryCity"},
  };
  MetaInfo meta{};
  meta.dateTime.tm_hour = 12;
  meta.dateTime.tm_mon = 6;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClassResult> results;
    uint32_t mask = 0;
    ASSERT_EQ(scene.process(DetectorImage(640, 480, c.pixels.data()), results, mask), 0);
    EXPECT_EQ(results.size(), kSceneClassCount);
    // Checked before patching, so a failure here points to the classifier and one at the tag below
    // to the later steps.
    EXPECT_EQ(mask, c.mask);
    const uint32_t patched = rec.PatchClassification(results, mask, false, meta);
    int32_t styles[3] = {-1, -1, -1};
    rec.GenerateScenes(patched, false, meta, styles);
    EXPECT_EQ(QuenorRecPeer::prevTagEnum(rec), TagOf(c.tag));
  }
}

// Only the detector's own box count and portrait flag are checked; the scene decision takes no
// part.
TEST_F(BundledModelTest, SkinToneAtTheCentreMakesAPortrait) {
  LogCapture quiet(MQ_LOG_ERROR);
  FaceDetector face;
  ASSERT_EQ(face.init(param), 0);
  struct {
    const char* name;
    std::vector<uint8_t> pixels;
    size_t boxes;
    bool portrait;
  } cases[] = {
      {"face filling the frame", Frame(kSkin, kSkin), 1, true},
      {"green landscape", Frame(kSky, kGrass, 0.3), 0, false},
      {"dark", Frame(kDark, kDark), 0, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AlgoBBox> boxes;
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check below.
    bool portrait = !c.portrait;
    ASSERT_EQ(face.process(DetectorImage(640, 480, c.pixels.data()), boxes, portrait), 0);
    EXPECT_EQ(boxes.size(), c.boxes);
    EXPECT_EQ(portrait, c.portrait);
  }
}

}  // namespace
