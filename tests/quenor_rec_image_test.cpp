#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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

// While not 0, heap requests of exactly this many bytes fail, as when the heap runs out. The
// rest of the C library's allocator is used unchanged. The sanitizers' allocators cannot be
// replaced this way.
std::atomic<size_t> g_failingMallocSize{0};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The test that depends on a failing heap reads this flag at run time and skips itself, so it
// still compiles under the sanitizers.
constexpr bool kHeapFailureInjectable = false;
#else
constexpr bool kHeapFailureInjectable = true;
// The C library's own entry point, declared by hand. The replacement below has to go through it,
// since calling malloc there would call itself without end.
extern "C" void* __libc_malloc(size_t size);
// Serves the whole process, so it must not allocate, log or throw. The test for size 0 matters
// because 0 also means "off": without it, malloc(0) would match the idle value and return null.
// Only malloc is replaced; calloc, realloc and aligned requests do not pass this check.
extern "C" void* malloc(size_t size) {
  if (size != 0 && size == g_failingMallocSize.load(std::memory_order_relaxed)) return nullptr;
  return __libc_malloc(size);
}
#endif

namespace {

namespace fs = std::filesystem;

// These match the Android log priorities for debug, warning and error, which the captured log
// entries carry in prio.
constexpr int kAndroidDebug = 3;
constexpr int kAndroidWarn = 5;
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

// A camera frame whose planes hold exactly the bytes that the conversion reads (strides[0] x
// height of Y, 2 x (strides[1] / 2) x (height / 2) of chroma), filled with a fixed pseudo-random
// pattern and followed by an inaccessible page.
class Frame {
 public:
  // The products are taken in 64 bits so that large strides do not overflow. Halving before
  // multiplying drops an odd byte: strides[1] 65 and height 48 give 2 x 32 x 24 = 1536 bytes, not
  // 1560. The image's sizes stay 0, meaning not given, until a test sets them.
  Frame(int32_t format, int32_t width, int32_t height, int32_t stride0, int32_t stride1)
      : m_y(int64_t{stride0} * height), m_uv(int64_t{2} * (stride1 / 2) * (height / 2)) {
    // The seed depends only on width and height, so each run sees the same pixels and a failure
    // can be repeated.
    uint32_t seed = 12345u + static_cast<uint32_t>(width * 31 + height);
    for (GuardedBytes* plane : {&m_y, &m_uv}) {
      for (size_t i = 0; i < plane->size(); ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition. The top byte is used because the low
        // bits of such a generator repeat after short periods.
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

// The model input made by calling OpenCV directly on the frame's planes.
cv::Mat DirectModelInput(const PkImage& f, int cvtCode, cv::Size scaled, int rotateCode) {
  // The Y image is strides[0] columns wide, not width, so the padding is converted along with the
  // picture and cut off afterwards.
  const cv::Mat y(f.height, f.strides[0], CV_8UC1, f.planes[0]);
  // Each chroma element is a pair of bytes, hence strides[1] / 2 columns. The row step is 2 x
  // (strides[1] / 2), so with an odd strides[1] of 35 rows lie 34 bytes apart. The result has to
  // match half of the Y columns, here 17 for a strides[0] of 34.
  const cv::Mat uv(f.height / 2, f.strides[1] / 2, CV_8UC2, f.planes[1],
                   static_cast<size_t>(2 * (f.strides[1] / 2)));
  cv::Mat converted;
  cv::cvtColorTwoPlane(y, uv, converted, cvtCode);
  cv::Mat scaledImg;
  // Cropping comes before scaling; otherwise padding columns would be squeezed into the picture.
  // `scaled` is the size before turning, so a quarter turn swaps its sides: 640 x 480 columns by
  // rows becomes 480 x 640.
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

// Covers both formats, wide, tall and square frames, padded strides and all four angles. Square
// frames count as tall, so 1080 x 1080 is scaled to 480 columns by 640 rows. The 33 x 20 case has
// an odd width, an odd strides[1] and a picture that is enlarged rather than reduced.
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
    // One session serves all cases, so the record is marked again to leave only this case's calls.
    pool.Mark();
    ASSERT_TRUE(rec.ProcessImg(frame.image, c.angle, model.img));
    // OpenCV allocates a new image when a destination does not have the expected shape. An
    // unchanged pointer shows that the pixels went into the caller's buffer.
    EXPECT_EQ(model.img.data, model.bytes.data());
    const cv::Mat expected = DirectModelInput(frame.image, c.cvtCode, c.scaled, c.rotateCode);
    ASSERT_EQ(expected.rows, c.rows);
    ASSERT_EQ(expected.cols, c.cols);
    // The comparison below treats the image as one block of kModelBytes, which holds only when
    // there are no gaps between rows.
    ASSERT_TRUE(expected.isContinuous());
    EXPECT_EQ(std::memcmp(expected.data, model.bytes.data(), kModelBytes), 0);

    // The RGB buffer stays unwritten when the conversion had to go to an image of its own.
    const int rgbUntouched = c.width != c.stride0 ? 1 : 0;
    const std::vector<MemPoolFixtureEvent> events = pool.Events();
    if (c.angle == 0) {
      ASSERT_EQ(events.size(), 2u);
      ExpectAlloc(events[0], c.width * c.height * 3, kRgbTag);
      ExpectFree(events[1], events[0], rgbUntouched);
    } else {
      ASSERT_EQ(events.size(), 4u);
      ExpectAlloc(events[0], c.width * c.height * 3, kRgbTag);
      ExpectAlloc(events[1], kModelBytes, kRotateTag);
      // The buffers go back in reverse order, the turned image first. It was written even when the
      // RGB buffer was not, because its shape does not depend on the stride.
      ExpectFree(events[2], events[1], 0);
      ExpectFree(events[3], events[0], rgbUntouched);
    }
  }
}

// The request is 1000 x 750 x 3 = 2250000 bytes, but the padded conversion needs 1024 x 750 x 3 =
// 2304000. The request is made all the same and given back unused, and the frame still succeeds.
TEST_F(ModelInput, PaddedStrideTakesTheWholeRgbBufferAndLeavesItUnwritten) {
  PoolSession pool;
  ASSERT_TRUE(pool.Loaded());
  Frame frame(17, 1000, 750, 1024, 1024);
  ModelBuffer model(480, 640);
  ASSERT_TRUE(rec.ProcessImg(frame.image, 0, model.img));
  const std::vector<MemPoolFixtureEvent> events = pool.Events();
  ASSERT_EQ(events.size(), 2u);
  ExpectAlloc(events[0], 2250000, kRgbTag);
  ExpectFree(events[1], events[0], 1);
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

// Checks the path on which OpenCV throws: the exception must reach the caller, the model buffer
// must stay as it was, and the RGB buffer must still return to the pool. Angle 90 gives the same
// two events as angle 0, which shows that the turned image's buffer is requested only after
// conversion and cropping have succeeded.
TEST_F(ModelInput, OpenCvRefusalGivesEveryBufferBack) {
  struct Case {
    const char* what;
    int32_t width, height, stride0, stride1;
  };
  // Frames that PlanModelInput lets through and the conversion or its region refuses.
  const Case cases[] = {
      {"odd height", 64, 47, 64, 64},           {"strides that do not match", 64, 48, 64, 66},
      {"odd strides[0]", 63, 48, 63, 63},       {"strides[0] below width", 64, 48, 60, 60},
      {"strides[0] 0", 64, 48, 0, 1},           {"negative strides", 64, 48, -64, -64},
      {"negative strides[0]", 64, 48, -64, 64},
  };
  PoolSession pool;
  ASSERT_TRUE(pool.Loaded());
  for (const Case& c : cases) {
    for (int32_t angle : {0, 90}) {
      SCOPED_TRACE(std::string(c.what) + " angle " + std::to_string(angle));
      // A stride of 0 or below gives planes of zero length whose pointers are still not null, so
      // the refusal comes from OpenCV and not from the plane check in PlanModelInput.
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

// INT_MAX leaves 127 and INT_MIN leaves -128 after whole turns, so neither is a multiple of 90.
// For INT_MAX x INT_MAX, 64 signed bits hold width x height but not three times that, so merely
// widening the whole product would not be enough for the byte limit.
TEST(PlanModelInput, RefusesWhatTheRoadCannotTakeWithAnErrorLine) {
  struct Case {
    const char* what;
    PkImage image;
    int32_t angle;
    bool accepted;
  };
  // Takes the record by value and returns the changed copy, so no row affects base or another row.
  auto with = [](PkImage image, auto change) {
    change(image);
    return image;
  };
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
      // Sizes: 64 x 48 bytes of Y, 2 x (64 / 2) x (48 / 2) of chroma; 0 means not given.
      {"sizes 0", base, 0, true},
      {"sizes exact",
       with(base,
            [](PkImage& i) {
              i.sizes[0] = 3072;
              i.sizes[1] = 1536;
            }),
       0, true},
      {"Y one byte short", with(base, [](PkImage& i) { i.sizes[0] = 3071; }), 0, false},
      {"chroma one byte short", with(base, [](PkImage& i) { i.sizes[1] = 1535; }), 0, false},
      {"negative size", with(base, [](PkImage& i) { i.sizes[1] = -1; }), 0, false},
      {"odd strides[1]: 2 x (65 / 2) x 24 = 1536 read",
       with(base,
            [](PkImage& i) {
              i.strides[1] = 65;
              i.sizes[1] = 1536;
            }),
       0, true},
      {"odd strides[1]: 1535",
       with(base,
            [](PkImage& i) {
              i.strides[1] = 65;
              i.sizes[1] = 1535;
            }),
       0, false},
      {"odd height: 64 x 47 of Y, 64 x 23 of chroma",
       with(base,
            [](PkImage& i) {
              i.height = 47;
              i.sizes[0] = 3008;
              i.sizes[1] = 1472;
            }),
       0, true},
      {"odd height: chroma 1471",
       with(base,
            [](PkImage& i) {
              i.height = 47;
              i.sizes[0] = 3008;
              i.sizes[1] = 1471;
            }),
       0, false},
      {"padded Y: 1024 x 750",
       with(PlanRecord(1000, 750),
            [](PkImage& i) {
              // The Y bound follows the stride: 1024 x 750 = 768000, where width x height would be
              // only 750000. Chroma needs 2 x 512 x 375 = 384000.
              i.strides[0] = 1024;
              i.strides[1] = 1024;
              i.sizes[0] = 768000;
              i.sizes[1] = 384000;
            }),
       0, true},
      {"padded Y: 767999",
       with(PlanRecord(1000, 750),
            [](PkImage& i) {
              i.strides[0] = 1024;
              i.strides[1] = 1024;
              i.sizes[0] = 767999;
            }),
       0, false},
      {"Y sized by width, not stride",
       with(PlanRecord(1000, 750),
            [](PkImage& i) {
              i.strides[0] = 1024;
              i.strides[1] = 1024;
              i.sizes[0] = 750000;
            }),
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelInputPlan plan;
    // Values that planning cannot produce, so that a refusal which writes even part of the plan is
    // noticed.
    plan.angle = -7;
    plan.rows = -8;
    plan.cols = -9;
    LogCapture capture;
    EXPECT_EQ(PlanModelInput(c.image, c.angle, &plan, "Process"), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(capture.Entries().empty());
      // The -7 set above must have been replaced; a reduced angle lies between 0 and 270.
      EXPECT_GE(plan.angle, 0);
      continue;
    }
    EXPECT_EQ(plan.angle, -7);
    EXPECT_EQ(plan.rows, -8);
    EXPECT_EQ(plan.cols, -9);
    const std::vector<LogEntry> lines = capture.Entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, kAndroidError);
    // The last argument of PlanModelInput is the name of the caller, and the single error line has
    // to carry it.
    EXPECT_NE(lines[0].text.find(" Process() "), std::string::npos) << lines[0].text;
  }
}

// Ties the planning bounds to what the conversion really reads: if the two drift apart, the test
// ends in a fault instead of a failed check. The odd values of strides[1] matter most, since 1025
// x 375 = 384375 bytes would be more than the 384000 that are there.
TEST_F(ModelInput, ReadsNoBytePastThePlaneSizesItIsPlannedWith) {
  struct Case {
    int32_t width, height, stride0, stride1;
  };
  // Each frame's planes end exactly where PlanModelInput's bounds end, in front of a page that
  // faults when read.
  const Case cases[] = {
      {64, 48, 64, 64},        {64, 48, 64, 65}, {1000, 750, 1024, 1024},
      {1000, 750, 1024, 1025}, {7, 4, 8, 8},     {1920, 1080, 1920, 1921},
  };
  for (const Case& c : cases) {
    for (int32_t angle : {0, 270}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " strides " +
                   std::to_string(c.stride0) + "," + std::to_string(c.stride1));
      Frame frame(kPkFormatNV21, c.width, c.height, c.stride0, c.stride1);
      frame.image.sizes[0] = c.stride0 * c.height;
      // The same formula as in Frame, so the declared size is also the mapped size.
      frame.image.sizes[1] = 2 * (c.stride1 / 2) * (c.height / 2);
      ModelInputPlan plan;
      ASSERT_TRUE(PlanModelInput(frame.image, angle, &plan, "Process"));
      ModelBuffer model(plan.rows, plan.cols);
      EXPECT_TRUE(rec.ProcessImg(frame.image, angle, model.img));
      EXPECT_FALSE(model.Unwritten());
    }
  }
}

// ---- Image dumps ------------------------------------------------------------------------

std::vector<char> ReadFile(const fs::path& path) {
  // A file that cannot be opened gives an empty vector, which then fails the comparison with the
  // expected content.
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

TEST_F(FrameDumpTest, InputWhosePlaneSizesAreBelowTheDumpIsNotDumped) {
  // An odd strides[1]: the conversion reads 2 x (65 / 2) x 24 = 1536 bytes of chroma, the raw
  // dump would write 65 x 48 / 2 = 1560. Reading past 1536 faults.
  Switch(true, true);
  Frame frame(kPkFormatNV12, 64, 48, 64, 65);
  // Only the chroma size is given; sizes[0] stays 0 and is not tested, so the refusal can come
  // only from the chroma plane.
  frame.image.sizes[1] = 1536;
  ModelInputPlan plan;
  ASSERT_TRUE(PlanModelInput(frame.image, 0, &plan, "Process"));
  ModelBuffer model(plan.rows, plan.cols);
  ASSERT_TRUE(rec.ProcessImg(frame.image, 0, model.img));
  LogCapture capture;
  rec.DumpFrameImages(frame.image, model.img);
  EXPECT_FALSE(fs::exists(YuvDir()));
  // The refused input does not stop the model image from being dumped.
  EXPECT_EQ(FilesIn(ModelDir()).size(), 1u);
  const auto warnings = capture.Find("input not dumped");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].prio, kAndroidWarn);

  // Sizes that cover the dump's 1560 bytes are dumped.
  Frame roomy(kPkFormatNV12, 64, 48, 64, 66);  // 2 x 33 x 24 = 1584 bytes of chroma
  // Only the pointer is replaced. strides[1] stays 65, so the dump still wants 1560 bytes, and
  // `frame` goes on owning and later freeing its own chroma mapping.
  frame.image.planes[1] = roomy.image.planes[1];
  frame.image.sizes[1] = 1560;
  rec.DumpFrameImages(frame.image, model.img);
  const std::vector<fs::path> inputs = FilesIn(YuvDir());
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(ReadFile(inputs[0]).size(), 64u * 48 + 1560);
}

}  // namespace
