#include "app/nas_registration.h"

#include <memory>

#include "app/ini_file.h"
#include "app/program_log.h"
#include "app/web_requests.h"
#include "platform/kernel32/last_error.h"
#include "platform/wininet/win_inet.h"
#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/win_session.h"
#include "platform/kernel32/win_text.h"

namespace app {

namespace {

constexpr const char16_t* kAgent = u"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";
constexpr const char16_t* kPath = u"/api/SysRegistration";
constexpr DWORD kFieldChars = 100;  // 99 characters and the terminator
constexpr DWORD kReplyBytes = 2047;

}  // namespace

std::u16string ComputerNameForNas() {
  WCHAR name[100] = {};
  DWORD size = 100;
  return GetComputerNameW(name, &size) ? std::u16string(name) : std::u16string();
}

std::u16string UserNameForNas() {
  WCHAR name[100] = {};
  DWORD size = 100;
  return GetUserNameW(name, &size) ? std::u16string(name) : std::u16string();
}

namespace {

// The reply's word, blanks and one pair of quotes around it removed.
std::string ReplyWord(std::string reply) {
  const char* blanks = " \t\r\n";
  reply.erase(0, reply.find_first_not_of(blanks));
  reply.erase(reply.find_last_not_of(blanks) + 1);
  if (reply.size() >= 2 && reply.front() == '"' && reply.back() == '"') reply = reply.substr(1, reply.size() - 2);
  for (char& c : reply) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return reply;
}

}  // namespace

std::string JsonEscape(std::u16string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : win::Utf16ToUtf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string WindowsName() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    BYTE data[512] = {};
    DWORD size = sizeof data - sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, u"ProductName", nullptr, &type, data, &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
      std::u16string name(reinterpret_cast<const WCHAR*>(data), size / sizeof(WCHAR));
      name = name.substr(0, name.find(u'\0'));
      if (!name.empty()) return name;
    }
  }
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return {};
  const std::u16string version = win::Format(u"%d.%d", int(info.dwMajorVersion), int(info.dwMinorVersion));
  const struct {
    const char16_t* version;
    const char16_t* name;
  } names[] = {{u"6.1", u"Windows 7"},  {u"6.0", u"Windows vista"}, {u"5.1", u"Microsoft Windows XP"},
               {u"6.2", u"Windows 8"},  {u"6.3", u"Windows 8.1"},   {u"10.0", u"Windows 10"}};
  for (const auto& n : names)
    if (version == n.version) return n.name;
  return {};
}

