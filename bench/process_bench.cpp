// The frame road and the start-up through the exported functions, beside the image work that
// the road is made of.
//
// Figures:
//   QuenorRecProcess/<memory>/<W>x<H>/angle:<A>/cv_threads:<T>   one frame on a started engine;
//     <memory> "heap" (no pool) or "pool" (the working pool stand-in); the host answers from a
//     script, without looking at the pixels; OpenCV on its default threads or on one. Reference
//     ("/ref"): the same OpenCV calls on the same frame into buffers allocated once, run in
//     turns with the figure. Goal: paired ratio <= 1.03.
//     Built as process_bench_unmapped (DREF_BENCH_UNMAP_LARGE_BLOCKS), the executable holds only
//     the heap figures, as <memory> "heap_unmapped": the C library's allocator is told before
//     the first large block is freed to map every block of 128 KiB and more on its own and to
//     unmap it on free, as allocators that do not cache large blocks do, so that a frame whose
//     buffers went back to such a heap faults their pages in again.
//   PoolStandInServing/<W>x<H>/angle:<A>   the pool stand-in alone serving the buffers of such
//     a frame (no goal): the part of a pool figure beyond its reference that is the pool's own.
//   QuenorRecInit/bundled        start-up on the bundled configuration and model. Goal: 5 ms.
//   QuenorRecProcess/frames:100000/320x240   angle 0, one OpenCV thread: resident memory and
//     live allocations flat after the first frames.
#include <android/log_sink.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "alloc_count.h"
#include "bench_goals.h"
#include "mempool_fixture.h"
#include "model_dir.h"
#include "nv12_frame.h"
#include "quenor_rec_intf.h"
#include "temp_dir.h"
#include "utils/mem_intf.h"
#include "write_file.h"

#if DREF_BENCH_UNMAP_LARGE_BLOCKS
// Before the program's own static objects are built, so before any large block is freed. A
// fixed threshold also stops glibc from raising it when a mapped block is freed, which is how it
// keeps large blocks by default.
__attribute__((constructor(101))) static void UnmapLargeBlocksOnFree() {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}
#endif

