// A child program for the process and named-mutex tests. What it does is
// chosen by environment variables, so its arguments stay as the test gave them:
//   KS_PROBE_OUT=<file>     write the current folder and every argument to <file>
//                           (NUL-separated, written whole by a rename)
//   KS_PROBE_MUTEX=<name>   create the named mutex (owned when KS_PROBE_OWN=1),
//                           write GetLastError() to KS_PROBE_READY, then wait
//   KS_PROBE_SLEEP_MS=<ms>  sleep that long before exiting
//   KS_PROBE_EXIT=<code>    the exit code (default 0)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"

namespace {

void WriteWhole(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* out = std::getenv("KS_PROBE_OUT")) {
    char cwd[4096] = {};
    std::string data = getcwd(cwd, sizeof cwd) ? cwd : "";
    for (int i = 0; i < argc; ++i) {
      data += '\0';
      data += argv[i];
    }
    WriteWhole(out, data);
  }
  if (const char* name = std::getenv("KS_PROBE_MUTEX")) {
    const char* own = std::getenv("KS_PROBE_OWN");
    const std::u16string wide = win::Utf8ToUtf16(name);
    HANDLE m = CreateMutexW(nullptr, own && std::string(own) == "1", wide.c_str());
    const DWORD error = GetLastError();
    if (const char* ready = std::getenv("KS_PROBE_READY")) WriteWhole(ready, m ? std::to_string(error) : "failed");
    // Held until the test kills this process; the limit keeps a lost probe
    // from living on.
    ::Sleep(60000);
    return 0;
  }
  if (const char* ms = std::getenv("KS_PROBE_SLEEP_MS")) ::Sleep(static_cast<DWORD>(std::atoi(ms)));
  const char* code = std::getenv("KS_PROBE_EXIT");
  return code ? std::atoi(code) : 0;
}
