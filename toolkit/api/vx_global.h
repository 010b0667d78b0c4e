#pragma once
// VxGlobal: the public class of the toolkit's process-wide settings. Any
// number of objects may exist; all see and change the same values. The
// property accessors work on the settings directly and need neither a
// valid object nor an implementation, except the thread-pool log file.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

// The implementation object: nothing but a log, a success flag and the
// common properties.
class GlobalSettings : public ImplBase {
 public:
  static GlobalSettings* createNew();
  ~GlobalSettings() override = default;

  bool clearDnsCache();
  bool finalizeThreadPool();
  bool threadPoolLogLine(MultiString& text);

 private:
  GlobalSettings() = default;
};

class VxGlobal : public WrapperBase {
 public:
  VxGlobal();
  ~VxGlobal() override = default;

  static VxGlobal* createNew();
  void Dispose();

  bool get_Utf8Default() const;
  void put_Utf8Default(bool on);
  // Values of 0 or less store 1, above 500 store 500.
  std::int32_t get_ThreadPoolSize() const;
  void put_ThreadPoolSize(std::int32_t n);
  void get_ThreadPoolLogFile(VxString& out);
  const char* threadPoolLogFile();
  // Blanks, tabs, CR and LF around the path are dropped; an empty path
  // switches the thread-pool log off.
  void put_ThreadPoolLogFile(const char* path);
  bool get_DnsCacheEnabled() const;
  void put_DnsCacheEnabled(bool on);
  std::int32_t get_DnsCacheTtlMs() const;
  void put_DnsCacheTtlMs(std::int32_t ms);
  std::int32_t get_NtlmVersion() const;
  void put_NtlmVersion(std::int32_t version);
  bool get_DefaultPreferIpv6() const;
  void put_DefaultPreferIpv6(bool on);
  bool get_Pkcs7ConstructedData() const;
  void put_Pkcs7ConstructedData(bool on);
  // The initial extra-detail flag of every log made later.
  bool get_ExtraVerboseLogging() const;
  void put_ExtraVerboseLogging(bool on);
  // The system's ANSI code page; setting it changes nothing.
  std::int32_t get_SystemAnsiCodePage() const;
  void put_SystemAnsiCodePage(std::int32_t codePage);

  bool ClearDnsCache();
  bool FinalizeThreadPool();
  // One information line in the thread-pool log; false when no log file is set.
  bool ThreadPoolLogLine(const char* text);
};
