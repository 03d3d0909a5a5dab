#include "utils/pkimage_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_dir.h"
#include "write_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) { return ReadFileBytes<uint8_t>(path); }

// `size` bytes that differ from their neighbours, so that a shifted or cut copy shows.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  // Steps of 7 alone would repeat after 256 bytes; the i / 251 term breaks that. With seed 1 the
  // bytes begin 1, 8, 15, and byte 256 is 2 where byte 0 is 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// Stores the plane pointers without copying, so the caller's buffers must outlive the record.
// Fields not set here are zero, and leaving out the last two arguments gives a record with no
// second plane.
PkImage Record(int32_t format, int32_t width, int32_t height, uint8_t* plane0, int32_t stride0,
               uint8_t* plane1 = nullptr, int32_t stride1 = 0) {
  PkImage image{};
  image.format = format;
  image.width = width;
  image.height = height;
  image.planes[0] = plane0;
  image.planes[1] = plane1;
  image.strides[0] = stride0;
  image.strides[1] = stride1;
  return image;
}

TEST(CheckAndCreateFileDir, ExistingDirectoryLogsNothing) {
  TempDir dir;
  LogCapture capture;
  CheckAndCreateFileDir((dir.path() / "frame.yuv").string());
  EXPECT_TRUE(capture.Entries().empty());
}

TEST(CheckAndCreateFileDir, CreatesMissingLevelsOnce) {
  TempDir dir;
  LogCapture capture;
  const std::string file = (dir.path() / "a" / "b" / "frame.yuv").string();
  CheckAndCreateFileDir(file);
  // Only the parent levels are made, the file itself is not. Two new levels still give a single
  // log line, and that line names the file path that was passed in.
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(capture.Entries().size(), 1u);
  EXPECT_EQ(capture.Messages()[0], "success to create directories:" + file);
  EXPECT_EQ(capture.Entries()[0].prio, 3);
}

TEST(CheckAndCreateFileDir, TrailingSlashCreatesTheDirectoryItself) {
  TempDir dir;
  LogCapture capture;
  // Nothing follows the last slash, so the whole path counts as the directory part and y must be
  // created too.
  CheckAndCreateFileDir((dir.path() / "x" / "y/").string());
  EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));
}

TEST(CheckAndCreateFileDir, FailuresAreWarnings) {
  TempDir dir;
  std::ofstream(dir.path() / "plain").put('x');
  // The first path has no directory part at all. The second needs a directory below "plain", which
  // is a regular file, so creating it must fail.
  const std::string cases[] = {"bare.yuv", (dir.path() / "plain" / "sub" / "f.yuv").string()};
  for (const std::string& file : cases) {
    // A new capture for each path keeps the count of one from including the line of the path
    // before.
    LogCapture capture;
    CheckAndCreateFileDir(file);
    ASSERT_EQ(capture.Entries().size(), 1u) << file;
    EXPECT_EQ(capture.Messages()[0], "Failed to create directories:" + file);
    EXPECT_EQ(capture.Entries()[0].prio, 5);
  }
}

TEST(ImageFormats, FamiliesAndNames) {
  struct Case {
    PkFormat format;
    bool yuv, rgb, gray;
    // No value means that the name table must have no entry for the format. Formats 5 and 0 are
    // such cases and belong to no family either.
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {2, false, true, false, "kPkFormatR8G8B8"}, {9, false, false, true, "kPkFormatGray"},
      {17, true, false, false, "kPkFormatNV12"},  {18, true, false, false, "kPkFormatNV21"},
      {5, false, false, false, std::nullopt},     {0, false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kYuvFormats.count(c.format) != 0, c.yuv) << c.format;
    EXPECT_EQ(kRgbFormats.count(c.format) != 0, c.rgb) << c.format;
    EXPECT_EQ(kGrayFormats.count(c.format) != 0, c.gray) << c.format;
    const auto name = kPkFormatNames.find(c.format);
    EXPECT_EQ(
        name != kPkFormatNames.end() ? std::optional<std::string>(name->second) : std::nullopt,
        c.name)
        << c.format;
  }
}

