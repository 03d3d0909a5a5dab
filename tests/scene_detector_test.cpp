// The scene classifier adapter driven through the stand-in host with scripted model files.
#include "scene_detector.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model_dir.h"
#include "talvek/algo_stand_in.h"
#include "temp_dir.h"
#include "utils/mem_intf.h"

namespace {

using talvek::ClassResult;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Preset for the mask, so that a call which must not write it can be told from one that writes 0.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// Gives each test its own model directory and log capture. Detectors are locals of the test
// bodies, so they are destroyed before these members and their destructor lines still reach the
// capture.
class ScenceDetectorTest : public ::testing::Test {
 protected:
  // The start record for a model directory whose classifier follows `sceneJson`.
  DetectorInitParam Param(const std::string& sceneJson, void* pool = nullptr) {
    // Writes the model files on each call, so a later call in the same test replaces the earlier
    // script. The 2 is the platform number that the log lines show.
    return {WriteModelDir(dir.path(), sceneJson, DetectorScript({})), 2, pool, kAlgoName};
  }

  // Runs one frame on a fresh classifier whose host returns `classes`; returns the mask.
  uint32_t MaskOf(const std::vector<ClassResult>& classes, const std::vector<float>& thresholds) {
    // A started detector answers a further init without taking new thresholds, so each call needs
    // its own object.
    ScenceDetector detector;
    EXPECT_EQ(detector.init(Param(ClassifierScript({{0, 0, classes}})), thresholds), 0);
    std::vector<ClassResult> results;
    uint32_t mask = kUntouched;
    EXPECT_EQ(detector.process(DetectorImage(), results, mask), 0);
    // Results are not filtered: entries with an unknown class id or without a threshold stay in
    // the list.
    EXPECT_EQ(results.size(), classes.size());
    return mask;
  }

  size_t HostCount(const std::string& call) const {
    // Compares whole call names, so "release" does not match a longer name that contains it.
    size_t n = 0;
    for (const std::string& c : HostCalls(log)) n += c == call;
    return n;
  }

  TempDir dir;
  LogCapture log;  // level 0: the library's lines and the host's
};

TEST_F(ScenceDetectorTest, InitStartsHostAsClassifierInCallOrder) {
  int poolMark = 0;
  const DetectorInitParam param = Param(ClassifierScript({}), &poolMark);
  auto detector = std::make_unique<ScenceDetector>();
  ASSERT_EQ(detector->init(param, {0.5f}), 0);

  const std::string modelPath = param.prefixPath + "/model/scene/scene_rgb_cfg.json";
  // The spelling "algoPlatfrom" is the one the library logs; the text is matched as it stands, so
  // both sides must change together.
  EXPECT_EQ(log.FindMessage("init", "modelPath:" + modelPath + " algoPlatfrom:2").size(), 1u);
  EXPECT_EQ(HostLines(log),
            (std::vector<std::string>{
                "setLogLevel category:1 level:0",
                "setMemPool mempoolHandle:" + PointerText(&poolMark) + " ownerName:dref_algo",
                "initClassifier modelPath:" + modelPath + " workDir:" + param.prefixPath +
                    "/. algoPlatform:2 ret:0",
            }));
  log.Clear();
  detector.reset();
  // The release has to come before the deletion, since it is a call on the host object.
  EXPECT_EQ(HostCalls(log), (std::vector<std::string>{"release", "~AlgoInterface"}));
  const auto trace = log.FindMessage("~ScenceDetector", "");
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].prio, ANDROID_LOG_DEBUG);
  // The host object is released and deleted before the trace line.
  EXPECT_EQ(log.Entries().back().text, trace[0].text);
}

TEST_F(ScenceDetectorTest, InitRefusesEmptyPrefixPathWithoutHost) {
  ScenceDetector detector;
  EXPECT_EQ(detector.init(DetectorInitParam{"", 1, nullptr, kAlgoName}, {0.5f}), -1);
  const auto lines = log.FindMessage("init", "prefixPath is invalid");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_INFO);
  // The path is checked before the host is touched, so not even a log level call appears.
  EXPECT_TRUE(HostLines(log).empty());

  std::vector<ClassResult> results;
  uint32_t mask = kUntouched;
  EXPECT_EQ(detector.process(DetectorImage(), results, mask), -1);
  EXPECT_EQ(mask, kUntouched);
  EXPECT_EQ(log.FindMessage("process", "ScenceDetector is not inited!").size(), 1u);
}

