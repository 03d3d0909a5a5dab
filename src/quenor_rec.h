// The engine object behind one handle.
#ifndef DREF_SRC_QUENOR_REC_H_
#define DREF_SRC_QUENOR_REC_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cfg_reader.h"
#include "face_detector.h"
#include "quenor_rec_intf.h"
#include "scene_detector.h"
#include "talvek/algo_interface.h"

namespace cv {
class Mat;
}

// Decision tags 1..17; 0 means no tag.
using DecisionTag = int32_t;
// Effect-style identifiers.
using EffectStyle = int32_t;

struct DecisionTagRow {
  const char* name;
  DecisionTag tag;
};

// The decision tags by name, as the configuration's decision lists and policy keys spell them.
inline constexpr DecisionTagRow kDecisionTagTable[] = {
    {"TangStage", 1},
    {"ComicCon", 2},
    {"Stage", 3},
    {"Zen", 4},
    {"Tang", 5},
    {"Wasteland", 6},
    {"PortraitIndoor", 7},
    {"PortraitCityNight", 8},
    {"PortraitNatureNight", 9},
    {"PortraitCityDay", 10},
    {"PortraitNatureDay", 11},
    {"SceneryCity", 12},
    {"SceneryNature", 13},
    {"Pet", 14},
    {"Shouban", 15},
    {"SceneryIndoor", 16},
    {"Other", 17},
};

struct EffectStyleRow {
  const char* name;
  EffectStyle id;
};

// The effect styles that a configuration can enable, by name (compared byte for byte).
inline constexpr EffectStyleRow kEffectStyleTable[] = {
    {"spring", 1},
    {"summer", 2},
    {"autumn", 3},
    {"winter", 4},
    {"duanwu_ink", 5},
    {"cyberpunk", 101},
    {"velisto", 104},
    {"nature", 107},
    {"night", 108},
    {"morning", 109},
    {"sunset", 110},
    {"ancient_capital", 301},
    {"water_village", 302},
    {"island", 303},
    {"fireworks", 401},
    {"underwater", 402},
    {"meng_he", 403},
    {"tang_style", 404},
    {"hk_style", 405},
    {"wasteland", 406},
    {"chanyi", 407},
    {"rim_light", 408},
    {"cosplay_wuji", 601},
    {"cosplay_gaoran", 602},
    {"cosplay_ice_snow", 603},
    {"stage_light", 604},
    {"initial_stage_light", 605},
    {"stage_dage", 606},
    {"man_zhan_light", 607},
};

// Per-frame styles: they stand only in policy lists and are worked out from the meta record of
// the frame that rebuilds the style sets.
inline constexpr EffectStyle kStyleFourTime = 609;     // "four_time": time of day, 107 to 110
inline constexpr EffectStyle kStyleFourSeasons = 610;  // "four_seasons": season, 1 to 4
inline constexpr EffectStyle kStyleLocation = 611;     // "location": the province's style

// The names of the per-frame styles as policy lists spell them.
inline constexpr EffectStyleRow kPerFrameStyles[] = {
    {"location", kStyleLocation},
    {"four_seasons", kStyleFourSeasons},
    {"four_time", kStyleFourTime},
};

// Position of the row of `table` named exactly `name`, or N when there is none.
template <size_t N>
constexpr size_t StyleRowIndex(const EffectStyleRow (&table)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == table[i].name) return i;
  }
  return N;
}

// The row of `table` named exactly `name`, or null.
template <size_t N>
const EffectStyleRow* FindStyleRow(const EffectStyleRow (&table)[N], std::string_view name) {
  const size_t i = StyleRowIndex(table, name);
  return i < N ? &table[i] : nullptr;
}

// Caller tags of the buffers that a frame takes from the memory interface.
inline constexpr char kModelBufTag[] = "dref:quenor_rec:406";   // model input, 640 x 480 x 3
inline constexpr char kRgbBufTag[] = "dref:quenor_rec:286";     // the frame converted to RGB
inline constexpr char kRotateBufTag[] = "dref:quenor_rec:297";  // the scaled frame before turning

// Model input: 640 x 480 or 480 x 640 pixels, three bytes each.
inline constexpr int32_t kModelLongSide = 640;
inline constexpr int32_t kModelShortSide = 480;
inline constexpr int32_t kModelBufSize = kModelLongSide * kModelShortSide * 3;

// Steady-clock durations as the log lines show them: whole micro- or milliseconds, truncated.
inline int64_t ElapsedUs(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to) {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count() / 1000);
}
inline int64_t ElapsedMs(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to) {
  return static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count() / 1000000);
}

// The five durations of one frame, in whole microseconds.
struct FrameDurations {
  int64_t total = 0;
  int64_t procImg = 0;
  int64_t generateScenes = 0;
  int64_t scene = 0;
  int64_t face = 0;
};

