#include "toolkit/api/vx_hashtable.h"

#include <new>

#include "toolkit/api/hashtable_impl.h"
#include "toolkit/api/string_builder_impl.h"
#include "toolkit/api/string_table_impl.h"
#include "toolkit/api/vx_string_builder.h"
#include "toolkit/api/vx_string_table.h"

VxHashtable::VxHashtable() : WrapperBase(HashtableImpl::create()) {}
VxHashtable::~VxHashtable() = default;
VxHashtable* VxHashtable::createNew() { return new (std::nothrow) VxHashtable; }

bool VxHashtable::AddStr(const char* key, const char* value) {
  return callSync<HashtableImpl>(
      [&](HashtableImpl& h, PublicCall& call) { return h.AddStr(call.text(key), call.text(value)); });
}

bool VxHashtable::AddInt(const char* key, std::int32_t value) {
  return callSync<HashtableImpl>([&](HashtableImpl& h, PublicCall& call) { return h.AddInt(call.text(key), value); });
}

bool VxHashtable::LookupStr(const char* key, VxString& out) {
  return callSync<HashtableImpl>(
      [&](HashtableImpl& h, PublicCall& call) { return h.LookupStr(call.text(key), *VxString::getImpl(out)); });
}

const char* VxHashtable::lookupStr(const char* key) {
  return textResult([&](VxString& out) { return LookupStr(key, out); });
}

std::int32_t VxHashtable::LookupInt(const char* key) {
  return useImpl<HashtableImpl>(0, [&](HashtableImpl& h, PublicCall& call) { return h.LookupInt(call.text(key)); });
}

bool VxHashtable::Contains(const char* key) {
  return callSync<HashtableImpl>([&](HashtableImpl& h, PublicCall& call) { return h.Contains(call.text(key)); });
}

bool VxHashtable::ContainsIntKey(std::int32_t key) {
  return callSync<HashtableImpl>([&](HashtableImpl& h, PublicCall&) { return h.ContainsIntKey(key); });
}

bool VxHashtable::Remove(const char* key) {
  return callSync<HashtableImpl>([&](HashtableImpl& h, PublicCall& call) { return h.Remove(call.text(key)); });
}

void VxHashtable::Clear() {
  callSync<HashtableImpl>([](HashtableImpl& h, PublicCall&) {
    h.Clear();
    return true;
  });
}

bool VxHashtable::ClearWithNewCapacity(std::int32_t capacity) {
  return callSync<HashtableImpl>([&](HashtableImpl& h, PublicCall&) { return h.ClearWithNewCapacity(capacity); });
}

bool VxHashtable::GetKeys(VxStringTable* table) {
  return callSync<HashtableImpl>([&](HashtableImpl& h, PublicCall& call) {
    StringTableImpl* t = call.object<StringTableImpl>(table);
    return t && h.GetKeys(*t);
  });
}

bool VxHashtable::AddFromXmlSb(VxStringBuilder* builder) {
  return callSync<HashtableImpl>([&](HashtableImpl& h, PublicCall& call) {
    StringBuilderImpl* sb = call.object<StringBuilderImpl>(builder);
    return sb && h.AddFromXmlSb(*sb);
  });
}

bool VxHashtable::ToXmlSb(VxStringBuilder* builder) {
  return callSync<HashtableImpl>([&](HashtableImpl& h, PublicCall& call) {
    StringBuilderImpl* sb = call.object<StringBuilderImpl>(builder);
    return sb && h.ToXmlSb(*sb);
  });
}

bool VxHashtable::AddQueryParams(const char* query) {
  return callSync<HashtableImpl>(
      [&](HashtableImpl& h, PublicCall& call) { return h.AddQueryParams(call.text(query)); });
}
