// The stand-in algorithm host itself: model files, scripted cycling and the call order.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model_dir.h"
#include "quenor_rec_intf.h"
#include "refusing_host.h"
#include "scene_detector.h"
#include "talvek/algo_interface.h"
#include "temp_dir.h"
#include "utils/mem_intf.h"
#include "write_file.h"

namespace {

using talvek::AlgoBBox;
using talvek::AlgoInitParam;
using talvek::AlgoInterface;
using talvek::ClassResult;
using talvek::MemPoolInfo;

// Checks the scripted host that the detector tests rest on, by calling its interface directly. A
// test writes a JSON model, starts a host on it as a classifier or a detector, then processes
// images and fetches results, which come from scripted frames or, in image mode, from a readable
// image. The order is init once, process, fetch once per processed image, release; calls outside
// it must be refused. The last test leaves the fixture aside and goes through ScenceDetector, to
// show that another host library can take over.
class AlgoHostTest : public ::testing::Test {
 protected:
  // A new host object at log level 0, initialised from `json` (written to the temp dir) as a
  // classifier or a detector; `initResult` receives the init result.
  std::unique_ptr<AlgoInterface> Start(bool classifier, const std::string& json, int* initResult) {
    // The file name is the same each time, so a second Start replaces the first script. One test
    // does this while its first host is still in use, which works because a host reads its script
    // during init.
    return StartAt(classifier, WriteFile(dir.path(), "model.json", json), initResult);
  }
  std::unique_ptr<AlgoInterface> StartAt(bool classifier, const std::string& modelPath,
                                         int* initResult) {
    auto algo = talvek::createAlgoInterface();
    // Set before init so that the host's lines about a bad model file are captured.
    algo->setLogLevel(1, MQ_LOG_VERBOSE);
    // `param` ends with this function, so init has to take from it whatever the host needs later.
    const AlgoInitParam param{modelPath, dir.path().string() + "/.", 1, ""};
    *initResult = classifier ? algo->initClassifier(&param) : algo->initDetector(&param);
    // Returned even when init failed, because the tests go on to check that such a host refuses
    // work.
    return algo;
  }

  TempDir dir;
  LogCapture log;
};

TEST_F(AlgoHostTest, InitFailsOnMissingOrMalformedModelFile) {
  // After the absent file come texts that are not strict JSON (empty, cut off, with a comment),
  // then valid JSON with a wrong root, type, value or entry shape. 3000000000 is above the int32
  // maximum of 2147483647, and 1e39 is above the largest float, about 3.4e38. Rows about boxes
  // start a detector, since that is the side that reads them.
  const struct {
    const char* json;  // null: no file
    bool classifier;
  } cases[] = {
      {nullptr, true},
      {"", true},
      {"{", true},
      {"{} // comment", true},
      {"[]", true},
      {R"({"mode": "video"})", true},
      {R"({"mode": 1})", true},
      {R"({"init": "0"})", true},
      {R"({"init": 1.5})", true},
      {R"({"frames": {}})", true},
      {R"({"frames": [1]})", true},
      {R"({"frames": [{"process": "0"}]})", true},
      {R"({"frames": [{"classes": [[1, "x"]]}]})", true},
      {R"({"frames": [{"classes": [[1]]}]})", true},
      {R"({"frames": [{"classes": [[3000000000, 0.5]]}]})", true},
      {R"({"frames": [{"classes": [[1, 1e39]]}]})", true},
      {R"({"frames": [{"boxes": [1]}]})", false},
      {R"({"frames": [{"boxes": [{"w": "3"}]}]})", false},
      {R"({"frames": [{"boxes": [{"batch": -1}]}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json ? c.json : "no file");
    log.Clear();
    // Starts at the success value, so a result that was not written back would fail the check
    // below.
    int init = 0;
    const std::string missing = (dir.path() / "absent.json").string();
    auto algo = c.json ? Start(c.classifier, c.json, &init) : StartAt(true, missing, &init);
    EXPECT_NE(init, 0);
    // One line per refused file, so a single fault is not reported twice.
    EXPECT_EQ(log.Count("model configuration "), 1u);
    PkImage image = DetectorImage();
    // A failed init must also leave the host unable to process images.
    EXPECT_NE(c.classifier ? algo->processClassifier(&image) : algo->processDetector(&image), 0);
  }
}

TEST_F(AlgoHostTest, ScriptedFramesCycleFromImageToImage) {
  int init = -1;
  // Three frames for five images: one that works, one whose fetch answers 4, and one whose
  // processing answers 3. Images four and five must repeat frames one and two.
  auto algo = Start(
      true, ClassifierScript({{0, 0, {{10, 0.1f}}}, {0, 4, {{11, 0.2f}}}, {3, 0, {}}}), &init);
  ASSERT_EQ(init, 0);
  PkImage image = DetectorImage();
  const struct {
    int process;
    int result;
    int32_t firstId;
  } expected[] = {{0, 0, 10}, {0, 4, 11}, {3, 0, -1}, {0, 0, 10}, {0, 4, 11}};
  for (const auto& e : expected) {
    EXPECT_EQ(algo->processClassifier(&image), e.process);
    // There is no result to fetch after a failed process, so the -1 in that row is not compared.
    // The failed frame still uses up its turn: the next image gets id 10 again.
    if (e.process != 0) continue;
    std::vector<ClassResult> results;
    // The fetch that answers 4 still delivers its scripted entry, which is why the size and id are
    // checked in both cases.
    EXPECT_EQ(algo->getResultClassifier(&results), e.result);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].classId, e.firstId);
  }

