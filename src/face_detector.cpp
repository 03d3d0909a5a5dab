#include "face_detector.h"

FaceDetector::~FaceDetector() = default;