namespace {

#if DREF_BENCH_UNMAP_LARGE_BLOCKS
constexpr bool kUnmappedHeap = true;
#else
constexpr bool kUnmappedHeap = false;
#endif

constexpr double kFrameGoalRatio = 1.03;
constexpr double kInitGoalNs = 5e6;
constexpr int kWarmUpFrames = 5;

// Every library line goes here, counted and dropped, so the figures hold the library's own cost
// of a line and not that of the terminal. Never destroyed: the library writes lines until the
// process ends.
struct LineCounter {
  static void Receive(void* context, int, const char*, const char*) {
    ++static_cast<LineCounter*>(context)->lines;
  }
  std::uint64_t lines = 0;
};

LineCounter& Lines() {
  static LineCounter* counter = [] {
    auto* c = new LineCounter;
    AndroidLogSetSink(&LineCounter::Receive, c);
    return c;
  }();
  return *counter;
}

// OpenCV's own choice of threads, read when the program starts, before any benchmark changes
// it.
const int kDefaultCvThreads = cv::getNumThreads();

// Runs OpenCV on one thread or on its default number for the lifetime of the object.
class CvThreads {
 public:
  explicit CvThreads(bool one) { cv::setNumThreads(one ? 1 : kDefaultCvThreads); }
  ~CvThreads() { cv::setNumThreads(kDefaultCvThreads); }
  CvThreads(const CvThreads&) = delete;
  CvThreads& operator=(const CvThreads&) = delete;
};

// An NV12 frame with rows of varying content and no padding, its plane sizes given.
struct Frame : Nv12Frame {
  Frame(int32_t width, int32_t height) : Nv12Frame(width, height) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>((i * 7 + i / width) & 0xff);
    for (size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<uint8_t>(64 + (i * 3) % 128);
    image.sizes[0] = static_cast<int32_t>(y.size());
    image.sizes[1] = static_cast<int32_t>(uv.size());
  }
};

// One frame per size for the whole run, so that every repetition reads the same planes.
Frame& FrameOf(int32_t width, int32_t height) {
  static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Frame>> frames;
  std::unique_ptr<Frame>& frame = frames[{width, height}];
  if (frame == nullptr) frame = std::make_unique<Frame>(width, height);
  return *frame;
}

MetaInfo Meta(int32_t angle) {
  MetaInfo meta{};
  meta.latitude = 30.0;
  meta.dateTime.tm_year = 2026;
  meta.dateTime.tm_mon = 7;
  meta.dateTime.tm_mday = 15;
  meta.dateTime.tm_hour = 12;
  meta.isChina = true;
  meta.province = "Zhejiang";
  meta.rotationAngle = angle;
  return meta;
}

// The working pool stand-in, loaded by its full path: the memory interface, which opens
// "libpelk.mempool.so" by name, then finds this one. Its two serving functions are null when it
// is missing.
struct PoolStandIn {
  using Alloc = int32_t (*)(void* pool, int32_t size, const char* ownerName, const char* callerTag,
                            MemBuf* out, int32_t flags, int32_t* status);
  using Free = int32_t (*)(void* pool, void* ptr);
  Alloc alloc = nullptr;
  Free release = nullptr;
};

const PoolStandIn& Pool() {
  static const PoolStandIn pool = [] {
    PoolStandIn p;
    void* lib = dlopen(DREF_MEMPOOL_FIXTURE_LIB, RTLD_NOW);
    if (lib == nullptr) return p;
    p.alloc = reinterpret_cast<PoolStandIn::Alloc>(dlsym(lib, "MemPoolAlloc"));
    p.release = reinterpret_cast<PoolStandIn::Free>(dlsym(lib, "MemPoolFree"));
    if (p.alloc == nullptr || p.release == nullptr) return PoolStandIn{};
    // A device pool reuses its buffers instead of clearing fresh ones per frame.
    const auto keep =
        reinterpret_cast<MemPoolFixtureKeepBlocksFunc>(dlsym(lib, "MemPoolFixtureKeepBlocks"));
    if (keep == nullptr) return PoolStandIn{};
    keep(1);
    // The stand-in records its first 1024 calls for the tests and checks each buffer given back
    // against its zero fill; filling the record first leaves only its serving in the figures.
    for (int i = 0; i < 512; ++i) {
      MemBuf buf{};
      int32_t status = -1;
      p.alloc(nullptr, 1, "bench", "bench", &buf, 0, &status);
      if (status == 0) p.release(nullptr, buf.ptr);
    }
    return p;
  }();
  return pool;
}

// A model directory whose classifier answers every frame with "Nature" (class 4) well above its
// threshold and the other classes below theirs, and whose detector finds no box: every frame
// takes the full road to three styles of "SceneryNature" on the bundled configuration.
const std::string& ScriptedModelDir() {
  static const TempDir dir;
  static const std::string prefix = [] {
    std::vector<float> probs(20, 0.1f);
    probs[4] = 0.9f;
    return WriteModelDir(dir.path(), ClassifierScript({{0, 0, ClassesInOrder(probs)}}),
                         DetectorScript({{0, 0, {}}}));
  }();
  return prefix;
}

// An engine started on the bundled configuration and `modelDir`, with or without the pool.
class Engine {
 public:
  Engine(const std::string& modelDir, bool pool) {
    Lines();
    if (CreateQuenorRec(&m_handle, "MTK_bench") != 0) return;
    const InitParam params{DREF_DEFAULT_CFG_PATH, nullptr, modelDir.c_str()};
    QuenorRecInit(m_handle, &params, "", pool ? &m_poolHandle : nullptr);
  }
  ~Engine() {
    if (m_handle != nullptr) QuenorRecDestroy(m_handle);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void* handle() const { return m_handle; }

 private:
  void* m_handle = nullptr;
  int m_poolHandle = 0;
};

// Minor page faults of the process so far: first touches of fresh memory.
long PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// True when the last frame wrote its context word and its styles: it took the full road.
bool RanFullRoad(uint32_t cot, const int32_t (&results)[3]) {
  return cot != 0xFFFFFFFFu && results[0] != -1;
}

// The reference of a frame figure: what ProcessImg does for this frame (the same OpenCV calls,
// the same sizes), with every buffer allocated once.
class ReferenceRoad {
 public:
  ReferenceRoad(Frame& frame, int32_t angle)
      : m_angle(angle),
        m_scaled(frame.image.width > frame.image.height ? cv::Size(640, 480) : cv::Size(480, 640)),
        m_rgbBuf(static_cast<size_t>(frame.image.width) * frame.image.height * 3),
        m_rotateBuf(640 * 480 * 3),
        m_modelBuf(640 * 480 * 3),
        m_y(frame.image.height, frame.image.width, CV_8UC1, frame.y.data()),
        m_uv(frame.image.height / 2, frame.image.width / 2, CV_8UC2, frame.uv.data(),
             static_cast<size_t>(frame.image.width)),
        m_rgb(frame.image.height, frame.image.width, CV_8UC3, m_rgbBuf.data()),
        m_rotated(m_scaled, CV_8UC3, m_rotateBuf.data()) {
    const bool quarter = angle == 90 || angle == 270;
    m_model = cv::Mat(quarter ? m_scaled.width : m_scaled.height,
                      quarter ? m_scaled.height : m_scaled.width, CV_8UC3, m_modelBuf.data());
    m_rotateCode = angle == 90    ? cv::ROTATE_90_CLOCKWISE
                   : angle == 180 ? cv::ROTATE_180
                                  : cv::ROTATE_90_COUNTERCLOCKWISE;
  }

