// Dump switches, the dump text files and the per-frame text record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model_dir.h"
#include "nv12_frame.h"
#include "quenor_rec.h"
#include "quenor_rec_intf.h"
#include "quenor_rec_peer.h"
#include "quenor_rec_registry.h"
#include "temp_dir.h"
#include "write_file.h"

namespace {

namespace fs = std::filesystem;

// The names combine the string that Start passes to CreateQuenorRec with the version that also
// appears in the version log line.
constexpr char kResultsName[] = "dref_results_MTK6789_v1.0.12.txt";
constexpr char kCheckName[] = "dref_check_decision_scenes_MTK6789_v1.0.12.txt";

// 18 class thresholds (classes 18 and 19 have none); SceneryNature has a policy of one style,
// so a frame takes slot 0 from SetA and slots 1 and 2 from SetB.
std::string Config(const std::string& extraLandscape = "") {
  // The extra text is pasted in front of SceneryNature, so it has to end with a comma, and its
  // entries are tried first. SceneryNature requires 16, the bit of class 4, and forbids nothing.
  return R"({
  "version": "1.0.0",
  "thresholds": {"GLOBAL_THRESHOLD": [0.6, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5,
                                      0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5]},
  "decisionTree": {"portrait": [],
                   "landscape": [)" +
         extraLandscape + R"({"SceneryNature": [[16, 0]]}]},
  "policy": {"SceneryNature": ["island"], "Pet": ["meng_he", "island"]},
  "fullVFX": {"island": true, "water_village": true, "nature": true}
})";
}

std::vector<talvek::ClassResult> Classes(std::vector<talvek::ClassResult> high) {
  std::vector<talvek::ClassResult> rows;
  for (int32_t i = 0; i < 20; ++i) rows.push_back({i, 0.1f});
  // Each given score replaces the row of its class; the others stay at 0.1, below the thresholds
  // in Config.
  for (const talvek::ClassResult& h : high) rows[static_cast<size_t>(h.classId)].prob = h.prob;
  return rows;
}

std::vector<std::string> ReadLines(const fs::path& path) {
  // A file that does not exist yields an empty list, since the first getline fails at once.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DumpTest : public ::testing::Test {
 protected:
  void Start(const std::vector<ClassifierFrame>& scene, const std::vector<DetectorFrame>& face,
             const std::string& config = Config(), std::string dumpDir = "") {
    WriteModelDir(m_dir.path(), ClassifierScript(scene), DetectorScript(face));
    m_cfg = WriteFile(m_dir.path(), "cfg.json", config);
    m_modelDir = m_dir.path().string();
    m_dumpDir = dumpDir.empty() ? m_dir.path().string() : dumpDir;
    ASSERT_EQ(CreateQuenorRec(&m_handle, "MTK6789"), 0);
    Restart();
  }
  void Restart() {
    const InitParam params{m_cfg.c_str(), nullptr, m_modelDir.c_str()};
    QuenorRecInit(m_handle, &params, m_dumpDir.c_str(), nullptr);
    ASSERT_TRUE(QuenorRecPeer::inited(engine()));
  }
  void TearDown() override {
    if (m_handle != nullptr) QuenorRecDestroy(m_handle);
  }
  QuenorRec& engine() { return *FindEngine(m_handle); }
  void Frame(uint32_t* cot = nullptr) {
    QuenorRecProcess(m_handle, &m_frame.image, &m_meta, m_results, cot);
  }
  std::vector<std::string> Results() { return ReadLines(m_dir.path() / kResultsName); }
  std::vector<std::string> Checks() { return ReadLines(m_dir.path() / kCheckName); }
  // Switches the text dump on and runs two frames of an engine started at frame 0, which must
  // each end before the detection block: each writes its frame header alone.
  void ExpectTwoHeaderOnlyRecords() {
    SetQuenorRecDumpMask(m_handle, 1);
    const size_t before = Results().size();
    Frame();
    Frame();
    const std::vector<std::string> after = Results();
    ASSERT_EQ(after.size(), before + 6);
    for (size_t frame = 0; frame < 2; ++frame) {
      const size_t at = before + 3 * frame;
      EXPECT_EQ(after[at], "====================");
      EXPECT_EQ(after[at + 1], "frameNum:" + std::to_string(frame + 1));
      EXPECT_EQ(after[at + 2].rfind("curTime:", 0), 0u) << after[at + 2];
    }
  }

  LogCapture m_capture;
  TempDir m_dir;
  std::string m_cfg, m_modelDir, m_dumpDir;
  void* m_handle = nullptr;
  Nv12Frame m_frame{64, 48, 90};
  MetaInfo m_meta{};
  int32_t m_results[3] = {0, 0, 0};
};

