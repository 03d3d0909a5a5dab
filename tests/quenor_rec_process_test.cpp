// The frame road through the exported interface, over the scripted stand-in host.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mempool_fixture.h"
#include "model_dir.h"
#include "nv12_frame.h"
#include "quenor_rec.h"
#include "quenor_rec_intf.h"
#include "quenor_rec_peer.h"
#include "quenor_rec_registry.h"
#include "temp_dir.h"
#include "write_file.h"

namespace {

// Landscape: SceneryNature and SceneryCity have policies, Tang has none. Portrait:
// PortraitNatureNight and PortraitNatureDay have policies.
constexpr char kConfig[] = R"({
  "version": "1.0.0",
  "thresholds": {"GLOBAL_THRESHOLD": [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5,
                                      0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5]},
  "decisionTree": {
    "portrait": [{"PortraitNatureNight": [[272, 0]]}, {"PortraitNatureDay": [[16, 256]]}],
    "landscape": [{"Tang": [[2, 0]]}, {"SceneryCity": [[32, 0]]}, {"SceneryNature": [[16, 0]]}]
  },
  "policy": {"SceneryNature": ["island", "water_village", "nature"],
             "SceneryCity": ["cyberpunk", "hk_style", "night"],
             "PortraitNatureNight": ["night", "fireworks", "meng_he"],
             "PortraitNatureDay": ["rim_light", "meng_he", "island"]},
  "fullVFX": {"island": true, "water_village": true, "nature": true, "cyberpunk": true,
              "hk_style": true, "night": true, "fireworks": true, "meng_he": true,
              "rim_light": true}
})";

// 20 results in class order, each 0.1 but the given {classId, prob}.
std::vector<talvek::ClassResult> Classes(std::vector<talvek::ClassResult> high, size_t count = 20) {
  // The class id is the row index, so each given id must be below count. Classes({{4, 0.9f}}, 19)
  // gives rows 0 to 18 with 0.9 in row 4; the other rows stay below the 0.5 thresholds of kConfig.
  std::vector<talvek::ClassResult> rows;
  for (size_t i = 0; i < count; ++i) rows.push_back({static_cast<int32_t>(i), 0.1f});
  for (const talvek::ClassResult& h : high) rows[static_cast<size_t>(h.classId)].prob = h.prob;
  return rows;
}

talvek::AlgoBBox LargeBody() { return {0, 0.9f, 0, 0, 10, 10, 200, 160}; }

class ProcessTest : public ::testing::Test {
 protected:
  // Starts an engine whose classifier and detector play `scene` and `face`.
  void Start(const std::vector<ClassifierFrame>& scene, const std::vector<DetectorFrame>& face,
             void* pool = nullptr) {
    WriteModelDir(m_dir.path(), ClassifierScript(scene), DetectorScript(face));
    // Both paths live in members because InitParam holds bare pointers into them, and a test that
    // restarts the engine passes them again.
    m_cfg = WriteFile(m_dir.path(), "cfg.json", kConfig);
    m_modelDir = m_dir.path().string();
    const InitParam params{m_cfg.c_str(), nullptr, m_modelDir.c_str()};
    ASSERT_EQ(CreateQuenorRec(&m_handle, "MTK6789"), 0);
    ASSERT_EQ(QuenorRecInit(m_handle, &params, m_dir.path().c_str(), pool), 0);
    // Init returns 0 even if the engine could not start, so its success has to be read from the
    // engine itself.
    ASSERT_TRUE(QuenorRecPeer::inited(engine()));
    m_meta.dateTime.tm_year = 2026;
    m_meta.dateTime.tm_mon = 7;
    m_meta.dateTime.tm_mday = 15;
    m_meta.dateTime.tm_hour = 12;
    m_meta.province = "Zhejiang";
  }
  void TearDown() override {
    if (m_handle != nullptr) {
      EXPECT_EQ(QuenorRecDestroy(m_handle), 0);
    }
  }

  // Starts an engine over the counting pool stand-in on a nature frame. Loaded by its full path,
  // the stand-in is what the memory interface then finds by name.
  void StartOnCountingPool() {
    // The library is not closed, so the function pointer taken from it stays valid for the whole
    // run. A failed ASSERT leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void* lib = dlopen(DREF_MEMPOOL_FIXTURE_LIB, RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    m_getPoolEvents =
        reinterpret_cast<MemPoolFixtureGetEventsFunc>(dlsym(lib, "MemPoolFixtureGetEvents"));
    ASSERT_NE(m_getPoolEvents, nullptr);
    ClassifierFrame scene;
    scene.classes = Classes({{4, 0.9f}});
    Start({scene}, {DetectorFrame{}}, &m_pool);
  }
  // Every call into the counting pool so far, oldest first.
  std::vector<MemPoolFixtureEvent> PoolEvents() const {
    std::vector<MemPoolFixtureEvent> events(1024);
    events.resize(static_cast<size_t>(m_getPoolEvents(events.data(), 1024)));
    return events;
  }

