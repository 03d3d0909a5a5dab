#include "mq_log.h"

#include <android/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "utils/mq_log_filter.h"

std::atomic<int> g_mqLogLevel{MQ_LOG_INFO};

namespace {

// Android priority for each MqLogPriority; verbose is written as debug.
constexpr int kAndroidPriority[] = {ANDROID_LOG_DEBUG, ANDROID_LOG_DEBUG, ANDROID_LOG_INFO,
                                    ANDROID_LOG_WARN, ANDROID_LOG_ERROR};

constexpr int kLineBufferSize = 1536;
constexpr int kMaxPrefixLength = kLineBufferSize - 2;  // leaves room for one message character

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Everything of MqLogPrint after the level test. Out of line, so that the line buffer stays out
// of the frames of its callers, which a filtered call leaves at once.
__attribute__((noinline)) int WriteLine(MqLogPriority priority, const char* tag, const char* file,
                                        int line, const char* func, const char* fmt, va_list args) {
  if (fmt == nullptr) return -1;
  tag = OrEmpty(tag);

  char buffer[kLineBufferSize];
  const int prefix = std::snprintf(buffer, sizeof(buffer), "%s %s:%d %s() ", tag,
                                   BaseName(OrEmpty(file)), line, OrEmpty(func));
  if (prefix < 0 || prefix > kMaxPrefixLength) return -1;

  const int message = std::vsnprintf(buffer + prefix, sizeof(buffer) - prefix, fmt, args);
  if (message < 0) return -1;

  if (static_cast<int>(priority) > MQ_LOG_ERROR) return 0;
  __android_log_write(kAndroidPriority[priority], tag, buffer);
  return 0;
}

}  // namespace

int SetMqLogLevel(int level) {
  if (level < MQ_LOG_VERBOSE || level > MQ_LOG_ERROR) return -1;
  g_mqLogLevel.store(level, std::memory_order_relaxed);
  return 0;
}

int GetMqLogLevel() { return g_mqLogLevel.load(std::memory_order_relaxed); }

int MqLogPrint(MqLogPriority priority, const char* tag, const char* file, int line,
               const char* func, const char* fmt, ...) {
  if (!MqLogPasses(priority)) return 0;
  va_list args;
  va_start(args, fmt);
  const int result = WriteLine(priority, tag, file, line, func, fmt, args);
  va_end(args);
  return result;
}

int MqLogWrite(MqLogPriority priority, const char* tag, const char* file, int line,
               const char* func, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int result = WriteLine(priority, tag, file, line, func, fmt, args);
  va_end(args);
  return result;
}
