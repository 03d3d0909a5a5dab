// The face-and-body detector adapter driven through the stand-in host with scripted boxes.
#include "face_detector.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model_dir.h"
#include "talvek/algo_stand_in.h"
#include "temp_dir.h"
#include "utils/mem_intf.h"

namespace {

using talvek::AlgoBBox;

// Drives FaceDetector against a host that plays back scripted boxes, and checks return codes, the
// portrait verdict and the captured log lines together. Data flows from a script through a model
// directory written under `dir`, into init, then out of process as boxes, a verdict and a counts
// line. The tests share `log` between their steps and clear it before a step whose lines or host
// calls they want to count alone. Detectors are locals of each test, so their destructors run
// while the fixture's members still exist.
class FaceDetectorTest : public ::testing::Test {
 protected:
  // The start record for a model directory whose detector follows `faceJson`.
  DetectorInitParam Param(const std::string& faceJson, void* pool = nullptr) {
    // The classifier script is empty because this detector loads model/face/face_rgb_cfg.json.
    // Repeated calls write into the same `dir`, and the portrait table relies on the latest script
    // being the one a new detector reads.
    return {WriteModelDir(dir.path(), ClassifierScript({}), faceJson), 1, pool, kAlgoName};
  }

  // Runs one 640 x 480 frame on a fresh detector whose host returns `boxes`; returns the
  // verdict and leaves the detector's lines in `log`.
  bool PortraitOf(const std::vector<AlgoBBox>& boxes) {
    FaceDetector detector;
    // EXPECT is used rather than ASSERT because a failing ASSERT returns void, which does not
    // compile in a function returning bool.
    EXPECT_EQ(detector.init(Param(DetectorScript({{0, 0, boxes}}))), 0);
    std::vector<AlgoBBox> got;
    // With no boxes it starts true and must come back false. With boxes it starts false, so a true
    // verdict has to be written by process.
    bool portrait = !boxes.empty();  // the opposite of the empty answer
    EXPECT_EQ(detector.process(DetectorImage(640, 480), got, portrait), 0);
    // Boxes come back whether or not they count towards the verdict; one of bbox_class 2 is still
    // returned.
    EXPECT_EQ(got.size(), boxes.size());
    return portrait;
  }

