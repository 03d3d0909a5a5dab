#include "quenor_rec_intf.h"

#include <android/log_sink.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "export_guard.h"
#include "log_capture.h"
#include "quenor_rec_peer.h"
#include "quenor_rec_registry.h"

// Allocation control of this test program, through the replaceable global operator new and
// delete. They are not inlined, so that the compiler does not pair their malloc and free with
// the new and delete expressions of the code it would inline them into.
namespace {

// 0: allocations do not fail; n > 0: the n-th counted allocation from now on throws.
std::atomic<int> g_allocsBeforeFailure{0};
// Allocations of this thread are not counted while set.
thread_local bool t_uncounted = false;

}  // namespace

// The load keeps an idle counter at 0, and fetch_sub returns the old value, so just the allocation
// that moves it from 1 to 0 throws. With n = 2 the first allocation sees 2 and succeeds, the
// second sees 1 and throws, and later ones see 0 and succeed, which lets the error handling
// allocate again.
__attribute__((noinline)) void* operator new(size_t size) {
  if (!t_uncounted && g_allocsBeforeFailure.load(std::memory_order_relaxed) > 0 &&
      g_allocsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 1) {
    throw std::bad_alloc();
  }
  // operator new must return a non-null pointer even for size 0, while malloc(0) may return null,
  // which the next line would take for exhausted memory.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

void* NewEngine(const char* platform = "SM8650") {
  void* handle = nullptr;
  EXPECT_EQ(CreateQuenorRec(&handle, platform), 0);
  EXPECT_NE(handle, nullptr);
  return handle;
}

// Every exported function that takes a handle, called with `handle` and sound other arguments.
std::vector<std::pair<std::string, std::function<int(void*)>>> HandleCalls() {
  static InitParam params{"d.json", "u.json", "/models"};
  static PkImage image{};
  static MetaInfo meta{};
  static int32_t results[3];
  static uint32_t cot;
  return {
      {"QuenorRecInit", [](void* h) { return QuenorRecInit(h, &params, "/tmp", nullptr); }},
      {"QuenorRecProcess",
       [](void* h) { return QuenorRecProcess(h, &image, &meta, results, &cot); }},
      {"QuenorRecDeInit", [](void* h) { return QuenorRecDeInit(h); }},
      {"SetQuenorRecDumpMask", [](void* h) { return SetQuenorRecDumpMask(h, 1); }},
      {"QuenorRecDestroy", [](void* h) { return QuenorRecDestroy(h); }},
  };
}

void ExpectRefusedByEveryFunction(void* handle) {
  for (const auto& [name, call] : HandleCalls()) {
    LogCapture capture;
    EXPECT_EQ(call(handle), -1) << name;
    const auto lines = capture.Find("invalid input handle, handle: " + PointerText(handle) + "!");
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_EQ(lines[0].prio, 6) << name;
    EXPECT_EQ(lines[0].file(), "quenor_rec_intf.cpp") << name;
    EXPECT_NE(lines[0].text.find(" " + name + "() "), std::string::npos) << lines[0].text;
    EXPECT_EQ(capture.Entries().size(), 1u) << name;
  }
}

TEST(Registry, DistinctHandlesAndIndependentLifetimes) {
  void* first = NewEngine();
  void* second = NewEngine();
  EXPECT_NE(first, second);
  EXPECT_TRUE(IsValidHandle(first));
  EXPECT_TRUE(IsValidHandle(second));
  EXPECT_EQ(QuenorRecDestroy(first), 0);
  EXPECT_FALSE(IsValidHandle(first));
  EXPECT_TRUE(IsValidHandle(second));
  EXPECT_EQ(SetQuenorRecDumpMask(second, 0), 0);
  EXPECT_EQ(QuenorRecDestroy(second), 0);
}

TEST(Registry, NullStaleAndForeignHandlesAreRefused) {
  ExpectRefusedByEveryFunction(nullptr);
  int foreign = 0;
  ExpectRefusedByEveryFunction(&foreign);
  void* stale = NewEngine();
  ASSERT_EQ(QuenorRecDestroy(stale), 0);
  // No engine is created in between, so the old address cannot have become a live handle again.
  ExpectRefusedByEveryFunction(stale);
}

TEST(Registry, DestroyTwice) {
  void* handle = NewEngine();
  EXPECT_EQ(QuenorRecDestroy(handle), 0);
  LogCapture capture;
  EXPECT_EQ(QuenorRecDestroy(handle), -1);
  EXPECT_TRUE(capture.Contains("invalid input handle, handle: " + PointerText(handle) + "!"));
}

TEST(Registry, CreateRefusesNullArguments) {
  LogCapture capture;
  void* handle = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CreateQuenorRec(nullptr, "SM"), -1);
  EXPECT_EQ(CreateQuenorRec(&handle, nullptr), -1);
  EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(capture.Count("invalid input parameters"), 2u);
}

