// The engine's per-frame road: model input, both detectors, scene decision, context word.
#include <chrono>
#include <opencv2/core.hpp>
#include <vector>

#include "quenor_rec.h"
#include "utils/log.h"
#include "utils/mem_intf.h"

namespace {

// Shifts the portrait flag clear of the 20 scene class bits, 0 to 19: classification 0x5 with a
// portrait gives 0x40000005.
constexpr uint32_t kPortraitBit = 30;

}  // namespace

void QuenorRec::Process(const PkImage* input, const MetaInfo* meta, int32_t* results,
                        uint32_t* cot) {
  using Clock = std::chrono::steady_clock;
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGE("not inited!");
    return;
  }
  // Wraps modulo 2^32 like the counter itself.
  const int32_t fn = static_cast<int32_t>(
      static_cast<uint32_t>(m_frameNum.fetch_add(1, std::memory_order_acq_rel)) + 1u);
  DREF_LOGD("frameNum:%d", fn);
  if (m_dumpTxtEnable.load(std::memory_order_acquire)) DumpFrameHeader(fn);

  FrameDurations cost;
  const Clock::time_point totalStart = Clock::now();
  // A frame refused before its model input is written still gets its input dump, never a
  // model-input dump.
  const auto refuse = [&] {
    if (m_dumpYuvEnable.load(std::memory_order_acquire)) DumpFrameImages(*input, cv::Mat());
  };
  ModelInputPlan plan;
  if (!PlanModelInput(*input, meta->rotationAngle, &plan, __func__)) return refuse();

  // Every buffer and list below is given back on every way out, an exception included.
  ScopedMemBuf modelBuf(kModelBufSize, kModelBufTag);
  if (modelBuf.data() == nullptr) {
    DREF_LOGE("fn[%-3d] no model buffer of %d bytes, frame dropped", fn, kModelBufSize);
    return refuse();
  }
  cv::Mat modelImg(plan.rows, plan.cols, CV_8UC3, modelBuf.data());

  const Clock::time_point procStart = Clock::now();
  const bool prepared = PrepareModelInput(*input, plan, modelImg);
  cost.procImg = ElapsedUs(procStart, Clock::now());
  if (!prepared) return refuse();
  if (m_dumpYuvEnable.load(std::memory_order_acquire) ||
      m_dumpModelInputEnable.load(std::memory_order_acquire)) {
    DumpFrameImages(*input, modelImg);
  }

  PkImage detectorImg{};
  detectorImg.format = kPkFormatR8G8B8;
  detectorImg.width = modelImg.cols;
  detectorImg.height = modelImg.rows;
  detectorImg.planes[0] = modelBuf.data();
  detectorImg.strides[0] = modelImg.cols * 3;
  detectorImg.sizes[0] = kModelBufSize;
  detectorImg.fds[0] = modelBuf.buf().fd;
  DREF_LOGD("fn[%-3d] width:%d height:%d, stride: %d", fn, detectorImg.width, detectorImg.height,
            detectorImg.strides[0]);

  std::vector<talvek::ClassResult> classResults;
  uint32_t classification = 0;
  const Clock::time_point sceneStart = Clock::now();
  const int sceneRet = m_sceneDetector->process(detectorImg, classResults, classification);
  cost.scene = ElapsedUs(sceneStart, Clock::now());
  if (sceneRet != 0 || classResults.size() < kSceneClassCount) {
    DREF_LOGE("sceneDetector process failure! ret:%d classArrSize:%d", sceneRet,
              static_cast<int>(classResults.size()));
    return;
  }

  std::vector<talvek::AlgoBBox> boxes;
  bool isPortrait = false;
  const Clock::time_point faceStart = Clock::now();
  const int faceRet = m_faceDetector->process(detectorImg, boxes, isPortrait);
  if (faceRet != 0) {
    DREF_LOGE("faceDetector process failure! ret:%d", faceRet);
    return;
  }
  cost.face = ElapsedUs(faceStart, Clock::now());

  if (m_dumpTxtEnable.load(std::memory_order_acquire)) {
    DumpDetection(classResults, boxes, isPortrait);
  }
  modelBuf.release();

  const std::tm& when = meta->dateTime;
  DREF_LOGD(
      "fn[%-3d] MetaInfo[rotationAngle:%d isChina:%d date:%4d-%02d-%02d time:%02d-%02d-%02d "
      "province:%s]",
      fn, meta->rotationAngle, meta->isChina ? 1 : 0, when.tm_year, when.tm_mon, when.tm_mday,
      when.tm_hour, when.tm_min, when.tm_sec, meta->province != nullptr ? meta->province : "");

  const Clock::time_point sceneDecisionStart = Clock::now();
  classification = PatchClassification(classResults, classification, isPortrait, *meta);
  GenerateScenes(classification, isPortrait, *meta, results);
  cost.generateScenes = ElapsedUs(sceneDecisionStart, Clock::now());

  if (cot != nullptr) {
    *cot = classification | (static_cast<uint32_t>(isPortrait) << kPortraitBit);
    DREF_LOGD("CoTContext: 0x%x", *cot);
  }
  cost.total = ElapsedUs(totalStart, Clock::now());
  DREF_LOGD(
      "fn[%-3d] isPortrait:%d costUs[total:%lld | procImg:%lld generateScenes:%lld scene:%lld "
      "face:%lld]",
      fn, isPortrait ? 1 : 0, static_cast<long long>(cost.total),
      static_cast<long long>(cost.procImg), static_cast<long long>(cost.generateScenes),
      static_cast<long long>(cost.scene), static_cast<long long>(cost.face));
  if (m_dumpTxtEnable.load(std::memory_order_acquire)) {
    DumpFrameFooter(fn, cot != nullptr ? *cot : 0, cost);
  }
}
