#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mempool_fixture.h"
#include "quenor_rec.h"
#include "quenor_rec_peer.h"
#include "temp_dir.h"
#include "utils/mem_intf.h"
#include "write_file.h"

// While not 0, heap requests of exactly this many bytes fail, as when the heap runs out. The
// rest of the C library's allocator is used unchanged. The sanitizers' allocators cannot be
// replaced this way.
// While not 0, heap requests above g_mallocCeiling fail too.
std::atomic<size_t> g_failingMallocSize{0};
std::atomic<size_t> g_mallocCeiling{0};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapFailureInjectable = false;
#else
constexpr bool kHeapFailureInjectable = true;
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
  if (size != 0 && size == g_failingMallocSize.load(std::memory_order_relaxed)) return nullptr;
  const size_t ceiling = g_mallocCeiling.load(std::memory_order_relaxed);
  if (ceiling != 0 && size > ceiling) return nullptr;
  return __libc_malloc(size);
}
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kAndroidDebug = 3;
constexpr int kAndroidError = 6;
// The tags tell ProcessImg's two pool requests apart: the RGB buffer of width x height x 3 bytes,
// and the turned image, which is requested only for an angle other than 0. They are compared as
// whole strings, so a tag changed in the library must be changed here too.
constexpr char kRgbTag[] = "dref:quenor_rec:286";
constexpr char kRotateTag[] = "dref:quenor_rec:297";
// 921600 bytes. The product is the same for 480 x 640 and 640 x 480, so one buffer size serves
// both orientations.
constexpr int32_t kModelBytes = 640 * 480 * 3;
// Fill value of a fresh model buffer, by which a test sees whether ProcessImg wrote to it.
constexpr uint8_t kUnwritten = 0x5A;
// A time stamp as GetTimeStamp writes it.
const std::string kStamp = R"(\d{8}_\d{4}_\d{2}_\d{3})";

// `size` bytes right in front of an inaccessible page, so that reading one byte past them
// faults. The address sanitizer does not see the reads of OpenCV's own code; the page does.
class GuardedBytes {
 public:
  // A negative or zero size becomes 0, which lets tests build frames with zero or negative
  // strides. Then only the guard page is mapped and data() points at it: not null, but a read of
  // even one byte faults.
  explicit GuardedBytes(int64_t size) : m_size(size > 0 ? static_cast<size_t>(size) : 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages, 3072 bytes give a span of 4096, and 4096
    // bytes also give 4096; a size of 0 gives 0.
    const size_t span = (m_size + page - 1) / page * page;
    m_mapLength = span + page;
    void* base =
        mmap(nullptr, m_mapLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      ADD_FAILURE() << "mmap failed";
      return;
    }
    m_base = static_cast<uint8_t*>(base);
    // The extra page behind the span loses all access rights, so touching it raises a fault at
    // once.
    mprotect(m_base + span, page, PROT_NONE);
    // Pushes the data to the end of the span so that its last byte touches the guard page. For
    // 3072 bytes in a 4096-byte span it starts at offset 1024. The address is therefore not
    // aligned in general, and a read in front of the data is not caught.
    m_data = m_base + span - m_size;
  }
  ~GuardedBytes() {
    if (m_base != nullptr) munmap(m_base, m_mapLength);
  }
  // The object owns its mapping; a copy would unmap the same range twice. This also makes Frame
  // impossible to copy.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }

 private:
  size_t m_size;
  size_t m_mapLength = 0;
  uint8_t* m_base = nullptr;
  uint8_t* m_data = nullptr;
};

// Bytes of a row's pixels that the conversion reads: the width, rounded up to even when the
// Y stride has room for it (a chroma pair covers two columns).
int64_t RowPixels(int32_t width, int32_t stride0) {
  return width % 2 != 0 && stride0 > width ? width + 1 : width;
}

// Bytes from a plane's start to the end of its last row's pixels: stride x (rows - 1) + the
// row's pixels; a stride below 1 counts as 0.
int64_t PixelExtent(int32_t stride, int64_t rows, int64_t rowPixels) {
  return std::max<int64_t>(stride, 0) * std::max<int64_t>(rows - 1, 0) + rowPixels;
}

// A camera frame whose planes end right after their last row's pixels (less `chromaShort`
// bytes of chroma), each followed by an inaccessible page, filled with a fixed pseudo-random
// pattern.
class Frame {
 public:
  Frame(int32_t format, int32_t width, int32_t height, int32_t stride0, int32_t stride1,
        int64_t chromaShort = 0)
      : m_y(PixelExtent(stride0, height, RowPixels(width, stride0))),
        m_uv(PixelExtent(stride1, height / 2, RowPixels(width, stride0) / 2 * 2) - chromaShort) {
    uint32_t seed = 12345u + static_cast<uint32_t>(width * 31 + height);
    for (GuardedBytes* plane : {&m_y, &m_uv}) {
      for (size_t i = 0; i < plane->size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        plane->data()[i] = static_cast<uint8_t>(seed >> 24);
      }
    }
    image.format = format;
    image.width = width;
    image.height = height;
    image.planes[0] = m_y.data();
    image.planes[1] = m_uv.data();
    image.strides[0] = stride0;
    image.strides[1] = stride1;
  }

  // Its plane pointers refer to the mappings owned below, so a copy of this record must not be
  // used after the Frame is gone.
  PkImage image{};

 private:
  GuardedBytes m_y;
  GuardedBytes m_uv;
};

// The model input of the picture in `f` as the road made it before it read rows only: both
// planes laid out again with one even stride (strides[0], or one more when it is odd) and
// converted stride-wide by OpenCV, of which the first width columns are scaled and turned. A
// `chromaShort` plane's missing last byte is the same component of the pair before it.
cv::Mat DirectModelInput(const PkImage& f, int cvtCode, cv::Size scaled, int rotateCode,
                         bool chromaShort = false) {
  const int64_t rowPixels = RowPixels(f.width, f.strides[0]);
  const int32_t step = f.strides[0] + f.strides[0] % 2;
  std::vector<uint8_t> y(static_cast<size_t>(step) * f.height, 0x33);
  std::vector<uint8_t> uv(static_cast<size_t>(step) * (f.height / 2), 0x77);
  for (int32_t r = 0; r < f.height; ++r) {
    std::memcpy(&y[static_cast<size_t>(r) * step], f.planes[0] + int64_t{r} * f.strides[0],
                static_cast<size_t>(rowPixels));
  }
  const int64_t pairBytes = rowPixels / 2 * 2;
  for (int32_t r = 0; r < f.height / 2; ++r) {
    const bool last = r == f.height / 2 - 1;
    const int64_t bytes = last && chromaShort ? pairBytes - 1 : pairBytes;
    uint8_t* row = &uv[static_cast<size_t>(r) * step];
    std::memcpy(row, f.planes[1] + int64_t{r} * f.strides[1], static_cast<size_t>(bytes));
    if (bytes < pairBytes) row[pairBytes - 1] = row[pairBytes - 3];
  }
  const cv::Mat yImg(f.height, step, CV_8UC1, y.data());
  const cv::Mat uvImg(f.height / 2, step / 2, CV_8UC2, uv.data());
  cv::Mat converted;
  cv::cvtColorTwoPlane(yImg, uvImg, converted, cvtCode);
  cv::Mat scaledImg;
  cv::resize(converted(cv::Rect(0, 0, f.width, f.height)), scaledImg, scaled, 0, 0,
             cv::INTER_LINEAR);
  if (rotateCode < 0) return scaledImg;
  cv::Mat turned;
  cv::rotate(scaledImg, turned, rotateCode);
  return turned;
}

