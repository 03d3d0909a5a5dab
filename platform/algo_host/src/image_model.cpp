/*
 * Turns the pixels of an 8-bit RGB image into classifier probabilities or a single centre box.
 * IsReadableRgb must accept the image first, because the other two functions read rows without
 * checking bounds. Both walk the pixels through ForEachPixel, count those that pass the colour
 * tests and divide by the number visited. No state is kept, so equal pixels give equal results.
 */
#include "image_model.h"

#include <algorithm>
#include <cstdint>

namespace talvek {
namespace {

struct Rgb {
  int r, g, b;
};

// Calls `visit` for every pixel of rows [y0, y1) and columns [x0, x1).
template <typename Visit>
void ForEachPixel(const PkImage& image, int x0, int y0, int x1, int y1, Visit visit) {
  for (int y = y0; y < y1; ++y) {
    // The stride may exceed the pixel bytes of a row, so rows are found by stride; the 64-bit
    // product keeps large offsets from overflowing int.
    const uint8_t* row = image.planes[0] + static_cast<int64_t>(y) * image.strides[0];
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = row + 3 * static_cast<int64_t>(x);
      visit(Rgb{p[0], p[1], p[2]});
    }
  }
}

bool IsGreen(const Rgb& c) { return c.g > c.r + 16 && c.g > c.b + 16; }

bool IsGreyOrBlue(const Rgb& c) {
  // Greens are ruled out first so that no pixel counts as both green and cool. The sum is compared
  // with 192, which avoids dividing for the mean.
  if (IsGreen(c) || (c.r + c.g + c.b) < 3 * 64) return false;
  const int spread = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
  return spread < 32 || (c.b > c.r + 16 && c.b >= c.g);
}

bool IsWarm(const Rgb& c) { return c.r >= 128 && c.r > c.g + 32 && c.r > c.b + 32; }

bool IsSkin(const Rgb& c) {
  return c.r > 95 && c.g > 40 && c.b > 20 && c.r > c.g + 15 && c.r > c.b;
}

}  // namespace

bool IsReadableRgb(const PkImage& image) {
  if (image.format != kPkFormatR8G8B8 || image.planes[0] == nullptr) return false;
  if (image.width <= 0 || image.height <= 0) return false;
  const int64_t rowBytes = 3 * static_cast<int64_t>(image.width);
  if (image.strides[0] < rowBytes) return false;
  // The last row needs only its pixels, not a full stride: 4 x 2 pixels with stride 16 need 16 +
  // 12 = 28 bytes.
  const int64_t needed = static_cast<int64_t>(image.height - 1) * image.strides[0] + rowBytes;
  return image.sizes[0] == 0 || needed <= image.sizes[0];
}

void ClassifyImage(const PkImage& image, std::vector<ClassResult>* results) {
  int64_t brightnessSum = 0;
  int64_t green = 0;
  int64_t cool = 0;
  int64_t warm = 0;
  ForEachPixel(image, 0, 0, image.width, image.height, [&](const Rgb& c) {
    brightnessSum += c.r + c.g + c.b;
    green += IsGreen(c);
    cool += IsGreyOrBlue(c);
    warm += IsWarm(c);
  });
  const double pixels = static_cast<double>(image.width) * image.height;
  // An even grey of 51 gives brightness 0.2, hence night 0.6 and indoor 0.45; from brightness 0.5
  // upwards night is 0.
  const double brightness = static_cast<double>(brightnessSum) / (3.0 * 255.0 * pixels);
  const double night = std::clamp(1.0 - 2.0 * brightness, 0.0, 1.0);
  const double warmShare = warm / pixels;

  float probs[kClassCount];
  std::fill(std::begin(probs), std::end(probs), kOtherClassProb);
  probs[kClassNight] = static_cast<float>(night);
  probs[kClassIndoor] = static_cast<float>(0.75 * night);
  probs[kClassNature] = static_cast<float>(green / pixels);
  probs[kClassCity] = static_cast<float>(cool / pixels);
  probs[kClassStage] = static_cast<float>(warmShare);
  probs[kClassFirework] = static_cast<float>(warmShare * night);
  for (int id = 0; id < kClassCount; ++id) results->push_back({id, probs[id]});
}

void DetectInImage(const PkImage& image, std::vector<AlgoBBox>* boxes) {
  const int x0 = image.width / 3;
  const int y0 = image.height / 3;
  // Dividing before doubling makes the region exactly width / 3 wide: width 101 gives columns 33
  // to 65, 33 in all.
  const int x1 = 2 * (image.width / 3);
  const int y1 = 2 * (image.height / 3);
  // A side below 3 pixels gives an empty region, which would make the share below divide by zero.
  if (x1 <= x0 || y1 <= y0) return;
  int64_t skin = 0;
  ForEachPixel(image, x0, y0, x1, y1, [&](const Rgb& c) { skin += IsSkin(c); });
  const double share = static_cast<double>(skin) / (static_cast<double>(x1 - x0) * (y1 - y0));
  if (share < 0.5) return;
  AlgoBBox box{};
  box.id = 0;
  box.prob = static_cast<float>(share);
  box.bbox_class = 1;
  box.batch = 0;
  box.x = x0;
  box.y = y0;
  box.w = x1 - x0;
  box.h = y1 - y0;
  boxes->push_back(box);
}

}  // namespace talvek
