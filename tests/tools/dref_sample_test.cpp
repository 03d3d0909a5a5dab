// The sample runner run as a program, the way a person runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "write_file.h"

namespace {

// What one run of the program left behind: RunSample fills it and the tests below compare it. An
// exitCode of -1 means that there was no normal exit to read a code from.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Makes `text` one literal word for the shell. Inside single quotes only the quote itself is
// special, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reads the bytes unchanged; a file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the runner with `args` from the folder `dir`, capturing both output streams. In a cross
// build the runner goes through the build's emulator (DREF_SAMPLE_LAUNCHER, empty natively).
RunResult RunSample(const TempDir& dir, const std::vector<std::string>& args) {
  // The launcher goes in unquoted so that it may carry arguments of its own and vanish when empty.
  // The cd makes relative arguments such as "nowhere.json" resolve inside `dir`.
  std::string command =
      "cd " + Quote(dir.path().string()) + " && " + DREF_SAMPLE_LAUNCHER + Quote(DREF_SAMPLE_BIN);
  for (const std::string& arg : args) command += " " + Quote(arg);
  const auto out = dir.path() / "stdout.txt";
  const auto err = dir.path() / "stderr.txt";
  // Standard input is empty, so the run cannot wait for a keyboard. Both captures lie in `dir` and
  // are overwritten by the next run there, which is why they are read before returning.
  command += " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string());
  const int status = std::system(command.c_str());
  RunResult result;
  // system() gives a wait status, not an exit code: 2 has to be taken out with WEXITSTATUS, and
  // only after a normal exit.
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = ReadAll(out);
  result.err = ReadAll(err);
  return result;
}

TEST(DrefSample, HelpExplainsEveryOption) {
  TempDir dir;
  const RunResult run = RunSample(dir, {"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option :
       {"--platform", "--config", "--update", "--models", "--dump-dir", "--dump-mask",
        "--log-level", "--rotation", "--date", "--time", "--latitude", "--china", "--province",
        "--width", "--height", "--format", "--stride", "--repeat", "--help"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
  // The help text must also name the folder of bundled frames.
  EXPECT_NE(run.out.find(DREF_SAMPLES_DIR), std::string::npos) << run.out;
}

TEST(DrefSample, BadOptionEndsWithMessageAndNonZeroExit) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--nope"}, "dref_sample: unknown option --nope"},
      {{"--rotation", "left"}, "dref_sample: bad value 'left' for --rotation"},
      {{"--log-level", "9"}, "dref_sample: bad value '9' for --log-level"},
      {{"--repeat"}, "dref_sample: option --repeat needs a value"},
      {{"--dump-mask", "7"}, "dref_sample: --dump-mask needs --dump-dir"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult run = RunSample(dir, c.args);
    EXPECT_EQ(run.exitCode, 2) << c.args[0];
    // rfind with position 0 can match only at the start, so this is a prefix test: the message has
    // to come first, and more text may follow it.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    // Nothing on standard output shows that the run ended before it reported any work.
    EXPECT_EQ(run.out, "") << c.args[0];
  }
}

TEST(DrefSample, BadFrameFileEndsBeforeAnyFrame) {
  TempDir dir;
  // A 4x4 NV12 frame takes 16 luma bytes and 8 chroma bytes, 24 in all, so 10 bytes are too few.
  const std::string shortRaw = WriteFile(dir.path(), "short_4x4.nv12", std::string(10, '\0'));
  const std::string broken = WriteFile(dir.path(), "broken.jpg", "no jpeg");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{shortRaw},
       "dref_sample: raw frame " + shortRaw + " has 10 bytes; 4x4 nv12 with stride 4 needs 24\n"},
      {{broken}, "dref_sample: cannot decode image " + broken},
      {{"missing.png"}, "dref_sample: frame file not found: missing.png\n"},
      {{"--config", "nowhere.json"}, "dref_sample: configuration file not found: nowhere.json\n"},
      {{"--models", "no_models"}, "dref_sample: model directory not found: no_models\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunSample(dir, c.args);
    EXPECT_EQ(run.exitCode, 2) << c.args[0];
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(run.out.find("frame 1/"), std::string::npos) << run.out;
  }
}

TEST(DrefSample, DumpDirectoryIsCreated) {
  TempDir dir;
  // Neither "dumps" nor "run1" exists yet, so the runner has to create the parent folder too.
  const auto dumpDir = dir.path() / "dumps" / "run1";
  const RunResult run = RunSample(dir, {"--dump-dir", dumpDir.string(), "--dump-mask", "0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::filesystem::is_directory(dumpDir));
  EXPECT_NE(run.out.find("dump:     " + dumpDir.string() + ", mask 0\n"), std::string::npos)
      << run.out;
}

TEST(DrefSample, EngineThatDoesNotStartEndsWithNonZeroExit) {
  TempDir dir;
  const std::string badConfig = WriteFile(dir.path(), "bad.json", "{bad");
  const struct {
    std::vector<std::string> args;
  } cases[] = {{{"--config", badConfig}}, {{"--platform", "QCOM"}}};
  for (const auto& c : cases) {
    const RunResult run = RunSample(dir, c.args);
    // Exit code 1 stands for an engine that gave no results, apart from the 2 expected for bad
    // options and files.
    EXPECT_EQ(run.exitCode, 1) << c.args[1];
    EXPECT_NE(run.err.find("the engine wrote no result for any frame"), std::string::npos)
        << run.err;
  }
}

// The main job: every bundled frame goes through the engine and gets three styles.
TEST(DrefSample, EveryBundledFrameGetsThreeStyles) {
  // Counted from the folder itself, so adding a sample needs no change here. Other files are
  // skipped, and the extensions are compared in lower case only.
  size_t bundled = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DREF_SAMPLES_DIR)) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".png" || ext == ".jpg" || ext == ".nv12" || ext == ".nv21") ++bundled;
  }
  ASSERT_GT(bundled, 0u);