// A model buffer of 921600 bytes, all kUnwritten, with a header of `rows` x `cols`.
struct ModelBuffer {
  // The header only borrows the vector's memory, and rows x cols x 3 must equal kModelBytes. A
  // copied ModelBuffer would have its img still pointing at the source's bytes.
  ModelBuffer(int rows, int cols) : bytes(kModelBytes, kUnwritten) {
    img = cv::Mat(rows, cols, CV_8UC3, bytes.data());
  }
  // One changed byte is enough to give false. A byte written with the value kUnwritten itself
  // would go unnoticed, which is no matter for a whole image.
  bool Unwritten() const {
    for (uint8_t b : bytes) {
      if (b != kUnwritten) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  cv::Mat img;
};

// The working pool stand-in, started as the process's memory interface. It is loaded before
// the interface looks for "libpelk.mempool.so", so the loader hands the interface this library.
class PoolSession {
 public:
  PoolSession() {
    // Has to happen before initInter. The lookups that follow leave their pointers null when the
    // library or a symbol is missing, which Loaded reports.
    m_lib = dlopen(DREF_MEMPOOL_FIXTURE_LIB, RTLD_NOW);
    if (m_lib != nullptr) {
      m_getEvents =
          reinterpret_cast<MemPoolFixtureGetEventsFunc>(dlsym(m_lib, "MemPoolFixtureGetEvents"));
      m_handOutNull = reinterpret_cast<MemPoolFixtureHandOutNullFunc>(
          dlsym(m_lib, "MemPoolFixtureHandOutNull"));
    }
    MemIntf::GetInstance().initInter(&m_pool);
    // Pool calls made during start-up are left out, so Events starts with what the test itself
    // causes.
    Mark();
  }
  ~PoolSession() {
    // The interface is shut down while the library is still loaded, because it may hold the pool's
    // functions until then.
    MemIntf::GetInstance().deinitInter();
    if (m_lib != nullptr) dlclose(m_lib);
  }
  PoolSession(const PoolSession&) = delete;
  PoolSession& operator=(const PoolSession&) = delete;

  // To be asserted before HandOutNull, which calls its function pointer without a check. Events
  // does not need it: without the library it is simply empty.
  bool Loaded() const { return m_getEvents != nullptr && m_handOutNull != nullptr; }
  // Forgets the calls made so far.
  void Mark() { m_mark = All().size(); }
  // The pool calls since the last Mark, oldest first.
  std::vector<MemPoolFixtureEvent> Events() const {
    // The record only has to grow between Mark and Events; the mark is an index into it, so the
    // calls after it are those from m_mark to the end.
    std::vector<MemPoolFixtureEvent> all = All();
    return std::vector<MemPoolFixtureEvent>(all.begin() + static_cast<long>(m_mark), all.end());
  }
  void HandOutNull(const char* tag) { m_handOutNull(tag); }

 private:
  std::vector<MemPoolFixtureEvent> All() const {
    if (m_getEvents == nullptr) return {};
    // At most 1024 calls of the whole record are seen. The clamp keeps a larger count from adding
    // empty events behind the ones filled in, but calls past that number are lost, so a session
    // has to stay below it.
    std::vector<MemPoolFixtureEvent> events(1024);
    const int32_t count = m_getEvents(events.data(), static_cast<int32_t>(events.size()));
    events.resize(static_cast<size_t>(std::min<int32_t>(count, 1024)));
    return events;
  }

  int m_pool = 0;
  void* m_lib = nullptr;
  MemPoolFixtureGetEventsFunc m_getEvents = nullptr;
  MemPoolFixtureHandOutNullFunc m_handOutNull = nullptr;
  size_t m_mark = 0;
};

// A result of 0 means that the pool itself served the request. The size is the exact number of
// bytes asked for, without rounding.
void ExpectAlloc(const MemPoolFixtureEvent& e, int32_t size, const std::string& tag) {
  EXPECT_EQ(e.kind, kMemPoolFixtureAlloc);
  EXPECT_EQ(e.size, size);
  EXPECT_EQ(std::string(e.tag), tag);
  EXPECT_EQ(e.result, 0);
}

// A free that the pool took back: `untouched` 1 when the buffer was never written.
void ExpectFree(const MemPoolFixtureEvent& e, const MemPoolFixtureEvent& alloc, int untouched) {
  // Comparing the pointer with the allocation's pairs the two events, which is how the tests check
  // the order in which several buffers go back.
  EXPECT_EQ(e.kind, kMemPoolFixtureFree);
  EXPECT_EQ(e.ptr, alloc.ptr);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.untouched, untouched);
}

class QuenorRecImageTest : public ::testing::Test {
 protected:
  // This body runs before the member rec is destroyed, so rec's own destructor finds the flag
  // already set.
  ~QuenorRecImageTest() override { QuenorRecPeer::deinited(rec) = true; }
  QuenorRec rec{"SM"};
};

using ModelInput = QuenorRecImageTest;

TEST_F(ModelInput, MatchesOpenCvOnTheSamePlanesWithItsBuffersInOrder) {
  struct Case {
    int32_t format, width, height, stride0, stride1, angle;
    int cvtCode;
    cv::Size scaled;  // columns x rows
    int rotateCode;   // -1: not turned
    int rows, cols;
  };
  const Case cases[] = {
      {17, 1920, 1080, 1920, 1920, 0, cv::COLOR_YUV2RGB_NV12, {640, 480}, -1, 480, 640},
      {17,
       1920,
       1080,
       1920,
       1920,
       90,
       cv::COLOR_YUV2RGB_NV12,
       {640, 480},
       cv::ROTATE_90_CLOCKWISE,
       640,
       480},
      {18,
       1920,
       1080,
       1920,
       1920,
       180,
       cv::COLOR_YUV2RGB_NV21,
       {640, 480},
       cv::ROTATE_180,
       480,
       640},
      {18,
       1920,
       1080,
       1920,
       1920,
       270,
       cv::COLOR_YUV2RGB_NV21,
       {640, 480},
       cv::ROTATE_90_COUNTERCLOCKWISE,
       640,
       480},
      {17,
       1080,
       1920,
       1080,
       1080,
       90,
       cv::COLOR_YUV2RGB_NV12,
       {480, 640},
       cv::ROTATE_90_CLOCKWISE,
       480,
       640},
      {18, 1080, 1920, 1080, 1080, 0, cv::COLOR_YUV2RGB_NV21, {480, 640}, -1, 640, 480},
      {17, 1080, 1080, 1080, 1080, 0, cv::COLOR_YUV2RGB_NV12, {480, 640}, -1, 640, 480},
      {17,
       1080,
       1080,
       1080,
       1080,
       270,
       cv::COLOR_YUV2RGB_NV12,
       {480, 640},
       cv::ROTATE_90_COUNTERCLOCKWISE,
       480,
       640},
      {17, 1000, 750, 1024, 1024, 0, cv::COLOR_YUV2RGB_NV12, {640, 480}, -1, 480, 640},
      {18,
       1000,
       750,
       1024,
       1024,
       90,
       cv::COLOR_YUV2RGB_NV21,
       {640, 480},
       cv::ROTATE_90_CLOCKWISE,
       640,
       480},
      {17, 33, 20, 34, 35, 180, cv::COLOR_YUV2RGB_NV12, {640, 480}, cv::ROTATE_180, 480, 640},
      // Padded rows whose last row ends right after its pixels.
      {17, 320, 240, 336, 336, 0, cv::COLOR_YUV2RGB_NV12, {640, 480}, -1, 480, 640},
      {18,
       864,
       480,
       896,
       896,
       270,
       cv::COLOR_YUV2RGB_NV21,
       {640, 480},
       cv::ROTATE_90_COUNTERCLOCKWISE,
       640,
       480},
      // An odd strides[1], a chroma stride other than the Y stride.
      {18, 320, 240, 320, 321, 0, cv::COLOR_YUV2RGB_NV21, {640, 480}, -1, 480, 640},
      {17,
       64,
       48,
       64,
       66,
       90,
       cv::COLOR_YUV2RGB_NV12,
       {640, 480},
       cv::ROTATE_90_CLOCKWISE,
       640,
       480},
      // An odd width with padding: one column more is converted, width columns are scaled.
      {17, 1001, 750, 1024, 1024, 0, cv::COLOR_YUV2RGB_NV12, {640, 480}, -1, 480, 640},
      {18, 599, 800, 600, 608, 180, cv::COLOR_YUV2RGB_NV21, {480, 640}, cv::ROTATE_180, 640, 480},
  };
  PoolSession pool;
  ASSERT_TRUE(pool.Loaded());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + "/" + std::to_string(c.stride0) + " angle " +
                 std::to_string(c.angle));
    Frame frame(c.format, c.width, c.height, c.stride0, c.stride1);
    ModelInputPlan plan;
    ASSERT_TRUE(PlanModelInput(frame.image, c.angle, &plan, "Process"));
    EXPECT_EQ(plan.angle, c.angle);
    EXPECT_EQ(plan.rows, c.rows);
    EXPECT_EQ(plan.cols, c.cols);

