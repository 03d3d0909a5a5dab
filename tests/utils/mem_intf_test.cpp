#include "utils/mem_intf.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "mempool_fixture.h"

// Suites are named after the pool stand-in that tests/CMakeLists.txt puts on the loader's search
// path for them. Each test runs in a process of its own, so the interface starts fresh.

namespace {

constexpr const char* kPoolLibName = "libpelk.mempool.so";
constexpr const char* kTag = "dref:quenor_rec:406";

// Counters of the loaded pool stand-in; nothing when no pool library is loaded.
std::optional<MemPoolFixtureStats> PoolStats() {
  void* lib = dlopen(kPoolLibName, RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return std::nullopt;
  auto get = reinterpret_cast<MemPoolFixtureGetStatsFunc>(dlsym(lib, "MemPoolFixtureGetStats"));
  MemPoolFixtureStats stats{};
  if (get != nullptr) get(&stats);
  dlclose(lib);
  return stats;
}

bool PoolLoaded() { return PoolStats().has_value(); }

// A record whose every field differs from what either path writes.
MemBuf Scribbled() {
  MemBuf buf;
  std::memset(&buf, 0x5A, sizeof(buf));
  return buf;
}

void ExpectHeapBuffer(const MemBuf& buf, int32_t size) {
  EXPECT_NE(buf.ptr, nullptr);
  EXPECT_EQ(buf.fd, -1);
  EXPECT_EQ(buf.reserved, 0);
  EXPECT_EQ(buf.size, size);
  EXPECT_EQ(buf.realSize, size);
  if (buf.ptr != nullptr) std::memset(buf.ptr, 0xA5, static_cast<size_t>(size));
}

// Position of the first line whose message is `message`, or -1.
int IndexOf(const LogCapture& capture, const std::string& message) {
  const std::vector<std::string> messages = capture.Messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i] == message) return static_cast<int>(i);
  }
  return -1;
}

int PrioOf(const LogCapture& capture, const std::string& message) {
  const int i = IndexOf(capture, message);
  return i < 0 ? -1 : capture.Entries()[i].prio;
}

int g_poolA = 0;
int g_poolB = 0;

TEST(MemIntfWithoutPool, StartWithoutLibraryLeavesEveryBufferOnTheHeap) {
  MemIntf& mem = MemIntf::GetInstance();
  LogCapture capture;
  mem.initInter(&g_poolA);
  const int vendor = IndexOf(capture, "cant open /vendor/lib64/libpelk.mempool.so!");
  const int bare = IndexOf(capture, "cant open libpelk.mempool.so!");
  ASSERT_GE(vendor, 0);
  ASSERT_GT(bare, vendor);
  EXPECT_EQ(capture.Entries()[vendor].prio, 5);
  EXPECT_EQ(capture.Entries()[bare].prio, 6);
  EXPECT_EQ(IndexOf(capture, "init success"), -1);

  capture.Clear();
  MemBuf first = Scribbled();
  MemBuf second = Scribbled();
  EXPECT_EQ(mem.memAlloc(100, &first, kTag), first.ptr);
  EXPECT_EQ(mem.memAlloc(7, &second, kTag), second.ptr);
  ExpectHeapBuffer(first, 100);
  ExpectHeapBuffer(second, 7);
  EXPECT_EQ(capture.Count("MemIntf is not inited, try to use native malloc"), 2u);
  EXPECT_EQ(PrioOf(capture, "MemIntf is not inited, try to use native malloc"), 5);

  mem.memFree(first.ptr);
  mem.memFree(second.ptr);
  EXPECT_EQ(capture.Count("MemIntf is not inited, try to use native free"), 2u);
  EXPECT_EQ(PrioOf(capture, "MemIntf is not inited, try to use native free"), 5);
}

