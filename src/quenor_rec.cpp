#include "quenor_rec.h"

#include "utils/log.h"

QuenorRec::QuenorRec(const std::string& platformName) : m_platform(platformName) {
  for (const DecisionTagRow& row : kDecisionTagTable) m_decisionTags.emplace(row.name, row.tag);
  DREF_LOGD("Platform: %s", m_platform.c_str());
}

QuenorRec::~QuenorRec() {
  DREF_TRACE();
  if (!m_deinited.load(std::memory_order_acquire)) DeInit();
}

void QuenorRec::Init(const InitParam* /*params*/, const std::string& /*dumpPath*/,
                     void* /*mempoolHandle*/) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_inited.load(std::memory_order_acquire)) {
    DREF_LOGI("already inited");
    return;
  }
  DREF_TRACE();
  // The start-up road (memory interface, platform, configuration, detectors) is not built yet,
  // so the engine never becomes initialised.
}

void QuenorRec::DeInit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_deinited.load(std::memory_order_acquire)) {
    DREF_LOGI("already deinited.");
    return;
  }
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGE("not inited, no need deinit!");
    return;
  }
  DREF_TRACE();
  m_frameNum.store(0, std::memory_order_release);
  m_inited.store(false, std::memory_order_release);
  m_deinited.store(true, std::memory_order_release);
  m_dumpTxtEnable.store(false, std::memory_order_release);
  m_dumpYuvEnable.store(false, std::memory_order_release);
  m_dumpModelInputEnable.store(false, std::memory_order_release);
}

void QuenorRec::Process(const PkImage* /*input*/, const MetaInfo* /*meta*/, int32_t* /*results*/,
                        uint32_t* /*cot*/) {
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGE("not inited!");
    return;
  }
}

void QuenorRec::SetDumpMask(uint32_t dumpMask) {
  std::lock_guard<std::mutex> lock(m_mutex);
  DREF_LOGD("m_dumpPath:%s dumpMask:0x%x ", m_dumpPath.c_str(), dumpMask);
  constexpr uint32_t kAllDumps = 0x7;
  if (dumpMask == 0 || (dumpMask & ~kAllDumps) != 0 || m_dumpPath.empty()) {
    m_dumpTxtEnable.store(false, std::memory_order_release);
    m_dumpYuvEnable.store(false, std::memory_order_release);
    m_dumpModelInputEnable.store(false, std::memory_order_release);
    if (dumpMask != 0) DREF_LOGW("dumpPath or dumpMask is invalid");
    return;
  }
  // Accepted masks need a dump directory, which only a completed start-up stores.
}