  auto empty = Start(false, DetectorScript({}), &init);
  ASSERT_EQ(init, 0);
  std::vector<AlgoBBox> boxes;
  EXPECT_EQ(empty->processDetector(&image), 0);
  EXPECT_EQ(empty->getResultDetector(&boxes), 0);
  EXPECT_TRUE(boxes.empty());
}

// The scripts carry every float to the host unchanged, the ends of the float range included.
TEST_F(AlgoHostTest, ScriptedProbabilitiesArriveUnchanged) {
  const float probs[] = {std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::lowest(),
                         std::numeric_limits<float>::denorm_min(),
                         -0.0f,
                         0.1f,
                         std::numeric_limits<float>::quiet_NaN()};
  std::vector<ClassResult> scripted;
  // The id is the list's size before the entry is added, so entries are numbered from 0 in the
  // order of `probs`.
  for (float prob : probs) scripted.push_back({static_cast<int32_t>(scripted.size()), prob});
  int init = -1;
  auto classifier = Start(true, ClassifierScript({{0, 0, scripted}}), &init);
  ASSERT_EQ(init, 0);
  auto detector =
      Start(false, DetectorScript({{0, 0, {Box(kFaceBox, 0, 0, 1, 1, probs[0])}}}), &init);
  ASSERT_EQ(init, 0);

  PkImage image = DetectorImage();
  std::vector<ClassResult> results;
  ASSERT_EQ(classifier->processClassifier(&image), 0);
  ASSERT_EQ(classifier->getResultClassifier(&results), 0);
  ASSERT_EQ(results.size(), std::size(probs));
  for (size_t i = 0; i < results.size(); ++i) {
    // Compares bits rather than values, because NaN is not equal to itself and -0.0f equals 0.0f;
    // == would reject the first and miss a lost sign in the second.
    EXPECT_EQ(std::memcmp(&results[i].prob, &probs[i], sizeof(float)), 0) << "entry " << i;
  }
  std::vector<AlgoBBox> boxes;
  ASSERT_EQ(detector->processDetector(&image), 0);
  ASSERT_EQ(detector->getResultDetector(&boxes), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].prob, probs[0]);
}

