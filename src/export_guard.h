// The exception boundary of the exported functions.
#ifndef DREF_SRC_EXPORT_GUARD_H_
#define DREF_SRC_EXPORT_GUARD_H_

#include <exception>

#include "utils/log.h"

namespace export_guard {

// The file that every log line of the exported functions names, this boundary's included.
constexpr const char* LogSourceFile(const char* /*file*/) { return "quenor_rec_intf.cpp"; }

// Runs `body(func)` and returns its result; an exception escaping it is logged under `func` and
// becomes -1, so that none crosses the exported interface.
template <typename Body>
int RunExported(const char* func, Body&& body) noexcept {
  try {
    return body(func);
  } catch (const std::exception& e) {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "exception caught: %s", e.what());
  } catch (...) {
    DREF_LOG_AS(MQ_LOG_ERROR, func, "unknown exception caught");
  }
  return -1;
}

}  // namespace export_guard

using export_guard::RunExported;

#endif  // DREF_SRC_EXPORT_GUARD_H_
