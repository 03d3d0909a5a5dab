#include "scene_detector.h"

ScenceDetector::~ScenceDetector() = default;
