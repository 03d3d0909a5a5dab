// The decision stages with arbitrary detector answers: the input writes the scripted host's
// model directory (class ids and probabilities, NaN included, boxes, host result codes), picks
// one of three configurations and the meta record of every frame, and runs an engine through
// start-up, a few frames (with the text dumps on or off), possibly a restart, and destruction.
// Every frame call returns 0; what reaches the caller is a known style or nothing, and a context
// word holds exactly one of the nature and city bits.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"
#include "model_dir.h"
#include "nv12_frame.h"
#include "quenor_rec_intf.h"
#include "quenor_rec_peer.h"
#include "quenor_rec_registry.h"
#include "temp_dir.h"
#include "write_file.h"

namespace {

using fuzz::Check;
using fuzz::PickInt;

constexpr uint32_t kNatureBit = 0x10;
constexpr uint32_t kCityBit = 0x20;

// Fewer than three enabled styles, the creation thresholds (18 for 20 classes), entries with
// one mask or none, and location styles.
constexpr char kFewStylesCfg[] = R"({
  "version": "1.0.0",
  "thresholds": {"PATCH_THRESHOLD": {"relicSuppressTrigger": 0.5, "nightAmbiguousMin": 0.0}},
  "decisionTree": {
    "portrait": [{"PortraitNatureDay": [[16], [], [16, 256]]}, {"Other": [[0, 0]]}],
    "landscape": [{"SceneryCity": [[32, 0]]}, {"SceneryNature": [[16, 0]]}]
  },
  "policy": {"SceneryNature": ["location", "nature"], "SceneryCity": ["night", "cyberpunk"],
             "PortraitNatureDay": ["four_time"], "Other": []},
  "locationPolicy": {"Beijing": "night", "Shanghai": "cyberpunk"},
  "fullVFX": {"nature": true, "night": true, "cyberpunk": false, "no_such_style": true}
})";

// No class thresholds at all, masks of every bit, and policies of per-frame styles only.
constexpr char kAllBitsCfg[] = R"({
  "version": "1.0.0",
  "thresholds": {"GLOBAL_THRESHOLD": [],
                 "PATCH_THRESHOLD": {"natureSkipThreshold": -1, "citySkipThreshold": 2,
                                     "triggerDiffMargin": -0.5, "nightAmbiguousMax": 1e30}},
  "decisionTree": {
    "portrait": {"a": {"PortraitCityNight": [[-1, 0], [0, -1]]}, "b": {"Zen": [[0, 0, 7]]}},
    "landscape": [{"Stage": [[-1, 0]]}, {"Tang": [[4294967295, 4294967295]]}, {"Pet": [[0, 0]]}]
  },
  "policy": {"PortraitCityNight": ["four_seasons", "four_time", "location"],
             "Zen": ["location", "location", "four_seasons"], "Pet": ["four_time"]},
  "locationPolicy": {"Beijing": "ancient_capital", "": "island"},
  "fullVFX": {"ancient_capital": true, "island": true, "spring": true, "winter": true}
})";

struct Fixture {
  Fixture() {
    fuzz::QuietLog();
    fuzz::FixedShuffleSeed();
    configs[0] = DREF_DEFAULT_CFG_PATH;
    configs[1] = WriteFile(dir.path(), "few_styles.json", kFewStylesCfg);
    configs[2] = WriteFile(dir.path(), "all_bits.json", kAllBitsCfg);
    modelDir = (dir.path() / "models").string();
    dumpDir = (dir.path() / "dumps").string();
  }

