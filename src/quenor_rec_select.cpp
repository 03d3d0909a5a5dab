// Style sets A, B and C and the selection of a frame's three effect styles.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <string_view>
#include <system_error>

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

// The minimal-standard generator of Park and Miller: state s in 1 .. 2^31 - 2, next state
// s * 48271 mod 2^31 - 1 (the sequence of std::minstd_rand, with a shorter chain of arithmetic
// per step: the modulus is a Mersenne number).
class MinimalStandard {
 public:
  static constexpr uint32_t kModulus = 2147483647u;
  static constexpr uint32_t kMin = 1;
  static constexpr uint32_t kMax = kModulus - 1;

  // `seed` taken modulo the modulus; a state of 0 becomes 1.
  explicit MinimalStandard(uint32_t seed) : m_state(seed % kModulus) {
    if (m_state == 0) m_state = 1;
  }

  uint32_t operator()() {
    const uint64_t product = static_cast<uint64_t>(m_state) * 48271u;
    // product = high * 2^31 + low, and 2^31 is 1 modulo the modulus.
    uint32_t next =
        static_cast<uint32_t>(product & kModulus) + static_cast<uint32_t>(product >> 31);
    if (next >= kModulus) next -= kModulus;
    m_state = next;
    return next;
  }

 private:
  uint32_t m_state;
};

// A random device over "/dev/urandom", open from OpenAndRead to destruction. Failures to open or
// read it throw std::system_error.
class RandomDevice {
 public:
  RandomDevice() = default;
  ~RandomDevice() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RandomDevice(const RandomDevice&) = delete;
  RandomDevice& operator=(const RandomDevice&) = delete;

  // Opens the device, once, and reads one 32-bit value from it.
  uint32_t OpenAndRead() {
    if (m_fd < 0) m_fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) throw std::system_error(errno, std::generic_category(), "open /dev/urandom");
    return Read();
  }

 private:
  uint32_t Read() {
    uint32_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    size_t got = 0;
    while (got < sizeof(value)) {
      const ssize_t n = ::read(m_fd, bytes + got, sizeof(value) - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "read /dev/urandom");
      }
    }
    return value;
  }

  int m_fd = -1;
};

// One generator, seeded once from its own random device over "/dev/urandom" (or from the
// installed seed source). The device stays open for the generator's lifetime.
class StyleShuffler {
 public:
  StyleShuffler() : m_gen(Seed(m_device)) {}

  // Uniform random permutation of [first, last), Fisher-Yates from the front. The swap with
  // itself for a draw of 0 changes nothing and spares a branch that the draws make unpredictable.
  template <typename Iterator>
  void Shuffle(Iterator first, Iterator last) {
    const size_t n = static_cast<size_t>(last - first);
    for (size_t k = 0; n >= 2 && k <= n - 2; ++k) {
      const size_t j = Draw(static_cast<uint32_t>(n - k));
      std::swap(first[k], first[k + j]);
    }
  }

 private:
  static uint32_t Seed(RandomDevice& device) {
    if (StyleSeedSource source = g_seedSource.load(std::memory_order_acquire)) return source();
    return device.OpenAndRead();
  }

  // Uniform in [0, bound), 1 <= bound: generator values from the last whole multiple of `bound`
  // on are drawn again, so every result is equally likely. A value v is kept when its run of
  // `bound` values, from v - v % bound, lies wholly inside the generator's span.
  uint32_t Draw(uint32_t bound) {
    constexpr uint32_t kSpan = MinimalStandard::kMax - MinimalStandard::kMin + 1;
    for (;;) {
      const uint32_t v = m_gen() - MinimalStandard::kMin;
      const uint32_t r = v % bound;
      if (v - r <= kSpan - bound) return r;
    }
  }

  RandomDevice m_device;  // before m_gen: Seed opens it
  MinimalStandard m_gen;
};

// A list of at most `capacity` identifiers, the capacity fixed at construction: on the stack up
// to the number of styles in the style table (every enabled style), on the heap beyond.
class IdList {
 public:
  explicit IdList(size_t capacity) : m_data(m_inline) {
    if (capacity > kInline) {
      m_heap.resize(capacity);
      m_data = m_heap.data();
    }
  }
  IdList(const IdList&) = delete;
  IdList& operator=(const IdList&) = delete;

  // Requires size() below the capacity.
  void push_back(EffectStyle id) { m_data[m_size++] = id; }
  // Removes the identifier at `at`, keeping the order of the others.
  void erase(EffectStyle* at) {
    for (EffectStyle* last = end() - 1; at != last; ++at) *at = at[1];
    --m_size;
  }
  EffectStyle* begin() { return m_data; }
  EffectStyle* end() { return m_data + m_size; }

