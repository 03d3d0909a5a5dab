#include "quenor_rec_intf.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include "export_guard.h"
#include "log_capture.h"
#include "quenor_rec_peer.h"
#include "quenor_rec_registry.h"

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
  LogCapture quiet(MQ_LOG_INFO);
  QuenorVersion v = GetQuenorVersion();
  EXPECT_TRUE(quiet.Entries().empty());
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);
  EXPECT_EQ(v.patch, 12);
  EXPECT_EQ(v.reserved0, 0);
  EXPECT_STREQ(v.versionStr, "libdref_v1.0.12");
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
  EXPECT_EQ(RunExported("f", [](const char*) -> int { throw 3; }), -1);
}

}  // namespace
