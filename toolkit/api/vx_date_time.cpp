#include "toolkit/api/vx_date_time.h"

#include <new>

#include "toolkit/api/vx_date_time_fields.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/io/date_time_fields.h"
#include "toolkit/io/date_time_impl.h"
#include "toolkit/io/task.h"

VxDateTime::VxDateTime() : WrapperBase(DateTimeImpl::create()) {}
VxDateTime::VxDateTime(DateTimeImpl* impl) : WrapperBase(impl ? impl : DateTimeImpl::create()) {}
VxDateTime::VxDateTime(NoImpl) : WrapperBase(nullptr) {}
VxDateTime::~VxDateTime() = default;
VxDateTime* VxDateTime::createNew() { return new (std::nothrow) VxDateTime; }
void VxDateTime::attach(DateTimeImpl* impl) { attachImpl(impl); }
void VxDateTime::dispose() {
  if (ImplBase* impl = usableImpl()) impl->dispose();
}

template <class R, class Fn>
R VxDateTime::withTime(R failed, Fn&& fn) {
  return useImpl<DateTimeImpl>(failed, [&](DateTimeImpl& t, PublicCall& call) -> R { return fn(t, call); });
}

bool VxDateTime::SetFromCurrentSystemTime() {
  return withTime(false, [](DateTimeImpl& t, PublicCall&) { return t.SetFromCurrentSystemTime(); });
}
std::int32_t VxDateTime::GetAsUnixTime(bool bLocal) {
  return withTime(std::int32_t{0},
                  [&](DateTimeImpl& t, PublicCall&) { return static_cast<std::int32_t>(t.GetAsUnixTime(bLocal)); });
}
std::int64_t VxDateTime::GetAsUnixTime64(bool bLocal) {
  return withTime(std::int64_t{0}, [&](DateTimeImpl& t, PublicCall&) { return t.GetAsUnixTime64(bLocal); });
}
double VxDateTime::GetAsUnixTimeDbl(bool bLocal) {
  return withTime(0.0, [&](DateTimeImpl& t, PublicCall&) { return t.GetAsUnixTimeDbl(bLocal); });
}
bool VxDateTime::GetAsUnixTimeStr(bool bLocal, VxString& out) {
  return withTime(false,
                  [&](DateTimeImpl& t, PublicCall&) { return t.GetAsUnixTimeStr(bLocal, *VxString::getImpl(out)); });
}
const char* VxDateTime::getAsUnixTimeStr(bool bLocal) {
  return textResult([&](VxString& out) { GetAsUnixTimeStr(bLocal, out); });
}
bool VxDateTime::SetFromUnixTime(bool bLocal, std::uint32_t seconds) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromUnixTime(bLocal, seconds); });
}
bool VxDateTime::SetFromUnixTime64(bool bLocal, std::int64_t seconds) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromUnixTime64(bLocal, seconds); });
}
bool VxDateTime::SetFromUnixTimeDbl(bool bLocal, double seconds) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromUnixTimeDbl(bLocal, seconds); });
}
bool VxDateTime::SetFromNtpTime(std::uint32_t ntpSeconds) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromNtpTime(ntpSeconds); });
}
void VxDateTime::GetAsFileTime(bool bLocal, FILETIME& out) {
  useImpl<DateTimeImpl>([&](DateTimeImpl& t, PublicCall&) { t.GetAsFileTime(bLocal, out); });
}
bool VxDateTime::SetFromFileTime(bool bLocal, const FILETIME& ft) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromFileTime(bLocal, ft); });
}
std::int64_t VxDateTime::GetAsDotNetTicks(bool bLocal) {
  return withTime(std::int64_t{0}, [&](DateTimeImpl& t, PublicCall&) { return t.GetAsDotNetTicks(bLocal); });
}
bool VxDateTime::SetFromDotNetTicks(bool bLocal, std::int64_t ticks) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromDotNetTicks(bLocal, ticks); });
}
bool VxDateTime::GetAsSystemTime(bool bLocal, SYSTEMTIME& out) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.GetAsSystemTime(bLocal, out); });
}
bool VxDateTime::SetFromSystemTime(bool bLocal, const SYSTEMTIME& st) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromSystemTime(bLocal, st); });
}
void VxDateTime::GetAsTmStruct(bool bLocal, std::tm& out) {
  useImpl<DateTimeImpl>([&](DateTimeImpl& t, PublicCall&) { t.GetAsTmStruct(bLocal, out); });
}
bool VxDateTime::SetFromTmStruct(bool bLocal, const std::tm& tm) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromTmStruct(bLocal, tm); });
}
double VxDateTime::GetAsOleDate(bool bLocal) {
  return withTime(0.0, [&](DateTimeImpl& t, PublicCall&) { return t.GetAsOleDate(bLocal); });
}
bool VxDateTime::SetFromOleDate(bool bLocal, double value) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromOleDate(bLocal, value); });
}
std::uint32_t VxDateTime::GetAsDosDate(bool bLocal) {
  return withTime(std::uint32_t{0}, [&](DateTimeImpl& t, PublicCall&) { return t.GetAsDosDate(bLocal); });
}
std::uint16_t VxDateTime::GetDosDateHigh(bool bLocal) {
  return withTime(std::uint16_t{0}, [&](DateTimeImpl& t, PublicCall&) { return t.GetDosDateHigh(bLocal); });
}
std::uint16_t VxDateTime::GetDosDateLow(bool bLocal) {
  return withTime(std::uint16_t{0}, [&](DateTimeImpl& t, PublicCall&) { return t.GetDosDateLow(bLocal); });
}
bool VxDateTime::SetFromDosDate(bool bLocal, std::uint32_t dateTime) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromDosDate(bLocal, dateTime); });
}
bool VxDateTime::SetFromDosDateWords(bool bLocal, std::uint16_t date, std::uint16_t time) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.SetFromDosDateWords(bLocal, date, time); });
}
std::int32_t VxDateTime::GetUtcOffset() {
  return withTime(std::int32_t{0}, [](DateTimeImpl& t, PublicCall&) { return t.GetUtcOffset(); });
}
std::int32_t VxDateTime::GetIsDst() {
  return withTime(std::int32_t{0}, [](DateTimeImpl& t, PublicCall&) { return t.GetIsDst(); });
}
bool VxDateTime::AddSeconds(std::int32_t n) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.AddSeconds(n); });
}
bool VxDateTime::AddDays(std::int32_t n) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.AddDays(n); });
}

