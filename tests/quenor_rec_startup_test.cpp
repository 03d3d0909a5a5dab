// Start-up and shut-down of the engine over the stand-in algorithm host.
#include <gtest/gtest.h>
#include <sys/system_properties_stub.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "model_dir.h"
#include "nv12_frame.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"
#include "temp_dir.h"
#include "write_file.h"

namespace {

constexpr char kPlatformProperty[] = "ro.pelk.product.platform";

// An engine with a model directory and a configuration in a temporary directory.
class StartUpTest : public ::testing::Test {
 protected:
  // The platform property takes precedence over the name given to the constructor, so one left set
  // by another test would change the outcome here; it is cleared before and after each test.
  void SetUp() override {
    SystemPropertyStubClear();
    m_modelDir = m_dir.path().string();
    WriteModelDir(m_dir.path(), ClassifierScript({}), DetectorScript({}));
    m_defaultCfg = DREF_DEFAULT_CFG_PATH;
    // InitParam holds bare pointers into the two strings, which must therefore be assigned before
    // this line and stay unchanged as long as m_params is in use.
    m_params = {m_defaultCfg.c_str(), nullptr, m_modelDir.c_str()};
  }
  void TearDown() override { SystemPropertyStubClear(); }

  // At level 0 from the start, so the host objects made in a test write their lines too.
  LogCapture m_capture;
  TempDir m_dir;
  std::string m_modelDir;
  std::string m_defaultCfg;
  InitParam m_params{};
};

// A property that is set replaces the constructor's name, even when the name would be supported
// and the property is not. The result is then searched, with case respected, for MTK, which gives
// 2, and after that for SM, which gives 1. Neither one found, or an empty name, is a failure and
// leaves algoPlatform at 0.
TEST_F(StartUpTest, PlatformRule) {
  const struct {
    const char* property;
    const char* created;
    bool ok;
    int32_t algoPlatform;
    const char* platformAfter;
    const char* error;
  } cases[] = {
      {"", "MTK6789", true, 2, "MTK6789", nullptr},
      {"", "SM8650", true, 1, "SM8650", nullptr},
      {"SM8650", "MTK6789", true, 1, "SM8650", nullptr},  // the property replaces the name
      {"", "xSMxMTKx", true, 2, "xSMxMTKx", nullptr},     // both: MTK first
      {"", "mtk_sm", false, 0, "mtk_sm", "productPlatform: mtk_sm not supported"},
      {"Kirin9000", "MTK", false, 0, "Kirin9000", "productPlatform: Kirin9000 not supported"},
      {"", "", false, 0, "", "get platform is failed!"},
  };
  for (const auto& c : cases) {
    SystemPropertyStubClear();
    // An empty table entry means that the property is not set at all, rather than set to an empty
    // text.
    if (c.property[0] != '\0') SystemPropertyStubSet(kPlatformProperty, c.property);
    QuenorRec rec(c.created);
    LogCapture& capture = m_capture;
    capture.Clear();
    int32_t algoPlatform = 0;
    EXPECT_EQ(QuenorRecPeer::getPlatformInfo(rec, algoPlatform), c.ok) << c.created;
    EXPECT_EQ(algoPlatform, c.algoPlatform) << c.created;
    EXPECT_EQ(QuenorRecPeer::platform(rec), c.platformAfter);
    if (c.ok) {
      EXPECT_EQ(capture.Messages().back(), std::string("productPlatform: ") + c.platformAfter +
                                               " algoPlatform:" + std::to_string(c.algoPlatform) +
                                               " ");
    } else {
      ASSERT_FALSE(capture.Entries().empty());
      EXPECT_EQ(capture.Messages().back(), c.error);
      EXPECT_EQ(capture.Entries().back().prio, 6);
    }
    // The engine was never started, so it is marked as shut down before its destructor runs at the
    // end of each round.
    QuenorRecPeer::deinited(rec) = true;
  }
}

TEST_F(StartUpTest, SuccessfulStartKeepsDumpPathAndSwitchesDumpsOff) {
  QuenorRec rec("MTK6789");
  // Switched on beforehand, so that finding them off afterwards proves the start cleared them and
  // does not merely show their defaults.
  QuenorRecPeer::dumpYuvEnable(rec) = true;
  QuenorRecPeer::dumpTxtEnable(rec) = true;
  LogCapture& capture = m_capture;
  capture.Clear();
  rec.Init(&m_params, "/dumps", nullptr);
  EXPECT_TRUE(QuenorRecPeer::inited(rec));
  EXPECT_FALSE(QuenorRecPeer::deinited(rec));
  EXPECT_EQ(QuenorRecPeer::dumpPath(rec), "/dumps");
  EXPECT_FALSE(QuenorRecPeer::dumpTxtEnable(rec));
  EXPECT_FALSE(QuenorRecPeer::dumpYuvEnable(rec));
  EXPECT_FALSE(QuenorRecPeer::dumpModelInputEnable(rec));

  // The four lines follow the order of the start: entry, the warning about the missing pool, the
  // scene detector, then the face detector. The costs vary, so those two lines are matched by
  // their beginning, with rfind at position 0, and by a later fragment.
  const std::vector<std::string> init = capture.MessagesOf("Init");
  ASSERT_EQ(init.size(), 4u);
  EXPECT_EQ(init[0], "");
  EXPECT_EQ(init[1], "mempoolHandle is nullptr");
  EXPECT_EQ(init[2].rfind("ScenceDetector init cost: ", 0), 0u) << init[2];
  EXPECT_NE(init[2].find("ms sceneRet"), std::string::npos);
  EXPECT_EQ(init[3].rfind("FaceDetector cost: ", 0), 0u) << init[3];
  EXPECT_NE(init[3].find("ms faceRet:0"), std::string::npos);
  EXPECT_EQ(capture.Find("mempoolHandle is nullptr")[0].prio, 5);

  // The classifier got the configuration's thresholds, the host the model paths and platform.
  EXPECT_EQ(QuenorRecPeer::classThresholds(rec), QuenorRecPeer::sceneCfg(rec).globalThreshold);
  EXPECT_EQ(
      capture.Count("initClassifier modelPath:" + m_modelDir +
                    "/model/scene/scene_rgb_cfg.json workDir:" + m_modelDir + "/. algoPlatform:2"),
      1u);
  EXPECT_EQ(
      capture.Count("initDetector modelPath:" + m_modelDir +
                    "/model/face/face_rgb_cfg.json workDir:" + m_modelDir + "/. algoPlatform:2"),
      1u);
  // Once for the classifier and once for the detector; a null pool is still passed on to both.
  EXPECT_EQ(
      capture.Count("setMemPool mempoolHandle:" + PointerText(nullptr) + " ownerName:dref_algo"),
      2u);

  // A second start changes nothing, its dump directory included.
  capture.Clear();
  // A different directory is passed so that a start which wrongly went ahead would show up in
  // dumpPath.
  rec.Init(&m_params, "/other", nullptr);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"already inited"});
  EXPECT_EQ(capture.Entries()[0].prio, 4);
  EXPECT_EQ(QuenorRecPeer::dumpPath(rec), "/dumps");
}

