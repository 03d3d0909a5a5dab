/*
 * Turns the command line into a SampleOptions and writes the help text. ParseSampleOptions walks
 * the arguments and looks each option up in a table of handlers; a handler checks the value with
 * the small parsers, stores it, and returns either "" or a phrase saying what was expected, which
 * becomes the error message. Options not given keep what the caller put in the struct, and
 * SampleUsage prints such a struct's values as the defaults. CurrentDateTime supplies the local
 * clock in the same form that --date and --time fill.
 */
#include "sample_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>

namespace {

// Whole `text` as a decimal integer in [lo, hi] (a leading "0x" reads hexadecimal when `hex`).
bool ParseInt(const std::string& text, int64_t lo, int64_t hi, int64_t* value, bool hex = false) {
  // std::from_chars takes no leading blanks and no plus sign, and ignores the locale. A leading
  // zero does not mean octal: "010" is 10.
  const char* first = text.data();
  const char* last = text.data() + text.size();
  int base = 10;
  // std::from_chars does not accept a "0x" prefix even in base 16, so it is stepped over here. A
  // bare "0x" fails the length test, is read as decimal, stops at the 'x' and is refused.
  if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    first += 2;
    base = 16;
  }
  int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(first, last, parsed, base);
  // Overflow shows up in `ec`, and trailing characters leave `end` short of `last`, so "12a" is
  // refused rather than read as 12. `value` is written only after all the checks, so a failure
  // leaves it alone.
  if (ec != std::errc() || end != last || first == last) return false;
  if (parsed < lo || parsed > hi) return false;
  *value = parsed;
  return true;
}

