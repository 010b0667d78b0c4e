#include "toolkit/wincrypt/registry_access.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/object_array.h"

namespace {

constexpr const char* kInternetSettings = "/Software/Microsoft/Windows/CurrentVersion/Internet Settings";

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void logData(LogSink* log, const char* name, const char* value) {
  if (log) log->logData(name, value);
}

void logRegistryError(LogSink* log, const char* name, LSTATUS code, const char* valueName) {
  if (!log) return;
  CharBuilder message;
  message.appendWindowsError(static_cast<std::uint32_t>(code));
  message.trim();
  log->logData(name, message.getString());
  log->logData("ValueName", valueName ? valueName : "");
}

bool isPredefinedRoot(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS;
}

// The non-empty names of a '/' path, in order.
std::vector<std::string> splitPath(const char* path) {
  std::vector<std::string> names;
  if (!path) return names;
  for (const char* p = path; *p;) {
    const char* end = std::strchr(p, '/');
    if (!end) end = p + std::strlen(p);
    if (end > p) names.emplace_back(p, end);
    p = *end ? end + 1 : end;
  }
  return names;
}

bool openChild(HKEY parent, const char* name, REGSAM access, HKEY& child) {
  child = nullptr;
  return RegOpenKeyExA(parent, name, 0, access, &child) == ERROR_SUCCESS;
}

bool createChild(HKEY parent, const char* name, REGSAM access, HKEY& child) {
  child = nullptr;
  char emptyClass[1] = {0};
  return RegCreateKeyExA(parent, name, 0, emptyClass, 0, access, nullptr, &child, nullptr) == ERROR_SUCCESS;
}

void appendValueText(DWORD type, const std::uint8_t* data, DWORD size, CharBuilder& out) {
  if (type == REG_DWORD && size == 4) {
    std::uint32_t v;
    std::memcpy(&v, data, 4);
    out.appendUInt(v);
  } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
    const void* nul = std::memchr(data, 0, size);
    const auto n = nul ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    out.appendN(reinterpret_cast<const char*>(data), n);
  } else {
    out.appendHexDump(data, size);
  }
}

}  // namespace

// readRegValue on a key just opened (null fails), which is then closed.
bool RegistryAccess::readAndClose(HKEY key, const char* valueName, CharBuilder& out, LogSink* log) {
  if (!key) return false;
  const bool ok = readRegValue(key, valueName, out, log);
  closeRegKey(key);
  return ok;
}

HKEY RegistryAccess::openRegKeyPath(HKEY root, const char* path, bool readOnly, LogSink*) {
  const std::vector<std::string> names = splitPath(path);
  if (names.empty()) return nullptr;
  HKEY current = root;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const REGSAM access = last && !readOnly ? kReadWrite : kRead;
    HKEY child;
    const bool opened = openChild(current, names[i].c_str(), access, child);
    closeRegKey(current);
    if (!opened) return nullptr;
    current = child;
  }
  return current;
}

HKEY RegistryAccess::openOrCreateRegKeyPath(HKEY root, const char* path, bool readOnly) {
  if (HKEY key = openRegKeyPath(root, path, readOnly, nullptr)) return key;
  const std::vector<std::string> names = splitPath(path);
  if (names.empty()) return nullptr;
  HKEY current = root;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const REGSAM access = last && !readOnly ? kReadWrite : kReadCreate;
    const char* name = names[i].c_str();
    HKEY child;
    const bool opened = openChild(current, name, access, child) || createChild(current, name, access, child);
    closeRegKey(current);
    if (!opened) return nullptr;
    current = child;
  }
  return current;
}

HKEY RegistryAccess::openCurrentUserKey(const char* path, bool readOnly, LogSink* log) {
  return openRegKeyPath(HKEY_CURRENT_USER, path, readOnly, log);
}

HKEY RegistryAccess::openLocalMachineKey(const char* path, bool readOnly, LogSink* log) {
  return openRegKeyPath(HKEY_LOCAL_MACHINE, path, readOnly, log);
}