TEST(MemIntfWithoutPool, StopWithoutStartIsRefused) {
  MemIntf& mem = MemIntf::GetInstance();
  LogCapture capture;
  mem.deinitInter();
  ASSERT_EQ(capture.Entries().size(), 1u);
  EXPECT_EQ(capture.Messages()[0], "MemIntf is not inited!");
  EXPECT_EQ(capture.Entries()[0].prio, 5);

  MemBuf buf = Scribbled();
  mem.memAlloc(16, &buf, kTag);
  ExpectHeapBuffer(buf, 16);
  mem.memFree(buf.ptr);
}

TEST(MemIntfWorkingPool, StartedInterfaceServesPoolBuffers) {
  MemIntf& mem = MemIntf::GetInstance();
  LogCapture capture;
  mem.initInter(&g_poolA);
  EXPECT_EQ(PrioOf(capture, "cant open /vendor/lib64/libpelk.mempool.so!"), 5);
  EXPECT_EQ(IndexOf(capture, "cant open libpelk.mempool.so!"), -1);
  EXPECT_EQ(PrioOf(capture, "init success"), 4);
  ASSERT_EQ(capture.Count("m_mempoolHandle: " + PointerText(&g_poolA) + ", m_allocFunc: "), 1u);
  EXPECT_EQ(capture.Find("m_mempoolHandle: ")[0].prio, 3);

  capture.Clear();
  MemBuf buf = Scribbled();
  void* ptr = mem.memAlloc(1000, &buf, kTag);
  ASSERT_NE(ptr, nullptr);
  EXPECT_EQ(ptr, buf.ptr);
  EXPECT_NE(buf.fd, -1);
  std::memset(ptr, 0xA5, 1000);
  const std::string success = "alloc success: size: 1000, fd: " + std::to_string(buf.fd) +
                              ", realsize: " + std::to_string(buf.realSize);
  EXPECT_EQ(PrioOf(capture, success), 3);
  EXPECT_EQ(capture.Count("m_allocFunc: "), 1u);
  EXPECT_EQ(capture.Count("native"), 0u);

  std::optional<MemPoolFixtureStats> stats = PoolStats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->outstanding, 1);
  EXPECT_EQ(stats->lastPool, &g_poolA);
  EXPECT_STREQ(stats->lastOwner, "dref_algo");
  EXPECT_STREQ(stats->lastTag, kTag);
  EXPECT_EQ(stats->lastFlags, 0);

  mem.memFree(ptr);
  EXPECT_EQ(PrioOf(capture, "free success: ptr: " + PointerText(ptr)), 3);
  stats = PoolStats();
  EXPECT_EQ(stats->outstanding, 0);
  EXPECT_EQ(stats->takenBack, 1);
  EXPECT_EQ(capture.Count("native"), 0u);
  mem.deinitInter();
}

TEST(MemIntfWorkingPool, SecondStartKeepsTheFirstHandle) {
  MemIntf& mem = MemIntf::GetInstance();
  mem.initInter(&g_poolA);
  LogCapture capture;
  mem.initInter(&g_poolB);
  EXPECT_EQ(PrioOf(capture, "already inited"), 4);
  EXPECT_EQ(IndexOf(capture, "init success"), -1);

  MemBuf buf = Scribbled();
  mem.memAlloc(64, &buf, kTag);
  EXPECT_EQ(PoolStats()->lastPool, &g_poolA);
  mem.memFree(buf.ptr);
  mem.deinitInter();
}

TEST(MemIntfWorkingPool, StartStopStartStopEndsStoppedWithTheLibraryClosed) {
  MemIntf& mem = MemIntf::GetInstance();
  for (int round = 0; round < 2; ++round) {
    mem.initInter(&g_poolA);
    EXPECT_TRUE(PoolLoaded()) << round;
    LogCapture capture;
    mem.deinitInter();
    ASSERT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "");  // the shut-down trace line
    EXPECT_EQ(capture.Entries()[0].prio, 4);
    EXPECT_FALSE(PoolLoaded()) << round;
  }

  LogCapture capture;
  MemBuf buf = Scribbled();
  mem.memAlloc(32, &buf, kTag);
  ExpectHeapBuffer(buf, 32);
  mem.memFree(buf.ptr);
  EXPECT_EQ(capture.Count("MemIntf is not inited, try to use native malloc"), 1u);
  EXPECT_EQ(capture.Count("MemIntf is not inited, try to use native free"), 1u);

  capture.Clear();
  mem.deinitInter();
  ASSERT_EQ(capture.Entries().size(), 1u);
  EXPECT_EQ(capture.Messages()[0], "MemIntf is already de-init.");
  EXPECT_EQ(capture.Entries()[0].prio, 4);
}

