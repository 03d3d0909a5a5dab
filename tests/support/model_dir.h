// Model directories for the stand-in algorithm host: scripts of classifier results and detector
// boxes rendered to its model-configuration JSON, and readers of its "[talvek]" log lines.
//
//   TempDir dir;
//   const std::string prefix = WriteModelDir(
//       dir.path(), ClassifierScript({{0, 0, ClassesInOrder({0.9f, 0.1f})}}),
//       DetectorScript({{0, 0, {Box(kFaceBox, 0, 0, 64, 64)}}}));
//   // prefix is the prefixPath that starts both detectors on these scripts.
#ifndef DREF_TESTS_SUPPORT_MODEL_DIR_H_
#define DREF_TESTS_SUPPORT_MODEL_DIR_H_

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "face_detector.h"
#include "log_capture.h"
#include "quenor_rec_intf.h"
#include "scene_detector.h"
#include "talvek/algo_interface.h"
#include "write_file.h"

// The two frame records have constructors instead of aggregate initialisation: GCC 12 at -O3
// misreads the clean-up of a partly built array of aggregates that hold vectors (a table of
// cases made of such frames) and reports false maybe-uninitialized and use-after-free.

// Answers of the classifier for one processed image.
struct ClassifierFrame {
  ClassifierFrame() = default;
  ClassifierFrame(int processResult, int getResult, std::vector<talvek::ClassResult> list = {})
      : process(processResult), result(getResult), classes(std::move(list)) {}

  int process = 0;                           // result of processClassifier
  int result = 0;                            // result of getResultClassifier
  std::vector<talvek::ClassResult> classes;  // put into the list, also when result is not 0
};

// Answers of the detector for one processed image.
struct DetectorFrame {
  DetectorFrame() = default;
  DetectorFrame(int processResult, int getResult, std::vector<talvek::AlgoBBox> list = {})
      : process(processResult), result(getResult), boxes(std::move(list)) {}

  int process = 0;                      // result of processDetector
  int result = 0;                       // result of getResultDetector
  std::vector<talvek::AlgoBBox> boxes;  // put into the list, also when result is not 0
};

inline constexpr int32_t kBodyBox = 0;
inline constexpr int32_t kFaceBox = 1;

// Results in class order: entry i is {i, probs[i]}.
inline std::vector<talvek::ClassResult> ClassesInOrder(const std::vector<float>& probs) {
  std::vector<talvek::ClassResult> classes;
  for (size_t i = 0; i < probs.size(); ++i) {
    classes.push_back({static_cast<int32_t>(i), probs[i]});
  }
  return classes;
}

// A box of class `bboxClass` (kBodyBox, kFaceBox or any other value) at x, y, w by h pixels.
inline talvek::AlgoBBox Box(int32_t bboxClass, int32_t x, int32_t y, int32_t w, int32_t h,
                            float prob = 0.9f, int32_t id = 0, size_t batch = 0) {
  talvek::AlgoBBox box{};
  box.id = id;
  box.prob = prob;
  box.bbox_class = bboxClass;
  box.batch = batch;
  box.x = x;
  box.y = y;
  box.w = w;
  box.h = h;
  return box;
}

namespace model_dir_detail {

// Exact for every finite float: the float's own value as a double, in seventeen significant
// digits, so that the host reads back that value (nine digits would round the largest floats
// past the float range, which the host refuses), and written as a number with a fraction, so
// that -0 stays negative. NaN as the host's "nan".
inline std::string ProbJson(float prob) {
  if (std::isnan(prob)) return "\"nan\"";
  char text[32];
  std::snprintf(text, sizeof(text), "%.17g", static_cast<double>(prob));
  std::string json = text;
  if (json.find_first_of(".e") == std::string::npos) json += ".0";
  return json;
}

template <typename Frame, typename Render>
std::string Script(const std::vector<Frame>& frames, int init, Render renderList) {
  std::string json = "{\"mode\": \"script\", \"init\": " + std::to_string(init) + ", \"frames\": [";
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i != 0) json += ", ";
    json += "{\"process\": " + std::to_string(frames[i].process) +
            ", \"result\": " + std::to_string(frames[i].result) + ", " + renderList(frames[i]) +
            "}";
  }
  return json + "]}";
}

}  // namespace model_dir_detail

