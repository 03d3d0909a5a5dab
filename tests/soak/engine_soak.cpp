// Long runs of one engine through the exported functions of libdref.so: thousands of frames on
// the whole road with the dumps switched on and off, start-up and shut-down cycles, the engine
// destroyed and created again, refused calls and refused frames in between. Made to run under
// valgrind memcheck (scripts/stages/valgrind.sh), which then reports what leaks or is read or
// written out of bounds; each case also checks what a caller sees after every call, so that it
// fails on its own when the road goes wrong.
//
// DREF_SOAK_FRAMES sets the number of frames of each case (kDefaultFrames when not set). The
// WorkingPool case needs the working pool stand-in (tests/fixtures/mempool, variant "ok") on
// LD_LIBRARY_PATH.
#include <android/log_sink.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "known_ids.h"
#include "mempool_fixture.h"
#include "model_dir.h"
#include "mq_log.h"
#include "quenor_rec_intf.h"
#include "sample_frames.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultFrames = 240;
constexpr int kCycles = 6;          // start-up and shut-down cycles of each case
constexpr int kSegmentFrames = 20;  // frames between two dump-mask changes
constexpr int kBrokenEvery = 41;    // every 41st frame is one the engine must refuse

constexpr uint32_t kNatureBit = 0x10;
constexpr uint32_t kCityBit = 0x20;
constexpr uint32_t kPetBit = 1u << 18;
constexpr uint32_t kPortraitBit = 1u << 30;
constexpr uint32_t kClassBits = (1u << 20) - 1;
constexpr int32_t kUntouchedId = -7;
constexpr uint32_t kUntouchedCot = 0xDEADBEEFu;
constexpr uintmax_t kModelDumpBytes = 921608;  // 8 header bytes, 640 x 480 x 3 pixel bytes

int SoakFrames() {
  const char* text = std::getenv("DREF_SOAK_FRAMES");
  const int frames = text != nullptr ? std::atoi(text) : 0;
  return frames > 0 ? frames : kDefaultFrames;
}

bool IsKnownStyle(int32_t id) {
  return std::any_of(std::begin(kKnownStyleIds), std::end(kKnownStyleIds),
                     [id](const KnownId& known) { return known.id == id; });
}