  TempDir dir;
  std::string configs[3];
  std::string modelDir;
  std::string dumpDir;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// A probability, one byte for the common ones: 0 to 1 in steps of 0.005, the values at and
// around the configured thresholds among them; else NaN, signed zero, values outside 0 to 1,
// the float range's ends, or any bit pattern (infinities become NaN, which the host's script
// can carry).
float Prob(FuzzedDataProvider& data) {
  const uint8_t code = data.ConsumeIntegral<uint8_t>();
  if (code <= 200) return static_cast<float>(code) / 200.0f;
  switch (code) {
    case 201:
      return std::numeric_limits<float>::quiet_NaN();
    case 202:
      return -0.0f;
    case 203:
      return -1.0f;
    case 204:
      return 2.0f;
    case 205:
      return std::numeric_limits<float>::max();
    case 206:
      return std::numeric_limits<float>::lowest();
    case 207:
      return std::numeric_limits<float>::denorm_min();
    default: {
      const float prob = fuzz::Bits<float>(data);
      return std::isinf(prob) ? std::numeric_limits<float>::quiet_NaN() : prob;
    }
  }
}

// A host result code: mostly 0, now and then a failure.
int ResultCode(FuzzedDataProvider& data) {
  return data.ConsumeIntegralInRange<int>(0, 15) == 15 ? PickInt(data, {-1, 1}) : 0;
}

std::vector<ClassifierFrame> SceneFrames(FuzzedDataProvider& data) {
  std::vector<ClassifierFrame> frames(data.ConsumeIntegralInRange<size_t>(1, 4));
  for (ClassifierFrame& frame : frames) {
    frame.process = ResultCode(data);
    frame.result = ResultCode(data);
    if (!data.ConsumeBool()) {
      // In class order, about as many as the class list has.
      const size_t count = PickInt(data, {20, 19, 21, 32, 33}) & 63;
      for (size_t i = 0; i < count; ++i)
        frame.classes.push_back({static_cast<int32_t>(i), Prob(data)});
    } else {
      const size_t count = data.ConsumeIntegralInRange<size_t>(0, 40);
      for (size_t i = 0; i < count; ++i) {
        frame.classes.push_back({PickInt(data, {0, 4, 5, 8, 19, 20, -1}), Prob(data)});
      }
    }
  }
  return frames;
}

std::vector<DetectorFrame> FaceFrames(FuzzedDataProvider& data) {
  std::vector<DetectorFrame> frames(data.ConsumeIntegralInRange<size_t>(1, 4));
  for (DetectorFrame& frame : frames) {
    frame.process = ResultCode(data);
    frame.result = ResultCode(data);
    const size_t count = data.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < count; ++i) {
      const int32_t bboxClass = PickInt(data, {kBodyBox, kFaceBox, 2});
      const int32_t x = PickInt(data, {0, 10});
      const int32_t y = PickInt(data, {0, 10});
      const int32_t w = PickInt(data, {32, 200, 640, 0, -1});
      const int32_t h = PickInt(data, {32, 160, 480, 0, -1});
      const float prob = Prob(data);
      const int32_t id = PickInt(data, {0, 1});
      const auto batch =
          static_cast<size_t>(data.ConsumeBool() ? std::numeric_limits<int64_t>::max()
                                                 : data.ConsumeIntegral<uint8_t>());
      frame.boxes.push_back(Box(bboxClass, x, y, w, h, prob, id, batch));
    }
  }
  return frames;
}

// One frame of the running engine with a meta record from `data`.
void ProcessFrame(FuzzedDataProvider& data, void* handle, const Nv12Frame& frame) {
  fuzz::FuzzedMeta meta;
  fuzz::FillMeta(data, meta, {0});
  const bool withCot = !data.ConsumeBool();
  int32_t results[3] = {-1, -1, -1};
  uint32_t cot = 0xFFFFFFFFu;
  Check(QuenorRecProcess(handle, &frame.image, &meta.meta, results, withCot ? &cot : nullptr) == 0,
        "a well-formed frame returns 0");
  for (int32_t id : results) Check(id == -1 || fuzz::IsKnownStyle(id), "styles are known ones");
  if (cot != 0xFFFFFFFFu) {
    const uint32_t sceneBits = cot & (kNatureBit | kCityBit);
    Check(sceneBits == kNatureBit || sceneBits == kCityBit, "nature or city, never both");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Fixture& f = TheFixture();
  FuzzedDataProvider data(bytes, size);

  const std::string& config = f.configs[data.ConsumeIntegralInRange<size_t>(0, 2)];
  const bool textDumps = data.ConsumeBool();
  const int sceneInit = data.ConsumeIntegralInRange<int>(0, 31) == 31 ? 1 : 0;
  const std::vector<ClassifierFrame> scene = SceneFrames(data);
  const std::vector<DetectorFrame> face = FaceFrames(data);
  WriteModelDir(f.modelDir, ClassifierScript(scene, sceneInit), DetectorScript(face));

  std::error_code ignored;
  std::filesystem::create_directories(f.dumpDir, ignored);
  void* handle = nullptr;
  Check(CreateQuenorRec(&handle, "SM_fuzz") == 0, "the engine is created");
  const InitParam params{config.c_str(), nullptr, f.modelDir.c_str()};
  const auto start = [&]() {
    Check(QuenorRecInit(handle, &params, f.dumpDir.c_str(), nullptr) == 0, "Init returns 0");
    Check(QuenorRecPeer::inited(*FindEngine(handle)) == (sceneInit == 0),
          "the engine starts on a sound model directory");
    if (textDumps) SetQuenorRecDumpMask(handle, 1);
  };
  start();

  const Nv12Frame frame;
  const int frames = data.ConsumeIntegralInRange<int>(1, 12);
  // A restart before frame `restartAt`; none from 12 on.
  const int restartAt = 15 - data.ConsumeIntegralInRange<int>(0, 15);
  for (int i = 0; i < frames; ++i) {
    if (i == restartAt) {
      Check(QuenorRecDeInit(handle) == 0, "DeInit returns 0");
      start();
    }
    ProcessFrame(data, handle, frame);
  }
  Check(QuenorRecDestroy(handle) == 0, "the engine is destroyed");
  std::filesystem::remove_all(f.dumpDir, ignored);
  return 0;
}
