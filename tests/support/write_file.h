// Writes small fixture files.
#ifndef DREF_TESTS_SUPPORT_WRITE_FILE_H_
#define DREF_TESTS_SUPPORT_WRITE_FILE_H_

#include <filesystem>
#include <fstream>
#include <string>

// Writes `text` to `dir`/`name`, replacing the file, and returns the file's path.
inline std::string WriteFile(const std::filesystem::path& dir, const std::string& name,
                             const std::string& text) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path.string();
}

#endif  // DREF_TESTS_SUPPORT_WRITE_FILE_H_