TEST_F(DumpTest, MaskCases) {
  Start({ClassifierFrame{}}, {DetectorFrame{}});
  QuenorRec& rec = engine();
  const std::string pathLine = "m_dumpPath:" + m_dumpDir + " dumpMask:0x";
  struct Switches {
    bool txt, yuv, model;
  };
  // Reads the three switches afresh at each call, so a result describes the moment after the
  // latest mask.
  const auto switches = [&] {
    return Switches{QuenorRecPeer::dumpTxtEnable(rec), QuenorRecPeer::dumpYuvEnable(rec),
                    QuenorRecPeer::dumpModelInputEnable(rec)};
  };

  // 3: the version line, both files opened, then the state line.
  m_capture.Clear();
  // The mask is a sum of switches: 1 for text, 2 for the input image, 4 for the model input. Here
  // 3 turns on the first two.
  EXPECT_EQ(SetQuenorRecDumpMask(m_handle, 3), 0);
  std::vector<std::string> m = m_capture.Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], pathLine + "3 ");
  // rfind with position 0 tests whether the line begins with this text; the rest of the version
  // line is left open.
  EXPECT_EQ(m[1].rfind("libdref_v1.0.12: ", 0), 0u);
  EXPECT_EQ(m[2], "m_dumpTxtEnable:1 m_dumpYuvEnable:1 m_dumpModelInputEnable:0");
  // Both files exist as soon as the text switch is set, before any frame has been processed.
  EXPECT_TRUE(fs::exists(m_dir.path() / kResultsName));
  EXPECT_TRUE(fs::exists(m_dir.path() / kCheckName));

  // The text bit again: the files are not opened again.
  m_capture.Clear();
  SetQuenorRecDumpMask(m_handle, 5);
  EXPECT_EQ(m_capture.Messages(),
            (std::vector<std::string>{
                pathLine + "5 ", "m_dumpTxtEnable:1 m_dumpYuvEnable:0 m_dumpModelInputEnable:1"}));

  // 0 switches all off without a warning or a state line; 8 and all bits warn.
  const struct {
    uint32_t mask;
    bool warns;
  } refused[] = {{0, false}, {8, true}, {0xFFFFFFFFu, true}, {9, true}};
  // A single unknown bit rejects the whole mask: 9 contains the valid text bit 1 but also 8, and
  // leaves everything off. Mask 0 is a regular request to switch off and gives no warning.
  for (const auto& c : refused) {
    // Text and image dumps are forced on before each mask, so finding them off shows that the call
    // itself cleared them.
    QuenorRecPeer::dumpTxtEnable(rec) = true;
    QuenorRecPeer::dumpYuvEnable(rec) = true;
    m_capture.Clear();
    SetQuenorRecDumpMask(m_handle, c.mask);
    const Switches s = switches();
    EXPECT_FALSE(s.txt || s.yuv || s.model) << c.mask;
    EXPECT_EQ(m_capture.Entries().size(), c.warns ? 2u : 1u) << c.mask;
    EXPECT_EQ(m_capture.Contains("dumpPath or dumpMask is invalid"), c.warns) << c.mask;
  }
}