  TempDir dir;
  LogCapture log;  // level 0: the library's lines and the host's
};

// The counts line of a frame.
std::string Verdict(int portrait, int bodies, int faces, int largeBodies, int largeFaces) {
  // The tests compare this text with the library's line, so wording, order and spacing must follow
  // it. The leading "isPortrait = 1" is also what the portrait table tests as a prefix.
  return "isPortrait = " + std::to_string(portrait) + ", bodyNum: " + std::to_string(bodies) +
         ", faceNum: " + std::to_string(faces) + ", mSizeBodyNum: " + std::to_string(largeBodies) +
         ", mSizeFaceNum: " + std::to_string(largeFaces);
}

std::vector<AlgoBBox> Repeat(size_t n, const AlgoBBox& box) {
  return std::vector<AlgoBBox>(n, box);
}

std::vector<AlgoBBox> Join(std::vector<AlgoBBox> a, const std::vector<AlgoBBox>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The rows fix both sides of each limit. The frame has 307200 pixels: a body is large above a
// tenth, 30720 (192 x 160 is equal and fails, 200 x 160 = 32000 passes), and a face above a 300th,
// 1024 (32 x 32 is equal and fails, 33 x 32 = 1056 passes). With nothing large, faces must reach
// 0.6 of the bodies: 3 of 5 passes, 2 of 4 falls short of 2.4. Zero faces and zero bodies give no
// portrait.
TEST_F(FaceDetectorTest, PortraitRuleOnA640By480Input) {
  // 100 and 400 pixels are far below the limits for a large face and a large body, so rows built
  // from these two are decided by the count ratio alone.
  const AlgoBBox smallFace = Box(kFaceBox, 0, 0, 10, 10);
  const AlgoBBox smallBody = Box(kBodyBox, 0, 0, 20, 20);
  // The large-face rows add two small bodies so that the ratio fails (1 is below 1.2) and size
  // alone can turn the verdict. 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits; INT32_MAX
  // squared still fits in a signed 64-bit value.
  const struct {
    const char* name;
    std::vector<AlgoBBox> boxes;
    std::string verdict;
  } cases[] = {
      {"no boxes", {}, Verdict(0, 0, 0, 0, 0)},
      {"one small face", {smallFace}, Verdict(1, 0, 1, 0, 0)},
      {"one face, two bodies", Join({smallFace}, Repeat(2, smallBody)), Verdict(0, 2, 1, 0, 0)},
      // 5 x 0.6f is exactly 3.0f in single precision.
      {"three faces, five bodies", Join(Repeat(3, smallFace), Repeat(5, smallBody)),
       Verdict(1, 5, 3, 0, 0)},
      {"two faces, four bodies", Join(Repeat(2, smallFace), Repeat(4, smallBody)),
       Verdict(0, 4, 2, 0, 0)},
      {"200 x 160 body", {Box(kBodyBox, 0, 0, 200, 160)}, Verdict(1, 1, 0, 1, 0)},
      {"192 x 160 body is a tenth", {Box(kBodyBox, 0, 0, 192, 160)}, Verdict(0, 1, 0, 0, 0)},
      {"32 x 32 face is not large", Join({Box(kFaceBox, 0, 0, 32, 32)}, Repeat(2, smallBody)),
       Verdict(0, 2, 1, 0, 0)},
      {"33 x 32 face is large", Join({Box(kFaceBox, 0, 0, 33, 32)}, Repeat(2, smallBody)),
       Verdict(1, 2, 1, 0, 1)},
      {"bbox_class 2 counts nowhere", {Box(2, 0, 0, 640, 480)}, Verdict(0, 0, 0, 0, 0)},
      // Areas beyond 32 bits still count as large.
      {"65536 x 65536 body", {Box(kBodyBox, 0, 0, 65536, 65536)}, Verdict(1, 1, 0, 1, 0)},
      {"largest face", Join({Box(kFaceBox, 0, 0, INT32_MAX, INT32_MAX)}, Repeat(2, smallBody)),
       Verdict(1, 2, 1, 0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows expect the same verdict text, for example "one face, two bodies" and "32 x 32
    // face is not large". Without the clear, the later row would find two lines instead of one.
    log.Clear();
    const bool portrait = PortraitOf(c.boxes);
    // rfind with position 0 can match at the start alone, so this is a prefix test. It ties the
    // returned flag to the logged one.
    EXPECT_EQ(portrait, c.verdict.rfind("isPortrait = 1", 0) == 0);
    const auto lines = log.FindMessage("process", c.verdict);
    // ASSERT stops here on an empty result, which the next line would otherwise index.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_DEBUG);
    // The two factors are the divisors of the frame area. bboxSize counts boxes of whatever class,
    // so the bbox_class 2 row logs 1 here while its verdict counts nothing.
    EXPECT_EQ(log.FindMessage("process", "faceDetector FACTOR[PORTRAIT:10 FACE:300] bboxSize:" +
                                             std::to_string(c.boxes.size()))
                  .size(),
              1u);
  }
}

TEST_F(FaceDetectorTest, LogsFirstFiveBoxesAndCountsAll) {
  std::vector<AlgoBBox> boxes;
  // After the size come probability, id and batch. Each box covers 30 x 40 = 1200 pixels, above
  // the 1024 limit, so each face is also a large face.
  for (int i = 0; i < 7; ++i) boxes.push_back(Box(kFaceBox, 10 * i, 20, 30, 40, 0.9f, i, 2));
  // Takes one box out of the face count but not out of the box lines, leaving 6 faces of 7 boxes.
  boxes[1].bbox_class = 2;
  PortraitOf(boxes);
  std::vector<std::string> boxLines;
  for (const std::string& m : log.Messages()) {
    if (m.rfind("AlgoBBox[", 0) == 0) boxLines.push_back(m);
  }
  ASSERT_EQ(boxLines.size(), 5u);
  // The index is padded to two characters and the coordinates to four, left-aligned, so the spaces
  // inside the brackets are part of the match.
  EXPECT_EQ(
      boxLines[0],
      "AlgoBBox[0 ][id:0 prob:0.900000 bbox_class:1 batch:2 box[x:0    y:20   w:30   h:40  ]]");
  EXPECT_EQ(
      boxLines[1],
      "AlgoBBox[1 ][id:1 prob:0.900000 bbox_class:2 batch:2 box[x:10   y:20   w:30   h:40  ]]");
  EXPECT_EQ(
      boxLines[4],
      "AlgoBBox[4 ][id:4 prob:0.900000 bbox_class:1 batch:2 box[x:40   y:20   w:30   h:40  ]]");
  // Six faces are counted although five box lines were printed, so the counting must run past the
  // logging limit.
  EXPECT_EQ(log.FindMessage("process", Verdict(1, 0, 6, 0, 6)).size(), 1u);
}

TEST_F(FaceDetectorTest, InitStartsHostAsDetectorInCallOrder) {
  // Its address serves as a recognisable pool handle, which is looked for in the host's setMemPool
  // line.
  int poolMark = 0;
  const DetectorInitParam param = Param(DetectorScript({}), &poolMark);
  // Held by pointer so that the test can destroy it midway and still read what the destructor
  // logged.
  auto detector = std::make_unique<FaceDetector>();
  ASSERT_EQ(detector->init(param), 0);
  const std::string modelPath = param.prefixPath + "/model/face/face_rgb_cfg.json";
  EXPECT_EQ(log.FindMessage("init", "modelPath:" + modelPath + " algoPlatfrom:1").size(), 1u);
  // Comparing the whole list fixes the order and also rules out extra host calls: log level first,
  // then memory pool, then init.
  EXPECT_EQ(HostLines(log),
            (std::vector<std::string>{
                "setLogLevel category:1 level:0",
                "setMemPool mempoolHandle:" + PointerText(&poolMark) + " ownerName:dref_algo",
                "initDetector modelPath:" + modelPath + " workDir:" + param.prefixPath +
                    "/. algoPlatform:1 ret:0",
            }));
  log.Clear();
  std::vector<AlgoBBox> boxes;
  bool portrait = true;
  // A script without frames succeeds with no boxes. The stride is 640 x 3 = 1920 bytes and the
  // size 1920 x 480 = 921600; the descriptor 9 must reach the host unchanged.
  ASSERT_EQ(detector->process(DetectorImage(640, 480, nullptr, 9), boxes, portrait), 0);
  EXPECT_FALSE(portrait);
  EXPECT_EQ(HostLines(log), (std::vector<std::string>{
                                "processDetector format:2 width:640 height:480 stride:1920 "
                                "size:921600 fd:9 ret:0",
                                "getResultDetector count:0 ret:0",
                            }));
  EXPECT_EQ(log.Count("AlgoBBox["), 0u);
  log.Clear();
  detector.reset();
  // Destroying an initialised detector without deinit must still release the host before deleting
  // it.
  EXPECT_EQ(HostCalls(log), (std::vector<std::string>{"release", "~AlgoInterface"}));
  const auto trace = log.FindMessage("~FaceDetector", "");
  ASSERT_EQ(trace.size(), 1u);
  // The host object is released and deleted before the trace line.
  EXPECT_EQ(log.Entries().back().text, trace[0].text);
}

// The prefix is joined as it stands, without normalising: "p/" becomes "p//model/face/..." and the
// work directory "p//.". Init still succeeds because repeated slashes in a path count as one.
TEST_F(FaceDetectorTest, PrefixPathEndingInSlashGivesDoubleSlash) {
  DetectorInitParam param = Param(DetectorScript({}));
  param.prefixPath += "/";
  FaceDetector detector;
  EXPECT_EQ(detector.init(param), 0);
  EXPECT_EQ(log.FindMessage("init", "modelPath:" + param.prefixPath +
                                        "/model/face/face_rgb_cfg.json algoPlatfrom:1")
                .size(),
            1u);
  EXPECT_EQ(log.Count("//model/face/face_rgb_cfg.json workDir:" + param.prefixPath + "/."), 1u);
}

TEST_F(FaceDetectorTest, InitFailures) {
  {
    FaceDetector detector;
    EXPECT_EQ(detector.init(DetectorInitParam{"", 1, nullptr, kAlgoName}), -1);
    const auto lines = log.FindMessage("init", "prefixPath is invalid");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_INFO);
    // An empty prefix is refused before the host is touched, so not even a log level call appears.
    EXPECT_TRUE(HostLines(log).empty());
  }
  log.Clear();
  auto detector = std::make_unique<FaceDetector>();
  // The 7 is the scripted init answer; the detector turns the host's code into its own -1.
  EXPECT_EQ(detector->init(Param(DetectorScript({}, 7))), -1);
  const auto failure = log.FindMessage("init", "initDetector failure!");
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0].prio, ANDROID_LOG_ERROR);
  // A failed init releases the host at once but keeps the object, so no destructor line appears
  // yet.
  EXPECT_EQ(HostCalls(log),
            (std::vector<std::string>{"setLogLevel", "setMemPool", "initDetector", "release"}));
  std::vector<AlgoBBox> boxes;
  bool portrait = false;
  EXPECT_EQ(detector->process(DetectorImage(), boxes, portrait), -1);
  EXPECT_EQ(log.FindMessage("process", "FaceDetector is not inited!").size(), 1u);
  detector.reset();
  // The log was not cleared, so the list still starts at init. The single "release" shows that the
  // destructor deletes the host without releasing it again.
  EXPECT_EQ(HostCalls(log), (std::vector<std::string>{"setLogLevel", "setMemPool", "initDetector",
                                                      "release", "~AlgoInterface"}));
}

// A repeated init reports success and keeps the running host; creating another would show up as
// host lines after the clear.
TEST_F(FaceDetectorTest, SecondInitAnswersAlreadyInitedWithoutHost) {
  FaceDetector detector;
  const DetectorInitParam param = Param(DetectorScript({}));
  ASSERT_EQ(detector.init(param), 0);
  log.Clear();
  EXPECT_EQ(detector.init(param), 0);
  const auto lines = log.FindMessage("init", "already inited");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, ANDROID_LOG_INFO);
  EXPECT_TRUE(HostLines(log).empty());
}

