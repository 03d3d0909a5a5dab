#include "cfg_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "utils/log.h"

namespace {

using Json = nlohmann::ordered_json;

// What a configuration file may hold. The bundled document is about 3 KB and its deepest value
// five levels down; a larger or deeper file is refused before it is parsed, since the parser
// and the parsed value grow with both (the parser's copies of nested values recurse).
constexpr size_t kMaxConfigFileBytes = 1024 * 1024;
constexpr int kMaxConfigDepth = 64;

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

// The entries that a decision list held before a reading, searchable by value. An entry equal
// to one of them (same tag name, same pairs) can never win the first-match search, so a reading
// does not append it again: reading a document again leaves the lists as they were, however
// often the engine restarts.
class HeldEntries {
 public:
  explicit HeldEntries(const std::vector<DecisionEntry>& list) {
    m_sorted.reserve(list.size());
    for (const DecisionEntry& entry : list) m_sorted.push_back(&entry);
    std::sort(m_sorted.begin(), m_sorted.end(), Less);
  }
  bool Holds(const DecisionEntry& entry) const {
    return std::binary_search(m_sorted.begin(), m_sorted.end(), &entry, Less);
  }

 private:
  static bool Less(const DecisionEntry* a, const DecisionEntry* b) {
    return std::tie(a->name, a->range) < std::tie(b->name, b->range);
  }
  std::vector<const DecisionEntry*> m_sorted;
};

// `held` is the record as it was before this reading; it stays unchanged while `cfg` is filled.
void GetDecisionTree(const Json& value, const SceneDecisionCfg& held, SceneDecisionCfg& cfg) {
  const HeldEntries heldPortrait(held.portrait);
  const HeldEntries heldLandscape(held.landscape);
  for (auto orientationIt = value.begin(); orientationIt != value.end(); ++orientationIt) {
    const std::string& orientation = orientationIt.key();
    std::vector<DecisionEntry>* list = nullptr;
    const HeldEntries* heldEntries = nullptr;
    if (orientation == "portrait") {
      list = &cfg.portrait;
      heldEntries = &heldPortrait;
    } else if (orientation == "landscape") {
      list = &cfg.landscape;
      heldEntries = &heldLandscape;
    }
    // Groups are array elements or object member values; a scalar counts as one group.
    for (const Json& group : orientationIt.value()) {
      for (auto tagIt = group.begin(); tagIt != group.end(); ++tagIt) {
        const std::string& tag = tagIt.key();
        DREF_LOGD("%s %s:", orientation.c_str(), tag.c_str());
        const Json& pairs = tagIt.value();
        RequireArray(pairs);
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
          if (range.size() >= 2) {
            DREF_LOGD("\t[%8d, %8d]", static_cast<int32_t>(range[0]),
                      static_cast<int32_t>(range[1]));
          }
          if (list == nullptr) continue;
          DecisionEntry entry{tag, std::move(range)};
          if (!heldEntries->Holds(entry)) list->push_back(std::move(entry));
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

// Closes a descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Reads the whole file at `path` into `text`: a regular file of at most kMaxConfigFileBytes
// only. The file is opened without blocking (an ordinary open of a FIFO waits for a writer) and
// examined through the opened descriptor, so the file examined is the file read, also behind a
// symbolic link. False when it does not open (no line) or is refused (its line).
bool ReadConfigFile(const std::string& path, std::string& text) {
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return false;
  struct stat status;
  if (fstat(file.get(), &status) != 0) {
    DREF_LOGE("config file %s: cannot be examined (errno %d)", path.c_str(), errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    DREF_LOGE("config file %s: not a regular file", path.c_str());
    return false;
  }
  const char* const func = __func__;
  const auto tooLarge = [&path, func]() {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "config file %s: larger than %zu bytes", path.c_str(),
                kMaxConfigFileBytes);
    return false;
  };
  if (status.st_size > static_cast<off_t>(kMaxConfigFileBytes)) return tooLarge();
  // The limit holds for what is read too: the file may grow after it was examined.
  text.clear();
  text.reserve(static_cast<size_t>(status.st_size));
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(file.get(), chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      DREF_LOGE("config file %s: read failed (errno %d)", path.c_str(), errno);
      return false;
    }
    if (got == 0) return true;
    if (static_cast<size_t>(got) > kMaxConfigFileBytes - text.size()) return tooLarge();
    text.append(chunk, static_cast<size_t>(got));
  }
}

// Whether no value of `text` lies more than `limit` arrays or objects deep. A scan of the bytes
// that skips strings with their escapes: up to the first syntax error, which ends any parse, it
// sees the nesting the parser sees. It does not recurse, whatever the input.
bool NestingWithin(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Reads and parses a configuration file; see ParseConfigText.
bool ParseConfigFile(const std::string& path, Json& document) {
  std::string text;
  return ReadConfigFile(path, text) && ParseConfigText(text, path, document);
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

bool ParseConfigText(const std::string& text, const std::string& name, Json& document) {
  try {
    if (!NestingWithin(text, kMaxConfigDepth)) {
      DREF_LOGE("parse %s: nested deeper than %d levels", name.c_str(), kMaxConfigDepth);
      return false;
    }
    document = Json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    return true;
  } catch (const std::exception& e) {
    DREF_LOGE("parse %s: %s", name.c_str(), e.what());
  }
  return false;
}

bool GetSceneCfgInfo(const Json& document, SceneDecisionCfg& cfg) {
  try {
    SceneDecisionCfg work = cfg;
    for (auto it = document.begin(); it != document.end(); ++it) {
      const std::string& name = it.key();
      const Json& value = it.value();
      if (name == "version") {
        continue;
      } else if (name == "thresholds") {
        GetThresholdData(value, work);
      } else if (name == "locationPolicy") {
        GetLocationPolicy(value, work);
      } else if (name == "decisionTree") {
        GetDecisionTree(value, cfg, work);
      } else if (name == "policy") {
        GetPolicy(value, work);
      } else if (name == "fullVFX") {
        GetFullVfxCfg(value, work);
      } else {
        DREF_LOGW("unknow: %s", name.c_str());
      }
    }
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
