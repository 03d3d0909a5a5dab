#include "utils/pkimage_convert.h"

#include <filesystem>
#include <system_error>

#include "utils/log.h"

void CheckAndCreateFileDir(const std::string& filePath) {
  namespace fs = std::filesystem;
  const fs::path directory = fs::path(filePath).parent_path();
  std::error_code error;
  if (!directory.empty() && fs::exists(directory, error)) return;
  if (!directory.empty() && !error && fs::create_directories(directory, error) && !error) {
    DREF_LOGD("success to create directories:%s", filePath.c_str());
    return;
  }
  DREF_LOGW("Failed to create directories:%s", filePath.c_str());
}
