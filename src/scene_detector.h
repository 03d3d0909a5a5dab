// Scene classifier over the algorithm host, and the start record shared by both detectors.
#ifndef DREF_SRC_SCENE_DETECTOR_H_
#define DREF_SRC_SCENE_DETECTOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "quenor_rec_intf.h"
#include "talvek/algo_interface.h"

// Start record of both detectors, built once per start-up by QuenorRec::Init.
struct DetectorInitParam {
  std::string prefixPath;         // model root directory; empty when the caller gave none
  int32_t algoPlatform = 0;       // 1 "SM" platforms, 2 "MTK"
  void* mempoolHandle = nullptr;  // the caller's pool handle, may be null
  std::string ownerName;          // kAlgoName
};

// Model configuration of the classifier, below the model root directory.
inline constexpr char kSceneModelCfgPath[] = "/model/scene/scene_rgb_cfg.json";

// The classifier's classes in class-id order; the position of a class is its bit in the mask.
inline constexpr const char* kSceneClassNames[] = {
    "Stage",    "Tang",   "Jiangnan", "Relic",   "Nature",  "City",    "Indoor",
    "Firework", "Night",  "NoDrs",    "Costume", "TangDrs", "Cosplay", "Qipao",
    "HanDress", "Casual", "Gown",     "ShowDrs", "Pet",     "Shouban",
};
inline constexpr size_t kSceneClassCount = std::size(kSceneClassNames);

// Name of class `classId`, or "unknown" outside the class list.
const char* SceneClassName(int32_t classId);

// Threshold of class `classId` in `thresholds`, or NaN when the list has no entry for it (a
// negative id or one at or past its end): no probability is above NaN, so such a result sets
// no bit. The classifier's class lines and the text dumps use this one rule.
float ClassThreshold(const std::vector<float>& thresholds, int32_t classId);

// Steps shared by the init of both detectors: puts a new host object into `algo` (deleting one
// held before), then hands it the current log level (category 1) and `pool`. The host may read
// `pool` until the detector's init returns, so the caller's init owns it.
void CreateAlgoObject(const talvek::MemPoolInfo& pool,
                      std::unique_ptr<talvek::AlgoInterface>& algo);

// Teardown shared by both detectors: releases the host object in `algo` when `release` is set,
// then deletes it; `algo` is empty afterwards. An exception from either step is logged under
// `func` ("release failed: ..." or "deletion failed: ...") and stops there: the object counts
// as gone, so a host failing while it shuts down never ends the process.
void DestroyAlgoObject(std::unique_ptr<talvek::AlgoInterface>& algo, bool release,
                       const char* func) noexcept;

// The scene classifier. No lock of its own: init and deinit run under the engine's mutex,
// process on the frame's thread; process must not overlap init, deinit or destruction.
class ScenceDetector {
 public:
  ScenceDetector() = default;
  // Runs deinit when still running, then deletes a host object still held (that of a failed
  // init) without a second release.
  ~ScenceDetector();
  ScenceDetector(const ScenceDetector&) = delete;
  ScenceDetector& operator=(const ScenceDetector&) = delete;

  // Starts the classifier with the model configuration prefixPath + kSceneModelCfgPath and
  // keeps `thresholds` (indexed by class id). 0 on success or when already started, -1 on
  // failure. Host exceptions pass through.
  int init(const DetectorInitParam& param, std::vector<float> thresholds);
  // Classifies `image` into `results` (the caller's, empty on entry) and sets bit i of
  // `classification` for the i-th result strictly above its class threshold (positions 32 and
  // beyond set no bit). 0, or -1 when not started or a host call failed.
  int process(const PkImage& image, std::vector<talvek::ClassResult>& results,
              uint32_t& classification);
  // Releases and deletes the host object of a started classifier; an exception from the host
  // there is logged and goes no further (DestroyAlgoObject).
  void deinit();

 private:
  std::atomic<bool> m_inited{false};
  std::atomic<bool> m_deinited{false};
  std::unique_ptr<talvek::AlgoInterface> m_algo;
  std::vector<float> m_thresholds;
};

#endif  // DREF_SRC_SCENE_DETECTOR_H_