// Each failing step ends the start-up and leaves what the steps before it did.
TEST_F(StartUpTest, FailureTable) {
  enum Fault { kNoPlatform, kBadConfig, kSceneInit, kNullModelDir, kFaceInit };
  // The steps run in the order platform, configuration, scene detector, face detector, and the
  // three flags show how far a start came. A detector whose own initialisation fails still exists
  // afterwards, so sceneMade is true for kSceneInit and faceMade for kFaceInit.
  const struct {
    Fault fault;
    const char* lastError;
    bool cfgRead;
    bool sceneMade;
    bool faceMade;
  } cases[] = {
      {kNoPlatform, "get platform is failed!", false, false, false},
      {kBadConfig, "SceneCfg init failure!", false, false, false},
      {kSceneInit, "ScenceDetector init failure!", true, true, false},
      {kNullModelDir, "ScenceDetector init failure!", true, true, false},
      {kFaceInit, "FaceDetector init failure!", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastError);
    TempDir dir;
    // A non-zero second argument, here 3 or 5, makes the scripted host fail that model's
    // initialisation.
    WriteModelDir(dir.path(), ClassifierScript({}, c.fault == kSceneInit ? 3 : 0),
                  DetectorScript({}, c.fault == kFaceInit ? 5 : 0));
    const std::string modelDir = dir.path().string();
    // This file is never written, which is what makes the configuration step fail for kBadConfig.
    const std::string missing = (dir.path() / "missing.json").string();
    InitParam params{c.fault == kBadConfig ? missing.c_str() : m_defaultCfg.c_str(), nullptr,
                     c.fault == kNullModelDir ? nullptr : modelDir.c_str()};
    QuenorRec rec(c.fault == kNoPlatform ? "" : "SM8650");
    // The dump directory is taken over only by a start that succeeds, so this value must survive
    // each of the failures.
    QuenorRecPeer::dumpPath(rec) = "/kept";
    LogCapture& capture = m_capture;
    capture.Clear();
    rec.Init(&params, "/new", nullptr);

    EXPECT_FALSE(QuenorRecPeer::inited(rec));
    EXPECT_FALSE(QuenorRecPeer::deinited(rec));
    EXPECT_EQ(QuenorRecPeer::dumpPath(rec), "/kept");
    // Lines with other tags are left out, and the last error of the engine's own tag has to name
    // the step that ended the start.
    std::vector<LogEntry> errors;
    for (const LogEntry& e : capture.Entries()) {
      if (e.prio == 6 && e.tag == "[dref]") errors.push_back(e);
    }
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().text.find(c.lastError), std::string::npos) << errors.back().text;
    EXPECT_EQ(capture.Count("SceneCfgInit()") != 0, c.fault != kNoPlatform);
    EXPECT_EQ(QuenorRecPeer::cfgVersion(rec) != nullptr && !QuenorRecPeer::cfgVersion(rec)->empty(),
              c.cfgRead);
    // The thresholds are handed over before the classifier is initialised, so they are present
    // even where that initialisation fails.
    EXPECT_EQ(!QuenorRecPeer::classThresholds(rec).empty(), c.sceneMade);
    EXPECT_EQ(QuenorRecPeer::sceneDetector(rec) != nullptr, c.sceneMade);
    EXPECT_EQ(QuenorRecPeer::faceDetector(rec) != nullptr, c.faceMade);
    if (c.fault == kNullModelDir) {
      EXPECT_TRUE(capture.Contains("prefixPath is invalid"));
    }

    // A failed start is not stopped: destruction releases what it built.
    capture.Clear();
    // A failed start sets neither inited nor deinited, so DeInit has nothing to stop and only logs
    // that.
    rec.DeInit();
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"not inited, no need deinit!"});
  }
}