// The platform name is part of both file names with every '/' made '_', so that no name leads
// out of the dump directory, even where the folders it names exist.
TEST(DumpFileNames, PlatformNameNeverLeavesTheDumpDirectory) {
  const struct {
    const char* platform;
    const char* inName;  // the platform piece of both names
  } cases[] = {
      {"MTK6789", "MTK6789"},
      {"MTK_x/../../../OUTSIDE", "MTK_x_.._.._.._OUTSIDE"},
      {"/SM8650/", "_SM8650_"},
      {"SM//a", "SM__a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    TempDir root;
    const fs::path dumpDir = root.path() / "a" / "b" / "dump";
    // The folders that the unchanged name would pass through.
    fs::create_directories(dumpDir / "dref_results_MTK_x");
    fs::create_directories(dumpDir / "dref_check_decision_scenes_MTK_x");
    QuenorRec rec(c.platform);
    QuenorRecPeer::dumpPath(rec) = dumpDir.string();
    rec.SetDumpMask(1);
    ASSERT_TRUE(QuenorRecPeer::dumpTxtEnable(rec));
    const std::string suffix = std::string(c.inName) + "_v1.0.12.txt";
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dumpDir).string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"dref_check_decision_scenes_" + suffix,
                                               "dref_results_" + suffix}));
    QuenorRecPeer::deinited(rec) = true;
  }
}

TEST_F(DumpTest, SwitchingTextOffKeepsFilesAndReopensInAppendMode) {
  ClassifierFrame scene;
  scene.classes = Classes({{4, 0.9f}});
  Start({scene}, {DetectorFrame{}});
  SetQuenorRecDumpMask(m_handle, 1);
  Frame();
  const size_t afterFirst = Results().size();
  ASSERT_GT(afterFirst, 0u);
  SetQuenorRecDumpMask(m_handle, 2);
  EXPECT_FALSE(QuenorRecPeer::dumpTxtEnable(engine()));
  EXPECT_TRUE(QuenorRecPeer::dumpYuvEnable(engine()));
  SetQuenorRecDumpMask(m_handle, 0);
  // This frame runs with the dumps off. It writes nothing, but it is still counted, which is why
  // the next record bears number 3.
  Frame();
  EXPECT_EQ(Results().size(), afterFirst);
  SetQuenorRecDumpMask(m_handle, 1);
  EXPECT_FALSE(QuenorRecPeer::dumpYuvEnable(engine()));
  Frame();
  const std::vector<std::string> lines = Results();
  // Twice the length proves that reopening the file appended to it; had it been truncated, only
  // the third frame's record would be left.
  EXPECT_EQ(lines.size(), 2 * afterFirst);
  EXPECT_EQ(lines[afterFirst], "====================");
  EXPECT_EQ(lines[afterFirst + 1], "frameNum:3");
  EXPECT_EQ(Checks(), (std::vector<std::string>{"SceneryNature", "SceneryNature"}));

  // A restart switches the dumps off until the mask is set again.
  SetQuenorRecDumpMask(m_handle, 7);
  QuenorRecDeInit(m_handle);
  Restart();
  Frame();
  EXPECT_EQ(Results().size(), 2 * afterFirst);
  EXPECT_FALSE(fs::exists(m_dir.path() / "dumpYuvInput"));
}

