// Per-frame scene decision: classification patching and the decision-tag search.
#include <array>
#include <iterator>
#include <limits>
#include <string_view>

#include "quenor_rec.h"
#include "utils/log.h"

namespace {

// Positions in the classifier's result list and the mask bits they set.
constexpr size_t kRelicPos = 3;
constexpr size_t kNaturePos = 4;
constexpr size_t kCityPos = 5;
constexpr size_t kNightPos = 8;
constexpr uint32_t kRelicBit = 1u << kRelicPos;
constexpr uint32_t kNatureBit = 1u << kNaturePos;
constexpr uint32_t kCityBit = 1u << kCityPos;
constexpr uint32_t kNightBit = 1u << kNightPos;

// The decision tags by name with their lengths, for a search that compares lengths first and
// walks contiguous memory.
struct TagName {
  std::string_view name;
  DecisionTag tag;
};
constexpr std::array<TagName, std::size(kDecisionTagTable)> kTagNames = [] {
  std::array<TagName, std::size(kDecisionTagTable)> names{};
  for (size_t i = 0; i < names.size(); ++i) {
    names[i] = {kDecisionTagTable[i].name, kDecisionTagTable[i].tag};
  }
  return names;
}();

// The tag named exactly `name` (as in m_decisionTags, which holds the same rows), or 0.
DecisionTag TagNamed(std::string_view name) {
  for (const TagName& row : kTagNames) {
    if (row.name == name) return row.tag;
  }
  return 0;
}

// Night hours for the night correction: before 05:00 or from 17:30 on.
bool IsNightTime(int hours, int minutes) {
  const float t = static_cast<float>(hours) + static_cast<float>(minutes) * 0.016667f;
  return t < 5.0f || t >= 17.5f;
}

}  // namespace

uint32_t QuenorRec::PatchClassification(const std::vector<talvek::ClassResult>& classResults,
                                        uint32_t classification, bool isPortrait,
                                        const MetaInfo& meta) const {
  // Process hands over at least one result per class; a shorter list is left as it is.
  if (classResults.size() <= kNightPos) return classification;
  const float relic = classResults[kRelicPos].prob;
  const float nature = classResults[kNaturePos].prob;
  const float city = classResults[kCityPos].prob;
  const float night = classResults[kNightPos].prob;
  const PatchThreshold& th = m_patchThreshold;
  uint32_t cls = classification;

  DREF_LOGD("STEP1 Original: [ Relic:%f, Nature:%f ], classification:%d", relic, nature,
            static_cast<int>(cls));
  if ((cls & kRelicBit) != 0 && nature > th.relicSuppressTrigger) {
    // Without a relic class threshold the comparison below is false: no relic bit is cleared.
    const float relicThreshold = m_classThresholds.size() > kRelicPos
                                     ? m_classThresholds[kRelicPos]
                                     : std::numeric_limits<float>::quiet_NaN();
    const float adjusted = relic - th.relicPenalty;
    DREF_LOGD(
        "STEP1: Nature dominant, suppress Relic. Original prob:%f, adjusted prob:%f, "
        "threshold:%f",
        relic, adjusted, relicThreshold);
    if (adjusted < relicThreshold) {
      cls &= ~kRelicBit;
      DREF_LOGD("STEP1: Adjusted relic prob below threshold, clear relic bit. classification:%d",
                static_cast<int>(cls));
    }
  }

  DREF_LOGD("STEP2 Original: [ Nature:%f vs City:%f ], classification:%d", nature, city,
            static_cast<int>(cls));
  uint32_t winner;
  if (nature > th.natureSkipThreshold) {
    DREF_LOGD("STEP2: Nature dominant, suppress City");
    winner = kNatureBit;
  } else if (city > th.citySkipThreshold) {
    DREF_LOGD("STEP2: City dominant, suppress Nature");
    winner = kCityBit;
  } else if (city - nature > th.triggerDiffMargin) {
    DREF_LOGD("STEP2: City threshold margin win");
    winner = kCityBit;
  } else {
    DREF_LOGD("STEP2: Nature win");
    winner = kNatureBit;
  }
  cls = (cls & ~(kNatureBit | kCityBit)) | winner;
  DREF_LOGD("STEP2 FixedXOR: [ Nature:%f vs City:%f ], classification:%d", nature, city,
            static_cast<int>(cls));

  if (!isPortrait) return cls;

  DREF_LOGD("STEP3 Original: [ Night:%f ], classification:%d", night, static_cast<int>(cls));
  DREF_LOGD("STEP3: Using ambiguous range ( %f, %f )", th.nightAmbiguousMin, th.nightAmbiguousMax);
  const int hours = meta.dateTime.tm_hour;
  const int minutes = meta.dateTime.tm_min;
  const bool isNightTime = IsNightTime(hours, minutes);
  DREF_LOGD("STEP3: Current time is %02d:%02d, isNightTime: %d", hours, minutes,
            isNightTime ? 1 : 0);
  if (night > th.nightAmbiguousMin && night < th.nightAmbiguousMax) {
    DREF_LOGD("STEP3: Ambiguous Night score %f, using real night tag", night);
    cls = isNightTime ? (cls | kNightBit) : (cls & ~kNightBit);
  } else {
    DREF_LOGD("STEP3: Non-ambiguous Night score %f, straight through Night tag", night);
  }
  DREF_LOGD("STEP3 Final: [ Night:%f ], classification:%d", night, static_cast<int>(cls));
  return cls;
}

void QuenorRec::GenerateScenes(uint32_t classification, bool isPortrait, const MetaInfo& meta,
                               int32_t* results) {
  static const std::string kNoName;
  const int32_t fn = m_frameNum.load(std::memory_order_acquire);
  DecisionTag tag = 0;
  // The current name: the matched entry's own, which outlives the frame; no copy per frame.
  const std::string* name = &kNoName;

  const std::vector<DecisionEntry>& list = isPortrait ? m_sceneCfg.portrait : m_sceneCfg.landscape;
  for (const DecisionEntry& entry : list) {
    // An entry without both masks never matches.
    if (entry.range.size() < 2) continue;
    const uint32_t required = entry.range[0];
    const uint32_t forbidden = entry.range[1];
    if ((required & ~classification) != 0 || (forbidden & classification) != 0) continue;
    if (const DecisionTag found = TagNamed(entry.name); found != 0) {
      tag = found;
      name = &entry.name;
    }
    DREF_LOGD(
        "decision:%-10s | mask[0]:0x%-6x mask[1]:0x%-6x | classification:0x%-6x, "
        "decisionTagEnum: %d",
        name->c_str(), required, forbidden, classification, tag);
    if (m_dumpTxtEnable.load(std::memory_order_acquire)) DumpDecision(fn, entry, classification);
    break;
  }

  const auto policy = m_policy.find(tag);
  if (policy == m_policy.end()) {
    DREF_LOGE("policy config is not config: %d", tag);
    return;
  }
  if (tag != m_prevTagEnum) {
    m_prevTagEnum = tag;
    DREF_LOGD("previous tag: %s, current tag: %s", m_prevTagName.c_str(), name->c_str());
    m_prevTagName = *name;
    PrepareSetASetB(policy->second, meta);
  }
  SelectStyles(fn, results);
}