TEST_F(ScenceDetectorTest, FailedHostInitReleasesOnceAndDeletesWithoutSecondRelease) {
  auto detector = std::make_unique<ScenceDetector>();
  // The script makes the host's start return 3; the adapter reports any such failure here as -1,
  // and the 3 shows only in the host's line.
  EXPECT_EQ(detector->init(Param(ClassifierScript({}, 3)), {0.5f}), -1);
  const auto failure = log.FindMessage("init", "initClassifier failure!");
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0].prio, ANDROID_LOG_ERROR);
  // The failed start releases the host at once but does not delete it; the deletion waits for the
  // destructor, checked at the end.
  ASSERT_EQ(HostCalls(log),
            (std::vector<std::string>{"setLogLevel", "setMemPool", "initClassifier", "release"}));
  EXPECT_NE(HostLines(log)[2].find(" ret:3"), std::string::npos);

  // Failed: neither process nor deinit reaches the host.
  std::vector<ClassResult> results;
  uint32_t mask = kUntouched;
  EXPECT_EQ(detector->process(DetectorImage(), results, mask), -1);
  EXPECT_EQ(log.FindMessage("process", "ScenceDetector is not inited!").size(), 1u);
  detector->deinit();
  EXPECT_EQ(log.FindMessage("deinit", "ScenceDetector is not inited!").size(), 1u);
  // Still the four calls of the failed start, so the refused process and deinit added none.
  EXPECT_EQ(HostCalls(log).size(), 4u);

  detector.reset();
  EXPECT_EQ(HostCalls(log).back(), "~AlgoInterface");
  EXPECT_EQ(HostCount("release"), 1u);
}

TEST_F(ScenceDetectorTest, SecondInitAnswersAlreadyInitedWithoutHost) {
  ScenceDetector detector;
  const DetectorInitParam param = Param(ClassifierScript({{0, 0, ClassesInOrder({0.9f})}}));
  ASSERT_EQ(detector.init(param, {0.5f}), 0);
  const size_t hostLines = HostLines(log).size();
  // The second start keeps the first thresholds: 0.9 stays above 0.5.
  EXPECT_EQ(detector.init(param, {0.95f}), 0);
  const auto lines = log.FindMessage("init", "already inited");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_INFO);
  EXPECT_EQ(HostLines(log).size(), hostLines);

  std::vector<ClassResult> results;
  uint32_t mask = kUntouched;
  EXPECT_EQ(detector.process(DetectorImage(), results, mask), 0);
  // Had the second init replaced the thresholds, 0.9 > 0.95 would be false and the mask 0.
  EXPECT_EQ(mask, 0x1u);
}

TEST_F(ScenceDetectorTest, PrefixPathEndingInSlashGivesDoubleSlash) {
  DetectorInitParam param = Param(ClassifierScript({}));
  param.prefixPath += "/";
  ScenceDetector detector;
  // An empty threshold list is accepted at init; it only means that no class can set a bit.
  EXPECT_EQ(detector.init(param, {}), 0);
  const std::string modelPath = param.prefixPath + "/model/scene/scene_rgb_cfg.json";
  // The path is joined by plain concatenation, so "dir/" gives "dir//model/scene/...". The work
  // directory keeps the extra slash too.
  EXPECT_NE(modelPath.find("//model/scene/"), std::string::npos);
  EXPECT_EQ(log.FindMessage("init", "modelPath:" + modelPath + " algoPlatfrom:2").size(), 1u);
  EXPECT_EQ(log.Count("initClassifier modelPath:" + modelPath + " workDir:" + param.prefixPath +
                      "/. algoPlatform:2 ret:0"),
            1u);
}

TEST_F(ScenceDetectorTest, HostKeepsTheLogLevelOfInit) {
  const struct {
    int levelAtInit;
    int levelLater;
    bool hostLogs;
  } cases[] = {
      {MQ_LOG_DEBUG, MQ_LOG_ERROR, true},
      {MQ_LOG_INFO, MQ_LOG_VERBOSE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levelAtInit);
    log.Clear();
    // Must precede init, which is where the host receives its level. The later change goes the
    // opposite way in each case, so a host that followed it would log the wrong lines.
    SetMqLogLevel(c.levelAtInit);
    ScenceDetector detector;
    ASSERT_EQ(detector.init(Param(ClassifierScript({})), {}), 0);
    EXPECT_EQ(log.Count("setLogLevel category:1 level:" + std::to_string(c.levelAtInit)),
              c.hostLogs ? 1u : 0u);
    SetMqLogLevel(c.levelLater);
    std::vector<ClassResult> results;
    uint32_t mask = 0;
    ASSERT_EQ(detector.process(DetectorImage(), results, mask), 0);
    EXPECT_EQ(log.Count("processClassifier "), c.hostLogs ? 1u : 0u);
  }
}