TEST_F(DumpTest, RecordOfAFrameOnTheFullRoad) {
  ClassifierFrame scene;
  // The scores probe the limits: class 1 sits exactly on its threshold of 0.5, class 19 is high
  // but has no threshold, and class 2 is large enough to overrun its line.
  scene.classes = Classes({{4, 0.87f}, {1, 0.5f}, {19, 0.9f}, {2, 1e30f}});
  DetectorFrame face;
  // Seven boxes are supplied, but only the first five get a line of their own, while bboxSize
  // still reports 7.
  for (int i = 0; i < 7; ++i) face.boxes.push_back({i, 0.5f, i % 3, 2, i, 2 * i, 8, 8});
  Start({scene}, {face});
  SetQuenorRecDumpMask(m_handle, 1);
  uint32_t cot = 0;
  Frame(&cot);
  const std::vector<std::string> lines = Results();

  std::vector<std::string> expected{"====================", "frameNum:1", "", "----------",
                                    "sceneClassify"};
  const char* names[] = {"Stage",   "Tang",    "Jiangnan", "Relic", "Nature",
                         "City",    "Indoor",  "Firework", "Night", "NoDrs",
                         "Costume", "TangDrs", "Cosplay",  "Qipao", "HanDress",
                         "Casual",  "Gown",    "ShowDrs",  "Pet",   "Shouban"};
  for (int i = 0; i < 20; ++i) {
    char line[128];
    // Printed with two decimals, 1e30 takes 34 characters. After the 21 characters in front of it
    // that makes 55, so the limit of 49 cuts the line inside the number and the threshold is lost.
    const float prob = i == 4 ? 0.87f : i == 1 ? 0.5f : i == 19 ? 0.9f : i == 2 ? 1e30f : 0.1f;
    const double threshold = i == 0 ? 0.6 : 0.5;
    if (i >= 18) {
      std::snprintf(line, sizeof(line), "cls[%02d] %10s : %.2f > nan", i, names[i],
                    static_cast<double>(prob));
    } else {
      // A score has to exceed its threshold to be marked true, so class 1 with 0.5 against 0.5
      // gets no mark.
      std::snprintf(line, sizeof(line), "cls[%02d] %10s : %.2f > %.2f%s", i, names[i],
                    static_cast<double>(prob), threshold, i == 4 || i == 2 ? " true" : "");
    }
    // A class line holds at most 49 characters.
    expected.push_back(std::string(line).substr(0, 49));
  }
  expected.push_back("----------");
  expected.push_back("faceDetector FACTOR[PORTRAIT:10 FACE:300] bboxSize:7");
  for (int i = 0; i < 5; ++i) {
    char line[128];
    std::snprintf(line, sizeof(line),
                  "AlgoBBox[%-2d][id:%d prob:0.500000 bbox_class:%d batch:2 box[x:%-4d y:%-4d "
                  "w:8    h:8   ]]",
                  i, i, i % 3, i, 2 * i);
    expected.push_back(line);
  }
  // Two small faces and three small bodies: 3 x 0.6 <= 2, a portrait.
  expected.push_back("isPortrait:1");
  ASSERT_GE(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i == 2) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(curTime:\d{8}_\d{4}_\d{2}_\d{3})")))
          << lines[i];
      continue;
    }
    EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  }
  // Portrait frame, but the portrait list is empty: no decision, footer right after.
  ASSERT_EQ(lines.size(), expected.size() + 3);
  EXPECT_EQ(lines[expected.size()], "----------");
  // The low part 0x14 of the context is 0x4 + 0x10, the bits of classes 2 and 4, the two marked
  // true above. The frame number is padded to three places.
  EXPECT_TRUE(std::regex_match(
      lines[expected.size() + 1],
      std::regex(R"(fn\[1  \] coTContext:0x40000014 costUs\[total:\d+ \| procImg:\d+ )"
                 R"(generateScenes:\d+ scene:\d+ face:\d+\])")))
      << lines[expected.size() + 1];
  EXPECT_EQ(lines.back(), "====================");
  // Without a matching entry nothing is added to the check file.
  EXPECT_TRUE(Checks().empty());

  // The footer shows the durations of the timing line.
  const std::vector<LogEntry> timing = m_capture.Find(" isPortrait:1 costUs[");
  ASSERT_EQ(timing.size(), 1u);
  const std::string& footer = lines[expected.size() + 1];
  EXPECT_EQ(footer.substr(footer.find("costUs[")),
            timing[0].text.substr(timing[0].text.find("costUs[")));
}

