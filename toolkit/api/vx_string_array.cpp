#include "toolkit/api/vx_string_array.h"

#include <new>

#include "toolkit/api/string_array_impl.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_task.h"

VxStringArray::VxStringArray() : StringArrayFront(StringArrayImpl::create()) {}
VxStringArray::VxStringArray(NoImpl) : StringArrayFront(nullptr) {}
VxStringArray::~VxStringArray() = default;
VxStringArray* VxStringArray::createNew() { return new (std::nothrow) VxStringArray; }
void VxStringArray::attach(StringArrayImpl* impl) { attachImpl(impl); }

VxStringArrayW::VxStringArrayW() : StringArrayFront(StringArrayImpl::create()) {}
VxStringArrayW::VxStringArrayW(NoImpl) : StringArrayFront(nullptr) {}
VxStringArrayW::~VxStringArrayW() = default;
VxStringArrayW* VxStringArrayW::createNew() { return new (std::nothrow) VxStringArrayW; }
void VxStringArrayW::attach(StringArrayImpl* impl) { attachImpl(impl); }

template <class Base, class Char>
bool StringArrayFront<Base, Char>::getInto(VxString& out, bool (StringArrayImpl::*get)(MultiString&)) {
  return this->template callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) {
    MultiString* target = VxString::getImpl(out);
    target->clear();
    return (a.*get)(*target);
  });
}

