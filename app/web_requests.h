#pragma once
// The program's web requests over WinINet: the run statistics sent to the
// backup web API at the start and end of every run, and the one request
// under them, and the cloud reachability check. The addresses are settings
// of section [WebAPI] of qvarc.ini (`StatsHost`, "host" or "host:port");
// empty, nothing is sent.
#include <memory>
#include <string>

#include "app/ini_file.h"
#include "platform/kernel32/win_types.h"

namespace app {

inline constexpr DWORD kWebTimeoutMs = 120000;

// A WinINet handle closed when it goes.
struct WebHandleCloser {
  void operator()(void* handle) const;
};
using WebHandle = std::unique_ptr<void, WebHandleCloser>;

// Where a request goes: a host name or address and its port.
struct WebEndpoint {
  std::u16string host;
  WORD port = 80;
};

// "host" or "host:port" (port 1 to 65535); false for an empty or malformed
// text.
bool ParseWebEndpoint(std::u16string_view text, WebEndpoint& endpoint);

// Every byte outside A-Z a-z 0-9 - . _ ~ of the text's UTF-8 form as %XX.
std::string PercentEncode(std::u16string_view text);

// The reply of a POST of `object` (the request target) to the endpoint, or
// "FALSE" when the request failed or the reply was empty.
std::u16string GetWebData(const WebEndpoint& endpoint, const std::u16string& object, const std::u16string& urlText,
                          DWORD timeoutMs = kWebTimeoutMs);

// Whether a connection to the cloud provider's API address ([WebAPI]
// `CloudApiUrl`, an https address) can be made now; false, with a log line,
// when none is set.
bool CloudReachable(const IniFile& mainIni);

// The statistics report; 0 at the start of a run, 1 at its end.
void SendLocalBkpStat(const IniFile& mainIni, int endFlag, DWORD timeoutMs = kWebTimeoutMs);

}  // namespace app
