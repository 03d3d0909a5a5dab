// Dump switches, the two dump text files and the per-frame text record.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ios>
#include <string>

#include "quenor_rec.h"
#include "scene_detector.h"
#include "utils/log.h"
#include "utils/version.h"

namespace {

// Turns three kinds of dump on and off from a bit mask and writes the text record of a frame.
// SetDumpMask opens both text files before it raises the text switch. The other methods append to
// m_resultsFile in frame order, from the header through detection, decision and selections to the
// footer, and DumpDecision also writes to m_checkDecisionFile. They neither take m_mutex nor test
// the switch, so the caller tests it first, as GenerateScenes does before DumpDecision.
constexpr uint32_t kDumpTxtBit = 0x1;
constexpr uint32_t kDumpYuvBit = 0x2;
constexpr uint32_t kDumpModelInputBit = 0x4;
constexpr uint32_t kAllDumps = kDumpTxtBit | kDumpYuvBit | kDumpModelInputBit;

// This line opens a record in DumpFrameHeader and closes it in DumpFrameFooter; the shorter one
// separates groups inside it.
constexpr char kRecordLine[] = "====================";
constexpr char kGroupLine[] = "----------";
// Formatted lines are cut to their buffer: 49 characters for a class line, 127 for the others.
constexpr size_t kClassLineBuffer = 50;
constexpr size_t kLineBuffer = 128;

// Writes `text` and a line feed, and flushes, so every complete line reaches the file at once.
void PutLine(std::ofstream& out, const char* text) {
  out << text << '\n';
  out.flush();
}

// Formats into a zero-filled buffer of `Size` bytes, cutting what does not fit, and writes it.
template <size_t Size>
void PutFormatted(std::ofstream& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

template <size_t Size>
void PutFormatted(std::ofstream& out, const char* fmt, ...) {
  char line[Size] = {};
  va_list args;
  va_start(args, fmt);
  // vsnprintf writes at most Size - 1 characters and a terminating zero, so an overlong line loses
  // its tail but PutLine still gets a proper string.
  std::vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  PutLine(out, line);
}

// (Re)opens `stream` on `path` for appending; a file still open there is closed first.
void OpenForAppend(std::ofstream& stream, const std::string& path) {
  if (stream.is_open()) stream.close();
  // Drops error flags left by earlier use, so they do not carry over to the newly opened file.
  stream.clear();
  stream.open(path, std::ios::out | std::ios::app);
}

}  // namespace

void QuenorRec::SetDumpMask(uint32_t dumpMask) {
  std::lock_guard<std::mutex> lock(m_mutex);
  DREF_LOGD("m_dumpPath:%s dumpMask:0x%x ", m_dumpPath.c_str(), dumpMask);
  if (dumpMask == 0 || (dumpMask & ~kAllDumps) != 0 || m_dumpPath.empty()) {
    m_dumpTxtEnable.store(false, std::memory_order_release);
    m_dumpYuvEnable.store(false, std::memory_order_release);
    m_dumpModelInputEnable.store(false, std::memory_order_release);
    if (dumpMask != 0) DREF_LOGW("dumpPath or dumpMask is invalid");
    return;
  }

  const bool txtOn = m_dumpTxtEnable.load(std::memory_order_acquire);
  if ((dumpMask & kDumpTxtBit) != 0 && !txtOn) {
    const QuenorVersion version = GetQuenorVersion();
    // The platform name comes from the caller or the system property: with every '/' made '_'
    // it names a file, never a way out of the dump directory.
    std::string platform = m_platform;
    std::replace(platform.begin(), platform.end(), '/', '_');
    const std::string suffix = platform + "_v" + std::to_string(version.major) + "." +
                               std::to_string(version.minor) + "." + std::to_string(version.patch) +
                               ".txt";
    // The streams are replaced only while text dumps are off, and switched on once both are
    // open, so a frame that sees the switch on finds them ready.
    OpenForAppend(m_checkDecisionFile, m_dumpPath + "/dref_check_decision_scenes_" + suffix);
    OpenForAppend(m_resultsFile, m_dumpPath + "/dref_results_" + suffix);
    m_dumpTxtEnable.store(true, std::memory_order_release);
  } else if ((dumpMask & kDumpTxtBit) == 0 && txtOn) {
    m_dumpTxtEnable.store(false, std::memory_order_release);
  }

  const bool yuv = (dumpMask & kDumpYuvBit) != 0;
  if (m_dumpYuvEnable.load(std::memory_order_acquire) != yuv) {
    m_dumpYuvEnable.store(yuv, std::memory_order_release);
  }
  const bool modelInput = (dumpMask & kDumpModelInputBit) != 0;
  if (m_dumpModelInputEnable.load(std::memory_order_acquire) != modelInput) {
    m_dumpModelInputEnable.store(modelInput, std::memory_order_release);
  }
  DREF_LOGD("m_dumpTxtEnable:%d m_dumpYuvEnable:%d m_dumpModelInputEnable:%d",
            m_dumpTxtEnable.load(std::memory_order_acquire) ? 1 : 0, yuv ? 1 : 0,
            modelInput ? 1 : 0);
}

void QuenorRec::DumpFrameHeader(int32_t fn) {
  PutLine(m_resultsFile, kRecordLine);
  // The counter is printed as unsigned, as in the image dump names: -1 appears here as 4294967295,
  // but as -1 in the decision and footer lines.
  m_resultsFile << "frameNum:" << static_cast<uint32_t>(fn) << '\n';
  m_resultsFile.flush();
  m_resultsFile << "curTime:" << GetTimeStamp() << '\n';
  m_resultsFile.flush();
}

void QuenorRec::DumpDetection(const std::vector<talvek::ClassResult>& classResults,
                              const std::vector<talvek::AlgoBBox>& boxes, bool isPortrait) {
  PutLine(m_resultsFile, kGroupLine);
  PutLine(m_resultsFile, "sceneClassify");
  for (const talvek::ClassResult& r : classResults) {
    const float threshold = ClassThreshold(m_classThresholds, r.classId);
    // With a two-digit id, a name of up to 10 characters and values like 0.87, the line takes 37
    // characters with " true", so names up to 22 characters fit into 49. The mark compares
    // unrounded values: 0.504 against 0.5 prints "0.50 > 0.50 true", while an equal score gets no
    // mark.
    PutFormatted<kClassLineBuffer>(m_resultsFile, "cls[%02d] %10s : %.2f > %.2f%s", r.classId,
                                   SceneClassName(r.classId), static_cast<double>(r.prob),
                                   static_cast<double>(threshold),
                                   r.prob > threshold ? " true" : "");
  }
  PutLine(m_resultsFile, kGroupLine);
  PutFormatted<kLineBuffer>(m_resultsFile, "faceDetector FACTOR[PORTRAIT:%d FACE:%d] bboxSize:%zu",
                            kPortraitFactor, kFaceFactor, boxes.size());
  // The bboxSize above gives the full count, even when fewer boxes are listed here.
  for (size_t i = 0; i < boxes.size() && i < kMaxLoggedBoxes; ++i) {
    const talvek::AlgoBBox& b = boxes[i];
    PutFormatted<kLineBuffer>(
        m_resultsFile,
        "AlgoBBox[%-2d][id:%d prob:%f bbox_class:%d batch:%zu box[x:%-4d y:%-4d w:%-4d h:%-4d]]",
        static_cast<int>(i), b.id, static_cast<double>(b.prob), b.bbox_class, b.batch, b.x, b.y,
        b.w, b.h);
  }
  m_resultsFile << "isPortrait:" << (isPortrait ? "1" : "0") << '\n';
  m_resultsFile.flush();
}

// Needs an entry with both masks, since range[0] and range[1] are read unchecked; GenerateScenes
// has already skipped shorter ones. The name goes uncut into the decision file, whereas in the
// results line a long name can push the masks past the 127-character limit.
void QuenorRec::DumpDecision(int32_t fn, const DecisionEntry& entry, uint32_t classification) {
  m_checkDecisionFile << entry.name << '\n';
  m_checkDecisionFile.flush();
  PutLine(m_resultsFile, kGroupLine);
  PutFormatted<kLineBuffer>(
      m_resultsFile, "fn[%-3d] decision: %s | mask[0]:0x%x mask[1]: 0x%x | classification: 0x%x",
      fn, entry.name.c_str(), entry.range[0], entry.range[1], classification);
  PutLine(m_resultsFile, kGroupLine);
}

void QuenorRec::DumpSelection(char set, const char* name, int slot, EffectStyle id,
                              size_t setCLeft) {
  switch (set) {
    case 'A':
      PutFormatted<kLineBuffer>(m_resultsFile, "select from SetA select: %s, result[%d] = %d", name,
                                slot, id);
      break;
    case 'B':
      PutFormatted<kLineBuffer>(m_resultsFile, "select from SetB select: %s: result[%d] = %d", name,
                                slot, id);
      break;
    // Any letter other than A or B is recorded as SetC, the one case that prints setCLeft.
    default:
      PutFormatted<kLineBuffer>(m_resultsFile,
                                "select from SetC select: %s, result[%d] = %d, SetC.size: %zu",
                                name, slot, id, setCLeft);
      break;
  }
}

void QuenorRec::DumpFrameFooter(int32_t fn, uint32_t cot, const FrameDurations& cost) {
  PutLine(m_resultsFile, kGroupLine);
  PutFormatted<kLineBuffer>(
      m_resultsFile,
      "fn[%-3d] coTContext:0x%x costUs[total:%ld | procImg:%ld generateScenes:%ld scene:%ld "
      "face:%ld]",
      fn, cot, static_cast<long>(cost.total), static_cast<long>(cost.procImg),
      static_cast<long>(cost.generateScenes), static_cast<long>(cost.scene),
      static_cast<long>(cost.face));
  PutLine(m_resultsFile, kRecordLine);
}
