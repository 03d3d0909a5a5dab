/*
 * Picks one of two JSON files, default or update, by their version texts and turns it into a
 * SceneDecisionCfg. ReadSceneDecisionCfg drives the work: it checks and parses the files, compares
 * versions and hands the chosen document to GetSceneCfgInfo, which sends each top-level section to
 * its own reader. The section readers report bad data by throwing; the public functions that call
 * them turn that into a log line and a failure result. The readers fill a working copy, so a
 * half-read document does not reach the caller's record.
 */
#include "cfg_reader.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "utils/log.h"

namespace {

using Json = nlohmann::ordered_json;

// A value of the wrong kind or out of range; carries the reason for the failure line.
class CfgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What printf prints for a null string, without handing it a null pointer.
const char* Printable(const char* text) { return text != nullptr ? text : "(null)"; }

// Guards the loops of GetDecisionTree: a range-for over a JSON number would visit the number
// itself as one element, and over null it would visit nothing, so a malformed entry would pass
// unnoticed.
void RequireArray(const Json& value) {
  if (!value.is_array())
    throw CfgError(std::string("type must be array, but is ") + value.type_name());
}

// Integers keep their low 32 bits (-1 is all bits), booleans give 1 or 0, numbers with a
// fraction or exponent are truncated toward zero and must then lie in 0..4294967295.
uint32_t ToMask(const Json& value) {
  if (value.is_number_float()) {
    const double number = value.get<double>();
    const double truncated = std::trunc(number);
    // The test comes before the cast because converting an out-of-range double to uint32_t is
    // undefined. It looks at the truncated value: -0.5 becomes 0 and 4294967295.9 becomes
    // 4294967295, while -1.0 and 4294967296.0 throw.
    if (!std::isfinite(number) || truncated < 0.0 || truncated > 4294967295.0) {
      throw CfgError("mask value out of range: " + value.dump());
    }
    return static_cast<uint32_t>(truncated);
  }
  return value.get<uint32_t>();
}

// Overwrites just the thresholds that the document names; the others keep the value already in
// `cfg`. A section that is not an object is skipped without an error, unlike in the other section
// readers, but a present threshold of the wrong type throws.
void GetThresholdData(const Json& value, SceneDecisionCfg& cfg) {
  DREF_LOGD("%s:", "thresholds");
  if (!value.is_object()) return;
  if (value.contains("GLOBAL_THRESHOLD")) {
    // Replaces the whole vector, so its length becomes that of the document's array, not the 18 of
    // the default.
    cfg.globalThreshold = value["GLOBAL_THRESHOLD"].get<std::vector<float>>();
    DREF_LOGD("GLOBAL_THRESHOLD size: %zu", cfg.globalThreshold.size());
  }
  if (value.contains("PATCH_THRESHOLD")) {
    const Json& patch = value["PATCH_THRESHOLD"];
    PatchThreshold& p = cfg.patchThreshold;
    // Pairs each JSON name with the address of its field, so one loop reads them all. A new patch
    // threshold needs a row here as well as its struct member.
    const std::pair<const char*, float*> fields[] = {
        {"relicSuppressTrigger", &p.relicSuppressTrigger},
        {"relicPenalty", &p.relicPenalty},
        {"natureSkipThreshold", &p.natureSkipThreshold},
        {"citySkipThreshold", &p.citySkipThreshold},
        {"triggerDiffMargin", &p.triggerDiffMargin},
        {"nightAmbiguousMax", &p.nightAmbiguousMax},
        {"nightAmbiguousMin", &p.nightAmbiguousMin},
    };
    for (const auto& [name, field] : fields) {
      // contains() must come first: operator[] on a const object requires the key to exist.
      if (patch.is_object() && patch.contains(name)) *field = patch[name].get<float>();
    }
    DREF_LOGD(
        "PATCH_THRESHOLD: relicSuppressTrigger=%.2f, relicPenalty=%.2f, natureSkipThreshold=%.2f, "
        "citySkipThreshold=%.2f, triggerDiffMargin=%.2f, nightAmbiguousMax=%.2f, "
        "nightAmbiguousMin=%.2f",
        p.relicSuppressTrigger, p.relicPenalty, p.natureSkipThreshold, p.citySkipThreshold,
        p.triggerDiffMargin, p.nightAmbiguousMax, p.nightAmbiguousMin);
  }
}

// Member loops use iterators and key(): a non-empty array or a scalar has no member names and
// fails the reading, while null and an empty array visit nothing.
void GetLocationPolicy(const Json& value, SceneDecisionCfg& cfg) {
  DREF_LOGD("locationPolicy:");
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& province = it.key();
    std::string style = it.value().get<std::string>();
    DREF_LOGD("\t%s: %s", province.c_str(), style.c_str());
    // Adds to the map or overwrites a province's earlier style; provinces missing from this
    // document stay. The log line comes first because the move empties `style`.
    cfg.locationPolicy[province] = std::move(style);
  }
}

