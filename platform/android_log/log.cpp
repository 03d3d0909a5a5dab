/*
 * Writes each log line to the installed sink, or to standard error when there is none.
 */
#include <android/log.h>
#include <android/log_sink.h>

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_mutex;
AndroidLogSink g_sink = nullptr;
void* g_context = nullptr;

char PriorityLetter(int prio) {
  // Indexed by priority: 3 gives D, while 0 and 1 give a question mark.
  static const char kLetters[] = "??VDIWEFS";
  return prio >= 0 && prio <= ANDROID_LOG_SILENT ? kLetters[prio] : '?';
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  if (text == nullptr) return -22;  // -EINVAL, as the device library answers
  if (tag == nullptr) tag = "";
  // Held while the sink runs, so a sink must not log or replace itself: the mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_sink != nullptr) {
    g_sink(g_context, prio, tag, text);
  } else {
    std::fprintf(stderr, "%c/%s: %s\n", PriorityLetter(prio), tag, text);
  }
  return 1;
}

extern "C" void AndroidLogSetSink(AndroidLogSink sink, void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = sink;
  g_context = context;
}
