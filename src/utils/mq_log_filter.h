// The level filter of the logging facility, shared by the exported MqLogPrint and the library's
// own log macros (utils/log.h), which test it inline so that a filtered line costs one load and
// one comparison and evaluates none of its arguments. Nothing here is exported.
#ifndef DREF_SRC_UTILS_MQ_LOG_FILTER_H_
#define DREF_SRC_UTILS_MQ_LOG_FILTER_H_

#include <atomic>

#include "mq_log.h"

#define DREF_LOG_HIDDEN __attribute__((visibility("hidden")))

// Process-wide level, initially MQ_LOG_INFO; only 0..4 are ever stored (SetMqLogLevel).
// Relaxed accesses: it orders no other data.
DREF_LOG_HIDDEN extern std::atomic<int> g_mqLogLevel;

// Whether a line of `priority` passes the level: the level is not above it, compared signed.
// Priorities above MQ_LOG_ERROR pass but are never written; negative ones never pass.
inline bool MqLogPasses(int priority) {
  return g_mqLogLevel.load(std::memory_order_relaxed) <= priority;
}

// MqLogPrint without the level test, for a line that has passed MqLogPasses: same line, same
// result.
DREF_LOG_HIDDEN int MqLogWrite(MqLogPriority priority, const char* tag, const char* file, int line,
                               const char* func, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));

#endif  // DREF_SRC_UTILS_MQ_LOG_FILTER_H_
