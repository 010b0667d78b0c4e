#include "platform/wininet/win_inet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_text.h"

namespace {

// A reply larger than this is a fault of the peer, not something to keep.
constexpr size_t kReplyLimit = 16u << 20;

struct Timeouts {
  DWORD connect = 60000;
  DWORD send = 30000;
  DWORD receive = 30000;
};

struct InetObject : win::HandleObject {
  Timeouts timeouts;
};

struct Session : InetObject {
  std::string agent;
};

struct Connection : InetObject {
  std::string agent;
  std::string host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  std::string user;
  std::string password;
};

struct Request : InetObject {
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string object;
  std::string version;
  DWORD flags = 0;
  DWORD securityFlags = 0;
  std::vector<std::string> headers;
  long status = 0;
  std::string reply;
  size_t readAt = 0;
};

std::string Narrow(LPCWSTR text) { return win::Utf16ToUtf8(win::View(text)); }

bool HasControlOrBlank(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

std::string HeaderName(std::string_view line) {
  const size_t colon = line.find(':');
  std::string name(line.substr(0, colon));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return name;
}

HINTERNET Fail(DWORD code) {
  SetLastError(code);
  return nullptr;
}

BOOL FailBool(DWORD code) {
  SetLastError(code);
  return FALSE;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DWORD ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

struct Easy {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  Easy() {
    GlobalInit();
    curl = curl_easy_init();
  }
  ~Easy() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  bool Add(const std::string& line) {
    curl_slist* grown = curl_slist_append(headers, line.c_str());
    if (!grown) return false;
    headers = grown;
    return true;
  }
  // No proxy from the environment, no signals from the resolver.
  void Common() {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  }
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  const size_t n = size * count;
  if (request->reply.size() + n > kReplyLimit) return 0;
  request->reply.append(data, n);
  return n;
}

std::string HostHeader(const Connection& c) {
  const bool v6 = c.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + c.host + "]" : c.host;
  if (c.port != INTERNET_DEFAULT_HTTP_PORT) host += ":" + std::to_string(c.port);
  return host;
}

bool AddLines(Request& request, std::string_view text, DWORD modifiers) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;
    if (line.find(':') == std::string_view::npos || HasControl(line) || HeaderName(line).empty() ||
        HasControlOrBlank(HeaderName(line)))
      return false;
    lines.emplace_back(line);
  }
  for (auto& line : lines) {
    const std::string name = HeaderName(line);
    auto same = std::find_if(request.headers.begin(), request.headers.end(),
                             [&](const std::string& h) { return HeaderName(h) == name; });
    if (same != request.headers.end()) {
      if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
        *same = line;
        continue;
      }
      if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
        SetLastError(ERROR_HTTP_HEADER_ALREADY_EXISTS);
        return false;
      }
    }
    request.headers.push_back(line);
  }
  return true;
}

long Seconds(DWORD ms) { return std::max<long>(1, static_cast<long>((ms + 999) / 1000)); }

}  // namespace

HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR, LPCWSTR, DWORD) {
  if (dwAccessType != INTERNET_OPEN_TYPE_DIRECT && dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG)
    return Fail(ERROR_INVALID_PARAMETER);
  auto session = std::make_shared<Session>();
  session->agent = Narrow(lpszAgent);
  if (HasControl(session->agent)) return Fail(ERROR_INVALID_PARAMETER);
  return win::MakeHandle(session);
}

HINTERNET InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort,
                           LPCWSTR lpszUserName, LPCWSTR lpszPassword, DWORD dwService, DWORD, DWORD_PTR) {
  auto session = win::HandleAs<Session>(hInternet);
  if (!session) return Fail(ERROR_INVALID_HANDLE);
  if (dwService != INTERNET_SERVICE_HTTP) return Fail(ERROR_INVALID_PARAMETER);
  auto connection = std::make_shared<Connection>();
  connection->timeouts = session->timeouts;
  connection->agent = session->agent;
  connection->host = Narrow(lpszServerName);
  connection->port = nServerPort ? nServerPort : INTERNET_DEFAULT_HTTP_PORT;
  connection->user = Narrow(lpszUserName);
  connection->password = Narrow(lpszPassword);
  if (connection->host.empty() || HasControlOrBlank(connection->host) ||
      connection->host.find_first_of("/?#@[]") != std::string::npos)
    return Fail(ERROR_INTERNET_INVALID_URL);
  return win::MakeHandle(connection);
}