  void Run() {
    cv::cvtColorTwoPlane(m_y, m_uv, m_rgb, cv::COLOR_YUV2RGB_NV12);
    if (m_angle == 0) {
      cv::resize(m_rgb, m_model, m_scaled, 0, 0, cv::INTER_LINEAR);
    } else {
      cv::resize(m_rgb, m_rotated, m_scaled, 0, 0, cv::INTER_LINEAR);
      cv::rotate(m_rotated, m_model, m_rotateCode);
    }
    benchmark::DoNotOptimize(m_modelBuf.data());
  }

  // False when OpenCV put an output anywhere but into the buffers allocated once.
  bool StayedInPlace() const {
    return m_rgb.data == m_rgbBuf.data() && m_rotated.data == m_rotateBuf.data() &&
           m_model.data == m_modelBuf.data();
  }

 private:
  int32_t m_angle;
  cv::Size m_scaled;
  std::vector<uint8_t> m_rgbBuf;
  std::vector<uint8_t> m_rotateBuf;
  std::vector<uint8_t> m_modelBuf;
  cv::Mat m_y;
  cv::Mat m_uv;
  cv::Mat m_rgb;
  cv::Mat m_rotated;
  cv::Mat m_model;
  int m_rotateCode = 0;
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Median of `values` (not empty); reorders them.
double Median(std::vector<double>& values) {
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  return values[middle];
}

// A frame figure and its reference run in turns, one frame each, in alternating order, so that
// both see the same load, caches and OpenCV threads. The iteration time is the figure's frame
// when `timeFigure`, else the reference's. The figure also reports `paired_ratio`: the median,
// over the iteration's frame pairs, of the figure's time over the reference's; a frame that the
// shared machine delays changes one pair only.
void BM_Frame(benchmark::State& state, int32_t width, int32_t height, int32_t angle, bool oneThread,
              bool pool, bool timeFigure) {
  using Clock = std::chrono::steady_clock;
  if (pool && Pool().alloc == nullptr) {
    state.SkipWithError("pool stand-in not found");
    return;
  }
  CvThreads threads(oneThread);
  Frame& frame = FrameOf(width, height);
  const MetaInfo meta = Meta(angle);
  Engine engine(ScriptedModelDir(), pool);
  ReferenceRoad reference(frame, angle);
  int32_t results[3] = {-1, -1, -1};
  uint32_t cot = 0xFFFFFFFFu;
  for (int i = 0; i < kWarmUpFrames; ++i) {
    QuenorRecProcess(engine.handle(), &frame.image, &meta, results, &cot);
    reference.Run();
  }
  if (!RanFullRoad(cot, results)) {
    state.SkipWithError("the engine did not take the full road");
    return;
  }
  std::vector<double> ratios;
  ratios.reserve(static_cast<size_t>(state.max_iterations));
  std::uint64_t allocs = 0;
  std::uint64_t lines = 0;
  bool figureFirst = true;
  auto runFigure = [&] {
    const std::uint64_t allocsBefore = dref_bench::AllocationCount();
    const std::uint64_t linesBefore = Lines().lines;
    const Clock::time_point start = Clock::now();
    QuenorRecProcess(engine.handle(), &frame.image, &meta, results, &cot);
    const Clock::duration took = Clock::now() - start;
    allocs += dref_bench::AllocationCount() - allocsBefore;
    lines += Lines().lines - linesBefore;
    return took;
  };
  auto runReference = [&] {
    const Clock::time_point start = Clock::now();
    reference.Run();
    return Clock::now() - start;
  };
  // Read around the loop only: a system call between the frames would change what they find.
  const long faultsBefore = PageFaults();
  for (auto _ : state) {
    Clock::duration figureTime{};
    Clock::duration referenceTime{};
    if (figureFirst) {
      figureTime = runFigure();
      referenceTime = runReference();
    } else {
      referenceTime = runReference();
      figureTime = runFigure();
    }
    figureFirst = !figureFirst;
    ratios.push_back(Seconds(figureTime) / Seconds(referenceTime));
    state.SetIterationTime(Seconds(timeFigure ? figureTime : referenceTime));
  }
  const long faults = PageFaults() - faultsBefore;
  if (!reference.StayedInPlace()) {
    state.SkipWithError("OpenCV wrote past the reference's buffers");
    return;
  }
  if (timeFigure) {
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(allocs) / frames;
    state.counters["log_lines"] = static_cast<double>(lines) / frames;
    // The reference, whose buffers stay, adds none of its own.
    state.counters["page_faults"] = static_cast<double>(faults) / frames;
    dref_bench::Measured(state, "paired_ratio", Median(ratios), kFrameGoalRatio);
  }
}

// The pool stand-in's own serving of one frame's buffers, in the road's order, with nothing
// written into them: what a frame through the pool costs beyond the heap.
void BM_PoolServing(benchmark::State& state, int32_t width, int32_t height, int32_t angle) {
  const PoolStandIn& pool = Pool();
  if (pool.alloc == nullptr) {
    state.SkipWithError("pool stand-in not found");
    return;
  }
  int handle = 0;
  auto take = [&](int32_t size, MemBuf* buf) {
    int32_t status = -1;
    pool.alloc(&handle, size, "dref_algo", "bench", buf, 0, &status);
    return status == 0 ? buf->ptr : nullptr;
  };
  for (auto _ : state) {
    MemBuf model{};
    MemBuf rgb{};
    MemBuf rotate{};
    void* modelPtr = take(640 * 480 * 3, &model);
    void* rgbPtr = take(width * height * 3, &rgb);
    void* rotatePtr = angle != 0 ? take(640 * 480 * 3, &rotate) : nullptr;
    benchmark::DoNotOptimize(rotatePtr);
    if (rotatePtr != nullptr) pool.release(&handle, rotatePtr);
    pool.release(&handle, rgbPtr);
    pool.release(&handle, modelPtr);
  }
}

void BM_Init(benchmark::State& state) {
  Lines();
  const InitParam params{DREF_DEFAULT_CFG_PATH, nullptr, DREF_SOURCE_DIR};
  for (auto _ : state) {
    void* handle = nullptr;
    CreateQuenorRec(&handle, "MTK_bench");
    const auto start = std::chrono::steady_clock::now();
    QuenorRecInit(handle, &params, "", nullptr);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    QuenorRecDestroy(handle);
  }
  dref_bench::GoalNs(state, kInitGoalNs);
}

// Resident memory of the process in KiB, from /proc/self/status; -1 when unreadable.
long ResidentKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib;
}

// Many small frames in one iteration; resident memory and live allocations are taken after the
// first frames and at the end.
void BM_ManyFrames(benchmark::State& state) {
  constexpr int kFrames = 100000;
  constexpr int kSettleFrames = 1000;
  const CvThreads threads(true);
  Frame& frame = FrameOf(320, 240);
  const MetaInfo meta = Meta(0);
  Engine engine(ScriptedModelDir(), false);
  int32_t results[3] = {-1, -1, -1};
  uint32_t cot = 0xFFFFFFFFu;
  long rssSettled = 0;
  long rssEnd = 0;
  std::int64_t liveSettled = 0;
  std::int64_t liveEnd = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSettleFrames; ++i) {
      QuenorRecProcess(engine.handle(), &frame.image, &meta, results, &cot);
    }
    rssSettled = ResidentKiB();
    liveSettled = dref_bench::LiveAllocationCount();
    for (int i = kSettleFrames; i < kFrames; ++i) {
      QuenorRecProcess(engine.handle(), &frame.image, &meta, results, &cot);
    }
    rssEnd = ResidentKiB();
    liveEnd = dref_bench::LiveAllocationCount();
  }
  if (!RanFullRoad(cot, results) || rssSettled < 0 || rssEnd < 0) {
    state.SkipWithError("no full road, or no resident memory to read");
    return;
  }
  dref_bench::Measured(state, "rss_growth_kib", static_cast<double>(rssEnd - rssSettled), 64);
  dref_bench::Measured(state, "live_allocs_growth", static_cast<double>(liveEnd - liveSettled), 0);
}