TEST_F(ScenceDetectorTest, HandsDetectorImageToHostThenTakesResults) {
  ScenceDetector detector;
  ASSERT_EQ(detector.init(Param(ClassifierScript({{0, 0, ClassesInOrder({0.9f, 0.1f})}})), {}), 0);
  log.Clear();
  std::vector<ClassResult> results;
  uint32_t mask = 0;
  ASSERT_EQ(detector.process(DetectorImage(640, 480, nullptr, 7), results, mask), 0);
  // The stride is 640 x 3 = 1920 bytes and the size 1920 x 480 = 921600. The descriptor 7 reaches
  // the host unchanged.
  EXPECT_EQ(HostLines(log), (std::vector<std::string>{
                                "processClassifier format:2 width:640 height:480 stride:1920 "
                                "size:921600 fd:7 ret:0",
                                "getResultClassifier count:2 ret:0",
                            }));
  EXPECT_EQ(log.FindMessage("process", "").size(), 1u);  // entry trace
}

TEST_F(ScenceDetectorTest, HostFailureEndsProcessWithItsLine) {
  const std::vector<ClassResult> classes = ClassesInOrder({0.9f, 0.9f, 0.9f});
  // Each frame holds the return value of processClassifier, that of getResultClassifier, and the
  // classes. In the first case the results are never fetched, so the list stays empty; in the
  // second the host fills in three before it fails.
  const struct {
    ClassifierFrame frame;
    const char* message;
    std::vector<std::string> calls;
    size_t resultsKept;
  } cases[] = {
      {{2, 0, classes}, "processClassifier failure!", {"processClassifier"}, 0},
      {{0, 5, classes},
       "getResultClassifier failure!",
       {"processClassifier", "getResultClassifier"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScenceDetector detector;
    ASSERT_EQ(detector.init(Param(ClassifierScript({c.frame})), {0.5f, 0.5f, 0.5f}), 0);
    log.Clear();
    std::vector<ClassResult> results;
    uint32_t mask = kUntouched;
    EXPECT_EQ(detector.process(DetectorImage(), results, mask), -1);
    const auto lines = log.FindMessage("process", c.message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
    EXPECT_EQ(HostCalls(log), c.calls);
    // All three probabilities exceed 0.5, so evaluating the results despite the failure would have
    // given 0x7.
    EXPECT_EQ(mask, kUntouched);
    // The list keeps whatever the host put into it.
    EXPECT_EQ(results.size(), c.resultsKept);
    EXPECT_EQ(log.Count("cls["), 0u);
  }
}

TEST_F(ScenceDetectorTest, MaskSetsBitOfEachPositionStrictlyAboveItsClassThreshold) {
  const std::vector<float> half(20, 0.5f);
  std::vector<float> probs(20, 0.1f);
  // Positions 3, 4 and 8 give 0x8 + 0x10 + 0x100 = 0x118.
  std::vector<float> relicNatureNight = probs;
  relicNatureNight[3] = 0.7f;
  relicNatureNight[4] = 0.6f;
  relicNatureNight[8] = 0.9f;
  // 0.5 is not above 0.5, so position 5 stays clear and only position 6 sets its bit, 0x40.
  std::vector<float> equalAndAbove = probs;
  equalAndAbove[5] = 0.5f;
  equalAndAbove[6] = 0.51f;
  // Used with class 8 first and class 0 second. Position 0 compares 0.9 with class 8's 0.5 and
  // sets bit 0; position 1 compares 0.9 with class 0's 0.95 and sets nothing. Taking thresholds by
  // position would give 0x2 instead.
  std::vector<float> firstAboveBoth = half;
  firstAboveBoth[0] = 0.95f;

  // A comparison with NaN is false, so a NaN probability sets no bit. Class id 20 counts once the
  // list has 21 thresholds, while -1 has none. With 18 thresholds, classes 18 and 19 drop out and
  // the low 18 bits remain, 0x3FFFF.
  const struct {
    const char* name;
    std::vector<ClassResult> classes;
    std::vector<float> thresholds;
    uint32_t mask;
  } cases[] = {
      {"relic, nature and night", ClassesInOrder(relicNatureNight), half, 0x118},
      {"equal sets nothing", ClassesInOrder(equalAndAbove), half, 0x40},
      // Bit by position, threshold by class id.
      {"out of class order", {{8, 0.9f}, {0, 0.9f}}, firstAboveBoth, 0x1},
      {"NaN probability", {{0, kNaN}, {1, 0.9f}}, half, 0x2},
      {"ids outside the class list", {{20, 0.9f}, {-1, 0.9f}}, std::vector<float>(21, 0.1f), 0x1},
      {"classes without threshold", ClassesInOrder(std::vector<float>(20, 0.9f)),
       std::vector<float>(18, 0.5f), 0x3FFFF},
      {"no thresholds at all", ClassesInOrder(std::vector<float>(20, 0.9f)), {}, 0},
      {"empty list", {}, half, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MaskOf(c.classes, c.thresholds), c.mask);
  }
}

TEST_F(ScenceDetectorTest, ResultsPastThirtyTwoSetNoBit) {
  // Forty results exceed the 32 bits of the mask, and shifting a 32-bit value by 32 or more is
  // undefined in C++, so positions 32 to 39 must not reach the shift.
  std::vector<float> probs(40, 0.9f);
  const std::vector<float> thresholds(40, 0.5f);
  EXPECT_EQ(MaskOf(ClassesInOrder(probs), thresholds), 0xFFFFFFFFu);
  // Results past the mask are still compared and logged.
  EXPECT_EQ(log.Count("cls[39]    unknown : 0.90 > 0.50 true"), 1u);
  // Leaves only positions 32 to 39 above their thresholds. Shift counts that wrapped round would
  // set bits 0 to 7 and give 0xFF.
  for (size_t i = 0; i < 32; ++i) probs[i] = 0.1f;
  EXPECT_EQ(MaskOf(ClassesInOrder(probs), thresholds), 0u);
}

TEST_F(ScenceDetectorTest, ClassLinesShowIdNameProbabilityAndThreshold) {
  std::vector<float> thresholds(20, 0.5f);
  // The 20 thresholds cover ids 0 to 19, so 20 and -1 have none and their lines show nan in its
  // place. The word "true" follows only when the probability is strictly above.
  MaskOf({{8, 0.9f}, {3, 0.7f}, {4, 0.5f}, {5, kNaN}, {20, 0.9f}, {-1, 0.9f}}, thresholds);
  const std::vector<std::string> expected = {
      "cls[08]      Night : 0.90 > 0.50 true", "cls[03]      Relic : 0.70 > 0.50 true",
      "cls[04]     Nature : 0.50 > 0.50",      "cls[05]       City : nan > 0.50",
      "cls[20]    unknown : 0.90 > nan",       "cls[-1]    unknown : 0.90 > nan",
  };
  std::vector<std::string> lines;
  for (const std::string& m : log.Messages()) {
    if (m.rfind("cls[", 0) == 0) lines.push_back(m);
  }
  // The lines follow the order of the results, not of the class ids, and there is one for each
  // result.
  EXPECT_EQ(lines, expected);
  for (const std::string& line : expected) {
    const auto found = log.FindMessage("process", line);
    ASSERT_EQ(found.size(), 1u) << line;
    EXPECT_EQ(found[0].prio, ANDROID_LOG_DEBUG);
  }
}

TEST_F(ScenceDetectorTest, DeinitReleasesAndDeletesHostOnce) {
  auto detector = std::make_unique<ScenceDetector>();
  detector->deinit();  // New
  const auto notInited = log.FindMessage("deinit", "ScenceDetector is not inited!");
  ASSERT_EQ(notInited.size(), 1u);
  EXPECT_EQ(notInited[0].prio, ANDROID_LOG_ERROR);

  // The refused deinit left the object new, so it can still be started.
  ASSERT_EQ(detector->init(Param(ClassifierScript({})), {}), 0);
  log.Clear();
  detector->deinit();
  EXPECT_EQ(HostCalls(log), (std::vector<std::string>{"release", "~AlgoInterface"}));
  EXPECT_EQ(log.FindMessage("deinit", "").size(), 0u);

  detector->deinit();  // Closed
  const auto again = log.FindMessage("deinit", "ScenceDetector is already de-init.");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].prio, ANDROID_LOG_INFO);
  std::vector<ClassResult> results;
  uint32_t mask = kUntouched;
  EXPECT_EQ(detector->process(DetectorImage(), results, mask), -1);
  EXPECT_EQ(log.FindMessage("process", "ScenceDetector is not inited!").size(), 1u);

  detector.reset();
  // Still the release and deletion made by deinit: the destructor adds only its trace line.
  EXPECT_EQ(HostCalls(log).size(), 2u);
  EXPECT_EQ(log.FindMessage("~ScenceDetector", "").size(), 1u);
}

// No host object for an empty prefixPath: the factory is not called at all (a quiet object made
// and dropped again writes no host line). A start with a model directory then makes exactly one.
TEST_F(ScenceDetectorTest, EmptyPrefixPathCallsNoFactory) {
  const uint64_t before = talvek::createdAlgoInterfaceCount();
  ScenceDetector detector;
  EXPECT_EQ(detector.init(DetectorInitParam{"", 1, nullptr, kAlgoName}, {0.5f}), -1);
  EXPECT_EQ(talvek::createdAlgoInterfaceCount(), before);

  EXPECT_EQ(detector.init(Param(ClassifierScript({})), {0.5f}), 0);
  EXPECT_EQ(talvek::createdAlgoInterfaceCount(), before + 1);
}

}  // namespace