// Flattens orientation, group, tag and mask lists into one ordered list per orientation. For
// example {"portrait": [{"Stage": [[4, 8], [16, 0]]}]} appends two entries to cfg.portrait, both
// named "Stage", with ranges {4, 8} and {16, 0}. Entries are appended, so those already in `cfg`
// stay in front.
void GetDecisionTree(const Json& value, SceneDecisionCfg& cfg) {
  for (auto orientationIt = value.begin(); orientationIt != value.end(); ++orientationIt) {
    const std::string& orientation = orientationIt.key();
    // Stays null for any other orientation name. Such a branch is still walked and converted, so a
    // malformed value in it fails the reading although nothing from it is stored.
    std::vector<DecisionEntry>* list = nullptr;
    if (orientation == "portrait") {
      list = &cfg.portrait;
    } else if (orientation == "landscape") {
      list = &cfg.landscape;
    }
    // Groups are array elements or object member values; a scalar counts as one group.
    for (const Json& group : orientationIt.value()) {
      for (auto tagIt = group.begin(); tagIt != group.end(); ++tagIt) {
        const std::string& tag = tagIt.key();
        DREF_LOGD("%s %s:", orientation.c_str(), tag.c_str());
        const Json& pairs = tagIt.value();
        RequireArray(pairs);
        // All masks of a tag are converted before the first is logged or stored, so a bad mask
        // throws before the tag adds an entry.
        std::vector<std::vector<uint32_t>> ranges;
        ranges.reserve(pairs.size());
        for (const Json& pair : pairs) {
          RequireArray(pair);
          std::vector<uint32_t> range;
          range.reserve(pair.size());
          for (const Json& mask : pair) range.push_back(ToMask(mask));
          ranges.push_back(std::move(range));
        }
        for (std::vector<uint32_t>& range : ranges) {
          // A range with fewer than two masks is stored too, just not logged; code that uses
          // entries must check the size before reading range[1].
          if (range.size() >= 2) {
            // Shown as signed numbers, so a mask with all bits set appears as -1.
            DREF_LOGD("\t[%8d, %8d]", static_cast<int32_t>(range[0]),
                      static_cast<int32_t>(range[1]));
          }
          // The tag is copied because several ranges can share it, while each range is used once
          // and can be moved.
          if (list != nullptr) list->push_back(DecisionEntry{tag, std::move(range)});
        }
      }
    }
  }
}

void GetPolicy(const Json& value, SceneDecisionCfg& cfg) {
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& tag = it.key();
    DREF_LOGD("policy %s:", tag.c_str());
    // Throws unless the value is an array of strings; one wrong element rejects the whole
    // document.
    std::vector<std::string> names = it.value().get<std::vector<std::string>>();
    std::vector<std::string>& stored = cfg.policy[tag];
    // A tag's list is replaced, not extended; tags that this document does not mention keep
    // theirs.
    stored = std::move(names);
    for (const std::string& name : stored) DREF_LOGD("\t%s", name.c_str());
  }
}

