/*
 * Brings raw files and decoded pictures to one in-memory form, a SampleFrame in NV12 or NV21.
 * ListFrameFiles expands paths into a file list, and LoadFrame picks a loader by extension: raw
 * bytes are read as they are once file name and options have settled a layout, while images are
 * decoded and go through RgbToFrame. FramePkImage then wraps a loaded frame without copying its
 * bytes. The loaders and the lister report failure by returning false with a message in `error`.
 */
#include "sample_frames.h"

#include <stb_image.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One row serves the lookups in both directions, so FrameFormatName and FrameFormatByName cannot
// disagree. IsRawExtension keeps its own list, so a new format has to be added there too.
struct FrameFormatRow {
  const char* name;
  int32_t format;
};

// The runner's names of the two frame layouts, as options and raw file extensions spell them.
constexpr FrameFormatRow kFrameFormats[] = {
    {"nv12", kPkFormatNV12},
    {"nv21", kPkFormatNV21},
};

// Largest width or height the runner reads; keeps every size computation far from overflow.
constexpr int32_t kMaxFrameSide = 1 << 15;

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, so the lambda takes unsigned
  // char; bytes above 127 in a file name would otherwise arrive negative where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Extension(const std::string& path) {
  // The result keeps its dot and is lower case, so "A.PNG" gives ".png". A name that is only a dot
  // and letters, such as ".png", has no extension for std::filesystem and gives "".
  return Lower(fs::path(path).extension().string());
}

bool IsRawExtension(const std::string& ext) {
  // ".yuv" says nothing about the chroma order, so such a file passes here but still needs its
  // format from the options.
  return ext == ".nv12" || ext == ".nv21" || ext == ".yuv";
}

bool IsImageExtension(const std::string& ext) {
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

std::string LayoutText(const RawLayout& layout) {
  const char* name = FrameFormatName(layout.format);
  return std::to_string(layout.width) + "x" + std::to_string(layout.height) + " " +
         (name != nullptr ? name : "?") + " with stride " + std::to_string(layout.stride);
}

// Settles and checks the whole layout before it touches `frame`, so a refused layout leaves the
// caller's frame as it was. Only a read that fails at the end leaves it changed.
bool LoadRawFrame(const std::string& path, const RawLayout& given, SampleFrame* frame,
                  std::string* error) {
  const std::string fileName = fs::path(path).filename().string();
  RawLayout layout;
  // The result is ignored on purpose: a name outside the convention leaves the fields at 0, and
  // the given values may still fill them.
  ParseRawFileName(fileName, &layout);
  // Each given field replaces the one from the name on its own. For "a_240x208_s256.nv12" with a
  // given width of 250, the layout becomes 250x208 with stride 256; a given width of 320 is
  // refused below, because stride 256 is then too short.
  if (given.width != 0) layout.width = given.width;
  if (given.height != 0) layout.height = given.height;
  if (given.format != 0) layout.format = given.format;
  if (given.stride != 0) layout.stride = given.stride;
  if (layout.width <= 0 || layout.height <= 0) {
    *error = "raw frame " + path +
             ": width and height unknown; give --width and --height or name the file "
             "<name>_<W>x<H>.nv12";
    return false;
  }
  if (layout.format == 0) {
    *error = "raw frame " + path + ": format unknown; give --format nv12 or --format nv21";
    return false;
  }
  if (layout.width > kMaxFrameSide || layout.height > kMaxFrameSide) {
    *error =
        "raw frame " + path + ": width and height must not exceed " + std::to_string(kMaxFrameSide);
    return false;
  }
  // Chroma is stored once per 2x2 block of pixels, so an odd side would leave a block incomplete.
  if (layout.width % 2 != 0 || layout.height % 2 != 0) {
    *error = "raw frame " + path + ": width and height must be even for NV12/NV21, not " +
             std::to_string(layout.width) + "x" + std::to_string(layout.height);
    return false;
  }
  // The default has to wait until the width is final, since name and options can both set it.
  if (layout.stride == 0) layout.stride = layout.width;
  if (layout.stride < layout.width || layout.stride > kMaxFrameSide) {
    *error = "raw frame " + path + ": stride " + std::to_string(layout.stride) +
             " must lie between the width " + std::to_string(layout.width) + " and " +
             std::to_string(kMaxFrameSide);
    return false;
  }

  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const uintmax_t fileSize = fs::file_size(path, ec);
  if (!in || ec) {
    *error = "cannot read raw frame " + path;
    return false;
  }
  // Y takes stride * height bytes and chroma half as much; the even height makes the division
  // exact. For 240x208 with stride 240 this is 49920 * 3 / 2 = 74880.
  const size_t needed = static_cast<size_t>(layout.stride) * layout.height * 3 / 2;
  // A raw file has no header, so its exact size is the one check that the layout fits. It cannot
  // tell NV12 from NV21, nor 240x208 from 208x240.
  if (fileSize != needed) {
    *error = "raw frame " + path + " has " + std::to_string(fileSize) + " bytes; " +
             LayoutText(layout) + " needs " + std::to_string(needed);
    return false;
  }
  frame->name = fileName;
  frame->format = layout.format;
  frame->width = layout.width;
  frame->height = layout.height;
  frame->stride = layout.stride;
  frame->data.assign(needed, 0);
  if (!in.read(reinterpret_cast<char*>(frame->data.data()), static_cast<std::streamsize>(needed))) {
    *error = "cannot read raw frame " + path;
    return false;
  }
  return true;
}

bool LoadImageFrame(const std::string& path, const RawLayout& given, SampleFrame* frame,
                    std::string* error) {
  int width = 0;
  int height = 0;
  int channels = 0;
  // Asking for 3 channels makes stb_image return packed RGB whatever the file holds, as RgbToFrame
  // expects; `channels` gets the file's own count and is not used. The unique_ptr frees the pixels
  // on every return below.
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load(path.c_str(), &width, &height, &channels, 3), stbi_image_free);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    *error = "cannot decode image " + path + ": " + (reason != nullptr ? reason : "unknown");
    return false;
  }
  if (width > kMaxFrameSide || height > kMaxFrameSide) {
    *error =
        "image " + path + ": width and height must not exceed " + std::to_string(kMaxFrameSide);
    return false;
  }
  // Clearing the lowest bit rounds down to even: 641 becomes 640, and 1 becomes 0, which is
  // refused next.
  const int32_t evenWidth = width & ~1;
  const int32_t evenHeight = height & ~1;
  if (evenWidth == 0 || evenHeight == 0) {
    *error =
        "image " + path + " is too small: " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  if (given.stride != 0 && (given.stride < evenWidth || given.stride > kMaxFrameSide)) {
    *error = "image " + path + ": stride " + std::to_string(given.stride) +
             " must lie between the width " + std::to_string(evenWidth) + " and " +
             std::to_string(kMaxFrameSide);
    return false;
  }
  // The row distance stays that of the full decoded width, which is how an odd last column is
  // skipped: at width 641 rows lie 1923 bytes apart while 640 pixels of each are read.
  RgbToFrame(pixels.get(), evenWidth, evenHeight, static_cast<size_t>(width) * 3,
             given.format != 0 ? given.format : kPkFormatNV12, given.stride, frame);
  frame->name = fs::path(path).filename().string();
  return true;
}

}  // namespace

