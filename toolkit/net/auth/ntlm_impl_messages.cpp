// The message builders and the Type3 operations of the NTLM object.
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/net/auth/ntlm_impl.h"
#include "toolkit/net/auth/ntlm_message.h"
#include "toolkit/net/auth/ntlm_responses.h"

using namespace ntlm;

namespace {

void logFlagsHex(LogSink& log, const char* name, std::uint32_t flags) {
  CharBuilder digits;
  digits.appendHexInt(flags, true, 8);
  log.logData(name, digits.getString());
}

void ansiBytes(MultiString& text, ByteBuffer& out) {
  out.clear();
  out.append(text.getAnsi(), text.getAnsiSize());
}

// One target-information pair: identifier, byte length, UTF-16LE value.
bool appendPair(ByteBuffer& block, std::uint16_t id, MultiString& value, LogSink& log) {
  ByteBuffer bytes;
  value.getUtf16LEBytes(false, bytes);
  if (bytes.getSize() > 0xFFFF) {
    log.logError("NTLM message field too long.");
    return false;
  }
  block.appendUInt16LE(id);
  block.appendUInt16LE(static_cast<std::uint16_t>(bytes.getSize()));
  return block.appendBuffer(bytes);
}

}  // namespace

bool NtlmImpl::genType1(MultiString& out, LogSink& log) {
  out.clear();
  ByteBuffer msg;
  MessageWriter writer(msg, 1);
  m_flags = m_domain.isEmpty() ? (m_flags & ~kFlagDomainSupplied) : (m_flags | kFlagDomainSupplied);
  m_flags = m_workstation.isEmpty() ? (m_flags & ~kFlagWorkstationSupplied) : (m_flags | kFlagWorkstationSupplied);
  logFlagsHex(log, "t1_flags", m_flags);
  writer.appendUInt32(m_flags);
  const std::uint32_t domainAt = writer.reserveBuffer();
  const std::uint32_t workstationAt = writer.reserveBuffer();
  if (m_flags & kFlagVersion) writer.appendVersion();
  ByteBuffer bytes;
  if (!m_domain.isEmpty()) {
    ansiBytes(m_domain, bytes);
    if (!writer.fillBuffer(domainAt, bytes, log)) return false;
  }
  if (!m_workstation.isEmpty()) {
    ansiBytes(m_workstation, bytes);
    if (!writer.fillBuffer(workstationAt, bytes, log)) return false;
  }
  return encode(msg, out, false, &log);
}

bool NtlmImpl::genType2(MultiString& type1Text, MultiString& out, LogSink& log) {
  out.clear();
  ByteBuffer type1Bytes;
  decodeMessage(type1Text, type1Bytes, log);
  Type1Message type1;
  if (!parseType1Bytes(type1Bytes, type1, log)) {
    log.logError("Invalid Type1 NTLM input message.");
    return false;
  }
  if ((type1.flags & kFlagRequestTarget) && m_targetName.isEmpty()) {
    log.logError("Negotiate message requires that a target name be supplied.");
    return false;
  }
  // A target name in the ANSI form is announced by B in this message too,
  // not only in later ones.
  if (!m_targetName.isEmpty() && !(m_flags & kFlagUnicode)) m_flags |= kFlagOem;
  ByteBuffer msg;
  MessageWriter writer(msg, 2);
  const std::uint32_t targetNameAt = writer.reserveBuffer();
  writer.appendUInt32(m_flags);
  if (m_serverChallenge.getSize() == 8) {
    writer.appendBytes(m_serverChallenge.getData(), 8);
  } else {
    ByteBuffer challenge;
    if (!R250::genRandomBytes(8, challenge, log)) return false;
    writer.appendBytes(challenge.getData(), 8);
  }
  writer.appendBytes("\0\0\0\0\0\0\0\0", 8);
  const std::uint32_t targetInfoAt = writer.reserveBuffer();
  if (m_flags & kFlagVersion) writer.appendVersion();
  if (!m_targetName.isEmpty()) {
    ByteBuffer bytes;
    if (m_flags & kFlagUnicode) {
      m_targetName.getUtf16LEBytes(false, bytes);
    } else {
      ansiBytes(m_targetName, bytes);
    }
    if (!writer.fillBuffer(targetNameAt, bytes, log)) return false;
  }
  if (!m_netBiosComputerName.isEmpty() || !m_netBiosDomainName.isEmpty() || !m_dnsComputerName.isEmpty() ||
      !m_dnsDomainName.isEmpty()) {
    if (m_netBiosComputerName.isEmpty() || m_netBiosDomainName.isEmpty()) {
      log.logError("NetBiosComputerName and NetBiosDomainName must be specified.");
      return false;
    }
    ByteBuffer block;
    if (!appendPair(block, 2, m_netBiosDomainName, log) || !appendPair(block, 1, m_netBiosComputerName, log))
      return false;
    if (!m_dnsDomainName.isEmpty() && !appendPair(block, 4, m_dnsDomainName, log)) return false;
    if (!m_dnsComputerName.isEmpty() && !appendPair(block, 3, m_dnsComputerName, log)) return false;
    block.appendFill(0, 4);
    if (!writer.fillBuffer(targetInfoAt, block, log)) return false;
  }
  return encode(msg, out, false, &log);
}

