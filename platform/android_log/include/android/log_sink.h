// Test hook of the Android log stand-in: redirects every line into the process.
#ifndef DREF_PLATFORM_ANDROID_LOG_SINK_H_
#define DREF_PLATFORM_ANDROID_LOG_SINK_H_

#ifdef __cplusplus
extern "C" {
#endif

// Receives every line while installed; called under the stand-in's lock, one call at a time.
typedef void (*AndroidLogSink)(void* context, int prio, const char* tag, const char* text);

// Installs `sink` (null restores the standard-error output).
void AndroidLogSetSink(AndroidLogSink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif  // DREF_PLATFORM_ANDROID_LOG_SINK_H_