TEST_F(StartUpTest, DeInitReleasesInOrderAndRefusesRepeats) {
  QuenorRec rec("SM8650");
  rec.Init(&m_params, "/dumps", nullptr);
  ASSERT_TRUE(QuenorRecPeer::inited(rec));
  // Set to something other than 0 so that the reset by DeInit can be seen.
  QuenorRecPeer::frameNum(rec) = 41;
  QuenorRecPeer::dumpTxtEnable(rec) = true;

  LogCapture& capture = m_capture;
  capture.Clear();
  rec.DeInit();
  // Reduces the log to its marks in the order they occurred. Each detector first releases its host
  // object, then deletes it, then ends itself; the scene detector goes before the face detector,
  // and the memory pool comes last, after both of its users are gone.
  std::vector<std::string> order;
  for (const LogEntry& e : capture.Entries()) {
    for (const char* mark : {"release ret:", "~AlgoInterface", "~ScenceDetector()",
                             "~FaceDetector()", "MemIntf is not inited!"}) {
      if (e.text.find(mark) != std::string::npos) order.push_back(mark);
    }
  }
  const std::vector<std::string> expected{
      "release ret:",   "~AlgoInterface",  "~ScenceDetector()",     "release ret:",
      "~AlgoInterface", "~FaceDetector()", "MemIntf is not inited!"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(QuenorRecPeer::sceneDetector(rec), nullptr);
  EXPECT_EQ(QuenorRecPeer::faceDetector(rec), nullptr);
  EXPECT_EQ(QuenorRecPeer::frameNum(rec), 0);
  EXPECT_FALSE(QuenorRecPeer::inited(rec));
  EXPECT_TRUE(QuenorRecPeer::deinited(rec));
  EXPECT_FALSE(QuenorRecPeer::dumpTxtEnable(rec));
  EXPECT_EQ(QuenorRecPeer::dumpPath(rec), "/dumps");

  // Stop, failing start, stop: the last stop still answers "already deinited.".
  capture.Clear();
  rec.DeInit();
  // The null model directory makes the scene detector step fail, as in the kNullModelDir case
  // above.
  InitParam bad{m_defaultCfg.c_str(), nullptr, nullptr};
  rec.Init(&bad, "/dumps", nullptr);
  EXPECT_FALSE(QuenorRecPeer::inited(rec));
  capture.Clear();
  rec.DeInit();
  // The failing start left deinited set from the first stop, and DeInit looks at that flag before
  // it looks at inited; otherwise the answer would be "not inited, no need deinit!".
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"already deinited."});
  EXPECT_EQ(capture.Entries()[0].prio, 4);

  // A later start runs the whole road again.
  rec.Init(&m_params, "/dumps", nullptr);
  EXPECT_TRUE(QuenorRecPeer::inited(rec));
}