    ModelBuffer model(c.rows, c.cols);
    pool.Mark();
    ASSERT_TRUE(rec.ProcessImg(frame.image, c.angle, model.img));
    EXPECT_EQ(model.img.data, model.bytes.data());
    const cv::Mat expected = DirectModelInput(frame.image, c.cvtCode, c.scaled, c.rotateCode);
    ASSERT_EQ(expected.rows, c.rows);
    ASSERT_EQ(expected.cols, c.cols);
    ASSERT_TRUE(expected.isContinuous());
    EXPECT_EQ(std::memcmp(expected.data, model.bytes.data(), kModelBytes), 0);

    // The conversion writes into the RGB buffer, unless an odd width sends it to an image one
    // column wider.
    const int rgbUntouched = c.width % 2 != 0 ? 1 : 0;
    const std::vector<MemPoolFixtureEvent> events = pool.Events();
    if (c.angle == 0) {
      ASSERT_EQ(events.size(), 2u);
      ExpectAlloc(events[0], c.width * c.height * 3, kRgbTag);
      ExpectFree(events[1], events[0], rgbUntouched);
    } else {
      ASSERT_EQ(events.size(), 4u);
      ExpectAlloc(events[0], c.width * c.height * 3, kRgbTag);
      ExpectAlloc(events[1], kModelBytes, kRotateTag);
      ExpectFree(events[2], events[1], 0);
      ExpectFree(events[3], events[0], rgbUntouched);
    }
  }
}

TEST_F(ModelInput, PaddedStrideConvertsIntoTheRgbBuffer) {
  PoolSession pool;
  ASSERT_TRUE(pool.Loaded());
  Frame frame(17, 1000, 750, 1024, 1024);
  ModelBuffer model(480, 640);
  ASSERT_TRUE(rec.ProcessImg(frame.image, 0, model.img));
  const std::vector<MemPoolFixtureEvent> events = pool.Events();
  ASSERT_EQ(events.size(), 2u);
  ExpectAlloc(events[0], 2250000, kRgbTag);
  ExpectFree(events[1], events[0], 0);
}

// The frame number is padded to three places, so 7 appears as "7  ". Without a turn the rotate
// time is printed as a plain 0; with one it can be any number, including 0. The pattern is
// anchored at the end, so nothing may follow the closing bracket.
TEST_F(ModelInput, LogsTheInputAndTheTimingLine) {
  QuenorRecPeer::frameNum(rec) = 7;
  Frame frame(17, 1920, 1080, 1920, 1920);
  for (int32_t angle : {0, 90}) {
    SCOPED_TRACE(angle);
    ModelBuffer model(angle == 0 ? 480 : 640, angle == 0 ? 640 : 480);
    LogCapture capture;
    ASSERT_TRUE(rec.ProcessImg(frame.image, angle, model.img));
    const auto shown = capture.Find("yuvImg[1920x1080 stride:1920 fmt:17_kPkFormatNV12]");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].prio, kAndroidDebug);

    const auto timing = capture.Find("costUs[ProcImg:");
    ASSERT_EQ(timing.size(), 1u);
    EXPECT_EQ(timing[0].prio, kAndroidDebug);
    const std::string rotate = angle == 0 ? "0" : R"(\d+)";
    EXPECT_TRUE(std::regex_search(
        timing[0].text,
        std::regex(R"( ProcessImg\(\) fn\[7  \] costUs\[ProcImg:\d+ \| yuv2rgb:\d+ resize:\d+ )"
                   R"(rotate:)" +
                   rotate + R"(\]$)")))
        << timing[0].text;
  }
}

TEST_F(ModelInput, OpenCvRefusalGivesEveryBufferBack) {
  struct Case {
    const char* what;
    int32_t width, height, stride0, stride1;
  };
  // Frames that PlanModelInput lets through and the conversion refuses before reading a pixel.
  const Case cases[] = {
      {"odd height", 64, 47, 64, 64},
      {"odd width, strides[0] without room for the extra column", 63, 48, 63, 64},
      {"odd strides", 63, 48, 63, 63},
      {"strides[0] below width", 64, 48, 60, 64},
      {"strides[1] below width", 64, 48, 64, 62},
      {"odd width, strides[1] without room for the last pair", 63, 48, 64, 63},
      {"strides[0] 0", 64, 48, 0, 1},
      {"strides[0] 0, strides[1] as wide as a row", 64, 48, 0, 64},
      {"negative strides", 64, 48, -64, -64},
      {"negative strides[0]", 64, 48, -64, 64},
      {"negative strides[1]", 64, 48, 64, -64},
  };
  PoolSession pool;
  ASSERT_TRUE(pool.Loaded());
  for (const Case& c : cases) {
    for (int32_t angle : {0, 90}) {
      SCOPED_TRACE(std::string(c.what) + " angle " + std::to_string(angle));
      Frame frame(kPkFormatNV12, c.width, c.height, c.stride0, c.stride1);
      ModelInputPlan plan;
      ASSERT_TRUE(PlanModelInput(frame.image, angle, &plan, "Process"));
      ModelBuffer model(plan.rows, plan.cols);
      pool.Mark();
      EXPECT_THROW(rec.ProcessImg(frame.image, angle, model.img), cv::Exception);
      EXPECT_TRUE(model.Unwritten());
      const std::vector<MemPoolFixtureEvent> events = pool.Events();
      ASSERT_EQ(events.size(), 2u);
      ExpectAlloc(events[0], c.width * c.height * 3, kRgbTag);
      ExpectFree(events[1], events[0], 1);
    }
  }
}

