// The library's own log calls: tag "[dref]", the component's source file, line and enclosing
// function.
#ifndef DREF_SRC_UTILS_LOG_H_
#define DREF_SRC_UTILS_LOG_H_

#include "mq_log.h"
#include "utils/mq_log_filter.h"

#define DREF_LOG_TAG "[dref]"

// The source file that a log line names. The macros below call LogSourceFile(__FILE__)
// unqualified, so the declaration nearest to the logging code decides:
//  - this default, where nothing nearer is declared: the file the line is written in;
//  - a class whose member functions are spread over several files names its component's file
//    once, in the class:
//      static constexpr const char* LogSourceFile(const char*) { return "component.cpp"; }
//    Every line of its member functions, and of lambdas in them, then names that file,
//    wherever they are defined;
//  - a function that is no member of such a class but logs for it (a free helper in one of the
//    component's files) gets the same name from the same declaration (a function taking
//    `const char*`) in the unnamed namespace of its file; it covers every function of that file.
template <typename Path>
constexpr const char* LogSourceFile(Path file) {
  return file;
}

// Logs under an explicit function name; for code whose __func__ is not the name to show
// (lambdas, shared helpers acting for an exported function). A statement. The level is tested
// first, inline: a line below it evaluates no argument after `prio` and calls nothing. `prio`
// must be free of side effects (it is read twice).
#define DREF_LOG_AS(prio, func, fmt, ...)                                                          \
  do {                                                                                             \
    if (MqLogPasses(prio)) {                                                                       \
      MqLogWrite(prio, DREF_LOG_TAG, LogSourceFile(__FILE__), __LINE__, func, fmt, ##__VA_ARGS__); \
    }                                                                                              \
  } while (0)

#define DREF_LOG(prio, fmt, ...) DREF_LOG_AS(prio, __func__, fmt, ##__VA_ARGS__)
#define DREF_LOGD(fmt, ...) DREF_LOG(MQ_LOG_DEBUG, fmt, ##__VA_ARGS__)
#define DREF_LOGI(fmt, ...) DREF_LOG(MQ_LOG_INFO, fmt, ##__VA_ARGS__)
#define DREF_LOGW(fmt, ...) DREF_LOG(MQ_LOG_WARN, fmt, ##__VA_ARGS__)
#define DREF_LOGE(fmt, ...) DREF_LOG(MQ_LOG_ERROR, fmt, ##__VA_ARGS__)

// Entry and exit trace lines: priority 1, empty message.
#define DREF_TRACE() DREF_LOG(MQ_LOG_DEBUG, "")

#endif  // DREF_SRC_UTILS_LOG_H_
