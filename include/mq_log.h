// Logging facility of libdref.
//
// Every line of the library is filtered and written as by MqLogPrint, which filters by a
// process-wide level (initially MQ_LOG_INFO), prefixes "<tag> <file base name>:<line> <func>() "
// and hands the line (at most 1535 characters) to the Android log. All three functions are
// thread-safe.
#ifndef DREF_MQ_LOG_H_
#define DREF_MQ_LOG_H_

#if defined(DREF_BUILDING_LIBRARY)
#define DREF_LOG_API __attribute__((visibility("default")))
#else
#define DREF_LOG_API
#endif

// Passed as a 32-bit int; any int value, also one outside 0..4, is a value of the type.
enum MqLogPriority : int {
  MQ_LOG_VERBOSE = 0,
  MQ_LOG_DEBUG = 1,
  MQ_LOG_INFO = 2,
  MQ_LOG_WARN = 3,
  MQ_LOG_ERROR = 4,
};

// Stores `level` when it lies in 0..4 and returns 0; returns -1 and keeps the level otherwise.
DREF_LOG_API int SetMqLogLevel(int level);

// Returns the current process-wide level.
DREF_LOG_API int GetMqLogLevel();

// Writes one line when `priority` is at least the current level and at most MQ_LOG_ERROR.
// Returns 0 when the line was written or filtered out, -1 when formatting failed (a prefix
// longer than 1534 characters, an encoding error or a null `fmt`); nothing is written then.
// A message that does not fit behind the prefix is cut, not refused.
DREF_LOG_API int MqLogPrint(MqLogPriority priority, const char* tag, const char* file, int line,
                            const char* func, const char* fmt, ...)
    __attribute__((format(printf, 6, 7)));

#endif  // DREF_MQ_LOG_H_
