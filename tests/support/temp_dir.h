// A fresh directory under the system's temporary directory, removed with its content.
#ifndef DREF_TESTS_SUPPORT_TEMP_DIR_H_
#define DREF_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// Owns a fresh directory for the length of a scope; when it cannot be created, path() stays empty
// and the destructor removes nothing.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "dref_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, as a destructor must.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

#endif  // DREF_TESTS_SUPPORT_TEMP_DIR_H_