// A 2 x 2 frame whose one chroma pair means pure red (BT.601: Y 82, U 90, V 240) converts to
// R, G, B in that order, whichever order the format keeps U and V in.
TEST(ImageFormats, ConversionCodesTurnBothYuvLayoutsIntoRgb) {
  for (PkFormat format : {kPkFormatNV12, kPkFormatNV21}) {
    cv::Mat y(2, 2, CV_8UC1, cv::Scalar(82));
    cv::Mat chroma(1, 1, CV_8UC2);
    // NV12 stores U before V and NV21 stores V before U, so the same colour needs the two bytes
    // swapped.
    chroma.at<cv::Vec2b>(0, 0) = format == kPkFormatNV12 ? cv::Vec2b(90, 240) : cv::Vec2b(240, 90);
    cv::Mat rgb;
    cv::cvtColorTwoPlane(y, chroma, rgb, kYuv2RgbCodes.at(format));
    ASSERT_EQ(rgb.type(), CV_8UC3);
    // All four pixels share the one chroma pair, so any of them would do. By BT.601, R is about
    // 1.164 x 66 + 1.596 x 112 = 255, while G and B come out near 0. With U and V mixed up, B
    // would be 255 and R about 16, so the wide limits still catch a wrong code.
    const cv::Vec3b pixel = rgb.at<cv::Vec3b>(1, 1);
    EXPECT_GT(pixel[0], 240) << format;
    EXPECT_LT(pixel[1], 16) << format;
    EXPECT_LT(pixel[2], 16) << format;
  }
  // These formats hold no YUV data and have no entry, so at() throws; callers must test the format
  // family before they look up a code.
  for (PkFormat format : {kPkFormatR8G8B8, kPkFormatGray}) {
    EXPECT_THROW(kYuv2RgbCodes.at(format), std::out_of_range) << format;
  }
}

// Clockwise quarter turns of a 2 x 3 image, done by hand: row r of the turned image is column r
// of the original read from the bottom up.
cv::Mat TurnClockwise(const cv::Mat& src) {
  cv::Mat dst(src.cols, src.rows, src.type());
  for (int r = 0; r < dst.rows; ++r) {
    // For rows 0 1 2 and 3 4 5 the result has the rows 3 0, 4 1 and 5 2. The element type is
    // fixed, so the source must have one 8-bit channel.
    for (int c = 0; c < dst.cols; ++c) dst.at<uint8_t>(r, c) = src.at<uint8_t>(src.rows - 1 - c, r);
  }
  return dst;
}

TEST(ImageFormats, RotationCodesTurnClockwiseByTheAngle) {
  const cv::Mat src = (cv::Mat_<uint8_t>(2, 3) << 0, 1, 2, 3, 4, 5);
  cv::Mat expected = src;
  for (int angle : {90, 180, 270}) {
    // Each pass adds one quarter turn to the result of the pass before, so the angles must stay in
    // the order 90, 180, 270.
    expected = TurnClockwise(expected);
    cv::Mat turned;
    cv::rotate(src, turned, kRotateCodes.at(angle));
    // The sizes must agree before the next line, because OpenCV cannot compare matrices of
    // different sizes element by element.
    ASSERT_EQ(turned.size(), expected.size()) << angle;
    EXPECT_EQ(cv::countNonZero(turned != expected), 0) << angle;
  }
  // Angles are not wrapped or rounded: even 0 and 360 have no entry, so a caller must handle an
  // unturned image without the table.
  for (int angle : {0, 360, -90, 45}) {
    EXPECT_THROW(kRotateCodes.at(angle), std::out_of_range) << angle;
  }
}