// Takes every library line while alive, so that thousands of frames stay quiet; counts them.
class QuietLog {
 public:
  QuietLog() { AndroidLogSetSink(&QuietLog::Receive, this); }
  ~QuietLog() { AndroidLogSetSink(nullptr, nullptr); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

  size_t lines() const { return m_lines; }

 private:
  static void Receive(void* context, int /*prio*/, const char* /*tag*/, const char* /*text*/) {
    ++static_cast<QuietLog*>(context)->m_lines;
  }
  size_t m_lines = 0;  // written under the log stand-in's lock
};

// What a frame shows: the image mode of the stand-in host derives the classes from these.
enum class Scene { kNature, kCity, kNight, kStage, kOther, kNaturePortrait, kCityPortrait };
constexpr Scene kScenes[] = {Scene::kNature,      Scene::kCity,  Scene::kNight,
                             Scene::kStage,       Scene::kOther, Scene::kNaturePortrait,
                             Scene::kCityPortrait};
constexpr size_t kSceneCount = std::size(kScenes);

bool IsPortrait(Scene scene) {
  return scene == Scene::kNaturePortrait || scene == Scene::kCityPortrait;
}

struct Rgb {
  int r, g, b;
};

Rgb Background(Scene scene) {
  switch (scene) {
    case Scene::kNature:
    case Scene::kNaturePortrait:
      return {50, 160, 60};
    case Scene::kCity:
    case Scene::kCityPortrait:
      return {150, 150, 155};
    case Scene::kNight:
      return {18, 18, 26};
    case Scene::kStage:
      return {210, 30, 30};  // warm, and too little green for skin
    case Scene::kOther:
      return {150, 60, 160};  // neither green, grey, blue, warm nor dark
  }
  return {0, 0, 0};
}

// `scene` as RGB rows without padding, with a little fixed noise; a portrait has skin over the
// centre half, around the centre third where the image-mode detector looks for a face.
std::vector<uint8_t> PaintScene(Scene scene, int32_t width, int32_t height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  const Rgb back = Background(scene);
  const Rgb skin{225, 170, 140};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const bool centre =
          x >= width / 4 && x < width - width / 4 && y >= height / 4 && y < height - height / 4;
      const Rgb c = IsPortrait(scene) && centre ? skin : back;
      const uint32_t noise =
          (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(c.r + static_cast<int>(noise % 9) - 4, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(c.g + static_cast<int>(noise / 9 % 9) - 4, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(c.b + static_cast<int>(noise / 81 % 9) - 4, 0, 255));
    }
  }
  return rgb;
}

// Layouts of the camera frames: wide, tall and square, tiny to HD, rows with and without
// padding, both chroma orders, plane sizes given or not.
struct FrameShape {
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t stride;
  bool sizesGiven;
};
constexpr FrameShape kShapes[] = {
    {320, 240, kPkFormatNV12, 320, true},   {240, 320, kPkFormatNV21, 256, true},
    {176, 144, kPkFormatNV12, 192, false},  {640, 480, kPkFormatNV21, 640, true},
    {96, 64, kPkFormatNV12, 96, true},      {480, 640, kPkFormatNV12, 512, false},
    {800, 600, kPkFormatNV21, 832, true},   {64, 64, kPkFormatNV21, 64, true},
    {1280, 720, kPkFormatNV12, 1280, true}, {2, 2, kPkFormatNV12, 2, true},
};
constexpr size_t kShapeCount = std::size(kShapes);

// One camera frame: its bytes and the record that describes them.
struct CameraFrame {
  Scene scene = Scene::kNature;
  SampleFrame data;
  PkImage image{};
  // A centre large enough for the image-mode detector to find the face of a portrait.
  bool portraitVisible = false;
};

// Every scene in every shape, built once.
class FrameBank {
 public:
  FrameBank() {
    for (Scene scene : kScenes) {
      for (const FrameShape& shape : kShapes) {
        auto frame = std::make_unique<CameraFrame>();
        frame->scene = scene;
        const std::vector<uint8_t> rgb = PaintScene(scene, shape.width, shape.height);
        RgbToFrame(rgb.data(), shape.width, shape.height, static_cast<size_t>(shape.width) * 3,
                   shape.format, shape.stride, &frame->data);
        frame->image = FramePkImage(frame->data);
        if (!shape.sizesGiven) frame->image.sizes[0] = frame->image.sizes[1] = 0;
        frame->portraitVisible = IsPortrait(scene) && shape.width >= 48 && shape.height >= 48;
        m_frames.push_back(std::move(frame));
      }
    }
  }
  const CameraFrame& Get(size_t scene, size_t shape) const {
    return *m_frames[scene * kShapeCount + shape];
  }

