// Sample runner: drives libdref.so through its exported interface on camera frames, the bundled
// sample frames by default, and prints the styles the engine recommends for each.
#include <quenor_rec_intf.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sample_frames.h"
#include "sample_options.h"
#include "sample_report.h"

#ifndef DREF_SOURCE_DIR
#error "DREF_SOURCE_DIR must name the source tree that holds config/, model/ and samples/"
#endif

namespace fs = std::filesystem;

namespace {

// Exit status when the engine reports an error or gives no result. Bad options, paths or frames
// use the next code, so a calling script can tell the two apart.
constexpr int kExitEngineFailure = 1;
constexpr int kExitBadInput = 2;

// Paths start from the source tree fixed at build time, so the tool runs from any working
// directory without options. The options parsed in main are laid over these values.
SampleOptions DefaultOptions() {
  SampleOptions options;
  const std::string root = DREF_SOURCE_DIR;
  options.configPath = root + "/config/scene_decision_default.json";
  options.modelDir = root;
  options.samplesDir = root + "/samples";
  options.dateTime = CurrentDateTime();
  return options;
}

// Returns the exit code so that a check can report and leave in one statement.
int BadInput(const std::string& message) {
  std::fprintf(stderr, "dref_sample: %s\n", message.c_str());
  return kExitBadInput;
}

// The province pointer refers to the string inside the options, so these must outlive the returned
// record. The year is passed just as PrintHeader shows it, with no offset of 1900.
MetaInfo MakeMeta(const SampleOptions& options) {
  MetaInfo meta;
  std::memset(&meta, 0, sizeof(meta));
  meta.latitude = options.latitude;
  meta.dateTime.tm_year = options.dateTime.year;
  meta.dateTime.tm_mon = options.dateTime.month;  // the engine counts months 1 to 12
  meta.dateTime.tm_mday = options.dateTime.day;
  meta.dateTime.tm_hour = options.dateTime.hour;
  meta.dateTime.tm_min = options.dateTime.minute;
  meta.dateTime.tm_sec = options.dateTime.second;
  meta.isChina = options.isChina;
  meta.province = options.province.c_str();
  meta.rotationAngle = options.rotation;
  return meta;
}

// Owns one engine handle; destroys it on every way out.
class Engine {
 public:
  Engine() = default;
  ~Engine() {
    // The handle is null if creation gave none or if Destroy() has already run; the test prevents
    // a second destruction.
    if (m_handle != nullptr) QuenorRecDestroy(m_handle);
  }
  // A copy would hold the same handle and destroy it twice.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  // For the creating call to fill in. Use it only while no handle is held, since overwriting one
  // would lose the engine it refers to.
  void** Out() { return &m_handle; }
  void* Get() const { return m_handle; }
  // Destroys the engine now; the result of QuenorRecDestroy.
  int Destroy() {
    const int ret = QuenorRecDestroy(m_handle);
    m_handle = nullptr;
    return ret;
  }