TEST_F(AlgoHostTest, RefusesCallsOutOfOrder) {
  PkImage image = DetectorImage();
  std::vector<ClassResult> results;
  // Without init, both processing and fetching must be refused.
  auto fresh = talvek::createAlgoInterface();
  EXPECT_NE(fresh->processClassifier(&image), 0);
  EXPECT_NE(fresh->getResultClassifier(&results), 0);

  int init = -1;
  // The first frame succeeds and the second fails its processing with 2, which gives the test one
  // image of each kind.
  auto algo = Start(true, ClassifierScript({{0, 0, {{1, 0.5f}}}, {2, 0, {}}}), &init);
  ASSERT_EQ(init, 0);
  const AlgoInitParam param{"", "", 1, ""};
  EXPECT_NE(algo->initClassifier(&param), 0);  // one init per object
  EXPECT_NE(algo->getResultClassifier(&results), 0);
  // The refused call must not use up a frame: the next processClassifier still gets the first one
  // and answers 0, not 2.
  EXPECT_NE(algo->processDetector(&image), 0);  // a classifier
  ASSERT_EQ(algo->processClassifier(&image), 0);
  EXPECT_EQ(algo->getResultClassifier(&results), 0);
  EXPECT_NE(algo->getResultClassifier(&results), 0);  // once per processed image
  EXPECT_EQ(algo->processClassifier(&image), 2);
  EXPECT_NE(algo->getResultClassifier(&results), 0);  // the process failed
  // The one entry from the successful fetch is still there, so refused fetches neither cleared nor
  // extended the list.
  EXPECT_EQ(results.size(), 1u);

  // Release is final: each later call is refused, the setters and a second release included.
  EXPECT_EQ(algo->release(), 0);
  const MemPoolInfo pool{nullptr, "dref_algo"};
  EXPECT_NE(algo->processClassifier(&image), 0);
  EXPECT_NE(algo->getResultClassifier(&results), 0);
  EXPECT_NE(algo->setLogLevel(1, 1), 0);
  EXPECT_NE(algo->setMemPool(&pool), 0);
  EXPECT_NE(algo->release(), 0);
  // The second release must not log success as well.
  EXPECT_EQ(log.Count("release ret:0"), 1u);
}

