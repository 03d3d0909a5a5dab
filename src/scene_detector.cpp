#include "scene_detector.h"

#include <limits>
#include <utility>

#include "utils/log.h"

namespace {

// The mask has one bit per result position below this.
constexpr size_t kMaskBits = 32;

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

void CreateAlgoObject(const DetectorInitParam& param,
                      std::unique_ptr<talvek::AlgoInterface>& algo) {
  algo = talvek::createAlgoInterface();
  algo->setLogLevel(1, GetMqLogLevel());
  const talvek::MemPoolInfo pool{param.mempoolHandle, param.ownerName};
  algo->setMemPool(&pool);
}

ScenceDetector::~ScenceDetector() {
  if (m_inited.load(std::memory_order_acquire) && !m_deinited.load(std::memory_order_acquire)) {
    deinit();
  }
  DREF_TRACE();
  // The members go in reverse order: m_thresholds, then a host object still held (that of a
  // failed init, already released).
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
  CreateAlgoObject(param, m_algo);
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
  m_algo->release();
  m_algo.reset();
  m_deinited.store(true, std::memory_order_release);
  m_inited.store(false, std::memory_order_release);
}
