// The engine's life cycle: construction, start-up, shut-down and destruction.
#include "quenor_rec.h"

#include <sys/system_properties.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include "utils/log.h"
#include "utils/mem_intf.h"

namespace {

constexpr char kPlatformProperty[] = "ro.pelk.product.platform";
constexpr int32_t kAlgoPlatformSM = 1;
constexpr int32_t kAlgoPlatformMTK = 2;

// The start-up's steps log under the name of the operation the caller called.
constexpr char kInitFunc[] = "Init";

}  // namespace

// `platformName` is the fallback for a device whose platform property is empty; getPlatformInfo
// replaces it otherwise.
QuenorRec::QuenorRec(const std::string& platformName) : m_platform(platformName) {
  for (const DecisionTagRow& row : kDecisionTagTable) m_decisionTags.emplace(row.name, row.tag);
  DREF_LOGD("Platform: %s", m_platform.c_str());
}

QuenorRec::~QuenorRec() {
  DREF_TRACE();
  if (m_deinited.load(std::memory_order_acquire)) return;
  // An exception leaving a destructor would terminate the process, so failures of the shut-down
  // end in the log.
  try {
    DeInit();
  } catch (const std::exception& e) {
    DREF_LOGE("shut-down failed: %s", e.what());
  } catch (...) {
    DREF_LOGE("shut-down failed: unknown exception");
  }
}

void QuenorRec::Init(const InitParam* params, const std::string& dumpPath, void* mempoolHandle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Tested under the lock, so of two simultaneous calls the second waits and then finds the engine
  // started.
  if (m_inited.load(std::memory_order_acquire)) {
    DREF_LOGI("already inited");
    return;
  }
  // A failing step leaves what the steps before it did; an exception (the heap running out, a
  // host operation throwing) ends the start-up like a failing step.
  try {
    StartUp(*params, dumpPath, mempoolHandle);
  } catch (const std::exception& e) {
    DREF_LOGE("start-up failed: %s", e.what());
  } catch (...) {
    DREF_LOGE("start-up failed: unknown exception");
  }
}

// Runs platform probe, configuration, scene detector and face detector in that order, each needing
// the ones before it to have succeeded. Any early return leaves m_inited false, so Process can
// tell that the engine is not ready and Init may be called again.
void QuenorRec::StartUp(const InitParam& params, const std::string& dumpPath, void* mempoolHandle) {
  using Clock = std::chrono::steady_clock;
  DREF_LOG_AS(MQ_LOG_DEBUG, kInitFunc, "");
  if (mempoolHandle == nullptr) {
    // A missing pool is no failure: the start-up goes on without initInter.
    DREF_LOG_AS(MQ_LOG_WARN, kInitFunc, "mempoolHandle is nullptr");
  } else {
    MemIntf::GetInstance().initInter(mempoolHandle);
  }

  DetectorInitParam initParam;
  // Building a std::string from a null pointer is undefined, so null becomes an empty path, which
  // FaceDetector::init refuses.
  initParam.prefixPath = params.prefixPath != nullptr ? params.prefixPath : "";
  initParam.algoPlatform = 0;
  initParam.mempoolHandle = mempoolHandle;
  initParam.ownerName = kAlgoName;
  if (!getPlatformInfo(initParam.algoPlatform)) return;

  if (SceneCfgInit(params) != 0) {
    DREF_LOG_AS(MQ_LOG_ERROR, kInitFunc, "SceneCfg init failure!");
    return;
  }

  // On a repeated start-up this assignment also destroys a detector left by an earlier failed one.
  m_sceneDetector = std::make_unique<ScenceDetector>();
  const Clock::time_point sceneStart = Clock::now();
  // Has to stand between SceneCfgInit, which fills the record it copies from, and init, which
  // takes the copied m_classThresholds.
  HandOnThresholds();
  const int sceneRet = m_sceneDetector->init(initParam, m_classThresholds);
  DREF_LOG_AS(MQ_LOG_DEBUG, kInitFunc, "ScenceDetector init cost: %lldms sceneRet",
              static_cast<long long>(ElapsedMs(sceneStart, Clock::now())));
  if (sceneRet != 0) {
    DREF_LOG_AS(MQ_LOG_ERROR, kInitFunc, "ScenceDetector init failure!");
    return;
  }

  m_faceDetector = std::make_unique<FaceDetector>();
  const Clock::time_point faceStart = Clock::now();
  const int faceRet = m_faceDetector->init(initParam);
  DREF_LOG_AS(MQ_LOG_DEBUG, kInitFunc, "FaceDetector cost: %lldms faceRet:%d",
              static_cast<long long>(ElapsedMs(faceStart, Clock::now())), faceRet);
  if (faceRet != 0) {
    DREF_LOG_AS(MQ_LOG_ERROR, kInitFunc, "FaceDetector init failure!");
    return;
  }

  // Everything a frame uses is in place before m_inited is published.
  m_dumpPath = dumpPath;
  m_inited.store(true, std::memory_order_release);
  // Cleared so that after a restart DeInit and the destructor do their work again instead of
  // returning early.
  m_deinited.store(false, std::memory_order_release);
  m_dumpTxtEnable.store(false, std::memory_order_release);
  m_dumpYuvEnable.store(false, std::memory_order_release);
  m_dumpModelInputEnable.store(false, std::memory_order_release);
}

