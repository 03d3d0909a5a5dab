// Writes the bundled sample frames into a folder (samples/README.md tells their origin):
//   make_sample_frames OUT_DIR [PHOTO_DIR]
// always the frames drawn here (green_hills.png, grey_city.png); with PHOTO_DIR, the folder of
// scikit-image's bundled photos (Debian package python3-skimage, skimage/data), also the
// downscaled photos and the raw NV21 frame made from one of them.
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "sample_frames.h"

namespace {

constexpr int kJpegQuality = 85;

// Colours are given R, G, B: the images below are RGB.
cv::Scalar Rgb(int r, int g, int b) { return cv::Scalar(r, g, b); }

// Vertical gradient from `top` to `bottom` over rows [y0, y1).
void Gradient(cv::Mat& image, int y0, int y1, cv::Scalar top, cv::Scalar bottom) {
  for (int y = y0; y < y1; ++y) {
    const double t = y1 - y0 > 1 ? static_cast<double>(y - y0) / (y1 - y0 - 1) : 0;
    image.row(y).setTo(top * (1 - t) + bottom * t);
  }
}

// A sunny landscape: sky, rolling green hills, trees.
cv::Mat GreenHills() {
  cv::Mat image(240, 320, CV_8UC3);
  Gradient(image, 0, 240, Rgb(120, 180, 235), Rgb(200, 225, 245));
  cv::circle(image, cv::Point(262, 38), 18, Rgb(255, 244, 200), cv::FILLED, cv::LINE_AA);
  const std::vector<std::vector<cv::Point>> hills = {
      {{0, 120}, {60, 95}, {140, 110}, {220, 88}, {320, 105}, {320, 240}, {0, 240}},
      {{0, 160}, {90, 132}, {180, 150}, {260, 128}, {320, 140}, {320, 240}, {0, 240}},
      {{0, 200}, {70, 178}, {160, 190}, {250, 172}, {320, 185}, {320, 240}, {0, 240}},
  };
  const cv::Scalar greens[] = {Rgb(90, 150, 70), Rgb(70, 135, 50), Rgb(55, 115, 40)};
  for (size_t i = 0; i < hills.size(); ++i) {
    cv::fillPoly(image, std::vector<std::vector<cv::Point>>{hills[i]}, greens[i], cv::LINE_AA);
  }
  const cv::Point trees[] = {{40, 150}, {58, 158}, {120, 140}, {200, 160}, {232, 150}, {290, 170}};
  for (const cv::Point& at : trees) {
    cv::rectangle(image, cv::Rect(at.x - 2, at.y, 4, 14), Rgb(90, 65, 40), cv::FILLED);
    cv::circle(image, at, 11, Rgb(35, 95, 35), cv::FILLED, cv::LINE_AA);
  }
  return image;
}

// A grey city under a blue sky: blocks of buildings with windows, a street.
cv::Mat GreyCity() {
  cv::Mat image(240, 320, CV_8UC3);
  Gradient(image, 0, 240, Rgb(70, 130, 210), Rgb(175, 205, 235));
  struct Block {
    int x, width, top, grey;
  };
  const Block blocks[] = {{0, 46, 70, 120},   {42, 38, 40, 150},  {78, 52, 95, 105},
                          {126, 34, 25, 165}, {158, 60, 60, 130}, {214, 40, 85, 110},
                          {250, 36, 35, 145}, {284, 36, 75, 125}};
  for (const Block& b : blocks) {
    cv::rectangle(image, cv::Rect(b.x, b.top, b.width, 210 - b.top), Rgb(b.grey, b.grey, b.grey),
                  cv::FILLED);
    for (int y = b.top + 8; y < 200; y += 14) {
      for (int x = b.x + 5; x + 6 < b.x + b.width; x += 10) {
        cv::rectangle(image, cv::Rect(x, y, 5, 7), Rgb(b.grey + 50, b.grey + 55, b.grey + 65),
                      cv::FILLED);
      }
    }
  }
  cv::rectangle(image, cv::Rect(0, 210, 320, 30), Rgb(85, 85, 88), cv::FILLED);
  for (int x = 8; x < 320; x += 40) {
    cv::rectangle(image, cv::Rect(x, 224, 20, 3), Rgb(220, 220, 210), cv::FILLED);
  }
  return image;
}

bool WritePng(const std::string& path, const cv::Mat& rgb) {
  return stbi_write_png(path.c_str(), rgb.cols, rgb.rows, 3, rgb.data,
                        static_cast<int>(rgb.step)) != 0;
}

bool WriteJpeg(const std::string& path, const cv::Mat& rgb) {
  const cv::Mat packed = rgb.isContinuous() ? rgb : rgb.clone();
  return stbi_write_jpg(path.c_str(), packed.cols, packed.rows, 3, packed.data, kJpegQuality) != 0;
}

// The photo in `path` as RGB, or an empty image.
cv::Mat ReadRgb(const std::string& path) {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load(path.c_str(), &width, &height, &channels, 3), stbi_image_free);
  if (!pixels) return cv::Mat();
  return cv::Mat(height, width, CV_8UC3, pixels.get()).clone();
}