TEST(Registry, CreationLogsPlatformAndDestructionOfUnstartedEngine) {
  LogCapture capture;
  void* handle = NewEngine("MTK6985");
  ASSERT_FALSE(capture.Entries().empty());
  EXPECT_EQ(capture.Entries()[0].file(), "quenor_rec.cpp");
  EXPECT_EQ(capture.Messages()[0], "Platform: MTK6985");
  EXPECT_NE(capture.Entries()[0].text.find(" QuenorRec() "), std::string::npos);
  capture.Clear();
  EXPECT_EQ(QuenorRecDestroy(handle), 0);
  const auto entries = capture.Entries();
  // The destructor writes its own line with an empty message, then the deinitialization reports at
  // error priority that there was nothing to undo, as Init was not called.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].text.find(" ~QuenorRec() "), std::string::npos);
  EXPECT_EQ(capture.Messages()[0], "");
  EXPECT_EQ(capture.Messages()[1], "not inited, no need deinit!");
  EXPECT_EQ(entries[1].prio, 6);
}

// The meminfo line of `func` is written once, after the engine's own lines.
void ExpectMemInfoLast(const LogCapture& capture, const std::string& func) {
  const std::vector<LogEntry> lines =
      capture.Find("meminfo: before total: 0, ater total: 0, delta: 0");
  ASSERT_EQ(lines.size(), 1u) << func;
  EXPECT_EQ(capture.Entries().back().text, lines[0].text) << func;
  EXPECT_EQ(lines[0].prio, 3) << func;
  EXPECT_EQ(lines[0].file(), "quenor_rec_intf.cpp") << func;
  EXPECT_NE(lines[0].text.find(" " + func + "() "), std::string::npos) << lines[0].text;
}

TEST(ExportedInterface, UnstartedEngineRefusesFramesAndKeepsResults) {
  void* handle = NewEngine();
  LogCapture capture;
  InitParam params{"missing.json", nullptr, nullptr};
  // Init returns 0 although the engine cannot start from this configuration: the code says that
  // the call went through, and the refusal of the next frame shows that the engine is not started.
  EXPECT_EQ(QuenorRecInit(handle, &params, nullptr, nullptr), 0);
  ExpectMemInfoLast(capture, "QuenorRecInit");
  capture.Clear();
  PkImage image{};
  MetaInfo meta{};
  int32_t results[3] = {7, 8, 9};
  uint32_t cot = 42;
  EXPECT_EQ(QuenorRecProcess(handle, &image, &meta, results, &cot), 0);
  EXPECT_EQ(capture.Count("not inited!"), 1u);
  EXPECT_EQ(capture.Find("not inited!")[0].prio, 6);
  ExpectMemInfoLast(capture, "QuenorRecProcess");
  EXPECT_EQ(results[0], 7);
  EXPECT_EQ(results[1], 8);
  EXPECT_EQ(results[2], 9);
  EXPECT_EQ(cot, 42u);
  capture.Clear();
  EXPECT_EQ(QuenorRecDeInit(handle), 0);
  EXPECT_EQ(capture.Count("not inited, no need deinit!"), 1u);
  ExpectMemInfoLast(capture, "QuenorRecDeInit");
  EXPECT_EQ(QuenorRecDestroy(handle), 0);
}

TEST(ExportedInterface, ProcessChecksItsArguments) {
  void* handle = NewEngine();
  PkImage image{};
  MetaInfo meta{};
  int32_t results[3] = {};
  LogCapture capture;
  EXPECT_EQ(QuenorRecProcess(handle, &image, nullptr, results, nullptr), -1);
  EXPECT_TRUE(capture.Contains("invalid input parameters, input: " + PointerText(&image) +
                               ", meta: " + PointerText(nullptr)));
  EXPECT_EQ(QuenorRecProcess(handle, nullptr, &meta, results, nullptr), -1);
  EXPECT_EQ(QuenorRecProcess(handle, &image, &meta, nullptr, nullptr), -1);
  EXPECT_EQ(capture.Count("invalid input parameters"), 3u);
  // The arguments are checked before the engine is entered, so neither its own refusal nor the
  // meminfo line appears.
  EXPECT_FALSE(capture.Contains("meminfo"));
  EXPECT_FALSE(capture.Contains("not inited!"));
  EXPECT_EQ(QuenorRecDestroy(handle), 0);
}

TEST(ExportedInterface, InitRefusesNullParams) {
  void* handle = NewEngine();
  LogCapture capture;
  EXPECT_EQ(QuenorRecInit(handle, nullptr, "/tmp", nullptr), -1);
  EXPECT_TRUE(capture.Contains("invalid input parameters"));
  EXPECT_FALSE(capture.Contains("meminfo"));
  EXPECT_EQ(QuenorRecDestroy(handle), 0);
}

