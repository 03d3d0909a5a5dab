// Frames of the sample runner: raw NV12/NV21 files and PNG/JPEG images turned into NV12/NV21.
#ifndef DREF_TOOLS_SAMPLE_FRAMES_H_
#define DREF_TOOLS_SAMPLE_FRAMES_H_

#include <quenor_rec_intf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Layout of a raw frame, or of the frame an image is turned into. A 0 field is not given.
struct RawLayout {
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;  // kPkFormatNV12 or kPkFormatNV21
  int32_t stride = 0;  // bytes per row of both planes; 0: the width
};

// One frame in NV12 or NV21 layout: `height` rows of the Y plane, then `height` / 2 rows of
// interleaved chroma, each row `stride` bytes. Width and height are even.
struct SampleFrame {
  std::string name;  // the file's name, for the report
  int32_t format = kPkFormatNV12;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  std::vector<uint8_t> data;

  size_t YSize() const { return static_cast<size_t>(stride) * height; }
  size_t ChromaSize() const { return static_cast<size_t>(stride) * (height / 2); }
};

// The frame's format as the runner's options and file names spell it ("nv12", "nv21"), or null.
const char* FrameFormatName(int32_t format);
// The format named `name` ("nv12" or "nv21", any case), or 0.
int32_t FrameFormatByName(const std::string& name);

// Image record over `frame`'s bytes (planes[0] the Y plane, planes[1] the chroma plane, sizes of
// both planes, no buffer descriptors). Valid while `frame` lives unchanged.
PkImage FramePkImage(SampleFrame& frame);

// Layout from a raw file name "<anything>_<W>x<H>[_s<S>].<nv12|nv21>": width, height, the
// stride when "_s<S>" is there and the format from the extension. False when the name does not
// follow the convention; `layout` is then unchanged.
bool ParseRawFileName(const std::string& fileName, RawLayout* layout);

// Fills `frame` from `rgb` (`width` x `height` pixels, R, G, B, rows `rgbStride` bytes apart),
// converted with OpenCV (RGB to I420, chroma then interleaved) into `format` with rows of
// `stride` bytes (0: the width; padding bytes are 0). Width and height must be even and
// `stride` 0 or at least the width.
void RgbToFrame(const uint8_t* rgb, int32_t width, int32_t height, size_t rgbStride, int32_t format,
                int32_t stride, SampleFrame* frame);

// Reads the frame in `path`: a raw file (".nv12", ".nv21", ".yuv") laid out by `given` where
// given and by its name otherwise, or an image (".png", ".jpg", ".jpeg") decoded and turned into
// `given.format` (NV12 when 0) with `given.stride`; an image of odd width or height loses its
// last column or row. Returns false with a reason naming the file in `error`.
bool LoadFrame(const std::string& path, const RawLayout& given, SampleFrame* frame,
               std::string* error);

// True for a file name with an extension that LoadFrame reads.
bool IsFrameFileName(const std::string& fileName);

// The frame files of `inputs`: a file stands for itself, a folder for its frame files (by
// IsFrameFileName, sorted by name, not recursive). False with a reason in `error` for a path
// that does not exist or a folder without frame files.
bool ListFrameFiles(const std::vector<std::string>& inputs, std::vector<std::string>* files,
                    std::string* error);

#endif  // DREF_TOOLS_SAMPLE_FRAMES_H_