 private:
  std::vector<std::unique_ptr<CameraFrame>> m_frames;
};

// Frames that the engine must refuse, each derived from a good record. The first four are
// refused before any buffer is taken, the last two inside the conversion (the image library
// raises an error).
enum class Broken { kNullChroma, kShortLuma, kOffAngle, kNotYuv, kOddHeight, kNarrowStride };
constexpr Broken kBrokenKinds[] = {Broken::kNullChroma, Broken::kShortLuma, Broken::kOffAngle,
                                   Broken::kNotYuv,     Broken::kOddHeight, Broken::kNarrowStride};

bool RaisesInConversion(Broken kind) {
  return kind == Broken::kOddHeight || kind == Broken::kNarrowStride;
}

// A frame refused before its conversion still has its input dumped, when its planes are there.
bool InputDumpedWhenRefused(Broken kind) {
  return !RaisesInConversion(kind) && kind != Broken::kNullChroma;
}

void Break(Broken kind, PkImage* image, MetaInfo* meta) {
  switch (kind) {
    case Broken::kNullChroma:
      image->planes[1] = nullptr;
      break;
    case Broken::kShortLuma:
      // One byte short of the last row's pixels (the shapes' widths are even).
      image->sizes[0] = image->strides[0] * (image->height - 1) + image->width - 1;
      break;
    case Broken::kOffAngle:
      meta->rotationAngle = 45;
      break;
    case Broken::kNotYuv:
      image->format = kPkFormatR8G8B8;
      break;
    case Broken::kOddHeight:
      image->height -= 1;
      break;
    case Broken::kNarrowStride:
      image->strides[0] = image->width - 2;
      image->sizes[0] = 0;
      break;
  }
}

constexpr const char* kProvinces[] = {"Beijing",   "Zhejiang", nullptr, "Hainan",
                                      "Hong Kong", "Shanghai", "",      "Atlantis"};
constexpr int32_t kAngles[] = {0, 90, 180, 270, -90, 450, 0, 270, 90};

// Meta record of frame `i`: every month, hour and hemisphere, in and out of China, known,
// unknown and missing provinces, every quarter turn written several ways.
MetaInfo MetaFor(int i) {
  MetaInfo meta{};
  meta.latitude = i % 3 == 0 ? -33.9 : 31.2;
  meta.dateTime.tm_year = 2024;
  meta.dateTime.tm_mon = 1 + i % 12;
  meta.dateTime.tm_mday = 1 + i % 28;
  meta.dateTime.tm_hour = (i * 5) % 24;
  meta.dateTime.tm_min = i % 60;
  meta.dateTime.tm_sec = (i * 7) % 60;
  meta.isChina = i % 4 != 0;
  meta.province = kProvinces[static_cast<size_t>(i) % std::size(kProvinces)];
  meta.rotationAngle = kAngles[static_cast<size_t>(i) % std::size(kAngles)];
  return meta;
}

// Scenes held for runs of these lengths, so the tag changes often and also stays long enough for
// set A and set B to run out and set C to be refilled.
constexpr int kRunLengths[] = {1, 4, 13, 2, 22, 6, 1, 9, 3};

// Dump masks of the segments: every combination, and masks the engine refuses (all off).
constexpr uint32_t kMasks[] = {0, 1, 2, 4, 3, 8, 5, 6, 7, 0xFFFFFFFFu, 1, 0};

uint32_t EffectiveMask(uint32_t mask) { return mask >= 1 && mask <= 7 ? mask : 0; }

// What the image dumps and the results text file hold in a dump directory.
struct DumpState {
  size_t inputs = 0;
  size_t modelInputs = 0;
  uintmax_t resultsBytes = 0;
};

DumpState ReadDumps(const fs::path& dir) {
  DumpState state;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir / "dumpYuvInput", ec)) {
    EXPECT_GT(entry.file_size(), 0u) << entry.path();
    ++state.inputs;
  }
  for (const auto& entry : fs::directory_iterator(dir / "dumpModelInput", ec)) {
    EXPECT_EQ(entry.file_size(), kModelDumpBytes) << entry.path();
    ++state.modelInputs;
  }
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind("dref_results_", 0) == 0) {
      state.resultsBytes += entry.file_size();
    }
  }
  return state;
}

// Removes the image dumps, so that a long run does not fill the disk.
void ClearImageDumps(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir / "dumpYuvInput", ec);
  fs::remove_all(dir / "dumpModelInput", ec);
}

// How a frame ends, as a caller sees it.
enum class Exit {
  kRefused,      // refused before or while its model input was made: nothing written
  kNoClasses,    // the classifier failed: nothing written
  kNoDetection,  // the detector failed: nothing written
  kNoPolicy,     // its decision tag has no policy: only the context word written
  kFull,         // three styles and the context word
};

// The stand-in host's answers in script mode, and what each frame then leads to. The classifier
// script and the detector script are cycled independently (a detector runs only after the
// classifier succeeded), so their lengths are coprime to mix every pair.
struct Script {
  std::vector<ClassifierFrame> classifier;
  std::vector<DetectorFrame> detector;
  std::vector<bool> classifierFails;
  std::vector<bool> noPolicy;  // the classifier frame's tag has no policy in the update file
  std::vector<bool> detectorFails;
  std::vector<bool> portrait;
};