const char* FrameFormatName(int32_t format) {
  for (const FrameFormatRow& row : kFrameFormats) {
    if (row.format == format) return row.name;
  }
  return nullptr;
}

int32_t FrameFormatByName(const std::string& name) {
  const std::string lower = Lower(name);
  for (const FrameFormatRow& row : kFrameFormats) {
    if (lower == row.name) return row.format;
  }
  // The same 0 that RawLayout uses for a field not given, so callers can store the result directly
  // and test it later.
  return 0;
}

PkImage FramePkImage(SampleFrame& frame) {
  PkImage image;
  // Clears the fields and array entries that are not set below.
  std::memset(&image, 0, sizeof(image));
  image.format = frame.format;
  image.width = frame.width;
  image.height = frame.height;
  image.planes[0] = frame.data.data();
  image.planes[1] = frame.data.data() + frame.YSize();
  image.strides[0] = frame.stride;
  image.strides[1] = frame.stride;
  image.sizes[0] = static_cast<int32_t>(frame.YSize());
  image.sizes[1] = static_cast<int32_t>(frame.ChromaSize());
  // 0 is a valid file descriptor, so the cleared record would not do; -1 marks each entry as
  // absent.
  for (int32_t& fd : image.fds) fd = -1;
  return image;
}

bool ParseRawFileName(const std::string& fileName, RawLayout* layout) {
  // Built once, as compiling a regex is costly. The greedy start makes the last fitting size
  // count, so "a_10x20_240x208.nv12" reads as 240x208. At most five digits per number keep
  // std::stoi within range.
  static const std::regex kPattern(
      R"(^.*_([0-9]{1,5})x([0-9]{1,5})(?:_s([0-9]{1,5}))?\.([A-Za-z0-9]+)$)");
  std::smatch match;
  if (!std::regex_match(fileName, match, kPattern)) return false;
  const std::string ext = "." + Lower(match[4].str());
  // Checked before the first write, which keeps `layout` unchanged on failure.
  if (!IsRawExtension(ext)) return false;
  layout->width = std::stoi(match[1].str());
  layout->height = std::stoi(match[2].str());
  layout->stride = match[3].matched ? std::stoi(match[3].str()) : 0;
  layout->format = FrameFormatByName(ext.substr(1));
  return true;
}