TEST(MemIntfWorkingPool, PoolBufferGivenBackAfterStopGoesToThePool) {
  MemIntf& mem = MemIntf::GetInstance();
  mem.initInter(&g_poolA);
  MemBuf poolBuf = Scribbled();
  mem.memAlloc(256, &poolBuf, kTag);
  ASSERT_NE(poolBuf.fd, -1);

  mem.deinitInter();
  // Another engine stopped the interface while this buffer was out: the library stays loaded.
  ASSERT_TRUE(PoolLoaded());
  EXPECT_EQ(PoolStats()->outstanding, 1);

  LogCapture capture;
  MemBuf heapBuf = Scribbled();
  mem.memAlloc(8, &heapBuf, kTag);
  ExpectHeapBuffer(heapBuf, 8);
  mem.memFree(heapBuf.ptr);  // refused by the still loaded pool, then freed
  EXPECT_TRUE(PoolLoaded());
  EXPECT_EQ(PoolStats()->refused, 1);
  EXPECT_EQ(capture.Count("MemIntf is not inited, try to use native free"), 1u);

  capture.Clear();
  mem.memFree(poolBuf.ptr);
  EXPECT_EQ(PrioOf(capture, "free success: ptr: " + PointerText(poolBuf.ptr)), 3);
  EXPECT_EQ(capture.Count("native"), 0u);
  EXPECT_FALSE(PoolLoaded());  // closed with the last buffer back

  capture.Clear();
  mem.deinitInter();
  EXPECT_EQ(IndexOf(capture, "MemIntf is already de-init."), 0);
}

TEST(MemIntfWorkingPool, RestartWhileBuffersAreOutResumesTheEarlierPool) {
  MemIntf& mem = MemIntf::GetInstance();
  mem.initInter(&g_poolA);
  MemBuf early = Scribbled();
  mem.memAlloc(128, &early, kTag);
  mem.deinitInter();

  LogCapture capture;
  mem.initInter(&g_poolB);
  const std::string keeping =
      "pool of the earlier start still in use, keeping m_mempoolHandle " + PointerText(&g_poolA);
  EXPECT_EQ(PrioOf(capture, keeping), 5);
  EXPECT_EQ(PrioOf(capture, "init success"), 4);

  MemBuf late = Scribbled();
  mem.memAlloc(128, &late, kTag);
  EXPECT_NE(late.fd, -1);
  EXPECT_EQ(PoolStats()->lastPool, &g_poolA);
  EXPECT_EQ(PoolStats()->outstanding, 2);

  mem.memFree(early.ptr);
  mem.memFree(late.ptr);
  EXPECT_EQ(capture.Count("free success: ptr: "), 2u);
  EXPECT_EQ(capture.Count("native"), 0u);
  EXPECT_EQ(PoolStats()->outstanding, 0);
  mem.deinitInter();
  EXPECT_FALSE(PoolLoaded());
}