// Classifier model configuration: init answers `init`; the k-th processed image (from 0) is
// answered by frames[k % frames.size()]; no frames answer 0, 0 and an empty list.
inline std::string ClassifierScript(const std::vector<ClassifierFrame>& frames, int init = 0) {
  return model_dir_detail::Script(frames, init, [](const ClassifierFrame& frame) {
    std::string list = "\"classes\": [";
    for (size_t i = 0; i < frame.classes.size(); ++i) {
      if (i != 0) list += ", ";
      list += "[" + std::to_string(frame.classes[i].classId) + ", " +
              model_dir_detail::ProbJson(frame.classes[i].prob) + "]";
    }
    return list + "]";
  });
}

// Detector model configuration, cycled as ClassifierScript.
inline std::string DetectorScript(const std::vector<DetectorFrame>& frames, int init = 0) {
  return model_dir_detail::Script(frames, init, [](const DetectorFrame& frame) {
    std::string list = "\"boxes\": [";
    for (size_t i = 0; i < frame.boxes.size(); ++i) {
      const talvek::AlgoBBox& b = frame.boxes[i];
      if (i != 0) list += ", ";
      list += "{\"id\": " + std::to_string(b.id) +
              ", \"prob\": " + model_dir_detail::ProbJson(b.prob) +
              ", \"bbox_class\": " + std::to_string(b.bbox_class) +
              ", \"batch\": " + std::to_string(b.batch) + ", \"x\": " + std::to_string(b.x) +
              ", \"y\": " + std::to_string(b.y) + ", \"w\": " + std::to_string(b.w) +
              ", \"h\": " + std::to_string(b.h) + "}";
    }
    return list + "]";
  });
}

// A model configuration whose init operation throws.
inline std::string ThrowingInitModel() { return "{\"mode\": \"script\", \"init\": \"throw\"}"; }

// A script model configuration whose init answers `init` and whose release throws.
inline std::string ThrowingReleaseModel(int init = 0) {
  return "{\"mode\": \"script\", \"init\": " + std::to_string(init) + ", \"release\": \"throw\"}";
}

// Model configuration in image mode (answers derived from the pixels), as the bundled one.
inline std::string ImageModeModel(int init = 0) {
  return "{\"mode\": \"image\", \"init\": " + std::to_string(init) + "}";
}

// Writes `json` to `path`, creating its folders.
inline void WriteModelCfg(const std::filesystem::path& path, const std::string& json) {
  std::filesystem::create_directories(path.parent_path());
  WriteFile(path.parent_path(), path.filename().string(), json);
}

// Writes `sceneJson` to dir + kSceneModelCfgPath and `faceJson` to dir + kFaceModelCfgPath,
// creating their folders, and returns `dir` as text: the prefixPath of both detectors.
inline std::string WriteModelDir(const std::filesystem::path& dir, const std::string& sceneJson,
                                 const std::string& faceJson) {
  const std::string prefix = dir.string();
  WriteModelCfg(prefix + kSceneModelCfgPath, sceneJson);
  WriteModelCfg(prefix + kFaceModelCfgPath, faceJson);
  return prefix;
}

// An image record shaped as the detector image of the frame road: format 2, `width` x `height`,
// strides[0] width * 3, sizes[0] the rows' bytes, fds[0] `fd`, over `pixels` (may be null: the
// host reads no pixels in script mode).
inline PkImage DetectorImage(int32_t width = 640, int32_t height = 480, uint8_t* pixels = nullptr,
                             int32_t fd = 7) {
  PkImage image{};
  image.format = kPkFormatR8G8B8;
  image.width = width;
  image.height = height;
  image.planes[0] = pixels;
  image.strides[0] = width * 3;
  image.sizes[0] = width * 3 * height;
  image.fds[0] = fd;
  return image;
}

// Lines of the stand-in host (tag "[talvek]"), in order. The host writes them while the level
// handed to its setLogLevel is at most 1.
inline std::vector<std::string> HostLines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const LogEntry& e : log.Entries()) {
    if (e.tag == "[talvek]") lines.push_back(e.text);
  }
  return lines;
}

// The operation of each host line (its first word: "setLogLevel", ..., "~AlgoInterface").
inline std::vector<std::string> HostCalls(const LogCapture& log) {
  std::vector<std::string> calls;
  for (const std::string& line : HostLines(log)) calls.push_back(line.substr(0, line.find(' ')));
  return calls;
}

#endif  // DREF_TESTS_SUPPORT_MODEL_DIR_H_
