#include "platform/advapi32/win_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"

namespace fs = std::filesystem;

namespace win {
namespace {

struct ManagerObject : HandleObject {
  DWORD access = 0;
};

struct ServiceObject : HandleObject {
  std::string key;  // the section name: the service name in lower case
  DWORD access = 0;
};

using Table = std::vector<RootTableSection>;

fs::path TablePath() { return RootFolder() / "services.ini"; }

// Every change of the table reads and rewrites it whole under this lock,
// shared by the application and the service program.
class TableLock {
 public:
  TableLock() : guard_(mutex_) {
    std::error_code ec;
    fs::create_directories(RootFolder(), ec);
    fd_ = open((RootFolder() / "services.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~TableLock() {
    if (fd_ >= 0) close(fd_);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  static inline std::mutex mutex_;
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

bool WriteTable(const Table& table) {
  const fs::path path = TablePath();
  const fs::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const auto& section : table) {
      out << '[' << section.name << "]\n";
      // Values are quoted so that the reader's trim keeps them whole.
      for (const auto& [key, value] : section.values) out << key << "=\"" << value << "\"\n";
    }
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

Table::iterator Find(Table& table, const std::string& key) {
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->name == key) return it;
  }
  return table.end();
}

std::optional<std::string> Value(const RootTableSection& section, const std::string& key) {
  for (const auto& [k, v] : section.values) {
    if (k == key) return v;
  }
  return std::nullopt;
}

void SetValue(RootTableSection& section, const std::string& key, const std::string& value) {
  for (auto& [k, v] : section.values) {
    if (k == key) {
      v = value;
      return;
    }
  }
  section.values.emplace_back(key, value);
}

void EraseValue(RootTableSection& section, const std::string& key) {
  std::erase_if(section.values, [&](const auto& kv) { return kv.first == key; });
}

// The section name of a service name, or nullopt for a name the table
// cannot hold.
std::optional<std::string> KeyOf(std::u16string_view name) {
  if (name.empty() || name.size() > 256) return std::nullopt;
  std::string key;
  for (char16_t c : name) {
    if (c < 0x20 || c > 0x7E || c == u'/' || c == u'\\' || c == u'[' || c == u']' || c == u'=') return std::nullopt;
    key += static_cast<char>(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
  }
  return key;
}

bool TextFits(std::u16string_view text) {
  return text.find_first_of(u"\r\n") == std::u16string_view::npos;
}

bool ProcessLives(const std::optional<std::string>& pid) {
  if (!pid || pid->empty()) return false;
  char* end = nullptr;
  const long id = std::strtol(pid->c_str(), &end, 10);
  if (*end != 0 || id <= 0) return false;
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

SC_HANDLE AsServiceHandle(HANDLE h) { return reinterpret_cast<SC_HANDLE>(h); }
HANDLE AsHandle(SC_HANDLE h) { return reinterpret_cast<HANDLE>(h); }

SC_HANDLE NewServiceHandle(const std::string& key, DWORD access) {
  auto service = std::make_shared<ServiceObject>();
  service->key = key;
  service->access = access;
  SetLastError(ERROR_SUCCESS);
  return AsServiceHandle(MakeHandle(service));
}

// The manager behind a handle and the table key of a name; null (with the
// last error) when either is unusable.
std::shared_ptr<ManagerObject> ManagerAndKey(SC_HANDLE manager, LPCWSTR name, std::optional<std::string>& key) {
  auto object = HandleAs<ManagerObject>(AsHandle(manager));
  if (!object) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  key = name ? KeyOf(name) : std::nullopt;
  if (!key) {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  return object;
}

}  // namespace

bool ReportServiceRunning(std::u16string_view name) {
  const auto key = KeyOf(name);
  if (!key) return false;
  TableLock lock;
  Table table = ReadRootTable(TablePath());
  auto it = Find(table, *key);
  if (it == table.end()) return false;
  SetValue(*it, "pid", std::to_string(getpid()));
  EraseValue(*it, "stop");
  return WriteTable(table);
}

bool ServiceStopRequested(std::u16string_view name) {
  const auto key = KeyOf(name);
  if (!key) return false;
  Table table = ReadRootTable(TablePath());
  auto it = Find(table, *key);
  // A service taken out of the table stops too.
  return it == table.end() || Value(*it, "stop").value_or("") == "1";
}

void ReportServiceStopped(std::u16string_view name) {
  const auto key = KeyOf(name);
  if (!key) return;
  TableLock lock;
  Table table = ReadRootTable(TablePath());
  auto it = Find(table, *key);
  if (it == table.end()) return;
  EraseValue(*it, "pid");
  EraseValue(*it, "stop");
  WriteTable(table);
}

}  // namespace win

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
  if (lpMachineName && *lpMachineName) {
    win::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (lpDatabaseName && std::u16string_view(lpDatabaseName) != u"ServicesActive") {
    win::Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (DWORD fault = win::FaultFor(u"SCM", "open")) {
    win::Fail(fault);
    return nullptr;
  }
  auto manager = std::make_shared<win::ManagerObject>();
  manager->access = dwDesiredAccess;
  SetLastError(ERROR_SUCCESS);
  return win::AsServiceHandle(win::MakeHandle(manager));
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
  std::optional<std::string> key;
  if (!win::ManagerAndKey(hSCManager, lpServiceName, key)) return nullptr;
  win::Table table = win::ReadRootTable(win::TablePath());
  if (win::Find(table, *key) == table.end()) {
    win::Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return win::NewServiceHandle(*key, dwDesiredAccess);
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD, DWORD dwStartType, DWORD, LPCWSTR lpBinaryPathName, LPCWSTR, LPDWORD, LPCWSTR,
                         LPCWSTR, LPCWSTR) {
  std::optional<std::string> key;
  auto manager = win::ManagerAndKey(hSCManager, lpServiceName, key);
  if (!manager) return nullptr;
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) {
    win::Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::u16string display = lpDisplayName ? lpDisplayName : lpServiceName;
  if (!lpBinaryPathName || !*lpBinaryPathName || !win::TextFits(lpBinaryPathName) || !win::TextFits(display)) {
    win::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    win::TableLock lock;
    win::Table table = win::ReadRootTable(win::TablePath());
    if (win::Find(table, *key) != table.end()) {
      win::Fail(ERROR_SERVICE_EXISTS);
      return nullptr;
    }
    win::RootTableSection section{*key, {}};
    section.values.emplace_back("display", win::Utf16ToUtf8(display));
    section.values.emplace_back("path", win::Utf16ToUtf8(lpBinaryPathName));
    section.values.emplace_back("start", std::to_string(dwStartType));
    table.push_back(std::move(section));
    if (!win::WriteTable(table)) {
      win::Fail(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return win::NewServiceHandle(*key, dwDesiredAccess);
}

BOOL DeleteService(SC_HANDLE hService) {
  auto service = win::HandleAs<win::ServiceObject>(win::AsHandle(hService));
  if (!service) return win::Fail(ERROR_INVALID_HANDLE);
  if (!(service->access & DELETE)) return win::Fail(ERROR_ACCESS_DENIED);
  win::TableLock lock;
  win::Table table = win::ReadRootTable(win::TablePath());
  auto it = win::Find(table, service->key);
  if (it == table.end()) return win::Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  table.erase(it);
  if (!win::WriteTable(table)) return win::Fail(ERROR_ACCESS_DENIED);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  auto service = win::HandleAs<win::ServiceObject>(win::AsHandle(hService));
  if (!service) return win::Fail(ERROR_INVALID_HANDLE);
  if (!lpServiceStatus) return win::Fail(ERROR_INVALID_PARAMETER);
  if (!(service->access & SERVICE_QUERY_STATUS)) return win::Fail(ERROR_ACCESS_DENIED);
  win::Table table = win::ReadRootTable(win::TablePath());
  auto it = win::Find(table, service->key);
  if (it == table.end()) return win::Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  *lpServiceStatus = SERVICE_STATUS{};
  lpServiceStatus->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  if (win::ProcessLives(win::Value(*it, "pid"))) {
    lpServiceStatus->dwCurrentState =
        win::Value(*it, "stop").value_or("") == "1" ? SERVICE_STOP_PENDING : SERVICE_RUNNING;
    lpServiceStatus->dwControlsAccepted = SERVICE_ACCEPT_STOP;
  } else {
    lpServiceStatus->dwCurrentState = SERVICE_STOPPED;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  auto service = win::HandleAs<win::ServiceObject>(win::AsHandle(hService));
  if (!service) return win::Fail(ERROR_INVALID_HANDLE);
  if (dwControl != SERVICE_CONTROL_STOP) return win::Fail(ERROR_INVALID_SERVICE_CONTROL);
  if (!(service->access & SERVICE_STOP)) return win::Fail(ERROR_ACCESS_DENIED);
  {
    win::TableLock lock;
    win::Table table = win::ReadRootTable(win::TablePath());
    auto it = win::Find(table, service->key);
    if (it == table.end()) return win::Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    if (!win::ProcessLives(win::Value(*it, "pid"))) return win::Fail(ERROR_SERVICE_NOT_ACTIVE);
    win::SetValue(*it, "stop", "1");
    if (!win::WriteTable(table)) return win::Fail(ERROR_ACCESS_DENIED);
  }
  if (lpServiceStatus) {
    *lpServiceStatus = SERVICE_STATUS{};
    lpServiceStatus->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    lpServiceStatus->dwCurrentState = SERVICE_STOP_PENDING;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  auto object = win::LookupHandle(win::AsHandle(hSCObject));
  if (!std::dynamic_pointer_cast<win::ManagerObject>(object) && !std::dynamic_pointer_cast<win::ServiceObject>(object)) {
    return win::Fail(ERROR_INVALID_HANDLE);
  }
  win::ReleaseHandle(win::AsHandle(hSCObject));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