TEST_F(FaceDetectorTest, HostFailureEndsProcessWithItsLine) {
  const std::vector<AlgoBBox> boxes = {Box(kBodyBox, 0, 0, 640, 480)};
  // The first two numbers of a frame are the host's answers to processDetector and
  // getResultDetector. When the first call fails, the second must not be made, which `calls`
  // checks.
  const struct {
    DetectorFrame frame;
    const char* message;
    std::vector<std::string> calls;
  } cases[] = {
      {{4, 0, boxes}, "processDetector failure!", {"processDetector"}},
      {{0, 6, boxes}, "getResultDetector failure!", {"processDetector", "getResultDetector"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FaceDetector detector;
    ASSERT_EQ(detector.init(Param(DetectorScript({c.frame}))), 0);
    log.Clear();
    std::vector<AlgoBBox> got;
    bool portrait = false;
    EXPECT_EQ(detector.process(DetectorImage(), got, portrait), -1);
    const auto lines = log.FindMessage("process", c.message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, ANDROID_LOG_ERROR);
    EXPECT_EQ(HostCalls(log), c.calls);
    // The factor line belongs to a judged frame, so a failed one must end before it, even though
    // the scripted box fills the frame.
    EXPECT_EQ(log.Count("faceDetector FACTOR"), 0u);
  }
}

TEST_F(FaceDetectorTest, DeinitReleasesAndDeletesHostOnce) {
  auto detector = std::make_unique<FaceDetector>();
  // On a detector without init this logs an error and leaves it usable: the init below still
  // succeeds.
  detector->deinit();  // New
  const auto notInited = log.FindMessage("deinit", "FaceDetector is not inited!");
  ASSERT_EQ(notInited.size(), 1u);
  EXPECT_EQ(notInited[0].prio, ANDROID_LOG_ERROR);

  ASSERT_EQ(detector->init(Param(DetectorScript({}))), 0);
  log.Clear();
  detector->deinit();
  EXPECT_EQ(HostCalls(log), (std::vector<std::string>{"release", "~AlgoInterface"}));

  detector->deinit();  // Closed
  const auto again = log.FindMessage("deinit", "FaceDetector is already de-init.");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].prio, ANDROID_LOG_INFO);
  std::vector<AlgoBBox> boxes;
  bool portrait = false;
  EXPECT_EQ(detector->process(DetectorImage(), boxes, portrait), -1);
  EXPECT_EQ(log.FindMessage("process", "FaceDetector is not inited!").size(), 1u);
  detector.reset();
  // Still the two calls from the first deinit, as neither the second deinit nor the destructor may
  // touch the host again.
  EXPECT_EQ(HostCalls(log).size(), 2u);
  EXPECT_EQ(log.FindMessage("~FaceDetector", "").size(), 1u);
}

// No host object for an empty prefixPath: the factory is not called at all (a quiet object made
// and dropped again writes no host line). A start with a model directory then makes exactly one.
TEST_F(FaceDetectorTest, EmptyPrefixPathCallsNoFactory) {
  const uint64_t before = talvek::createdAlgoInterfaceCount();
  FaceDetector detector;
  EXPECT_EQ(detector.init(DetectorInitParam{"", 1, nullptr, kAlgoName}), -1);
  EXPECT_EQ(talvek::createdAlgoInterfaceCount(), before);

  EXPECT_EQ(detector.init(Param(DetectorScript({}))), 0);
  EXPECT_EQ(talvek::createdAlgoInterfaceCount(), before + 1);
}

}  // namespace
