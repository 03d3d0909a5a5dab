// The engine's configuration step: reading the scene-decision configuration and building the
// style, policy and location tables from it.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cfg_reader.h"
#include "quenor_rec.h"
#include "utils/log.h"

// Reads the scene configuration and turns it into the lookup tables that the per-frame decision
// uses. Styles come first, because the policy and location steps look names up in m_fullSet, which
// the style loop fills. Names that the code does not know are dropped, and only a failed read
// makes the call return -1, before any table is touched. The thresholds stay in m_sceneCfg until
// HandOnThresholds assigns them to the members that PatchClassification reads.
int QuenorRec::SceneCfgInit(const InitParam& params) {
  const auto start = std::chrono::steady_clock::now();
  m_cfgVersion = std::make_unique<std::string>();
  const int readRet = ReadSceneDecisionCfg(params, m_sceneCfg, *m_cfgVersion);
  DREF_LOGD("version %s", m_cfgVersion->c_str());
  if (readRet != 0) {
    DREF_LOGE("ReadSceneDecisionCfg failure!");
    return -1;
  }
  DREF_LOGD("ReadSceneDecisionCfg cost: %lldms readCfgRet:%d",
            static_cast<long long>(ElapsedMs(start, std::chrono::steady_clock::now())), readRet);

  // Enabled styles first: policies and locations accept only styles enabled here. A style once
  // enabled stays enabled for the engine's life.
  for (const auto& [name, enabled] : m_sceneCfg.fullVFX) {
    if (!enabled) continue;
    const EffectStyleRow* row = FindStyleRow(kEffectStyleTable, name);
    if (row == nullptr) {
      DREF_LOGE("the config scene: %s is not config in current code.", name.c_str());
      continue;
    }
    m_fullSet.emplace(row->name, row->id);
    m_styleNames.emplace(row->id, row->name);
  }
  IndexEnabledStyles();

  for (const auto& [tagName, styleNames] : m_sceneCfg.policy) {
    const auto tag = m_decisionTags.find(tagName);
    // A policy for a tag name missing from m_decisionTags is skipped without a log line.
    if (tag == m_decisionTags.end()) continue;
    std::vector<EffectStyle> styles;
    styles.reserve(styleNames.size());
    for (const std::string& styleName : styleNames) {
      // Per-frame styles are looked up first and need no entry in m_fullSet; any other style
      // counts only if it was enabled above.
      if (const EffectStyleRow* perFrame = FindStyleRow(kPerFrameStyles, styleName)) {
        styles.push_back(perFrame->id);
      } else if (const auto enabled = m_fullSet.find(styleName); enabled != m_fullSet.end()) {
        styles.push_back(enabled->second);
      }
    }
    // The list replaces an earlier one for the tag. It is stored even when every style was
    // dropped, so GenerateScenes still finds a policy and goes on to SelectStyles.
    m_policy[tag->second] = std::move(styles);
  }

  for (const auto& [province, styleName] : m_sceneCfg.locationPolicy) {
    const auto enabled = m_fullSet.find(styleName);
    if (enabled != m_fullSet.end()) m_locationPolicy[province] = enabled->second;
  }
  return 0;
}

void QuenorRec::IndexEnabledStyles() {
  // Rebuilt from the whole of m_fullSet, so a second run leaves no doubled ids.
  m_enabledIds.clear();
  m_enabledIds.reserve(m_fullSet.size());
  for (const auto& style : m_fullSet) m_enabledIds.push_back(style.second);
  std::sort(m_enabledIds.begin(), m_enabledIds.end());
}

void QuenorRec::HandOnThresholds() {
  m_classThresholds = m_sceneCfg.globalThreshold;
  m_patchThreshold = m_sceneCfg.patchThreshold;
}