 private:
  static constexpr size_t kInline = std::size(kEffectStyleTable);
  EffectStyle m_inline[kInline];
  std::vector<EffectStyle> m_heap;
  EffectStyle* m_data;
  size_t m_size = 0;
};

}  // namespace

void SetStyleSeedSource(StyleSeedSource source) {
  g_seedSource.store(source, std::memory_order_release);
}

void QuenorRec::PrepareSetASetB(DecisionTag tag, const MetaInfo& meta) {
  const auto policy = m_policy.find(tag);
  if (policy == m_policy.end()) {
    DREF_LOGE("policy not found for tagEnum: %d", tag);
    return;
  }
  PrepareSetASetB(policy->second, meta);
}

void QuenorRec::PrepareSetASetB(const std::vector<EffectStyle>& list, const MetaInfo& meta) {
  using Clock = std::chrono::steady_clock;
  // Both durations go only into the debug line at the end: the clock is read only when that
  // line passes the level, as found here.
  const bool timed = MqLogPasses(MQ_LOG_DEBUG);
  const auto now = [timed] { return timed ? Clock::now() : Clock::time_point(); };
  const Clock::time_point start = now();
  m_setA.clear();
  m_setB.clear();

  IdList chosen(list.size());
  IdList remaining(m_enabledIds.size());
  for (const EffectStyle id : m_enabledIds) remaining.push_back(id);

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
    chosen.push_back(c);
    DREF_LOGD("sencePolicy[%d]: %d, chooseScene: %d", static_cast<int>(i), p, c);
    const auto left = std::find(remaining.begin(), remaining.end(), c);
    if (left != remaining.end()) remaining.erase(left);
  }

  const Clock::time_point resolved = now();
  const Clock::time_point shuffleStart = now();
  StyleShuffler shuffler;
  // SetA and SetB come out as when shuffled after their appends.
  shuffler.Shuffle(chosen.begin(), chosen.end());
  m_setA.insert(m_setA.end(), chosen.begin(), chosen.end());
  shuffler.Shuffle(remaining.begin(), remaining.end());
  m_setB.insert(m_setB.end(), remaining.begin(), remaining.end());
  const Clock::time_point shuffleEnd = now();
  if (!timed) return;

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

  // This frame's picks, slot by slot, the first pickCount of them chosen; the others keep the
  // caller's values, which the result line shows. The caller's array is written only once every
  // slot has its pick.
  EffectStyle picks[3] = {results[0], results[1], results[2]};
  size_t pickCount = 0;
  const auto give = [&](std::deque<EffectStyle>& set) {
    const EffectStyle id = set.front();
    set.pop_front();
    picks[pickCount++] = id;
    return id;
  };
  for (int i = 0; i < 3; ++i) {
    if (!m_setA.empty()) {
      const EffectStyle id = give(m_setA);
      DREF_LOG_AS(MQ_LOG_DEBUG, kSelectionFunc, "select from SetA selet: %s, result[%d] = %d",
                  nameOf(id), i, id);
      if (m_dumpTxtEnable.load(std::memory_order_acquire)) DumpSelection('A', nameOf(id), i, id, 0);
    } else if (!m_setB.empty()) {
      const EffectStyle id = give(m_setB);
      DREF_LOG_AS(MQ_LOG_DEBUG, kSelectionFunc, "select from SetB select: %s, result[%d] = %d",
                  nameOf(id), i, id);
      if (m_dumpTxtEnable.load(std::memory_order_acquire)) DumpSelection('B', nameOf(id), i, id, 0);
    } else {
      if (m_setC.empty()) {
        IdList refill(m_enabledIds.size());
        for (const EffectStyle id : m_enabledIds) {
          bool picked = false;
          for (size_t p = 0; p < pickCount; ++p) picked = picked || picks[p] == id;
          if (!picked) refill.push_back(id);
        }
        StyleShuffler().Shuffle(refill.begin(), refill.end());
        m_setC.insert(m_setC.end(), refill.begin(), refill.end());
      }
      // Fewer than three enabled styles: this slot and the ones after it keep their content.
      if (m_setC.empty()) break;
      const EffectStyle id = give(m_setC);
      DREF_LOG_AS(MQ_LOG_DEBUG, kSelectionFunc,
                  "select from SetC selet: %s: result[%d] = %d, SetC.size: %d", nameOf(id), i, id,
                  static_cast<int>(m_setC.size()));
      if (m_dumpTxtEnable.load(std::memory_order_acquire)) {
        DumpSelection('C', nameOf(id), i, id, m_setC.size());
      }
    }
  }

  if (pickCount == 3) std::copy(picks, picks + 3, results);
  DREF_LOG_AS(MQ_LOG_INFO, kSelectionFunc, "fn[%-3d] result[%-2d,%-2d,%-2d], str[%s, %s, %s]", fn,
              picks[0], picks[1], picks[2], nameOf(picks[0]), nameOf(picks[1]), nameOf(picks[2]));
}
