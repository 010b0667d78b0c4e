#include "toolkit/api/vx_string_table.h"

#include <new>

#include "toolkit/api/string_builder_impl.h"
#include "toolkit/api/string_table_impl.h"
#include "toolkit/api/vx_string_builder.h"

VxStringTable::VxStringTable() : WrapperBase(StringTableImpl::create()) {}
VxStringTable::~VxStringTable() = default;
VxStringTable* VxStringTable::createNew() { return new (std::nothrow) VxStringTable; }

std::int32_t VxStringTable::get_Count() {
  return useImpl<StringTableImpl>(0, [](StringTableImpl& t, PublicCall&) { return t.count(); });
}

void VxStringTable::Clear() {
  callSync<StringTableImpl>([](StringTableImpl& t, PublicCall&) {
    t.clear();
    return true;
  });
}

bool VxStringTable::Append(const char* text) {
  return callSync<StringTableImpl>([&](StringTableImpl& t, PublicCall& call) { return t.append(call.text(text)); });
}

bool VxStringTable::StringAt(std::int32_t index, VxString& out) {
  return callSync<StringTableImpl>(
      [&](StringTableImpl& t, PublicCall&) { return t.stringAt(index, *VxString::getImpl(out)); });
}

const char* VxStringTable::stringAt(std::int32_t index) {
  return textResult([&](VxString& out) { return StringAt(index, out); });
}

std::int32_t VxStringTable::IntAt(std::int32_t index) {
  return useImpl<StringTableImpl>(-1, [&](StringTableImpl& t, PublicCall&) { return t.intAt(index); });
}

std::int32_t VxStringTable::FindSubstring(std::int32_t first, const char* text, bool caseSensitive) {
  return useImpl<StringTableImpl>(-1, [&](StringTableImpl& t, PublicCall& call) {
    return text ? t.findSubstring(first, call.text(text).getUtf8(), caseSensitive) : -1;
  });
}

bool VxStringTable::AppendFromFile(std::int32_t maxLineLen, const char* charset, const char* path) {
  return callSync<StringTableImpl>([&](StringTableImpl& t, PublicCall& call) {
    return t.AppendFromFile(maxLineLen, call.text(charset), call.text(path));
  });
}

bool VxStringTable::AppendFromSb(VxStringBuilder* builder) {
  return callSync<StringTableImpl>([&](StringTableImpl& t, PublicCall& call) {
    StringBuilderImpl* sb = call.object<StringBuilderImpl>(builder);
    return sb && t.AppendFromSb(*sb);
  });
}

bool VxStringTable::SaveToFile(const char* charset, const char* path) {
  return callSync<StringTableImpl>(
      [&](StringTableImpl& t, PublicCall& call) { return t.SaveToFile(call.text(charset), call.text(path)); });
}

bool VxStringTable::SplitAndAppend(const char* text, const char* delimiter, bool quotes, bool escapes) {
  return callSync<StringTableImpl>([&](StringTableImpl& t, PublicCall& call) {
    return t.SplitAndAppend(call.text(text), call.text(delimiter), quotes, escapes);
  });
}
