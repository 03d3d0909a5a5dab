// Model input of a frame: the camera frame converted to RGB, scaled and turned into the model
// buffer; and the frame's optional image dumps.
#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "quenor_rec.h"
#include "utils/log.h"
#include "utils/mem_intf.h"
#include "utils/pkimage_convert.h"
#include "utils/version.h"

namespace {

// The free functions here log as the engine does.
constexpr const char* LogSourceFile(const char* file) { return QuenorRec::LogSourceFile(file); }

using Clock = std::chrono::steady_clock;

// Every line of the model-input preparation names this function.
constexpr char kProcessImgFunc[] = "ProcessImg";

constexpr int32_t kQuarterTurn = 90;
constexpr int32_t kFullTurn = 360;
// The RGB buffer's size is a 32-bit request: width x height x 3 must stay below this.
constexpr uint64_t kRgbBytesLimit = uint64_t{1} << 31;

// Size of the scaled frame before any turn: 640 x 480 (columns x rows) for a wide frame,
// 480 x 640 for a tall or square one.
cv::Size ScaledSize(const PkImage& image) {
  return image.width > image.height ? cv::Size(kModelLongSide, kModelShortSide)
                                    : cv::Size(kModelShortSide, kModelLongSide);
}

// Bytes that the conversion reads from the Y plane: height rows of strides[0] bytes.
int64_t LumaBytesRead(const PkImage& image) { return int64_t{image.strides[0]} * image.height; }

// Bytes that the conversion reads from the chroma plane: height / 2 rows of strides[1] / 2
// pairs, 2 x (strides[1] / 2) bytes apart, the last row included in full.
int64_t ChromaBytesRead(const PkImage& image) {
  return int64_t{2} * (image.strides[1] / 2) * (image.height / 2);
}

// True when no plane of `input` has a given size (not 0) smaller than the bytes that the raw
// dump writes from it. The dump takes whole strides, which for an odd strides[1] is more
// chroma than the conversion reads.
bool RawDumpFitsSizes(const PkImage& input) {
  for (int i = 0; i < 2; ++i) {
    if (input.sizes[i] != 0 && input.sizes[i] < DumpPkImgPlaneBytes(input, i)) return false;
  }
  return true;
}

const char* FormatTag(PkFormat format) {
  if (format == kPkFormatNV12) return "nv12";
  if (format == kPkFormatNV21) return "nv21";
  return "other";
}

// "dref_input_img_fn_<fn>_fmt-<format>-<nv12|nv21|other>_w-<width>_h-<height>_stride-<strides[0]>
// _time_<time stamp>.yuv", without the line break.
std::string InputDumpName(const PkImage& input, const std::string& fn) {
  std::string name = "dref_input_img_";
  name += "fn_";
  name += fn;
  name += "_fmt-";
  name += std::to_string(input.format);
  name += "-";
  name += FormatTag(input.format);
  name += "_w-";
  name += std::to_string(input.width);
  name += "_h-";
  name += std::to_string(input.height);
  name += "_stride-";
  name += std::to_string(input.strides[0]);
  name += "_time_";
  name += GetTimeStamp();
  name += ".yuv";
  return name;
}

// "dref_model_input_img_fn_<fn>_<cols>x<rows>_time_<time stamp>.Bin".
std::string ModelDumpName(const cv::Mat& modelImg, const std::string& fn) {
  std::string name = "dref_model_input_img_fn_";
  name += fn;
  name += "_";
  name += std::to_string(modelImg.cols);
  name += "x";
  name += std::to_string(modelImg.rows);
  name += "_time_";
  name += GetTimeStamp();
  name += ".Bin";
  return name;
}

}  // namespace

bool IsValidPkImage(const PkImage& image) {
  if (kYuvFormats.count(image.format) == 0) return false;
  if (image.width < 1) return false;
  if (image.height < 1) return false;
  if (image.planes[0] == nullptr) return false;
  if (image.strides[1] == 0) return false;
  if (image.planes[1] == nullptr) return false;
  return true;
}

