/*
 * Checks how frame files are found, how their layout is worked out and how they become NV12 or
 * NV21 buffers. Most tests write a small file into a TempDir, pass it to LoadFrame with a
 * RawLayout of caller options, and inspect the SampleFrame or the error text. Image tests use a
 * picture of four plain colour blocks whose converted values are known beforehand. Raw-file tests
 * choose names and byte counts so that just one property decides the outcome. FramePkImage is then
 * checked as a view into the loaded frame's own bytes.
 */
#include "sample_frames.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "write_file.h"

namespace {

// One block's colour with its expected conversion, where R', G' and B' run from 0 to 1. Red gives
// Y = 16 + 65.481 = 81.48, U = 128 - 37.797 = 90.20 and V = 128 + 112 = 240.
struct Colour {
  const char* name;
  uint8_t r, g, b;
  // BT.601 studio range: Y = 16 + 65.481 R' + 128.553 G' + 24.966 B',
  // U = 128 - 37.797 R' - 74.203 G' + 112 B', V = 128 + 112 R' - 93.786 G' - 18.214 B'.
  double y, u, v;
};

// Four 2x2 blocks of a 4x4 image, in block order: top left, top right, bottom left, bottom right.
constexpr Colour kBlocks[] = {
    {"red", 255, 0, 0, 81.48, 90.20, 240.00},
    {"green", 0, 255, 0, 144.55, 53.80, 34.21},
    {"blue", 0, 0, 255, 40.97, 240.00, 109.79},
    {"white", 255, 255, 255, 235.00, 128.00, 128.00},
};

// Writes a 4x4 PNG of kBlocks into `dir` and returns its path.
std::string WriteBlocksPng(const TempDir& dir) {
  uint8_t rgb[4 * 4 * 3];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Halving both coordinates picks the block: x 3, y 1 gives 0 * 2 + 1 = 1, green; x 1, y 2
      // gives 1 * 2 + 0 = 2, blue.
      const Colour& c = kBlocks[(y / 2) * 2 + x / 2];
      uint8_t* px = rgb + (y * 4 + x) * 3;
      px[0] = c.r;
      px[1] = c.g;
      px[2] = c.b;
    }
  }
  const std::string path = (dir.path() / "blocks.png").string();
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. stbi_write_png returns 0 on failure.
  EXPECT_NE(stbi_write_png(path.c_str(), 4, 4, 3, rgb, 4 * 3), 0);
  return path;
}

// The expected values are fractions and the actual ones whole bytes; a tolerance of 1 leaves room
// for rounding.
void ExpectNear(uint8_t actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1.0) << what;
}

// Checks every Y byte and each block's chroma pair of `frame` (4x4, rows `stride` apart).
void ExpectBlocks(const SampleFrame& frame, bool vFirst) {
  // The size must hold before the loops index the data. A fatal failure leaves only this helper,
  // not the calling test.
  ASSERT_EQ(frame.width, 4);
  ASSERT_EQ(frame.height, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const Colour& c = kBlocks[(y / 2) * 2 + x / 2];
      ExpectNear(frame.data[y * frame.stride + x], c.y,
                 std::string(c.name) + " Y at " + std::to_string(x) + "," + std::to_string(y));
    }
  }
  const uint8_t* chroma = frame.data.data() + frame.YSize();
  for (int block = 0; block < 4; ++block) {
    const Colour& c = kBlocks[block];
    // One chroma pair serves a 2x2 block, so each block has a single exact answer. Block 3 lies in
    // chroma row 1, pair 1: with stride 8 that is byte 8 + 2 = 10 of the chroma plane.
    const uint8_t* pair = chroma + (block / 2) * frame.stride + (block % 2) * 2;
    ExpectNear(pair[vFirst ? 1 : 0], c.u, std::string(c.name) + " U");
    ExpectNear(pair[vFirst ? 0 : 1], c.v, std::string(c.name) + " V");
  }
}

TEST(SampleFrames, PngBecomesNv12WithBt601Values) {
  TempDir dir;
  SampleFrame frame;
  std::string error;
  ASSERT_TRUE(LoadFrame(WriteBlocksPng(dir), RawLayout{}, &frame, &error)) << error;
  EXPECT_EQ(frame.format, kPkFormatNV12);
  EXPECT_EQ(frame.stride, 4);
  // Without padding: 4 * 4 luma bytes plus 4 * 2 chroma bytes.
  EXPECT_EQ(frame.data.size(), 24u);
  EXPECT_EQ(frame.name, "blocks.png");
  ExpectBlocks(frame, false);
}

TEST(SampleFrames, Nv21PutsVBeforeUAndStrideKeepsRowsApart) {
  TempDir dir;
  SampleFrame frame;
  std::string error;
  RawLayout layout;
  layout.format = kPkFormatNV21;
  layout.stride = 8;
  ASSERT_TRUE(LoadFrame(WriteBlocksPng(dir), layout, &frame, &error)) << error;
  EXPECT_EQ(frame.format, kPkFormatNV21);
  EXPECT_EQ(frame.stride, 8);
  // Four luma rows and two chroma rows of 8 bytes make 48. Fatal, because the padding loop below
  // reads up to byte 47.
  ASSERT_EQ(frame.data.size(), 8u * 4 + 8u * 2);
  ExpectBlocks(frame, true);
  // Padding bytes past the width stay 0 in both planes.
  for (int row = 0; row < 6; ++row) {
    for (int col = 4; col < 8; ++col) EXPECT_EQ(frame.data[row * 8 + col], 0) << row << "," << col;
  }
}

