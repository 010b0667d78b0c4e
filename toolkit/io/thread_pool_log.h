#pragma once
// The thread pool's plain-text log file: a path set through the process-wide
// settings (none at start: no log), and the writer of its lines. Each line
// is "<local time with ms> ThreadPool: <message>" (or "Thread <n>: ..." for
// a worker), with " (<detail>)" when a detail is given, appended to the file
// under one process-wide lock.
#include "toolkit/core/log_sink.h"

class MultiString;

// The path is taken as given; an empty one switches the log off.
void setThreadPoolLogPath(MultiString& path);
// False, out emptied, when no path is set.
bool getThreadPoolLogPath(MultiString& out);
bool hasThreadPoolLogPath();
// The same without taking the log's lock: for the many lines of the pool
// that are written only while a path is set.
bool threadPoolLogOn();

// Nothing for a null message or while no path is set.
void threadPoolLogLine(int threadIndex, const char* message, const char* detail);

// "<name>: <value>" with the given thread index; nothing when either is
// null or while no path is set.
void threadPoolLogNameValue(int threadIndex, const char* name, const char* value);

// A log whose lines go to the thread-pool log file with the pool's label:
// errors as "Error: ...", information as "Info: ...", raw XML as "Xml: ..."
// and data as "<name>: <value>".
class ThreadPoolLogger : public LogSink {
 public:
  ThreadPoolLogger() = default;
  ~ThreadPoolLogger() override = default;
  bool logError(const char* text) override;
  bool logInfo(const char* text) override;
  bool logXml(const char* xml) override;
  bool logData(const char* name, const char* value) override;
};