TEST(ShowPkImage, DescribesTheRecordInOneDebugLine) {
  struct Case {
    const char* name;
    PkImage image;
    const char* message;
  };
  // The planes are null because describing a record must not need its pixels. A format without a
  // name leaves nothing after the underscore, and a negative stride is printed as it is.
  const Case cases[] = {
      {"frame", Record(kPkFormatNV12, 1920, 1080, nullptr, 1920),
       "frame[1920x1080 stride:1920 fmt:17_kPkFormatNV12]"},
      {"gray", Record(kPkFormatGray, 3, 2, nullptr, 4), "gray[3x2 stride:4 fmt:9_kPkFormatGray]"},
      {"odd", Record(5, 7, 9, nullptr, -1), "odd[7x9 stride:-1 fmt:5_]"},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    ShowPkImage(c.name, c.image);
    ASSERT_EQ(capture.Entries().size(), 1u) << c.message;
    EXPECT_EQ(capture.Messages()[0], c.message);
    EXPECT_EQ(capture.Entries()[0].prio, 3);
    // Messages() gives the line without the function name, so the name is looked for in the full
    // text.
    EXPECT_NE(capture.Entries()[0].text.find("ShowPkImage() "), std::string::npos);
  }
}

// Each record is written with the whole stride of every row. Planes are allocated to exactly
// the bytes that the record gives them (up to the end of their last row's pixels when sizes are
// not given), so reading one byte more is caught by the address sanitizer; the file has zeros
// in their place.
TEST(DumpPkImg, WritesWholeStridesOfEveryPlaneAndZerosPastWhatThePlaneHolds) {
  struct Case {
    int32_t format, width, height, stride0, stride1;
    int32_t size0, size1;
    size_t read0, read1;  // bytes read from each plane
    size_t file0, file1;  // bytes in the file: stride0 x height, stride1 x height / 2
  };
  const Case cases[] = {
      // 5 x 1 + 3 of gray; 8 x 1 + 2 x 3 of R, G, B.
      {kPkFormatGray, 3, 2, 5, 0, 0, 0, 8, 0, 10, 0},
      {kPkFormatR8G8B8, 2, 2, 8, 0, 0, 0, 14, 0, 16, 0},
      // 6 + 4 of Y, 4 of chroma (one row).
      {kPkFormatNV12, 4, 2, 6, 6, 0, 0, 10, 4, 12, 6},
      // An odd width is read one column wider where the stride has room: 4 x 2 + 4 of Y, 4 of
      // chroma (one row of the 7 bytes that 5 x 3 / 2 makes).
      {kPkFormatNV21, 3, 3, 4, 5, 0, 0, 12, 4, 12, 7},
      {kPkFormatNV12, 2, 1, 2, 3, 0, 0, 2, 0, 2, 1},
      // An odd width without room for the extra column: 5 x 2 + 5 of Y, 2 pairs of chroma.
      {kPkFormatNV21, 5, 3, 5, 5, 0, 0, 15, 4, 15, 7},
      // Rows longer than their stride end at the stride: 6 x 2 + 6 of Y, 5 of chroma (a row of
      // 6 bytes over a stride of 5).
      {kPkFormatNV21, 5, 3, 6, 5, 0, 0, 18, 5, 18, 7},
      {kPkFormatGray, 4, 2, 3, 0, 0, 0, 6, 0, 6, 0},
      // Sizes given: read up to them, also past the pixels.
      {kPkFormatNV12, 4, 4, 6, 6, 22, 12, 22, 12, 24, 12},
      {kPkFormatNV12, 4, 4, 6, 6, 18, 6, 18, 6, 24, 12},
      {kPkFormatGray, 3, 2, 5, 0, 100, 0, 10, 0, 10, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Bytes luma = Pattern(c.read0, 1);
    Bytes chroma = Pattern(c.read1, 101);
    // A plane of which nothing is read still needs its pointer.
    uint8_t none = 0xEE;
    uint8_t* chromaPlane = chroma.empty() ? &none : chroma.data();
    PkImage image = Record(c.format, c.width, c.height, luma.data(), c.stride0,
                           c.stride1 != 0 ? chromaPlane : nullptr, c.stride1);
    image.sizes[0] = c.size0;
    image.sizes[1] = c.size1;
    const fs::path file = dir.path() / "dumpYuvInput" / ("f" + std::to_string(c.format) + ".yuv");
    LogCapture capture;
    DumpPkImg(image, file.string());
    Bytes expected = luma;
    expected.resize(c.file0, 0);
    Bytes expectedChroma = chroma;
    expectedChroma.resize(c.file1, 0);
    expected.insert(expected.end(), expectedChroma.begin(), expectedChroma.end());
    EXPECT_EQ(ReadFile(file), expected) << c.format << " " << c.stride0 << "x" << c.height;
    EXPECT_EQ(capture.Count("DumpPkImg() fils is_open:1, file:" + file.string()), 1u);
    EXPECT_EQ(capture.Count("not support"), 0u);
  }
}

TEST(DumpPkImg, Nv21WithOddChromaStrideHalvesTowardZero) {
  // 1920 x 1080 + 1920 bytes of Y; 540 chroma rows, 1921 x 539 + 1920 bytes, in a file part of
  // 1921 x 1081 / 2 bytes.
  Bytes luma = Pattern(1920 * 1081, 3);
  Bytes chroma = Pattern(1037339, 77);
  TempDir dir;
  const fs::path file = dir.path() / "nv21.yuv";
  DumpPkImg(Record(kPkFormatNV21, 1920, 1081, luma.data(), 1920, chroma.data(), 1921),
            file.string());
  const Bytes written = ReadFile(file);
  ASSERT_EQ(written.size(), 2075520u + 1038300u);
  EXPECT_TRUE(std::equal(luma.begin(), luma.end(), written.begin()));
  EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), written.begin() + 2075520));
  EXPECT_TRUE(std::all_of(written.begin() + 2075520 + 1037339, written.end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST(DumpPkImg, UnknownFormatLeavesAnEmptyFile) {
  Bytes plane = Pattern(16, 0);
  TempDir dir;
  const fs::path file = dir.path() / "five.yuv";
  LogCapture capture;
  // Planes, strides and extent are all valid here, so the format alone is what stops the write.
  DumpPkImg(Record(5, 4, 4, plane.data(), 4, plane.data(), 4), file.string());
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  const auto warning = capture.Find("DumpPkImg() not support format:5");
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0].prio, 5);
}