bool PlanModelInput(const PkImage& input, int32_t rotationAngle, ModelInputPlan* plan,
                    const char* func) {
  if (!IsValidPkImage(input)) {
    DREF_LOG_AS(MQ_LOG_ERROR, func,
                "invalid input image! fmt:%d width:%d height:%d planes:%p,%p strides:%d,%d",
                input.format, input.width, input.height, static_cast<void*>(input.planes[0]),
                static_cast<void*>(input.planes[1]), input.strides[0], input.strides[1]);
    return false;
  }
  if (rotationAngle % kQuarterTurn != 0) {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "unsupported rotationAngle:%d, not a multiple of 90",
                rotationAngle);
    return false;
  }
  // Width and height are at least 1 here; their product times 3 fits 64 unsigned bits.
  const uint64_t rgbBytes =
      static_cast<uint64_t>(input.width) * static_cast<uint64_t>(input.height) * 3u;
  if (rgbBytes >= kRgbBytesLimit) {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "input image too large! width:%d height:%d", input.width,
                input.height);
    return false;
  }
  const int64_t bytesRead[2] = {LumaBytesRead(input), ChromaBytesRead(input)};
  for (int i = 0; i < 2; ++i) {
    if (input.sizes[i] != 0 && input.sizes[i] < bytesRead[i]) {
      DREF_LOG_AS(MQ_LOG_ERROR, func, "plane %d too small! size:%d, conversion reads:%lld", i,
                  input.sizes[i], static_cast<long long>(bytesRead[i]));
      return false;
    }
  }

  // Whole turns in either direction change nothing: -90 is 270, 450 is 90.
  const int32_t angle = (rotationAngle % kFullTurn + kFullTurn) % kFullTurn;
  const cv::Size scaled = ScaledSize(input);
  const bool quarter = angle == 90 || angle == 270;
  plan->angle = angle;
  plan->rows = quarter ? scaled.width : scaled.height;
  plan->cols = quarter ? scaled.height : scaled.width;
  return true;
}

bool QuenorRec::ProcessImg(const PkImage& input, int32_t rotationAngle, cv::Mat& modelImg) {
  ModelInputPlan plan;
  if (!PlanModelInput(input, rotationAngle, &plan, __func__)) return false;
  if (plan.angle != rotationAngle || modelImg.type() != CV_8UC3 || modelImg.rows != plan.rows ||
      modelImg.cols != plan.cols) {
    DREF_LOGE("model image %dx%d type:%d does not fit angle %d, needs %dx%d", modelImg.cols,
              modelImg.rows, modelImg.type(), rotationAngle, plan.cols, plan.rows);
    return false;
  }
  return PrepareModelInput(input, plan, modelImg);
}

