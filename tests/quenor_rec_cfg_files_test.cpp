// Start-up over configuration files that the reader refuses, and restarts over the same
// configuration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/system_properties_stub.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "log_capture.h"
#include "model_dir.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"
#include "style_setup.h"
#include "temp_dir.h"
#include "thread_run.h"
#include "write_file.h"

namespace {

constexpr size_t kSmallStack = 256 * 1024;
constexpr std::chrono::seconds kPrompt{5};
constexpr int kAndroidWarn = 5;
constexpr int kAndroidError = 6;

// An engine over the stand-in host, started on the bundled default (version "1.0.0") and
// whatever update file a test names.
class CfgFilesStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemPropertyStubClear();
    m_modelDir = m_dir.path().string();
    WriteModelDir(m_dir.path(), ClassifierScript({}), DetectorScript({}));
  }
  void TearDown() override { SystemPropertyStubClear(); }

  // Starts `rec` on the named files; on a thread of `stackBytes` when that is not 0.
  void Start(QuenorRec& rec, const std::string& defaultPath, const std::string& updatePath,
             size_t stackBytes = 0) {
    const InitParam params{defaultPath.c_str(), updatePath.empty() ? nullptr : updatePath.c_str(),
                           m_modelDir.c_str()};
    if (stackBytes == 0) {
      rec.Init(&params, "", nullptr);
    } else {
      ASSERT_TRUE(RunOnThread(stackBytes, std::chrono::minutes(5),
                              [&] { rec.Init(&params, "", nullptr); }));
    }
  }

  static std::string Version(QuenorRec& rec) {
    const auto& version = QuenorRecPeer::cfgVersion(rec);
    return version != nullptr ? *version : std::string();
  }

  TempDir m_dir;
  std::string m_modelDir;
  const std::string m_bundled = DREF_DEFAULT_CFG_PATH;
};

// Nested 14,000 levels deep: the parse of such a file once overflowed the stack of a thread.
std::string DeeplyNested() {
  return R"({"version": "1.0.5", "a": )" + std::string(14000, '[') + std::string(14000, ']') +
         R"(, "b": 0})";
}

// Version 1.0.5 with a value `depth` levels down (the root object is level 1).
std::string NestedTo(int depth) {
  return R"({"version": "1.0.5", "a": )" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + R"(, "b": 0})";
}

