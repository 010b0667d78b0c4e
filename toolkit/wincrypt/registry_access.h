#pragma once
// RegistryAccess: static functions over the registry. Keys are named by
// paths of names separated by '/' (empty names skipped) under one of the
// predefined roots; values are read as text whatever their type. The
// toolkit's company and product keys live under HKEY_LOCAL_MACHINE\Software.
// Nothing is kept between calls. Every key handed out is closed with
// closeRegKey, which leaves the predefined roots alone.
#include <cstdint>

#include "platform/advapi32/win_registry.h"

class CharBuilder;
class LogSink;
class ObjectArray;

class RegistryAccess {
 public:
  static constexpr REGSAM kRead = KEY_READ;                                         // 0x20019
  static constexpr REGSAM kReadCreate = KEY_READ | KEY_CREATE_SUB_KEY;              // 0x2001D
  static constexpr REGSAM kReadWrite = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F

  virtual ~RegistryAccess() = default;

  // Null when any name of the path cannot be opened, or the path has none.
  static HKEY openRegKeyPath(HKEY root, const char* path, bool readOnly, LogSink* log);
  static HKEY openOrCreateRegKeyPath(HKEY root, const char* path, bool readOnly);
  static HKEY openCurrentUserKey(const char* path, bool readOnly, LogSink* log);
  static HKEY openLocalMachineKey(const char* path, bool readOnly, LogSink* log);
  static HKEY openClassesRootKey(const char* path, bool readOnly, LogSink* log);
  static HKEY openOrCreateCurrentUserKey(const char* path);
  static HKEY openOrCreateLocalMachineKey(const char* path);
  static void closeRegKey(HKEY key);

  // Appends the value as text: a 4-byte DWORD in decimal, REG_SZ and
  // REG_EXPAND_SZ up to their first NUL (unexpanded), anything else as a
  // hex dump. An empty value fails without a log line.
  static bool readRegValue(HKEY key, const char* valueName, CharBuilder& out, LogSink* log);
  // 0, or -1 when an argument is missing or the write fails.
  static int setRegString(HKEY key, const char* valueName, const char* text);
  static int setRegDword(HKEY key, const char* valueName, std::uint32_t value);
  // One NameValuePair per value (the data as text); always true.
  static bool enumRegValues(HKEY key, ObjectArray& list, LogSink* log);

  static bool readCurrentUserValue(const char* path, const char* valueName, CharBuilder& out, LogSink* log);
  static bool readLocalMachineValue(const char* path, const char* valueName, CharBuilder& out, LogSink* log);
  static bool writeLocalMachineString(const char* path, const char* valueName, const char* text, LogSink* log);

  static HKEY openCompanyKey(const char* company, LogSink* log);
  static HKEY openOrCreateCompanyKey(const char* company, LogSink* log);
  static HKEY openProductKey(const char* company, const char* product, LogSink* log);
  static bool readProductValue(const char* company, const char* product, const char* valueName, CharBuilder& out,
                               LogSink* log);
  static bool writeProductString(const char* company, const char* product, const char* valueName, const char* text,
                                 LogSink* log);

  // The current user's proxy for "http" or "https" and whether proxies are
  // switched on. A per-scheme list without the scheme succeeds with an
  // empty proxy; a missing ProxyServer or ProxyEnable value fails.
  static bool getIeProxySettings(const char* scheme, CharBuilder& proxyOut, bool& enabledOut, LogSink* log);

 private:
  static bool readAndClose(HKEY key, const char* valueName, CharBuilder& out, LogSink* log);
};
