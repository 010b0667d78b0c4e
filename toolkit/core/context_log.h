#pragma once
// VexmoorLog: the in-memory log that every implementation object carries.
// It keeps a LogTree of the last call under its own lock, times contexts
// only while verbose, records nothing while suppressed, renders the tree as
// text, XML or HTML, and can mirror every line to a debug-log file whose
// lines all end in CR LF.
#include <cstdint>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

class LogTree;

class VexmoorLog : public LogSink, public CriticalSection {
 public:
  VexmoorLog();
  ~VexmoorLog() override;

  void getXml(CharBuilder& out) override;
  void getHtml(CharBuilder& out) override;
  void getText(CharBuilder& out) override;
  // Writes the XML form to the file (created or truncated).
  bool saveXml(std::int32_t reserved, const char* path) override;
  bool logError(const char* text) override;
  bool logInfo(const char* text) override;
  bool logXml(const char* xml) override;
  // Empties the tree down to a fresh root; ignores the suppress flag.
  bool clear() override;
  // The context is timed while the verbose flag is set; `timed` is not used.
  bool enterContext(const char* name, bool timed) override;
  bool leaveContext() override;
  // The name is trimmed and its blanks become '_'; an empty name is refused
  // (false), a null value is logged as "(NULL)".
  bool logData(const char* name, const char* value) override;
  // Debug-file-only lines: no tree entry, no suppress check, no lock.
  bool debugFileLine(const char* text) override;
  bool debugFileData(const char* name, const char* value) override;
  bool debugFileDataInt(const char* name, std::int32_t value) override;

  // Creates the tree when there is none; callers hold the lock.
  bool ensureTree();
  // An empty path switches the debug-log file off.
  void setDebugLogPath(MultiString& path);
  void getDebugLogPath(MultiString& out);
  bool hasDebugLogPath() const { return m_debugLogPath != nullptr; }
  // Takes over the other log's tree (this log's lock first, then the
  // other's); the other log starts a fresh tree on its next use.
  void takeTreeFrom(VexmoorLog& other);

  std::int32_t depth() const { return m_depth; }

 private:
  // An error or information line, in the tree and the debug-log file.
  bool logLine(const char* text, bool error);
  // Appends one formatted line to the debug-log file. A text-mode line has
  // every LF stored as CR LF, as the platform's text mode does.
  void appendFileLine(const CharBuilder& line, bool textMode);
  void writeIndent(CharBuilder& line) const;
  static bool normaliseName(const char* name, CharBuilder& out);

  LogTree* m_tree = nullptr;
  std::int32_t m_depth = 0;
  MultiString* m_debugLogPath = nullptr;
  MultiString m_rootName;
};
