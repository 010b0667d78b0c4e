#include "toolkit/api/vx_string_array.h"

#include <new>

#include "toolkit/api/string_array_impl.h"
#include "toolkit/api/vx_string.h"

VxStringArray::VxStringArray() : WrapperBase(StringArrayImpl::create()) {}

VxStringArray::VxStringArray(NoImpl) : WrapperBase(nullptr) {}

VxStringArray::~VxStringArray() = default;

VxStringArray* VxStringArray::createNew() { return new (std::nothrow) VxStringArray; }

void VxStringArray::attach(StringArrayImpl* impl) { attachImpl(impl); }

template <class Fn>
void VxStringArray::callVoid(Fn&& fn) {
  callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) {
    a.setLastMethodSuccess(true);
    fn(a, call);
    return true;
  });
}

bool VxStringArray::getInto(VxString& out, bool (StringArrayImpl::*get)(MultiString&)) {
  return callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) {
    MultiString* target = VxString::getImpl(out);
    target->clear();
    return (a.*get)(*target);
  });
}

std::int32_t VxStringArray::get_Count() {
  return useImpl<StringArrayImpl>(0, [](StringArrayImpl& a, PublicCall&) { return a.count(); });
}
bool VxStringArray::get_Unique() {
  return useImpl<StringArrayImpl>(false, [](StringArrayImpl& a, PublicCall&) { return a.getUnique(); });
}
void VxStringArray::put_Unique(bool on) {
  useImpl<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) { a.setUnique(on); });
}
bool VxStringArray::get_Trim() {
  return useImpl<StringArrayImpl>(false, [](StringArrayImpl& a, PublicCall&) { return a.getTrim(); });
}
void VxStringArray::put_Trim(bool on) {
  useImpl<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) { a.setTrim(on); });
}
bool VxStringArray::get_Crlf() {
  return useImpl<StringArrayImpl>(false, [](StringArrayImpl& a, PublicCall&) { return a.getCrlf(); });
}
void VxStringArray::put_Crlf(bool on) {
  useImpl<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) { a.setCrlf(on); });
}