std::int32_t VxDateTime::DiffSeconds(VxDateTime* other) {
  return withTime(std::int32_t{0}, [&](DateTimeImpl& t, PublicCall& call) {
    DateTimeImpl* theirs = call.object<DateTimeImpl>(other);
    return theirs ? t.DiffSeconds(*theirs) : 0;
  });
}

bool VxDateTime::ExpiresWithin(std::int32_t n, const char* units) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall& call) {
    t.setLastMethodSuccess(false);
    return t.ExpiresWithin(n, call.text(units));
  });
}
bool VxDateTime::OlderThan(std::int32_t n, const char* units) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall& call) {
    t.setLastMethodSuccess(false);
    return t.OlderThan(n, call.text(units));
  });
}

bool VxDateTime::GetAsRfc822(bool bLocal, VxString& out) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.GetAsRfc822(bLocal, *VxString::getImpl(out)); });
}
const char* VxDateTime::getAsRfc822(bool bLocal) {
  return textResult([&](VxString& out) { GetAsRfc822(bLocal, out); });
}
bool VxDateTime::SetFromRfc822(const char* text) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall& call) { return t.SetFromRfc822(call.text(text)); });
}
bool VxDateTime::GetAsTimestamp(bool bLocal, VxString& out) {
  return withTime(false,
                  [&](DateTimeImpl& t, PublicCall&) { return t.GetAsTimestamp(bLocal, *VxString::getImpl(out)); });
}
const char* VxDateTime::getAsTimestamp(bool bLocal) {
  return textResult([&](VxString& out) { GetAsTimestamp(bLocal, out); });
}
bool VxDateTime::SetFromTimestamp(const char* text) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall& call) { return t.SetFromTimestamp(call.text(text)); });
}
bool VxDateTime::GetAsFormatted(const char* pattern, bool bLocal, VxString& out) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall& call) {
    return t.GetAsFormatted(call.text(pattern), bLocal, *VxString::getImpl(out));
  });
}
const char* VxDateTime::getAsFormatted(const char* pattern, bool bLocal) {
  return textResult([&](VxString& out) { GetAsFormatted(pattern, bLocal, out); });
}

VxDateTimeFields* VxDateTime::GetAsFields(bool bLocal) {
  return withTime(static_cast<VxDateTimeFields*>(nullptr), [&](DateTimeImpl& t, PublicCall&) -> VxDateTimeFields* {
    VxDateTimeFields* pub = VxDateTimeFields::createNew();
    auto* fields = pub ? dynamic_cast<DateTimeFields*>(pub->getImplIfValid()) : nullptr;
    if (!fields) {
      delete pub;
      return nullptr;
    }
    pub->put_Utf8(m_utf8);
    t.fillFields(bLocal, *fields);
    return pub;
  });
}

bool VxDateTime::SetFromFields(VxDateTimeFields* given) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall& call) {
    const DateTimeFields* fields = call.object<DateTimeFields>(given);
    if (!fields) return false;
    t.setFromFields(*fields);
    return true;
  });
}

bool VxDateTime::Serialize(VxString& out) {
  return withTime(false, [&](DateTimeImpl& t, PublicCall&) { return t.Serialize(*VxString::getImpl(out)); });
}
const char* VxDateTime::serialize() {
  return textResult([&](VxString& out) { return Serialize(out); });
}
void VxDateTime::DeSerialize(const char* text) {
  useImpl<DateTimeImpl>([&](DateTimeImpl& t, PublicCall& call) { t.DeSerialize(call.text(text)); });
}

bool VxDateTime::LoadTaskResult(VxTask* task) {
  DateTimeImpl* result = takeTaskResultAs<DateTimeImpl>(task);
  if (!result) return false;
  attachImpl(result);
  return true;
}
