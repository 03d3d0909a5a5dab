/*
 * Answers property reads from a process-wide map filled by the stub functions, then from the file
 * named by DREF_SYSTEM_PROPERTIES. Both lookups run under g_mutex, which the stub functions take
 * too. The file is opened anew for each lookup that reaches it, so its edits show without a
 * restart.
 */
#include <sys/system_properties.h>
#include <sys/system_properties_stub.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::map<std::string, std::string>& Overrides() {
  // Allocated on first use and not destroyed, so calls made during static destruction still find a
  // live map.
  static auto* values = new std::map<std::string, std::string>();
  return *values;
}

// Looks `name` up in the file named by DREF_SYSTEM_PROPERTIES: "name=value" lines, '#' comments.
bool LookUpFile(const std::string& name, std::string* value) {
  const char* path = std::getenv("DREF_SYSTEM_PROPERTIES");
  if (path == nullptr || *path == '\0') return false;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    // The first matching line wins, and spaces count: "a = b" defines the name "a " with the value
    // " b".
    if (eq != std::string::npos && line.compare(0, eq, name) == 0 && eq == name.size()) {
      *value = line.substr(eq + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  if (name == nullptr) return 0;
  std::string found;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = Overrides().find(name);
    if (it != Overrides().end()) {
      // An override holding an empty text still hides the file's value; the caller then gets
      // length 0.
      found = it->second;
    } else if (!LookUpFile(name, &found)) {
      return 0;
    }
  }
  const size_t n = std::min(found.size(), static_cast<size_t>(PROP_VALUE_MAX - 1));
  std::memcpy(value, found.data(), n);
  value[n] = '\0';
  return static_cast<int>(n);
}

extern "C" void SystemPropertyStubSet(const char* name, const char* value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Overrides()[name ? name : ""] = value ? value : "";
}

extern "C" void SystemPropertyStubClear(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Overrides().clear();
}