TEST_F(DumpTest, FrameNumberIsWrittenUnsigned) {
  Start({ClassifierFrame{}}, {DetectorFrame{}});
  SetQuenorRecDumpMask(m_handle, 1);
  // The next frame gets the number after INT32_MAX, 2147483648, which a signed 32-bit format would
  // show as negative.
  QuenorRecPeer::frameNum(engine()) = INT32_MAX;
  Frame();
  const std::vector<std::string> lines = Results();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "frameNum:2147483648");
}

TEST_F(DumpTest, DecisionAndSelectionLines) {
  const std::string longName(200, 'N');
  ClassifierFrame scene;
  scene.classes = Classes({{4, 0.9f}});
  Start({scene}, {DetectorFrame{}}, Config("{\"" + longName + "\": [[0, 1]]}, "));
  SetQuenorRecDumpMask(m_handle, 1);
  Frame();  // the long entry matches, names no tag: no policy
  ClassifierFrame nature;
  nature.classes = Classes({{4, 0.9f}, {0, 0.9f}});  // Stage bit set: the long entry fails
  QuenorRecDeInit(m_handle);
  WriteModelDir(m_dir.path(), ClassifierScript({nature}), DetectorScript({DetectorFrame{}}));
  Restart();
  SetQuenorRecDumpMask(m_handle, 1);
  Frame();  // no context pointer

  EXPECT_EQ(Checks(), (std::vector<std::string>{longName, "SceneryNature"}));
  const std::vector<std::string> lines = Results();
  std::vector<std::string> decisions, selections, footers;
  for (const std::string& l : lines) {
    if (l.find("decision: ") != std::string::npos) decisions.push_back(l);
    if (l.rfind("select from ", 0) == 0) selections.push_back(l);
    if (l.find("coTContext:") != std::string::npos) footers.push_back(l);
  }
  ASSERT_EQ(decisions.size(), 2u);
  const std::string longLine = "fn[1  ] decision: " + longName + " | mask[0]:0x0 mask[1]: 0x1";
  EXPECT_EQ(decisions[0], longLine.substr(0, 127));
  EXPECT_EQ(decisions[1],
            "fn[1  ] decision: SceneryNature | mask[0]:0x10 mask[1]: 0x0 | classification: 0x11");
  ASSERT_EQ(selections.size(), 3u);
  EXPECT_EQ(selections[0], "select from SetA select: island, result[0] = 303");
  EXPECT_TRUE(std::regex_match(selections[1],
                               std::regex(R"(select from SetB select: \w+: result\[1\] = \d+)")))
      << selections[1];
  EXPECT_TRUE(std::regex_match(selections[2],
                               std::regex(R"(select from SetB select: \w+: result\[2\] = \d+)")))
      << selections[2];
  ASSERT_EQ(footers.size(), 2u);
  EXPECT_EQ(footers[1].rfind("fn[1  ] coTContext:0x0 costUs[", 0), 0u) << footers[1];

  // A frame that fails at the classifier writes its header only.
  ClassifierFrame failing;
  failing.process = 1;
  QuenorRecDeInit(m_handle);
  WriteModelDir(m_dir.path(), ClassifierScript({failing}), DetectorScript({DetectorFrame{}}));
  Restart();
  ExpectTwoHeaderOnlyRecords();
}

