#pragma once
// NtlmImpl: the toolkit's own NTLMSSP object, one per authentication. It
// builds the negotiate (Type1), challenge (Type2) and authenticate (Type3)
// messages from its properties, parses them back, renders them as XML and
// compares the responses of two Type3 messages. It is itself the
// byte-to-text encoder of its messages (base64 unless changed), and it has
// no protocol state: a challenge drawn at random is not kept.
//
// UpperCamelCase methods are public: they take the object's lock, clear its
// log and log "Success." or "Failed.". genType1 and genType3 are the calls
// of the proxy client and the HTTP engine: no lock, the caller's log.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/secret_bytes.h"
#include "toolkit/text/data_encoder.h"

class LogSink;

class NtlmImpl : public ImplBase, public DataEncoder {
 public:
  // Null when memory runs out; the caller holds the first reference.
  static NtlmImpl* create();
  ~NtlmImpl() override;
  // Takes and releases the lock, nothing else.
  void dispose() override;

  void getDomain(MultiString& out);
  void setDomain(MultiString& text);
  void getWorkstation(MultiString& out);
  void setWorkstation(MultiString& text);
  void getTargetName(MultiString& out);
  void setTargetName(MultiString& text);
  void getNetBiosComputerName(MultiString& out);
  void setNetBiosComputerName(MultiString& text);
  void getNetBiosDomainName(MultiString& out);
  void setNetBiosDomainName(MultiString& text);
  void getDnsComputerName(MultiString& out);
  void setDnsComputerName(MultiString& text);
  void getDnsDomainName(MultiString& out);
  void setDnsDomainName(MultiString& text);
  void getUserName(MultiString& out);
  void setUserName(MultiString& text);
  // The caller's text is marked secure; the password is kept encrypted.
  void getPassword(MultiString& out);
  void setPassword(MultiString& text);
  // Eight bytes in the object's encoding (empty while unset). Set decodes
  // the text and pads or cuts it to 8 bytes; an empty text unsets.
  void getClientChallenge(MultiString& out);
  void setClientChallenge(MultiString& text);
  void getServerChallenge(MultiString& out);
  void setServerChallenge(MultiString& text);

  std::int32_t getNtlmVersion() const { return m_ntlmVersion; }
  // 2 stores 2, every other value 1.
  void setNtlmVersion(std::int32_t version) { m_ntlmVersion = version == 2 ? 2 : 1; }
  std::int32_t getOemCodePage() const { return m_oemCodePage; }
  void setOemCodePage(std::int32_t codePage) { m_oemCodePage = codePage; }
  std::uint32_t getFlagsWord() const { return m_flags; }
  // The letters of the set flags, in table order.
  void getFlags(MultiString& out);
  // The first character of the text (ANSI) sets or clears its letter's bit;
  // any other character changes nothing. Always true.
  bool SetFlag(MultiString& letter, bool on);
  void ClearFlags();

  bool GenType1(MultiString& out);
  bool GenType2(MultiString& type1, MultiString& out);
  bool GenType3(MultiString& type2, MultiString& out);
  bool LoadType3(MultiString& type3);
  bool ParseType1(MultiString& type1, MultiString& xml);
  bool ParseType2(MultiString& type2, MultiString& xml);
  bool ParseType3(MultiString& type3, MultiString& xml);
  bool CompareType3(MultiString& first, MultiString& second);

  bool genType1(MultiString& out, LogSink& log);
  bool genType3(MultiString& type2, MultiString& out, LogSink& log);

 private:
  NtlmImpl();
  void copyOut(const MultiString& member, MultiString& out);
  void copyIn(MultiString& member, MultiString& text);
  void getChallenge(const ByteBuffer& challenge, MultiString& out);
  void setChallenge(ByteBuffer& challenge, MultiString& text);
  bool genType2(MultiString& type1, MultiString& out, LogSink& log);
  bool loadType3(MultiString& type3, LogSink& log);
  bool compareType3(MultiString& first, MultiString& second, LogSink& log);
  // The bytes of a message text in the object's encoding.
  void decodeMessage(MultiString& text, ByteBuffer& out, LogSink& log);
  template <class Message, class Parse, class Render>
  bool parseAndRender(const char* method, MultiString& text, MultiString& xml, Parse parse, Render render);
  bool appendType3Name(MultiString& name, std::uint32_t flags, ByteBuffer& out);

  ByteBuffer m_passwordKey;
  std::int32_t m_ntlmVersion = 1;
  std::int32_t m_oemCodePage;
  std::uint32_t m_flags;
  MultiString m_domain;
  MultiString m_workstation;
  MultiString m_targetName;
  MultiString m_netBiosComputerName;
  MultiString m_netBiosDomainName;
  MultiString m_dnsComputerName;
  MultiString m_dnsDomainName;
  ByteBuffer m_serverChallenge;
  MultiString m_userName;
  SecretString m_password;
  ByteBuffer m_clientChallenge;
};