// 20 results in class order, 0.05 except `high` ({class id, probability}).
std::vector<talvek::ClassResult> Classes(std::initializer_list<std::pair<int, float>> high) {
  std::vector<float> probs(20, 0.05f);
  for (const auto& [id, prob] : high) probs[static_cast<size_t>(id)] = prob;
  return ClassesInOrder(probs);
}

Script SoakScript() {
  constexpr int kStage = 0, kTang = 1, kRelic = 3, kNature = 4, kCity = 5, kIndoor = 6, kNight = 8,
                kTangDrs = 11, kCosplay = 12, kPet = 18, kShouban = 19;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Script s;
  auto cls = [&s](std::vector<talvek::ClassResult> classes, bool fails = false,
                  bool noPolicy = false, int process = 0, int result = 0) {
    ClassifierFrame frame;
    frame.process = process;
    frame.result = result;
    frame.classes = std::move(classes);
    s.classifier.push_back(frame);
    s.classifierFails.push_back(fails);
    s.noPolicy.push_back(noPolicy);
  };
  cls(Classes({{kNature, 0.9f}}));
  cls(Classes({{kCity, 0.9f}}));
  cls(Classes({{kCity, 0.9f}, {kNight, 0.9f}}));
  cls(Classes({{kStage, 0.9f}, {kTangDrs, 0.9f}}));
  cls(Classes({{kCosplay, 0.9f}}));
  cls(Classes({{kTang, 0.9f}}));
  cls(Classes({{kRelic, 0.9f}, {kNature, 0.9f}}));
  cls(Classes({{kRelic, 0.9f}, {kNight, 0.9f}}));
  cls(Classes({{kPet, 0.9f}, {kNature, 0.9f}}), false, true);
  cls(Classes({{kShouban, 0.9f}}));
  cls(Classes({{kIndoor, 0.9f}, {kNight, 0.6f}}));
  cls(Classes({{kCity, 0.9f}, {kStage, nan}, {kNature, nan}}));
  cls(Classes({{kNature, 0.96f}, {kCity, 0.97f}, {kRelic, 0.85f}}));
  std::vector<talvek::ClassResult> unknownIds = Classes({{kNature, 0.7f}});
  unknownIds[2].classId = 99;
  unknownIds[7].classId = -3;
  cls(unknownIds);
  std::vector<talvek::ClassResult> short19 = Classes({{kCity, 0.9f}});
  short19.pop_back();
  cls(short19, true);
  cls(Classes({{kNature, 0.9f}}), true, false, -1);
  cls(Classes({{kNature, 0.9f}}), true, false, 0, -1);

  auto det = [&s](std::vector<talvek::AlgoBBox> boxes, bool portrait, bool fails = false,
                  int process = 0, int result = 0) {
    DetectorFrame frame;
    frame.process = process;
    frame.result = result;
    frame.boxes = std::move(boxes);
    s.detector.push_back(frame);
    s.portrait.push_back(portrait);
    s.detectorFails.push_back(fails);
  };
  det({}, false);
  det({Box(kFaceBox, 200, 150, 200, 200)}, true);
  det({Box(kBodyBox, 0, 0, 400, 400)}, true);
  std::vector<talvek::AlgoBBox> crowd;
  for (int i = 0; i < 12; ++i) crowd.push_back(Box(i % 2, 10 * i, 5 * i, 4, 4, 0.5f, i));
  det(crowd, true);
  det({Box(kFaceBox, 0, 0, 8, 8)}, false, true, -1);
  det({Box(kFaceBox, 0, 0, 300, 300)}, false, true, 0, -1);
  det({Box(kBodyBox, 1, 1, 3, 3), Box(5, 0, 0, 600, 400)}, false);
  return s;
}

// Start-ups that fail: no default configuration, no model configurations, a face detector
// whose host refuses to start, a classifier whose host raises an error while it starts.
enum class FailedStart { kNoDefaultConfig, kNoModels, kFaceInitFails, kSceneInitThrows };
constexpr int kFailedStartKinds = 4;

// Where the engine's detectors find their model configurations.
enum class Host { kBundled, kScripted };

// One soak: an engine run through cycles of start-up, frames and shut-down.
class Soak {
 public:
  Soak(Host host, bool usePool) : m_host(host), m_usePool(usePool) {}

