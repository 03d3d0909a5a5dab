// Face-and-body detector over the algorithm host, and the portrait rule.
#ifndef DREF_SRC_FACE_DETECTOR_H_
#define DREF_SRC_FACE_DETECTOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quenor_rec_intf.h"
#include "scene_detector.h"
#include "talvek/algo_interface.h"

// Model configuration of the detector, below the model root directory.
inline constexpr char kFaceModelCfgPath[] = "/model/face/face_rgb_cfg.json";

// A body box is large when its area times kPortraitFactor exceeds the image area ("PORTRAIT"),
// a face box when its area times kFaceFactor does ("FACE").
inline constexpr int32_t kPortraitFactor = 10;
inline constexpr int32_t kFaceFactor = 300;
// Without a large box, a frame is a portrait when bodies x kFaceToBodyRatio <= faces.
inline constexpr float kFaceToBodyRatio = 0.6f;
// Boxes written to the log and the text dumps per frame, at most.
inline constexpr size_t kMaxLoggedBoxes = 5;

// The face-and-body detector. Threading as ScenceDetector.
class FaceDetector {
 public:
  FaceDetector() = default;
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // Starts the detector with the model configuration prefixPath + kFaceModelCfgPath. 0 on
  // success or when already started, -1 on failure. Host exceptions pass through.
  int init(const DetectorInitParam& param);
  // Detects in `image` into `boxes` (the caller's, empty on entry) and decides `isPortrait`.
  // 0, or -1 when not started or a host call failed (`isPortrait` then has no meaning).
  int process(const PkImage& image, std::vector<talvek::AlgoBBox>& boxes, bool& isPortrait);
  // As ScenceDetector::deinit.
  void deinit();

 private:
  std::atomic<bool> m_inited{false};
  std::atomic<bool> m_deinited{false};
  std::unique_ptr<talvek::AlgoInterface> m_algo;
};

#endif  // DREF_SRC_FACE_DETECTOR_H_