  QuenorRec& engine() { return *FindEngine(m_handle); }
  int32_t counter() { return QuenorRecPeer::frameNum(engine()); }
  int Process(uint32_t* cot) {
    return QuenorRecProcess(m_handle, &m_frame.image, &m_meta, m_results, cot);
  }

  LogCapture m_capture;
  TempDir m_dir;
  std::string m_cfg;
  std::string m_modelDir;
  void* m_handle = nullptr;
  int m_pool = 0;
  MemPoolFixtureGetEventsFunc m_getPoolEvents = nullptr;
  Nv12Frame m_frame;
  MetaInfo m_meta{};
  // -7 is no style number of these tests, so a slot that was not written can be told apart.
  int32_t m_results[3] = {-7, -7, -7};
};

// Works on a sorted copy, so tests compare which three styles were chosen and not their order.
std::vector<int32_t> SortedResults(const int32_t (&r)[3]) {
  std::vector<int32_t> v(r, r + 3);
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(ProcessTest, ExitsAndWhatTheCallerHolds) {
  enum Road { kNotStarted, kShortList, kSceneHostFails, kFaceFails, kNoPolicy, kFullRoad };
  // One row per way out of Process. The full road must stay last: m_results keeps its content from
  // row to row, and the rows before it expect to find -7 still there.
  const struct {
    Road road;
    const char* lastLine;
    bool resultsWritten;
    bool cotWritten;
    int32_t counterAfter;
  } cases[] = {
      {kNotStarted, "not inited!", false, false, 0},
      {kShortList, "sceneDetector process failure! ret:0 classArrSize:19", false, false, 1},
      {kSceneHostFails, "sceneDetector process failure! ret:-1 classArrSize:20", false, false, 1},
      {kFaceFails, "faceDetector process failure! ret:-1", false, false, 1},
      {kNoPolicy, "costUs[total:", false, true, 1},
      {kFullRoad, "costUs[total:", true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastLine);
    ClassifierFrame scene;
    scene.classes = Classes({{4, 0.9f}});
    DetectorFrame face;
    if (c.road == kShortList) scene.classes = Classes({{4, 0.9f}}, 19);
    if (c.road == kSceneHostFails) scene.result = 2;
    if (c.road == kFaceFails) face.result = 1;
    // Class 1 leads to Tang, which has no policy: the context word is written and the styles are
    // not.
    if (c.road == kNoPolicy) scene.classes = Classes({{1, 0.9f}});
    // Destroys the engine of the row before; on the first row the handle is null and nothing
    // happens. The handle is then cleared, so a failed creation cannot lead to a second destroy.
    TearDown();
    m_handle = nullptr;
    Start({scene}, {face});
    if (c.road == kNotStarted) QuenorRecDeInit(m_handle);
    const int32_t before = counter();
    uint32_t cot = 0xDEADBEEF;
    m_capture.Clear();
    // Each of these roads returns 0, so a failure shows in the untouched outputs and the log, not
    // in the return code.
    EXPECT_EQ(Process(&cot), 0);

    const std::vector<std::string> own = m_capture.MessagesOf("Process");
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.back().find(c.lastLine), std::string::npos) << own.back();
    EXPECT_EQ(counter(), before + (c.road == kNotStarted ? 0 : 1));
    EXPECT_EQ(counter(), c.road == kNotStarted ? 0 : c.counterAfter);
    if (c.resultsWritten) {
      EXPECT_EQ(SortedResults(m_results), (std::vector<int32_t>{107, 302, 303}));
    } else {
      EXPECT_EQ(SortedResults(m_results), (std::vector<int32_t>{-7, -7, -7}));
    }
    EXPECT_EQ(cot != 0xDEADBEEF, c.cotWritten);
    if (c.road == kNoPolicy) {
      // 0x12 is 0x02 for class 1 plus 0x10, the bit that class 4 sets on the full road.
      EXPECT_EQ(cot, 0x12u);  // Tang, with nature winning the nature/city step
      EXPECT_TRUE(m_capture.Contains("policy config is not config: 5"));
    }
    if (c.road == kFullRoad) {
      EXPECT_EQ(cot, 0x10u);
    }
    // Host calls stop at the failing stage.
    EXPECT_EQ(m_capture.Contains("processDetector "),
              c.road == kFaceFails || c.road == kNoPolicy || c.road == kFullRoad);
    EXPECT_EQ(m_capture.Contains("MetaInfo[rotationAngle:"),
              c.road == kNoPolicy || c.road == kFullRoad);
  }
}

