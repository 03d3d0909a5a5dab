#include "face_detector.h"

#include <cstdint>
#include <limits>
#include <string>

#include "utils/log.h"

namespace {

// `area` times `factor`, held at the int64 limits instead of overflowing; areas are 64-bit
// products of two int32, so a box far larger than the image still counts as large.
int64_t ScaledArea(int64_t area, int32_t factor) {
  int64_t scaled = 0;
  if (__builtin_mul_overflow(area, static_cast<int64_t>(factor), &scaled)) {
    // The factors passed in are positive, so the sign of the exact product is that of `area`,
    // which picks the limit.
    return area > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return scaled;
}

}  // namespace

FaceDetector::~FaceDetector() {
  if (m_inited.load(std::memory_order_acquire) && !m_deinited.load(std::memory_order_acquire)) {
    deinit();
  }
  DREF_TRACE();
  // A host object still held is that of a failed init, already released.
  DestroyAlgoObject(m_algo, /*release=*/false, __func__);
}

int FaceDetector::init(const DetectorInitParam& param) {
  if (m_inited.load(std::memory_order_acquire)) {
    DREF_LOGI("already inited");
    return 0;
  }
  if (param.prefixPath.empty()) {
    DREF_LOGI("prefixPath is invalid");
    return -1;
  }
  const std::string modelPath = param.prefixPath + kFaceModelCfgPath;
  const std::string workDir = param.prefixPath + "/.";
  DREF_LOGD("modelPath:%s algoPlatfrom:%d", modelPath.c_str(), param.algoPlatform);
  const talvek::AlgoInitParam algoParam{modelPath, workDir, param.algoPlatform, std::string()};
  const talvek::MemPoolInfo pool{param.mempoolHandle, param.ownerName};
  CreateAlgoObject(pool, m_algo);
  int result = 0;
  if (m_algo->initDetector(&algoParam) != 0) {
    DREF_LOGE("initDetector failure!");
    m_algo->release();
    result = -1;
  }
  m_inited.store(result == 0, std::memory_order_release);
  return result;
}

int FaceDetector::process(const PkImage& image, std::vector<talvek::AlgoBBox>& boxes,
                          bool& isPortrait) {
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGE("FaceDetector is not inited!");
    return -1;
  }
  DREF_TRACE();
  // Widened before multiplying, because the product of two int32 sides may not fit 32 bits.
  const int64_t imageArea = static_cast<int64_t>(image.width) * image.height;
  if (m_algo->processDetector(&image) != 0) {
    DREF_LOGE("processDetector failure!");
    return -1;
  }
  if (m_algo->getResultDetector(&boxes) != 0) {
    DREF_LOGE("getResultDetector failure!");
    return -1;
  }
  DREF_LOGD("faceDetector FACTOR[PORTRAIT:%d FACE:%d] bboxSize:%d", kPortraitFactor, kFaceFactor,
            static_cast<int>(boxes.size()));
  int32_t bodyNum = 0;
  int32_t faceNum = 0;
  int32_t mSizeBodyNum = 0;
  int32_t mSizeFaceNum = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const talvek::AlgoBBox& box = boxes[i];
    // Limits the log alone; boxes past the fifth still count below.
    if (i < kMaxLoggedBoxes) {
      DREF_LOGD(
          "AlgoBBox[%-2d][id:%d prob:%f bbox_class:%d batch:%d box[x:%-4d y:%-4d w:%-4d h:%-4d]]",
          static_cast<int>(i), box.id, static_cast<double>(box.prob), box.bbox_class,
          static_cast<int>(box.batch), box.x, box.y, box.w, box.h);
    }
    const int64_t area = static_cast<int64_t>(box.w) * box.h;
    if (box.bbox_class == 1) {
      ++faceNum;
      // For a 1920 x 1080 image (2073600), an 80 x 90 face gives 7200 x 300 = 2160000 and is
      // large; an 80 x 80 face gives 1920000 and is not.
      if (ScaledArea(area, kFaceFactor) > imageArea) ++mSizeFaceNum;
    } else if (box.bbox_class == 0) {
      if (ScaledArea(area, kPortraitFactor) > imageArea) ++mSizeBodyNum;
      ++bodyNum;
    }
  }
  bool portrait = false;
  if (mSizeBodyNum >= 1 || mSizeFaceNum >= 1) {
    // With neither a large box nor a face the result stays false, however many small bodies there
    // are.
    portrait = true;
  } else if (faceNum != 0) {
    // Rounded to single precision: 5 bodies x 0.6f is exactly 3.0f.
    const float scaledBodies = static_cast<float>(bodyNum) * kFaceToBodyRatio;
    // 5 bodies and 3 faces give 3.0 <= 3.0, a portrait; 4 bodies and 2 faces give 2.4 <= 2.0, not
    // one.
    portrait = scaledBodies <= static_cast<float>(faceNum);
  }
  isPortrait = portrait;
  DREF_LOGD("isPortrait = %d, bodyNum: %d, faceNum: %d, mSizeBodyNum: %d, mSizeFaceNum: %d",
            portrait ? 1 : 0, bodyNum, faceNum, mSizeBodyNum, mSizeFaceNum);
  return 0;
}

void FaceDetector::deinit() {
  // As ScenceDetector::deinit: m_deinited first, since a closed detector has m_inited clear.
  if (m_deinited.load(std::memory_order_acquire)) {
    DREF_LOGI("FaceDetector is already de-init.");
    return;
  }
  if (!m_inited.load(std::memory_order_acquire)) {
    DREF_LOGE("FaceDetector is not inited!");
    return;
  }
  DestroyAlgoObject(m_algo, /*release=*/true, __func__);
  m_deinited.store(true, std::memory_order_release);
  m_inited.store(false, std::memory_order_release);
}
