#include "utils/pkimage_convert.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <system_error>

#include "utils/log.h"

const std::set<PkFormat> kYuvFormats = {kPkFormatNV12, kPkFormatNV21};
const std::set<PkFormat> kRgbFormats = {kPkFormatR8G8B8};
const std::set<PkFormat> kGrayFormats = {kPkFormatGray};

const std::map<PkFormat, std::string> kPkFormatNames = {
    {kPkFormatR8G8B8, "kPkFormatR8G8B8"},
    {kPkFormatGray, "kPkFormatGray"},
    {kPkFormatNV12, "kPkFormatNV12"},
    {kPkFormatNV21, "kPkFormatNV21"},
};

const std::map<PkFormat, int> kYuv2RgbCodes = {
    {kPkFormatNV12, cv::COLOR_YUV2RGB_NV12},
    {kPkFormatNV21, cv::COLOR_YUV2RGB_NV21},
};

const std::map<int32_t, int> kRotateCodes = {
    {90, cv::ROTATE_90_CLOCKWISE},
    {180, cv::ROTATE_180},
    {270, cv::ROTATE_90_COUNTERCLOCKWISE},
};

namespace {

// Creates the directory of `fileName`, opens the file for raw bytes (created or cut to zero
// length) and logs the outcome under the name of `writer`.
std::ofstream OpenDumpFile(const std::string& fileName, const char* writer) {
  CheckAndCreateFileDir(fileName);
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  DREF_LOG_AS(MQ_LOG_DEBUG, writer, "fils is_open:%d, file:%s", file.is_open() ? 1 : 0,
              fileName.c_str());
  return file;
}

void WriteInt32LittleEndian(std::ofstream& file, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const char bytes[4] = {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
                         static_cast<char>((bits >> 16) & 0xFF),
                         static_cast<char>((bits >> 24) & 0xFF)};
  file.write(bytes, sizeof(bytes));
}

// Writes `count` zero bytes.
void WriteZeros(std::ofstream& file, int64_t count) {
  static const char kZeros[4096] = {};
  while (count > 0) {
    const int64_t chunk = std::min<int64_t>(count, sizeof(kZeros));
    file.write(kZeros, chunk);
    count -= chunk;
  }
}

}  // namespace

void ShowPkImage(const std::string& name, const PkImage& image) {
  const auto found = kPkFormatNames.find(image.format);
  const char* formatName = found != kPkFormatNames.end() ? found->second.c_str() : "";
  DREF_LOGD("%s[%dx%d stride:%d fmt:%d_%s]", name.c_str(), image.width, image.height,
            image.strides[0], image.format, formatName);
}

void CheckAndCreateFileDir(const std::string& filePath) {
  namespace fs = std::filesystem;
  const fs::path directory = fs::path(filePath).parent_path();
  std::error_code error;
  if (!directory.empty() && fs::exists(directory, error)) return;
  if (!directory.empty() && !error && fs::create_directories(directory, error) && !error) {
    DREF_LOGD("success to create directories:%s", filePath.c_str());
    return;
  }
  DREF_LOGW("Failed to create directories:%s", filePath.c_str());
}

int64_t PlaneRowPixelBytes(const PkImage& image, int plane) {
  if (image.width < 1) return 0;
  const int64_t width = image.width;
  if (kYuvFormats.count(image.format) != 0) {
    const int64_t lumaBytes = width % 2 != 0 && image.strides[0] > width ? width + 1 : width;
    if (plane == 0) return lumaBytes;
    if (plane == 1) return lumaBytes / 2 * 2;
  } else if (kRgbFormats.count(image.format) != 0) {
    if (plane == 0) return width * 3;
  } else if (kGrayFormats.count(image.format) != 0) {
    if (plane == 0) return width;
  }
  return 0;
}

int64_t PlanePixelExtent(const PkImage& image, int plane) {
  const int planes = DumpPkImgPlaneCount(image);
  if (plane < 0 || plane >= planes || image.strides[plane] < 1) return 0;
  const int64_t rows = plane == 0 ? image.height : image.height / 2;
  if (rows < 1) return 0;
  // A row longer than its stride would run into the next one: the plane's rows end at the
  // stride then.
  const int64_t stride = image.strides[plane];
  return stride * (rows - 1) + std::min(PlaneRowPixelBytes(image, plane), stride);
}

int DumpPkImgPlaneCount(const PkImage& image) {
  if (kYuvFormats.count(image.format) != 0) return 2;
  if (kRgbFormats.count(image.format) != 0 || kGrayFormats.count(image.format) != 0) return 1;
  return 0;
}

void DumpPkImg(const PkImage& image, const std::string& fileName) {
  std::ofstream file = OpenDumpFile(fileName, __func__);
  if (!file.is_open()) return;

  const int planes = DumpPkImgPlaneCount(image);
  if (planes == 0) {
    DREF_LOGW("not support format:%d", image.format);
    return;
  }
  // The planes' extent is known only from strides and height, so a record that does not name
  // every plane it needs gets nothing written rather than a guess.
  for (int plane = 0; plane < planes; ++plane) {
    if (image.planes[plane] == nullptr || image.strides[plane] <= 0 || image.height <= 0) {
      DREF_LOGW("invalid image record, plane:%d ptr:%p stride:%d height:%d", plane,
                static_cast<const void*>(image.planes[plane]), image.strides[plane], image.height);
      return;
    }
  }
  // Whole strides of every row; the chroma plane of a YUV record has half the rows, its byte
  // count rounded toward zero. Of each plane its size's bytes are read, or up to the end of its
  // last row's pixels when no size is given.
  int64_t fileBytes[2] = {};
  int64_t readBytes[2] = {};
  for (int plane = 0; plane < planes; ++plane) {
    fileBytes[plane] = plane == 0 ? int64_t{image.strides[0]} * image.height
                                  : int64_t{image.strides[1]} * image.height / 2;
    const int64_t readable =
        image.sizes[plane] != 0 ? std::max(image.sizes[plane], 0) : PlanePixelExtent(image, plane);
    readBytes[plane] = std::min(fileBytes[plane], readable);
    // Zeros stand in only for what the last row lacks: a plane that ends before its last row
    // does not hold the rows its record claims.
    if (readBytes[plane] < fileBytes[plane] - image.strides[plane]) {
      DREF_LOGW("plane %d holds %lld bytes, short of its last row; the file would hold %lld", plane,
                static_cast<long long>(readBytes[plane]), static_cast<long long>(fileBytes[plane]));
      return;
    }
  }
  for (int plane = 0; plane < planes; ++plane) {
    file.write(reinterpret_cast<const char*>(image.planes[plane]), readBytes[plane]);
    WriteZeros(file, fileBytes[plane] - readBytes[plane]);
  }
}

void DumpCvImgAsBin(const cv::Mat& image, const std::string& fileName) {
  std::ofstream file = OpenDumpFile(fileName, __func__);
  if (!file.is_open()) return;

  // Rows are read through the matrix's own step, so no byte outside its pixels is read.
  if (image.dims != 2 || image.type() != CV_8UC3) {
    DREF_LOGW("not support mat type:%d dims:%d", image.type(), image.dims);
    return;
  }
  WriteInt32LittleEndian(file, image.cols);
  WriteInt32LittleEndian(file, image.rows);
  const std::streamsize rowBytes = static_cast<std::streamsize>(image.cols) * 3;
  for (int row = 0; row < image.rows; ++row) {
    file.write(image.ptr<char>(row), rowBytes);
  }
}