// `rgb` (cut to `crop` first when it is not empty) scaled to `width` columns and the even
// number of rows nearest to the same aspect.
cv::Mat Shrink(const cv::Mat& rgb, int width, cv::Rect crop = cv::Rect()) {
  const cv::Mat source = crop.empty() ? rgb : rgb(crop);
  const int height = 2 * static_cast<int>(source.rows * width / (2.0 * source.cols) + 0.5);
  cv::Mat scaled;
  cv::resize(source, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return scaled;
}

bool WriteRaw(const std::string& dir, const std::string& stem, const cv::Mat& rgb, int32_t format) {
  SampleFrame frame;
  RgbToFrame(rgb.data, rgb.cols, rgb.rows, rgb.step, format, 0, &frame);
  const std::string path = dir + "/" + stem + "_" + std::to_string(frame.width) + "x" +
                           std::to_string(frame.height) + "." + FrameFormatName(format);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(frame.data.data()),
            static_cast<std::streamsize>(frame.data.size()));
  return static_cast<bool>(out);
}

bool MakePhotoFrames(const std::string& photoDir, const std::string& outDir) {
  const cv::Mat rocket = ReadRgb(photoDir + "/rocket.jpg");
  const cv::Mat cat = ReadRgb(photoDir + "/chelsea.png");
  const cv::Mat coffee = ReadRgb(photoDir + "/coffee.png");
  const cv::Mat astronaut = ReadRgb(photoDir + "/astronaut.png");
  const cv::Mat deepField = ReadRgb(photoDir + "/hubble_deep_field.jpg");
  if (rocket.empty() || cat.empty() || coffee.empty() || astronaut.empty() || deepField.empty()) {
    std::fprintf(stderr, "make_sample_frames: a photo is missing in %s\n", photoDir.c_str());
    return false;
  }
  // The astronaut is cut to a tall 3:4 frame around her, so one sample is taller than wide.
  const cv::Rect tall(astronaut.cols / 8, 0, astronaut.cols * 3 / 4, astronaut.rows);
  return WriteJpeg(outDir + "/rocket_dusk.jpg", Shrink(rocket, 320)) &&
         WriteJpeg(outDir + "/cat.jpg", Shrink(cat, 320)) &&
         WriteJpeg(outDir + "/coffee.jpg", Shrink(coffee, 320)) &&
         WriteJpeg(outDir + "/astronaut_tall.jpg", Shrink(astronaut, 240, tall)) &&
         WriteRaw(outDir, "deep_field", Shrink(deepField, 240), kPkFormatNV21);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_sample_frames OUT_DIR [PHOTO_DIR]\n");
    return 2;
  }
  const std::string outDir = argv[1];
  if (!WritePng(outDir + "/green_hills.png", GreenHills()) ||
      !WritePng(outDir + "/grey_city.png", GreyCity())) {
    std::fprintf(stderr, "make_sample_frames: cannot write into %s\n", outDir.c_str());
    return 1;
  }
  if (argc == 3 && !MakePhotoFrames(argv[2], outDir)) return 1;
  return 0;
}
