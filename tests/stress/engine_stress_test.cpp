// Engines on eight threads at once, through the exported functions of libdref.so only: each
// thread creates its own engine, starts it on the bundled configuration and model directory,
// runs frames while switching its dumps between frames, shuts it down and starts it again, and
// destroys it at last without a shut-down of its own. All of them share the process-wide memory
// interface over the working pool stand-in (its folder on LD_LIBRARY_PATH) and the process-wide
// log level, which one more thread keeps changing meanwhile.
//
// Under the thread sanitizer this is the test that shows the shared state to be free of data
// races; in every build it checks what the caller sees.
#include <android/log.h>
#include <android/log_sink.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "known_ids.h"
#include "mempool_fixture.h"
#include "mq_log.h"
#include "nv12_frame.h"
#include "quenor_rec_intf.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEngines = 8;
constexpr int kCycles = 3;  // starts of each engine; the last one ends in QuenorRecDestroy
constexpr int kFramesPerCycle = 100;
constexpr std::chrono::milliseconds kPauseBeforeRestart{100};
constexpr char kPlatform[] = "MTK_stress";
constexpr char kPoolLibName[] = "libpelk.mempool.so";
constexpr uint32_t kUnwrittenCot = 0xFFFFFFFFu;
// What a context word may hold: classification bits and the portrait flag in bit 30.
constexpr uint32_t kCotBits = (1u << 30) | 0xFFFFFu;
constexpr int32_t kUnwrittenStyle = -1;

// The pool handle every engine hands over; the stand-in does not look at it.
int g_pool = 0;

// The dump mask set right before frame `k` of a cycle: the text and input-frame switches go
// through every combination and every change between them; every 25th frame gets an invalid
// mask, which switches everything off; model inputs (900 KB each) only on every 50th frame.
uint32_t MaskBefore(int k) {
  constexpr uint32_t kPattern[] = {1, 3, 0, 2, 3, 1, 2, 0};
  if (k % 25 == 12) return 8;
  uint32_t mask = kPattern[k % 8];
  if (k % 50 == 49) mask |= 4;
  return mask;
}

// The dumps that mask `mask` switches on: none for an invalid one.
uint32_t DumpsOf(uint32_t mask) { return mask >= 1 && mask <= 7 ? mask : 0; }

bool IsStyleId(int32_t id) {
  for (const KnownId& style : kKnownStyleIds) {
    if (style.id == id) return true;
  }
  return false;
}

// Counts the error lines of the library (and of the host), while installed as the log sink.
class LineCounter {
 public:
  LineCounter() { AndroidLogSetSink(&LineCounter::Receive, this); }
  ~LineCounter() { AndroidLogSetSink(nullptr, nullptr); }
  LineCounter(const LineCounter&) = delete;
  LineCounter& operator=(const LineCounter&) = delete;

  int errors() const { return m_errors.load(); }
  std::string firstError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstError;
  }

 private:
  static void Receive(void* context, int prio, const char* /*tag*/, const char* text) {
    auto* self = static_cast<LineCounter*>(context);
    if (prio >= ANDROID_LOG_ERROR && self->m_errors++ == 0) {
      std::lock_guard<std::mutex> lock(self->m_mutex);
      self->m_firstError = text;
    }
  }

  std::atomic<int> m_errors{0};
  mutable std::mutex m_mutex;
  std::string m_firstError;
};

// What one engine's thread found wrong; read by the test after the thread has ended.
struct EngineReport {
  int frames = 0;  // frames whose results and context word were right
  int faults = 0;
  std::vector<std::string> firstFaults;

  void Fault(const std::string& text) {
    if (faults++ < 5) firstFaults.push_back(text);
  }
};

// Lines of `path` that start with `prefix`.
int LinesStartingWith(const fs::path& path, const std::string& prefix) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Lines of `path` that contain `needle`.
int LinesContaining(const fs::path& path, const std::string& needle) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

// Regular files directly in `dir`; 0 when it does not exist.
int FilesIn(const fs::path& dir) {
  std::error_code error;
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (entry.is_regular_file()) ++count;
  }
  return count;
}