// Fails each of the two buffer requests in turn, both in the pool and on the heap. ProcessImg must
// report false with an error line, print no timing line and return whatever it already holds.
TEST_F(ModelInput, MissingBufferRefusesTheFrameAndGivesTheOthersBack) {
  if (!kHeapFailureInjectable) GTEST_SKIP() << "the sanitizer allocator cannot be made to fail";
  PoolSession pool;
  ASSERT_TRUE(pool.Loaded());
  Frame frame(kPkFormatNV12, 64, 48, 64, 64);

  // The pool gives no buffer for the tag, and the heap, where the memory interface turns then,
  // has none of that size either.
  pool.HandOutNull(kRgbTag);
  {
    // The model buffer and the log capture are created before the failing size is set, so their
    // own allocations are not hit. In the second part this is essential, since the model buffer's
    // vector asks for exactly kModelBytes.
    ModelBuffer model(480, 640);
    LogCapture capture;
    pool.Mark();
    g_failingMallocSize = 64 * 48 * 3;
    // The result is stored first and the failing size reset right after it, so that the checks,
    // which may allocate too, run with a working heap.
    const bool prepared = rec.ProcessImg(frame.image, 0, model.img);
    g_failingMallocSize = 0;
    EXPECT_FALSE(prepared);
    EXPECT_TRUE(model.Unwritten());
    const std::vector<MemPoolFixtureEvent> events = pool.Events();
    // Only the failed allocation is recorded: a null buffer must not be handed back to the pool.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, kMemPoolFixtureAlloc);
    EXPECT_EQ(events[0].ptr, nullptr);
    const auto errors = capture.Find(" ProcessImg() ");
    // Only the last line has to be the error, since ProcessImg may log other lines before it.
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().prio, kAndroidError);
    EXPECT_FALSE(capture.Contains("costUs[ProcImg:"));
  }

  // The RGB request succeeds again below, so the earlier order for kRgbTag must no longer be in
  // force by then.
  pool.HandOutNull(kRotateTag);
  {
    ModelBuffer model(640, 480);
    LogCapture capture;
    pool.Mark();
    g_failingMallocSize = kModelBytes;
    const bool prepared = rec.ProcessImg(frame.image, 90, model.img);
    g_failingMallocSize = 0;
    EXPECT_FALSE(prepared);
    EXPECT_TRUE(model.Unwritten());
    const std::vector<MemPoolFixtureEvent> events = pool.Events();
    ASSERT_EQ(events.size(), 3u);
    ExpectAlloc(events[0], 64 * 48 * 3, kRgbTag);
    EXPECT_EQ(events[1].kind, kMemPoolFixtureAlloc);
    EXPECT_EQ(std::string(events[1].tag), kRotateTag);
    EXPECT_EQ(events[1].ptr, nullptr);
    // The strides equal the width, so the conversion did write into the pool buffer before the
    // second request failed; hence 0 for untouched.
    ExpectFree(events[2], events[0], 0);
    const auto errors = capture.Find(" ProcessImg() ");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().prio, kAndroidError);
    EXPECT_FALSE(capture.Contains("costUs[ProcImg:"));
  }
}

