// Image helpers shared by the frame road and the dump writers.
#ifndef DREF_SRC_UTILS_PKIMAGE_CONVERT_H_
#define DREF_SRC_UTILS_PKIMAGE_CONVERT_H_

#include <string>

// Makes sure the directory of `filePath` exists, creating every missing level. Never fails to
// its caller: success is logged at priority 1, a bare file name or a failed creation is logged
// as the warning "Failed to create directories:%s"; an existing directory logs nothing.
void CheckAndCreateFileDir(const std::string& filePath);

#endif  // DREF_SRC_UTILS_PKIMAGE_CONVERT_H_