// The pool record must live until the caller's init returns: the init operation reads it again
// and refuses to start when it no longer holds what setMemPool read.
TEST_F(AlgoHostTest, InitReadsThePoolRecordAgain) {
  const std::string path = WriteFile(dir.path(), "model.json", ClassifierScript({}));
  const AlgoInitParam param{path, "", 1, ""};
  int poolMark = 0;
  const struct {
    const char* name;
    void (*change)(MemPoolInfo& pool, void* otherHandle);
    int initResult;
  } cases[] = {
      {"unchanged", [](MemPoolInfo&, void*) {}, 0},
      {"owner changed", [](MemPoolInfo& pool, void*) { pool.ownerName = "gone"; }, -1},
      {"handle changed", [](MemPoolInfo& pool, void* other) { pool.mempoolHandle = other; }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    MemPoolInfo pool{nullptr, "dref_algo"};
    auto algo = talvek::createAlgoInterface();
    EXPECT_EQ(algo->setLogLevel(1, MQ_LOG_VERBOSE), 0);
    EXPECT_EQ(algo->setMemPool(&pool), 0);
    c.change(pool, &poolMark);
    EXPECT_EQ(algo->initClassifier(&param), c.initResult);
    EXPECT_EQ(log.Count("initClassifier mempool record changed since setMemPool"),
              c.initResult == 0 ? 0u : 1u);
  }
}

TEST_F(AlgoHostTest, QuietUnlessLevelIsAtMostDebug) {
  const std::string path = WriteFile(dir.path(), "model.json", ClassifierScript({}));
  const AlgoInitParam param{path, "", 1, ""};
  const MemPoolInfo pool{nullptr, "dref_algo"};
  {
    auto algo = talvek::createAlgoInterface();
    // Called while no level has been set, so the check below also covers the default level, which
    // must be quiet.
    EXPECT_EQ(algo->setMemPool(&pool), 0);  // before setLogLevel
    EXPECT_EQ(algo->setLogLevel(1, MQ_LOG_INFO), 0);
    EXPECT_EQ(algo->initClassifier(&param), 0);
  }
  // The object was destroyed at the end of its scope, so this includes the destructor's line.
  EXPECT_TRUE(HostLines(log).empty());
  {
    auto algo = talvek::createAlgoInterface();
    // The new level applies to this very call, which is why setLogLevel heads the list below.
    EXPECT_EQ(algo->setLogLevel(1, MQ_LOG_DEBUG), 0);
    EXPECT_EQ(algo->initClassifier(&param), 0);
  }
  // The object was destroyed without a release, and the destructor does not log one on its own.
  EXPECT_EQ(HostCalls(log),
            (std::vector<std::string>{"setLogLevel", "initClassifier", "~AlgoInterface"}));
}

TEST_F(AlgoHostTest, ImageModeRefusesRecordsItCannotRead) {
  // 8 x 4 pixels of 3 bytes make 96 bytes, with at least 24 to a row.
  std::vector<uint8_t> pixels(8 * 4 * 3, 128);
  const PkImage good = DetectorImage(8, 4, pixels.data());
  // Each copy spoils one field of the good record and shares its pixel buffer. The stride of 23
  // and the size of 95 are one byte short, so they test the limits themselves.
  PkImage nv21 = good;
  nv21.format = kPkFormatNV21;
  PkImage noPlane = good;
  noPlane.planes[0] = nullptr;
  PkImage narrowStride = good;
  narrowStride.strides[0] = 8 * 3 - 1;
  PkImage shortPlane = good;
  shortPlane.sizes[0] = 8 * 4 * 3 - 1;
  PkImage empty = good;
  empty.height = 0;
  for (const PkImage* image : {&nv21, &noPlane, &narrowStride, &shortPlane, &empty}) {
    for (bool classifier : {true, false}) {
      int init = -1;
      // A new host for each record and kind, so that one refusal cannot influence the next.
      auto algo = Start(classifier, ImageModeModel(), &init);
      ASSERT_EQ(init, 0);
      EXPECT_NE(classifier ? algo->processClassifier(image) : algo->processDetector(image), 0);
    }
  }
  int init = -1;
  auto algo = Start(true, ImageModeModel(), &init);
  // The unspoiled record must pass, which shows that the refusals above come from the changed
  // field and not from the model or the buffer.
  ASSERT_EQ(algo->processClassifier(&good), 0);
  std::vector<ClassResult> results;
  ASSERT_EQ(algo->getResultClassifier(&results), 0);
  ASSERT_EQ(results.size(), 20u);
  // Image mode answers with 20 classes whose ids run from 0 to 19 in list order.
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].classId, int32_t(i));
}

// Runs with LD_LIBRARY_PATH on the folder of another host build that refuses every operation.
TEST(AlgoHostOnLibraryPath, AnotherHostBuildTakesThePlaceOfTheLinkedOne) {
  LogCapture log;
  TempDir dir;
  ScenceDetector detector;
  const DetectorInitParam param{WriteModelDir(dir.path(), ClassifierScript({}), DetectorScript({})),
                                1, nullptr, kAlgoName};
  // The files written above are valid, so this failure comes from the host that was loaded and not
  // from the model.
  EXPECT_EQ(detector.init(param, {}), -1);
  EXPECT_EQ(log.FindMessage("init", "initClassifier failure!").size(), 1u);
  // The scripted host logs its calls during a detector's init, so an empty list shows that it was
  // not the one in use.
  EXPECT_TRUE(HostLines(log).empty());
  // Asks the loaded library directly. The fixed answer identifies the refusing build, where the
  // scripted host would give its own code.
  EXPECT_EQ(talvek::createAlgoInterface()->release(), kRefusingHostAnswer);
}

}  // namespace
