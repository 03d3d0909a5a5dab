// Style sets A, B and C and the selection of a frame's three effect styles.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>

#include "quenor_rec.h"
#include "utils/log.h"

namespace {

// The selection is the last part of GenerateScenes and logs under its name.
constexpr char kSelectionFunc[] = "GenerateScenes";

constexpr EffectStyle StyleIdOf(std::string_view name) {
  const size_t i = StyleRowIndex(kEffectStyleTable, name);
  return i < std::size(kEffectStyleTable) ? kEffectStyleTable[i].id : -1;
}

constexpr EffectStyle kMorning = StyleIdOf("morning");
constexpr EffectStyle kNature = StyleIdOf("nature");
constexpr EffectStyle kSunset = StyleIdOf("sunset");
constexpr EffectStyle kNight = StyleIdOf("night");
constexpr EffectStyle kSpring = StyleIdOf("spring");
constexpr EffectStyle kSummer = StyleIdOf("summer");
constexpr EffectStyle kAutumn = StyleIdOf("autumn");
constexpr EffectStyle kWinter = StyleIdOf("winter");
static_assert(kMorning > 0 && kNature > 0 && kSunset > 0 && kNight > 0, "time-of-day styles");
static_assert(kSpring > 0 && kSummer > 0 && kAutumn > 0 && kWinter > 0, "season styles");

std::atomic<StyleSeedSource> g_seedSource{nullptr};

// Time-of-day style for "four_time".
EffectStyle TimeOfDayStyle(int hours, int minutes) {
  const float t = static_cast<float>(hours) + static_cast<float>(minutes) * 0.016666668f;
  if (t >= 5.0f && t < 7.0f) return kMorning;
  if (t >= 7.0f && t < 17.5f) return kNature;
  if (t >= 17.5f && t < 20.5f) return kSunset;
  return kNight;
}

// Season style for "four_seasons"; `month` counts 1 to 12. The seasons of the southern
// hemisphere (negative latitude) are the opposite ones; a latitude that is not a number counts
// as northern.
EffectStyle SeasonStyle(int month, int day, double latitude) {
  const float date = static_cast<float>(month + day / 100.0);
  const double d = date;
  const bool southern = latitude < 0.0;
  if (d >= 3.2 && d < 6.21) return southern ? kAutumn : kSpring;
  if (d >= 6.21 && d < 9.22) return southern ? kWinter : kSummer;
  if (d >= 9.22 && d < 12.21) return southern ? kSpring : kAutumn;
  return southern ? kSummer : kWinter;
}

// One Park-Miller minimal-standard generator, seeded once from the random device (or from the
// installed seed source). The device stays open for the generator's lifetime.
class StyleShuffler {
 public:
  StyleShuffler() {
    uint32_t r;
    if (StyleSeedSource source = g_seedSource.load(std::memory_order_acquire)) {
      r = source();
    } else {
      m_device.emplace("/dev/urandom");
      r = static_cast<uint32_t>((*m_device)());
    }
    uint32_t s = r % 2147483647u;
    if (s == 0) s = 1;
    m_gen.seed(s);
  }

  // Uniform random permutation, Fisher-Yates from the front.
  void Shuffle(std::deque<EffectStyle>& set) {
    const size_t n = set.size();
    for (size_t k = 0; n >= 2 && k <= n - 2; ++k) {
      const size_t j = Draw(static_cast<uint32_t>(n - k));
      if (j != 0) std::swap(set[k], set[k + j]);
    }
  }

 private:
  // Uniform in [0, bound), 1 <= bound: generator values beyond the last whole multiple of
  // `bound` are drawn again, so every result is equally likely.
  uint32_t Draw(uint32_t bound) {
    constexpr uint64_t kSpan = std::minstd_rand::max() - std::minstd_rand::min() + 1;
    const uint64_t limit = kSpan - kSpan % bound;
    uint64_t v;
    do {
      v = m_gen() - std::minstd_rand::min();
    } while (v >= limit);
    return static_cast<uint32_t>(v % bound);
  }

  std::optional<std::random_device> m_device;
  std::minstd_rand m_gen;
};

}  // namespace

void SetStyleSeedSource(StyleSeedSource source) {
  g_seedSource.store(source, std::memory_order_release);
}