void RgbToFrame(const uint8_t* rgb, int32_t width, int32_t height, size_t rgbStride, int32_t format,
                int32_t stride, SampleFrame* frame) {
  // The const_cast only satisfies the cv::Mat constructor; the matrix wraps the caller's pixels
  // without a copy and serves as input only.
  const cv::Mat rgbImage(height, width, CV_8UC3, const_cast<uint8_t*>(rgb), rgbStride);
  cv::Mat i420;  // height * 3 / 2 rows of `width` bytes: Y, then U, then V (quarter size each)
  cv::cvtColor(rgbImage, i420, cv::COLOR_RGB2YUV_I420);

  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->stride = stride != 0 ? stride : width;
  // YSize and ChromaSize depend on the stride and height set just above. Filling with 0 also gives
  // the padding its value, since the loops write only `width` bytes per row.
  frame->data.assign(frame->YSize() + frame->ChromaSize(), 0);
  for (int32_t row = 0; row < height; ++row) {
    std::memcpy(frame->data.data() + static_cast<size_t>(row) * frame->stride, i420.ptr(row),
                static_cast<size_t>(width));
  }
  const size_t chromaWidth = static_cast<size_t>(width) / 2;
  const uint8_t* u = i420.ptr(height);
  // U and V lie packed without row padding, so V may start in the middle of a matrix row. At 4x6,
  // U is 2 * 3 = 6 bytes from offset 24, and V starts at 30, halfway through row 7.
  const uint8_t* v = u + chromaWidth * (height / 2);
  const bool vFirst = format == kPkFormatNV21;
  uint8_t* chroma = frame->data.data() + frame->YSize();
  for (int32_t row = 0; row < height / 2; ++row) {
    uint8_t* out = chroma + static_cast<size_t>(row) * frame->stride;
    for (size_t col = 0; col < chromaWidth; ++col) {
      const size_t at = static_cast<size_t>(row) * chromaWidth + col;
      out[2 * col] = vFirst ? v[at] : u[at];
      out[2 * col + 1] = vFirst ? u[at] : v[at];
    }
  }
}

bool IsFrameFileName(const std::string& fileName) {
  const std::string ext = Extension(fileName);
  return IsRawExtension(ext) || IsImageExtension(ext);
}

bool LoadFrame(const std::string& path, const RawLayout& given, SampleFrame* frame,
               std::string* error) {
  const std::string ext = Extension(path);
  std::error_code ec;
  // Comes before the extension test, so a missing file is reported as missing even when its
  // extension is unknown.
  if (!fs::is_regular_file(path, ec)) {
    *error = "frame file not found: " + path;
    return false;
  }
  if (IsRawExtension(ext)) return LoadRawFrame(path, given, frame, error);
  if (IsImageExtension(ext)) return LoadImageFrame(path, given, frame, error);
  *error =
      "unknown kind of frame file " + path + " (expected .nv12, .nv21, .yuv, .png, .jpg or .jpeg)";
  return false;
}

bool ListFrameFiles(const std::vector<std::string>& inputs, std::vector<std::string>* files,
                    std::string* error) {
  for (const std::string& input : inputs) {
    std::error_code ec;
    // Has to come before the exists test, which is true for folders as well.
    if (fs::is_directory(input, ec)) {
      std::vector<std::string> found;
      for (const fs::directory_entry& entry : fs::directory_iterator(input, ec)) {
        if (entry.is_regular_file(ec) && IsFrameFileName(entry.path().filename().string())) {
          found.push_back(entry.path().string());
        }
      }
      if (ec) {
        *error = "cannot list folder " + input + ": " + ec.message();
        return false;
      }
      if (found.empty()) {
        *error = "no frame files (.nv12, .nv21, .yuv, .png, .jpg, .jpeg) in folder " + input;
        return false;
      }
      // Directory order is unspecified, so sorting makes runs repeatable. Each folder is sorted by
      // itself, and the order of the inputs is kept.
      std::sort(found.begin(), found.end());
      files->insert(files->end(), found.begin(), found.end());
    } else if (fs::exists(input, ec)) {
      // A file named directly is taken whatever its extension; LoadFrame is the one to refuse it.
      files->push_back(input);
    } else {
      *error = "frame file not found: " + input;
      return false;
    }
  }
  return true;
}
