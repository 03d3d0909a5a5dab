// Scene-decision configuration record.
#ifndef DREF_SRC_CFG_READER_H_
#define DREF_SRC_CFG_READER_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "quenor_rec_intf.h"
#include "utils/version.h"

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

// Reads a parsed scene-decision document into `cfg`. The document is read into a working copy
// that replaces `cfg` only when every section was read; on failure `cfg` is unchanged, the
// reason is logged and false is returned. A decision entry equal to one that `cfg` held before
// the reading (same list, tag name and values) is not appended again. Never throws.
bool GetSceneCfgInfo(const nlohmann::ordered_json& document, SceneDecisionCfg& cfg);

// Parses `text`, the content of the configuration file `name`, with strict JSON syntax into
// `document`. A document nested more than 64 arrays or objects deep is refused before it is
// parsed. False with the reason logged otherwise. Never throws.
bool ParseConfigText(const std::string& text, const std::string& name,
                     nlohmann::ordered_json& document);

// Sets `outPath` to `path` (empty for null, with a warning) and tells whether anything exists
// there. File-system errors count as nothing existing. Never throws.
bool CheckConfigFile(const char* path, std::string& outPath);

// Whether the update document is to be used, for two versions of which at least one is valid.
// Logs the outcome of the comparison.
bool IsVaildAndBiggerVersion(const Version& updateVersion, const std::string& updateText,
                             const Version& defaultVersion, const std::string& defaultText);

// Chooses between the default and the update file of `param` by their versions and reads the
// chosen document into `cfg`. A file that is not a regular file (also behind a symbolic link),
// holds more than 1 MiB or a document nested too deep counts as one that cannot be read. Returns 0
// and stores the chosen version text in `version` on success; returns -1 with `cfg` and `version`
// unchanged otherwise. Never throws.
int ReadSceneDecisionCfg(const InitParam& param, SceneDecisionCfg& cfg, std::string& version);

#endif  // DREF_SRC_CFG_READER_H_
