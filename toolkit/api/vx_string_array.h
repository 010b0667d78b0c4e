#pragma once
// VxStringArray: the public ordered list of strings, over StringArrayImpl.
// Text arguments and results follow the object's utf-8 flag; the `const
// char*` forms of the text getters return a string of the result ring, null
// when the method fails.
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class StringArrayImpl;
class VxString;

class VxStringArray : public WrapperBase {
 public:
  VxStringArray();
  // An object without an implementation: every method fails.
  struct NoImpl {};
  explicit VxStringArray(NoImpl);
  ~VxStringArray() override;

  static VxStringArray* createNew();
  // Takes over the caller's reference on impl (null or the current object
  // change nothing).
  void attach(StringArrayImpl* impl);

  std::int32_t get_Count();
  std::int32_t get_Length() { return get_Count(); }
  bool get_Unique();
  void put_Unique(bool on);
  bool get_Trim();
  void put_Trim(bool on);
  bool get_Crlf();
  void put_Crlf(bool on);

  bool Append(const char* text);
  bool AppendSerialized(const char* text);
  void Clear();
  void dispose();
  bool Contains(const char* text);
  std::int32_t FindStr(const char* text, std::int32_t first);
  std::int32_t FindFirstMatch(const char* pattern, std::int32_t first);
  bool GetString(std::int32_t index, VxString& out);
  const char* getString(std::int32_t index);
  bool StrAt(std::int32_t index, VxString& out);
  const char* strAt(std::int32_t index);
  std::int32_t GetStringLength(std::int32_t index);
  void InsertAt(std::int32_t index, const char* text);
  void Prepend(const char* text) { InsertAt(0, text); }
  void ReplaceAt(std::int32_t index, const char* text);
  bool LastString(VxString& out);
  const char* lastString();
  bool Pop(VxString& out);
  const char* pop();
  void Remove(const char* text);
  bool RemoveAt(std::int32_t index);
  void LoadFromText(const char* text);
  bool LoadFromFile(const char* path);
  bool LoadFromFile2(const char* path, const char* charset);
  bool SaveToText(VxString& out);
  const char* saveToText();
  bool SaveToFile(const char* path);
  bool SaveToFile2(const char* path, const char* charset);
  bool SaveNthToFile(std::int32_t index, const char* path);
  bool Serialize(VxString& out);
  const char* serialize();
  void Sort(bool ascending);
  void SplitAndAppend(const char* text, const char* boundary);
  void Subtract(VxStringArray* other);
  void Union(VxStringArray* other);

 private:
  // The frame of the methods that return nothing: the flag cleared, then
  // set before the work.
  template <class Fn>
  void callVoid(Fn&& fn);
  bool getInto(VxString& out, bool (StringArrayImpl::*get)(MultiString&));
};