// Frames of several engines take and give back buffers while another engine starts and stops
// the interface over and over: every pool buffer goes back to the pool (a pool buffer given to
// `free` aborts the process), and the library is closed once all is back.
TEST(MemIntfWorkingPool, FramesRacingStartsAndStopsNeverFreePoolBuffers) {
  void* keep = dlopen(kPoolLibName, RTLD_NOW);  // keeps the counters across the closes
  ASSERT_NE(keep, nullptr);
  MemIntf& mem = MemIntf::GetInstance();
  LogCapture quiet(MQ_LOG_ERROR);

  std::atomic<bool> stop{false};
  std::atomic<int> poolBuffers{0};
  std::vector<std::thread> frames;
  for (int t = 0; t < 4; ++t) {
    frames.emplace_back([&mem, &stop, &poolBuffers] {
      while (!stop.load()) {
        MemBuf a{};
        MemBuf b{};
        mem.memAlloc(64, &a, kTag);
        mem.memAlloc(32, &b, kTag);
        if (a.ptr != nullptr) std::memset(a.ptr, 1, 64);
        if (b.ptr != nullptr) std::memset(b.ptr, 2, 32);
        poolBuffers += (a.fd != -1) + (b.fd != -1);
        mem.memFree(b.ptr);
        mem.memFree(a.ptr);
      }
    });
  }
  // Some stops are followed at once by a start (resuming while buffers are out), others give
  // the frames time to bring everything back, so that the library is closed and opened again.
  for (int round = 0; round < 300; ++round) {
    mem.initInter(&g_poolA);
    std::this_thread::yield();
    mem.deinitInter();
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  mem.initInter(&g_poolA);
  while (poolBuffers.load() < 100) std::this_thread::yield();
  mem.deinitInter();
  stop = true;
  for (std::thread& frame : frames) frame.join();

  MemPoolFixtureStats stats{};
  reinterpret_cast<MemPoolFixtureGetStatsFunc>(dlsym(keep, "MemPoolFixtureGetStats"))(&stats);
  EXPECT_EQ(stats.outstanding, 0);
  EXPECT_EQ(stats.takenBack, poolBuffers.load());
  EXPECT_EQ(stats.allocs, poolBuffers.load());
  dlclose(keep);
  EXPECT_FALSE(PoolLoaded());
  EXPECT_TRUE(quiet.Entries().empty());
}

// The guard that the tests above rely on: a pool buffer handed to `free` ends the process.
// The thread sanitizer's allocator takes any pointer into one of its blocks without a word, so
// there the guard cannot work; its tests count the buffers that the pool took back instead.
TEST(MemIntfWorkingPool, PoolBufferGivenToFreeIsCaught) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's allocator does not check what `free` is given";
#endif
  EXPECT_DEATH(
      {
        MemIntf& mem = MemIntf::GetInstance();
        mem.initInter(&g_poolA);
        MemBuf buf{};
        mem.memAlloc(64, &buf, kTag);
        std::free(buf.ptr);
      },
      "");
}

// A start with a pool library that lacks the functions `missing` (in lookup order): one error
// line for each, in that order, none for the others, then "init failure"; the library is closed
// again and every buffer comes from the heap.
void ExpectIncompletePoolLeavesEveryBufferOnTheHeap(const std::vector<std::string>& missing) {
  MemIntf& mem = MemIntf::GetInstance();
  LogCapture capture;
  mem.initInter(&g_poolA);
  std::vector<std::string> failures;
  for (const std::string& message : capture.Messages()) {
    if (message.rfind("load ", 0) == 0) failures.push_back(message);
  }
  std::vector<std::string> expected;
  for (const std::string& name : missing) expected.push_back("load " + name + " failure");
  EXPECT_EQ(failures, expected);
  for (const std::string& line : expected) EXPECT_EQ(PrioOf(capture, line), 6) << line;
  const int failure = IndexOf(capture, "init failure");
  ASSERT_GE(failure, 0);
  EXPECT_GT(failure, IndexOf(capture, expected.back()));
  EXPECT_EQ(capture.Entries()[failure].prio, 4);
  EXPECT_EQ(IndexOf(capture, "init success"), -1);
  EXPECT_FALSE(PoolLoaded());

  MemBuf buf = Scribbled();
  mem.memAlloc(48, &buf, kTag);
  ExpectHeapBuffer(buf, 48);
  mem.memFree(buf.ptr);
  capture.Clear();
  mem.deinitInter();
  EXPECT_EQ(IndexOf(capture, "MemIntf is not inited!"), 0);
}