  void Run() {
    if (m_usePool) {
      ASSERT_NO_FATAL_FAILURE(LoadPool());
    }
    if (m_host == Host::kScripted) {
      ASSERT_NO_FATAL_FAILURE(WriteScriptedModel());
    }
    ASSERT_EQ(CreateQuenorRec(&m_handle, "MTK_soak"), 0);

    const int frames = SoakFrames();
    const int perCycle = std::max(1, frames / kCycles);
    int frame = 0;
    for (int cycle = 0; cycle < kCycles && !::testing::Test::HasFatalFailure(); ++cycle) {
      const int end = cycle == kCycles - 1 ? frames : frame + perCycle;
      RunCycle(cycle, frame, end);
      frame = end;
    }
    ASSERT_EQ(QuenorRecDestroy(m_handle), 0);
    ExpectRefusesStaleHandle();
    if (m_getStats != nullptr) ExpectPoolDrained(m_onPool);
    EXPECT_GT(m_log.lines(), 0u);
  }

  ~Soak() {
    SetQuenorRecLogLevel(MQ_LOG_INFO);
    if (m_poolLib != nullptr) dlclose(m_poolLib);
  }

 private:
  // Frames [begin, end) between one start-up and its shut-down. Every second cycle begins on a
  // new engine; the last one ends with the destruction of the started engine, text files open.
  void RunCycle(int cycle, int begin, int end) {
    if (cycle > 0 && cycle % 2 == 0) {
      ASSERT_EQ(QuenorRecDestroy(m_handle), 0);
      ExpectRefusesStaleHandle();
      ASSERT_EQ(CreateQuenorRec(&m_handle, cycle % 4 == 0 ? "MTK_soak" : "SM8650_soak"), 0);
    }
    m_dumpDir = m_dir.path() / ("dumps_" + std::to_string(cycle));
    ASSERT_TRUE(fs::create_directories(m_dumpDir));

    // Switched on before the start-up (refused on a new engine, taken after a shut-down): the
    // start-up switches every dump off again.
    EXPECT_EQ(SetQuenorRecDumpMask(m_handle, 7), 0);
    SetQuenorRecLogLevel(cycle % 3 == 1 ? MQ_LOG_VERBOSE : MQ_LOG_INFO);
    // One cycle starts without a dump directory, so every mask is refused.
    m_dumpsAccepted = cycle != 3;
    const std::string dumpText = m_dumpDir.string();
    const char* dump = m_dumpsAccepted ? dumpText.c_str() : nullptr;
    m_onPool = m_usePool && cycle % 2 == 0;
    void* pool = m_onPool ? &m_poolToken : nullptr;

    // A start-up that fails at one of its steps first, leaving the engine stopped.
    const InitParam failing = FailingStart(static_cast<FailedStart>(cycle % kFailedStartKinds));
    ASSERT_EQ(QuenorRecInit(m_handle, &failing, dump, pool), 0);
    ExpectStoppedEngineWritesNothing();

    ASSERT_EQ(QuenorRecInit(m_handle, &m_params, dump, pool), 0);
    if (cycle % 3 == 0) {
      EXPECT_EQ(QuenorRecInit(m_handle, &m_params, dump, pool), 0);
    }
    m_classifierCalls = 0;
    m_detectorCalls = 0;

    const DumpState before = ReadDumps(m_dumpDir);
    EXPECT_EQ(before.inputs + before.modelInputs, 0u);
    ExpectRefusedCalls(m_bank.Get(0, 0));

    for (int segment = begin; segment < end && !::testing::Test::HasFatalFailure();
         segment += kSegmentFrames) {
      RunSegment(segment, std::min(end, segment + kSegmentFrames));
    }

    if (cycle == kCycles - 1) return;  // destroyed while started
    EXPECT_EQ(QuenorRecDeInit(m_handle), 0);
    if (cycle % 3 == 1) {
      EXPECT_EQ(QuenorRecDeInit(m_handle), 0);
    }
    if (m_getStats != nullptr) ExpectPoolDrained(m_onPool);
    ExpectStoppedEngineWritesNothing();
  }