// True when `image` can be converted: format NV12 or NV21, width and height at least 1,
// planes[0] and planes[1] present, strides[1] not 0. Logs nothing.
bool IsValidPkImage(const PkImage& image);

// What a frame's model input will be: the rotation reduced to 0, 90, 180 or 270, the model
// image's rows and columns for that angle and the frame's orientation, and whether the chroma
// plane ends one byte short of its last pair.
struct ModelInputPlan {
  int32_t angle = 0;
  int32_t rows = 0;
  int32_t cols = 0;
  bool chromaLastByteMissing = false;
};

// Plans the model input of `input` turned by `rotationAngle`. Returns false, after an error line
// under `func`, for a frame that the road refuses before taking any buffer: an image that fails
// IsValidPkImage, an angle that is not a multiple of 90, width x height x 3 at or above 2^31,
// or a plane whose size is given (not 0) and smaller than its PlanePixelExtent, the bytes up to
// the end of its last row's pixels. A chroma plane exactly one byte short of that, in rows of at
// least two pairs, is accepted (chromaLastByteMissing).
bool PlanModelInput(const PkImage& input, int32_t rotationAngle, ModelInputPlan* plan,
                    const char* func);

// Source of the 32-bit seeds of the style shuffles. Null, the default, reads "/dev/urandom";
// tests may install their own to make shuffles reproducible. Process-wide.
using StyleSeedSource = uint32_t (*)();
void SetStyleSeedSource(StyleSeedSource source);

// One engine. Lives only behind its handle: never copied or moved.
// Init, DeInit and SetDumpMask hold m_mutex for their whole run; Process takes no lock and reads
// the atomics below with acquire loads (stores are release).
class QuenorRec {
 public:
  explicit QuenorRec(const std::string& platformName);
  ~QuenorRec();
  QuenorRec(const QuenorRec&) = delete;
  QuenorRec& operator=(const QuenorRec&) = delete;

  // The file that every log line of the engine names, whichever of its files writes it (see
  // utils/log.h; a free helper of an engine file logs under it through its file's own
  // LogSourceFile calling this one).
  static constexpr const char* LogSourceFile(const char* /*file*/) { return "quenor_rec.cpp"; }

  // Starts the engine. `params` must not be null. Outcome in the log and in the initialised flag.
  void Init(const InitParam* params, const std::string& dumpPath, void* mempoolHandle);
  void DeInit();
  // Runs one frame; the exported call has checked `input`, `meta` and `results`.
  void Process(const PkImage* input, const MetaInfo* meta, int32_t* results, uint32_t* cot);
  void SetDumpMask(uint32_t dumpMask);

  // Model-input preparation of one frame: converts, scales and turns `input` into `modelImg`,
  // a CV_8UC3 header over the model buffer shaped for `input` and `rotationAngle`, reading of
  // each plane only its rows' pixels. Buffers it takes are given back before it returns, also
  // when it throws cv::Exception (a frame outside the conversion's limits: odd height, an odd
  // width with strides[0] equal to it, a stride shorter than its row's pixels). Returns
  // false, with an error line and `modelImg` unwritten, when a buffer could not be had, or when
  // PlanModelInput refuses `input` or plans another angle or shape than `rotationAngle` and
  // `modelImg` have.
  bool ProcessImg(const PkImage& input, int32_t rotationAngle, cv::Mat& modelImg);
  // ProcessImg without planning again: for a frame that `plan` was made for by PlanModelInput
  // and a `modelImg` shaped by it. Process, which plans before it takes the model buffer, calls
  // this one. Its lines name ProcessImg.
  bool PrepareModelInput(const PkImage& input, const ModelInputPlan& plan, cv::Mat& modelImg);
  // Image dumps of the current frame: the input frame, when its planes are present, and the
  // model input, when `modelImg` is not empty; each while its switch is on. Never fails to its
  // caller.
  void DumpFrameImages(const PkImage& input, const cv::Mat& modelImg);

  // Scene decision of one frame; Process calls these in this order, without the engine's mutex.
  // Returns `classification` with its relic, nature, city and night bits corrected.
  // `classResults` must hold the classifier's results in class order.
  uint32_t PatchClassification(const std::vector<talvek::ClassResult>& classResults,
                               uint32_t classification, bool isPortrait,
                               const MetaInfo& meta) const;
  // Finds the decision tag of the patched `classification`. When the tag has a policy, rebuilds
  // the style sets on a tag change and selects three identifiers into results[0..2] (three
  // writable int32, see SelectStyles); otherwise leaves `results` untouched.
  void GenerateScenes(uint32_t classification, bool isPortrait, const MetaInfo& meta,
                      int32_t* results);
  // Rebuilds SetA from the policy of `tag`, with the per-frame styles worked out from `meta`,
  // and SetB from the other enabled styles; both shuffled. SetC is left alone.
  void PrepareSetASetB(DecisionTag tag, const MetaInfo& meta);
  // Takes the frame's three identifiers from SetA, then SetB, then SetC and logs the result line
  // with frame number `fn`; results[0..2] are written, all three at once, only when every slot
  // got one. When even a refilled SetC holds nothing for a slot (fewer than three enabled
  // styles), or an exception leaves the selection, `results` keeps the caller's content; the
  // result line then shows the caller's values for the slots not chosen.
  void SelectStyles(int32_t fn, int32_t* results);