bool NtlmImpl::appendType3Name(MultiString& name, std::uint32_t flags, ByteBuffer& out) {
  out.clear();
  if (flags & kFlagUnicode) return name.getUtf16LEBytes(false, out);
  return name.appendBytesInCodePage(static_cast<std::uint32_t>(m_oemCodePage), out);
}

bool NtlmImpl::genType3(MultiString& type2Text, MultiString& out, LogSink& log) {
  LogContextGuard context(&log, "genType3");
  out.clear();
  SecureMultiString password;
  {
    NullLog quiet;
    m_password.getSecret(m_passwordKey, password, quiet);
  }
  ByteBuffer type2Bytes;
  decodeMessage(type2Text, type2Bytes, log);
  Type2Message type2;
  if (!parseType2Bytes(type2Bytes, type2, log)) {
    log.logError("Failed to decode TYPE2 input message.");
    return false;
  }
  log.logDataMs("TargetName", type2.targetName);
  log.logDataMs("nbComputer", type2.netBiosComputerName);
  log.logDataMs("nbDomain", type2.netBiosDomainName);
  log.logDataMs("dnsComputer", type2.dnsComputerName);
  log.logDataMs("dnsDomain", type2.dnsDomainName);
  logFlagsHex(log, "t2_flags", type2.flags);

  ByteBuffer msg;
  MessageWriter writer(msg, 3);
  const std::uint32_t lmAt = writer.reserveBuffer();
  const std::uint32_t ntAt = writer.reserveBuffer();
  const std::uint32_t domainAt = writer.reserveBuffer();
  const std::uint32_t userAt = writer.reserveBuffer();
  const std::uint32_t workstationAt = writer.reserveBuffer();
  writer.reserveBuffer();  // the encrypted random session key stays empty
  const std::uint32_t flags = m_flags & type2.flags;
  logFlagsHex(log, "t3_flags", flags);
  writer.appendUInt32(flags);
  if (flags & kFlagVersion) {
    log.logInfo("Adding version structure to TYPE3 message.");
    writer.appendVersion();
  }
  ByteBuffer bytes;
  const struct {
    std::uint32_t at;
    MultiString* name;
    const char* label;
  } names[] = {{domainAt, &m_domain, "ntlmDomain"}, {userAt, &m_userName, "ntlmUsername"},
               {workstationAt, &m_workstation, "workstation"}};
  for (const auto& n : names) {
    appendType3Name(*n.name, flags, bytes);
    if (!writer.fillBuffer(n.at, bytes, log)) return false;
    log.logDataMs(n.label, *n.name);
  }

  ByteBuffer clientChallenge;
  if (m_clientChallenge.getSize() == 8) {
    log.logInfo("Using pre-set client challenge.");
    clientChallenge.appendBuffer(m_clientChallenge);
  } else {
    log.logInfo("Generating random client challenge.");
    if (!R250::genRandomBytes(8, clientChallenge, log)) return false;
  }
  log.logBytesHex("ClientChallenge", clientChallenge);

  log.logDataInt("NtlmVersion", m_ntlmVersion);
  ByteBuffer lm, nt;
  lm.setSecure(true);
  nt.setSecure(true);
  bool computed;
  if (m_ntlmVersion == 1) {
    LogContextGuard version(&log, "ntlmVersion1");
    computed = computeNtlmV1Response(type2.flags, password, type2.serverChallenge, clientChallenge,
                                     static_cast<std::uint32_t>(m_oemCodePage), nt, lm, log);
  } else {
    LogContextGuard version(&log, "ntlmVersion2");
    ByteBuffer key, timestamp;
    NTOWFv2(password, m_userName, m_domain, key, log);
    currentFileTime(timestamp);
    computed = computeNtlmV2Response(key, type2.serverChallenge, clientChallenge, timestamp, type2.targetInfo, nt, lm);
  }
  if (!computed) return false;
  // With the challenges, the responses would let a log reader test
  // passwords offline: only their lengths are logged.
  log.logSecretLength("LmResponse", lm.getSize());
  log.logSecretLength("NtResponse", nt.getSize());
  if (!writer.fillBuffer(lmAt, lm, log) || !writer.fillBuffer(ntAt, nt, log)) return false;
  return encode(msg, out, false, &log);
}