HKEY RegistryAccess::openClassesRootKey(const char* path, bool readOnly, LogSink* log) {
  return openRegKeyPath(HKEY_CLASSES_ROOT, path, readOnly, log);
}

HKEY RegistryAccess::openOrCreateCurrentUserKey(const char* path) {
  return openOrCreateRegKeyPath(HKEY_CURRENT_USER, path, false);
}

HKEY RegistryAccess::openOrCreateLocalMachineKey(const char* path) {
  return openOrCreateRegKeyPath(HKEY_LOCAL_MACHINE, path, false);
}

void RegistryAccess::closeRegKey(HKEY key) {
  if (key && !isPredefinedRoot(key)) RegCloseKey(key);
}

bool RegistryAccess::readRegValue(HKEY key, const char* valueName, CharBuilder& out, LogSink* log) {
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) {
    logRegistryError(log, "RegistryQueryError", status, valueName);
    return false;
  }
  if (size == 0) return false;
  ByteBuffer data;
  if (!data.ensureCapacity(size) || !data.getData()) return false;
  status = RegQueryValueExA(key, valueName, nullptr, &type, data.getData(), &size);
  if (status != ERROR_SUCCESS) {
    logRegistryError(log, "RegistryQueryError2", status, valueName);
    return false;
  }
  appendValueText(type, data.getData(), size, out);
  return true;
}

int RegistryAccess::setRegString(HKEY key, const char* valueName, const char* text) {
  if (!valueName || !text) return -1;
  const auto size = static_cast<DWORD>(std::strlen(text) + 1);
  const LSTATUS status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
  return status == ERROR_SUCCESS ? 0 : -1;
}

int RegistryAccess::setRegDword(HKEY key, const char* valueName, std::uint32_t value) {
  if (!valueName) return -1;
  const std::u16string name = win::CodePageToUtf16(CP_ACP, valueName);
  const DWORD data = value;
  const LSTATUS status =
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  return status == ERROR_SUCCESS ? 0 : -1;
}

bool RegistryAccess::enumRegValues(HKEY key, ObjectArray& list, LogSink* log) {
  constexpr DWORD kNameChars = 800, kDataBytes = 4000;
  char name[kNameChars + 1];
  std::uint8_t data[kDataBytes + 1];
  for (DWORD index = 0;; ++index) {
    DWORD nameChars = kNameChars, dataBytes = kDataBytes, type = 0;
    const LSTATUS status = RegEnumValueA(key, index, name, &nameChars, nullptr, &type, data, &dataBytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      logErr(log, "RegEnumValue failed.");
      if (log) log->logDataInt("retval", status);
      break;
    }
    // Data with no NUL of its own ends where the returned bytes end.
    data[dataBytes < kDataBytes ? dataBytes : kDataBytes] = 0;
    name[nameChars < kNameChars ? nameChars : kNameChars] = 0;
    list.appendNameValue(name, reinterpret_cast<const char*>(data));
  }
  return true;
}

bool RegistryAccess::readCurrentUserValue(const char* path, const char* valueName, CharBuilder& out, LogSink* log) {
  if (!path || !valueName) return false;
  NullLog nullLog;
  if (!log) log = &nullLog;
  HKEY key = openCurrentUserKey(path, true, log);
  if (!key) {
    log->logError("Failed to open CURRENT USER key");
    log->logData("path", path);
    return false;
  }
  const bool ok = readAndClose(key, valueName, out, log);
  if (!ok) {
    log->logError("Failed to get key value");
    log->logData("valueName", valueName);
  }
  return ok;
}

bool RegistryAccess::readLocalMachineValue(const char* path, const char* valueName, CharBuilder& out, LogSink* log) {
  if (!path || !valueName) return false;
  NullLog nullLog;
  if (!log) log = &nullLog;
  return readAndClose(openLocalMachineKey(path, true, log), valueName, out, log);
}

bool RegistryAccess::writeLocalMachineString(const char* path, const char* valueName, const char* text,
                                             LogSink* log) {
  if (!path || !valueName) return false;
  HKEY key = openLocalMachineKey(path, false, log);
  if (!key) key = openOrCreateLocalMachineKey(path);
  if (!key) return false;
  setRegString(key, valueName, text);
  closeRegKey(key);
  return true;
}