TEST_F(StartUpTest, ExceptionInsideAStepEndsTheStartUpOnly) {
  TempDir dir;
  const std::string modelDir = WriteModelDir(dir.path(), ThrowingInitModel(), DetectorScript({}));
  const InitParam throwing{m_defaultCfg.c_str(), nullptr, modelDir.c_str()};
  QuenorRec rec("MTK6789");
  // Init catches the exception itself, so a caller sees a failed start only through the state and
  // the log, never as a throw.
  EXPECT_NO_THROW(rec.Init(&throwing, "/dumps", nullptr));
  EXPECT_FALSE(QuenorRecPeer::inited(rec));
  // Still the initial empty path, since "/dumps" would be stored only after a successful start.
  EXPECT_EQ(QuenorRecPeer::dumpPath(rec), "");
  // The error line carries the text of the exception, which names the failing call.
  const auto failed =
      m_capture.FindMessage("Init", "start-up failed: initClassifier: scripted exception");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].prio, 6);
  // The mutex was given back: the next start runs.
  rec.Init(&m_params, "/dumps", nullptr);
  EXPECT_TRUE(QuenorRecPeer::inited(rec));
}

TEST_F(StartUpTest, PoolHandleReachesBothDetectorsUnchanged) {
  // Used merely as an address that can be recognised in the log; its value plays no part.
  int pool = 0;
  QuenorRec rec("MTK6789");
  rec.Init(&m_params, "", &pool);
  EXPECT_TRUE(QuenorRecPeer::inited(rec));
  EXPECT_EQ(
      m_capture.Count("setMemPool mempoolHandle:" + PointerText(&pool) + " ownerName:dref_algo"),
      2u);
  EXPECT_FALSE(m_capture.Contains("mempoolHandle is nullptr"));
}

TEST_F(StartUpTest, DestroyingAStartedEngineShutsItDownFirst) {
  {
    // The inner block ends the engine's life while m_capture lives on, so the lines written by the
    // destructor can still be read afterwards.
    QuenorRec rec("MTK6789");
    rec.Init(&m_params, "", nullptr);
    ASSERT_TRUE(QuenorRecPeer::inited(rec));
    // Cleared as the last step in the block, so that what is counted below stems from the
    // destruction alone.
    m_capture.Clear();
  }
  EXPECT_EQ(m_capture.MessagesOf("~QuenorRec"), std::vector<std::string>{""});
  EXPECT_EQ(m_capture.MessagesOf("DeInit"), std::vector<std::string>{""});
  // One release each for classifier and detector, which shows that the destructor went through the
  // full DeInit.
  EXPECT_EQ(m_capture.Count("release ret:"), 2u);
  EXPECT_TRUE(m_capture.Contains("MemIntf is not inited!"));
}

TEST_F(StartUpTest, FailedStartIsReleasedByTheNextStart) {
  TempDir dir;
  // The classifier starts normally and the detector's initialisation fails with 7, so the failed
  // start leaves one running host object and one that never ran.
  WriteModelDir(dir.path(), ClassifierScript({}), DetectorScript({}, 7));
  const std::string modelDir = dir.path().string();
  InitParam failing{m_defaultCfg.c_str(), nullptr, modelDir.c_str()};
  QuenorRec rec("SM8650");
  rec.Init(&failing, "", nullptr);
  ASSERT_FALSE(QuenorRecPeer::inited(rec));
  LogCapture& capture = m_capture;
  capture.Clear();
  rec.Init(&m_params, "", nullptr);
  EXPECT_TRUE(QuenorRecPeer::inited(rec));
  // The running classifier of the failed start is released once; the failed detector's object
  // is deleted without a second release.
  EXPECT_EQ(capture.Count("release ret:"), 1u);
  // One destruction each for the objects of the failed start; their replacements live until the
  // end of the test and are not counted yet.
  EXPECT_EQ(capture.Count("~ScenceDetector()"), 1u);
  EXPECT_EQ(capture.Count("~FaceDetector()"), 1u);
}