struct FrameShape {
  int32_t width;
  int32_t height;
};

void RegisterAll() {
  const FrameShape shapes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  const std::vector<const char*> memories = kUnmappedHeap
                                                ? std::vector<const char*>{"heap_unmapped"}
                                                : std::vector<const char*>{"heap", "pool"};
  for (const char* memory : memories) {
    const bool pool = std::strcmp(memory, "pool") == 0;
    for (const FrameShape& shape : shapes) {
      for (const int32_t angle : {0, 90}) {
        for (const bool one : {false, true}) {
          const std::string figure =
              std::string("QuenorRecProcess/") + memory + "/" + std::to_string(shape.width) + "x" +
              std::to_string(shape.height) + "/angle:" + std::to_string(angle) +
              "/cv_threads:" + (one ? "1" : "default");
          benchmark::RegisterBenchmark(figure.c_str(), BM_Frame, shape.width, shape.height, angle,
                                       one, pool, true)
              ->Unit(benchmark::kMicrosecond)
              ->UseManualTime();
          benchmark::RegisterBenchmark(dref_bench::ReferenceName(figure).c_str(), BM_Frame,
                                       shape.width, shape.height, angle, one, pool, false)
              ->Unit(benchmark::kMicrosecond)
              ->UseManualTime();
        }
      }
    }
  }
  if (kUnmappedHeap) return;
  for (const FrameShape& shape : shapes) {
    for (const int32_t angle : {0, 90}) {
      const std::string name = "PoolStandInServing/" + std::to_string(shape.width) + "x" +
                               std::to_string(shape.height) + "/angle:" + std::to_string(angle);
      benchmark::RegisterBenchmark(name.c_str(), BM_PoolServing, shape.width, shape.height, angle)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("QuenorRecInit/bundled", BM_Init)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("QuenorRecProcess/frames:100000/320x240", BM_ManyFrames)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(1);
}

const int kRegistered = (RegisterAll(), 0);

}  // namespace
