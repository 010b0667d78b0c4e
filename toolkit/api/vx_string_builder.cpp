#include "toolkit/api/vx_string_builder.h"

#include <new>

#include "toolkit/api/string_builder_impl.h"

VxStringBuilder::VxStringBuilder() : WrapperBase(StringBuilderImpl::create()) {}
VxStringBuilder::~VxStringBuilder() = default;
VxStringBuilder* VxStringBuilder::createNew() { return new (std::nothrow) VxStringBuilder; }

void VxStringBuilder::Append(const char* text) {
  useImpl<StringBuilderImpl>([&](StringBuilderImpl& sb, PublicCall& call) {
    LockGuard lock(&sb);
    sb.text().append(call.text(text));
  });
}

void VxStringBuilder::SetString(const char* text) {
  useImpl<StringBuilderImpl>([&](StringBuilderImpl& sb, PublicCall& call) {
    LockGuard lock(&sb);
    sb.text().copyFrom(call.text(text));
  });
}

void VxStringBuilder::Clear() {
  useImpl<StringBuilderImpl>([](StringBuilderImpl& sb, PublicCall&) {
    LockGuard lock(&sb);
    sb.text().clear();
  });
}

std::int32_t VxStringBuilder::get_Length() {
  return useImpl<StringBuilderImpl>(0, [](StringBuilderImpl& sb, PublicCall&) {
    LockGuard lock(&sb);
    return static_cast<std::int32_t>(sb.text().getNumChars());
  });
}

void VxStringBuilder::GetAsString(VxString& out) {
  useImpl<StringBuilderImpl>([&](StringBuilderImpl& sb, PublicCall&) { sb.toText(*VxString::getImpl(out)); });
}

const char* VxStringBuilder::getAsString() {
  return textResult([&](VxString& out) { GetAsString(out); });
}
