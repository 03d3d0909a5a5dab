/*
 * Turns dotted version texts into three numbers and time points into local time stamps.
 * parseVersion cuts the text with SplitAtDots, converts piece by piece with ToInt32 and collects
 * the numbers in a local array, so the caller's record is written only once nothing can fail any
 * more. GetTimeStamp just hands the current instant to FormatTimeStamp.
 */
#include "utils/version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "utils/log.h"

namespace {

// Pieces between the dots; the text after the last dot counts only when it is not empty.
std::vector<std::string> SplitAtDots(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // "1.0." ends with start equal to the size and gives two pieces, while "1..2" keeps its empty
  // middle piece.
  while (start < text.size()) {
    const size_t dot = text.find('.', start);
    if (dot == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  return pieces;
}

bool ToInt32(const std::string& piece, int32_t* value) {
  const char* begin = piece.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good piece.
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  if (parsed < std::numeric_limits<int32_t>::min() ||
      parsed > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = static_cast<int32_t>(parsed);
  return true;
}

}  // namespace

void parseVersion(Version& out, const std::string& text) {
  const std::vector<std::string> pieces = SplitAtDots(text);
  int32_t numbers[3] = {0, 0, 0};
  for (size_t i = 0; i < pieces.size(); ++i) {
    int32_t value = 0;
    // The index test also keeps the write below inside numbers: a fourth piece stops here.
    if (!ToInt32(pieces[i], &value) || i >= 3) {
      DREF_LOGE("invalid version format: %s", text.c_str());
      return;
    }
    numbers[i] = value;
  }
  if (pieces.size() != 3) {
    DREF_LOGE("invalid version format: %s", text.c_str());
    return;
  }
  out.major = numbers[0];
  out.minor = numbers[1];
  out.patch = numbers[2];
}

std::string FormatTimeStamp(std::chrono::system_clock::time_point when) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const auto sinceEpoch = when.time_since_epoch();
  // floor rounds down even before 1970, so the remainder stays in 0 to 999: -1 ms becomes second
  // -1 and 999 ms.
  const auto wholeSeconds = std::chrono::floor<seconds>(sinceEpoch);
  const auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();
  const std::time_t secondsValue = static_cast<std::time_t>(wholeSeconds.count());
  std::tm local{};
  if (localtime_r(&secondsValue, &local) == nullptr) return "invalid_time";
  char text[64];
  const size_t n = std::strftime(text, sizeof(text), "%Y%m%d_%H%M_%S", &local);
  if (n == 0) return "invalid_time";
  std::snprintf(text + n, sizeof(text) - n, "_%03d", static_cast<int>(millis));
  return text;
}

std::string GetTimeStamp() { return FormatTimeStamp(std::chrono::system_clock::now()); }
