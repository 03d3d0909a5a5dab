// What the stand-in host built here tells its tests beyond the host interface. A device's host
// library has none of this, and libdref never calls it.
#ifndef TALVEK_ALGO_STAND_IN_H_
#define TALVEK_ALGO_STAND_IN_H_

#include <cstdint>

namespace talvek {

// Host objects that createAlgoInterface has made since the library was loaded.
__attribute__((visibility("default"))) uint64_t createdAlgoInterfaceCount();

}  // namespace talvek

#endif  // TALVEK_ALGO_STAND_IN_H_
