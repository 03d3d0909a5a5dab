// Stand-in of the algorithm host library: answers as its model configuration scripts it, or
// from simple pixel rules in image mode. It checks the call order of the interface and logs
// every call, so that tests can read what the caller did.
#include <android/log.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_model.h"
#include "model_config.h"
#include "quenor_rec_intf.h"
#include "talvek/algo_interface.h"
#include "talvek/algo_stand_in.h"

namespace talvek {
namespace {

constexpr char kLogTag[] = "[talvek]";
// Also the answer to an unreadable model configuration or image. A script may use -1 as well, so
// the code alone does not tell a refusal from a scripted failure.
constexpr int kRefused = -1;
// Lines are written while the level given to setLogLevel is at most this (0 verbose, 1 debug).
constexpr int kMaxLoggingLevel = 1;

class StandInAlgo final : public AlgoInterface {
 public:
  StandInAlgo() = default;
  ~StandInAlgo() override { Log("~AlgoInterface"); }
  StandInAlgo(const StandInAlgo&) = delete;
  StandInAlgo& operator=(const StandInAlgo&) = delete;

  int setLogLevel(int category, int level) override {
    int ret = 0;
    if (m_state == State::kReleased || level < 0 || level > 4) {
      ret = kRefused;
    } else {
      m_level = level;
    }
    // Written after the assignment, so the new level decides about its own line: on a fresh object
    // level 1 is logged, level 2 is not.
    Log("setLogLevel category:%d level:%d", category, level);
    return ret;
  }

  int setMemPool(const MemPoolInfo* info) override {
    const int ret = m_state == State::kReleased || info == nullptr ? kRefused : 0;
    if (ret == 0) {
      m_pool = info;
      m_poolHandle = info->mempoolHandle;
      m_poolOwner = info->ownerName;
    }
    Log("setMemPool mempoolHandle:%p ownerName:%s", info ? info->mempoolHandle : nullptr,
        info ? info->ownerName.c_str() : "");
    return ret;
  }

  int initDetector(const AlgoInitParam* param) override {
    return Init(ModelKind::kDetector, "initDetector", param);
  }
  int initClassifier(const AlgoInitParam* param) override {
    return Init(ModelKind::kClassifier, "initClassifier", param);
  }

  int release() override {
    const int ret = m_state == State::kReleased ? kRefused : 0;
    m_state = State::kReleased;
    m_pending = false;
    if (ret == 0 && m_config.releaseThrows) {
      Log("release throws");
      throw std::runtime_error("release: scripted exception");
    }
    Log("release ret:%d", ret);
    return ret;
  }

  int reserved8() override { return Unsupported("reserved8"); }
  int reserved9() override { return Unsupported("reserved9"); }
  int reserved12() override { return Unsupported("reserved12"); }

  int processDetector(const PkImage* image) override {
    return Process(ModelKind::kDetector, "processDetector", image);
  }
  int processClassifier(const PkImage* image) override {
    return Process(ModelKind::kClassifier, "processClassifier", image);
  }

  int getResultDetector(std::vector<AlgoBBox>* boxes) override {
    size_t count = 0;
    int ret = kRefused;
    // The null test comes first, so a call without a list does not reach TakePending and the
    // answer stays pending.
    if (boxes != nullptr && TakePending(ModelKind::kDetector)) {
      // Boxes are handed over whatever the result code: a frame with two boxes and "result": 5
      // appends both and returns 5.
      boxes->insert(boxes->end(), m_boxes.begin(), m_boxes.end());
      count = m_boxes.size();
      ret = m_resultCode;
    }
    Log("getResultDetector count:%zu ret:%d", count, ret);
    return ret;
  }

  int getResultClassifier(std::vector<ClassResult>* results) override {
    size_t count = 0;
    int ret = kRefused;
    if (results != nullptr && TakePending(ModelKind::kClassifier)) {
      results->insert(results->end(), m_classes.begin(), m_classes.end());
      count = m_classes.size();
      ret = m_resultCode;
    }
    Log("getResultClassifier count:%zu ret:%d", count, ret);
    return ret;
  }

 private:
  enum class State { kCreated, kReady, kInitFailed, kReleased };

  [[gnu::format(printf, 2, 3)]] void Log(const char* fmt, ...) const {
    if (m_level > kMaxLoggingLevel) return;
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // vsnprintf uses up the argument list it reads, so the measuring pass works on a copy and the
    // writing pass on the original.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra 1 is for the terminating zero, which lands on the string's own: "release ret:0"
    // needs 13 characters and a limit of 14.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    __android_log_write(ANDROID_LOG_DEBUG, kLogTag, text.c_str());
  }

  int Unsupported(const char* op) {
    Log("%s ret:%d", op, kRefused);
    return kRefused;
  }