// A host whose release throws, on every path that destroys a host object: the exception is
// logged under the adapter's operation and the object counts as gone.
TEST_F(StartUpTest, HostThrowingOnReleaseNeverEndsTheProcess) {
  const std::string thrown = "release failed: release: scripted exception";
  TempDir dir;

  // Replacement in Init: the face detector fails, so the next start-up replaces the running
  // classifier, whose release throws.
  const std::string faceFails =
      WriteModelDir(dir.path() / "face_fails", ThrowingReleaseModel(), DetectorScript({}, 3));
  const InitParam failing{m_defaultCfg.c_str(), nullptr, faceFails.c_str()};
  {
    QuenorRec rec("MTK6789");
    rec.Init(&failing, "", nullptr);
    ASSERT_FALSE(QuenorRecPeer::inited(rec));
    ASSERT_NE(QuenorRecPeer::sceneDetector(rec), nullptr);
    m_capture.Clear();
    rec.Init(&m_params, "", nullptr);
    EXPECT_TRUE(QuenorRecPeer::inited(rec));
    const auto lines = m_capture.FindMessage("deinit", thrown);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(m_capture.Count("~ScenceDetector()"), 1u);
    // The classifier's object and the failed detector's object are both deleted.
    EXPECT_EQ(m_capture.Count("~AlgoInterface"), 2u);
    EXPECT_FALSE(m_capture.Contains("start-up failed"));
  }

  // DeInit, and the destruction of a started engine: both detectors' releases throw.
  const std::string bothThrow =
      WriteModelDir(dir.path() / "both_throw", ThrowingReleaseModel(), ThrowingReleaseModel());
  const InitParam throwing{m_defaultCfg.c_str(), nullptr, bothThrow.c_str()};
  const struct {
    const char* path;
    bool deInit;  // else the engine is destroyed while started
  } cases[] = {{"DeInit", true}, {"destruction", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto rec = std::make_unique<QuenorRec>("MTK6789");
    rec->Init(&throwing, "", nullptr);
    ASSERT_TRUE(QuenorRecPeer::inited(*rec));
    m_capture.Clear();
    if (c.deInit) {
      rec->DeInit();
      EXPECT_TRUE(QuenorRecPeer::deinited(*rec));
      EXPECT_FALSE(QuenorRecPeer::inited(*rec));
      EXPECT_EQ(QuenorRecPeer::sceneDetector(*rec), nullptr);
      EXPECT_EQ(QuenorRecPeer::faceDetector(*rec), nullptr);
      // The shut-down went on to its last step.
      EXPECT_TRUE(m_capture.Contains("MemIntf is not inited!"));
    }
    rec.reset();
    EXPECT_EQ(m_capture.FindMessage("deinit", thrown).size(), 2u);
    EXPECT_EQ(m_capture.Count("release throws"), 2u);
    EXPECT_EQ(m_capture.Count("~AlgoInterface"), 2u);
    EXPECT_FALSE(m_capture.Contains("shut-down failed"));
  }

  // The same through the exported functions: neither call fails.
  for (const bool deInitFirst : {true, false}) {
    SCOPED_TRACE(deInitFirst ? "QuenorRecDeInit, QuenorRecDestroy" : "QuenorRecDestroy");
    void* handle = nullptr;
    ASSERT_EQ(CreateQuenorRec(&handle, "MTK6789"), 0);
    ASSERT_EQ(QuenorRecInit(handle, &throwing, "", nullptr), 0);
    m_capture.Clear();
    if (deInitFirst) {
      EXPECT_EQ(QuenorRecDeInit(handle), 0);
    }
    EXPECT_EQ(QuenorRecDestroy(handle), 0);
    EXPECT_EQ(m_capture.FindMessage("deinit", thrown).size(), 2u);
    EXPECT_FALSE(m_capture.Contains("exception caught"));
  }
}

// A member of `count` zeros that the readers of both kinds of document pass over: it makes a
// document slow to read without making it large (two bytes a zero).
nlohmann::ordered_json Padding(size_t count) { return std::vector<int>(count, 0); }

// The three start-up durations are whole milliseconds of their steps: none, nor their sum, is
// above the whole call's time in milliseconds rounded up. Each step reads a padded document, so
// that its time in any finer unit would be far above that.
TEST_F(StartUpTest, StartUpDurationsAreMillisecondsWithinTheCall) {
  constexpr size_t kPaddingZeros = 50000;  // 100 kB of JSON per document
  nlohmann::ordered_json cfg;
  {
    std::ifstream in(m_defaultCfg);
    cfg = nlohmann::ordered_json::parse(in);
  }
  cfg["padding"] = Padding(kPaddingZeros);
  const std::string cfgPath = WriteFile(m_dir.path(), "large_cfg.json", cfg.dump());
  const nlohmann::ordered_json model = {
      {"mode", "script"}, {"init", 0}, {"padding", Padding(kPaddingZeros)}};
  WriteModelDir(m_dir.path(), model.dump(), model.dump());
  const InitParam params{cfgPath.c_str(), nullptr, m_modelDir.c_str()};

  QuenorRec rec("MTK6789");
  m_capture.Clear();
  const auto start = std::chrono::steady_clock::now();
  rec.Init(&params, "", nullptr);
  const int64_t callNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  ASSERT_TRUE(QuenorRecPeer::inited(rec));
  const int64_t callMsRoundedUp = (callNs + 999999) / 1000000;

  const struct {
    const char* func;
    const char* line;
  } steps[] = {
      {"SceneCfgInit", R"(ReadSceneDecisionCfg cost: (\d+)ms readCfgRet:0)"},
      {"Init", R"(ScenceDetector init cost: (\d+)ms sceneRet)"},
      {"Init", R"(FaceDetector cost: (\d+)ms faceRet:0)"},
  };
  int64_t sum = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    std::vector<int64_t> figures;
    for (const std::string& message : m_capture.MessagesOf(step.func)) {
      std::smatch m;
      if (std::regex_match(message, m, std::regex(step.line))) figures.push_back(std::stoll(m[1]));
    }
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_LE(figures[0], callMsRoundedUp);
    sum += figures[0];
  }
  EXPECT_LE(sum, callMsRoundedUp);
}