TEST(DumpPkImg, SecondWriteReplacesTheFirst) {
  Bytes big = Pattern(64, 9);
  Bytes small = Pattern(3, 200);
  TempDir dir;
  const fs::path file = dir.path() / "same.yuv";
  DumpPkImg(Record(kPkFormatGray, 8, 8, big.data(), 8), file.string());
  // The second image has 3 bytes against 64 before; without truncation the tail of the first would
  // remain.
  DumpPkImg(Record(kPkFormatGray, 3, 1, small.data(), 3), file.string());
  EXPECT_EQ(ReadFile(file), small);
}

// A record that does not name every plane its format needs, or whose extent is not positive,
// gives an empty file and a warning; nothing is read through its plane pointers.
TEST(DumpPkImg, InvalidRecordsWriteNoPlaneBytes) {
  Bytes plane = Pattern(64, 5);
  uint8_t* p = plane.data();
  // Each record breaks one rule and is otherwise valid, so no case can pass because of another
  // fault. A zero stride or height is refused just as a negative one is.
  const PkImage cases[] = {
      Record(kPkFormatNV12, 4, 4, nullptr, 4, p, 4), Record(kPkFormatNV21, 4, 4, p, 4, nullptr, 4),
      Record(kPkFormatGray, 4, 4, nullptr, 4),       Record(kPkFormatR8G8B8, 1, 4, nullptr, 3),
      Record(kPkFormatNV12, 4, 4, p, 0, p, 4),       Record(kPkFormatNV12, 4, 4, p, 4, p, -4),
      Record(kPkFormatNV21, 4, 4, p, 4, p, 0),       Record(kPkFormatGray, 4, 0, p, 4),
      Record(kPkFormatNV12, 4, -2, p, 4, p, 4),      Record(kPkFormatR8G8B8, 1, 4, p, -3),
  };
  TempDir dir;
  const fs::path file = dir.path() / "invalid.yuv";
  for (const PkImage& image : cases) {
    // The old byte makes sure that the empty file comes from this call and not from an earlier
    // case. The temporary stream closes at the end of the statement, before the dump opens the
    // file.
    std::ofstream(file, std::ios::binary).put('x');  // replaced by an empty file
    LogCapture capture;
    DumpPkImg(image, file.string());
    const std::string where = std::to_string(image.format) + " h" + std::to_string(image.height) +
                              " s" + std::to_string(image.strides[0]) + "/" +
                              std::to_string(image.strides[1]);
    ASSERT_TRUE(fs::exists(file)) << where;
    EXPECT_EQ(fs::file_size(file), 0u) << where;
    const auto warning = capture.Find("DumpPkImg() invalid image record");
    ASSERT_EQ(warning.size(), 1u) << where;
    EXPECT_EQ(warning[0].prio, 5);
  }
}

