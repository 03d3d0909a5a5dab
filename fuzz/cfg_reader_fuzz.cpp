// The configuration reader with arbitrary bytes as the update file beside the bundled default
// file. Every reading either fails and leaves the record and the version text exactly as they
// were, or succeeds with a complete reading: the record then holds what it held before followed
// by the chosen document, the same as a fresh reading of that document alone gives.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "cfg_reader.h"
#include "fuzz_support.h"
#include "temp_dir.h"
#include "utils/version.h"
#include "write_file.h"

namespace {

using fuzz::Check;
using Json = nlohmann::ordered_json;

// Thresholds compare by their bits, so that two readings of one value are equal, NaN included.
bool SameFloats(const float* a, const float* b, size_t count) {
  return count == 0 || std::memcmp(a, b, count * sizeof(float)) == 0;
}

bool SameEntries(const std::vector<DecisionEntry>& a, const std::vector<DecisionEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].range != b[i].range) return false;
  }
  return true;
}

bool SameRecord(const SceneDecisionCfg& a, const SceneDecisionCfg& b) {
  static_assert(sizeof(PatchThreshold) == 7 * sizeof(float), "seven floats, no padding");
  return SameEntries(a.portrait, b.portrait) && SameEntries(a.landscape, b.landscape) &&
         a.policy == b.policy && a.locationPolicy == b.locationPolicy && a.fullVFX == b.fullVFX &&
         a.globalThreshold.size() == b.globalThreshold.size() &&
         SameFloats(a.globalThreshold.data(), b.globalThreshold.data(), a.globalThreshold.size()) &&
         SameFloats(&a.patchThreshold.relicSuppressTrigger, &b.patchThreshold.relicSuppressTrigger,
                    7);
}

// A reading adds to the record: the decision entries held before stand first, in order, and
// every key of the three maps is still there.
bool Extends(const SceneDecisionCfg& before, const SceneDecisionCfg& after) {
  const auto prefix = [](const std::vector<DecisionEntry>& a, const std::vector<DecisionEntry>& b) {
    return a.size() <= b.size() &&
           SameEntries(a, std::vector<DecisionEntry>(b.begin(), b.begin() + a.size()));
  };
  const auto keysKept = [](const auto& a, const auto& b) {
    for (const auto& entry : a) {
      if (b.count(entry.first) == 0) return false;
    }
    return true;
  };
  return prefix(before.portrait, after.portrait) && prefix(before.landscape, after.landscape) &&
         keysKept(before.policy, after.policy) &&
         keysKept(before.locationPolicy, after.locationPolicy) &&
         keysKept(before.fullVFX, after.fullVFX);
}

constexpr char kUntouched[] = "untouched version text";

struct Fixture {
  Fixture() {
    fuzz::QuietLog();
    updatePath = (dir.path() / "update.json").string();
    std::string version;
    Check(ReadSceneDecisionCfg(InitParam{DREF_DEFAULT_CFG_PATH, nullptr, nullptr}, base, version) ==
              0,
          "the bundled default configuration reads");
    defaultVersion = version;
  }

  TempDir dir;
  std::string updatePath;
  // The record after one reading of the default file: every reading below starts from it, so
  // that entries added to a half-written record would show.
  SceneDecisionCfg base;
  std::string defaultVersion;
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TheFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Fixture& f = TheFixture();
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  WriteFile(f.dir.path(), "update.json", text);

  const InitParam both{DREF_DEFAULT_CFG_PATH, f.updatePath.c_str(), nullptr};
  SceneDecisionCfg cfg = f.base;
  std::string version = kUntouched;
  if (ReadSceneDecisionCfg(both, cfg, version) != 0) {
    Check(SameRecord(cfg, f.base), "a failed reading leaves the record as it was");
    Check(version == kUntouched, "a failed reading leaves the version text as it was");
  } else {
    Check(Extends(f.base, cfg), "a reading keeps what the record held");
    Version chosen;
    parseVersion(chosen, version);
    Check(chosen.major == 1 && chosen.minor < 1, "the chosen version is valid");
    // An update is chosen only when it is newer, so its version text differs from the default's.
    const bool updateChosen = version != f.defaultVersion;
    const InitParam alone{updateChosen ? f.updatePath.c_str() : DREF_DEFAULT_CFG_PATH, nullptr,
                          nullptr};
    SceneDecisionCfg fresh = f.base;
    std::string freshVersion;
    Check(ReadSceneDecisionCfg(alone, fresh, freshVersion) == 0,
          "the chosen document reads on its own");
    Check(SameRecord(cfg, fresh), "the record is what the chosen document alone gives");
    Check(freshVersion == version, "the version text is the chosen document's");
  }

  // The section readers on any document that the reader parses, whatever its version says.
  Json document;
  if (ParseConfigText(text, "fuzz input", document)) {
    SceneDecisionCfg direct = f.base;
    if (GetSceneCfgInfo(document, direct)) {
      Check(Extends(f.base, direct), "a reading keeps what the record held");
    } else {
      Check(SameRecord(direct, f.base), "a failed reading leaves the record as it was");
    }
  }
  return 0;
}