TEST_F(ProcessTest, ClassifierHostFailureShowsWhatTheHostLeft) {
  // The first frame fails while processing, so no rows are fetched and the size is 0. The second
  // one processes but fails when the result is fetched, and the 3 rows left by the host are
  // counted although the frame is refused.
  ClassifierFrame scene;
  scene.process = 4;
  ClassifierFrame leftOver;
  leftOver.result = 1;
  leftOver.classes = Classes({}, 3);
  Start({scene, leftOver}, {DetectorFrame{}});
  Process(nullptr);
  EXPECT_TRUE(m_capture.Contains("processClassifier failure!"));
  EXPECT_TRUE(m_capture.Contains("sceneDetector process failure! ret:-1 classArrSize:0"));
  m_capture.Clear();
  Process(nullptr);
  EXPECT_TRUE(m_capture.Contains("getResultClassifier failure!"));
  EXPECT_TRUE(m_capture.Contains("sceneDetector process failure! ret:-1 classArrSize:3"));
  EXPECT_FALSE(m_capture.Contains("processDetector "));
}

TEST_F(ProcessTest, ContextWordCarriesThePortraitFlag) {
  ClassifierFrame scene;
  scene.classes = Classes({{4, 0.9f}, {8, 0.7f}});  // nature and night, night not ambiguous
  DetectorFrame portrait;
  portrait.boxes = {LargeBody()};
  // The scene script has one entry and serves both frames; the detector script has two, a body and
  // then nothing. The same scenes thus lose the portrait flag on the second frame, which shows
  // that it is not carried over.
  Start({scene}, {portrait, DetectorFrame{}});
  uint32_t cot = 0;
  Process(&cot);
  // Classes 4 and 8 set the bits of their ids: 1 << 4 is 0x10 and 1 << 8 is 0x100. With the
  // portrait flag 0x40000000 that gives 0x40000110. The low part, 272, is the mask of
  // PortraitNatureNight.
  EXPECT_EQ(cot, 0x40000110u);
  EXPECT_TRUE(m_capture.Contains("CoTContext: 0x40000110"));
  EXPECT_EQ(SortedResults(m_results), (std::vector<int32_t>{108, 401, 403}));
  Process(&cot);
  EXPECT_EQ(cot, 0x110u);

  // Without a context pointer the styles are still written and no context line comes.
  m_capture.Clear();
  // Reset by hand, or the styles of the frames before would pass for new ones.
  m_results[0] = m_results[1] = m_results[2] = -7;
  Process(nullptr);
  EXPECT_NE(m_results[2], -7);
  EXPECT_FALSE(m_capture.Contains("CoTContext:"));
}

TEST_F(ProcessTest, FrameLinesAndNumbering) {
  ClassifierFrame scene;
  scene.classes = Classes({{5, 0.9f}});
  Start({scene}, {DetectorFrame{}});
  m_meta.rotationAngle = 90;
  m_meta.isChina = true;
  m_meta.dateTime.tm_sec = 9;
  m_meta.dateTime.tm_min = 5;
  m_meta.dateTime.tm_hour = 23;
  for (int i = 0; i < 3; ++i) Process(nullptr);
  EXPECT_TRUE(m_capture.Contains("frameNum:3"));
  // Turning by 90 degrees swaps the 640 x 480 model image to 480 x 640, so the stride is 480 * 3 =
  // 1440 and the size 1440 * 640 = 921600 bytes. Without a pool the descriptor is -1.
  EXPECT_TRUE(m_capture.Contains("fn[3  ] width:480 height:640, stride: 1440"));
  EXPECT_TRUE(m_capture.Contains(
      "fn[3  ] MetaInfo[rotationAngle:90 isChina:1 date:2026-07-15 time:23-05-09 "
      "province:Zhejiang]"));
  EXPECT_TRUE(
      m_capture.Contains("processDetector format:2 width:480 height:640 stride:1440 "
                         "size:921600 fd:-1"));

  // A null province prints as nothing; numbering starts again after a restart.
  m_meta.province = nullptr;
  m_meta.rotationAngle = 0;
  QuenorRecDeInit(m_handle);
  const InitParam params{m_cfg.c_str(), nullptr, m_modelDir.c_str()};
  QuenorRecInit(m_handle, &params, nullptr, nullptr);
  m_capture.Clear();
  Process(nullptr);
  EXPECT_TRUE(m_capture.Contains("frameNum:1"));
  EXPECT_TRUE(m_capture.Contains("fn[1  ] width:640 height:480, stride: 1920"));
  EXPECT_TRUE(m_capture.Contains("province:]"));
  EXPECT_EQ(counter(), 1);
}

