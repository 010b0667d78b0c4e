#include "toolkit/api/vx_secure_string.h"

#include <new>

#include "toolkit/api/secure_string_impl.h"
#include "toolkit/api/string_builder_impl.h"
#include "toolkit/api/vx_string_builder.h"

VxSecureString::VxSecureString() : WrapperBase(SecureStringImpl::create()) {}
VxSecureString::~VxSecureString() = default;
VxSecureString* VxSecureString::createNew() { return new (std::nothrow) VxSecureString; }

bool VxSecureString::LoadFile(const char* path, const char* charset) {
  return callSync<SecureStringImpl>(
      [&](SecureStringImpl& s, PublicCall& call) { return s.LoadFile(call.text(path), call.text(charset)); });
}

bool VxSecureString::Append(const char* text) {
  return callSync<SecureStringImpl>([&](SecureStringImpl& s, PublicCall& call) {
    MultiString& arg = call.text(text);
    arg.setSecure(true);
    return s.Append(arg);
  });
}

bool VxSecureString::AppendSb(VxStringBuilder* builder) {
  return callSync<SecureStringImpl>([&](SecureStringImpl& s, PublicCall& call) {
    StringBuilderImpl* sb = call.object<StringBuilderImpl>(builder);
    return sb && s.AppendSb(*sb);
  });
}

bool VxSecureString::AppendSecure(VxSecureString* other) {
  return callSync<SecureStringImpl>([&](SecureStringImpl& s, PublicCall& call) {
    SecureStringImpl* o = call.object<SecureStringImpl>(other);
    return o && s.AppendSecure(*o);
  });
}

bool VxSecureString::Access(VxString& out) {
  out.put_Secure(true);
  return callSync<SecureStringImpl>(
      [&](SecureStringImpl& s, PublicCall&) { return s.Access(*VxString::getImpl(out)); });
}

bool VxSecureString::SecStrEquals(VxSecureString* other) {
  return callSync<SecureStringImpl>([&](SecureStringImpl& s, PublicCall& call) {
    SecureStringImpl* o = call.object<SecureStringImpl>(other);
    return o && s.SecStrEquals(*o);
  });
}

bool VxSecureString::HashVal(const char* encoding, VxString& out) {
  return callSync<SecureStringImpl>(
      [&](SecureStringImpl& s, PublicCall& call) { return s.HashVal(call.text(encoding), *VxString::getImpl(out)); });
}

const char* VxSecureString::hashVal(const char* encoding) {
  return textResult([&](VxString& out) { return HashVal(encoding, out); });
}

bool VxSecureString::VerifyHash(const char* hashText, const char* encoding) {
  return callSync<SecureStringImpl>([&](SecureStringImpl& s, PublicCall& call) {
    return s.VerifyHash(call.text(hashText), call.text(encoding));
  });
}

void VxSecureString::get_MaintainHash(VxString& out) {
  useImpl<SecureStringImpl>([&](SecureStringImpl& s, PublicCall&) { s.getMaintainHash(*VxString::getImpl(out)); });
}

const char* VxSecureString::maintainHash() {
  return textResult([&](VxString& out) { get_MaintainHash(out); });
}

void VxSecureString::put_MaintainHash(const char* name) {
  useImpl<SecureStringImpl>([&](SecureStringImpl& s, PublicCall& call) { s.setMaintainHash(call.text(name)); });
}

bool VxSecureString::get_ReadOnly() {
  return useImpl<SecureStringImpl>(false, [](SecureStringImpl& s, PublicCall&) { return s.getReadOnly(); });
}

void VxSecureString::put_ReadOnly(bool on) {
  useImpl<SecureStringImpl>([&](SecureStringImpl& s, PublicCall&) { s.setReadOnly(on); });
}