TEST(MemIntfNoCacheSyncPool, MissingCacheSyncLeavesEveryBufferOnTheHeap) {
  ExpectIncompletePoolLeavesEveryBufferOnTheHeap(
      {"MemPoolCpuCacheSyncStart", "MemPoolCpuCacheSyncEnd"});
}

TEST(MemIntfNoCacheSyncEndPool, MissingCacheSyncEndLeavesEveryBufferOnTheHeap) {
  ExpectIncompletePoolLeavesEveryBufferOnTheHeap({"MemPoolCpuCacheSyncEnd"});
}

// A start with a pool stand-in whose every allocation reports a failing status and leaves
// garbage in the record: the request is served from the heap (the record is overwritten, the
// garbage never used), and giving the buffer back is refused by the pool and ends in `free`.
void ExpectFailedAllocationIsServedFromTheHeap() {
  MemIntf& mem = MemIntf::GetInstance();
  mem.initInter(&g_poolA);
  LogCapture capture;
  MemBuf buf = Scribbled();
  void* ptr = mem.memAlloc(333, &buf, kTag);
  EXPECT_EQ(PrioOf(capture, "alloc buf from mempool failure! try to use native malloc"), 5);
  ASSERT_EQ(buf.fd, -1);  // before the buffer is written
  EXPECT_EQ(ptr, buf.ptr);
  ExpectHeapBuffer(buf, 333);
  EXPECT_EQ(capture.Count("alloc success"), 0u);
  EXPECT_EQ(PoolStats()->allocs, 1);

  capture.Clear();
  mem.memFree(ptr);  // the pool never handed it out
  EXPECT_EQ(PrioOf(capture, "free buffer from mempool failure, " + PointerText(ptr) +
                                ", try to use native free"),
            5);
  mem.deinitInter();
  EXPECT_FALSE(PoolLoaded());  // the failed request holds nothing open
}

TEST(MemIntfFailingPool, FailedAllocationIsServedFromTheHeap) {
  ExpectFailedAllocationIsServedFromTheHeap();
}

TEST(MemIntfRefusingPool, HeapBufferRefusedByStartedPoolIsFreed) {
  MemIntf& mem = MemIntf::GetInstance();
  MemBuf heapBuf = Scribbled();
  mem.memAlloc(40, &heapBuf, kTag);  // before the start: from the heap
  ExpectHeapBuffer(heapBuf, 40);
  mem.initInter(&g_poolA);

  LogCapture capture;
  mem.memFree(heapBuf.ptr);
  EXPECT_EQ(PrioOf(capture, "free buffer from mempool failure, " + PointerText(heapBuf.ptr) +
                                ", try to use native free"),
            5);
  EXPECT_EQ(PoolStats()->refused, 1);
  mem.deinitInter();
  EXPECT_FALSE(PoolLoaded());
}

// A pool that refuses its own buffers: each refused one is freed and no longer holds the library,
// so every stop closes it and forgets the handle, and the next start takes the new one.
TEST(MemIntfRefusingPool, RefusedPoolBufferLetsEveryStopCloseTheLibrary) {
  MemIntf& mem = MemIntf::GetInstance();
  for (int* pool : {&g_poolA, &g_poolB}) {
    SCOPED_TRACE(pool == &g_poolA ? "first start" : "second start");
    LogCapture capture;
    mem.initInter(pool);
    EXPECT_EQ(PrioOf(capture, "init success"), 4);
    EXPECT_EQ(capture.Count("pool of the earlier start still in use"), 0u);
    MemBuf buf = Scribbled();
    void* ptr = mem.memAlloc(96, &buf, kTag);
    ASSERT_NE(ptr, nullptr);
    EXPECT_NE(buf.fd, -1);
    EXPECT_EQ(PoolStats()->lastPool, pool);
    std::memset(ptr, 0xA5, 96);

    mem.memFree(ptr);
    EXPECT_EQ(PrioOf(capture, "free buffer from mempool failure, " + PointerText(ptr) +
                                  ", try to use native free"),
              5);
    EXPECT_EQ(PoolStats()->refused, 1);
    mem.deinitInter();
    EXPECT_FALSE(PoolLoaded());
  }
  LogCapture capture;
  mem.deinitInter();
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"MemIntf is already de-init."});
}