// ProcessImg checks its arguments again instead of relying on an earlier PlanModelInput. The
// refusal must come before the input is logged and before any buffer is taken. Angle 450 shows the
// difference: planning reduces it to 90, and the 640 x 480 model image would fit that, but
// ProcessImg accepts only the reduced value.
TEST_F(ModelInput, FrameOutsideItsPlanTakesNoBufferAndWritesNothing) {
  PoolSession pool;
  ASSERT_TRUE(pool.Loaded());
  struct Case {
    const char* what;
    int32_t format, stride1;
    bool dropPlane1;
    int32_t angle;
    int rows, cols;
  };
  const Case cases[] = {
      {"format 2", 2, 64, false, 0, 480, 640},
      {"strides[1] 0", 17, 0, false, 0, 480, 640},
      {"planes[1] null", 17, 64, true, 0, 480, 640},
      {"angle not reduced", 17, 64, false, 450, 640, 480},
      {"angle 45", 17, 64, false, 45, 480, 640},
      {"model image of the other shape", 17, 64, false, 0, 640, 480},
      {"model image not turned", 17, 64, false, 90, 480, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame frame(c.format, 64, 48, 64, c.stride1);
    if (c.dropPlane1) frame.image.planes[1] = nullptr;
    ModelBuffer model(c.rows, c.cols);
    LogCapture capture;
    pool.Mark();
    EXPECT_FALSE(rec.ProcessImg(frame.image, c.angle, model.img));
    EXPECT_TRUE(model.Unwritten());
    EXPECT_TRUE(pool.Events().empty());
    EXPECT_FALSE(capture.Contains("yuvImg["));
    const auto errors = capture.Find(" ProcessImg() ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].prio, kAndroidError);
  }
}

// The invalid rows each change one field of the valid nv12 row, so a failure points at a single
// condition. A strides[0] of 0 and a negative strides[1] pass this check; for such frames it is
// the conversion that refuses. The check itself logs nothing and leaves that to its callers.
TEST(IsValidPkImage, NeedsAYuvFormatBothPlanesAndAChromaStride) {
  uint8_t plane[16] = {};
  struct Case {
    const char* what;
    int32_t format, width, height;
    bool plane0, plane1;
    int32_t stride0, stride1;
    bool valid;
  };
  const Case cases[] = {
      {"nv12", 17, 4, 4, true, true, 4, 4, true},
      {"nv21", 18, 4, 4, true, true, 4, 4, true},
      {"format 2", 2, 4, 4, true, true, 4, 4, false},
      {"format 9", 9, 4, 4, true, true, 4, 4, false},
      {"format 19", 19, 4, 4, true, true, 4, 4, false},
      {"width 0", 17, 0, 4, true, true, 4, 4, false},
      {"width -1", 17, -1, 4, true, true, 4, 4, false},
      {"height 0", 17, 4, 0, true, true, 4, 4, false},
      {"planes[0] null", 17, 4, 4, false, true, 4, 4, false},
      {"strides[1] 0", 17, 4, 4, true, true, 4, 0, false},
      {"planes[1] null", 17, 4, 4, true, false, 4, 4, false},
      {"strides[0] not tested", 17, 4, 4, true, true, 0, 4, true},
      {"strides[1] negative", 17, 4, 4, true, true, 4, -4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PkImage image{};
    image.format = c.format;
    image.width = c.width;
    image.height = c.height;
    image.planes[0] = c.plane0 ? plane : nullptr;
    image.planes[1] = c.plane1 ? plane : nullptr;
    image.strides[0] = c.stride0;
    image.strides[1] = c.stride1;
    LogCapture capture;
    EXPECT_EQ(IsValidPkImage(image), c.valid);
    EXPECT_TRUE(capture.Entries().empty());
  }
}

// A record that PlanModelInput accepts, pointing at a dummy plane (PlanModelInput reads none).
PkImage PlanRecord(int32_t width, int32_t height) {
  // Static, so that the pointers in the returned record stay valid after the function has ended.
  // The sizes stay 0 and are thus not checked unless a test sets them.
  static uint8_t plane[1];
  PkImage image{};
  image.format = kPkFormatNV12;
  image.width = width;
  image.height = height;
  image.planes[0] = plane;
  image.planes[1] = plane;
  image.strides[0] = width;
  image.strides[1] = width;
  return image;
}

// A frame wider than it is high gets 480 rows by 640 columns, any other 640 by 480, and a quarter
// turn swaps them; 1081 x 1080 is just wide enough to count as wide. Negative angles wrap upwards,
// so -90 becomes 270. The last angle lies 38 above INT_MIN: -2147483610 is -5965232 x 360 - 90,
// which gives 270 as well.
TEST(PlanModelInput, ShapeFollowsOrientationAndTheAngleReducedByWholeTurns) {
  struct Case {
    int32_t width, height, angle;
    int32_t reduced, rows, cols;
  };
  const Case cases[] = {
      {1920, 1080, 0, 0, 480, 640},      {1920, 1080, 90, 90, 640, 480},
      {1920, 1080, 180, 180, 480, 640},  {1920, 1080, 270, 270, 640, 480},
      {1080, 1920, 0, 0, 640, 480},      {1080, 1920, 90, 90, 480, 640},
      {1080, 1920, 180, 180, 640, 480},  {1080, 1920, 270, 270, 480, 640},
      {1080, 1080, 0, 0, 640, 480},      {1080, 1080, 90, 90, 480, 640},
      {1081, 1080, 0, 0, 480, 640},      {1920, 1080, -90, 270, 640, 480},
      {1920, 1080, 450, 90, 640, 480},   {1920, 1080, 360, 0, 480, 640},
      {1920, 1080, -180, 180, 480, 640}, {1080, 1920, -270, 90, 480, 640},
      {1080, 1920, 720, 0, 640, 480},    {1920, 1080, -2147483610, 270, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " angle " +
                 std::to_string(c.angle));
    ModelInputPlan plan;
    LogCapture capture;
    ASSERT_TRUE(PlanModelInput(PlanRecord(c.width, c.height), c.angle, &plan, "Process"));
    EXPECT_EQ(plan.angle, c.reduced);
    EXPECT_EQ(plan.rows, c.rows);
    EXPECT_EQ(plan.cols, c.cols);
    EXPECT_TRUE(capture.Entries().empty());
  }
}

TEST(PlanModelInput, RefusesWhatTheRoadCannotTakeWithAnErrorLine) {
  struct Case {
    const char* what;
    PkImage image;
    int32_t angle;
    bool accepted;
  };
  auto with = [](PkImage image, auto change) {
    change(image);
    return image;
  };
  auto sized = [](PkImage image, int32_t size0, int32_t size1) {
    image.sizes[0] = size0;
    image.sizes[1] = size1;
    return image;
  };
  auto strides = [](int32_t stride0, int32_t stride1) {
    return [=](PkImage& i) {
      i.strides[0] = stride0;
      i.strides[1] = stride1;
    };
  };
  auto stride1 = [](int32_t stride) { return [=](PkImage& i) { i.strides[1] = stride; }; };
  const PkImage base = PlanRecord(64, 48);
  const Case cases[] = {
      {"format 2", with(base, [](PkImage& i) { i.format = 2; }), 0, false},
      {"strides[1] 0", with(base, [](PkImage& i) { i.strides[1] = 0; }), 0, false},
      {"planes[1] null", with(base, [](PkImage& i) { i.planes[1] = nullptr; }), 0, false},
      {"planes[0] null", with(base, [](PkImage& i) { i.planes[0] = nullptr; }), 0, false},
      {"height 0", with(base, [](PkImage& i) { i.height = 0; }), 0, false},
      {"angle 45", base, 45, false},
      {"angle 1", base, 1, false},
      {"angle -45", base, -45, false},
      {"angle INT_MAX", base, INT_MAX, false},
      {"angle INT_MIN", base, INT_MIN, false},
      {"angle -90", base, -90, true},
      {"angle 450", base, 450, true},
      // width x height x 3 at or above 2^31 = 2147483648, computed without overflow.
      {"32768 x 21846 x 3 = 2147549184", PlanRecord(32768, 21846), 0, false},
      {"32768 x 21845 x 3 = 2147450880", PlanRecord(32768, 21845), 0, true},
      {"46341 x 46341", PlanRecord(46341, 46341), 0, false},
      {"65536 x 65536 wraps to 0 in 32 bits", PlanRecord(65536, 65536), 0, false},
      {"INT_MAX x INT_MAX", PlanRecord(INT_MAX, INT_MAX), 0, false},
      // Sizes: each plane up to the end of its last row's pixels, stride x (rows - 1) + the
      // row's pixels: 64 x 47 + 64 of Y, 64 x 23 + 64 of chroma; 0 means not given.
      {"sizes 0", base, 0, true},
      {"sizes exact", sized(base, 3072, 1536), 0, true},
      {"Y one byte short", sized(base, 3071, 0), 0, false},
      {"chroma one byte short of its last pair", sized(base, 0, 1535), 0, true},
      {"chroma two bytes short", sized(base, 0, 1534), 0, false},
      {"negative size", sized(base, 0, -1), 0, false},
      {"odd strides[1]: 65 x 23 + 64", with(sized(base, 0, 1559), stride1(65)), 0, true},
      {"odd strides[1]: chroma one byte short", with(sized(base, 0, 1558), stride1(65)), 0, true},
      {"odd strides[1]: 1557", with(sized(base, 0, 1557), stride1(65)), 0, false},
      {"odd strides[1]: whole rows not needed", with(sized(base, 0, 1536), stride1(65)), 0, false},
      {"odd height: 64 x 46 + 64 of Y, 64 x 22 + 64 of chroma",
       with(sized(base, 3008, 1472), [](PkImage& i) { i.height = 47; }), 0, true},
      {"odd height: Y 3007", with(sized(base, 3007, 1472), [](PkImage& i) { i.height = 47; }), 0,
       false},
      {"padded: 1024 x 749 + 1000 of Y, 1024 x 374 + 1000 of chroma",
       with(sized(PlanRecord(1000, 750), 767976, 383976), strides(1024, 1024)), 0, true},
      {"padded: whole rows",
       with(sized(PlanRecord(1000, 750), 768000, 384000), strides(1024, 1024)), 0, true},
      {"padded: Y 767975", with(sized(PlanRecord(1000, 750), 767975, 0), strides(1024, 1024)), 0,
       false},
      {"padded: chroma 383974", with(sized(PlanRecord(1000, 750), 0, 383974), strides(1024, 1024)),
       0, false},
      {"Y sized by width, not stride",
       with(sized(PlanRecord(1000, 750), 750000, 0), strides(1024, 1024)), 0, false},
      // An odd width is read one column wider where strides[0] has room: 34 x 19 + 34 of Y,
      // 36 x 9 + 34 of chroma.
      {"odd width: 680, 358", with(sized(PlanRecord(33, 20), 680, 358), strides(34, 36)), 0, true},
      {"odd width: Y 679", with(sized(PlanRecord(33, 20), 679, 0), strides(34, 36)), 0, false},
      {"odd width: chroma 356", with(sized(PlanRecord(33, 20), 0, 356), strides(34, 36)), 0, false},
      {"odd width without room: 33 x 19 + 33",
       with(sized(PlanRecord(33, 20), 660, 0), strides(33, 33)), 0, true},
      // Android camera layouts.
      {"1280 x 720: 921600, 460799, chroma one byte short",
       sized(PlanRecord(1280, 720), 921600, 460799), 0, true},
      {"1280 x 720: Y 921599", sized(PlanRecord(1280, 720), 921599, 460799), 0, false},
      {"1280 x 720: chroma 460798", sized(PlanRecord(1280, 720), 921600, 460798), 0, false},
      {"864 x 480 / 896: 430048, 215007, chroma one byte short",
       with(sized(PlanRecord(864, 480), 430048, 215007), strides(896, 896)), 0, true},
      {"864 x 480 / 896: Y 430047",
       with(sized(PlanRecord(864, 480), 430047, 215007), strides(896, 896)), 0, false},
      {"864 x 480 / 896: chroma 215006",
       with(sized(PlanRecord(864, 480), 430048, 215006), strides(896, 896)), 0, false},
      // A row of one pair has no pair before its last one.
      {"one pair a row: chroma one byte short", sized(PlanRecord(2, 4), 8, 3), 0, false},
      {"two pairs a row: chroma one byte short", sized(PlanRecord(4, 4), 16, 7), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelInputPlan plan;
    plan.angle = -7;
    plan.rows = -8;
    plan.cols = -9;
    LogCapture capture;
    EXPECT_EQ(PlanModelInput(c.image, c.angle, &plan, "Process"), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(capture.Entries().empty());
      EXPECT_GE(plan.angle, 0);
      EXPECT_EQ(plan.chromaLastByteMissing,
                std::string(c.what).find("chroma one byte short") != std::string::npos);
      continue;
    }
    EXPECT_EQ(plan.angle, -7);
    EXPECT_EQ(plan.rows, -8);
    EXPECT_EQ(plan.cols, -9);
    const std::vector<LogEntry> lines = capture.Entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, kAndroidError);
    EXPECT_NE(lines[0].text.find(" Process() "), std::string::npos) << lines[0].text;
  }
}

TEST_F(ModelInput, ReadsNoBytePastThePlaneSizesItIsPlannedWith) {
  struct Case {
    int32_t width, height, stride0, stride1;
  };
  // Each frame's planes end exactly where PlanModelInput's bounds end, in front of a page that
  // faults when read.
  const Case cases[] = {
      {64, 48, 64, 64},        {64, 48, 64, 65}, {1000, 750, 1024, 1024},
      {1000, 750, 1024, 1025}, {7, 4, 8, 8},     {1920, 1080, 1920, 1921},
      {1001, 750, 1024, 1024}, {2, 2, 2, 2},     {320, 240, 336, 336},
  };
  for (const Case& c : cases) {
    for (int32_t angle : {0, 270}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " strides " +
                   std::to_string(c.stride0) + "," + std::to_string(c.stride1));
      Frame frame(kPkFormatNV21, c.width, c.height, c.stride0, c.stride1);
      const int64_t rowPixels = RowPixels(c.width, c.stride0);
      frame.image.sizes[0] = static_cast<int32_t>(PixelExtent(c.stride0, c.height, rowPixels));
      frame.image.sizes[1] =
          static_cast<int32_t>(PixelExtent(c.stride1, c.height / 2, rowPixels / 2 * 2));
      ModelInputPlan plan;
      ASSERT_TRUE(PlanModelInput(frame.image, angle, &plan, "Process"));
      ModelBuffer model(plan.rows, plan.cols);
      EXPECT_TRUE(rec.ProcessImg(frame.image, angle, model.img));
      EXPECT_FALSE(model.Unwritten());
    }
  }
}

// Copies the pixels of every row of `from` into `to`, a frame of the same width and height.
void CopyPicture(const PkImage& from, const PkImage& to) {
  const int64_t rowPixels = RowPixels(from.width, from.strides[0]);
  for (int32_t r = 0; r < from.height; ++r) {
    std::memcpy(to.planes[0] + int64_t{r} * to.strides[0],
                from.planes[0] + int64_t{r} * from.strides[0], static_cast<size_t>(rowPixels));
  }
  for (int32_t r = 0; r < from.height / 2; ++r) {
    std::memcpy(to.planes[1] + int64_t{r} * to.strides[1],
                from.planes[1] + int64_t{r} * from.strides[1],
                static_cast<size_t>(rowPixels / 2 * 2));
  }
}

TEST_F(ModelInput, OddChromaStrideGivesTheSamePictureAsUnpaddedRows) {
  for (int32_t format : {kPkFormatNV12, kPkFormatNV21}) {
    for (int32_t stride1 : {321, 323, 385}) {
      SCOPED_TRACE(std::to_string(format) + " strides[1] " + std::to_string(stride1));
      Frame padded(format, 320, 240, 320, stride1);
      Frame plain(format, 320, 240, 320, 320);
      CopyPicture(padded.image, plain.image);
      ModelBuffer fromPadded(480, 640);
      ModelBuffer fromPlain(480, 640);
      ASSERT_TRUE(rec.ProcessImg(padded.image, 0, fromPadded.img));
      ASSERT_TRUE(rec.ProcessImg(plain.image, 0, fromPlain.img));
      EXPECT_TRUE(fromPadded.bytes == fromPlain.bytes);
    }
  }
}

// A plane of `rows` rows `stride` bytes apart, of which only each row's first `rowBytes` bytes
// are accessible: every other page of its span is inaccessible, the last row ends right in front
// of an inaccessible page. The span is reserved, not committed.
class SparseRows {
 public:
  SparseRows(int64_t stride, int64_t rows, int64_t rowBytes) {
    const int64_t page = sysconf(_SC_PAGESIZE);
    const int64_t extent = stride * (rows - 1) + rowBytes;
    const int64_t span = (extent + page - 1) / page * page;
    m_length = static_cast<size_t>(span + page);
    void* base =
        mmap(nullptr, m_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
      ADD_FAILURE() << "mmap failed";
      return;
    }
    m_base = static_cast<uint8_t*>(base);
    m_data = m_base + span - extent;
    for (int64_t r = 0; r < rows; ++r) {
      const int64_t begin = (m_data - m_base) + r * stride;
      const int64_t first = begin / page * page;
      const int64_t end = (begin + rowBytes + page - 1) / page * page;
      if (mprotect(m_base + first, static_cast<size_t>(end - first), PROT_READ | PROT_WRITE) != 0) {
        ADD_FAILURE() << "mprotect failed";
      }
      for (int64_t i = 0; i < rowBytes; ++i)
        m_data[r * stride + i] = static_cast<uint8_t>(r * 40 + i * 17 + 3);
    }
  }
  ~SparseRows() {
    if (m_base != nullptr) munmap(m_base, m_length);
  }
  SparseRows(const SparseRows&) = delete;
  SparseRows& operator=(const SparseRows&) = delete;

  uint8_t* data() const { return m_data; }

 private:
  size_t m_length = 0;
  uint8_t* m_base = nullptr;
  uint8_t* m_data = nullptr;
};

// The conversion reads no padding and builds no image as wide as a stride: a frame of 2 x 4
// pixels whose rows lie 2^29 bytes apart is converted with only its pixels' pages accessible, and
// (where the heap can be limited) without any heap block above 1 MiB.
TEST_F(ModelInput, HugeStrideReadsOnlyThePixels) {
  constexpr int32_t kStride = 536870912;
  PoolSession pool;
  ASSERT_TRUE(pool.Loaded());
  SparseRows y(kStride, 4, 2);
  SparseRows uv(kStride, 2, 2);
  ASSERT_NE(y.data(), nullptr);
  ASSERT_NE(uv.data(), nullptr);
  PkImage image{};
  image.format = kPkFormatNV12;
  image.width = 2;
  image.height = 4;
  image.planes[0] = y.data();
  image.planes[1] = uv.data();
  image.strides[0] = kStride;
  image.strides[1] = kStride;
  Frame plain(kPkFormatNV12, 2, 4, 2, 2);
  CopyPicture(image, plain.image);

  for (int32_t angle : {0, 90}) {
    SCOPED_TRACE(angle);
    ModelInputPlan plan;
    ASSERT_TRUE(PlanModelInput(image, angle, &plan, "Process"));
    ModelBuffer model(plan.rows, plan.cols);
    ModelBuffer expected(plan.rows, plan.cols);
    pool.Mark();
    g_mallocCeiling = size_t{1} << 20;
    const bool prepared = rec.ProcessImg(image, angle, model.img);
    g_mallocCeiling = 0;
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(rec.ProcessImg(plain.image, angle, expected.img));
    EXPECT_TRUE(model.bytes == expected.bytes);
    const std::vector<MemPoolFixtureEvent> events = pool.Events();
    ASSERT_GE(events.size(), 2u);
    ExpectAlloc(events[0], 2 * 4 * 3, kRgbTag);
  }
}

// Android camera images as devices report them: each chroma view one byte shorter than its last
// pair. Nothing past sizes[1] is read (an inaccessible page follows it); the missing byte is the
// same component of the pair before it.
TEST_F(ModelInput, ChromaPlaneOneByteShortOfItsLastPairAsAndroidReportsIt) {
  struct Case {
    int32_t format, width, height, stride;
    int32_t size0, size1;
    int cvtCode;
  };
  const Case cases[] = {
      {kPkFormatNV12, 1280, 720, 1280, 921600, 460799, cv::COLOR_YUV2RGB_NV12},
      {kPkFormatNV21, 1280, 720, 1280, 921600, 460799, cv::COLOR_YUV2RGB_NV21},
      {kPkFormatNV21, 864, 480, 896, 430048, 215007, cv::COLOR_YUV2RGB_NV21},
      {kPkFormatNV12, 864, 480, 896, 430048, 215007, cv::COLOR_YUV2RGB_NV12},
  };
  for (const Case& c : cases) {
    for (int32_t angle : {0, 90}) {
      SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + " angle " + std::to_string(angle));
      Frame frame(c.format, c.width, c.height, c.stride, c.stride, 1);
      frame.image.sizes[0] = c.size0;
      frame.image.sizes[1] = c.size1;
      ModelInputPlan plan;
      ASSERT_TRUE(PlanModelInput(frame.image, angle, &plan, "Process"));
      EXPECT_TRUE(plan.chromaLastByteMissing);
      ModelBuffer model(plan.rows, plan.cols);
      ASSERT_TRUE(rec.ProcessImg(frame.image, angle, model.img));
      const cv::Mat expected =
          DirectModelInput(frame.image, c.cvtCode, {640, 480},
                           angle == 0 ? -1 : cv::ROTATE_90_CLOCKWISE, /*chromaShort=*/true);
      ASSERT_TRUE(expected.isContinuous());
      EXPECT_EQ(std::memcmp(expected.data, model.bytes.data(), kModelBytes), 0);

      // Two bytes short is a plane too small.
      frame.image.sizes[1] = c.size1 - 1;
      LogCapture capture;
      EXPECT_FALSE(PlanModelInput(frame.image, angle, &plan, "Process"));
      EXPECT_EQ(capture.Count("plane 1 too small! size:" + std::to_string(c.size1 - 1) +
                              ", conversion reads:" + std::to_string(c.size1 + 1)),
                1u);
    }
  }
}

// ---- Image dumps ------------------------------------------------------------------------

std::vector<char> ReadFile(const fs::path& path) { return ReadFileBytes<char>(path); }

// The files of `dir`, by name; none when it does not exist.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  // With an error code, a missing directory ends the loop before it starts instead of throwing.
  // The order of the entries is not fixed, so callers look at the first one only after checking
  // that there is exactly one.
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) files.push_back(entry.path());
  return files;
}