HINTERNET HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName, LPCWSTR lpszVersion,
                           LPCWSTR lpszReferrer, LPCWSTR*, DWORD dwFlags, DWORD_PTR) {
  auto connection = win::HandleAs<Connection>(hConnect);
  if (!connection) return Fail(ERROR_INVALID_HANDLE);
  auto request = std::make_shared<Request>();
  request->connection = connection;
  request->timeouts = connection->timeouts;
  request->verb = lpszVerb && *lpszVerb ? Narrow(lpszVerb) : "GET";
  request->object = lpszObjectName && *lpszObjectName ? Narrow(lpszObjectName) : "/";
  request->version = lpszVersion && *lpszVersion ? Narrow(lpszVersion) : "HTTP/1.1";
  request->flags = dwFlags;
  if (HasControlOrBlank(request->verb) || request->object[0] != '/' || HasControlOrBlank(request->object))
    return Fail(ERROR_INTERNET_INVALID_URL);
  if (request->version != "HTTP/1.0" && request->version != "HTTP/1.1") return Fail(ERROR_INVALID_PARAMETER);
  if (lpszReferrer && *lpszReferrer && !AddLines(*request, "Referer: " + Narrow(lpszReferrer), 0))
    return Fail(ERROR_HTTP_INVALID_HEADER);
  return win::MakeHandle(request);
}

BOOL HttpAddRequestHeadersW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, DWORD dwModifiers) {
  auto request = win::HandleAs<Request>(hRequest);
  if (!request) return FailBool(ERROR_INVALID_HANDLE);
  if (!lpszHeaders) return FailBool(ERROR_INVALID_PARAMETER);
  const std::u16string_view wide = dwHeadersLength == static_cast<DWORD>(-1)
                                       ? win::View(lpszHeaders)
                                       : std::u16string_view(lpszHeaders, dwHeadersLength);
  SetLastError(ERROR_HTTP_INVALID_HEADER);
  return AddLines(*request, win::Utf16ToUtf8(wide), dwModifiers) ? TRUE : FALSE;
}

BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
  auto object = win::HandleAs<InetObject>(hInternet);
  if (!object) return FailBool(ERROR_INVALID_HANDLE);
  if (!lpBuffer || dwBufferLength < sizeof(DWORD)) return FailBool(ERROR_INVALID_PARAMETER);
  DWORD value;
  std::memcpy(&value, lpBuffer, sizeof value);
  switch (dwOption) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      object->timeouts.connect = value;
      return TRUE;
    case INTERNET_OPTION_SEND_TIMEOUT:
      object->timeouts.send = value;
      return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      object->timeouts.receive = value;
      return TRUE;
    case INTERNET_OPTION_SECURITY_FLAGS: {
      auto request = std::dynamic_pointer_cast<Request>(object);
      if (!request) return FailBool(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      request->securityFlags = value;
      return TRUE;
    }
    default:
      return FailBool(ERROR_INVALID_PARAMETER);
  }
}

BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
  auto request = win::HandleAs<Request>(hRequest);
  if (!request) return FailBool(ERROR_INVALID_HANDLE);
  if (lpszHeaders && dwHeadersLength != 0 &&
      !HttpAddRequestHeadersW(hRequest, lpszHeaders, dwHeadersLength, HTTP_ADDREQ_FLAG_ADD))
    return FALSE;
  if (dwOptionalLength && !lpOptional) return FailBool(ERROR_INVALID_PARAMETER);
  const Connection& c = *request->connection;
  Easy easy;
  if (!easy.curl) return FailBool(ERROR_NOT_ENOUGH_MEMORY);
  easy.Common();
  const std::string url = "http://" + HostHeader(c) + "/";
  // The caller's own order; curl's own Host, Accept and Expect stay out.
  bool ok = true;
  for (const auto& line : request->headers) ok = ok && easy.Add(line);
  if (!request->connection->agent.empty()) ok = ok && easy.Add("User-Agent: " + c.agent);
  ok = ok && easy.Add("Host: " + HostHeader(c));
  if (request->flags & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE))
    ok = ok && easy.Add("Cache-Control: no-cache");
  ok = ok && easy.Add("Accept:") && easy.Add("Expect:") && easy.Add("Content-Type:");
  if (!ok) return FailBool(ERROR_NOT_ENOUGH_MEMORY);
  CURL* curl = easy.curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, request->object.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   request->version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);
  if (request->verb == "POST" || dwOptionalLength) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(dwOptionalLength));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, dwOptionalLength ? static_cast<const char*>(lpOptional) : "");
  }
  if (request->verb != "GET" && request->verb != "POST")
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
  if (request->verb == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!c.user.empty() || !c.password.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, c.password.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  // The certificate flags only matter once https is offered; redirects are
  // never followed, so the redirect flags have nothing to loosen.
  if (request->securityFlags & SECURITY_FLAG_IGNORE_UNKNOWN_CA) curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  if (request->securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  if (request->securityFlags & SECURITY_FLAG_IGNORE_REVOCATION)
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<DWORD>(request->timeouts.connect, 1)));
  // No byte for the receive (or send) time-out ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, Seconds(std::max(request->timeouts.receive, request->timeouts.send)));
  request->reply.clear();
  request->readAt = 0;
  request->status = 0;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, request.get());
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    request->reply.clear();
    return FailBool(ErrorOf(result));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &request->status);
  return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength, LPDWORD) {
  auto request = win::HandleAs<Request>(hRequest);
  if (!request) return FailBool(ERROR_INVALID_HANDLE);
  if (dwInfoLevel != (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER)) return FailBool(ERROR_INVALID_PARAMETER);
  if (request->status == 0) return FailBool(ERROR_HTTP_HEADER_NOT_FOUND);
  if (!lpBuffer || !lpdwBufferLength || *lpdwBufferLength < sizeof(DWORD)) {
    if (lpdwBufferLength) *lpdwBufferLength = sizeof(DWORD);
    return FailBool(ERROR_INSUFFICIENT_BUFFER);
  }
  const DWORD status = static_cast<DWORD>(request->status);
  std::memcpy(lpBuffer, &status, sizeof status);
  *lpdwBufferLength = sizeof status;
  return TRUE;
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead) {
  auto request = win::HandleAs<Request>(hFile);
  if (!request) return FailBool(ERROR_INVALID_HANDLE);
  if (!lpdwNumberOfBytesRead || (dwNumberOfBytesToRead && !lpBuffer)) return FailBool(ERROR_INVALID_PARAMETER);
  const size_t n = std::min<size_t>(dwNumberOfBytesToRead, request->reply.size() - request->readAt);
  if (n) std::memcpy(lpBuffer, request->reply.data() + request->readAt, n);
  request->readAt += n;
  *lpdwNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  if (!win::HandleAs<InetObject>(hInternet)) return FailBool(ERROR_INVALID_HANDLE);
  return win::ReleaseHandle(hInternet) ? TRUE : FailBool(ERROR_INVALID_HANDLE);
}

BOOL InternetCheckConnectionW(LPCWSTR lpszUrl, DWORD, DWORD) {
  const std::string url = Narrow(lpszUrl);
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos || HasControlOrBlank(url)) return FailBool(ERROR_INTERNET_INVALID_URL);
  const std::string name = HeaderName(url.substr(0, scheme));
  long port = name == "https" ? 443 : name == "http" ? 80 : 0;
  if (!port) return FailBool(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  Easy easy;
  if (!easy.curl) return FailBool(ERROR_NOT_ENOUGH_MEMORY);
  CURLU* parsed = curl_url();
  if (!parsed) return FailBool(ERROR_NOT_ENOUGH_MEMORY);
  std::unique_ptr<CURLU, void (*)(CURLU*)> hold(parsed, curl_url_cleanup);
  char* host = nullptr;
  char* portText = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return FailBool(ERROR_INTERNET_INVALID_URL);
  std::string target = std::string("http://") + host;
  curl_free(host);
  if (curl_url_get(parsed, CURLUPART_PORT, &portText, 0) == CURLUE_OK) {
    port = std::strtol(portText, nullptr, 10);
    curl_free(portText);
  }
  // Only the TCP connection: a TLS handshake is no part of the check.
  target += ":" + std::to_string(port) + "/";
  easy.Common();
  curl_easy_setopt(easy.curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(easy.curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(easy.curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  const CURLcode result = curl_easy_perform(easy.curl);
  return result == CURLE_OK ? TRUE : FailBool(ErrorOf(result));
}

DWORD InternetAttemptConnect(DWORD) { return ERROR_SUCCESS; }
