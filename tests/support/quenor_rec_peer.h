// Test access to the members of QuenorRec.
#ifndef DREF_TESTS_SUPPORT_QUENOR_REC_PEER_H_
#define DREF_TESTS_SUPPORT_QUENOR_REC_PEER_H_

#include "quenor_rec.h"

// Hands tests references to the engine's own members, so a test can read a value or plant one in
// place without running a start-up. Each accessor takes the engine as its argument and the struct
// keeps no state; a returned reference is valid only while that engine lives. The accessors take
// no lock: flags returned as std::atomic keep their atomic loads and stores, while strings, maps
// and deques have no protection here against another thread using the same engine.
struct QuenorRecPeer {
  static std::atomic<bool>& inited(QuenorRec& r) { return r.m_inited; }
  static std::atomic<bool>& deinited(QuenorRec& r) { return r.m_deinited; }
  static std::atomic<int32_t>& frameNum(QuenorRec& r) { return r.m_frameNum; }
  static std::string& platform(QuenorRec& r) { return r.m_platform; }
  static std::string& dumpPath(QuenorRec& r) { return r.m_dumpPath; }
  static SceneDecisionCfg& sceneCfg(QuenorRec& r) { return r.m_sceneCfg; }
  static PatchThreshold& patchThreshold(QuenorRec& r) { return r.m_patchThreshold; }
  static std::vector<float>& classThresholds(QuenorRec& r) { return r.m_classThresholds; }
  static DecisionTag& prevTagEnum(QuenorRec& r) { return r.m_prevTagEnum; }
  static std::unordered_map<std::string, DecisionTag>& decisionTags(QuenorRec& r) {
    return r.m_decisionTags;
  }
  static std::atomic<bool>& dumpTxtEnable(QuenorRec& r) { return r.m_dumpTxtEnable; }
  static std::atomic<bool>& dumpYuvEnable(QuenorRec& r) { return r.m_dumpYuvEnable; }
  static std::atomic<bool>& dumpModelInputEnable(QuenorRec& r) { return r.m_dumpModelInputEnable; }
  // Runs the engine's own step on `params` and passes its int result through unchanged.
  static int SceneCfgInit(QuenorRec& r, const InitParam& params) { return r.SceneCfgInit(params); }
  static void HandOnThresholds(QuenorRec& r) { r.HandOnThresholds(); }
  // Returned as the owning pointer itself, so a test can tell an absent version (null) from an
  // empty one.
  static std::unique_ptr<std::string>& cfgVersion(QuenorRec& r) { return r.m_cfgVersion; }
  static std::unordered_map<std::string, EffectStyle>& fullSet(QuenorRec& r) { return r.m_fullSet; }
  static std::unordered_map<EffectStyle, std::string>& styleNames(QuenorRec& r) {
    return r.m_styleNames;
  }
  // After a change to fullSet(r), as a start-up makes it.
  static void IndexEnabledStyles(QuenorRec& r) { r.IndexEnabledStyles(); }
  // Read-only, unlike its neighbours: the list follows from the enabled styles, so change
  // fullSet(r) and then call IndexEnabledStyles(r).
  static const std::vector<EffectStyle>& enabledIds(QuenorRec& r) { return r.m_enabledIds; }
  static std::unordered_map<DecisionTag, std::vector<EffectStyle>>& policy(QuenorRec& r) {
    return r.m_policy;
  }
  static std::unordered_map<std::string, EffectStyle>& locationPolicy(QuenorRec& r) {
    return r.m_locationPolicy;
  }
  static std::deque<EffectStyle>& setA(QuenorRec& r) { return r.m_setA; }
  static std::deque<EffectStyle>& setB(QuenorRec& r) { return r.m_setB; }
  static std::deque<EffectStyle>& setC(QuenorRec& r) { return r.m_setC; }
  static std::string& prevTagName(QuenorRec& r) { return r.m_prevTagName; }
  // The answer comes back through `algoPlatform`, the success flag as the return value.
  static bool getPlatformInfo(QuenorRec& r, int32_t& algoPlatform) {
    return r.getPlatformInfo(algoPlatform);
  }
  // A reference to the unique_ptr, so a test can check for null, reset it or put in another
  // detector; the engine stays the owner.
  static std::unique_ptr<ScenceDetector>& sceneDetector(QuenorRec& r) { return r.m_sceneDetector; }
  static std::unique_ptr<FaceDetector>& faceDetector(QuenorRec& r) { return r.m_faceDetector; }
};

#endif  // DREF_TESTS_SUPPORT_QUENOR_REC_PEER_H_
