// The NTLM client of the stand-in security library's packages: NtlmImpl
// with NTLMv2. The library is in the platform layer, below this one, so
// this layer installs the hook when it is linked; the library target asks
// the linker for ks_net_auth_sspi_ntlm, which brings this member (and the
// installing initializer) in.
#include <string>

#include "platform/secur32/win_sspi.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/net/auth/ntlm_impl.h"

namespace {

void setAnsi(NtlmImpl& ntlm, void (NtlmImpl::*setter)(MultiString&), const std::string& ansi, bool secret) {
  MultiString text;
  if (secret) text.setSecure(true);
  text.appendBytesCharsetN(ansi.data(), static_cast<std::uint32_t>(ansi.size()), "ansi");
  (ntlm.*setter)(text);
}

// The message text (base64, the object's encoding) as bytes.
bool messageBytes(MultiString& text, std::string& out) {
  ByteBuffer bytes;
  if (!bytes.appendEncoded(text.getUtf8(), "base64") || bytes.getSize() == 0) return false;
  out.assign(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  return true;
}

void* begin(const std::string& user, const std::string& domain, const std::string& password) {
  NtlmImpl* ntlm = NtlmImpl::create();
  if (!ntlm) return nullptr;
  setAnsi(*ntlm, &NtlmImpl::setUserName, user, false);
  setAnsi(*ntlm, &NtlmImpl::setDomain, domain, false);
  setAnsi(*ntlm, &NtlmImpl::setPassword, password, true);
  // The workstation Windows names: this computer.
  CharBuilder computer;
  if (appendComputerName(computer)) {
    MultiString workstation(computer.getString());
    ntlm->setWorkstation(workstation);
  }
  ntlm->setNtlmVersion(2);
  return ntlm;
}

bool negotiate(void* session, std::string& out) {
  NullLog log;
  MultiString type1;
  return static_cast<NtlmImpl*>(session)->genType1(type1, log) && messageBytes(type1, out);
}

bool authenticate(void* session, const std::string& challenge, std::string& out) {
  ByteBuffer bytes;
  bytes.append(challenge.data(), static_cast<std::uint32_t>(challenge.size()));
  CharBuilder encoded;
  if (!bytes.encode("base64", encoded)) return false;
  MultiString type2(encoded.getString()), type3;
  NullLog log;
  return static_cast<NtlmImpl*>(session)->genType3(type2, type3, log) && messageBytes(type3, out);
}

void end(void* session) { ImplBase::releaseChecked(static_cast<NtlmImpl*>(session)); }

const SspiNtlmHook kHook{&begin, &negotiate, &authenticate, &end};

}  // namespace

extern "C" const SspiNtlmHook* ks_net_auth_sspi_ntlm() { return &kHook; }

namespace {

const bool g_installed = [] {
  win::SetSspiNtlmHook(ks_net_auth_sspi_ntlm());
  return true;
}();

}  // namespace