TEST(SampleFrames, ImageRecordDescribesBothPlanes) {
  TempDir dir;
  SampleFrame frame;
  std::string error;
  RawLayout layout;
  // A stride wider than the image makes a mix-up of stride and width visible in the offsets and
  // sizes below.
  layout.stride = 6;
  ASSERT_TRUE(LoadFrame(WriteBlocksPng(dir), layout, &frame, &error)) << error;
  const PkImage image = FramePkImage(frame);
  EXPECT_EQ(image.format, kPkFormatNV12);
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.height, 4);
  EXPECT_EQ(image.planes[0], frame.data.data());
  // The chroma plane starts after 4 luma rows of 6 bytes; its own 2 rows give the size 12.
  EXPECT_EQ(image.planes[1], frame.data.data() + 24);
  // U and V share the second plane, so the third stays unused.
  EXPECT_EQ(image.planes[2], nullptr);
  EXPECT_EQ(image.strides[0], 6);
  EXPECT_EQ(image.strides[1], 6);
  EXPECT_EQ(image.sizes[0], 24);
  EXPECT_EQ(image.sizes[1], 12);
  EXPECT_EQ(image.fds[0], -1);
}

TEST(SampleFrames, OddImageLosesLastColumnAndRow) {
  TempDir dir;
  // 5 by 3 pixels of 3 bytes each, all mid-grey; only the size matters here.
  std::vector<uint8_t> rgb(5 * 3 * 3, 128);
  const std::string path = (dir.path() / "odd.png").string();
  ASSERT_NE(stbi_write_png(path.c_str(), 5, 3, 3, rgb.data(), 5 * 3), 0);
  SampleFrame frame;
  std::string error;
  ASSERT_TRUE(LoadFrame(path, RawLayout{}, &frame, &error)) << error;
  EXPECT_EQ(frame.width, 4);
  EXPECT_EQ(frame.height, 2);
  // 4x2 after the cut: 8 luma bytes and 4 chroma bytes. Chroma covers 2x2 pixels, so an odd column
  // or row would have no full block.
  EXPECT_EQ(frame.data.size(), 12u);
}

TEST(SampleFrames, UndecodableImageIsRefused) {
  TempDir dir;
  const std::string path = WriteFile(dir.path(), "broken.png", "not a png at all");
  SampleFrame frame;
  std::string error;
  EXPECT_FALSE(LoadFrame(path, RawLayout{}, &frame, &error));
  EXPECT_NE(error.find("cannot decode image " + path), std::string::npos) << error;
}

TEST(SampleFrames, RawFileNameGivesLayout) {
  // `layout` is what the name alone must yield; 0 marks a part that the name leaves open, such as
  // the stride without an "_s" part or the format of ".yuv".
  struct Case {
    const char* name;
    bool parsed;
    RawLayout layout;
  };
  const Case cases[] = {
      {"street_320x240.nv12", true, {320, 240, kPkFormatNV12, 0}},
      {"night_sky_240x208_s256.NV21", true, {240, 208, kPkFormatNV21, 256}},
      {"a_12x34.yuv", true, {12, 34, 0, 0}},
      {"street_320x240.png", false, {}},
      {"frame.nv12", false, {}},
      {"street320x240.nv12", false, {}},
      {"street_320x.nv12", false, {}},
  };
  for (const Case& c : cases) {
    RawLayout layout;
    // The layout is compared for refused names too: they must leave it as it was built.
    EXPECT_EQ(ParseRawFileName(c.name, &layout), c.parsed) << c.name;
    EXPECT_EQ(layout.width, c.layout.width) << c.name;
    EXPECT_EQ(layout.height, c.layout.height) << c.name;
    EXPECT_EQ(layout.format, c.layout.format) << c.name;
    EXPECT_EQ(layout.stride, c.layout.stride) << c.name;
  }
}

TEST(SampleFrames, RawFileOfRightSizeLoadsAsItIs) {
  TempDir dir;
  std::string bytes;
  // Each of the 36 bytes holds its own index, so a shifted, dropped or reordered byte shows up,
  // padding included. All values stay below 128 and survive the trip through char.
  for (int i = 0; i < 6 * 4 + 6 * 2; ++i) bytes += static_cast<char>(i);
  const std::string path = WriteFile(dir.path(), "f_4x4_s6.nv21", bytes);
  SampleFrame frame;
  std::string error;
  ASSERT_TRUE(LoadFrame(path, RawLayout{}, &frame, &error)) << error;
  EXPECT_EQ(frame.format, kPkFormatNV21);
  EXPECT_EQ(frame.width, 4);
  EXPECT_EQ(frame.height, 4);
  EXPECT_EQ(frame.stride, 6);
  ASSERT_EQ(frame.data.size(), 36u);
  for (size_t i = 0; i < frame.data.size(); ++i) EXPECT_EQ(frame.data[i], i) << i;
  const PkImage image = FramePkImage(frame);
  // The first chroma byte holds its offset, 6 * 4 = 24.
  EXPECT_EQ(image.planes[1][0], 24);
}