bool QuenorRec::PrepareModelInput(const PkImage& input, const ModelInputPlan& plan,
                                  cv::Mat& modelImg) {
  // Everything below relies on the plan: the RGB buffer's size fits 32 bits, the conversion
  // code and the rotation code exist, and the model image has exactly the shape that the
  // scaling (or the turn) produces, so OpenCV writes into the model buffer and never
  // allocates a new one behind it.
  const Clock::time_point procStart = Clock::now();
  const int32_t rgbBytes = input.width * input.height * 3;
  ScopedMemBuf rgbBuf(rgbBytes, kRgbBufTag);
  if (rgbBuf.data() == nullptr) {
    DREF_LOG_AS(MQ_LOG_ERROR, kProcessImgFunc,
                "no RGB buffer of %d bytes, model input not prepared", rgbBytes);
    return false;
  }
  cv::Mat rgbImg(input.height, input.width, CV_8UC3, rgbBuf.data());

  const Clock::time_point yuvStart = Clock::now();
  ShowPkImage("yuvImg", input);
  // OpenCV raises, before reading any pixel, when the Y image is not exactly twice the chroma
  // image in both directions (odd height, strides that do not match), and at the region below
  // when strides[0] is smaller than width.
  const cv::Mat yImg(input.height, input.strides[0], CV_8UC1, input.planes[0]);
  const cv::Mat uvImg(input.height / 2, input.strides[1] / 2, CV_8UC2, input.planes[1],
                      static_cast<size_t>(2 * (input.strides[1] / 2)));
  const int code = kYuv2RgbCodes.at(input.format);
  if (input.width == input.strides[0]) {
    cv::cvtColorTwoPlane(yImg, uvImg, rgbImg, code);
  } else {
    // OpenCV sizes the conversion image to strides[0] columns; only the first width count.
    cv::Mat converted;
    cv::cvtColorTwoPlane(yImg, uvImg, converted, code);
    rgbImg = converted(cv::Rect(0, 0, input.width, input.height));
  }
  const Clock::time_point yuvEnd = Clock::now();

  const cv::Size scaled = ScaledSize(input);
  int64_t resizeUs = 0;
  int64_t rotateUs = 0;
  if (plan.angle == 0) {
    const Clock::time_point resizeStart = Clock::now();
    cv::resize(rgbImg, modelImg, scaled, 0, 0, cv::INTER_LINEAR);
    resizeUs = ElapsedUs(resizeStart, Clock::now());
  } else {
    ScopedMemBuf rotateBuf(kModelBufSize, kRotateBufTag);
    if (rotateBuf.data() == nullptr) {
      DREF_LOG_AS(MQ_LOG_ERROR, kProcessImgFunc,
                  "no rotation buffer of %d bytes, model input not prepared", kModelBufSize);
      return false;
    }
    cv::Mat rotateImg(scaled, CV_8UC3, rotateBuf.data());
    const Clock::time_point resizeStart = Clock::now();
    cv::resize(rgbImg, rotateImg, scaled, 0, 0, cv::INTER_LINEAR);
    const Clock::time_point resizeEnd = Clock::now();
    const Clock::time_point rotateStart = Clock::now();
    const int32_t quarterTurns = plan.angle / kQuarterTurn % 4;
    cv::rotate(rotateImg, modelImg, kRotateCodes.at(quarterTurns * kQuarterTurn));
    rotateUs = ElapsedUs(rotateStart, Clock::now());
    resizeUs = ElapsedUs(resizeStart, resizeEnd);
    rotateBuf.release();
  }
  rgbBuf.release();

  DREF_LOG_AS(MQ_LOG_DEBUG, kProcessImgFunc,
              "fn[%-3d] costUs[ProcImg:%lld | yuv2rgb:%lld resize:%lld rotate:%lld]",
              m_frameNum.load(std::memory_order_acquire),
              static_cast<long long>(ElapsedUs(procStart, Clock::now())),
              static_cast<long long>(ElapsedUs(yuvStart, yuvEnd)), static_cast<long long>(resizeUs),
              static_cast<long long>(rotateUs));
  return true;
}

void QuenorRec::DumpFrameImages(const PkImage& input, const cv::Mat& modelImg) {
  if (!m_dumpYuvEnable.load(std::memory_order_acquire) &&
      !m_dumpModelInputEnable.load(std::memory_order_acquire)) {
    return;
  }
  const std::string fn =
      std::to_string(static_cast<uint32_t>(m_frameNum.load(std::memory_order_acquire)));

  if (m_dumpYuvEnable.load(std::memory_order_acquire)) {
    if (RawDumpFitsSizes(input)) {
      DumpPkImg(input, m_dumpPath + "/dumpYuvInput/" + InputDumpName(input, fn));
    } else {
      DREF_LOGW("plane sizes %d,%d smaller than the dump's %lld,%lld bytes, input not dumped",
                input.sizes[0], input.sizes[1],
                static_cast<long long>(DumpPkImgPlaneBytes(input, 0)),
                static_cast<long long>(DumpPkImgPlaneBytes(input, 1)));
    }
  }

  if (m_dumpModelInputEnable.load(std::memory_order_acquire)) {
    const std::string name = ModelDumpName(modelImg, fn);
    if (!modelImg.empty()) DumpCvImgAsBin(modelImg, m_dumpPath + "/dumpModelInput/" + name);
  }
}
