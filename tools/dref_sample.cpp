// Sample runner: drives libdref.so through its exported interface on the bundled defaults.
#include <quenor_rec_intf.h>

#include <cstdio>

int main() {
  const QuenorVersion version = GetQuenorVersion();
  std::printf("%s (%d.%d.%d), built %s\n", version.versionStr, version.major, version.minor,
              version.patch, version.buildTime);

  void* handle = nullptr;
  if (CreateQuenorRec(&handle, "SM8650") != 0) {
    std::fprintf(stderr, "CreateQuenorRec failed\n");
    return 1;
  }
  const InitParam params{"config/scene_decision_default.json", nullptr, "."};
  QuenorRecInit(handle, &params, nullptr, nullptr);
  QuenorRecDeInit(handle);
  return QuenorRecDestroy(handle) == 0 ? 0 : 1;
}