TEST_F(ProcessTest, CounterWrapsAroundAndRefusedFramesDoNotCount) {
  ClassifierFrame scene;
  scene.classes = Classes({{4, 0.9f}});
  Start({scene}, {DetectorFrame{}});
  // frameNum returns a reference, so the counter can be put at its limit. The next frame takes it
  // to INT32_MIN, which needs an increment that wraps by definition, as signed overflow in C++ is
  // undefined.
  QuenorRecPeer::frameNum(engine()) = INT32_MAX;
  Process(nullptr);
  EXPECT_TRUE(m_capture.Contains("frameNum:-2147483648"));
  // A frame refused before any buffer (an invalid record) still counts, like a failed
  // detection, and calls no host operation.
  m_frame.image.planes[1] = nullptr;
  m_capture.Clear();
  Process(nullptr);
  EXPECT_EQ(counter(), INT32_MIN + 1);
  EXPECT_FALSE(m_capture.Contains("processClassifier "));
}

TEST_F(ProcessTest, FrameThatOpenCvRefusesGivesEveryBufferBack) {
  ASSERT_NO_FATAL_FAILURE(StartOnCountingPool());
  const size_t before = PoolEvents().size();
  m_frame.image.height = 47;  // odd: the conversion raises
  uint32_t cot = 0xDEADBEEF;
  // The exception ends the frame before styles or context are written, and the exported function
  // turns it into -1.
  EXPECT_EQ(Process(&cot), -1);
  EXPECT_EQ(cot, 0xDEADBEEFu);
  EXPECT_EQ(SortedResults(m_results), (std::vector<int32_t>{-7, -7, -7}));
  EXPECT_TRUE(m_capture.Contains("exception caught: "));

  std::vector<MemPoolFixtureEvent> events = PoolEvents();
  events.erase(events.begin(), events.begin() + static_cast<long>(before));
  size_t allocs = 0;
  size_t frees = 0;
  for (const MemPoolFixtureEvent& e : events) {
    (e.kind == kMemPoolFixtureAlloc ? allocs : frees) += 1;
  }
  // The angle is 0 here, so there is no third buffer for the rotation as in
  // PoolBuffersAreGivenBackInOrderBeforeTheDecision.
  EXPECT_EQ(allocs, 2u);  // the model buffer and the RGB buffer
  EXPECT_EQ(frees, allocs);
  QuenorRecDestroy(m_handle);
  m_handle = nullptr;
}

