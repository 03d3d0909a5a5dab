#include "utils/pkimage_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "log_capture.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(CheckAndCreateFileDir, ExistingDirectoryLogsNothing) {
  TempDir dir;
  LogCapture capture;
  CheckAndCreateFileDir((dir.path() / "frame.yuv").string());
  EXPECT_TRUE(capture.Entries().empty());
}

TEST(CheckAndCreateFileDir, CreatesMissingLevelsOnce) {
  TempDir dir;
  LogCapture capture;
  const std::string file = (dir.path() / "a" / "b" / "frame.yuv").string();
  CheckAndCreateFileDir(file);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(capture.Entries().size(), 1u);
  EXPECT_EQ(capture.Messages()[0], "success to create directories:" + file);
  EXPECT_EQ(capture.Entries()[0].prio, 3);
}

TEST(CheckAndCreateFileDir, TrailingSlashCreatesTheDirectoryItself) {
  TempDir dir;
  LogCapture capture;
  CheckAndCreateFileDir((dir.path() / "x" / "y/").string());
  EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));
}

TEST(CheckAndCreateFileDir, FailuresAreWarnings) {
  TempDir dir;
  std::ofstream(dir.path() / "plain").put('x');
  const std::string cases[] = {"bare.yuv", (dir.path() / "plain" / "sub" / "f.yuv").string()};
  for (const std::string& file : cases) {
    LogCapture capture;
    CheckAndCreateFileDir(file);
    ASSERT_EQ(capture.Entries().size(), 1u) << file;
    EXPECT_EQ(capture.Messages()[0], "Failed to create directories:" + file);
    EXPECT_EQ(capture.Entries()[0].prio, 5);
  }
}

}  // namespace