 private:
  void* m_handle = nullptr;
};

// Checks every path, reads every frame and prepares the dump directory before the engine is
// built, so that a bad input stops the run before any frame is processed.
int Prepare(const SampleOptions& options, std::vector<SampleFrame>* frames) {
  std::error_code ec;
  // Passing an error code keeps the file system calls from throwing; a path that cannot be
  // examined then counts as not found.
  if (!fs::is_regular_file(options.configPath, ec)) {
    return BadInput("configuration file not found: " + options.configPath);
  }
  // An empty update path is allowed and means that there is no update configuration.
  if (!options.updatePath.empty() && !fs::is_regular_file(options.updatePath, ec)) {
    return BadInput("update configuration file not found: " + options.updatePath);
  }
  if (!fs::is_directory(options.modelDir, ec)) {
    return BadInput("model directory not found: " + options.modelDir);
  }
  std::vector<std::string> files;
  std::string error;
  // Without inputs on the command line the samples directory stands in as the single input.
  const std::vector<std::string> inputs =
      options.inputs.empty() ? std::vector<std::string>{options.samplesDir} : options.inputs;
  if (!ListFrameFiles(inputs, &files, &error)) return BadInput(error);
  for (const std::string& file : files) {
    SampleFrame frame;
    if (!LoadFrame(file, options.layout, &frame, &error)) return BadInput(error);
    frames->push_back(std::move(frame));
  }
  if (!options.dumpDir.empty()) {
    fs::create_directories(options.dumpDir, ec);
    // The return value of the creating call is no use here, because it is also false for a
    // directory that already exists.
    if (ec || !fs::is_directory(options.dumpDir)) {
      return BadInput("cannot create dump directory " + options.dumpDir +
                      (ec ? ": " + ec.message() : std::string()));
    }
  }
  return 0;
}

void PrintHeader(const SampleOptions& options) {
  const QuenorVersion version = GetQuenorVersion();
  std::printf("%s (%d.%d.%d), built %s\n", version.versionStr, version.major, version.minor,
              version.patch, version.buildTime);
  std::printf("platform: %s\n", options.platform.c_str());
  std::printf("config:   %s\n", options.configPath.c_str());
  std::printf("update:   %s\n", options.updatePath.empty() ? "none" : options.updatePath.c_str());
  std::printf("models:   %s\n", options.modelDir.c_str());
  if (options.dumpDir.empty()) {
    std::printf("dump:     none\n");
  } else {
    std::printf("dump:     %s, mask %u\n", options.dumpDir.c_str(),
                options.hasDumpMask ? options.dumpMask : 0u);
  }
  const SampleDateTime& dt = options.dateTime;
  std::printf(
      "meta:     %04d-%02d-%02d %02d:%02d:%02d, latitude %.4g, China %s, province %s, "
      "rotation %d\n",
      dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, options.latitude,
      options.isChina ? "yes" : "no",
      options.province.empty() ? "(empty)" : options.province.c_str(), options.rotation);
  // Standard output may be buffered, so it is flushed before the library writes its own lines to
  // standard error.
  std::fflush(stdout);
}

int Run(const SampleOptions& options) {
  std::vector<SampleFrame> frames;
  if (const int ret = Prepare(options, &frames); ret != 0) return ret;
  // Set before the engine is created, so that the level already applies to the lines logged during
  // creation.
  if (options.hasLogLevel) SetQuenorRecLogLevel(options.logLevel);
  PrintHeader(options);

  Engine engine;
  // The one engine failure that ends the run at once, since the calls below need a handle.
  if (CreateQuenorRec(engine.Out(), options.platform.c_str()) != 0) {
    std::fprintf(stderr, "dref_sample: CreateQuenorRec failed\n");
    return kExitEngineFailure;
  }
  bool failed = false;
  // Holds pointers into the strings of the options, which live until Run returns. No update file
  // is passed as null, not as an empty text.
  const InitParam params{options.configPath.c_str(),
                         options.updatePath.empty() ? nullptr : options.updatePath.c_str(),
                         options.modelDir.c_str()};
  if (QuenorRecInit(engine.Get(), &params,
                    options.dumpDir.empty() ? nullptr : options.dumpDir.c_str(), nullptr) != 0) {
    std::fprintf(stderr, "dref_sample: QuenorRecInit failed\n");
    // The run goes on after a failure: the frames are still tried and the engine is still shut
    // down, but the exit status will report it.
    failed = true;
  }
  if (options.hasDumpMask && SetQuenorRecDumpMask(engine.Get(), options.dumpMask) != 0) {
    std::fprintf(stderr, "dref_sample: SetQuenorRecDumpMask failed\n");
    failed = true;
  }

  const MetaInfo meta = MakeMeta(options);
  size_t withStyles = 0;
  size_t withContext = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SampleFrame& frame = frames[i];
    const PkImage image = FramePkImage(frame);
    std::printf("frame %zu/%zu: %s (%dx%d %s, stride %d)\n", i + 1, frames.size(),
                frame.name.c_str(), frame.width, frame.height, FrameFormatName(frame.format),
                frame.stride);
    std::fflush(stdout);  // before the library's log lines of this frame on standard error
    // Keeps the results of the first run for printing; further runs of the same frame only add to
    // the times.
    int32_t shown[3] = {kNoStyle, kNoStyle, kNoStyle};
    uint32_t shownContext = kNoContext;
    std::vector<double> timesMs;
    for (int32_t run = 0; run < options.repeat; ++run) {
      // Reset for each run, so that a call which writes nothing shows as no style instead of
      // repeating older values.
      int32_t results[3] = {kNoStyle, kNoStyle, kNoStyle};
      uint32_t context = kNoContext;
      // A steady clock does not jump when the system time is changed. Only the engine call lies
      // between the two readings, so loading and printing are not counted.
      const auto start = std::chrono::steady_clock::now();
      const int ret = QuenorRecProcess(engine.Get(), &image, &meta, results, &context);
      const auto end = std::chrono::steady_clock::now();
      timesMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      if (ret != 0) {
        std::fprintf(stderr, "dref_sample: QuenorRecProcess failed on %s\n", frame.name.c_str());
        failed = true;
      }
      if (run == 0) {
        std::memcpy(shown, results, sizeof(shown));
        shownContext = context;
      }
    }
    // One or two styles do not count as a full result. The context word is counted on its own, so
    // the two totals can differ.
    if (shown[0] != kNoStyle && shown[1] != kNoStyle && shown[2] != kNoStyle) ++withStyles;
    if (shownContext != kNoContext) ++withContext;
    std::printf("  styles:  %s\n", FormatStyles(shown).c_str());
    std::printf("  context: %s\n", FormatContext(shownContext).c_str());
    std::printf("  time:    %s\n", FormatTimes(ComputeTimeStats(timesMs)).c_str());
    std::fflush(stdout);
  }
  std::printf("%zu %s, %zu with three styles, %zu with a context word\n", frames.size(),
              frames.size() == 1 ? "frame" : "frames", withStyles, withContext);
  std::fflush(stdout);
  // The exported calls answer 0 also when the start-up failed; an engine that gave no frame a
  // result did not do the job.
  if (withContext == 0) {
    std::fprintf(stderr,
                 "dref_sample: the engine wrote no result for any frame; its log lines above "
                 "say why (--log-level 1 shows more)\n");
    failed = true;
  }

  // Shutdown comes before destruction, and both are tried even if something failed earlier.
  if (QuenorRecDeInit(engine.Get()) != 0) {
    std::fprintf(stderr, "dref_sample: QuenorRecDeInit failed\n");
    failed = true;
  }
  // Destroyed explicitly because the destructor would drop the result, which has to reach the exit
  // status.
  if (engine.Destroy() != 0) {
    std::fprintf(stderr, "dref_sample: QuenorRecDestroy failed\n");
    failed = true;
  }
  return failed ? kExitEngineFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
  SampleOptions options = DefaultOptions();
  // Copied before parsing, so that the help text shows the real defaults even when other options
  // were given along with it.
  const SampleOptions defaults = options;
  std::string error;
  if (!ParseSampleOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "dref_sample: %s\nTry 'dref_sample --help' for the options.\n",
                 error.c_str());
    return kExitBadInput;
  }
  // Help is answered before any path is checked, so it works without a configuration, models or
  // frames.
  if (options.help) {
    std::fputs(SampleUsage(defaults).c_str(), stdout);
    return 0;
  }
  return Run(options);
}