// Accepts what strtod does, including exponents, as long as the whole text is used up.
bool ParseDouble(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // strtod also reads "nan" and "inf". NaN has to be stopped here, because it compares false with
  // both bounds and would slip through a range test such as the one for --latitude.
  if (end != text.c_str() + text.size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DaysInMonth(int64_t year, int64_t month) {
  static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must lie in 1 to 12, as it indexes the table unchecked; ParseDate makes sure of that
  // before calling.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD", a real calendar day of the years 1900 to 9999.
bool ParseDate(const std::string& text, SampleDateTime* dt) {
  // The exact length comes first, so the fixed positions used here and in the substr calls below
  // exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  // The order matters: || stops at the first failure, so DaysInMonth sees only a checked year and
  // month. For 2023-02-29 the upper limit is 28 and the day is refused; for 2024-02-29 it is 29.
  if (!ParseInt(text.substr(0, 4), 1900, 9999, &year) ||
      !ParseInt(text.substr(5, 2), 1, 12, &month) ||
      !ParseInt(text.substr(8, 2), 1, DaysInMonth(year, month), &day)) {
    return false;
  }
  // Only the date fields are written, and only once all three are valid, so --date leaves the time
  // of day as it was.
  dt->year = static_cast<int32_t>(year);
  dt->month = static_cast<int32_t>(month);
  dt->day = static_cast<int32_t>(day);
  return true;
}

// "HH:MM" or "HH:MM:SS" on a 24-hour clock.
bool ParseTime(const std::string& text, SampleDateTime* dt) {
  // The length is tested before any character is indexed, so text[5] is read only when there are
  // eight.
  if ((text.size() != 5 && text.size() != 8) || text[2] != ':' ||
      (text.size() == 8 && text[5] != ':')) {
    return false;
  }
  int64_t hour = 0;
  int64_t minute = 0;
  // Stays 0 for "HH:MM", so --time 12:30 means 12:30:00 and does not keep the seconds already in
  // `dt`.
  int64_t second = 0;
  if (!ParseInt(text.substr(0, 2), 0, 23, &hour) || !ParseInt(text.substr(3, 2), 0, 59, &minute) ||
      (text.size() == 8 && !ParseInt(text.substr(6, 2), 0, 59, &second))) {
    return false;
  }
  dt->hour = static_cast<int32_t>(hour);
  dt->minute = static_cast<int32_t>(minute);
  dt->second = static_cast<int32_t>(second);
  return true;
}

// The words are matched exactly, so "Yes" or "TRUE" is refused. `value` is untouched in that case.
bool ParseYesNo(const std::string& text, bool* value) {
  if (text == "yes" || text == "1" || text == "true") {
    *value = true;
    return true;
  }
  if (text == "no" || text == "0" || text == "false") {
    *value = false;
    return true;
  }
  return false;
}

// A handler takes the option's value and returns the reason it was refused, or "" when taken.
using OptionHandler = std::function<std::string(const std::string& value, SampleOptions* o)>;

// Gives the handlers their return convention: "" after storing, otherwise `expected` as it was
// passed in. The limits must fit int32_t, since the cast is not checked again.
std::string IntOption(const std::string& value, int64_t lo, int64_t hi, int32_t* field,
                      const std::string& expected) {
  int64_t parsed = 0;
  if (!ParseInt(value, lo, hi, &parsed)) return expected;
  *field = static_cast<int32_t>(parsed);
  return "";
}

const std::map<std::string, OptionHandler>& OptionHandlers() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid. The keys are full option names, dashes included; abbreviations are not recognised.
  static const std::map<std::string, OptionHandler> kHandlers = {
      {"--platform",
       [](const std::string& v, SampleOptions* o) {
         // Taken unchecked, even when empty, unlike the path options below.
         o->platform = v;
         return std::string();
       }},
      {"--config",
       [](const std::string& v, SampleOptions* o) {
         if (v.empty()) return std::string("a file path");
         o->configPath = v;
         return std::string();
       }},
      {"--update",
       [](const std::string& v, SampleOptions* o) {
         if (v.empty()) return std::string("a file path");
         o->updatePath = v;
         return std::string();
       }},
      {"--models",
       [](const std::string& v, SampleOptions* o) {
         if (v.empty()) return std::string("a folder path");
         o->modelDir = v;
         return std::string();
       }},
      {"--dump-dir",
       [](const std::string& v, SampleOptions* o) {
         if (v.empty()) return std::string("a folder path");
         o->dumpDir = v;
         return std::string();
       }},
      {"--dump-mask",
       [](const std::string& v, SampleOptions* o) {
         int64_t mask = 0;
         // The mask is the one option read with `hex` on, so "5" and "0x5" both give 5, which is
         // bits 1 and 4 together.
         if (!ParseInt(v, 0, 7, &mask, true)) return std::string("a mask from 0 to 7");
         o->dumpMask = static_cast<uint32_t>(mask);
         // Keeps a mask given as 0 apart from no mask at all.
         o->hasDumpMask = true;
         return std::string();
       }},
      {"--log-level",
       [](const std::string& v, SampleOptions* o) {
         // Set even when the level is refused, which does not matter as parsing then fails as a
         // whole.
         o->hasLogLevel = true;
         return IntOption(v, 0, 4, &o->logLevel, "a level from 0 to 4");
       }},
      {"--rotation",
       [](const std::string& v, SampleOptions* o) {
         // The angle is stored as given, without reducing it to a single turn: -90 stays -90 and
         // 450 stays 450.
         return IntOption(v, -36000, 36000, &o->rotation, "an angle in degrees, such as 90");
       }},
      {"--date",
       [](const std::string& v, SampleOptions* o) {
         // Shares `dateTime` with --time, but each writes its own fields, so the two can come in
         // either order.
         return ParseDate(v, &o->dateTime) ? std::string()
                                           : std::string("a calendar date YYYY-MM-DD");
       }},
      {"--time",
       [](const std::string& v, SampleOptions* o) {
         return ParseTime(v, &o->dateTime) ? std::string() : std::string("a time HH:MM[:SS]");
       }},
      {"--latitude",
       [](const std::string& v, SampleOptions* o) {
         double latitude = 0;
         if (!ParseDouble(v, &latitude) || latitude < -90 || latitude > 90) {
           return std::string("degrees from -90 to 90");
         }
         o->latitude = latitude;
         return std::string();
       }},
      {"--china",
       [](const std::string& v, SampleOptions* o) {
         return ParseYesNo(v, &o->isChina) ? std::string() : std::string("yes or no");
       }},
      {"--province",
       [](const std::string& v, SampleOptions* o) {
         o->province = v;
         return std::string();
       }},
      {"--width",
       [](const std::string& v, SampleOptions* o) {
         // Only the range is checked here. An odd width such as 241 passes and is refused when
         // LoadRawFrame checks the final layout; an image load does not look at this width.
         return IntOption(v, 2, 1 << 15, &o->layout.width, "an even width from 2 to 32768");
       }},
      {"--height",
       [](const std::string& v, SampleOptions* o) {
         return IntOption(v, 2, 1 << 15, &o->layout.height, "an even height from 2 to 32768");
       }},
      {"--stride",
       [](const std::string& v, SampleOptions* o) {
         // Whether the stride covers the width can be told only once the frame's width is known,
         // so the loaders check that.
         return IntOption(v, 2, 1 << 15, &o->layout.stride, "bytes per row from 2 to 32768");
       }},
      {"--format",
       [](const std::string& v, SampleOptions* o) {
         // The field is written before the test, so a bad name leaves it at 0; the parse fails
         // then anyway.
         o->layout.format = FrameFormatByName(v);
         return o->layout.format != 0 ? std::string() : std::string("nv12 or nv21");
       }},
      {"--repeat",
       [](const std::string& v, SampleOptions* o) {
         return IntOption(v, 1, 100000, &o->repeat, "a count from 1 to 100000");
       }},
  };
  return kHandlers;
}

}  // namespace

// Works from left to right and stops at the first error, by which time earlier options and inputs
// are already stored in `options`. An option given twice keeps its last value, while inputs add up
// in order.
bool ParseSampleOptions(int argc, const char* const argv[], SampleOptions* options,
                        std::string* error) {
  const auto& handlers = OptionHandlers();
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" and an empty argument count as inputs, as does everything after "--", which
    // allows file names that start with a dash.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options->inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // Returns success at once: later arguments are not looked at and the --dump-mask check is
      // skipped. The caller therefore has to test `help` before using the other options.
      options->help = true;
      return true;
    }
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits, so a value may hold more of them: "--config=a=b" gives "a=b".
    const size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      // Needed because the value itself may be empty: "--update=" passes "" to its handler, which
      // refuses it, and does not swallow the next argument.
      hasValue = true;
    }
    const auto handler = handlers.find(name);
    if (handler == handlers.end()) {
      *error = "unknown option " + name;
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        *error = "option " + name + " needs a value";
        return false;
      }
      // The next argument is taken even when it starts with a dash, so "--latitude -33.9" works.
      // It also means that "--config --help" sets the path to "--help". Advancing `i` keeps the
      // value from being read again as an argument.
      value = argv[++i];
    }
    const std::string expected = handler->second(value, options);
    if (!expected.empty()) {
      *error = "bad value '" + value + "' for " + name + ": expected " + expected;
      return false;
    }
  }
  // Waits until all options are read, so that --dump-dir may follow --dump-mask. A mask of 0 asks
  // for no dumps and needs no folder.
  if (options->hasDumpMask && options->dumpMask != 0 && options->dumpDir.empty()) {
    *error = "--dump-mask needs --dump-dir";
    return false;
  }
  return true;
}