void GetFullVfxCfg(const Json& value, SceneDecisionCfg& cfg) {
  DREF_LOGD("%s:", "fullVFX");
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Accepts true and false alone: a 0 or 1 throws and fails the reading.
    const bool enabled = it.value().get<bool>();
    DREF_LOGD("\t%s: %s", it.key().c_str(), enabled ? "true" : "false");
    cfg.fullVFX[it.key()] = enabled;
  }
}

// The patch number is not looked at: 1.0.7 passes, while 1.1.0, 2.0.0 and the initial 0.0.0 do
// not.
bool IsValidVersion(const Version& v) { return v.major == 1 && v.minor < 1; }

// Parses a whole file with strict JSON syntax. False when the file does not open or does not
// hold exactly one JSON document; the parser's reason is logged.
bool ParseConfigFile(const std::string& path, Json& document) {
  std::ifstream stream(path);
  // Returns without a log line; ReadSceneDecisionCfg logs its own for an unopened file and a
  // failed parse alike.
  if (!stream.is_open()) return false;
  try {
    document = Json::parse(stream, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    return true;
  } catch (const std::exception& e) {
    DREF_LOGE("parse %s: %s", path.c_str(), e.what());
    return false;
  }
}

// Gives an empty text when the root is no object or "version" is missing or not a string, so that
// the version rules decide about such a document instead of an exception.
std::string VersionText(const Json& document) {
  if (!document.is_object()) return {};
  const auto it = document.find("version");
  if (it == document.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

bool GetSceneCfgInfo(const Json& document, SceneDecisionCfg& cfg) {
  try {
    // Starting from the caller's record lets sections absent from the document keep their present
    // values.
    SceneDecisionCfg work = cfg;
    for (auto it = document.begin(); it != document.end(); ++it) {
      const std::string& name = it.key();
      const Json& value = it.value();
      if (name == "version") {
        // Already taken from the document by VersionText, so it is passed over here without the
        // warning for unknown names.
        continue;
      } else if (name == "thresholds") {
        GetThresholdData(value, work);
      } else if (name == "locationPolicy") {
        GetLocationPolicy(value, work);
      } else if (name == "decisionTree") {
        GetDecisionTree(value, work);
      } else if (name == "policy") {
        GetPolicy(value, work);
      } else if (name == "fullVFX") {
        GetFullVfxCfg(value, work);
      } else {
        // An unknown section is reported but does not fail the reading.
        DREF_LOGW("unknow: %s", name.c_str());
      }
    }
    // Must stay the last step: a throw before it leaves the caller's record as it was.
    cfg = std::move(work);
    return true;
  } catch (const std::exception& e) {
    DREF_LOGE("scene config reading failed: %s", e.what());
  } catch (...) {
    DREF_LOGE("scene config reading failed");
  }
  return false;
}

bool CheckConfigFile(const char* path, std::string& outPath) {
  try {
    outPath.clear();
    if (path == nullptr) {
      DREF_LOGW("Path: %s config path is nullptr, set empty path!", Printable(path));
    } else {
      outPath = path;
    }
    std::error_code error;
    // This overload of status() does not throw on file-system errors. A missing file or an empty
    // path gives false, so a null path ends here as not existing. Any kind of file counts, so a
    // true result does not mean it can be read.
    return std::filesystem::exists(std::filesystem::status(outPath, error));
  } catch (const std::exception& e) {
    DREF_LOGE("config path check failed: %s", e.what());
  }
  return false;
}

// The order of the tests matters: an invalid update loses first, then an invalid default loses to
// the valid update, and numbers are compared just when both are valid.
bool IsVaildAndBiggerVersion(const Version& updateVersion, const std::string& updateText,
                             const Version& defaultVersion, const std::string& defaultText) {
  if (!IsValidVersion(updateVersion)) {
    DREF_LOGW("Update config version: %s is invalid!", updateText.c_str());
    return false;
  }
  if (!IsValidVersion(defaultVersion)) {
    DREF_LOGW("Default config version: %s is invalid!", defaultText.c_str());
    return true;
  }
  // Major numbers need no comparison, since both are 1 here. With 1.0.3 against 1.0.2 the minors
  // tie and patch 3 > 2 selects the update; equal versions keep the default.
  const bool newer =
      updateVersion.minor > defaultVersion.minor ||
      (updateVersion.minor == defaultVersion.minor && updateVersion.patch > defaultVersion.patch);
  if (newer) {
    DREF_LOGD("Default config version: %s is smaller than update version: %s!", defaultText.c_str(),
              updateText.c_str());
  } else {
    DREF_LOGW("Default config version: %s is bigger than update version: %s!", defaultText.c_str(),
              updateText.c_str());
  }
  return newer;
}

int ReadSceneDecisionCfg(const InitParam& param, SceneDecisionCfg& cfg, std::string& version) {
  try {
    std::string defaultText;
    std::string updateText;
    const bool isDefaultValid = CheckConfigFile(param.defaultPath, defaultText);
    const bool isUpdateValid = CheckConfigFile(param.updatePath, updateText);
    DREF_LOGD("DefaultPath: %s, isDefualtValid: %d, UpdatePath: %s, isUpdateValid: %d",
              Printable(param.defaultPath), isDefaultValid ? 1 : 0, Printable(param.updatePath),
              isUpdateValid ? 1 : 0);
    // The default file is required even when the update would be chosen: without a readable
    // default the function ends before it parses the update.
    if (!isDefaultValid) {
      DREF_LOGE("invalid default config file: %s!", defaultText.c_str());
      return -1;
    }
    Json defaultDoc;
    if (!ParseConfigFile(defaultText, defaultDoc)) {
      DREF_LOGE("read default config file: %s failure!", defaultText.c_str());
      return -1;
    }
    const std::string defaultVersionText = VersionText(defaultDoc);

    Json updateDoc;
    bool hasUpdate = false;
    std::string updateVersionText;
    if (isUpdateValid) {
      // A missing or broken update is not an error; hasUpdate stays false and the default is used
      // alone.
      if (ParseConfigFile(updateText, updateDoc)) {
        hasUpdate = true;
        updateVersionText = VersionText(updateDoc);
      } else {
        DREF_LOGW("read update config file: %s failure", updateText.c_str());
      }
    }
    DREF_LOGD("update version: %s, default version: %s", updateVersionText.c_str(),
              defaultVersionText.c_str());

    // Version records start at 0.0.0, so a text that does not parse counts as invalid.
    bool useUpdate = false;
    Version defaultVersion;
    if (!hasUpdate) {
      parseVersion(defaultVersion, defaultVersionText);
      if (!IsValidVersion(defaultVersion)) {
        DREF_LOGE("Invalid default version: %s!", defaultVersionText.c_str());
        return -1;
      }
    } else {
      Version updateVersion;
      parseVersion(updateVersion, updateVersionText);
      parseVersion(defaultVersion, defaultVersionText);
      // With both documents parsed, one valid version is enough. Ruling out two invalid ones here
      // gives IsVaildAndBiggerVersion the precondition it relies on.
      if (!IsValidVersion(updateVersion) && !IsValidVersion(defaultVersion)) {
        DREF_LOGE("Invalid default version: %s and update version: %s!", defaultVersionText.c_str(),
                  updateVersionText.c_str());
        return -1;
      }
      useUpdate = IsVaildAndBiggerVersion(updateVersion, updateVersionText, defaultVersion,
                                          defaultVersionText);
    }

    // There is no second try: if the chosen document fails to read, the other is not used in its
    // place. `version` is set afterwards, so it names a document that was really read.
    if (!GetSceneCfgInfo(useUpdate ? updateDoc : defaultDoc, cfg)) return -1;
    version = useUpdate ? updateVersionText : defaultVersionText;
    return 0;
  } catch (const std::exception& e) {
    DREF_LOGE("config reading failed: %s", e.what());
  } catch (...) {
    DREF_LOGE("config reading failed");
  }
  return -1;
}
