// Writes small fixture files and reads files back whole.
#ifndef DREF_TESTS_SUPPORT_WRITE_FILE_H_
#define DREF_TESTS_SUPPORT_WRITE_FILE_H_

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Writes `text` to `dir`/`name`, replacing the file, and returns the file's path.
inline std::string WriteFile(const std::filesystem::path& dir, const std::string& name,
                             const std::string& text) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path.string();
}

// The bytes of the file at `path` (none when it does not open), read in one piece: a byte-wise
// read of a frame-sized file is slow under the sanitizers on an emulated machine.
template <typename Byte>
std::vector<Byte> ReadFileBytes(const std::filesystem::path& path) {
  static_assert(sizeof(Byte) == 1, "a byte type");
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<Byte> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

#endif  // DREF_TESTS_SUPPORT_WRITE_FILE_H_