// Zeros stand in only for the last row: a plane whose size ends before its last row's start in
// the file leaves an empty file and a warning, and nothing of it is read.
TEST(DumpPkImg, PlaneEndingBeforeItsLastRowLeavesAnEmptyFile) {
  struct Case {
    int32_t format, height, stride0, stride1, size0, size1;
  };
  // 4 x 4 NV12 with strides 6: the last Y row starts at 18, the last chroma row at 6.
  const Case cases[] = {
      {kPkFormatNV12, 4, 6, 6, 17, 0},
      {kPkFormatNV12, 4, 6, 6, 0, 5},
      {kPkFormatNV12, 4, 6, 6, -1, 0},
      {kPkFormatGray, 4, 6, 0, 17, 0},
      // A huge stride over a short plane: nothing like the 2^31 - 1 x 3 bytes is written.
      {kPkFormatNV21, 4, 2147483647, 6, 17, 0},
  };
  TempDir dir;
  const fs::path file = dir.path() / "short.yuv";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " sizes " + std::to_string(c.size0) + "," +
                 std::to_string(c.size1));
    Bytes luma = Pattern(std::max(c.size0, 1), 1);
    Bytes chroma = Pattern(std::max(c.size1, 12), 2);
    PkImage image = Record(c.format, 4, c.height, luma.data(), c.stride0, chroma.data(), c.stride1);
    image.sizes[0] = c.size0;
    image.sizes[1] = c.size1;
    LogCapture capture;
    DumpPkImg(image, file.string());
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    const auto warning = capture.Find("short of its last row");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].prio, 5);
  }
}

// Only the planes a format names are looked at: a gray record needs no chroma plane.
TEST(DumpPkImg, SinglePlaneFormatsIgnoreTheSecondPlane) {
  Bytes plane = Pattern(6, 40);
  TempDir dir;
  const fs::path file = dir.path() / "gray.yuv";
  LogCapture capture;
  // The null pointer and the stride of -1 would make an NV12 record invalid; here they must
  // neither warn nor add bytes to the 3 x 2 of the plane.
  DumpPkImg(Record(kPkFormatGray, 3, 2, plane.data(), 3, nullptr, -1), file.string());
  EXPECT_EQ(ReadFile(file), plane);
  EXPECT_EQ(capture.Count("invalid"), 0u);
}

