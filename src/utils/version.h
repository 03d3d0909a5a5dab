// Version texts of the configuration files and local time stamps.
#ifndef DREF_SRC_UTILS_VERSION_H_
#define DREF_SRC_UTILS_VERSION_H_

#include <chrono>
#include <cstdint>
#include <string>

struct Version {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
};

// Parses "major.minor.patch" (a trailing '.' allowed; leading blanks, a sign and trailing
// non-digits of each piece as strtol takes them). Writes all three numbers into `out` on success;
// otherwise logs "invalid version format: %s" and leaves `out` unchanged.
void parseVersion(Version& out, const std::string& text);

// Local wall-clock time as "YYYYmmdd_HHMM_SS_mmm", or "invalid_time" when the local-time
// conversion fails. Thread-safe.
std::string GetTimeStamp();

// GetTimeStamp for a given instant.
std::string FormatTimeStamp(std::chrono::system_clock::time_point when);

#endif  // DREF_SRC_UTILS_VERSION_H_