TEST_F(DumpTest, ImageDumpsOfAFrame) {
  ClassifierFrame scene;
  scene.classes = Classes({{4, 0.9f}});
  Start({scene}, {DetectorFrame{}}, Config(), (m_dir.path() / "d").string() + "/");
  // 6 is 2 + 4: both image dumps without the text files.
  SetQuenorRecDumpMask(m_handle, 6);
  m_meta.rotationAngle = 90;
  Frame();
  std::vector<std::string> yuv, model;
  for (const auto& e : fs::recursive_directory_iterator(m_dir.path() / "d")) {
    const std::string name = e.path().filename().string();
    // The file name gives the size of the input as supplied, 64 by 48, although the frame is
    // marked as rotated by 90 degrees.
    if (name.rfind("dref_input_img_fn_1_fmt-17-nv12_w-64_h-48_stride-64_time_", 0) == 0) {
      yuv.push_back(e.path().string());
    }
    if (name.rfind("dref_model_input_img_fn_1_480x640_time_", 0) == 0) {
      model.push_back(e.path().string());
    }
  }
  ASSERT_EQ(yuv.size(), 1u);
  ASSERT_EQ(model.size(), 1u);
  // The directory text is used as given.
  EXPECT_TRUE(m_capture.Contains("/d//dumpYuvInput/dref_input_img_fn_1_"));
  EXPECT_TRUE(m_capture.Contains("/d//dumpModelInput/dref_model_input_img_fn_1_"));
  // NV12 stores a full plane of brightness and half as much colour: 64 x 48 x 3 / 2 = 4608 bytes.
  EXPECT_EQ(fs::file_size(yuv[0]), 64u * 48 * 3 / 2);
  // 921600 equals 480 x 640 x 3, and 8 further bytes belong to the file.
  EXPECT_EQ(fs::file_size(model[0]), 8u + 921600);
  EXPECT_FALSE(fs::exists(m_dir.path() / "d" / kResultsName));
}

// A frame whose SetA and SetB are used up takes its three styles from a refilled SetC: its
// selection lines name the set, the style, the slot, the id and what SetC still holds.
TEST_F(DumpTest, SelectionLinesOfSetC) {
  ClassifierFrame scene;
  scene.classes = Classes({{4, 0.9f}});
  Start({scene}, {DetectorFrame{}});
  SetQuenorRecDumpMask(m_handle, 1);
  Frame();  // SetA gives slot 0, SetB slots 1 and 2
  Frame();  // the same tag: all three from SetC, refilled with the three enabled styles

  std::vector<std::string> selections;
  for (const std::string& l : Results()) {
    if (l.rfind("select from ", 0) == 0) selections.push_back(l);
  }
  ASSERT_EQ(selections.size(), 6u);
  const std::map<std::string, int> ids{{"island", 303}, {"water_village", 302}, {"nature", 107}};
  std::set<std::string> names;
  for (int slot = 0; slot < 3; ++slot) {
    const std::string& line = selections[3 + static_cast<size_t>(slot)];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        line, m,
        std::regex(R"(select from SetC select: (\w+), result\[(\d)\] = (\d+), SetC.size: (\d))")))
        << line;
    ASSERT_EQ(ids.count(m[1]), 1u) << line;
    EXPECT_EQ(std::stoi(m[3]), ids.at(m[1])) << line;
    EXPECT_EQ(std::stoi(m[2]), slot) << line;
    EXPECT_EQ(std::stoi(m[4]), 2 - slot) << line;
    names.insert(m[1]);
  }
  EXPECT_EQ(names.size(), 3u);
}

// A frame that ends at either detector writes the header alone: no detection block, no footer.
TEST_F(DumpTest, FrameEndingAtADetectorWritesItsHeaderOnly) {
  ClassifierFrame good;
  good.classes = Classes({{4, 0.9f}});
  ClassifierFrame processFails = good;
  processFails.process = 1;
  ClassifierFrame resultFails = good;
  resultFails.result = 2;
  ClassifierFrame shortList;
  shortList.classes = ClassesInOrder(std::vector<float>(19, 0.9f));
  DetectorFrame detectorProcessFails;
  detectorProcessFails.process = 1;
  DetectorFrame detectorResultFails;
  detectorResultFails.result = 3;
  const struct {
    const char* what;
    ClassifierFrame scene;
    DetectorFrame face;
  } cases[] = {
      {"classifier process fails", processFails, DetectorFrame{}},
      {"classifier result fails", resultFails, DetectorFrame{}},
      {"classifier gives 19 results", shortList, DetectorFrame{}},
      {"detector process fails", good, detectorProcessFails},
      {"detector result fails", good, detectorResultFails},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start({c.scene}, {c.face});
    ExpectTwoHeaderOnlyRecords();
    QuenorRecDestroy(m_handle);
    m_handle = nullptr;
  }
}

}  // namespace
