// libdref.so as a caller loads it: the exported interface only, over the stand-in host and the
// bundled configuration and model directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nv12_frame.h"
#include "quenor_rec_intf.h"

namespace {

TEST(Libdref, StartsOnTheBundledDefaultsAndProcessesAFrame) {
  void* handle = nullptr;
  ASSERT_EQ(CreateQuenorRec(&handle, "MTK6789"), 0);
  const InitParam params{DREF_DEFAULT_CFG_PATH, nullptr, DREF_MODEL_DIR};
  ASSERT_EQ(QuenorRecInit(handle, &params, nullptr, nullptr), 0);

  Nv12Frame frame(320, 240, 60);
  MetaInfo meta{};
  meta.dateTime.tm_mon = 6;
  meta.dateTime.tm_mday = 1;
  meta.dateTime.tm_hour = 12;
  int32_t results[3] = {-1, -1, -1};
  uint32_t cot = 0xFFFFFFFFu;
  EXPECT_EQ(QuenorRecProcess(handle, &frame.image, &meta, results, &cot), 0);
  for (int32_t id : results) EXPECT_GT(id, 0);
  EXPECT_EQ(cot & ~((1u << 30) | 0xFFFFFu), 0u);

  EXPECT_EQ(QuenorRecDeInit(handle), 0);
  EXPECT_EQ(QuenorRecDestroy(handle), 0);
}

}  // namespace