std::vector<char> Bytes(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  return std::vector<char>(p, p + size);
}

std::vector<char> Int32Le(int32_t value) {
  // Built by shifts, so the expected bytes do not depend on the machine's byte order. 640 is 0x280
  // and gives 80 02 00 00.
  const auto bits = static_cast<uint32_t>(value);
  return {static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
          static_cast<char>((bits >> 16) & 0xFF), static_cast<char>((bits >> 24) & 0xFF)};
}

std::vector<char> Concat(std::vector<char> a, const std::vector<char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FrameDumpTest : public QuenorRecImageTest {
 protected:
  // Only the root directory is set here. The two subdirectories come into being with the first
  // dump, and several tests use their absence as proof that nothing was dumped. A failed assertion
  // in SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    QuenorRecPeer::dumpPath(rec) = dir.path().string();
    QuenorRecPeer::frameNum(rec) = 7;
  }
  void Switch(bool yuv, bool model) {
    QuenorRecPeer::dumpYuvEnable(rec) = yuv;
    QuenorRecPeer::dumpModelInputEnable(rec) = model;
  }
  fs::path YuvDir() const { return dir.path() / "dumpYuvInput"; }
  fs::path ModelDir() const { return dir.path() / "dumpModelInput"; }

  TempDir dir;
};