TEST(ExportedInterface, VersionRecord) {
  // The version line is written at debug level: at info level the call is silent, and after the
  // switch below the same call writes one line.
  LogCapture quiet(MQ_LOG_INFO);
  QuenorVersion v = GetQuenorVersion();
  EXPECT_TRUE(quiet.Entries().empty());
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.patch, 12);
  EXPECT_EQ(v.reserved0, 0);
  EXPECT_STREQ(v.versionStr, "libdref_v1.0.12");
  // The form of the compiler's __DATE__ and __TIME__ joined by a space. __DATE__ pads a day below
  // 10 with a space, so the first character of the day may be a space as well as a digit.
  EXPECT_TRUE(std::regex_match(v.buildTime,
                               std::regex(R"([A-Z][a-z]{2} [ 123]\d \d{4} \d{2}:\d{2}:\d{2})")))
      << v.buildTime;
  SetMqLogLevel(MQ_LOG_DEBUG);
  v = GetQuenorVersion();
  ASSERT_EQ(quiet.Entries().size(), 1u);
  EXPECT_EQ(quiet.Messages()[0], std::string("libdref_v1.0.12: ") + v.buildTime);
  EXPECT_NE(quiet.Entries()[0].text.find(" GetQuenorVersion() "), std::string::npos);
}

TEST(ExportedInterface, SetQuenorRecLogLevel) {
  const struct {
    int level;
    int levelAfter;
  } cases[] = {{0, 0}, {7, 0}, {-1, 0}, {4, 4}, {5, 4}, {2, 2}};
  // The rows depend on their order: a level outside the range returns 0 as well but keeps the
  // level of the row before. So 7 and -1 leave 0 in place, and 5 leaves 4.
  for (const auto& c : cases) {
    EXPECT_EQ(SetQuenorRecLogLevel(c.level), 0) << c.level;
    EXPECT_EQ(GetMqLogLevel(), c.levelAfter) << c.level;
  }
  EXPECT_EQ(SetMqLogLevel(7), -1);
}

