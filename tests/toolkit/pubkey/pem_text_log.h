#pragma once
// A log that keeps every line (errors, information, data values), to see
// which message a refusal gave and that no secret was written.
#include <string>

#include "toolkit/core/log_sink.h"

namespace pubkey_test {

class TextLog : public NullLog {
 public:
  bool logError(const char* text) override { return add("error: ", text); }
  bool logInfo(const char* text) override { return add("info: ", text); }
  bool logData(const char* name, const char* value) override {
    return add((std::string(name) + ": ").c_str(), value);
  }
  bool has(const std::string& line) const { return all.find(line) != std::string::npos; }
  bool hasError(const std::string& line) const { return has("error: " + line + "\n"); }
  std::string all;

 private:
  bool add(const char* kind, const char* text) {
    all += kind;
    all += text ? text : "";
    all += "\n";
    return true;
  }
};

}  // namespace pubkey_test