int RegisterNas(const std::u16string& mainIni) {
  const IniFile ini(mainIni);
  if (InternetAttemptConnect(0) != ERROR_SUCCESS) return 0;
  const std::u16string host = ini.ReadString(u"WebAPI", u"NasRegHost", u"", 512);
  WebEndpoint endpoint;
  if (!ParseWebEndpoint(host, endpoint)) {
    WriteProgramLog(host.empty() ? u"NAS registration: no endpoint is set ([WebAPI] NasRegHost)"
                                 : u"NAS registration: the endpoint ([WebAPI] NasRegHost) is malformed");
    return 0;
  }
  const std::u16string user = ini.ReadString(u"WebAPI", u"NasRegUser", u"QVAV", 512);
  const std::u16string password = ini.ReadString(u"WebAPI", u"NasRegPassword", u"KLMN/6.3", 512);
  WebHandle session(InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return 0;
  WebHandle connection(InternetConnectW(session.get(), endpoint.host.c_str(), endpoint.port, user.c_str(),
                                         password.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return 0;
  WebHandle request(HttpOpenRequestW(connection.get(), u"POST", kPath, u"HTTP/1.0", nullptr, nullptr,
                                      INTERNET_FLAG_RELOAD, 0));
  if (!request) return 0;
  for (const std::u16string& line : {u"Referer: http://" + host + kPath, std::u16string(u"Accept-Language: en-us"),
                                     std::u16string(u"Content-Type: application/json\r\n")})
    HttpAddRequestHeadersW(request.get(), line.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW);

  bool userCut = false, volumeCut = false;
  const std::u16string nasUser = ini.ReadString(u"NAS", u"user_name", u"", kFieldChars, &userCut);
  const std::u16string volume = ini.ReadString(u"NAS", u"Volume_id", u"", kFieldChars, &volumeCut);
  if (userCut || volumeCut) {
    WriteProgramLog(u"NAS registration: the stored user name or volume id is too long; nothing is sent");
    return 0;
  }
  const std::pair<const char*, std::u16string> fields[] = {
      {"CustId", u"2"},          {"BrchId", u"2"},          {"ComputerName", ComputerNameForNas()},
      {"UserName", UserNameForNas()}, {"LoginUser", nasUser}, {"Qvey", u""},
      {"VolumeId", volume},      {"Os", WindowsName()},     {"TotalSpace", u"50000"},
      {"FreeSpace", u"40000"},   {"UsedSpace", u"30000"},   {"LastbkpStatus", u"1"},
      {"LastbkpTime", u"2019-10-10"}, {"NasId", u"1"}};
  std::string body = "{";
  for (const auto& [name, value] : fields) {
    if (body.size() > 1) body += ',';
    body += std::string("\"") + name + "\":\"" + JsonEscape(value) + "\"";
  }
  body += '}';

  if (!HttpSendRequestW(request.get(), nullptr, 0, body.data(), static_cast<DWORD>(body.size()))) {
    ini.Write(u"NAS", u"RegDone", win::Format(u"NO#Error#%d", int(GetLastError())));
    return 0;
  }
  DWORD status = 0, size = sizeof status;
  const bool gotStatus =
      HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
  std::string reply(kReplyBytes, '\0');
  DWORD got = 0;
  if (!InternetReadFile(request.get(), reply.data(), kReplyBytes, &got)) got = 0;
  reply.resize(got);
  request.reset();
  connection.reset();
  session.reset();
  if (!gotStatus || status < 200 || status > 299) return 0;
  const std::string word = ReplyWord(reply.substr(0, reply.find('\0')));
  if (word == "1" || word == "true") return 1;
  if (word == "0" || word == "false") {
    ini.Write(u"NAS", u"RegDone", u"NO#ERROR-reply#0");
    return 2;
  }
  return 0;
}

}  // namespace app

BEGIN_MESSAGE_MAP(CNASREG, CDialog)
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(1, OnSave)
END_MESSAGE_MAP()

CNASREG::CNASREG(CWnd* parent) : CDialog(app::kNasRegistrationTemplate, parent) {}

void CNASREG::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, 1000, m_user);
  DDX_Text(dx, 1001, m_email);
  DDX_Text(dx, 1083, m_ip);
}

BOOL CNASREG::OnInitDialog() {
  CDialog::OnInitDialog();
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  const app::IniFile ini(m_iniPath);
  std::u16string user = ini.ReadString(u"NAS", u"user_name", u"", 100);
  const std::u16string email = ini.ReadString(u"NAS", u"EMAIL", u"", 100);
  const std::u16string ip = ini.ReadString(u"SMART_NAS", u"server_ip", u"", 100);
  if (user.empty()) user = win::Format(u"%s_%s", app::ComputerNameForNas().c_str(), app::UserNameForNas().c_str());
  SetDlgItemText(1000, user.c_str());
  if (!email.empty()) SetDlgItemText(1001, email.c_str());
  SetDlgItemText(1083, ip.c_str());
  return TRUE;
}

void CNASREG::OnSave() {
  const app::IniFile ini(m_iniPath);
  auto take = [this](int id) {
    CString text;
    GetDlgItemText(id, text);
    return text.str().substr(0, 99);
  };
  ini.Write(u"NAS", u"user_name", take(1000));
  ini.Write(u"NAS", u"EMAIL", take(1001));
  ini.Write(u"SMART_NAS", u"server_ip", take(1083));
  if (app::RegisterNas(m_iniPath) == 1) ini.Write(u"NAS", u"RegDone", u"YES");
  CDialog::OnOK();
}

HBRUSH CNASREG::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  CDialog::OnCtlColor(dc, wnd, ctlColor);
  if (dc) dc->SetBkMode(TRANSPARENT);
  return m_whiteBrush;
}