 private:
  friend struct QuenorRecPeer;  // test access to the members

  // The start-up's steps after the already-started test; caller holds m_mutex. A failing step
  // logs and returns, leaving what the steps before it did.
  void StartUp(const InitParam& params, const std::string& dumpPath, void* mempoolHandle);
  // Platform probe: a non-empty "ro.pelk.product.platform" replaces m_platform; sets
  // `algoPlatform` to 2 for a name holding "MTK", else 1 for one holding "SM". False, after an
  // error line, for no name or another name.
  bool getPlatformInfo(int32_t& algoPlatform);

  // PrepareSetASetB for a tag whose policy `policy` the caller has found in m_policy.
  void PrepareSetASetB(const std::vector<EffectStyle>& policy, const MetaInfo& meta);

  // The per-frame text record in the results file (and the check-decision file), one group
  // each; the caller has just found m_dumpTxtEnable on. Lines are flushed one by one; a stream
  // that failed to open drops them silently.
  void DumpFrameHeader(int32_t fn);
  void DumpDetection(const std::vector<talvek::ClassResult>& classResults,
                     const std::vector<talvek::AlgoBBox>& boxes, bool isPortrait);
  // `entry` is the matched entry of the decision list (both masks present).
  void DumpDecision(int32_t fn, const DecisionEntry& entry, uint32_t classification);
  // `set` is 'A', 'B' or 'C'; `setCLeft` the ids left in SetC (shown for 'C' only).
  void DumpSelection(char set, const char* name, int slot, EffectStyle id, size_t setCLeft);
  void DumpFrameFooter(int32_t fn, uint32_t cot, const FrameDurations& cost);

  // Configuration step of the start-up; caller holds m_mutex. Reads the configuration files
  // named by `params` into m_sceneCfg and m_cfgVersion, then adds the enabled styles, the
  // policies and the location styles to m_fullSet, m_styleNames, m_policy and m_locationPolicy.
  // Returns 0, or -1 with the record and the tables untouched when the reading failed.
  int SceneCfgInit(const InitParam& params);
  // Rebuilds m_enabledIds from m_fullSet.
  void IndexEnabledStyles();
  // Copies the record's per-class and patch thresholds into m_classThresholds and
  // m_patchThreshold; the start-up calls it after a successful SceneCfgInit.
  void HandOnThresholds();

  std::atomic<bool> m_inited{false};
  std::atomic<bool> m_deinited{false};
  std::atomic<int32_t> m_frameNum{0};
  std::string m_platform;
  std::string m_dumpPath;
  std::unique_ptr<ScenceDetector> m_sceneDetector;
  std::unique_ptr<FaceDetector> m_faceDetector;
  std::unique_ptr<std::string> m_cfgVersion;
  std::vector<float> m_classThresholds;
  PatchThreshold m_patchThreshold;
  std::unordered_map<std::string, EffectStyle> m_fullSet;
  std::unordered_map<EffectStyle, std::string> m_styleNames;
  // The identifiers of m_fullSet in ascending order, for the set rebuilds and refills: set by
  // IndexEnabledStyles whenever m_fullSet has changed.
  std::vector<EffectStyle> m_enabledIds;
  SceneDecisionCfg m_sceneCfg;
  std::deque<EffectStyle> m_setA;
  std::deque<EffectStyle> m_setB;
  std::deque<EffectStyle> m_setC;
  DecisionTag m_prevTagEnum = 0;
  std::string m_prevTagName;
  std::mutex m_mutex;
  std::unordered_map<DecisionTag, std::vector<EffectStyle>> m_policy;
  std::unordered_map<std::string, EffectStyle> m_locationPolicy;
  std::unordered_map<std::string, DecisionTag> m_decisionTags;
  std::atomic<bool> m_dumpTxtEnable{false};
  std::atomic<bool> m_dumpYuvEnable{false};
  std::atomic<bool> m_dumpModelInputEnable{false};
  std::ofstream m_checkDecisionFile;
  std::ofstream m_resultsFile;
};

#endif  // DREF_SRC_QUENOR_REC_H_