SampleDateTime CurrentDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  SampleDateTime dt;
  // localtime_r fills a buffer of our own, not the shared one of localtime. If it fails, `dt`
  // keeps the initial values of SampleDateTime.
  if (localtime_r(&now, &local) != nullptr) {
    // std::tm counts years from 1900 and months from 0, so a tm_year of 124 and a tm_mon of 0 mean
    // January 2024.
    dt.year = local.tm_year + 1900;
    dt.month = local.tm_mon + 1;
    dt.day = local.tm_mday;
    dt.hour = local.tm_hour;
    dt.minute = local.tm_min;
    // tm_sec can be 60 in a leap second; capping it at 59 keeps to the range that ParseTime
    // accepts.
    dt.second = std::min(local.tm_sec, 59);
  }
  return dt;
}

// The values of `d` appear as the defaults, so it should be the struct as it stands before
// parsing; after parsing, the text would show the user's own values as defaults.
std::string SampleUsage(const SampleOptions& d) {
  char today[16];
  char now[16];
  // A date of the usual form takes 10 characters and the terminator, which fits in 16; snprintf
  // would cut longer text rather than overrun the buffer.
  std::snprintf(today, sizeof(today), "%04d-%02d-%02d", d.dateTime.year, d.dateTime.month,
                d.dateTime.day);
  std::snprintf(now, sizeof(now), "%02d:%02d:%02d", d.dateTime.hour, d.dateTime.minute,
                d.dateTime.second);
  std::ostringstream out;
  // Option names, ranges and the fixed defaults in this text are typed by hand and not taken from
  // OptionHandlers, so a change to a handler has to be repeated here. Only the values streamed
  // between the literals follow `d`.
  out << "Usage: dref_sample [OPTION]... [FRAME|FOLDER]...\n"
         "\n"
         "Runs libdref's engine on camera frames and prints, for each frame, the three\n"
         "effect styles it recommends (identifier and name), the context word decoded\n"
         "(classification classes and portrait flag) and the time the frame took.\n"
         "Without FRAME arguments it runs every frame of the bundled samples folder\n"
         "  "
      << d.samplesDir
      << "\n"
         "\n"
         "Frames:\n"
         "  FRAME          a raw NV12/NV21 file (.nv12, .nv21, .yuv) or an image (.png, .jpg,\n"
         "                 .jpeg), which is decoded and turned into NV12 (or --format)\n"
         "  FOLDER         every frame file in the folder, by name\n"
         "  Raw files hold the Y rows, then the interleaved chroma rows (UV for NV12, VU for\n"
         "  NV21), each row `stride` bytes. Their layout comes from the name\n"
         "  <name>_<W>x<H>[_s<STRIDE>].nv12 (or .nv21), for example night_240x208.nv21;\n"
         "  the options below win over the name. A .yuv file needs --format.\n"
         "  --width W      width of raw frames (even)\n"
         "  --height H     height of raw frames (even)\n"
         "  --format F     nv12 or nv21: layout of raw frames, and what images are turned\n"
         "                 into (default nv12)\n"
         "  --stride S     bytes per row of raw frames, and of the frames that images are\n"
         "                 turned into, at least the width (default: the width)\n"
         "\n"
         "Engine:\n"
         "  --platform NAME   platform name given at creation; one containing \"MTK\" or \"SM\"\n"
         "                    starts, unless the system property\n"
         "                    ro.pelk.product.platform names another (default "
      << d.platform
      << ")\n"
         "  --config FILE     default scene-decision configuration\n"
         "                    (default "
      << d.configPath
      << ")\n"
         "  --update FILE     update configuration, used when its version is newer\n"
         "                    (default: none)\n"
         "  --models DIR      model root directory, which holds model/ (default "
      << d.modelDir
      << ")\n"
         "  --log-level N     library log level 0 (all) to 4 (errors only); log lines go to\n"
         "                    standard error (default: the library's, 2)\n"
         "  --dump-dir DIR    dump directory, created when missing (default: none)\n"
         "  --dump-mask N     dumps to switch on after start-up, 0 to 7 (or 0x..): 1 text\n"
         "                    files, 2 input frames, 4 model inputs; needs --dump-dir\n"
         "\n"
         "Meta record of every frame:\n"
         "  --date YYYY-MM-DD  local date (default: today, "
      << today
      << ")\n"
         "  --time HH:MM[:SS]  local time (default: now, "
      << now
      << ")\n"
         "  --rotation DEG     rotation of the frames in degrees: 0, 90, 180 or 270 (other\n"
         "                     values are passed on as they are) (default "
      << d.rotation
      << ")\n"
         "  --latitude DEG     latitude; negative is the southern hemisphere (default "
      << d.latitude
      << ")\n"
         "  --china yes|no     whether the frames are taken in China (default "
      << (d.isChina ? "yes" : "no")
      << ")\n"
         "  --province NAME    province for the location policy (default "
      << d.province
      << ")\n"
         "\n"
         "Timing:\n"
         "  --repeat N         run each frame N times and print the median time per frame\n"
         "                     with its minimum, maximum and interquartile range; the\n"
         "                     styles shown are those of the first run (default 1)\n"
         "\n"
         "  -h, --help         show this help and exit\n"
         "Options take their value as the next argument or after '='; '--' ends the options.\n"
         "\n"
         "Output, per frame:\n"
         "  frame <n>/<count>: <file> (<W>x<H> <nv12|nv21>, stride <S>)\n"
         "    styles:  <id> <name>, <id> <name>, <id> <name>   ('-' for a slot not written)\n"
         "    context: 0x<word> (<class>, ...; portrait|not portrait)   or 'none' when the\n"
         "             engine did not write it\n"
         "    time:    <ms> ms\n"
         "Exit status: 0 when every frame was handed to the engine, 1 when an engine call\n"
         "failed, 2 for a bad option or frame file.\n";
  return out.str();
}