// Files in `dir`; none when it does not exist.
size_t FileCount(const std::filesystem::path& dir) {
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(dir, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

TEST_F(ProcessTest, FrameRefusedBeforeConversionHasItsInputDumpedWhenItsPlanesArePresent) {
  ClassifierFrame scene;
  scene.classes = Classes({{4, 0.9f}});
  Start({scene}, {DetectorFrame{}});
  ASSERT_EQ(SetQuenorRecDumpMask(m_handle, 6), 0);
  const std::filesystem::path inputs = m_dir.path() / "dumpYuvInput";
  const std::filesystem::path models = m_dir.path() / "dumpModelInput";
  struct Case {
    const char* what;
    void (*change)(PkImage&, MetaInfo&);
    size_t inputFiles;
    size_t modelFiles;
  };
  const Case cases[] = {
      {"well-formed", [](PkImage&, MetaInfo&) {}, 1, 1},
      {"angle 45", [](PkImage&, MetaInfo& m) { m.rotationAngle = 45; }, 1, 0},
      {"Y plane too small", [](PkImage& i, MetaInfo&) { i.sizes[0] = 64 * 48 - 1; }, 1, 0},
      {"not a YUV format", [](PkImage& i, MetaInfo&) { i.format = kPkFormatR8G8B8; }, 1, 0},
      {"chroma plane missing", [](PkImage& i, MetaInfo&) { i.planes[1] = nullptr; }, 0, 0},
      {"Y plane missing", [](PkImage& i, MetaInfo&) { i.planes[0] = nullptr; }, 0, 0},
  };
  const PkImage good = m_frame.image;
  const MetaInfo goodMeta = m_meta;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    std::filesystem::remove_all(inputs, ignored);
    std::filesystem::remove_all(models, ignored);
    m_frame.image = good;
    m_meta = goodMeta;
    c.change(m_frame.image, m_meta);
    m_capture.Clear();
    EXPECT_EQ(Process(nullptr), 0);
    EXPECT_EQ(FileCount(inputs), c.inputFiles);
    EXPECT_EQ(FileCount(models), c.modelFiles);
    EXPECT_EQ(m_capture.Contains("processClassifier "), c.modelFiles != 0);
  }
}

TEST_F(ProcessTest, EveryEngineLineNamesTheEngineFile) {
  ClassifierFrame scene;
  scene.classes = Classes({{4, 0.9f}});
  Start({scene}, {DetectorFrame{}});
  Process(nullptr);
  m_frame.image.format = kPkFormatR8G8B8;  // refused before any buffer
  Process(nullptr);
  SetQuenorRecDumpMask(m_handle, 1);
  QuenorRecDeInit(m_handle);
  // Destroyed before the lines are read, so that the destructor's line is among them.
  QuenorRecDestroy(m_handle);
  m_handle = nullptr;

  size_t engineLines = 0;
  for (const LogEntry& e : m_capture.Entries()) {
    if (e.tag != "[dref]") continue;
    // The space before each name matters: " Init() " does not match inside SceneCfgInit() or
    // DeInit().
    for (const char* func : {" QuenorRec() ", " Init() ", " getPlatformInfo() ", " SceneCfgInit() ",
                             " Process() ", " ProcessImg() ", " GenerateScenes() ",
                             " SetDumpMask() ", " DeInit() ", " ~QuenorRec() "}) {
      if (e.text.find(func) == std::string::npos) continue;
      ++engineLines;
      EXPECT_EQ(e.file(), "quenor_rec.cpp") << e.text;
    }
  }
  EXPECT_GT(engineLines, 20u);
  EXPECT_TRUE(m_capture.Contains("quenor_rec.cpp:"));
}

// Index of the first line containing `needle`, or the number of lines.
size_t LineIndex(const std::vector<LogEntry>& lines, const std::string& needle) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].text.find(needle) != std::string::npos) return i;
  }
  return lines.size();
}

TEST_F(ProcessTest, PoolBuffersAreGivenBackInOrderBeforeTheDecision) {
  ASSERT_NO_FATAL_FAILURE(StartOnCountingPool());
  m_meta.rotationAngle = 270;
  const size_t before = PoolEvents().size();
  Process(nullptr);

  std::vector<MemPoolFixtureEvent> events = PoolEvents();
  events.erase(events.begin(), events.begin() + static_cast<long>(before));
  ASSERT_EQ(events.size(), 6u);
  const struct {
    int32_t kind;
    int32_t size;
    const char* tag;
  } expected[] = {{kMemPoolFixtureAlloc, 921600, "dref:quenor_rec:406"},
                  {kMemPoolFixtureAlloc, 64 * 48 * 3, "dref:quenor_rec:286"},
                  {kMemPoolFixtureAlloc, 921600, "dref:quenor_rec:297"}};
  // Event i is an allocation and event 5 - i its release: 0 pairs with 5, 1 with 4 and 2 with 3.
  // The 921600 bytes are 640 * 480 * 3.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].size, expected[i].size) << i;
    EXPECT_STREQ(events[i].tag, expected[i].tag) << i;
    // Given back in the reverse order: rotation, RGB, then the model buffer.
    EXPECT_EQ(events[5 - i].kind, kMemPoolFixtureFree) << i;
    EXPECT_EQ(events[5 - i].ptr, events[i].ptr) << i;
  }
  // The detectors saw the pool buffer's descriptor; the model buffer went back before the
  // decision stages.
  const std::vector<LogEntry> lines = m_capture.Entries();
  const size_t detector = LineIndex(lines, "processDetector format:2 width:480 height:640");
  ASSERT_LT(detector, lines.size());
  EXPECT_EQ(lines[detector].text.find("fd:-1"), std::string::npos) << lines[detector].text;
  // events[0] is the model buffer, the last one given back, so its release ahead of the MetaInfo
  // line means that all three are back by then.
  EXPECT_LT(LineIndex(lines, "free success: ptr: " + PointerText(events[0].ptr)),
            LineIndex(lines, "MetaInfo[rotationAngle:270"));
  QuenorRecDestroy(m_handle);
  m_handle = nullptr;
}

}  // namespace
