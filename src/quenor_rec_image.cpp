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

// Converts the frame's planes into `rgbImg` (height x width, CV_8UC3, R, G, B), reading only
// each row's pixels: the width rounded up to even (PlaneRowPixelBytes) of every Y row, strides[0]
// apart, and as many bytes of every chroma row, strides[1] apart. An odd width goes through an
// image one column wider, of which `rgbImg` becomes the first width columns; otherwise the
// conversion writes straight into `rgbImg`. With `chromaLastByteMissing` the last byte of the
// chroma plane is not read: it takes the value of the same component in the pair before it.
// Raises cv::Exception before reading any pixel for a frame the conversion cannot take: an odd
// height, an odd width without room for the extra column, a stride shorter than its row.
void ConvertToRgb(const PkImage& input, bool chromaLastByteMissing, cv::Mat& rgbImg) {
  const int cols = static_cast<int>(PlaneRowPixelBytes(input, 0));
  const int rows = input.height;
  CV_Assert(rows % 2 == 0 && cols % 2 == 0);
  CV_Assert(input.strides[0] >= cols && input.strides[1] >= cols);
  const cv::Mat yImg(rows, cols, CV_8UC1, input.planes[0], static_cast<size_t>(input.strides[0]));
  const cv::Mat uvImg(rows / 2, cols / 2, CV_8UC2, input.planes[1],
                      static_cast<size_t>(input.strides[1]));
  cv::Mat wide;
  if (cols != input.width) wide.create(rows, cols, CV_8UC3);
  cv::Mat dst = cols != input.width ? wide : rgbImg;
  const int code = kYuv2RgbCodes.at(input.format);

  if (!chromaLastByteMissing) {
    cv::cvtColorTwoPlane(yImg, uvImg, dst, code);
  } else {
    // The rows above the last chroma row, then the last two Y rows but their last pair's two
    // columns, then those two columns from a pair made up in place of the plane's last one.
    // Each pixel depends only on its own Y byte and its pair, so the pieces make the same
    // picture as one conversion. The plan grants the missing byte only to rows of 2 pairs or more.
    const int top = rows - 2;
    if (top > 0) {
      cv::Mat upper = dst.rowRange(0, top);
      cv::cvtColorTwoPlane(yImg.rowRange(0, top), uvImg.rowRange(0, top / 2), upper, code);
    }
    const cv::Rect left(0, top, cols - 2, 2);
    cv::Mat lowerLeft = dst(left);
    cv::cvtColorTwoPlane(yImg(left), uvImg(cv::Rect(0, top / 2, cols / 2 - 1, 1)), lowerLeft, code);
    const uint8_t* lastRow = uvImg.ptr<uint8_t>(top / 2);
    uint8_t lastPair[2] = {lastRow[cols - 2], lastRow[cols - 3]};
    const cv::Rect corner(cols - 2, top, 2, 2);
    cv::Mat lowerRight = dst(corner);
    cv::cvtColorTwoPlane(yImg(corner), cv::Mat(1, 1, CV_8UC2, lastPair), lowerRight, code);
  }
  if (cols != input.width) rgbImg = wide(cv::Rect(0, 0, input.width, rows));
}

// True when every plane that DumpPkImg writes for the format of `input` is present. DumpPkImg
// reads no byte past a plane's size, or past its last row's pixels, but it reads through every
// plane pointer that the format names.
bool PlanesPresent(const PkImage& input) {
  for (int i = 0; i < DumpPkImgPlaneCount(input); ++i) {
    if (input.planes[i] == nullptr) return false;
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
  // Each plane is read up to the end of its last row's pixels. A chroma plane of an Android
  // camera image ends one byte short of its last pair (its U and V views lie one byte apart in
  // one allocation): that byte is not read but made up from the pair before it.
  bool chromaLastByteMissing = false;
  for (int i = 0; i < 2; ++i) {
    const int64_t extent = PlanePixelExtent(input, i);
    if (input.sizes[i] == 0 || input.sizes[i] >= extent) continue;
    if (i == 1 && input.sizes[i] == extent - 1 && PlaneRowPixelBytes(input, 1) >= 4) {
      chromaLastByteMissing = true;
      continue;
    }
    DREF_LOG_AS(MQ_LOG_ERROR, func, "plane %d too small! size:%d, conversion reads:%lld", i,
                input.sizes[i], static_cast<long long>(extent));
    return false;
  }

  // Whole turns in either direction change nothing: -90 is 270, 450 is 90.
  const int32_t angle = (rotationAngle % kFullTurn + kFullTurn) % kFullTurn;
  const cv::Size scaled = ScaledSize(input);
  const bool quarter = angle == 90 || angle == 270;
  plan->angle = angle;
  plan->rows = quarter ? scaled.width : scaled.height;
  plan->cols = quarter ? scaled.height : scaled.width;
  plan->chromaLastByteMissing = chromaLastByteMissing;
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
  ConvertToRgb(input, plan.chromaLastByteMissing, rgbImg);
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

  if (m_dumpYuvEnable.load(std::memory_order_acquire) && PlanesPresent(input)) {
    DumpPkImg(input, m_dumpPath + "/dumpYuvInput/" + InputDumpName(input, fn));
  }

  if (m_dumpModelInputEnable.load(std::memory_order_acquire) && !modelImg.empty()) {
    DumpCvImgAsBin(modelImg, m_dumpPath + "/dumpModelInput/" + ModelDumpName(modelImg, fn));
  }
}
