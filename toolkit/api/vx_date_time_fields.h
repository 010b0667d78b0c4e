#pragma once
// VxDateTimeFields: the public face of DateTimeFields, a date and time field
// by field with a one-line text form.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class DateTimeFields;
class VxString;

class VxDateTimeFields : public WrapperBase {
 public:
  VxDateTimeFields();
  // An object without an implementation: every member does nothing.
  struct NoImpl {};
  explicit VxDateTimeFields(NoImpl);
  ~VxDateTimeFields() override;
  static VxDateTimeFields* createNew();
  void attach(DateTimeFields* fields);
  void dispose();
  VxDateTimeFields* self() { return this; }

  std::int32_t get_Year();
  void put_Year(std::int32_t v);
  std::int32_t get_Month();
  void put_Month(std::int32_t v);
  std::int32_t get_Day();
  void put_Day(std::int32_t v);
  std::int32_t get_Hour();
  void put_Hour(std::int32_t v);
  std::int32_t get_Minute();
  void put_Minute(std::int32_t v);
  std::int32_t get_Second();
  void put_Second(std::int32_t v);
  bool get_Utc();
  void put_Utc(bool on);
  std::int32_t get_TmMonth();
  void put_TmMonth(std::int32_t m);
  std::int32_t get_TmYear();
  void put_TmYear(std::int32_t y);

  bool Serialize(VxString& out);
  const char* serialize();
  // False, with the success flag false, for a text of fewer than seven
  // numbers (the fields read before it ended keep their new values).
  bool DeSerialize(const char* text);
};
