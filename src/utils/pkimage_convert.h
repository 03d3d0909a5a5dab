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

// Bytes of one row's pixels in plane `plane` of `image`, in 64 bits. For kYuvFormats: the Y row
// holds width bytes, rounded up to even when strides[0] leaves room for the extra byte (a chroma
// pair covers two columns), and the chroma row as many bytes made even (whole U, V pairs). For
// kRgbFormats width x 3, for kGrayFormats width (plane 0). 0 for any other plane or format, and
// for a width below 1.
int64_t PlaneRowPixelBytes(const PkImage& image, int plane);

// Bytes from the start of plane `plane` to the end of its last row's pixels, in 64 bits:
// strides[plane] x (rows - 1) + PlaneRowPixelBytes, where rows is height (plane 0 of the known
// formats) or height / 2 (plane 1 of kYuvFormats), and a row's pixels count at most a stride
// (a record whose rows are longer than its stride is refused by the conversion). 0 when the
// plane has no row, the format does not name it, or its stride is below 1. A plane must hold
// at least these bytes.
int64_t PlanePixelExtent(const PkImage& image, int plane);

// Number of planes that DumpPkImg writes for the record's format: 2 for kYuvFormats, 1 for
// kRgbFormats and kGrayFormats, 0 for any other format.
int DumpPkImgPlaneCount(const PkImage& image);

// Writes the planes of `image` to `fileName` (directory created, file replaced), whole strides
// included: for kYuvFormats strides[0] x height bytes of planes[0], then strides[1] x height / 2
// bytes of planes[1]; for kRgbFormats and kGrayFormats strides[0] x height bytes of planes[0].
// Of each plane only its first sizes[i] bytes are read, or its PlanePixelExtent bytes when
// sizes[i] is 0 (not given); the bytes of its last row beyond them are zeros, so the file keeps
// its size and layout. Any other format, a record whose named plane is null or whose stride or
// height is not positive, or a plane that ends before its last row in the file, leaves an
// empty file and a warning.
void DumpPkImg(const PkImage& image, const std::string& fileName);

// Writes `image` to `fileName` (directory created, file replaced): its cols and rows as
// little-endian int32, then its pixels row after row, three bytes each. An image that is not
// 2-D with three 8-bit channels leaves an empty file and a warning.
void DumpCvImgAsBin(const cv::Mat& image, const std::string& fileName);

#endif  // DREF_SRC_UTILS_PKIMAGE_CONVERT_H_
