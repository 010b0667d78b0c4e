#include "toolkit/api/vx_date_time_fields.h"

#include <new>

#include "toolkit/api/vx_string.h"
#include "toolkit/io/date_time_fields.h"

VxDateTimeFields::VxDateTimeFields() : WrapperBase(DateTimeFields::create()) {}
VxDateTimeFields::VxDateTimeFields(NoImpl) : WrapperBase(nullptr) {}
VxDateTimeFields::~VxDateTimeFields() = default;
VxDateTimeFields* VxDateTimeFields::createNew() { return new (std::nothrow) VxDateTimeFields; }
void VxDateTimeFields::attach(DateTimeFields* fields) { attachImpl(fields); }
void VxDateTimeFields::dispose() {
  if (ImplBase* impl = usableImpl()) impl->dispose();
}

#define KS_FIELDS_PROPERTY(Name, Type, get, set)                                                  \
  Type VxDateTimeFields::get_##Name() {                                                           \
    return useImpl<DateTimeFields>(Type{}, [](DateTimeFields& f, PublicCall&) { return f.get(); }); \
  }                                                                                               \
  void VxDateTimeFields::put_##Name(Type v) {                                                     \
    useImpl<DateTimeFields>([&](DateTimeFields& f, PublicCall&) { f.set(v); });                   \
  }
KS_FIELDS_PROPERTY(Year, std::int32_t, getYear, setYear)
KS_FIELDS_PROPERTY(Month, std::int32_t, getMonth, setMonth)
KS_FIELDS_PROPERTY(Day, std::int32_t, getDay, setDay)
KS_FIELDS_PROPERTY(Hour, std::int32_t, getHour, setHour)
KS_FIELDS_PROPERTY(Minute, std::int32_t, getMinute, setMinute)
KS_FIELDS_PROPERTY(Second, std::int32_t, getSecond, setSecond)
KS_FIELDS_PROPERTY(Utc, bool, getIsUtc, setIsUtc)
KS_FIELDS_PROPERTY(TmMonth, std::int32_t, getTmMonth, setTmMonth)
KS_FIELDS_PROPERTY(TmYear, std::int32_t, getTmYear, setTmYear)
#undef KS_FIELDS_PROPERTY

bool VxDateTimeFields::Serialize(VxString& out) {
  return callSync<DateTimeFields>(
      [&](DateTimeFields& f, PublicCall&) { return f.serialize(*VxString::getImpl(out)); });
}

const char* VxDateTimeFields::serialize() {
  return textResult([&](VxString& out) { return Serialize(out); });
}

bool VxDateTimeFields::DeSerialize(const char* text) {
  return callSync<DateTimeFields>(
      [&](DateTimeFields& f, PublicCall& call) { return f.deserialize(call.text(text)); });
}
