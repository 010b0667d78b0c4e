#include "toolkit/net/auth/ntlm_impl.h"

#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/net/auth/ntlm_message.h"

NtlmImpl::NtlmImpl() : m_oemCodePage(static_cast<std::int32_t>(oemCodePage())), m_flags(ntlm::kDefaultFlags) {
  m_passwordKey.setSecure(true);
}

NtlmImpl* NtlmImpl::create() { return new (std::nothrow) NtlmImpl(); }

NtlmImpl::~NtlmImpl() {
  if (!hasValidTag()) return;
  LockGuard lock(this);
  m_password.wipe();
}

void NtlmImpl::dispose() { LockGuard lock(this); }

void NtlmImpl::copyOut(const MultiString& member, MultiString& out) {
  LockGuard lock(this);
  out.copyFrom(member);
}

void NtlmImpl::copyIn(MultiString& member, MultiString& text) {
  LockGuard lock(this);
  member.copyFrom(text);
}

void NtlmImpl::getDomain(MultiString& out) { copyOut(m_domain, out); }
void NtlmImpl::setDomain(MultiString& text) { copyIn(m_domain, text); }
void NtlmImpl::getWorkstation(MultiString& out) { copyOut(m_workstation, out); }
void NtlmImpl::setWorkstation(MultiString& text) { copyIn(m_workstation, text); }
void NtlmImpl::getTargetName(MultiString& out) { copyOut(m_targetName, out); }
void NtlmImpl::setTargetName(MultiString& text) { copyIn(m_targetName, text); }
void NtlmImpl::getNetBiosComputerName(MultiString& out) { copyOut(m_netBiosComputerName, out); }
void NtlmImpl::setNetBiosComputerName(MultiString& text) { copyIn(m_netBiosComputerName, text); }
void NtlmImpl::getNetBiosDomainName(MultiString& out) { copyOut(m_netBiosDomainName, out); }
void NtlmImpl::setNetBiosDomainName(MultiString& text) { copyIn(m_netBiosDomainName, text); }
void NtlmImpl::getDnsComputerName(MultiString& out) { copyOut(m_dnsComputerName, out); }
void NtlmImpl::setDnsComputerName(MultiString& text) { copyIn(m_dnsComputerName, text); }
void NtlmImpl::getDnsDomainName(MultiString& out) { copyOut(m_dnsDomainName, out); }
void NtlmImpl::setDnsDomainName(MultiString& text) { copyIn(m_dnsDomainName, text); }
void NtlmImpl::getUserName(MultiString& out) { copyOut(m_userName, out); }
void NtlmImpl::setUserName(MultiString& text) { copyIn(m_userName, text); }

void NtlmImpl::getPassword(MultiString& out) {
  LockGuard lock(this);
  out.setSecure(true);
  NullLog log;
  out.clear();
  m_password.getSecret(m_passwordKey, out, log);
}

void NtlmImpl::setPassword(MultiString& text) {
  LockGuard lock(this);
  text.setSecure(true);
  NullLog log;
  m_password.wipe();
  m_password.setString(m_passwordKey, text.getUtf8(), log);
}

void NtlmImpl::getChallenge(const ByteBuffer& challenge, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (challenge.isEmpty()) return;
  NullLog log;
  encode(challenge, out, false, &log);
}

void NtlmImpl::setChallenge(ByteBuffer& challenge, MultiString& text) {
  LockGuard lock(this);
  challenge.clear();
  if (text.isEmpty()) return;
  NullLog log;
  decode(text, challenge, false, &log);
  if (challenge.getSize() > 8) challenge.shorten(challenge.getSize() - 8);
  if (challenge.getSize() < 8) challenge.appendFill(0, 8 - challenge.getSize());
}

void NtlmImpl::getClientChallenge(MultiString& out) { getChallenge(m_clientChallenge, out); }
void NtlmImpl::setClientChallenge(MultiString& text) { setChallenge(m_clientChallenge, text); }
void NtlmImpl::getServerChallenge(MultiString& out) { getChallenge(m_serverChallenge, out); }
void NtlmImpl::setServerChallenge(MultiString& text) { setChallenge(m_serverChallenge, text); }

void NtlmImpl::getFlags(MultiString& out) {
  LockGuard lock(this);
  CharBuilder letters;
  ntlm::appendFlagLetters(m_flags, letters);
  out.setUtf8Sb(letters);
}

bool NtlmImpl::SetFlag(MultiString& letter, bool on) {
  ImplPublicCall call(*this, "SetFlag");
  const std::uint32_t bit = ntlm::flagForLetter(letter.getAnsi()[0]);
  m_flags = on ? (m_flags | bit) : (m_flags & ~bit);
  return call.result(true);
}

void NtlmImpl::ClearFlags() {
  ImplPublicCall call(*this, "ClearFlags");
  m_flags = 0;
  call.result(true);
}

void NtlmImpl::decodeMessage(MultiString& text, ByteBuffer& out, LogSink& log) {
  out.clear();
  decode(text, out, false, &log);
}

bool NtlmImpl::GenType1(MultiString& out) {
  ImplPublicCall call(*this, "GenType1");
  out.clear();
  const bool ok = genType1(out, call.log());
  if (ok) call.log().logDataMs("msg", out);
  return call.result(ok);
}

bool NtlmImpl::GenType2(MultiString& type1, MultiString& out) {
  ImplPublicCall call(*this, "GenType2");
  out.clear();
  return call.result(genType2(type1, out, call.log()));
}

bool NtlmImpl::GenType3(MultiString& type2, MultiString& out) {
  ImplPublicCall call(*this, "GenType3");
  out.clear();
  return call.result(genType3(type2, out, call.log()));
}

bool NtlmImpl::LoadType3(MultiString& type3) {
  ImplPublicCall call(*this, "LoadType3");
  return call.result(loadType3(type3, call.log()));
}

template <class Message, class Parse, class Render>
bool NtlmImpl::parseAndRender(const char* method, MultiString& text, MultiString& xml, Parse parse, Render render) {
  ImplPublicCall call(*this, method);
  xml.clear();
  ByteBuffer bytes;
  decodeMessage(text, bytes, call.log());
  Message m;
  const bool ok = parse(bytes, m, call.log());
  if (ok) render(m, xml);
  return call.result(ok);
}

bool NtlmImpl::ParseType1(MultiString& type1, MultiString& xml) {
  return parseAndRender<ntlm::Type1Message>("ParseType1", type1, xml, ntlm::parseType1Bytes, ntlm::type1Xml);
}

bool NtlmImpl::ParseType2(MultiString& type2, MultiString& xml) {
  return parseAndRender<ntlm::Type2Message>("ParseType2", type2, xml, ntlm::parseType2Bytes, ntlm::type2Xml);
}

bool NtlmImpl::ParseType3(MultiString& type3, MultiString& xml) {
  const auto codePage = static_cast<std::uint32_t>(m_oemCodePage);
  auto parse = [codePage](const ByteBuffer& bytes, ntlm::Type3Message& m, LogSink& log) {
    return ntlm::parseType3Bytes(bytes, codePage, m, log);
  };
  return parseAndRender<ntlm::Type3Message>("ParseType3", type3, xml, parse, ntlm::type3Xml);
}

bool NtlmImpl::CompareType3(MultiString& first, MultiString& second) {
  ImplPublicCall call(*this, "CompareType3");
  return call.result(compareType3(first, second, call.log()));
}