  // Frames [begin, end) under one dump mask; checks the dumps they left.
  void RunSegment(int begin, int end) {
    const uint32_t mask = kMasks[static_cast<size_t>(begin / kSegmentFrames) % std::size(kMasks)];
    EXPECT_EQ(SetQuenorRecDumpMask(m_handle, mask), 0);
    const uint32_t on = m_dumpsAccepted ? EffectiveMask(mask) : 0;
    const DumpState before = ReadDumps(m_dumpDir);
    size_t prepared = 0;
    size_t inputs = 0;
    for (int i = begin; i < end; ++i) {
      const FrameOutcome outcome = RunFrame(i);
      prepared += outcome.prepared ? 1 : 0;
      inputs += outcome.inputDumped ? 1 : 0;
    }
    const DumpState after = ReadDumps(m_dumpDir);
    EXPECT_EQ(after.inputs - before.inputs, (on & 2) != 0 ? inputs : 0u) << "mask " << mask;
    EXPECT_EQ(after.modelInputs - before.modelInputs, (on & 4) != 0 ? prepared : 0u)
        << "mask " << mask;
    if ((on & 1) != 0) {
      EXPECT_GT(after.resultsBytes, before.resultsBytes) << "mask " << mask;
    } else {
      EXPECT_EQ(after.resultsBytes, before.resultsBytes) << "mask " << mask;
    }
    ClearImageDumps(m_dumpDir);
  }

  // Scene of frame `i`: held for a run of kRunLengths frames, then the next.
  static size_t SceneOf(int i) {
    int run = 0;
    int left = i;
    while (left >= kRunLengths[static_cast<size_t>(run) % std::size(kRunLengths)]) {
      left -= kRunLengths[static_cast<size_t>(run) % std::size(kRunLengths)];
      ++run;
    }
    return static_cast<size_t>(run) * 3 % kSceneCount;
  }

  // Whether a frame's model input was made (the frame reached the image dumps) and whether its
  // input frame is dumped while that dump is on.
  struct FrameOutcome {
    bool prepared;
    bool inputDumped;
  };

  // Processes frame `i` and checks what it wrote.
  FrameOutcome RunFrame(int i) {
    const CameraFrame& frame = m_bank.Get(SceneOf(i), static_cast<size_t>(i) % kShapeCount);
    PkImage image = frame.image;
    MetaInfo meta = MetaFor(i);
    const bool broken = i % kBrokenEvery == kBrokenEvery - 1;
    const Broken kind =
        kBrokenKinds[static_cast<size_t>(i / kBrokenEvery) % std::size(kBrokenKinds)];
    if (broken) Break(kind, &image, &meta);
    int32_t results[3] = {kUntouchedId, kUntouchedId, kUntouchedId};
    uint32_t cot = kUntouchedCot;
    const bool withCot = i % 7 != 3;
    // An error raised inside the frame is caught at the exported function, which answers -1.
    const int expectedRet = broken && RaisesInConversion(kind) ? -1 : 0;
    EXPECT_EQ(QuenorRecProcess(m_handle, &image, &meta, results, withCot ? &cot : nullptr),
              expectedRet)
        << "frame " << i;

    const Exit exit = broken ? Exit::kRefused : Predict();
    const bool stylesWritten = exit == Exit::kFull;
    const bool cotWritten = withCot && (exit == Exit::kFull || exit == Exit::kNoPolicy);
    for (int32_t id : results) {
      if (stylesWritten) {
        EXPECT_TRUE(IsKnownStyle(id)) << "frame " << i << " style " << id;
      } else {
        EXPECT_EQ(id, kUntouchedId) << "frame " << i;
      }
    }
    if (!cotWritten) {
      EXPECT_EQ(cot, kUntouchedCot) << "frame " << i;
    } else {
      EXPECT_EQ(cot & ~(kClassBits | kPortraitBit), 0u) << "frame " << i;
      EXPECT_EQ(((cot & kNatureBit) != 0) + ((cot & kCityBit) != 0), 1) << "frame " << i;
      if (m_host == Host::kBundled) {
        if (frame.portraitVisible) {
          EXPECT_NE(cot & kPortraitBit, 0u) << "frame " << i;
        }
        if (!IsPortrait(frame.scene)) {
          EXPECT_EQ(cot & kPortraitBit, 0u) << "frame " << i;
        }
      } else {
        EXPECT_EQ((cot & kPortraitBit) != 0, m_lastPortrait) << "frame " << i;
        if (exit == Exit::kNoPolicy) {
          EXPECT_NE(cot & kPetBit, 0u) << "frame " << i;
        }
      }
    }
    return {!broken, !broken || InputDumpedWhenRefused(kind)};
  }