HKEY RegistryAccess::openCompanyKey(const char* company, LogSink* log) {
  HKEY software;
  if (!openChild(HKEY_LOCAL_MACHINE, "Software", kRead, software)) {
    logErr(log, "Failed to open HKEY_LOCAL_MACHINE/Software");
    return nullptr;
  }
  HKEY key;
  const bool opened = company && (openChild(software, company, kReadCreate, key) ||
                                  openChild(software, company, kRead, key));
  closeRegKey(software);
  if (!opened) {
    logErr(log, "Failed to open company key");
    logData(log, "companyName", company ? company : "");
    return nullptr;
  }
  return key;
}

HKEY RegistryAccess::openOrCreateCompanyKey(const char* company, LogSink* log) {
  if (HKEY key = openCompanyKey(company, log)) return key;
  // Creating a subkey needs KEY_CREATE_SUB_KEY on the parent's handle; a
  // Software key opened for reading alone could never take the company.
  HKEY software;
  if (!company || !(openChild(HKEY_LOCAL_MACHINE, "Software", kReadCreate, software) ||
                    openChild(HKEY_LOCAL_MACHINE, "Software", kRead, software)))
    return nullptr;
  HKEY key;
  const bool created = createChild(software, company, kReadWrite, key);
  closeRegKey(software);
  return created ? key : nullptr;
}

HKEY RegistryAccess::openProductKey(const char* company, const char* product, LogSink* log) {
  HKEY companyKey = openCompanyKey(company, log);
  if (!companyKey) companyKey = openOrCreateCompanyKey(company, log);
  if (!companyKey) {
    logErr(log, "Failed to open or create Vexmoor company registry key");
    return nullptr;
  }
  HKEY key = nullptr;
  const bool opened = product && (openChild(companyKey, product, kReadWrite, key) ||
                                  openChild(companyKey, product, kReadCreate, key) ||
                                  openChild(companyKey, product, kRead, key) ||
                                  createChild(companyKey, product, kReadWrite, key));
  if (!opened) {
    key = nullptr;
    logErr(log, "Failed to open or create Vexmoor product registry key");
    logData(log, "product", product ? product : "");
  }
  closeRegKey(companyKey);
  return key;
}

bool RegistryAccess::readProductValue(const char* company, const char* product, const char* valueName,
                                      CharBuilder& out, LogSink* log) {
  out.clear();
  NullLog nullLog;
  if (!log) log = &nullLog;
  return readAndClose(openProductKey(company, product, log), valueName, out, log);
}

bool RegistryAccess::writeProductString(const char* company, const char* product, const char* valueName,
                                        const char* text, LogSink* log) {
  HKEY key = openProductKey(company, product, log);
  if (!key) return false;
  const int result = setRegString(key, valueName, text);
  closeRegKey(key);
  return result >= 0;
}

bool RegistryAccess::getIeProxySettings(const char* scheme, CharBuilder& proxyOut, bool& enabledOut, LogSink* log) {
  proxyOut.clear();
  enabledOut = false;
  CharBuilder server;
  if (!readCurrentUserValue(kInternetSettings, "ProxyServer", server, log)) {
    logErr(log,
           "Failed to read registry: CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet "
           "Settings/ProxyServer");
    return false;
  }
  CharBuilder enable;
  if (!readCurrentUserValue(kInternetSettings, "ProxyEnable", enable, log)) {
    logErr(log,
           "Failed to read registry: CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet "
           "Settings/ProxyEnable");
    return false;
  }
  enabledOut = enable.equals("1");
  if (!server.containsChar('=')) {
    proxyOut.setSb(server);
    return true;
  }
  CharBuilder key(scheme);
  key.trim();
  key.appendChar('=');
  if (const char* found = server.find(key.getString())) {
    const char* start = found + key.getSize();
    const char* end = std::strchr(start, ';');
    proxyOut.appendN(start, end ? static_cast<std::uint32_t>(end - start) : static_cast<std::uint32_t>(std::strlen(start)));
  }
  return true;
}
