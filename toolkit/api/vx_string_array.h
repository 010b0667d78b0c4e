#pragma once
// VxStringArray: the public ordered list of strings, over StringArrayImpl,
// and VxStringArrayW, its wide form. The 8-bit text of VxStringArray follows
// the object's utf-8 flag. The pointer forms of the text getters return a
// string of the result ring, null when the method fails.
#include <cstdint>
#include <type_traits>

#include "toolkit/api/wrapper_base.h"

class StringArrayImpl;
class VxString;
class VxTask;
class VxTaskW;

// The methods of both forms, on 8-bit text (Base WrapperBase, Char char)
// or on UTF-16 text (WideWrapperBase, char16_t).
template <class Base, class Char>
class StringArrayFront : public Base {
 public:
  std::int32_t get_Count();
  std::int32_t get_Length() { return get_Count(); }
  bool get_Unique();
  void put_Unique(bool on);
  bool get_Trim();
  void put_Trim(bool on);
  bool get_Crlf();
  void put_Crlf(bool on);

  bool Append(const Char* text);
  bool AppendSerialized(const Char* text);
  void Clear();
  void dispose();
  bool Contains(const Char* text);
  std::int32_t FindStr(const Char* text, std::int32_t first);
  std::int32_t FindFirstMatch(const Char* pattern, std::int32_t first);
  bool GetString(std::int32_t index, VxString& out);
  const Char* getString(std::int32_t index);
  bool StrAt(std::int32_t index, VxString& out);
  const Char* strAt(std::int32_t index);
  std::int32_t GetStringLength(std::int32_t index);
  void InsertAt(std::int32_t index, const Char* text);
  void Prepend(const Char* text) { InsertAt(0, text); }
  void ReplaceAt(std::int32_t index, const Char* text);
  bool LastString(VxString& out);
  const Char* lastString();
  bool Pop(VxString& out);
  const Char* pop();
  void Remove(const Char* text);
  bool RemoveAt(std::int32_t index);
  void LoadFromText(const Char* text);
  bool LoadFromFile(const Char* path);
  bool LoadFromFile2(const Char* path, const Char* charset);
  bool SaveToText(VxString& out);
  const Char* saveToText();
  bool SaveToFile(const Char* path);
  bool SaveToFile2(const Char* path, const Char* charset);
  bool SaveNthToFile(std::int32_t index, const Char* path);
  bool Serialize(VxString& out);
  const Char* serialize();
  void Sort(bool ascending);
  void SplitAndAppend(const Char* text, const Char* boundary);
  void Subtract(StringArrayFront* other);
  void Union(StringArrayFront* other);
  // The task object of this form (VxTask, or VxTaskW for the wide form).
  using TaskClass = std::conditional_t<std::is_same_v<Char, char>, VxTask, VxTaskW>;
  // Takes a finished task's string-array result; false (nothing changed)
  // for a task without one.
  bool LoadTaskResult(TaskClass* task);

 protected:
  explicit StringArrayFront(ImplBase* impl) : Base(impl) {}

 private:
  bool getInto(VxString& out, bool (StringArrayImpl::*get)(MultiString&));
};

class VxStringArray : public StringArrayFront<WrapperBase, char> {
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
};

// The wide form: text arguments and results are UTF-16.
class VxStringArrayW : public StringArrayFront<WideWrapperBase, char16_t> {
 public:
  VxStringArrayW();
  struct NoImpl {};
  explicit VxStringArrayW(NoImpl);
  ~VxStringArrayW() override;

  static VxStringArrayW* createNew();
  void attach(StringArrayImpl* impl);
};

extern template class StringArrayFront<WrapperBase, char>;
extern template class StringArrayFront<WideWrapperBase, char16_t>;
