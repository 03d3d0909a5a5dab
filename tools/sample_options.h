// Command line of the sample runner.
#ifndef DREF_TOOLS_SAMPLE_OPTIONS_H_
#define DREF_TOOLS_SAMPLE_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sample_frames.h"

// Calendar date and time of the frames' meta record (month 1 to 12, full year).
struct SampleDateTime {
  int32_t year = 2026;
  int32_t month = 1;
  int32_t day = 1;
  int32_t hour = 12;
  int32_t minute = 0;
  int32_t second = 0;
};

struct SampleOptions {
  std::string platform = "MTK_sample";
  std::string configPath;  // default scene-decision configuration
  std::string updatePath;  // update configuration; empty: none
  std::string modelDir;    // model root directory (holds model/)
  std::string dumpDir;     // empty: none
  bool hasDumpMask = false;
  uint32_t dumpMask = 0;
  bool hasLogLevel = false;
  int32_t logLevel = 2;
  int32_t rotation = 0;
  SampleDateTime dateTime;
  double latitude = 39.9;
  bool isChina = true;
  std::string province = "Beijing";
  RawLayout layout;  // width, height, format and stride given by option; 0 where not given
  int32_t repeat = 1;
  std::vector<std::string> inputs;  // frame files or folders; empty: samplesDir
  std::string samplesDir;           // the bundled frames (not an option)
  bool help = false;
};

// Parses argv[1..argc-1] over `options`, which holds the defaults on entry: each option given
// replaces its field. Returns true on success (also for --help, which sets `help`); otherwise
// false with a one-line reason in `error`, `options` then partly updated.
bool ParseSampleOptions(int argc, const char* const argv[], SampleOptions* options,
                        std::string* error);

// The --help text, with the default values of `defaults`.
std::string SampleUsage(const SampleOptions& defaults);

// Local date and time now.
SampleDateTime CurrentDateTime();

#endif  // DREF_TOOLS_SAMPLE_OPTIONS_H_
