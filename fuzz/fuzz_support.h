// Shared by the fuzz targets: a silent log, a fixed shuffle seed, checks that abort (libFuzzer
// then reports the input), and per-frame meta records drawn from the fuzz input.
#ifndef DREF_FUZZ_FUZZ_SUPPORT_H_
#define DREF_FUZZ_FUZZ_SUPPORT_H_

#include <android/log_sink.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "mq_log.h"
#include "quenor_rec.h"
#include "quenor_rec_intf.h"

namespace fuzz {

// Every log line is formatted (level 0) and then dropped, so the formatting of fuzzed values
// runs without filling the fuzzer's output; with DREF_FUZZ_LOG set in the environment the lines
// go to standard error, for replaying one input.
inline void QuietLog() {
  SetMqLogLevel(MQ_LOG_VERBOSE);
  if (std::getenv("DREF_FUZZ_LOG") == nullptr) {
    AndroidLogSetSink([](void*, int, const char*, const char*) {}, nullptr);
  }
}

// Shuffles repeat from run to run, so an input replays the same way.
inline void FixedShuffleSeed() {
  SetStyleSeedSource([]() -> uint32_t { return 12345u; });
}

// A broken guarantee: says which and aborts, which libFuzzer reports as a crash of the input.
inline void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Fills `size` bytes at `out` from the input; what the used-up input cannot give stays as it was.
inline void FillBytes(FuzzedDataProvider& data, void* out, size_t size) {
  const std::vector<uint8_t> bytes = data.ConsumeBytes<uint8_t>(size);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
}

// The next sizeof(T) bytes as a T (zeros once the input is used up).
template <typename T>
T Bits(FuzzedDataProvider& data) {
  T value{};
  FillBytes(data, &value, sizeof(value));
  return value;
}

// A used-up input gives the lowest value of every range, false and the first of the usual
// values, so the targets put the sound, common choice there and the rare ones at the top.

// One of the `usual` values, or any value of the type.
inline int32_t PickInt(FuzzedDataProvider& data, std::initializer_list<int32_t> usual) {
  const size_t pick = data.ConsumeIntegralInRange<size_t>(0, usual.size());
  if (pick < usual.size()) return usual.begin()[pick];
  return data.ConsumeIntegral<int32_t>();
}

// Whether `id` is one of the effect styles that a frame's selection may give.
inline bool IsKnownStyle(int32_t id) {
  for (const EffectStyleRow& row : kEffectStyleTable) {
    if (row.id == id) return true;
  }
  return false;
}

// Fields that the library does not read get this pattern, and pointers among them this
// address, which nothing may follow.
inline constexpr uint8_t kUnreadByte = 0xA5;
inline constexpr uintptr_t kUnreadAddress = 0xA5A5A5A5A5A5A5A5u;

// A latitude: north, south, the two zeros, NaN or any bit pattern.
inline double PickLatitude(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return 30.25;
    case 1:
      return -33.9;
    case 2:
      return 0.0;
    case 3:
      return -0.0;
    case 4:
      return std::numeric_limits<double>::quiet_NaN();
    default:
      return Bits<double>(data);
  }
}

// A meta record drawn from `data`: every field that the library reads, the unread ones holding
// kUnreadByte and kUnreadAddress. `province` keeps the province text alive; `rotations` are the
// angles offered besides any value.
struct FuzzedMeta {
  MetaInfo meta{};
  std::string province;
};

inline void FillMeta(FuzzedDataProvider& data, FuzzedMeta& out,
                     std::initializer_list<int32_t> rotations) {
  MetaInfo& meta = out.meta;
  std::memset(&meta, kUnreadByte, sizeof(meta));
  meta.latitude = PickLatitude(data);
  std::tm& t = meta.dateTime;
  t.tm_sec = PickInt(data, {0, 59});
  t.tm_min = PickInt(data, {0, 29, 30, 59});
  t.tm_hour = PickInt(data, {12, 0, 4, 5, 7, 17, 20, 23});
  t.tm_mday = PickInt(data, {15, 1, 20, 21, 22, 31});
  t.tm_mon = PickInt(data, {7, 1, 3, 6, 9, 12});
  t.tm_year = PickInt(data, {2026});
  t.tm_zone = reinterpret_cast<const char*>(kUnreadAddress);
  meta.isChina = !data.ConsumeBool();
  bool hasProvince = true;
  switch (data.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      hasProvince = false;
      break;
    case 1:
      out.province = "Beijing";
      break;
    case 2:
      out.province = "Shanghai";
      break;
    case 3:
      out.province = "";
      break;
    default:
      out.province = data.ConsumeRandomLengthString(2048);
      break;
  }
  meta.province = hasProvince ? out.province.c_str() : nullptr;
  meta.rotationAngle = PickInt(data, rotations);
}

}  // namespace fuzz

#endif  // DREF_FUZZ_FUZZ_SUPPORT_H_