bool QuenorRec::getPlatformInfo(int32_t& algoPlatform) {
  char value[PROP_VALUE_MAX];
  std::memset(value, 0, sizeof(value));
  __system_property_get(kPlatformProperty, value);
  value[sizeof(value) - 1] = '\0';
  // The buffer's content, not the call's return value, tells whether the property is set. A value
  // found here stays in m_platform and serves a later start-up where the property is empty.
  if (value[0] != '\0') {
    m_platform = value;
  } else if (m_platform.empty()) {
    DREF_LOGE("get platform is failed!");
    return false;
  }

  // Case-sensitive search anywhere in the name, with "MTK" first: a name holding both texts gets
  // 2, and a lower-case "sm" matches neither.
  if (m_platform.find("MTK") != std::string::npos) {
    algoPlatform = kAlgoPlatformMTK;
  } else if (m_platform.find("SM") != std::string::npos) {
    algoPlatform = kAlgoPlatformSM;
  } else {
    DREF_LOGE("productPlatform: %s not supported", m_platform.c_str());
    return false;
  }
  DREF_LOGD("productPlatform: %s algoPlatform:%u ", m_platform.c_str(),
            static_cast<unsigned>(algoPlatform));
  return true;
}

void QuenorRec::DeInit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Comes before the m_inited test because a closed engine has that flag clear too and would
  // otherwise be reported as not started.
  if (m_deinited.load(std::memory_order_acquire)) {
    DREF_LOGI("already deinited.");
    return;
  }
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGE("not inited, no need deinit!");
    return;
  }
  DREF_TRACE();
  // The detectors go before the memory interface is closed, since they were started with the same
  // pool handle.
  if (m_sceneDetector != nullptr) m_sceneDetector->deinit();
  m_sceneDetector.reset();
  if (m_faceDetector != nullptr) m_faceDetector->deinit();
  m_faceDetector.reset();
  MemIntf::GetInstance().deinitInter();

  // Frame numbers begin again at 0 after a restart.
  m_frameNum.store(0, std::memory_order_release);
  // With m_inited clear, Init can start the engine again; m_deinited turns a second DeInit into a
  // log line and lets the destructor return at once.
  m_inited.store(false, std::memory_order_release);
  m_deinited.store(true, std::memory_order_release);
  m_dumpTxtEnable.store(false, std::memory_order_release);
  m_dumpYuvEnable.store(false, std::memory_order_release);
  m_dumpModelInputEnable.store(false, std::memory_order_release);
}