void QuenorRec::PrepareSetASetB(DecisionTag tag, const MetaInfo& meta) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto policy = m_policy.find(tag);
  if (policy == m_policy.end()) {
    DREF_LOGE("policy not found for tagEnum: %d", tag);
    return;
  }
  m_setA.clear();
  m_setB.clear();

  std::vector<EffectStyle> remaining;
  remaining.reserve(m_fullSet.size());
  for (const auto& style : m_fullSet) remaining.push_back(style.second);
  std::sort(remaining.begin(), remaining.end());

  const std::vector<EffectStyle>& list = policy->second;
  for (size_t i = 0; i < list.size(); ++i) {
    const EffectStyle p = list[i];
    EffectStyle c = p;
    if (p == kStyleLocation) {
      if (!meta.isChina || meta.province == nullptr) continue;
      const auto location = m_locationPolicy.find(meta.province);
      if (location == m_locationPolicy.end()) continue;
      c = location->second;
    } else if (p == kStyleFourSeasons) {
      c = SeasonStyle(meta.dateTime.tm_mon, meta.dateTime.tm_mday, meta.latitude);
    } else if (p == kStyleFourTime) {
      c = TimeOfDayStyle(meta.dateTime.tm_hour, meta.dateTime.tm_min);
    }
    m_setA.push_back(c);
    DREF_LOGD("sencePolicy[%d]: %d, chooseScene: %d", static_cast<int>(i), p, c);
    const auto left = std::find(remaining.begin(), remaining.end(), c);
    if (left != remaining.end()) remaining.erase(left);
  }

  const Clock::time_point resolved = Clock::now();
  const Clock::time_point shuffleStart = Clock::now();
  StyleShuffler shuffler;
  shuffler.Shuffle(m_setA);
  m_setB.insert(m_setB.end(), remaining.begin(), remaining.end());
  shuffler.Shuffle(m_setB);
  const Clock::time_point shuffleEnd = Clock::now();

  const size_t full = m_fullSet.size();
  DREF_LOGD(
      "SetA size: %d + Set B: %d == full Set size: %d : %s, prepareSetAB: %lld, suffleCost: %lld",
      static_cast<int>(m_setA.size()), static_cast<int>(m_setB.size()), static_cast<int>(full),
      m_setA.size() + m_setB.size() == full ? "true" : "false",
      static_cast<long long>(ElapsedUs(start, resolved)),
      static_cast<long long>(ElapsedUs(shuffleStart, shuffleEnd)));
}

void QuenorRec::SelectStyles(int32_t fn, int32_t* results) {
  const auto nameOf = [this](EffectStyle id) {
    const auto found = m_styleNames.find(id);
    return found != m_styleNames.end() ? found->second.c_str() : "";
  };

  std::vector<EffectStyle> picks;
  picks.reserve(3);
  const auto give = [&](int slot, std::deque<EffectStyle>& set) {
    const EffectStyle id = set.front();
    set.pop_front();
    results[slot] = id;
    picks.push_back(id);
    return id;
  };
  for (int i = 0; i < 3; ++i) {
    if (!m_setA.empty()) {
      const EffectStyle id = give(i, m_setA);
      DREF_LOG_AS(MQ_LOG_DEBUG, kSelectionFunc, "select from SetA selet: %s, result[%d] = %d",
                  nameOf(id), i, id);
      if (m_dumpTxtEnable.load(std::memory_order_acquire)) DumpSelection('A', nameOf(id), i, id, 0);
    } else if (!m_setB.empty()) {
      const EffectStyle id = give(i, m_setB);
      DREF_LOG_AS(MQ_LOG_DEBUG, kSelectionFunc, "select from SetB select: %s, result[%d] = %d",
                  nameOf(id), i, id);
      if (m_dumpTxtEnable.load(std::memory_order_acquire)) DumpSelection('B', nameOf(id), i, id, 0);
    } else {
      if (m_setC.empty()) {
        for (const auto& style : m_fullSet) {
          if (std::find(picks.begin(), picks.end(), style.second) == picks.end()) {
            m_setC.push_back(style.second);
          }
        }
        std::sort(m_setC.begin(), m_setC.end());
        StyleShuffler().Shuffle(m_setC);
      }
      // Fewer than three enabled styles: this slot and the ones after it keep their content.
      if (m_setC.empty()) break;
      const EffectStyle id = give(i, m_setC);
      DREF_LOG_AS(MQ_LOG_DEBUG, kSelectionFunc,
                  "select from SetC selet: %s: result[%d] = %d, SetC.size: %d", nameOf(id), i, id,
                  static_cast<int>(m_setC.size()));
      if (m_dumpTxtEnable.load(std::memory_order_acquire)) {
        DumpSelection('C', nameOf(id), i, id, m_setC.size());
      }
    }
  }

  DREF_LOG_AS(MQ_LOG_INFO, kSelectionFunc, "fn[%-3d] result[%-2d,%-2d,%-2d], str[%s, %s, %s]", fn,
              results[0], results[1], results[2], nameOf(results[0]), nameOf(results[1]),
              nameOf(results[2]));
}