// Beyond the pool buffers that can be out at once, a request is served from the heap and the
// pool gets its buffer back at once; everything given back later goes where it came from.
TEST(MemIntfWorkingPool, RequestBeyondTheMostPoolBuffersOutIsServedFromTheHeap) {
  MemIntf& mem = MemIntf::GetInstance();
  mem.initInter(&g_poolA);
  std::vector<MemBuf> bufs(MemIntf::kMaxPoolBuffers + 1);
  LogCapture capture;
  for (MemBuf& buf : bufs) mem.memAlloc(16, &buf, kTag);
  for (size_t i = 0; i < MemIntf::kMaxPoolBuffers; ++i) EXPECT_NE(bufs[i].fd, -1) << i;
  ExpectHeapBuffer(bufs.back(), 16);
  EXPECT_EQ(PrioOf(capture, "too many buffers from mempool out, try to use native malloc"), 5);
  std::optional<MemPoolFixtureStats> stats = PoolStats();
  EXPECT_EQ(stats->outstanding, static_cast<int32_t>(MemIntf::kMaxPoolBuffers));
  EXPECT_EQ(stats->takenBack, 1);

  for (MemBuf& buf : bufs) mem.memFree(buf.ptr);
  stats = PoolStats();
  EXPECT_EQ(stats->outstanding, 0);
  EXPECT_EQ(stats->refused, 1);
  mem.deinitInter();
  EXPECT_FALSE(PoolLoaded());
}

TEST(MemIntfNoAllocPool, MissingAllocLeavesEveryBufferOnTheHeap) {
  ExpectIncompletePoolLeavesEveryBufferOnTheHeap({"MemPoolAlloc"});
}

TEST(MemIntfNoFreePool, MissingFreeLeavesEveryBufferOnTheHeap) {
  ExpectIncompletePoolLeavesEveryBufferOnTheHeap({"MemPoolFree"});
}

TEST(MemIntfNoCacheSyncStartPool, MissingCacheSyncStartLeavesEveryBufferOnTheHeap) {
  ExpectIncompletePoolLeavesEveryBufferOnTheHeap({"MemPoolCpuCacheSyncStart"});
}

// Only status 0 is success: a positive status is a failure like a negative one.
TEST(MemIntfPositiveStatusPool, PositiveStatusIsServedFromTheHeap) {
  ExpectFailedAllocationIsServedFromTheHeap();
}

// Stops racing starts on other threads, with nothing in between: every stop and start leaves the
// interface whole, so a start after them serves pool buffers and a stop closes the library.
TEST(MemIntfWorkingPool, StartsAndStopsRacingEachOtherLeaveTheInterfaceWhole) {
  MemIntf& mem = MemIntf::GetInstance();
  LogCapture quiet(MQ_LOG_ERROR);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mem] {
      for (int round = 0; round < 500; ++round) {
        mem.initInter(&g_poolA);
        mem.deinitInter();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(quiet.Entries().empty());

  mem.initInter(&g_poolA);
  MemBuf buf = Scribbled();
  void* ptr = mem.memAlloc(64, &buf, kTag);
  ASSERT_NE(ptr, nullptr);
  EXPECT_NE(buf.fd, -1);
  EXPECT_EQ(PoolStats()->outstanding, 1);
  mem.memFree(ptr);
  EXPECT_EQ(PoolStats()->outstanding, 0);
  mem.deinitInter();
  EXPECT_FALSE(PoolLoaded());
}

}  // namespace