TEST(ExportedInterface, ExceptionsBecomeMinusOne) {
  LogCapture capture;
  const int result =
      RunExported("QuenorRecProcess", [](const char*) -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(result, -1);
  ASSERT_EQ(capture.Entries().size(), 1u);
  EXPECT_EQ(capture.Entries()[0].prio, 6);
  EXPECT_EQ(capture.Entries()[0].file(), "quenor_rec_intf.cpp");
  EXPECT_NE(capture.Entries()[0].text.find("QuenorRecProcess() "), std::string::npos);
  EXPECT_NE(capture.Entries()[0].text.find("boom"), std::string::npos);
  // A thrown int has no what() and does not derive from std::exception, so it takes a handler for
  // everything to turn it into -1.
  EXPECT_EQ(RunExported("f", [](const char*) -> int { throw 3; }), -1);
}

// The messages of every line written while alive, at every level; its own allocations are not
// counted by the allocation control.
class UncountedLines {
 public:
  // The reserve comes before the sink is set, and the old level is read before it is raised to
  // verbose, so that the destructor can put it back.
  UncountedLines() : m_savedLevel(GetMqLogLevel()) {
    m_messages.reserve(16);
    SetMqLogLevel(MQ_LOG_VERBOSE);
    AndroidLogSetSink(&UncountedLines::Receive, this);
  }
  ~UncountedLines() {
    AndroidLogSetSink(nullptr, nullptr);
    SetMqLogLevel(m_savedLevel);
  }
  const std::vector<std::string>& messages() const { return m_messages; }

 private:
  static void Receive(void* context, int, const char*, const char* text) {
    // Set before the first string is built: otherwise recording a line would use up the count, and
    // the chosen failure could hit the recorder instead of the creation.
    t_uncounted = true;
    const std::string line = text;
    // Drops everything through the function name, so "... QuenorRec() Platform: X" is kept as
    // "Platform: X"; a line without "() " is kept whole.
    const auto end = line.find("() ");
    static_cast<UncountedLines*>(context)->m_messages.push_back(
        end == std::string::npos ? line : line.substr(end + 3));
    t_uncounted = false;
  }

  int m_savedLevel;
  std::vector<std::string> m_messages;
};

// Each allocation of a creation fails in turn: the export returns -1, leaves the handle variable
// alone and writes only the exception line, none of a destroyed engine ("~QuenorRec" with its
// DeInit line); what was built is released (the leak checker of the sanitizer build sees to it).
TEST(Registry, FailedCreationLeavesNoEngineBehind) {
  constexpr int kPlenty = 1 << 20;
  void* handle = nullptr;
  // A trial run counts the allocations: the counter starts far above the number needed, so none
  // fails, and the amount it went down is the number. If 1048570 of 1048576 were left, there would
  // be 6 failures to try.
  g_allocsBeforeFailure = kPlenty;
  ASSERT_EQ(CreateQuenorRec(&handle, "SM8650"), 0);
  const int allocations = kPlenty - g_allocsBeforeFailure.exchange(0);
  ASSERT_EQ(QuenorRecDestroy(handle), 0);
  ASSERT_GT(allocations, 2);

  for (int n = 1; n <= allocations; ++n) {
    int untouched = 0;
    void* out = &untouched;
    int result = 0;
    std::vector<std::string> messages;
    {
      UncountedLines lines;
      g_allocsBeforeFailure = n;
      result = CreateQuenorRec(&out, "SM8650");
      g_allocsBeforeFailure = 0;
      messages = lines.messages();
    }
    EXPECT_EQ(result, -1) << "allocation " << n;
    EXPECT_EQ(out, &untouched) << "allocation " << n;
    EXPECT_EQ(messages, std::vector<std::string>{"exception caught: std::bad_alloc"})
        << "allocation " << n;
  }
  EXPECT_EQ(QuenorRecDestroy(NewEngine()), 0);
}

// Threads create and destroy engines while others call exported functions with live, destroyed
// and foreign handles: each call sees exactly the registry's answer for its handle.
TEST(Registry, ConcurrentCreationDestructionAndCalls) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 2000;
  constexpr size_t kLive = 16;
  LogCapture capture(MQ_LOG_ERROR);  // the refusals and the destroyed engines' DeInit lines

  std::vector<void*> live;
  for (size_t i = 0; i < kLive; ++i) live.push_back(NewEngine());
  void* dead = NewEngine();
  ASSERT_EQ(QuenorRecDestroy(dead), 0);
  int foreign = 0;

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        void* own = nullptr;
        bool ok = CreateQuenorRec(&own, "SM8650") == 0 && SetQuenorRecDumpMask(own, 0) == 0 &&
                  QuenorRecDestroy(own) == 0;
        ok = ok && SetQuenorRecDumpMask(own, 0) == -1;
        if (!ok) ++failures;
      }
    });
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        bool ok = true;
        for (void* handle : live) ok = ok && SetQuenorRecDumpMask(handle, 0) == 0;
        ok = ok && SetQuenorRecDumpMask(dead, 0) == -1 && QuenorRecDeInit(&foreign) == -1;
        if (!ok) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  const size_t refusals = capture.Count("invalid input handle, handle: ");
  const size_t deInits = capture.Count("not inited, no need deinit!");  // never started
  EXPECT_EQ(refusals, static_cast<size_t>(kThreads * kRounds * 3));
  EXPECT_EQ(deInits, static_cast<size_t>(kThreads * kRounds + 1));
  EXPECT_EQ(capture.Entries().size(), refusals + deInits);
  for (void* handle : live) EXPECT_EQ(QuenorRecDestroy(handle), 0);
}

// Engines destroyed and created again and again, where the heap hands a new engine the block of
// the one just destroyed: no handle comes twice, every call with a stale handle is refused, and
// the live engine is never reached through one.
TEST(Registry, StaleHandlesStayRefusedWhateverIsCreatedAfterThem) {
  constexpr int kCycles = 3000;
  std::set<void*> handed;
  void* live = NewEngine("MTK_live");
  handed.insert(live);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(QuenorRecDestroy(live), 0);
    void* const stale = live;
    live = NewEngine("MTK_live");
    ASSERT_TRUE(handed.insert(live).second) << "cycle " << cycle;
    QuenorRec* const engine = FindEngine(live);
    ASSERT_NE(engine, nullptr);

    LogCapture capture;
    for (const auto& [name, call] : HandleCalls()) {
      ASSERT_EQ(call(stale), -1) << name << ", cycle " << cycle;
    }
    // Only the refusals were logged: no engine ran any of the calls.
    ASSERT_EQ(capture.Count("invalid input handle, handle: " + PointerText(stale) + "!"),
              HandleCalls().size());
    ASSERT_EQ(capture.Entries().size(), HandleCalls().size());
    ASSERT_EQ(FindEngine(live), engine);
    ASSERT_FALSE(QuenorRecPeer::deinited(*engine));
    ASSERT_EQ(QuenorRecPeer::dumpPath(*engine), "");
    ASSERT_EQ(QuenorRecPeer::frameNum(*engine), 0);
  }
  for (void* handle : handed) EXPECT_EQ(IsValidHandle(handle), handle == live);
  EXPECT_EQ(QuenorRecDestroy(live), 0);
}

}  // namespace