// The one file directly in `dir` whose name starts with `prefix`; empty when there is none or
// more than one.
fs::path OnlyFileStartingWith(const fs::path& dir, const std::string& prefix) {
  std::error_code error;
  fs::path found;
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) {
      found = entry.path();
      ++count;
    }
  }
  return count == 1 ? found : fs::path();
}

// The dumps of one cycle, in its own dump directory: a text record for every frame that ran
// with text dumps on, one input frame and one model input for every frame with those switches.
void CheckDumps(const fs::path& dumpDir, int cycle, int textFrames, int yuvFrames, int modelFrames,
                EngineReport* report) {
  const std::string where = "cycle " + std::to_string(cycle) + ": ";
  const fs::path results = OnlyFileStartingWith(dumpDir, "dref_results_");
  const fs::path decisions = OnlyFileStartingWith(dumpDir, "dref_check_decision_scenes_");
  if (results.empty() || decisions.empty()) {
    report->Fault(where + "no single results file and check-decision file in " + dumpDir.string());
    return;
  }
  const int headers = LinesStartingWith(results, "frameNum:");
  const int footers = LinesContaining(results, "coTContext:");
  const int decided = LinesStartingWith(decisions, "");
  if (headers != textFrames || footers != textFrames || decided != textFrames) {
    report->Fault(where + "text records " + std::to_string(headers) + " headers, " +
                  std::to_string(footers) + " footers, " + std::to_string(decided) +
                  " decisions; expected " + std::to_string(textFrames));
  }
  const int yuvFiles = FilesIn(dumpDir / "dumpYuvInput");
  const int modelFiles = FilesIn(dumpDir / "dumpModelInput");
  if (yuvFiles != yuvFrames || modelFiles != modelFrames) {
    report->Fault(where + std::to_string(yuvFiles) + " input dumps and " +
                  std::to_string(modelFiles) + " model-input dumps; expected " +
                  std::to_string(yuvFrames) + " and " + std::to_string(modelFrames));
  }
}

// The whole life of engine `e` on the calling thread.
void RunEngine(int e, const fs::path& engineDir, EngineReport* report) {
  static const char* const kProvinces[] = {"Beijing", "Hainan", nullptr};
  // Wide frames for even engines, tall ones for odd engines, each of its own brightness.
  const bool wide = e % 2 == 0;
  Nv12Frame frame(wide ? 64 : 48, wide ? 48 : 64, static_cast<uint8_t>(20 + 28 * e));

  void* handle = nullptr;
  if (CreateQuenorRec(&handle, kPlatform) != 0 || handle == nullptr) {
    report->Fault("CreateQuenorRec failed");
    return;
  }
  const InitParam params{DREF_DEFAULT_CFG_PATH, nullptr, DREF_MODEL_DIR};
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const fs::path dumpDir = engineDir / ("cycle" + std::to_string(cycle));
    fs::create_directories(dumpDir);
    if (QuenorRecInit(handle, &params, dumpDir.c_str(), &g_pool) != 0) {
      report->Fault("QuenorRecInit refused the handle");
    }

    int textFrames = 0;
    int yuvFrames = 0;
    int modelFrames = 0;
    for (int k = 0; k < kFramesPerCycle; ++k) {
      const uint32_t mask = MaskBefore(k);
      if (SetQuenorRecDumpMask(handle, mask) != 0) report->Fault("SetQuenorRecDumpMask refused");
      const uint32_t dumps = DumpsOf(mask);
      textFrames += (dumps & 1) != 0;
      yuvFrames += (dumps & 2) != 0;
      modelFrames += (dumps & 4) != 0;

      MetaInfo meta{};
      meta.latitude = e % 2 == 0 ? 45.0 : -30.0;
      meta.dateTime.tm_year = 2026;
      meta.dateTime.tm_mon = 1 + (e + k) % 12;
      meta.dateTime.tm_mday = 1 + k % 28;
      meta.dateTime.tm_hour = (7 * k + e) % 24;
      meta.dateTime.tm_min = k % 60;
      meta.isChina = e % 3 != 2;
      meta.province = kProvinces[e % 3];
      meta.rotationAngle = 90 * ((k + e) % 4);

      int32_t results[3] = {kUnwrittenStyle, kUnwrittenStyle, kUnwrittenStyle};
      uint32_t cot = kUnwrittenCot;
      const std::string where =
          "cycle " + std::to_string(cycle) + " frame " + std::to_string(k) + ": ";
      if (QuenorRecProcess(handle, &frame.image, &meta, results, &cot) != 0) {
        report->Fault(where + "QuenorRecProcess refused the frame");
        continue;
      }
      bool right = true;
      for (int slot = 0; slot < 3; ++slot) {
        if (!IsStyleId(results[slot])) {
          report->Fault(where + "result[" + std::to_string(slot) +
                        "] = " + std::to_string(results[slot]));
          right = false;
        }
      }
      if (cot == kUnwrittenCot || (cot & ~kCotBits) != 0) {
        report->Fault(where + "context word " + std::to_string(cot));
        right = false;
      }
      report->frames += right;
    }

    const bool last = cycle == kCycles - 1;
    // The last cycle leaves the shut-down to the destruction.
    if (last ? QuenorRecDestroy(handle) != 0 : QuenorRecDeInit(handle) != 0) {
      report->Fault(last ? "QuenorRecDestroy refused the handle" : "QuenorRecDeInit refused");
    }
    CheckDumps(dumpDir, cycle, textFrames, yuvFrames, modelFrames, report);
    // A pause before the restart lets the other engines' frames bring back the pool buffers
    // they took before this shut-down, so that the pool library is closed and opened again
    // while they run. How long it lasts changes only which ways the memory interface takes.
    if (!last) std::this_thread::sleep_for(kPauseBeforeRestart);
  }
}

