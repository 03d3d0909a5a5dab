#include "model_config.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

namespace talvek {
namespace {

using nlohmann::json;

// Each reader leaves `*out` alone and returns false with a message naming `what` on a bad value.
bool ReadInt64(const json& value, const std::string& what, int64_t min, int64_t max, int64_t* out,
               std::string* error) {
  bool inRange = false;
  int64_t v = 0;
  // The parser stores non-negative integers as unsigned, so this test comes first;
  // is_number_integer would accept them too. The comparison is made unsigned, so a value above the
  // int64_t range is refused instead of wrapping negative. Only `max` is checked here, which
  // relies on callers passing a `min` of 0 or less. A number written 1.0 is floating point and is
  // refused as no integer.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    inRange = u <= static_cast<uint64_t>(max);
    v = static_cast<int64_t>(u);
  } else if (value.is_number_integer()) {
    v = value.get<int64_t>();
    inRange = v >= min && v <= max;
  } else {
    *error = what + " is not an integer";
    return false;
  }
  if (!inRange) {
    *error = what + " is out of range";
    return false;
  }
  *out = v;
  return true;
}

bool ReadInt32(const json& value, const std::string& what, int32_t* out, std::string* error) {
  int64_t v = 0;
  if (!ReadInt64(value, what, std::numeric_limits<int32_t>::min(),
                 std::numeric_limits<int32_t>::max(), &v, error)) {
    return false;
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// A probability: a number within the float range, or the text "nan".
bool ReadProb(const json& value, const std::string& what, float* out, std::string* error) {
  // JSON has no literal for NaN, so a script spells it as this exact lower-case text.
  if (value.is_string() && value.get<std::string>() == "nan") {
    *out = std::numeric_limits<float>::quiet_NaN();
    return true;
  }
  if (!value.is_number()) {
    *error = what + " is neither a number nor \"nan\"";
    return false;
  }
  const double v = value.get<double>();
  // Checked as double before narrowing, since converting a value beyond the float range is
  // undefined: 1e39 is refused. Values outside 0 to 1, such as 1.5, pass.
  if (!(std::fabs(v) <= FLT_MAX)) {
    *error = what + " is out of range";
    return false;
  }
  *out = static_cast<float>(v);
  return true;
}

// Reads the optional integer member `key` of `object` into `*out` (kept when absent).
bool ReadOptionalInt(const json& object, const char* key, const std::string& where, int* out,
                     std::string* error) {
  const auto it = object.find(key);
  // Only a missing key counts as absent; a null value is found and then refused as not an integer.
  if (it == object.end()) return true;
  int32_t v = 0;
  if (!ReadInt32(*it, where + key, &v, error)) return false;
  *out = v;
  return true;
}

bool ReadClasses(const json& list, const std::string& where, std::vector<ClassResult>* out,
                 std::string* error) {
  if (!list.is_array()) {
    *error = where + "classes is not an array";
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string what = where + "classes[" + std::to_string(i) + "]";
    const json& entry = list[i];
    if (!entry.is_array() || entry.size() != 2) {
      *error = what + " is not a pair [classId, prob]";
      return false;
    }
    ClassResult result{};
    if (!ReadInt32(entry[0], what + " classId", &result.classId, error) ||
        !ReadProb(entry[1], what + " prob", &result.prob, error)) {
      return false;
    }
    // Ids are taken as written, with no check for duplicates, gaps or order, so a script can break
    // the rule that position equals class id.
    out->push_back(result);
  }
  return true;
}

bool ReadBoxes(const json& list, const std::string& where, std::vector<AlgoBBox>* out,
               std::string* error) {
  if (!list.is_array()) {
    *error = where + "boxes is not an array";
    return false;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string what = where + "boxes[" + std::to_string(i) + "]";
    const json& entry = list[i];
    if (!entry.is_object()) {
      *error = what + " is not an object";
      return false;
    }
    // Zeroed because every key is optional: {"x": 5} gives a box at x 5 with zero size,
    // probability and class.
    AlgoBBox box{};
    // Pairs each key with the address of its member in `box`, so one loop reads all the 32-bit
    // fields.
    const struct {
      const char* key;
      int32_t* field;
    } ints[] = {{"id", &box.id}, {"bbox_class", &box.bbox_class},
                {"x", &box.x},   {"y", &box.y},
                {"w", &box.w},   {"h", &box.h}};
    for (const auto& field : ints) {
      const auto it = entry.find(field.key);
      if (it != entry.end() && !ReadInt32(*it, what + "." + field.key, field.field, error))
        return false;
    }
    if (const auto it = entry.find("prob");
        it != entry.end() && !ReadProb(*it, what + ".prob", &box.prob, error)) {
      return false;
    }
    if (const auto it = entry.find("batch"); it != entry.end()) {
      int64_t batch = 0;
      // The lower bound 0 keeps a negative batch from turning into a huge size_t.
      if (!ReadInt64(*it, what + ".batch", 0, std::numeric_limits<int64_t>::max(), &batch, error)) {
        return false;
      }
      box.batch = static_cast<size_t>(batch);
    }
    out->push_back(box);
  }
  return true;
}

bool ReadFrame(const json& object, const std::string& where, ModelKind kind, ScriptFrame* frame,
               std::string* error) {
  if (!object.is_object()) {
    *error = where + " is not an object";
    return false;
  }
  const std::string prefix = where + ".";
  if (!ReadOptionalInt(object, "process", prefix, &frame->process, error) ||
      !ReadOptionalInt(object, "result", prefix, &frame->result, error)) {
    return false;
  }
  // The other kind's list is not looked at, so one file can serve both kinds, and a malformed
  // "boxes" does not fail a classifier.
  const char* listKey = kind == ModelKind::kClassifier ? "classes" : "boxes";
  const auto it = object.find(listKey);
  if (it == object.end()) return true;
  return kind == ModelKind::kClassifier ? ReadClasses(*it, prefix, &frame->classes, error)
                                        : ReadBoxes(*it, prefix, &frame->boxes, error);
}

}  // namespace

bool ReadModelConfig(const std::string& path, ModelKind kind, ModelConfig* config,
                     std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot be opened";
    return false;
  }
  const json doc = json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    *error = "is not valid JSON";
    return false;
  }
  if (!doc.is_object()) {
    *error = "is not a JSON object";
    return false;
  }
  ModelConfig read;
  if (const auto it = doc.find("mode"); it != doc.end()) {
    if (!it->is_string() || (*it != "script" && *it != "image")) {
      *error = "mode is neither \"script\" nor \"image\"";
      return false;
    }
    read.imageMode = *it == "image";
  }
  if (const auto it = doc.find("init"); it != doc.end() && *it == "throw") {
    read.initThrows = true;
  } else if (!ReadOptionalInt(doc, "init", "", &read.init, error)) {
    return false;
  }
  if (const auto it = doc.find("release"); it != doc.end()) {
    if (*it != "throw") {
      *error = "release is not \"throw\"";
      return false;
    }
    read.releaseThrows = true;
  }
  if (const auto it = doc.find("frames"); it != doc.end()) {
    if (!it->is_array()) {
      *error = "frames is not an array";
      return false;
    }
    for (size_t i = 0; i < it->size(); ++i) {
      ScriptFrame frame;
      if (!ReadFrame((*it)[i], "frames[" + std::to_string(i) + "]", kind, &frame, error)) {
        return false;
      }
      read.frames.push_back(std::move(frame));
    }
  }
  *config = std::move(read);
  return true;
}

}  // namespace talvek
