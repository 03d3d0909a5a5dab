// Scene-decision configuration record.
#ifndef DREF_SRC_CFG_READER_H_
#define DREF_SRC_CFG_READER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Thresholds of the classification patching, in document order.
struct PatchThreshold {
  float relicSuppressTrigger = 0.8f;
  float relicPenalty = 0.2f;
  float natureSkipThreshold = 0.95f;
  float citySkipThreshold = 0.95f;
  float triggerDiffMargin = 0.2f;
  float nightAmbiguousMax = 0.6f;
  float nightAmbiguousMin = 0.4f;
};

// One decision-list entry: range[0] holds the class bits that must all be set, range[1] the bits
// of which none may be set. It holds as many values as the document gives.
struct DecisionEntry {
  std::string name;
  std::vector<uint32_t> range;
};

struct SceneDecisionCfg {
  std::vector<DecisionEntry> portrait;   // document order
  std::vector<DecisionEntry> landscape;  // document order
  std::map<std::string, std::vector<std::string>> policy;
  std::map<std::string, std::string> locationPolicy;
  std::map<std::string, bool> fullVFX;
  std::vector<float> globalThreshold = std::vector<float>(18, 0.5f);
  PatchThreshold patchThreshold;
};

#endif  // DREF_SRC_CFG_READER_H_