template <class Base, class Char>
std::int32_t StringArrayFront<Base, Char>::get_Count() {
  return this->template useImpl<StringArrayImpl>(0, [](StringArrayImpl& a, PublicCall&) { return a.count(); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::get_Unique() {
  return this->template useImpl<StringArrayImpl>(false, [](StringArrayImpl& a, PublicCall&) { return a.getUnique(); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::put_Unique(bool on) {
  this->template useImpl<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) { a.setUnique(on); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::get_Trim() {
  return this->template useImpl<StringArrayImpl>(false, [](StringArrayImpl& a, PublicCall&) { return a.getTrim(); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::put_Trim(bool on) {
  this->template useImpl<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) { a.setTrim(on); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::get_Crlf() {
  return this->template useImpl<StringArrayImpl>(false, [](StringArrayImpl& a, PublicCall&) { return a.getCrlf(); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::put_Crlf(bool on) {
  this->template useImpl<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) { a.setCrlf(on); });
}

template <class Base, class Char>
bool StringArrayFront<Base, Char>::Append(const Char* text) {
  return this->template callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) { return text && a.Append(call.text(text)); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::AppendSerialized(const Char* text) {
  return this->template callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.AppendSerialized(call.text(text)); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::Clear() {
  this->template callSet<StringArrayImpl>([](StringArrayImpl& a, PublicCall&) { a.Clear(); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::dispose() {
  if (ImplBase* impl = this->usableImpl()) impl->dispose();
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::Contains(const Char* text) {
  return this->template useImpl<StringArrayImpl>(false,
                                  [&](StringArrayImpl& a, PublicCall& call) { return a.Contains(call.text(text)); });
}
template <class Base, class Char>
std::int32_t StringArrayFront<Base, Char>::FindStr(const Char* text, std::int32_t first) {
  if (!text) return -1;
  return this->template useImpl<StringArrayImpl>(-1,
                                  [&](StringArrayImpl& a, PublicCall& call) { return a.FindStr(call.text(text), first); });
}
template <class Base, class Char>
std::int32_t StringArrayFront<Base, Char>::FindFirstMatch(const Char* pattern, std::int32_t first) {
  if (!pattern) return -1;
  return this->template useImpl<StringArrayImpl>(
      -1, [&](StringArrayImpl& a, PublicCall& call) { return a.FindFirstMatch(call.text(pattern), first); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::GetString(std::int32_t index, VxString& out) {
  return this->template callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) {
    MultiString* target = VxString::getImpl(out);
    target->clear();
    return a.GetString(index, *target);
  });
}
template <class Base, class Char>
const Char* StringArrayFront<Base, Char>::getString(std::int32_t index) {
  return this->textResult([&](VxString& out) { return GetString(index, out); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::StrAt(std::int32_t index, VxString& out) { return GetString(index, out); }
template <class Base, class Char>
const Char* StringArrayFront<Base, Char>::strAt(std::int32_t index) { return getString(index); }
template <class Base, class Char>
std::int32_t StringArrayFront<Base, Char>::GetStringLength(std::int32_t index) {
  return this->template useImpl<StringArrayImpl>(0, [&](StringArrayImpl& a, PublicCall&) { return a.GetStringLength(index); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::InsertAt(std::int32_t index, const Char* text) {
  this->template callSet<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) {
    if (text) a.InsertAt(index, call.text(text));
  });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::ReplaceAt(std::int32_t index, const Char* text) {
  this->template callSet<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) {
    if (text) a.ReplaceAt(index, call.text(text));
  });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::LastString(VxString& out) { return getInto(out, &StringArrayImpl::LastString); }
template <class Base, class Char>
const Char* StringArrayFront<Base, Char>::lastString() {
  return this->textResult([&](VxString& out) { return LastString(out); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::Pop(VxString& out) { return getInto(out, &StringArrayImpl::Pop); }
template <class Base, class Char>
const Char* StringArrayFront<Base, Char>::pop() {
  return this->textResult([&](VxString& out) { return Pop(out); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::Remove(const Char* text) {
  this->template callSet<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) { a.Remove(call.text(text)); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::RemoveAt(std::int32_t index) {
  return this->template useImpl<StringArrayImpl>(false, [&](StringArrayImpl& a, PublicCall&) { return a.RemoveAt(index); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::LoadFromText(const Char* text) {
  this->template callSet<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) { a.LoadFromText(call.text(text)); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::LoadFromFile(const Char* path) {
  return this->template callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.LoadFromFile(call.text(path)); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::LoadFromFile2(const Char* path, const Char* charset) {
  return this->template callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.LoadFromFile2(call.text(path), call.text(charset)); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::SaveToText(VxString& out) { return getInto(out, &StringArrayImpl::SaveToText); }
template <class Base, class Char>
const Char* StringArrayFront<Base, Char>::saveToText() {
  return this->textResult([&](VxString& out) { return SaveToText(out); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::SaveToFile(const Char* path) {
  return this->template callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) { return a.SaveToFile(call.text(path)); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::SaveToFile2(const Char* path, const Char* charset) {
  return this->template callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.SaveToFile2(call.text(path), call.text(charset)); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::SaveNthToFile(std::int32_t index, const Char* path) {
  return this->template callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.SaveNthToFile(index, call.text(path)); });
}
template <class Base, class Char>
bool StringArrayFront<Base, Char>::Serialize(VxString& out) { return getInto(out, &StringArrayImpl::Serialize); }
template <class Base, class Char>
const Char* StringArrayFront<Base, Char>::serialize() {
  return this->textResult([&](VxString& out) { return Serialize(out); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::Sort(bool ascending) {
  this->template callSet<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) { a.Sort(ascending); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::SplitAndAppend(const Char* text, const Char* boundary) {
  this->template callSet<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) { a.SplitAndAppend(call.text(text), call.text(boundary)); });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::Subtract(StringArrayFront* other) {
  this->template callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) {
    StringArrayImpl* theirs = call.object<StringArrayImpl>(other);
    if (!theirs) return false;
    a.setLastMethodSuccess(true);
    a.Subtract(*theirs);
    return true;
  });
}
template <class Base, class Char>
void StringArrayFront<Base, Char>::Union(StringArrayFront* other) {
  this->template callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) {
    StringArrayImpl* theirs = call.object<StringArrayImpl>(other);
    if (!theirs) return false;
    a.setLastMethodSuccess(true);
    a.Union(*theirs);
    return true;
  });
}

template <class Base, class Char>
bool StringArrayFront<Base, Char>::LoadTaskResult(TaskClass* task) {
  StringArrayImpl* result = takeTaskResultAs<StringArrayImpl>(task);
  if (!result) return false;
  this->attachImpl(result);
  return true;
}

template class StringArrayFront<WrapperBase, char>;
template class StringArrayFront<WideWrapperBase, char16_t>;