// A thread that learns of a start only through a relaxed flag, which orders nothing, then finds
// the engine initialised as a frame does, with an acquire load of its flag: what the start built
// must be visible from there on. It reads the last of it, the dump directory, before its frames
// run, since a frame's first acquire load of a dump switch would order the start's work by the
// switches' stores instead of the flag's. Under ThreadSanitizer a start that published the flag
// without release ordering is reported here.
TEST_F(StartUpTest, StartIsPublishedToAThreadThatLearnsOfItWithoutOrdering) {
  WriteModelDir(m_dir.path(),
                ClassifierScript({{0, 0, ClassesInOrder(std::vector<float>(20, 0.9f))}}),
                DetectorScript({}));
  LogCapture quiet(MQ_LOG_ERROR);  // no log line between the two threads to order them
  QuenorRec rec("MTK6789");
  std::atomic<bool> started{false};
  bool initedSeen = false;
  std::string dumpPathSeen;
  constexpr uint32_t kUnwritten = 0xFFFFFFFFu;
  uint32_t cots[3] = {kUnwritten, kUnwritten, kUnwritten};

  std::thread frames([&] {
    while (!started.load(std::memory_order_relaxed)) std::this_thread::yield();
    // The relaxed flag may be seen before the engine's own on a weakly ordered machine.
    for (int tries = 0; tries < 1000000 && !initedSeen; ++tries) {
      initedSeen = QuenorRecPeer::inited(rec).load(std::memory_order_acquire);
      if (!initedSeen) std::this_thread::yield();
    }
    if (!initedSeen) return;
    dumpPathSeen = QuenorRecPeer::dumpPath(rec);
    Nv12Frame frame;
    MetaInfo meta{};
    int32_t results[3] = {0, 0, 0};
    for (uint32_t& cot : cots) rec.Process(&frame.image, &meta, results, &cot);
  });
  std::thread starter([&] {
    rec.Init(&m_params, "/dumps", nullptr);
    started.store(true, std::memory_order_relaxed);
  });
  starter.join();
  frames.join();
  ASSERT_TRUE(initedSeen);
  EXPECT_EQ(dumpPathSeen, "/dumps");
  for (uint32_t cot : cots) EXPECT_NE(cot, kUnwritten);
  EXPECT_TRUE(quiet.Entries().empty());
}

}  // namespace