TEST_F(CfgFilesStartUpTest, DeeplyNestedFileIsRefusedOnASmallStack) {
  const std::string deep = WriteFile(m_dir.path(), "deep.json", DeeplyNested());
  const std::string atLimit = WriteFile(m_dir.path(), "at_limit.json", NestedTo(64));
  const std::string reason = "parse " + deep + ": nested deeper than 64 levels";
  const struct {
    std::string defaultPath;
    std::string updatePath;
    bool started;
    const char* version;
    std::vector<std::pair<std::string, int>> lines;  // each logged once, at this priority
  } cases[] = {
      {m_bundled,
       deep,
       true,
       "1.0.0",
       {{reason, kAndroidError}, {"read update config file: " + deep + " failure", kAndroidWarn}}},
      {deep,
       m_bundled,
       false,
       "",
       {{reason, kAndroidError},
        {"read default config file: " + deep + " failure!", kAndroidError},
        {"SceneCfg init failure!", kAndroidError}}},
      {m_bundled, atLimit, true, "1.0.5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaultPath + " / " + c.updatePath);
    QuenorRec rec("MTK6789");
    LogCapture capture;
    Start(rec, c.defaultPath, c.updatePath, kSmallStack);
    EXPECT_EQ(QuenorRecPeer::inited(rec), c.started);
    EXPECT_EQ(Version(rec), c.version);
    for (const auto& [line, prio] : c.lines) {
      ASSERT_EQ(capture.Count(line), 1u) << line;
      EXPECT_EQ(capture.Find(line)[0].prio, prio) << line;
    }
    if (c.lines.empty()) {
      EXPECT_FALSE(capture.Contains("nested deeper"));
    }
  }
}

// An oversize file or a FIFO as update file: the start-up goes on, promptly, on the default. A
// FIFO as default file is refused as promptly.
TEST_F(CfgFilesStartUpTest, OversizeFileAndFifoStartPromptlyOnTheDefault) {
  std::string oversize = NestedTo(3);
  oversize.resize(1024 * 1024 + 1, ' ');
  const std::string oversizePath = WriteFile(m_dir.path(), "oversize.json", oversize);
  const std::string fifo = (m_dir.path() / "fifo.json").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoLink = (m_dir.path() / "fifo_link.json").string();
  std::filesystem::create_symlink(fifo, fifoLink);
  // A reader that waits in the FIFO's open is let go by a writer that opens and closes it.
  const auto releaseFifo = [&fifo] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  };

  const struct {
    std::string update;
    std::string reason;
  } cases[] = {
      {oversizePath, "config file " + oversizePath + ": larger than 1048576 bytes"},
      {fifo, "config file " + fifo + ": not a regular file"},
      {fifoLink, "config file " + fifoLink + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    QuenorRec rec("MTK6789");
    LogCapture capture;
    const InitParam params{m_bundled.c_str(), c.update.c_str(), m_modelDir.c_str()};
    EXPECT_TRUE(RunOnThread(
        0, kPrompt, [&] { rec.Init(&params, "", nullptr); }, releaseFifo));
    EXPECT_TRUE(QuenorRecPeer::inited(rec));
    EXPECT_EQ(Version(rec), "1.0.0");
    EXPECT_EQ(capture.Count(c.reason), 1u);
    EXPECT_EQ(capture.Count("read update config file: " + c.update + " failure"), 1u);
    rec.DeInit();
    EXPECT_TRUE(QuenorRecPeer::deinited(rec));
  }

  QuenorRec rec("MTK6789");
  LogCapture capture;
  const InitParam params{fifoLink.c_str(), nullptr, m_modelDir.c_str()};
  EXPECT_TRUE(RunOnThread(
      0, kPrompt, [&] { rec.Init(&params, "", nullptr); }, releaseFifo));
  EXPECT_FALSE(QuenorRecPeer::inited(rec));
  EXPECT_EQ(capture.Count("config file " + fifoLink + ": not a regular file"), 1u);
  EXPECT_EQ(capture.Count("read default config file: " + fifoLink + " failure!"), 1u);
}

TEST_F(CfgFilesStartUpTest, RestartsKeepTheDecisionListsAsAfterTheFirst) {
  QuenorRec rec("MTK6789");
  LogCapture quiet(MQ_LOG_ERROR);
  Start(rec, m_bundled, "");
  ASSERT_TRUE(QuenorRecPeer::inited(rec));
  const SceneDecisionCfg& cfg = QuenorRecPeer::sceneCfg(rec);
  const size_t portrait = cfg.portrait.size();
  const size_t landscape = cfg.landscape.size();
  ASSERT_GT(portrait, 0u);
  ASSERT_GT(landscape, 0u);
  for (int cycle = 0; cycle < 1000; ++cycle) {
    rec.DeInit();
    Start(rec, m_bundled, "");
    ASSERT_TRUE(QuenorRecPeer::inited(rec)) << "cycle " << cycle;
    ASSERT_EQ(cfg.portrait.size(), portrait) << "cycle " << cycle;
    ASSERT_EQ(cfg.landscape.size(), landscape) << "cycle " << cycle;
  }
  EXPECT_TRUE(quiet.Entries().empty());
}

// Tag of the decision line of one portrait frame of classification `cls`, 0 without one.
DecisionTag DecidePortrait(QuenorRec& rec, uint32_t cls) {
  LogCapture capture;
  MetaInfo meta{};
  meta.dateTime.tm_hour = 12;
  meta.dateTime.tm_mday = 1;
  meta.dateTime.tm_mon = 1;
  int32_t results[3] = {};
  rec.GenerateScenes(cls, /*isPortrait=*/true, meta, results);
  const std::vector<LogEntry> lines = capture.Find("decisionTagEnum: ");
  if (lines.empty()) return 0;
  const std::string& text = lines.back().text;
  return std::stoi(text.substr(text.rfind(' ') + 1));
}

// A restart on a document that changes one entry's pairs: the first reading's entries stay
// first and win, the changed entry follows them.
TEST_F(CfgFilesStartUpTest, RestartOnAChangedDocumentAppendsOnlyTheChangedEntry) {
  const std::string first = WriteFile(m_dir.path(), "first.json", R"({"version": "1.0.0",
    "decisionTree": {"portrait": [{"Zen": [[8, 0]]}, {"Tang": [[2, 0]]}],
                     "landscape": [{"Other": [[0, 0]]}]},
    "policy": {"Zen": ["four_time"], "Tang": ["four_time"], "Other": ["four_time"]}})");
  const std::string second = WriteFile(m_dir.path(), "second.json", R"({"version": "1.0.0",
    "decisionTree": {"portrait": [{"Zen": [[1, 0]]}, {"Tang": [[2, 0]]}],
                     "landscape": [{"Other": [[0, 0]]}]},
    "policy": {"Zen": ["four_time"], "Tang": ["four_time"], "Other": ["four_time"]}})");
  QuenorRec rec("MTK6789");
  Start(rec, first, "");
  ASSERT_TRUE(QuenorRecPeer::inited(rec));
  rec.DeInit();
  Start(rec, second, "");
  ASSERT_TRUE(QuenorRecPeer::inited(rec));

  const SceneDecisionCfg& cfg = QuenorRecPeer::sceneCfg(rec);
  const std::vector<std::pair<std::string, std::vector<uint32_t>>> portrait = {
      {"Zen", {8, 0}}, {"Tang", {2, 0}}, {"Zen", {1, 0}}};
  ASSERT_EQ(cfg.portrait.size(), portrait.size());
  for (size_t i = 0; i < portrait.size(); ++i) {
    EXPECT_EQ(cfg.portrait[i].name, portrait[i].first) << i;
    EXPECT_EQ(cfg.portrait[i].range, portrait[i].second) << i;
  }
  EXPECT_EQ(cfg.landscape.size(), 1u);

  const struct {
    uint32_t cls;
    const char* tag;  // null: no entry matches
  } cases[] = {
      {0x8, "Zen"},   // the first reading's Zen
      {0x3, "Tang"},  // the first reading's Tang, before the second's Zen
      {0x1, "Zen"},   // only the second's Zen
      {0x4, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecidePortrait(rec, c.cls), c.tag != nullptr ? TagOf(c.tag) : 0) << c.cls;
  }
}

}  // namespace
