// Image mode of the stand-in host: results derived from the pixels by simple fixed rules, so
// that different frames give different answers. Not a trained model.
#ifndef TALVEK_SRC_IMAGE_MODEL_H_
#define TALVEK_SRC_IMAGE_MODEL_H_

#include <vector>

#include "quenor_rec_intf.h"
#include "talvek/algo_interface.h"

namespace talvek {

// Classes of the classifier, in result order (position = class id).
inline constexpr int kClassCount = 20;
inline constexpr int kClassStage = 0;
inline constexpr int kClassNature = 4;
inline constexpr int kClassCity = 5;
inline constexpr int kClassIndoor = 6;
inline constexpr int kClassFirework = 7;
inline constexpr int kClassNight = 8;
// Probability of every class that no rule drives.
inline constexpr float kOtherClassProb = 0.05f;

// True for an RGB record (format 2) with pixels to read: planes[0] set, a positive size,
// strides[0] of at least width * 3 and, when sizes[0] is not 0, all rows inside it.
bool IsReadableRgb(const PkImage& image);

// Appends one result per class, in class order:
//   Night = clamp(1 - 2 * brightness), brightness the mean of (R + G + B) / 3 over 255;
//   Indoor = 0.75 * Night; Nature = green share; City = grey-or-blue share;
//   Stage = warm share; Firework = warm share * Night; every other class kOtherClassProb.
// Shares count pixels of the whole image: green when G exceeds R and B by more than 16; grey or
// blue when not green, (R + G + B) / 3 is at least 64 and either max - min is below 32 or B
// exceeds R by more than 16 and is at least G; warm when R is at least 128 and exceeds G and B
// by more than 32. Requires IsReadableRgb(image).
void ClassifyImage(const PkImage& image, std::vector<ClassResult>* results);

// Appends one face box (id 0, bbox_class 1, batch 0, prob the skin share) covering the centre
// region of the image (columns width / 3 up to, not including, 2 * (width / 3); rows likewise)
// when at least half of its pixels are skin-toned (R > 95, G > 40, B > 20, R > G + 15, R > B);
// else appends nothing.
// Requires IsReadableRgb(image).
void DetectInImage(const PkImage& image, std::vector<AlgoBBox>* boxes);

}  // namespace talvek

#endif  // TALVEK_SRC_IMAGE_MODEL_H_