TEST(EngineStress, EightEnginesOnTheirOwnThreadsGetEveryFrameRight) {
  // Keeps the stand-in's counters across the closes of the pool library by the engines.
  void* pool = dlopen(kPoolLibName, RTLD_NOW);
  ASSERT_NE(pool, nullptr) << kPoolLibName << " (the working stand-in) not on LD_LIBRARY_PATH";
  auto getStats =
      reinterpret_cast<MemPoolFixtureGetStatsFunc>(dlsym(pool, "MemPoolFixtureGetStats"));
  ASSERT_NE(getStats, nullptr);

  std::vector<TempDir> dirs(kEngines);
  for (const TempDir& dir : dirs) ASSERT_FALSE(dir.path().empty());
  std::vector<EngineReport> reports(kEngines);

  LineCounter lines;
  std::atomic<bool> enginesDone{false};
  std::atomic<int> levelsOutOfRange{0};
  // Debug and verbose levels make the engines format and write their detail lines too; 7 and -1
  // are ignored.
  std::thread levels([&enginesDone, &levelsOutOfRange] {
    constexpr int32_t kLevels[] = {0, 3, 1, 4, 2, 7, -1};
    for (size_t i = 0; !enginesDone.load(); ++i) {
      SetQuenorRecLogLevel(kLevels[i % (sizeof(kLevels) / sizeof(kLevels[0]))]);
      const int level = GetMqLogLevel();
      if (level < MQ_LOG_VERBOSE || level > MQ_LOG_ERROR) ++levelsOutOfRange;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::vector<std::thread> engines;
  for (int e = 0; e < kEngines; ++e) {
    engines.emplace_back(RunEngine, e, dirs[e].path(), &reports[e]);
  }
  for (std::thread& engine : engines) engine.join();
  enginesDone = true;
  levels.join();
  SetQuenorRecLogLevel(MQ_LOG_INFO);

  for (int e = 0; e < kEngines; ++e) {
    SCOPED_TRACE("engine " + std::to_string(e));
    EXPECT_EQ(reports[e].faults, 0);
    for (const std::string& fault : reports[e].firstFaults) ADD_FAILURE() << fault;
    EXPECT_EQ(reports[e].frames, kCycles * kFramesPerCycle);
  }
  EXPECT_EQ(lines.errors(), 0) << "first error line: " << lines.firstError();
  EXPECT_EQ(levelsOutOfRange.load(), 0);

  // Every buffer that the pool handed out went back to the pool, none to the heap.
  MemPoolFixtureStats stats{};
  getStats(&stats);
  EXPECT_EQ(stats.outstanding, 0);
  EXPECT_EQ(stats.takenBack, stats.allocs);
  dlclose(pool);
}

}  // namespace
