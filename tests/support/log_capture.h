// Captures the library's log lines through the Android log stand-in's sink.
#ifndef DREF_TESTS_SUPPORT_LOG_CAPTURE_H_
#define DREF_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <android/log_sink.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "mq_log.h"

struct LogEntry {
  int prio;  // Android priority
  std::string tag;
  std::string text;

  // The source-file field: between the tag's blank and the ':' before the line number.
  std::string file() const {
    const size_t start = tag.size() + 1;
    const size_t colon = text.find(':', start);
    return colon == std::string::npos ? std::string() : text.substr(start, colon - start);
  }
};

// How a log line prints a pointer with "%p".
inline std::string PointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

// While alive, every line goes to this object instead of standard error, and the level is
// `level`; both are restored on destruction.
class LogCapture {
 public:
  explicit LogCapture(int level = MQ_LOG_VERBOSE) : m_savedLevel(GetMqLogLevel()) {
    SetMqLogLevel(level);
    AndroidLogSetSink(&LogCapture::Receive, this);
  }
  ~LogCapture() {
    AndroidLogSetSink(nullptr, nullptr);
    SetMqLogLevel(m_savedLevel);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }

  // Lines whose text contains `needle`.
  std::vector<LogEntry> Find(const std::string& needle) const {
    std::vector<LogEntry> found;
    for (const LogEntry& e : Entries()) {
      if (e.text.find(needle) != std::string::npos) found.push_back(e);
    }
    return found;
  }

  size_t Count(const std::string& needle) const { return Find(needle).size(); }
  bool Contains(const std::string& needle) const { return Count(needle) != 0; }

  // Lines written from function `func` whose message (the text behind "<func>() ") is exactly
  // `message`; "" finds the trace lines.
  // The messages of the lines written under function `func`, in order.
  std::vector<std::string> MessagesOf(const std::string& func) const {
    const std::string marker = " " + func + "() ";
    std::vector<std::string> found;
    for (const LogEntry& e : Entries()) {
      const auto at = e.text.find(marker);
      if (at != std::string::npos) found.push_back(e.text.substr(at + marker.size()));
    }
    return found;
  }

  std::vector<LogEntry> FindMessage(const std::string& func, const std::string& message) const {
    const std::string marker = " " + func + "() ";
    std::vector<LogEntry> found;
    for (const LogEntry& e : Entries()) {
      const auto at = e.text.find(marker);
      if (at != std::string::npos &&
          e.text.compare(at + marker.size(), std::string::npos, message) == 0) {
        found.push_back(e);
      }
    }
    return found;
  }

  // The message part of every line (the text behind "<func>() ").
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const LogEntry& e : Entries()) {
      const auto end = e.text.find("() ");
      messages.push_back(end == std::string::npos ? e.text : e.text.substr(end + 3));
    }
    return messages;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
  }

 private:
  static void Receive(void* context, int prio, const char* tag, const char* text) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_entries.push_back({prio, tag, text});
  }

  int m_savedLevel;
  mutable std::mutex m_mutex;
  std::vector<LogEntry> m_entries;
};

#endif  // DREF_TESTS_SUPPORT_LOG_CAPTURE_H_
