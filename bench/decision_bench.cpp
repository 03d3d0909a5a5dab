// The scene decision of one frame (classification patching, decision-tag search, style
// selection) on the bundled default configuration, its lines filtered at MQ_LOG_ERROR:
//  - DecisionSameTag: the tag did not change and no set is refilled; against 20 float compares
//    and a walk of the same decision list;
//  - DecisionSetCRefill: the same frame when it refills SetC, and DecisionTagChange: a frame
//    whose tag changed (SetA and SetB rebuilt); both against one open, 4-byte read and close of
//    the random device, the floor of every seeding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "alloc_count.h"
#include "bench_goals.h"
#include "mq_log.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"

namespace {

// Per-class thresholds of the bundled configuration are at most 0.65: 0.9 sets a bit, 0.1 not.
// Night 0.9 lies above the ambiguous band, so the patching keeps the night bit as classified.
constexpr float kHigh = 0.9f;
constexpr float kLow = 0.1f;
constexpr uint32_t kNatureNight = 0x110;  // portrait: "PortraitNatureNight"
constexpr uint32_t kCityNight = 0x120;    // portrait: "PortraitCityNight"

struct Frame {
  std::vector<talvek::ClassResult> classResults;
  uint32_t classification;
};

// Twenty results in class order, high exactly where `mask` has its bits.
Frame FrameFor(uint32_t mask) {
  Frame frame{{}, mask};
  for (int32_t i = 0; i < 20; ++i) {
    frame.classResults.push_back({i, (mask >> i) & 1u ? kHigh : kLow});
  }
  return frame;
}

MetaInfo Noon() {
  MetaInfo meta{};
  meta.dateTime.tm_hour = 12;
  meta.dateTime.tm_mday = 1;
  meta.dateTime.tm_mon = 6;
  meta.latitude = 30.0;
  return meta;
}

// An engine with the tables that a start-up builds from the bundled default configuration.
class BundledEngine {
 public:
  BundledEngine() {
    SetMqLogLevel(MQ_LOG_ERROR);
    if (QuenorRecPeer::SceneCfgInit(rec, InitParam{DREF_DEFAULT_CFG_PATH, nullptr, nullptr}) != 0) {
      std::abort();
    }
    QuenorRecPeer::HandOnThresholds(rec);
  }
  ~BundledEngine() { QuenorRecPeer::deinited(rec) = true; }
  BundledEngine(const BundledEngine&) = delete;
  BundledEngine& operator=(const BundledEngine&) = delete;

  // Process's decision stages for one frame.
  void Decide(const Frame& frame, const MetaInfo& meta) {
    const uint32_t patched =
        rec.PatchClassification(frame.classResults, frame.classification, true, meta);
    rec.GenerateScenes(patched, true, meta, results);
    benchmark::DoNotOptimize(results);
  }