  TempDir dir;
  const RunResult run = RunSample(dir, {});
  EXPECT_EQ(run.exitCode, 0) << run.err;

  // Groups 1 and 2 are the frame's number and the total, both checked in the loop below.
  static const std::regex kFrame(R"(^frame (\d+)/(\d+): .+$)");
  static const std::regex kStyles(R"(^  styles:  (\d+) [a-z_]+, (\d+) [a-z_]+, (\d+) [a-z_]+$)");
  static const std::regex kContext(R"(^  context: 0x[0-9a-f]{8} \(.+; (portrait|not portrait)\)$)");
  std::istringstream lines(run.out);
  std::string line;
  size_t frames = 0;
  size_t withStyles = 0;
  size_t withContext = 0;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, match, kFrame)) {
      ++frames;
      // `frames` was just raised, so the numbers must run 1, 2, 3 without a gap or repeat.
      EXPECT_EQ(std::stoul(match[1].str()), frames) << line;
      EXPECT_EQ(std::stoul(match[2].str()), bundled) << line;
    } else if (line.rfind("  styles:", 0) == 0) {
      if (std::regex_match(line, kStyles)) {
        ++withStyles;
      } else {
        // A styles line of another shape, for example with two styles, is reported with its frame
        // here instead of only lowering the final count.
        ADD_FAILURE() << "frame " << frames << " without three styles: " << line;
      }
    } else if (line.rfind("  context:", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, kContext)) << "frame " << frames << ": " << line;
      ++withContext;
    }
  }
  // The loop checks only lines that are present; these totals catch frames whose lines are missing
  // altogether.
  EXPECT_EQ(frames, bundled) << run.out;
  EXPECT_EQ(withStyles, bundled) << run.out << run.err;
  EXPECT_EQ(withContext, bundled) << run.out;
}

}  // namespace
