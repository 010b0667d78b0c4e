#pragma once
// Shared by the files-and-streams tests: a log that keeps its lines, and
// files on drive C of the test machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "toolkit/core/log_sink.h"

namespace io_test {

// Every line as "error:...", "info:...", "name=value", "enter:..." or "leave".
class RecordingLog : public LogSink {
 public:
  bool logError(const char* text) override { return add(std::string("error:") + text); }
  bool logInfo(const char* text) override { return add(std::string("info:") + text); }
  bool logData(const char* name, const char* value) override {
    return add(std::string(name) + "=" + (value ? value : "(NULL)"));
  }
  bool enterContext(const char* name, bool) override { return add(std::string("enter:") + name); }
  bool leaveContext() override { return add("leave"); }

  bool has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  std::string joined() const {
    std::string out;
    for (const auto& l : lines) out += l + "|";
    return out;
  }
  std::vector<std::string> lines;

 private:
  bool add(std::string line) {
    lines.push_back(std::move(line));
    return true;
  }
};

// A fresh folder on drive C named after the test; its Windows path ends
// without a separator.
struct DriveFolder {
  explicit DriveFolder(const std::string& name);
  std::filesystem::path host;  // the host folder
  std::string windows;         // "C:\io\<name>"
  // The Windows path of a name in the folder, and its host path.
  std::string win(const std::string& rel) const { return windows + "\\" + rel; }
  std::filesystem::path hostOf(const std::string& rel) const { return host / rel; }
};

// The lines `find <dir> -mindepth 1 <expression>` prints, each relative to
// dir and with '\' separators.
std::set<std::string> findOutput(const std::filesystem::path& dir, const std::string& expression);

// A fixture that forgets the injected faults after each test.
class FaultTest : public ::testing::Test {
 protected:
  void TearDown() override { win::ClearFaults(); }
};

}  // namespace io_test