  QuenorRec rec{"SM8650"};
  int32_t results[3] = {0, 0, 0};
};

// Runs `frame` and tells whether it took the tag named `tag`; marks `state` failed when not.
bool DecidesTag(benchmark::State& state, BundledEngine& engine, const Frame& frame,
                const MetaInfo& meta, const char* tag) {
  engine.Decide(frame, meta);
  if (QuenorRecPeer::prevTagName(engine.rec) == tag) return true;
  state.SkipWithError("the frame's decision tag is not the one this figure needs");
  return false;
}

// Identifiers for SetB, enough for `frames` frames: the enabled styles over and over.
std::deque<EffectStyle> StylesFor(QuenorRec& rec, size_t frames) {
  std::vector<EffectStyle> enabled;
  for (const auto& style : QuenorRecPeer::fullSet(rec)) enabled.push_back(style.second);
  std::deque<EffectStyle> set;
  for (size_t i = 0; i < 3 * frames; ++i) set.push_back(enabled[i % enabled.size()]);
  return set;
}

double PerIteration(const benchmark::State& state, uint64_t count) {
  return static_cast<double>(count) / static_cast<double>(state.iterations());
}

void DecisionSameTag(benchmark::State& state) {
  BundledEngine engine;
  const Frame frame = FrameFor(kNatureNight);
  const MetaInfo meta = Noon();
  // The tag change: every later frame has the same tag.
  if (!DecidesTag(state, engine, frame, meta, "PortraitNatureNight")) return;
  // SetA and SetB are refilled between stretches of frames with the timer stopped, so that no
  // timed frame refills SetC.
  constexpr size_t kStretch = 100000;
  std::deque<EffectStyle>& setB = QuenorRecPeer::setB(engine.rec);
  uint64_t untimedAllocs = 0;
  const uint64_t before = dref_bench::AllocationCount();
  for (auto _ : state) {
    if (QuenorRecPeer::setA(engine.rec).size() + setB.size() < 3) {
      state.PauseTiming();
      const uint64_t refillStart = dref_bench::AllocationCount();
      setB = StylesFor(engine.rec, kStretch);
      untimedAllocs += dref_bench::AllocationCount() - refillStart;
      state.ResumeTiming();
    }
    engine.Decide(frame, meta);
  }
  dref_bench::Measured(state, "allocs",
                       PerIteration(state, dref_bench::AllocationCount() - before - untimedAllocs),
                       0);
  dref_bench::GoalNs(state, 100);
}
BENCHMARK(DecisionSameTag);

// 20 float compares (the class mask) and the walk of the same decision list to its entry.
void DecisionSameTagRef(benchmark::State& state) {
  BundledEngine engine;
  const Frame frame = FrameFor(kNatureNight);
  const std::vector<float>& thresholds = QuenorRecPeer::classThresholds(engine.rec);
  const std::vector<DecisionEntry>& list = QuenorRecPeer::sceneCfg(engine.rec).portrait;
  for (auto _ : state) {
    uint32_t mask = 0;
    for (size_t i = 0; i < 20; ++i) {
      if (frame.classResults[i].prob > thresholds[i]) mask |= 1u << i;
    }
    size_t found = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
      const DecisionEntry& entry = list[i];
      if (entry.range.size() >= 2 && (entry.range[0] & ~mask) == 0 &&
          (entry.range[1] & mask) == 0) {
        found = i;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DecisionSameTagRef)->Name(dref_bench::ReferenceName("DecisionSameTag"));

void DecisionSetCRefill(benchmark::State& state) {
  BundledEngine engine;
  const Frame frame = FrameFor(kNatureNight);
  const MetaInfo meta = Noon();
  if (!DecidesTag(state, engine, frame, meta, "PortraitNatureNight")) return;
  QuenorRecPeer::setA(engine.rec).clear();
  QuenorRecPeer::setB(engine.rec).clear();
  std::deque<EffectStyle>& setC = QuenorRecPeer::setC(engine.rec);
  const uint64_t before = dref_bench::AllocationCount();
  for (auto _ : state) {
    setC.clear();  // the leftovers of the previous frame: this frame finds SetC empty
    engine.Decide(frame, meta);
  }
  // The queues' own storage: a deque takes a new block now and then as its contents move on.
  state.counters["allocs"] = PerIteration(state, dref_bench::AllocationCount() - before);
  dref_bench::GoalOverRefNs(state, 500);
}
BENCHMARK(DecisionSetCRefill);

void DecisionTagChange(benchmark::State& state) {
  BundledEngine engine;
  const Frame frames[2] = {FrameFor(kNatureNight), FrameFor(kCityNight)};
  const MetaInfo meta = Noon();
  if (!DecidesTag(state, engine, frames[0], meta, "PortraitNatureNight") ||
      !DecidesTag(state, engine, frames[1], meta, "PortraitCityNight")) {
    return;
  }
  size_t next = 0;
  const uint64_t before = dref_bench::AllocationCount();
  for (auto _ : state) {
    engine.Decide(frames[next], meta);  // a tag other than the previous frame's
    next ^= 1;
  }
  // The queues' own storage: a deque takes a new block now and then as its contents move on.
  state.counters["allocs"] = PerIteration(state, dref_bench::AllocationCount() - before);
  dref_bench::GoalOverRefNs(state, 500);
}
BENCHMARK(DecisionTagChange);

// One open, 4-byte read and close of the random device.
void RandomDeviceRead(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    uint32_t value = 0;
    const ssize_t got = fd >= 0 ? read(fd, &value, sizeof(value)) : -1;
    if (fd >= 0) close(fd);
    if (got != static_cast<ssize_t>(sizeof(value))) {
      state.SkipWithError("cannot read /dev/urandom");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(RandomDeviceRead)->Name(dref_bench::ReferenceName("DecisionSetCRefill"));
BENCHMARK(RandomDeviceRead)->Name(dref_bench::ReferenceName("DecisionTagChange"));

}  // namespace
