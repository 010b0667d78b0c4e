#include "app/web_requests.h"

#include <memory>

#include "app/program_log.h"
#include "platform/wininet/win_inet.h"
#include "platform/kernel32/win_text.h"

namespace app {

namespace {

constexpr const char16_t* kStatsAgent =
    u"Mozilla/5.0 (Windows; U; Windows NT 6.1; sl; rv:1.9.2.11) Gecko/20101012 Firefox/3.6.11";
constexpr DWORD kSecurityFlags = 0xCCCCCDCC;
constexpr DWORD kReplyBytes = 8192;

}  // namespace

void WebHandleCloser::operator()(void* handle) const { InternetCloseHandle(handle); }

bool ParseWebEndpoint(std::u16string_view text, WebEndpoint& endpoint) {
  WebEndpoint parsed;
  const size_t colon = text.rfind(u':');
  parsed.host = std::u16string(text.substr(0, colon));
  if (colon != std::u16string_view::npos) {
    const std::u16string_view digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    unsigned long port = 0;
    for (char16_t c : digits) {
      if (c < u'0' || c > u'9') return false;
      port = port * 10 + (c - u'0');
    }
    if (port < 1 || port > 65535) return false;
    parsed.port = static_cast<WORD>(port);
  }
  if (parsed.host.empty()) return false;
  for (char16_t c : parsed.host)
    if (c <= u' ' || c == u'/' || c == u'?' || c == u'#' || c == u'@' || c == u':') return false;
  endpoint = parsed;
  return true;
}

std::string PercentEncode(std::u16string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : win::Utf16ToUtf8(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::u16string GetWebData(const WebEndpoint& endpoint, const std::u16string& object, const std::u16string& urlText,
                          DWORD timeoutMs) {
  WriteProgramLog(u"InSide GetWebData()");
  WebHandle session(InternetOpenW(kStatsAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!session) return u"FALSE";
  WebHandle connection(InternetConnectW(session.get(), endpoint.host.c_str(), endpoint.port, nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return u"FALSE";
  WebHandle request(HttpOpenRequestW(connection.get(), u"POST", object.c_str(), u"HTTP/1.0", nullptr, nullptr,
                                      INTERNET_FLAG_RELOAD, 0));
  if (!request) return u"FALSE";
  for (const std::u16string& line : {std::u16string(u"Accept: */*\r\n"), urlText + u"\r\n",
                                     std::u16string(u"Accept-Language: en-us\r\n"),
                                     std::u16string(u"Content-Type: application/x-www-form-urlencoded\r\n"),
                                     std::u16string(u"Proxy-Connection: Keep-Alive\r\n")})
    HttpAddRequestHeadersW(request.get(), line.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
    InternetSetOptionW(request.get(), option, &timeoutMs, sizeof timeoutMs);
  DWORD flags = kSecurityFlags;
  InternetSetOptionW(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  if (!HttpSendRequestW(request.get(), nullptr, 0, nullptr, 0)) return u"FALSE";
  std::string buffer(kReplyBytes, '\0');
  DWORD got = 0;
  if (!InternetReadFile(request.get(), buffer.data(), kReplyBytes, &got) || got == 0) return u"FALSE";
  buffer.resize(got);
  return win::CodePageToUtf16(win::AnsiCodePage(), buffer);
}

bool CloudReachable(const IniFile& mainIni) {
  const std::u16string url = mainIni.ReadString(u"WebAPI", u"CloudApiUrl", u"", 1024);
  if (url.empty()) {
    WriteProgramLog(u"The cloud reachability check has no address ([WebAPI] CloudApiUrl)");
    return false;
  }
  return InternetCheckConnectionW(url.c_str(), FLAG_ICC_FORCE_CONNECTION, 0) != FALSE;
}

void SendLocalBkpStat(const IniFile& mainIni, int endFlag, DWORD timeoutMs) {
  const std::u16string account = mainIni.ReadString(u"BB Details", u"AccountID", u"NA", 512);
  if (account.find(u"NA") != std::u16string::npos) return;
  WebEndpoint endpoint;
  const std::u16string host = mainIni.ReadString(u"WebAPI", u"StatsHost", u"", 512);
  if (!ParseWebEndpoint(host, endpoint)) {
    WriteProgramLog(host.empty() ? u"SendLocalBkpStat() -> no statistics host is set ([WebAPI] StatsHost); no report is sent"
                                 : u"SendLocalBkpStat() -> the statistics host ([WebAPI] StatsHost) is malformed; no report is sent");
    return;
  }
  auto value = [&](const WCHAR* section, const WCHAR* key) {
    return PercentEncode(mainIni.ReadString(section, key, u"0", 512));
  };
  std::string object = "/api/qvxbAddBkpStats?m_Key=" + value(u"QVT", u"KEY") + "&m_LastResult=" +
                       (endFlag == 0 ? "S" : "C") + "&m_TotalFileCount=" + value(u"webdata", u"m_TotalFileCount") +
                       "&m_TotalFileSize=" + value(u"webdata", u"m_TotalFileSize") +
                       "&m_LastFileCount=" + value(u"webdata", u"m_LastFileCount") +
                       "&m_LastFileSize=" + value(u"webdata", u"m_LastFileSize");
  const std::u16string urlText = u"http://" + host + u"/api/qvxbAddBkpStats?";
  WriteProgramLog(u"SendLocalBkpStat() -> before GetWebData()");
  WriteProgramLog(GetWebData(endpoint, win::Utf8ToUtf16(object), urlText, timeoutMs));
  WriteProgramLog(u"SendLocalBkpStat() -> after GetWebData()");
}

}  // namespace app