TEST_F(FrameDumpTest, InputAndModelInputFilesOfAWideFrame) {
  Frame frame(kPkFormatNV12, 1920, 1080, 1920, 1920);
  Switch(true, true);
  for (int32_t angle : {0, 90}) {
    SCOPED_TRACE(angle);
    std::error_code ignored;
    // Both directories are emptied for each angle, so that the one file found afterwards belongs
    // to this pass.
    fs::remove_all(YuvDir(), ignored);
    fs::remove_all(ModelDir(), ignored);
    ModelInputPlan plan;
    ASSERT_TRUE(PlanModelInput(frame.image, angle, &plan, "Process"));
    ModelBuffer model(plan.rows, plan.cols);
    ASSERT_TRUE(rec.ProcessImg(frame.image, angle, model.img));
    rec.DumpFrameImages(frame.image, model.img);

    const std::vector<fs::path> inputs = FilesIn(YuvDir());
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        inputs[0].filename().string(),
        std::regex("dref_input_img_fn_7_fmt-17-nv12_w-1920_h-1080_stride-1920_time_" + kStamp +
                   R"(\.yuv)")))
        << inputs[0];
    // The dump holds the Y plane followed directly by the chroma plane, 2073600 + 1036800 bytes,
    // with no header.
    const std::vector<char> planes =
        Concat(Bytes(frame.image.planes[0], 1920 * 1080), Bytes(frame.image.planes[1], 1036800));
    EXPECT_TRUE(ReadFile(inputs[0]) == planes);

    const std::vector<fs::path> models = FilesIn(ModelDir());
    ASSERT_EQ(models.size(), 1u);
    const std::string size = angle == 0 ? "640x480" : "480x640";
    EXPECT_TRUE(std::regex_match(
        models[0].filename().string(),
        std::regex("dref_model_input_img_fn_7_" + size + "_time_" + kStamp + R"(\.Bin)")))
        << models[0];
    // The model file starts with two 32-bit little-endian numbers, columns and then rows, followed
    // by the pixels: 8 + 921600 bytes. Its name uses the same order, so a 640-row image is called
    // 480x640.
    const std::vector<char> content =
        Concat(Concat(Int32Le(angle == 0 ? 640 : 480), Int32Le(angle == 0 ? 480 : 640)),
               Bytes(model.bytes.data(), kModelBytes));
    EXPECT_TRUE(ReadFile(models[0]) == content);
  }
}