bool NtlmImpl::loadType3(MultiString& type3Text, LogSink& log) {
  ByteBuffer bytes;
  decodeMessage(type3Text, bytes, log);
  Type3Message type3;
  if (!parseType3Bytes(bytes, static_cast<std::uint32_t>(m_oemCodePage), type3, log)) return false;
  m_flags = letteredFlags(type3.flags);
  CharBuilder letters;
  appendFlagLetters(m_flags, letters);
  log.logDataSb("flags", letters);
  m_domain.copyFrom(type3.domain);
  m_userName.copyFrom(type3.userName);
  m_workstation.copyFrom(type3.workstation);
  log.logDataMs("domain", m_domain);
  log.logDataMs("username", m_userName);
  log.logDataMs("workstation", m_workstation);
  if (type3.lmResponse.getSize() < 8) {
    log.logError("LM Challenge Response not large enough.");
    return false;
  }
  m_clientChallenge.clear();
  m_clientChallenge.append(type3.lmResponse.getData(), 8);
  log.logDataHex("clientChallenge", m_clientChallenge.getData(), 8);
  return true;
}

bool NtlmImpl::compareType3(MultiString& first, MultiString& second, LogSink& log) {
  Type3Message a, b;
  bool ok;
  {
    LogContextGuard context(&log, "extractType3Hashes_1");
    ByteBuffer bytes;
    decodeMessage(first, bytes, log);
    ok = parseType3Bytes(bytes, static_cast<std::uint32_t>(m_oemCodePage), a, log);
  }
  if (ok) {
    LogContextGuard context(&log, "extractType3Hashes_2");
    ByteBuffer bytes;
    decodeMessage(second, bytes, log);
    ok = parseType3Bytes(bytes, static_cast<std::uint32_t>(m_oemCodePage), b, log);
  }
  if (!ok) {
    log.logError("Failed to extract LM and NT responses.");
    return false;
  }
  if (a.lmResponse.equals(b.lmResponse) && a.ntResponse.equals(b.ntResponse)) {
    log.logInfo("LM and NT responses match.");
    return true;
  }
  log.logError("LM and/or NT responses do not match.");
  return false;
}