TEST(SampleFrames, OptionsWinOverRawFileName) {
  TempDir dir;
  // Six bytes fit the 2x2 of the options, not the 4x4 of the name, which would need 24; loading
  // succeeds only when the options win.
  const std::string path = WriteFile(dir.path(), "f_4x4.nv12", std::string(2 * 2 * 3 / 2, 'x'));
  RawLayout layout;
  layout.width = 2;
  layout.height = 2;
  layout.format = kPkFormatNV21;
  SampleFrame frame;
  std::string error;
  ASSERT_TRUE(LoadFrame(path, layout, &frame, &error)) << error;
  EXPECT_EQ(frame.width, 2);
  EXPECT_EQ(frame.height, 2);
  EXPECT_EQ(frame.format, kPkFormatNV21);
}

TEST(SampleFrames, BadRawFilesAreRefusedWithReason) {
  struct Case {
    const char* name;
    size_t bytes;
    RawLayout given;
    const char* reason;
  };
  // The odd sizes and the short stride come with byte counts that match them (5 * 4 * 3 / 2 = 30,
  // 4 * 3 * 3 / 2 = 18, 2 * 4 * 3 / 2 = 12), so the count cannot be the reason for refusal. The
  // last case gives a width without a height, which is still not enough.
  const Case cases[] = {
      {"f_4x4.nv12", 23, {}, "has 23 bytes; 4x4 nv12 with stride 4 needs 24"},
      {"f_4x4.nv12", 25, {}, "has 25 bytes; 4x4 nv12 with stride 4 needs 24"},
      {"f_4x4_s8.nv12", 24, {}, "has 24 bytes; 4x4 nv12 with stride 8 needs 48"},
      {"f_5x4.nv12", 30, {}, "width and height must be even"},
      {"f_4x3.nv12", 18, {}, "width and height must be even"},
      {"f_4x4_s2.nv12", 12, {}, "stride 2 must lie between the width 4"},
      {"plain.nv12", 24, {}, "width and height unknown"},
      {"f_4x4.yuv", 24, {}, "format unknown"},
      {"plain.nv21", 24, {4, 0, 0, 0}, "width and height unknown"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = WriteFile(dir.path(), c.name, std::string(c.bytes, '\0'));
    SampleFrame frame;
    std::string error;
    EXPECT_FALSE(LoadFrame(path, c.given, &frame, &error)) << c.name;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

TEST(SampleFrames, MissingOrUnknownFileIsRefused) {
  TempDir dir;
  SampleFrame frame;
  std::string error;
  // A known extension, so that only the file's absence can be the reason.
  EXPECT_FALSE(LoadFrame((dir.path() / "none.png").string(), RawLayout{}, &frame, &error));
  EXPECT_NE(error.find("frame file not found"), std::string::npos) << error;
  const std::string text = WriteFile(dir.path(), "notes.txt", "hello");
  EXPECT_FALSE(LoadFrame(text, RawLayout{}, &frame, &error));
  EXPECT_NE(error.find("unknown kind of frame file"), std::string::npos) << error;
}

TEST(SampleFrames, FolderListsItsFrameFilesByName) {
  TempDir dir;
  // Written out of order to show the sorting, and empty because listing must not depend on the
  // content. "c.JPG" needs a match that ignores case.
  WriteFile(dir.path(), "b.png", "");
  WriteFile(dir.path(), "a_2x2.nv12", "");
  WriteFile(dir.path(), "c.JPG", "");
  WriteFile(dir.path(), "README.md", "");
  // A folder with a frame file's extension must not be listed.
  std::filesystem::create_directory(dir.path() / "sub.png");
  std::vector<std::string> files;
  std::string error;
  ASSERT_TRUE(ListFrameFiles({dir.path().string()}, &files, &error)) << error;
  const std::vector<std::string> expected = {(dir.path() / "a_2x2.nv12").string(),
                                             (dir.path() / "b.png").string(),
                                             (dir.path() / "c.JPG").string()};
  EXPECT_EQ(files, expected);
}

TEST(SampleFrames, MissingPathOrEmptyFolderIsRefused) {
  TempDir dir;
  std::vector<std::string> files;
  std::string error;
  EXPECT_FALSE(ListFrameFiles({dir.path().string()}, &files, &error));
  EXPECT_NE(error.find("no frame files"), std::string::npos) << error;
  const std::string missing = (dir.path() / "gone").string();
  EXPECT_FALSE(ListFrameFiles({missing}, &files, &error));
  // Compared whole, so the message must be exactly this text with the path as given.
  EXPECT_EQ(error, "frame file not found: " + missing);
}

}  // namespace
