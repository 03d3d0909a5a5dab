// Scene classifier over the algorithm host.
#ifndef DREF_SRC_SCENE_DETECTOR_H_
#define DREF_SRC_SCENE_DETECTOR_H_

class ScenceDetector {
 public:
  ScenceDetector() = default;
  ScenceDetector(const ScenceDetector&) = delete;
  ScenceDetector& operator=(const ScenceDetector&) = delete;
};

#endif  // DREF_SRC_SCENE_DETECTOR_H_
