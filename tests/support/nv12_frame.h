// A small camera frame owned by a test, as a caller hands it to QuenorRecProcess.
#ifndef DREF_TESTS_SUPPORT_NV12_FRAME_H_
#define DREF_TESTS_SUPPORT_NV12_FRAME_H_

#include <cstdint>
#include <vector>

#include "quenor_rec_intf.h"

// NV12 planes of `width` x `height` (even), rows without padding, of flat luma and neutral
// chroma. `image` points into the object's own planes: it is not copied or moved.
struct Nv12Frame {
  explicit Nv12Frame(int32_t width = 64, int32_t height = 48, uint8_t luma = 80)
      : y(static_cast<size_t>(width) * height, luma),
        uv(static_cast<size_t>(width) * height / 2, 128) {
    image.format = kPkFormatNV12;
    image.width = width;
    image.height = height;
    image.planes[0] = y.data();
    image.planes[1] = uv.data();
    image.strides[0] = width;
    image.strides[1] = width;
  }
  Nv12Frame(const Nv12Frame&) = delete;
  Nv12Frame& operator=(const Nv12Frame&) = delete;

  std::vector<uint8_t> y;
  std::vector<uint8_t> uv;
  PkImage image{};
};

#endif  // DREF_TESTS_SUPPORT_NV12_FRAME_H_