TEST(ImageDumps, FileThatCannotBeOpenedIsReportedOnlyByItsOpenLine) {
  TempDir dir;
  const std::string file = dir.path().string();  // a directory: cannot be opened as a file
  Bytes plane = Pattern(4, 0);
  LogCapture capture;
  DumpPkImg(Record(kPkFormatGray, 2, 2, plane.data(), 2), file);
  DumpCvImgAsBin(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), file);
  // Comparing the whole list also proves that no further line follows a failed open, although both
  // images are valid.
  const std::vector<std::string> expected = {"fils is_open:0, file:" + file,
                                             "fils is_open:0, file:" + file};
  EXPECT_EQ(capture.Messages(), expected);
  EXPECT_EQ(capture.Entries()[0].prio, 3);
  EXPECT_NE(capture.Entries()[0].text.find("DumpPkImg() "), std::string::npos);
  EXPECT_NE(capture.Entries()[1].text.find("DumpCvImgAsBin() "), std::string::npos);
}

TEST(DumpCvImgAsBin, WritesColumnsRowsThenPixels) {
  // OpenCV takes rows first, while the file starts with the columns; unequal sides make a mix-up
  // visible.
  cv::Mat image(640, 480, CV_8UC3);  // 640 rows of 480 columns
  const Bytes pixels = Pattern(640 * 480 * 3, 11);
  std::copy(pixels.begin(), pixels.end(), image.data);
  TempDir dir;
  const fs::path file = dir.path() / "dumpModelInput" / "input.Bin";
  LogCapture capture;
  DumpCvImgAsBin(image, file.string());
  const Bytes written = ReadFile(file);
  // 8 header bytes and 640 x 480 x 3 = 921600 pixel bytes.
  ASSERT_EQ(written.size(), 921608u);
  // Each number takes four bytes, lowest byte first: 480 is 0x01E0 and 640 is 0x0280.
  const Bytes header = {0xE0, 0x01, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00};  // 480, then 640
  EXPECT_TRUE(std::equal(header.begin(), header.end(), written.begin()));
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), written.begin() + 8));
  EXPECT_EQ(capture.Count("DumpCvImgAsBin() fils is_open:1, file:" + file.string()), 1u);
}

// A view into a wider image is written pixel row by pixel row, without the gaps between rows.
TEST(DumpCvImgAsBin, ImageWithGapsBetweenRowsWritesOnlyItsPixels) {
  cv::Mat whole(4, 5, CV_8UC3);
  const Bytes all = Pattern(4 * 5 * 3, 60);
  std::copy(all.begin(), all.end(), whole.data);
  const cv::Mat view = whole(cv::Rect(1, 1, 3, 2));  // 3 columns, 2 rows
  // Guards the test itself: only a view with gaps shows whether rows are copied one at a time.
  // Here a row holds 9 bytes, but the next one starts 15 bytes later.
  ASSERT_FALSE(view.isContinuous());
  Bytes expected = {3, 0, 0, 0, 2, 0, 0, 0};
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 3; ++c) {
      // Indexes the wide image, 5 pixels to a row: the view's first pixel, at row 1 and column 1,
      // starts at byte (1 x 5 + 1) x 3 = 18.
      for (int ch = 0; ch < 3; ++ch) expected.push_back(all[(r * 5 + c) * 3 + ch]);
    }
  }
  TempDir dir;
  const fs::path file = dir.path() / "view.Bin";
  DumpCvImgAsBin(view, file.string());
  EXPECT_EQ(ReadFile(file), expected);
}

TEST(DumpCvImgAsBin, ImageWithoutThreeByteChannelsLeavesAnEmptyFile) {
  TempDir dir;
  const fs::path file = dir.path() / "gray.Bin";
  LogCapture capture;
  DumpCvImgAsBin(cv::Mat(4, 4, CV_8UC1, cv::Scalar(7)), file.string());
  ASSERT_TRUE(fs::exists(file));
  // Not even the width and height header may be written for a refused image.
  EXPECT_EQ(fs::file_size(file), 0u);
  const auto warning = capture.Find("DumpCvImgAsBin() not support mat type:0");
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0].prio, 5);
}

}  // namespace