  // How a frame whose model input was made ends; advances the scripted host's counters.
  Exit Predict() {
    if (m_host == Host::kBundled) return Exit::kFull;
    const size_t c = m_classifierCalls++ % m_script.classifier.size();
    if (m_script.classifierFails[c]) return Exit::kNoClasses;
    const size_t d = m_detectorCalls++ % m_script.detector.size();
    if (m_script.detectorFails[d]) return Exit::kNoDetection;
    m_lastPortrait = m_script.portrait[d];
    return m_script.noPolicy[c] ? Exit::kNoPolicy : Exit::kFull;
  }

  // Calls the exported functions refuse on a live handle, and calls on a stopped engine.
  void ExpectRefusedCalls(const CameraFrame& frame) {
    MetaInfo meta = MetaFor(0);
    int32_t results[3] = {kUntouchedId, kUntouchedId, kUntouchedId};
    uint32_t cot = kUntouchedCot;
    EXPECT_EQ(QuenorRecProcess(m_handle, nullptr, &meta, results, &cot), -1);
    EXPECT_EQ(QuenorRecProcess(m_handle, &frame.image, nullptr, results, &cot), -1);
    EXPECT_EQ(QuenorRecProcess(m_handle, &frame.image, &meta, nullptr, &cot), -1);
    EXPECT_EQ(QuenorRecInit(m_handle, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(results[0], kUntouchedId);
    EXPECT_EQ(cot, kUntouchedCot);
    const QuenorVersion version = GetQuenorVersion();
    EXPECT_EQ(version.major, 1);
  }

  void ExpectStoppedEngineWritesNothing() {
    const CameraFrame& frame = m_bank.Get(0, 0);
    MetaInfo meta = MetaFor(1);
    int32_t results[3] = {kUntouchedId, kUntouchedId, kUntouchedId};
    uint32_t cot = kUntouchedCot;
    EXPECT_EQ(QuenorRecProcess(m_handle, &frame.image, &meta, results, &cot), 0);
    EXPECT_EQ(results[0], kUntouchedId);
    EXPECT_EQ(cot, kUntouchedCot);
  }

  void ExpectRefusesStaleHandle() {
    const CameraFrame& frame = m_bank.Get(0, 0);
    MetaInfo meta = MetaFor(2);
    int32_t results[3] = {};
    EXPECT_EQ(QuenorRecProcess(m_handle, &frame.image, &meta, results, nullptr), -1);
    EXPECT_EQ(QuenorRecInit(m_handle, &m_params, nullptr, nullptr), -1);
    EXPECT_EQ(SetQuenorRecDumpMask(m_handle, 1), -1);
    EXPECT_EQ(QuenorRecDeInit(m_handle), -1);
    EXPECT_EQ(QuenorRecDestroy(m_handle), -1);
  }

  // The working pool stand-in, found by name as the memory interface finds it. Kept loaded so
  // that its counters last over the shut-downs, which close the memory interface's handle.
  void LoadPool() {
    m_poolLib = dlopen("libpelk.mempool.so", RTLD_NOW);
    ASSERT_NE(m_poolLib, nullptr)
        << "the working pool stand-in (tests/fixtures/mempool, variant ok) is not on "
           "LD_LIBRARY_PATH: "
        << dlerror();
    m_getStats =
        reinterpret_cast<MemPoolFixtureGetStatsFunc>(dlsym(m_poolLib, "MemPoolFixtureGetStats"));
    ASSERT_NE(m_getStats, nullptr) << "libpelk.mempool.so is not the pool stand-in";
  }

  // After a shut-down every pool buffer is back and none was refused; the pool served buffers
  // in a cycle that started on it, and none in one that did not.
  void ExpectPoolDrained(bool served) {
    MemPoolFixtureStats stats{};
    m_getStats(&stats);
    EXPECT_EQ(stats.outstanding, 0);
    EXPECT_EQ(stats.refused, 0);
    EXPECT_EQ(stats.takenBack, stats.allocs);
    if (served) {
      EXPECT_GT(stats.allocs, m_poolAllocs);
    } else {
      EXPECT_EQ(stats.allocs, m_poolAllocs);
    }
    m_poolAllocs = stats.allocs;
  }

  // The parameters of a start-up that fails at step `kind`; the model directories it needs are
  // written by WriteFailingModels.
  InitParam FailingStart(FailedStart kind) const {
    InitParam params = m_params;
    switch (kind) {
      case FailedStart::kNoDefaultConfig:
        params.defaultPath = m_absentPath.c_str();
        break;
      case FailedStart::kNoModels:
        params.prefixPath = m_absentPath.c_str();
        break;
      case FailedStart::kFaceInitFails:
        params.prefixPath = m_faceFailsDir.c_str();
        break;
      case FailedStart::kSceneInitThrows:
        params.prefixPath = m_sceneThrowsDir.c_str();
        break;
    }
    return params;
  }

  void WriteFailingModels() {
    m_absentPath = (m_dir.path() / "absent").string();
    m_faceFailsDir =
        WriteModelDir(m_dir.path() / "face_fails", ImageModeModel(), ImageModeModel(-1));
    m_sceneThrowsDir =
        WriteModelDir(m_dir.path() / "scene_throws", ThrowingInitModel(), ImageModeModel());
  }

  // The scripted model directory, and an update configuration (newer than the bundled one)
  // without the "Pet" policy, so that frames with a pet end without styles.
  void WriteScriptedModel() {
    m_script = SoakScript();
    m_modelDir = WriteModelDir(m_dir.path() / "models", ClassifierScript(m_script.classifier),
                               DetectorScript(m_script.detector));
    std::ifstream in(DREF_DEFAULT_CFG_PATH);
    nlohmann::ordered_json cfg = nlohmann::ordered_json::parse(in);
    cfg["version"] = "1.0.1";
    ASSERT_EQ(cfg["policy"].erase("Pet"), 1u);
    m_updateCfg = (m_dir.path() / "update.json").string();
    std::ofstream(m_updateCfg) << cfg.dump(2);
    m_params.updatePath = m_updateCfg.c_str();
    m_params.prefixPath = m_modelDir.c_str();
  }

  const Host m_host;
  const bool m_usePool;
  QuietLog m_log;
  TempDir m_dir;
  FrameBank m_bank;
  Script m_script;
  std::string m_modelDir;
  std::string m_updateCfg;
  InitParam m_params{DREF_DEFAULT_CFG_PATH, nullptr, DREF_MODEL_DIR};
  void* m_handle = nullptr;
  std::string m_absentPath;
  std::string m_faceFailsDir;
  std::string m_sceneThrowsDir;
  fs::path m_dumpDir;
  bool m_dumpsAccepted = true;  // the current cycle started with a dump directory
  size_t m_classifierCalls = 0;
  size_t m_detectorCalls = 0;
  bool m_lastPortrait = false;
  bool m_onPool = false;  // the current cycle started on the pool
  int m_poolToken = 0;    // the pool handle: opaque to the library, any non-null address
  void* m_poolLib = nullptr;
  MemPoolFixtureGetStatsFunc m_getStats = nullptr;
  int32_t m_poolAllocs = 0;
};

TEST(EngineSoak, BundledModelThroughDumpsAndRestarts) { Soak(Host::kBundled, false).Run(); }

TEST(EngineSoak, BundledModelOnTheWorkingPoolEveryOtherStart) { Soak(Host::kBundled, true).Run(); }

TEST(EngineSoak, ScriptedHostPortraitsTagsAndFailingDetectors) {
  Soak(Host::kScripted, false).Run();
}

}  // namespace
