// Image helpers shared by the frame road and the dump writers: the image-format tables, the
// description line of an image record, dump directories and image dump files.
#ifndef DREF_SRC_UTILS_PKIMAGE_CONVERT_H_
#define DREF_SRC_UTILS_PKIMAGE_CONVERT_H_

#include <cstdint>
#include <map>
#include <opencv2/core.hpp>
#include <set>
#include <string>

#include "quenor_rec_intf.h"

// Image-format number of PkImage::format; the known ones are kPkFormatR8G8B8, kPkFormatGray,
// kPkFormatNV12 and kPkFormatNV21.
using PkFormat = int32_t;

// Format families: a Y plane with an interleaved chroma plane, packed R, G, B, and 8-bit gray.
extern const std::set<PkFormat> kYuvFormats;
extern const std::set<PkFormat> kRgbFormats;
extern const std::set<PkFormat> kGrayFormats;
// Name of each known format, as log lines show it.
extern const std::map<PkFormat, std::string> kPkFormatNames;
// cv::cvtColorTwoPlane code turning a format of kYuvFormats into R, G, B. Ask with at() for a
// format of kYuvFormats only: other keys throw std::out_of_range.
extern const std::map<PkFormat, int> kYuv2RgbCodes;
// cv::rotate code for a clockwise angle of 90, 180 or 270 degrees. Ask with at() for these
// angles only: other keys throw std::out_of_range.
extern const std::map<int32_t, int> kRotateCodes;

// Logs, at priority 1, "<name>[<width>x<height> stride:<strides[0]> fmt:<format>_<its name>]";
// an unknown format has an empty name.
void ShowPkImage(const std::string& name, const PkImage& image);

// Makes sure the directory of `filePath` exists, creating every missing level. Never fails to
// its caller: success is logged at priority 1, a bare file name or a failed creation is logged
// as the warning "Failed to create directories:%s"; an existing directory logs nothing.
void CheckAndCreateFileDir(const std::string& filePath);

// Bytes that DumpPkImg writes from plane `plane` of `image`, in 64 bits: for kYuvFormats
// strides[0] x height (plane 0) and strides[1] x height / 2 (plane 1); for kRgbFormats and
// kGrayFormats strides[0] x height (plane 0); 0 for any other plane or format.
int64_t DumpPkImgPlaneBytes(const PkImage& image, int plane);

// Writes the planes of `image` to `fileName` (directory created, file replaced), whole strides
// included: for kYuvFormats strides[0] x height bytes of planes[0], then strides[1] x height / 2
// bytes of planes[1]; for kRgbFormats and kGrayFormats strides[0] x height bytes of planes[0].
// Any other format, or a record whose named plane is null or whose stride or height is not
// positive, leaves an empty file and a warning; no memory outside the named planes is read.
void DumpPkImg(const PkImage& image, const std::string& fileName);

// Writes `image` to `fileName` (directory created, file replaced): its cols and rows as
// little-endian int32, then its pixels row after row, three bytes each. An image that is not
// 2-D with three 8-bit channels leaves an empty file and a warning.
void DumpCvImgAsBin(const cv::Mat& image, const std::string& fileName);

#endif  // DREF_SRC_UTILS_PKIMAGE_CONVERT_H_