  // The caller's pool record lives until its init returns, so the init operation reads it again
  // (as a host that takes its pool setting only then would); a record gone or changed shows.
  bool PoolRecordUnchanged() const {
    return m_pool == nullptr ||
           (m_pool->mempoolHandle == m_poolHandle && m_pool->ownerName == m_poolOwner);
  }

  // One init operation per object, before any processing.
  int Init(ModelKind kind, const char* op, const AlgoInitParam* param) {
    int ret = kRefused;
    if (m_state == State::kCreated && param != nullptr) {
      std::string error;
      if (!PoolRecordUnchanged()) {
        Log("%s mempool record changed since setMemPool", op);
      } else if (ReadModelConfig(param->modelPath, kind, &m_config, &error)) {
        if (m_config.initThrows) {
          Log("%s modelPath:%s throws", op, param->modelPath.c_str());
          throw std::runtime_error(std::string(op) + ": scripted exception");
        }
        ret = m_config.init;
      } else {
        Log("model configuration %s %s", param->modelPath.c_str(), error.c_str());
      }
      m_kind = kind;
      m_state = ret == 0 ? State::kReady : State::kInitFailed;
    }
    Log("%s modelPath:%s workDir:%s algoPlatform:%d ret:%d", op,
        param ? param->modelPath.c_str() : "", param ? param->workDir.c_str() : "",
        param ? param->algoPlatform : 0, ret);
    return ret;
  }

  int Process(ModelKind kind, const char* op, const PkImage* image) {
    // Cleared before any check, so a refused or failing call also drops the answer of the previous
    // image.
    m_pending = false;
    int ret = kRefused;
    if (m_state == State::kReady && m_kind == kind && image != nullptr) {
      ret = m_config.imageMode ? ProcessImage(*image) : ProcessScripted();
      m_pending = ret == 0;
    }
    Log("%s format:%d width:%d height:%d stride:%d size:%d fd:%d ret:%d", op,
        image ? image->format : 0, image ? image->width : 0, image ? image->height : 0,
        image ? image->strides[0] : 0, image ? image->sizes[0] : 0, image ? image->fds[0] : 0, ret);
    return ret;
  }

  // The k-th processed image takes frame k modulo the number of frames.
  int ProcessScripted() {
    m_classes.clear();
    m_boxes.clear();
    m_resultCode = 0;
    const std::vector<ScriptFrame>& frames = m_config.frames;
    // Counted even when the frame reports a failure, so that frame uses up its turn. With three
    // frames, images 0 to 4 take frames 0, 1, 2, 0, 1.
    const size_t k = m_processed++;
    // An empty script succeeds with no results; the return also keeps the modulo below from
    // dividing by zero.
    if (frames.empty()) return 0;
    const ScriptFrame& frame = frames[k % frames.size()];
    m_classes = frame.classes;
    m_boxes = frame.boxes;
    m_resultCode = frame.result;
    return frame.process;
  }

  int ProcessImage(const PkImage& image) {
    m_classes.clear();
    m_boxes.clear();
    m_resultCode = 0;
    ++m_processed;
    if (!IsReadableRgb(image)) return kRefused;
    if (m_kind == ModelKind::kClassifier) {
      ClassifyImage(image, &m_classes);
    } else {
      DetectInImage(image, &m_boxes);
    }
    return 0;
  }

  // True once for each successful process operation of `kind`.
  bool TakePending(ModelKind kind) {
    const bool pending = m_pending && m_state == State::kReady && m_kind == kind;
    // Cleared on a mismatch too: after processDetector, a getResultClassifier call is refused and
    // uses up the boxes' turn.
    m_pending = false;
    return pending;
  }

  int m_level = INT_MAX;  // quiet until setLogLevel
  // The record of the last accepted setMemPool, and what it held then.
  const MemPoolInfo* m_pool = nullptr;
  void* m_poolHandle = nullptr;
  std::string m_poolOwner;
  State m_state = State::kCreated;
  ModelKind m_kind = ModelKind::kClassifier;
  ModelConfig m_config;
  size_t m_processed = 0;  // images processed so far
  bool m_pending = false;  // results of the last process operation not yet taken
  std::vector<ClassResult> m_classes;
  std::vector<AlgoBBox> m_boxes;
  int m_resultCode = 0;  // result of the pending get-result operation
};

// Objects made by createAlgoInterface, on any thread.
std::atomic<uint64_t> g_createdObjects{0};

}  // namespace

std::unique_ptr<AlgoInterface> createAlgoInterface() {
  g_createdObjects.fetch_add(1, std::memory_order_relaxed);
  return std::make_unique<StandInAlgo>();
}

uint64_t createdAlgoInterfaceCount() { return g_createdObjects.load(std::memory_order_relaxed); }

}  // namespace talvek
