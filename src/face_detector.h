// Face-and-body detector over the algorithm host.
#ifndef DREF_SRC_FACE_DETECTOR_H_
#define DREF_SRC_FACE_DETECTOR_H_

class FaceDetector {
 public:
  FaceDetector() = default;
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;
};

#endif  // DREF_SRC_FACE_DETECTOR_H_
