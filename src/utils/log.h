// The library's own log calls: tag "[dref]", this source file, line and enclosing function.
#ifndef DREF_SRC_UTILS_LOG_H_
#define DREF_SRC_UTILS_LOG_H_

#include "mq_log.h"

#define DREF_LOG_TAG "[dref]"

// Logs under an explicit function name; for code whose __func__ is not the name to show
// (lambdas, shared helpers acting for an exported function).
#define DREF_LOG_AS(prio, func, fmt, ...) \
  MqLogPrint(prio, DREF_LOG_TAG, __FILE__, __LINE__, func, fmt, ##__VA_ARGS__)

#define DREF_LOG(prio, fmt, ...) DREF_LOG_AS(prio, __func__, fmt, ##__VA_ARGS__)
#define DREF_LOGD(fmt, ...) DREF_LOG(MQ_LOG_DEBUG, fmt, ##__VA_ARGS__)
#define DREF_LOGI(fmt, ...) DREF_LOG(MQ_LOG_INFO, fmt, ##__VA_ARGS__)
#define DREF_LOGW(fmt, ...) DREF_LOG(MQ_LOG_WARN, fmt, ##__VA_ARGS__)
#define DREF_LOGE(fmt, ...) DREF_LOG(MQ_LOG_ERROR, fmt, ##__VA_ARGS__)

// Entry and exit trace lines: priority 1, empty message.
#define DREF_TRACE() DREF_LOG(MQ_LOG_DEBUG, "")

#endif  // DREF_SRC_UTILS_LOG_H_