bool VxStringArray::Append(const char* text) {
  return callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) { return text && a.Append(call.text(text)); });
}
bool VxStringArray::AppendSerialized(const char* text) {
  return callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.AppendSerialized(call.text(text)); });
}
void VxStringArray::Clear() {
  callVoid([](StringArrayImpl& a, PublicCall&) { a.Clear(); });
}
void VxStringArray::dispose() {
  if (ImplBase* impl = usableImpl()) impl->dispose();
}
bool VxStringArray::Contains(const char* text) {
  return useImpl<StringArrayImpl>(false,
                                  [&](StringArrayImpl& a, PublicCall& call) { return a.Contains(call.text(text)); });
}
std::int32_t VxStringArray::FindStr(const char* text, std::int32_t first) {
  if (!text) return -1;
  return useImpl<StringArrayImpl>(-1,
                                  [&](StringArrayImpl& a, PublicCall& call) { return a.FindStr(call.text(text), first); });
}
std::int32_t VxStringArray::FindFirstMatch(const char* pattern, std::int32_t first) {
  if (!pattern) return -1;
  return useImpl<StringArrayImpl>(
      -1, [&](StringArrayImpl& a, PublicCall& call) { return a.FindFirstMatch(call.text(pattern), first); });
}
bool VxStringArray::GetString(std::int32_t index, VxString& out) {
  return callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall&) {
    MultiString* target = VxString::getImpl(out);
    target->clear();
    return a.GetString(index, *target);
  });
}
const char* VxStringArray::getString(std::int32_t index) {
  return textResult([&](VxString& out) { return GetString(index, out); });
}
bool VxStringArray::StrAt(std::int32_t index, VxString& out) { return GetString(index, out); }
const char* VxStringArray::strAt(std::int32_t index) { return getString(index); }
std::int32_t VxStringArray::GetStringLength(std::int32_t index) {
  return useImpl<StringArrayImpl>(0, [&](StringArrayImpl& a, PublicCall&) { return a.GetStringLength(index); });
}
void VxStringArray::InsertAt(std::int32_t index, const char* text) {
  callVoid([&](StringArrayImpl& a, PublicCall& call) {
    if (text) a.InsertAt(index, call.text(text));
  });
}
void VxStringArray::ReplaceAt(std::int32_t index, const char* text) {
  callVoid([&](StringArrayImpl& a, PublicCall& call) {
    if (text) a.ReplaceAt(index, call.text(text));
  });
}
bool VxStringArray::LastString(VxString& out) { return getInto(out, &StringArrayImpl::LastString); }
const char* VxStringArray::lastString() {
  return textResult([&](VxString& out) { return LastString(out); });
}
bool VxStringArray::Pop(VxString& out) { return getInto(out, &StringArrayImpl::Pop); }
const char* VxStringArray::pop() {
  return textResult([&](VxString& out) { return Pop(out); });
}
void VxStringArray::Remove(const char* text) {
  callVoid([&](StringArrayImpl& a, PublicCall& call) { a.Remove(call.text(text)); });
}
bool VxStringArray::RemoveAt(std::int32_t index) {
  return useImpl<StringArrayImpl>(false, [&](StringArrayImpl& a, PublicCall&) { return a.RemoveAt(index); });
}
void VxStringArray::LoadFromText(const char* text) {
  callVoid([&](StringArrayImpl& a, PublicCall& call) { a.LoadFromText(call.text(text)); });
}
bool VxStringArray::LoadFromFile(const char* path) {
  return callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.LoadFromFile(call.text(path)); });
}
bool VxStringArray::LoadFromFile2(const char* path, const char* charset) {
  return callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.LoadFromFile2(call.text(path), call.text(charset)); });
}
bool VxStringArray::SaveToText(VxString& out) { return getInto(out, &StringArrayImpl::SaveToText); }
const char* VxStringArray::saveToText() {
  return textResult([&](VxString& out) { return SaveToText(out); });
}
bool VxStringArray::SaveToFile(const char* path) {
  return callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) { return a.SaveToFile(call.text(path)); });
}
bool VxStringArray::SaveToFile2(const char* path, const char* charset) {
  return callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.SaveToFile2(call.text(path), call.text(charset)); });
}
bool VxStringArray::SaveNthToFile(std::int32_t index, const char* path) {
  return callSync<StringArrayImpl>(
      [&](StringArrayImpl& a, PublicCall& call) { return a.SaveNthToFile(index, call.text(path)); });
}
bool VxStringArray::Serialize(VxString& out) { return getInto(out, &StringArrayImpl::Serialize); }
const char* VxStringArray::serialize() {
  return textResult([&](VxString& out) { return Serialize(out); });
}
void VxStringArray::Sort(bool ascending) {
  callVoid([&](StringArrayImpl& a, PublicCall&) { a.Sort(ascending); });
}
void VxStringArray::SplitAndAppend(const char* text, const char* boundary) {
  callVoid([&](StringArrayImpl& a, PublicCall& call) { a.SplitAndAppend(call.text(text), call.text(boundary)); });
}
void VxStringArray::Subtract(VxStringArray* other) {
  callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) {
    StringArrayImpl* theirs = call.object<StringArrayImpl>(other);
    if (!theirs) return false;
    a.setLastMethodSuccess(true);
    a.Subtract(*theirs);
    return true;
  });
}
void VxStringArray::Union(VxStringArray* other) {
  callSync<StringArrayImpl>([&](StringArrayImpl& a, PublicCall& call) {
    StringArrayImpl* theirs = call.object<StringArrayImpl>(other);
    if (!theirs) return false;
    a.setLastMethodSuccess(true);
    a.Union(*theirs);
    return true;
  });
}