// The frame number is printed as unsigned: -1 becomes 4294967295. Format 5 is dumped under the
// name "other", so dumping does not require a format that the conversion accepts.
TEST_F(FrameDumpTest, NamesCarryFormatStrideAndTheFrameNumberUnsigned) {
  struct Case {
    int32_t format;
    int32_t frameNum;
    std::string name;  // up to "_time_"
  };
  const Case cases[] = {
      {kPkFormatNV21, -1, "dref_input_img_fn_4294967295_fmt-18-nv21_w-1000_h-750_stride-1024"},
      {kPkFormatNV12, INT_MIN, "dref_input_img_fn_2147483648_fmt-17-nv12_w-1000_h-750_stride-1024"},
      {5, 12, "dref_input_img_fn_12_fmt-5-other_w-1000_h-750_stride-1024"},
  };
  Switch(true, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(YuvDir(), ignored);
    fs::remove_all(ModelDir(), ignored);
    QuenorRecPeer::frameNum(rec) = c.frameNum;
    Frame frame(c.format, 1000, 750, 1024, 1024);
    ModelBuffer model(640, 480);
    rec.DumpFrameImages(frame.image, model.img);
    const std::vector<fs::path> inputs = FilesIn(YuvDir());
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_TRUE(std::regex_match(inputs[0].filename().string(),
                                 std::regex(c.name + "_time_" + kStamp + R"(\.yuv)")))
        << inputs[0];
    const std::vector<fs::path> models = FilesIn(ModelDir());
    ASSERT_EQ(models.size(), 1u);
    const std::string fn = std::to_string(static_cast<uint32_t>(c.frameNum));
    EXPECT_TRUE(std::regex_match(
        models[0].filename().string(),
        std::regex("dref_model_input_img_fn_" + fn + "_480x640_time_" + kStamp + R"(\.Bin)")))
        << models[0];
  }
}

// The subdirectory is appended with a slash of its own and the path is not tidied up. The log
// shows the doubled slash, while the file system treats it as one, so the files are still found in
// the usual place.
TEST_F(FrameDumpTest, DumpDirectoryEndingInSlashGivesDoubleSlash) {
  QuenorRecPeer::dumpPath(rec) = dir.path().string() + "/";
  Switch(true, true);
  Frame frame(kPkFormatNV12, 64, 48, 64, 64);
  ModelBuffer model(480, 640);
  LogCapture capture;
  rec.DumpFrameImages(frame.image, model.img);
  EXPECT_EQ(capture.Count("fils is_open:1, file:" + dir.path().string() +
                          "//dumpYuvInput/dref_input_img_fn_7_"),
            1u);
  EXPECT_EQ(capture.Count("fils is_open:1, file:" + dir.path().string() +
                          "//dumpModelInput/dref_model_input_img_fn_7_"),
            1u);
  EXPECT_EQ(FilesIn(YuvDir()).size(), 1u);
  EXPECT_EQ(FilesIn(ModelDir()).size(), 1u);
}

// A switch that is off must leave no trace: no directory, no log line, and with both off an empty
// dump root.
TEST_F(FrameDumpTest, EachSwitchDumpsOnlyItsOwnImage) {
  Frame frame(kPkFormatNV12, 64, 48, 64, 64);
  ModelBuffer model(480, 640);
  {
    Switch(true, false);
    LogCapture capture;
    rec.DumpFrameImages(frame.image, model.img);
    EXPECT_EQ(FilesIn(YuvDir()).size(), 1u);
    EXPECT_FALSE(fs::exists(ModelDir()));
    EXPECT_FALSE(capture.Contains("dumpModelInput"));
  }
  std::error_code ignored;
  fs::remove_all(YuvDir(), ignored);
  {
    Switch(false, true);
    LogCapture capture;
    rec.DumpFrameImages(frame.image, model.img);
    EXPECT_FALSE(fs::exists(YuvDir()));
    EXPECT_EQ(FilesIn(ModelDir()).size(), 1u);
    EXPECT_FALSE(capture.Contains("dumpYuvInput"));
  }
  fs::remove_all(ModelDir(), ignored);
  {
    Switch(false, false);
    LogCapture capture;
    rec.DumpFrameImages(frame.image, model.img);
    EXPECT_TRUE(FilesIn(dir.path()).empty());
    EXPECT_TRUE(capture.Entries().empty());
  }
}

// The input dump does not depend on the model image, so a frame without a prepared one still
// leaves its input file.
TEST_F(FrameDumpTest, EmptyModelImageIsNotDumped) {
  Switch(true, true);
  Frame frame(kPkFormatNV12, 64, 48, 64, 64);
  LogCapture capture;
  rec.DumpFrameImages(frame.image, cv::Mat());
  EXPECT_EQ(FilesIn(YuvDir()).size(), 1u);
  EXPECT_FALSE(fs::exists(ModelDir()));
  EXPECT_FALSE(capture.Contains("dumpModelInput"));
}

// The input file keeps whole strides of every row; what lies past a plane's size, or past its
// last row's pixels when the size is not given, is written as zeros and never read (each plane
// ends there, in front of an inaccessible page).
TEST_F(FrameDumpTest, InputFileHasZerosWherePlanesEnd) {
  struct Case {
    const char* what;
    int32_t format, width, height, stride0, stride1;
    int32_t size0, size1;
    int64_t read0, read1;  // bytes of each plane in the file, zeros after them
    int64_t file0, file1;  // strides[0] x height, strides[1] x height / 2
  };
  const Case cases[] = {
      {"unpadded", kPkFormatNV12, 64, 48, 64, 64, 0, 0, 3072, 1536, 3072, 1536},
      {"padded rows, sizes not given", kPkFormatNV21, 1000, 750, 1024, 1024, 0, 0, 767976, 383976,
       768000, 384000},
      {"odd strides[1]", kPkFormatNV12, 64, 48, 64, 65, 0, 1559, 3072, 1559, 3072, 1560},
      {"sizes past the pixels", kPkFormatNV12, 1000, 750, 1024, 1024, 767990, 384000, 767990,
       384000, 768000, 384000},
      {"Android: chroma one byte short", kPkFormatNV12, 1280, 720, 1280, 1280, 921600, 460799,
       921600, 460799, 921600, 460800},
      {"Android: padded", kPkFormatNV21, 864, 480, 896, 896, 430048, 215007, 430048, 215007, 430080,
       215040},
      {"odd width", kPkFormatNV12, 33, 20, 34, 36, 0, 0, 680, 358, 680, 360},
      {"Y size in the last row", kPkFormatNV12, 64, 48, 64, 64, 3010, 0, 3010, 1536, 3072, 1536},
  };
  Switch(true, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(YuvDir(), ignored);
    GuardedBytes y(c.read0);
    GuardedBytes uv(c.read1);
    for (size_t i = 0; i < y.size(); ++i) y.data()[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < uv.size(); ++i) uv.data()[i] = static_cast<uint8_t>(i * 13 + 5);
    PkImage image{};
    image.format = c.format;
    image.width = c.width;
    image.height = c.height;
    image.planes[0] = y.data();
    image.planes[1] = uv.data();
    image.strides[0] = c.stride0;
    image.strides[1] = c.stride1;
    image.sizes[0] = c.size0;
    image.sizes[1] = c.size1;
    rec.DumpFrameImages(image, cv::Mat());
    const std::vector<fs::path> inputs = FilesIn(YuvDir());
    ASSERT_EQ(inputs.size(), 1u);
    std::vector<char> expected = Bytes(y.data(), y.size());
    expected.resize(static_cast<size_t>(c.file0), 0);
    std::vector<char> chroma = Bytes(uv.data(), uv.size());
    chroma.resize(static_cast<size_t>(c.file1), 0);
    EXPECT_TRUE(ReadFile(inputs[0]) == Concat(expected, chroma));
  }
}

}  // namespace
