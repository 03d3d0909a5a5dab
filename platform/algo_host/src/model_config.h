// Model configuration of the stand-in host: a small JSON file that scripts its answers.
#ifndef TALVEK_SRC_MODEL_CONFIG_H_
#define TALVEK_SRC_MODEL_CONFIG_H_

#include <string>
#include <vector>

#include "talvek/algo_interface.h"

namespace talvek {

// What one processed image is answered with, in script mode.
struct ScriptFrame {
  int process = 0;                   // result of the process operation
  int result = 0;                    // result of the get-result operation
  std::vector<ClassResult> classes;  // a classifier's results, in this order
  std::vector<AlgoBBox> boxes;       // a detector's boxes, in this order
};

struct ModelConfig {
  bool imageMode = false;           // "mode": "image"; else "script"
  int init = 0;                     // result of the init operation
  bool initThrows = false;          // "init": "throw": the init operation throws instead
  bool releaseThrows = false;       // "release": "throw": release throws
  std::vector<ScriptFrame> frames;  // script mode; image k takes frames[k % frames.size()]
};

enum class ModelKind { kClassifier, kDetector };

// Reads the model configuration at `path`: the classifier reads "classes" of each frame, the
// detector "boxes". Returns false and sets `error` for a missing, unreadable or malformed file
// and for a field of the wrong type or range.
bool ReadModelConfig(const std::string& path, ModelKind kind, ModelConfig* config,
                     std::string* error);

}  // namespace talvek

#endif  // TALVEK_SRC_MODEL_CONFIG_H_
