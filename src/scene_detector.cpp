#include "scene_detector.h"

#include <exception>
#include <limits>
#include <utility>

#include "utils/log.h"

namespace {

// The mask has one bit per result position below this.
constexpr size_t kMaskBits = 32;

// Runs one teardown step of a host object; an exception from it is logged as "<step> failed".
template <typename Step>
void RunTeardownStep(const char* func, const char* step, Step&& run) noexcept {
  try {
    run();
  } catch (const std::exception& e) {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "%s failed: %s", step, e.what());
  } catch (...) {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "%s failed: unknown exception", step);
  }
}

}  // namespace

const char* SceneClassName(int32_t classId) {
  return classId >= 0 && static_cast<size_t>(classId) < kSceneClassCount ? kSceneClassNames[classId]
                                                                         : "unknown";
}

float ClassThreshold(const std::vector<float>& thresholds, int32_t classId) {
  return classId >= 0 && static_cast<size_t>(classId) < thresholds.size()
             ? thresholds[static_cast<size_t>(classId)]
             : std::numeric_limits<float>::quiet_NaN();
}

void CreateAlgoObject(const talvek::MemPoolInfo& pool,
                      std::unique_ptr<talvek::AlgoInterface>& algo) {
  std::unique_ptr<talvek::AlgoInterface> created = talvek::createAlgoInterface();
  DestroyAlgoObject(algo, /*release=*/false, "init");
  algo = std::move(created);
  algo->setLogLevel(1, GetMqLogLevel());
  algo->setMemPool(&pool);
}

void DestroyAlgoObject(std::unique_ptr<talvek::AlgoInterface>& algo, bool release,
                       const char* func) noexcept {
  if (algo == nullptr) return;
  if (release) RunTeardownStep(func, "release", [&algo] { algo->release(); });
  // Emptied before the deletion runs, whatever the deletion does.
  talvek::AlgoInterface* const object = algo.release();
  RunTeardownStep(func, "deletion", [object] { delete object; });
}

ScenceDetector::~ScenceDetector() {
  if (m_inited.load(std::memory_order_acquire) && !m_deinited.load(std::memory_order_acquire)) {
    deinit();
  }
  DREF_TRACE();
  // In the members' reverse order: m_thresholds, then a host object still held (that of a
  // failed init, already released).
  std::vector<float>().swap(m_thresholds);
  DestroyAlgoObject(m_algo, /*release=*/false, __func__);
}

int ScenceDetector::init(const DetectorInitParam& param, std::vector<float> thresholds) {
  if (m_inited.load(std::memory_order_acquire)) {
    DREF_LOGI("already inited");
    return 0;
  }
  if (param.prefixPath.empty()) {
    DREF_LOGI("prefixPath is invalid");
    return -1;
  }
  const std::string modelPath = param.prefixPath + kSceneModelCfgPath;
  const std::string workDir = param.prefixPath + "/.";
  DREF_LOGD("modelPath:%s algoPlatfrom:%d", modelPath.c_str(), param.algoPlatform);
  m_thresholds = std::move(thresholds);
  const talvek::AlgoInitParam algoParam{modelPath, workDir, param.algoPlatform, std::string()};
  const talvek::MemPoolInfo pool{param.mempoolHandle, param.ownerName};
  CreateAlgoObject(pool, m_algo);
  int result = 0;
  if (m_algo->initClassifier(&algoParam) != 0) {
    DREF_LOGE("initClassifier failure!");
    m_algo->release();
    result = -1;
  }
  m_inited.store(result == 0, std::memory_order_release);
  return result;
}

int ScenceDetector::process(const PkImage& image, std::vector<talvek::ClassResult>& results,
                            uint32_t& classification) {
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGE("ScenceDetector is not inited!");
    return -1;
  }
  DREF_TRACE();
  if (m_algo->processClassifier(&image) != 0) {
    DREF_LOGE("processClassifier failure!");
    return -1;
  }
  if (m_algo->getResultClassifier(&results) != 0) {
    DREF_LOGE("getResultClassifier failure!");
    return -1;
  }
  uint32_t mask = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const talvek::ClassResult& result = results[i];
    const float threshold = ClassThreshold(m_thresholds, result.classId);
    // False for a NaN probability and for a class without a threshold.
    const bool above = result.prob > threshold;
    DREF_LOGD("cls[%02d] %10s : %.2f > %.2f%s", result.classId, SceneClassName(result.classId),
              static_cast<double>(result.prob), static_cast<double>(threshold),
              above ? " true" : "");
    if (above && i < kMaskBits) mask |= 1u << i;
  }
  classification = mask;
  return 0;
}

void ScenceDetector::deinit() {
  // A closed classifier has m_inited clear as well: test m_deinited first, so that a second
  // deinit is told apart from one on a classifier that never started.
  if (m_deinited.load(std::memory_order_acquire)) {
    DREF_LOGI("ScenceDetector is already de-init.");
    return;
  }
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGE("ScenceDetector is not inited!");
    return;
  }
  DestroyAlgoObject(m_algo, /*release=*/true, __func__);
  m_deinited.store(true, std::memory_order_release);
  m_inited.store(false, std::memory_order_release);
}
