#pragma once
// A log that keeps its lines as text: "error:<text>|" and "<name>=<value>|",
// and with `all` set also "info:<text>|", "enter:<name>|" and "leave|".
#include <string>

#include "toolkit/core/log_sink.h"

class RecordingLog : public LogSink {
 public:
  explicit RecordingLog(bool all = false) : m_all(all) {}
  bool logError(const char* t) override {
    lines += std::string("error:") + t + "|";
    return true;
  }
  bool logInfo(const char* t) override {
    if (m_all) lines += std::string("info:") + t + "|";
    return true;
  }
  bool logData(const char* n, const char* v) override {
    lines += std::string(n) + "=" + v + "|";
    return true;
  }
  bool enterContext(const char* n, bool) override {
    if (m_all) lines += std::string("enter:") + n + "|";
    return true;
  }
  bool leaveContext() override {
    if (m_all) lines += "leave|";
    return true;
  }
  std::string lines;

 private:
  bool m_all;
};
