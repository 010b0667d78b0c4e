#pragma once
// VxDateTime: the public date-and-time value over DateTimeImpl. Numbers and
// texts go in and out in every form of the time layer; bLocal picks local
// time or UTC (see date_time_impl.h for how the held form changes).
//
// Every member checks the implementation first and answers false, 0 or an
// empty text without one; the lower-case text forms return a string of the
// result ring.
#include <cstdint>
#include <ctime>

#include "platform/kernel32/win_types.h"
#include "toolkit/api/wrapper_base.h"

class DateTimeImpl;
class VxDateTimeFields;
class VxString;
class VxTask;

class VxDateTime : public WrapperBase {
 public:
  VxDateTime();
  // Takes over the reference impl carries; a new object for null.
  explicit VxDateTime(DateTimeImpl* impl);
  struct NoImpl {};
  explicit VxDateTime(NoImpl);
  ~VxDateTime() override;
  static VxDateTime* createNew();
  // Takes over the caller's reference; null changes nothing.
  void attach(DateTimeImpl* impl);
  void dispose();
  VxDateTime* self() { return this; }

  bool SetFromCurrentSystemTime();
  std::int32_t GetAsUnixTime(bool bLocal);
  std::int32_t GetAsUnixTime32(bool bLocal) { return GetAsUnixTime(bLocal); }
  std::int64_t GetAsUnixTime64(bool bLocal);
  double GetAsUnixTimeDbl(bool bLocal);
  bool GetAsUnixTimeStr(bool bLocal, VxString& out);
  const char* getAsUnixTimeStr(bool bLocal);
  bool SetFromUnixTime(bool bLocal, std::uint32_t seconds);
  bool SetFromUnixTime64(bool bLocal, std::int64_t seconds);
  bool SetFromUnixTimeDbl(bool bLocal, double seconds);
  bool SetFromNtpTime(std::uint32_t ntpSeconds);
  void GetAsFileTime(bool bLocal, FILETIME& out);
  bool SetFromFileTime(bool bLocal, const FILETIME& ft);
  std::int64_t GetAsDotNetTicks(bool bLocal);
  bool SetFromDotNetTicks(bool bLocal, std::int64_t ticks);
  bool GetAsSystemTime(bool bLocal, SYSTEMTIME& out);
  bool ToSystemTime(bool bLocal, SYSTEMTIME& out) { return GetAsSystemTime(bLocal, out); }
  bool SetFromSystemTime(bool bLocal, const SYSTEMTIME& st);
  void GetAsTmStruct(bool bLocal, std::tm& out);
  bool SetFromTmStruct(bool bLocal, const std::tm& t);
  double GetAsOleDate(bool bLocal);
  bool SetFromOleDate(bool bLocal, double value);
  std::uint32_t GetAsDosDate(bool bLocal);
  std::uint16_t GetDosDateHigh(bool bLocal);
  std::uint16_t GetDosDateLow(bool bLocal);
  bool SetFromDosDate(bool bLocal, std::uint32_t dateTime);
  bool SetFromDosDateWords(bool bLocal, std::uint16_t date, std::uint16_t time);
  std::int32_t GetUtcOffset();
  std::int32_t GetIsDst();
  bool AddSeconds(std::int32_t n);
  bool AddDays(std::int32_t n);
  // 0 when either object has no implementation.
  std::int32_t DiffSeconds(VxDateTime* other);
  bool ExpiresWithin(std::int32_t n, const char* units);
  bool OlderThan(std::int32_t n, const char* units);
  bool GetAsRfc822(bool bLocal, VxString& out);
  const char* getAsRfc822(bool bLocal);
  bool SetFromRfc822(const char* text);
  bool GetAsTimestamp(bool bLocal, VxString& out);
  const char* getAsTimestamp(bool bLocal);
  bool SetFromTimestamp(const char* text);
  bool GetAsFormatted(const char* pattern, bool bLocal, VxString& out);
  const char* getAsFormatted(const char* pattern, bool bLocal);
  // A new fields object the caller owns; null when none can be made.
  VxDateTimeFields* GetAsFields(bool bLocal);
  bool SetFromFields(VxDateTimeFields* fields);
  bool Serialize(VxString& out);
  const char* serialize();
  void DeSerialize(const char* text);
  // Takes a finished task's date-time result; false (nothing changed) for a
  // task without one.
  bool LoadTaskResult(VxTask* task);

 private:
  template <class R, class Fn>
  R withTime(R failed, Fn&& fn);
};
