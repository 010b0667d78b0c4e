// Algorithm negotiation (RFC 4253, 7.1): our KEXINIT with the lists for
// this server, the server's KEXINIT read, and per category the first of
// our names that the server also lists (the server's order plays no part).
//
// Which lists go out: by default only the safe lists of ssh_algorithms.h.
// A server quirk that picks a list of its own gets that list cut down to
// the safe names (all of them when none is left). With
// m_allowLegacyAlgorithms the legacy lists go out exactly as picked.
#include <initializer_list>

#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_name_list.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

constexpr std::uint8_t kMsgKexInit = 20;

// A list as the server quirks pick it, and whether a quirk picked it.
struct PickedList {
  // byQuirk matters only while legacy algorithms are not allowed: offeredList then filters a
  // quirk's list and ignores one picked without a quirk.
  const char* list;
  bool byQuirk;
};

bool containsAny(const CharBuilder& version, std::initializer_list<const char*> texts) {
  for (const char* text : texts)
    if (version.contains(text)) return true;
  return false;
}

// Picks by substrings of the server's version line, so that line must have been received before
// build_kexInit runs. The first match wins.
PickedList kexList(const CharBuilder& version) {
  if (containsAny(version, {"Cleo", "Erlang", "wodFTPD 3", "SSHD-CORE-0"}))
    return {SshLegacyLists::kKexGroup14First, true};
  // The exclusion is needed because the longer TDI text contains the shorter one and would match
  // it too.
  if (version.contains("7.7.1.0_openssh") && !version.contains("7.7.1.0_openssh TDI"))
    return {SshLegacyLists::kKexNoGroupExchange, true};
  return {SshLegacyLists::kKex, false};
}

// The RSA-or-DSS order matters only among the legacy names.
PickedList hostKeyList(bool preferRsa) {
  return {preferRsa ? SshLegacyLists::kHostKeyRsaFirst : SshLegacyLists::kHostKeyDssFirst, false};
}

PickedList cipherList(const CharBuilder& version, bool ctrFirst) {
  // Tested before ctrFirst, so this server gets its own list whichever order was asked for. The
  // CoreFTP test below is reached only with ctrFirst set. Asking for CBC first counts as a quirk,
  // so its order survives the cut to safe names.
  if (version.contains("wodFTPD 2.1.4")) return {SshLegacyLists::kCipherCbcAndStream, true};
  if (!ctrFirst) return {SshLegacyLists::kCipherCbcFirst, true};
  if (version.contains("SSH-2.0-CoreFTP-0.3")) return {SshLegacyLists::kCipherNoChaCha, true};
  return {SshLegacyLists::kCipher, false};
}

PickedList macList(const CharBuilder& version) {
  if (version.contains("SSH-2.0-CoreFTP-0.3")) return {SshLegacyLists::kMacSha256First, true};
  return {SshLegacyLists::kMac, false};
}

// Membership comes from defaults, order from the quirk. With defaults "c,a" and a quirk list
// "a,b,c", the result is "a,c".
void offeredList(bool legacy, const PickedList& picked, const char* defaults, CharBuilder& out) {
  out.clear();
  if (legacy) {
    out.append(picked.list);
    return;
  }
  if (picked.byQuirk) {
    StringTable safe, names;
    splitNameList(defaults, safe);
    splitNameList(picked.list, names);
    CharBuilder name;
    for (std::int32_t i = 0; i < names.size(); ++i) {
      name.clear();
      names.get(i, name);
      // The name is dropped before the comma is written, so a skipped name leaves no empty entry
      // in the list.
      if (!nameListContains(name.getString(), safe)) continue;
      if (out.getSize()) out.append(",");
      out.appendSb(name);
    }
  }
  // Reached empty when no quirk applied or when none of its names is safe. An empty list would
  // give the server nothing to agree on.
  if (out.getSize() == 0) out.append(defaults);
}

// The first of our names that the server's list holds; key-exchange
// markers never count.
bool firstInCommon(StringTable& ours, StringTable& theirs, bool skipMarkers, CharBuilder& chosen) {
  chosen.clear();
  // The outer loop runs over our names, so our order decides: with ours "a,b" and the server's
  // "b,a" the choice is a.
  for (std::int32_t i = 0; i < ours.size(); ++i) {
    chosen.clear();
    ours.get(i, chosen);
    // Our own list carries the strict key exchange marker. Without this test a server that lists
    // the same text would have it chosen as the key exchange method.
    if (skipMarkers && sshIsKexMarker(chosen.getString())) continue;
    if (nameListContains(chosen.getString(), theirs)) return true;
  }
  // The buffer still holds the last name tried, which must not look like a choice.
  chosen.clear();
  return false;
}

// The ten name-lists of a KEXINIT in wire order: the session-log label of
// the first eight and the log context of each.
struct KexInitList {
  // Null for the two language lists, which parseKexInit therefore keeps out of the session log.
  const char* sessionLabel;
  const char* context;
};
// parseKexInit uses one index for this table and for the lists it reads, so the rows must stay in
// wire order.
const KexInitList kKexInitLists[10] = {
    {"Key Algorithms: ", "KeyExchangeAlgs"}, {"Host Key Algorithms: ", "HostKeyAlgs"},
    {"Out Encryption: ", "EncCS"},           {"In Encryption: ", "EncSC"},
    {"Out MAC: ", "MacCS"},                  {"In MAC: ", "MacSC"},
    {"Out Compress: ", "CompCS"},            {"In Compress: ", "CompSC"},
    {nullptr, "LangCS"},                     {nullptr, "LangSC"},
};
// Indexes into the lists as read, so the order must follow the table above. The language lists at
// 8 and 9 have no name here because nothing is chosen from them.
enum { kKexList, kHostKeyList, kEncCs, kEncSc, kMacCs, kMacSc, kCompCs, kCompSc };

}  // namespace

// Besides the payload, this fills the four preference lists that the choose methods later compare
// with the server's. It must therefore run before parseKexInit, and the lists kept must be the
// ones sent, or we could settle on a name never offered.
bool SshTransport::build_kexInit(ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "build_kexInit");
  out.clear();
  out.appendByte(kMsgKexInit);
  m_kexCookie.clear();
  if (!R250::randomBytes(16, m_kexCookie)) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  out.appendBuffer(m_kexCookie);

  CharBuilder list;
  offeredList(m_allowLegacyAlgorithms, kexList(m_serverVersion), SshDefaultLists::kKex, list);
  // The marker is added after offeredList has done its filtering, since it is not an algorithm and
  // would not pass as a safe name. It tells the server that we support strict key exchange.
  list.append(",");
  list.append(kSshStrictKexClient);
  if (log.verbose()) log.logDataSb("kexPrefList", list);
  splitNameList(list.getString(), m_kexPrefList);
  SshWire::appendStringSb(list, out);

  if (log.verbose()) log.logDataInt("preferRsaHostKeyAlgorithm", m_preferRsaHostKeyAlgorithm ? 1 : 0);
  offeredList(m_allowLegacyAlgorithms, hostKeyList(m_preferRsaHostKeyAlgorithm), SshDefaultLists::kHostKey, list);
  if (log.verbose()) log.logDataSb("hostKeyPrefList", list);
  splitNameList(list.getString(), m_hostKeyPrefList);
  SshWire::appendStringSb(list, out);

  // A forced cipher list is the caller's request and goes out as given.
  if (!m_forceCipher.isEmpty()) {
    list.setString(m_forceCipher.getUtf8());
  } else {
    offeredList(m_allowLegacyAlgorithms, cipherList(m_serverVersion, m_ctrFirst), SshDefaultLists::kCipher, list);
  }
  if (log.verbose()) log.logDataSb("cipherPrefList", list);
  splitNameList(list.getString(), m_cipherPrefList);
  // Written twice, for client-to-server and then server-to-client. Both directions share one
  // preference list but are chosen separately, so they can still end up with different ciphers.
  SshWire::appendStringSb(list, out);
  SshWire::appendStringSb(list, out);

  offeredList(m_allowLegacyAlgorithms, macList(m_serverVersion), SshDefaultLists::kMac, list);
  if (log.verbose()) log.logDataSb("macPrefList", list);
  splitNameList(list.getString(), m_macPrefList);
  SshWire::appendStringSb(list, out);
  SshWire::appendStringSb(list, out);

  // These rules change the member itself, because chooseCompression reads it again when the
  // server's lists arrive and must agree with what was offered here. If both texts occur, the
  // second rule wins.
  if (m_serverVersion.contains("S-Filer Portal Server version 4")) m_allowCompression = false;
  if (m_serverVersion.contains("SSH-2.0-Unknown")) m_allowCompression = true;
  if (log.verbose()) log.logData("allowCompression", m_allowCompression ? "True" : "False");
  const char* compression = m_allowCompression ? kSshCompressionAllowed : kSshCompressionNone;
  SshWire::appendString(compression, out);
  SshWire::appendString(compression, out);

  // Languages, first_kex_packet_follows, reserved.
  SshWire::appendString("", out);
  SshWire::appendString("", out);
  // False tells the server that no guessed key exchange packet follows this message.
  SshWire::appendBool(false, out);
  return SshWire::appendUint32(0, out);
}

bool SshTransport::sendKexInit(SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  ByteBuffer payload;
  // The payload is kept exactly as built because the exchange hash covers it byte for byte. It
  // could not be rebuilt later: the cookie is random. The copy is taken before sending, so it is
  // there whenever the server answers.
  if (!build_kexInit(payload, log) || !m_clientKexInit.assignCopy(payload) ||
      !sendMessage("KEXINIT", nullptr, payload, sp, log)) {
    log.logError("Error sending KEXINIT message to server");
    return false;
  }
  return true;
}

// Reads the whole message first and then chooses per category, writing only the chosen ids, so the
// algorithms in force keep running during a re-exchange. A malformed message returns false with
// failCode 0; a failed agreement returns false with a code for the category.
bool SshTransport::parseKexInit(const ByteBuffer& payload, std::uint32_t& failCode, LogSink& log) {
  LockGuard lock(this);
  failCode = 0;
  // Stored whole, type byte included, since this is the server's KEXINIT as the exchange hash
  // needs it.
  m_serverKexInit.assignCopy(payload);
  std::uint32_t pos = 0;
  std::uint8_t msgType = 0;
  if (!SshWire::readByte(payload, pos, msgType) || msgType != kMsgKexInit) {
    log.logError("Unexpected message received.  Expected KEXINIT.");
    CharBuilder text;
    msgTypeName(payloadMsgType(payload), text);
    log.logDataSb("msgType", text);
    text.clear();
    payload.toHex(text);
    log.logDataSb("payload", text);
    return false;
  }
  ByteBuffer cookie;
  bool readOk = SshWire::readBytes(payload, pos, 16, cookie);
  StringTable lists[10];
  CharBuilder texts[10];
  for (int i = 0; i < 10 && readOk; ++i) {
    // After the first failed read the loop ends and the remaining lists stay empty, so a cut
    // message is never negotiated on.
    readOk = readNameList(payload, pos, lists[i], texts[i], log);
    if (readOk && kKexInitLists[i].sessionLabel) {
      CharBuilder line;
      line.append(kKexInitLists[i].sessionLabel);
      line.appendSb(texts[i]);
      sessionLogAppend("TRAN* ", line.getString(), "\r\n");
    }
  }
  bool followsIgnored = false;
  if (readOk) readOk = SshWire::readBool(payload, pos, followsIgnored);

  CharBuilder name;
  // Runs even after a failed read, so the log shows how far the server's message could be
  // understood.
  for (int i = 0; i < 10; ++i) {
    LogContextGuard context(&log, kKexInitLists[i].context);
    for (std::int32_t k = 0; k < lists[i].size(); ++k) {
      name.clear();
      lists[i].get(k, name);
      log.logDataSb("algorithm", name);
    }
  }

  // Reset before any exit below, so a category that fails is left at none and not at the choice of
  // an earlier exchange.
  m_chosenInCipher = m_chosenOutCipher = SshCipher::kNone;
  m_chosenInMac = m_chosenOutMac = SshMac::kNone;
  m_chosenInCompression = m_chosenOutCompression = SshCompression::kNone;
  if (!readOk) {
    log.logError("Error in KEXINIT message from server");
    return false;
  }
  // Strict key exchange is settled by the server's first KEXINIT alone. A marker that appears or
  // is missing at a re-exchange changes nothing.
  if (!m_serverKexInitSeen) {
    m_strictKex = nameListContains(kSshStrictKexServer, lists[kKexList]);
    m_serverKexInitSeen = true;
  }

  bool ok = true;
  // Records a failure and lets the other categories go on, so the log names all that could not be
  // agreed. failCode keeps the last one: if the ciphers fail with 4 and then the key exchange with
  // 3, it ends as 3. The chosen text reaches it through name, which the choose call in the first
  // argument has just filled.
  auto outcome = [&](bool chose, const char* dataName, const char* failure, std::uint32_t code) {
    if (chose) {
      log.logDataSb(dataName, name);
      return;
    }
    log.logError(failure);
    failCode = code;
    ok = false;
  };
  // Incoming means server to client, so it takes the Sc list; the outgoing choice takes the Cs
  // list.
  outcome(chooseCipher(m_chosenInCipher, lists[kEncSc], name, log), "ChosenIncomingEncryption",
          "Unable to agree upon server-to-client encryption algorithm.", 4);
  outcome(chooseCipher(m_chosenOutCipher, lists[kEncCs], name, log), "ChosenOutgoingEncryptoin",
          "Unable to agree upon client-to-server encryption algorithm.", 4);
  outcome(chooseMac(m_chosenInMac, lists[kMacSc], name, log), "ChosenIncomingMac",
          "Unable to agree upon server-to-client MAC algorithm.", 5);
  outcome(chooseMac(m_chosenOutMac, lists[kMacCs], name, log), "ChosenOutgoingMac",
          "Unable to agree upon client-to-server MAC algorithm.", 5);
  outcome(chooseCompression(m_chosenInCompression, lists[kCompSc], name, log), "ChosenIncomingCompression",
          "Unable to agree upon server-to-client compression algorithm.", 1);
  outcome(chooseCompression(m_chosenOutCompression, lists[kCompCs], name, log), "ChosenOutgoingCompression",
          "Unable to agree upon client-to-server compression algorithm.", 1);
  outcome(chooseKex(lists[kKexList], name, log), "ChosenKexAlgorithm", "Unable to agree upon key exchange algorithm.",
          3);
  outcome(choose_hostkey_algorithm(lists[kHostKeyList], name, log), "ChosenHostKeyAlgorithm",
          "Unable to agree upon host key algorithm.", 2);
  return ok;
}

// A chosen name without an id (a forced cipher, say, that the server also
// lists) fails: it would leave the direction without the protection both
// sides agreed on.
bool SshTransport::chooseCipher(std::uint32_t& id, StringTable& serverList, CharBuilder& chosen, LogSink& log) {
  // On failure id is not touched and keeps the kNone set by parseKexInit.
  if (!firstInCommon(m_cipherPrefList, serverList, false, chosen)) {
    log.logError("No matching crypt algorithms supported.");
    return false;
  }
  const SshCipherRow* row = sshCipherByName(chosen.getString());
  if (!row) {
    log.logDataSb("unrecognizedCryptAlg", chosen);
    log.logError("No matching crypt algorithms supported.");
    return false;
  }
  id = row->id;
  return true;
}

// Runs whatever cipher was chosen, so a server with no MAC in common fails the negotiation even
// when ChaCha20-Poly1305 makes the MAC unnecessary.
bool SshTransport::chooseMac(std::uint32_t& id, StringTable& serverList, CharBuilder& chosen, LogSink& log) {
  if (!firstInCommon(m_macPrefList, serverList, false, chosen)) {
    log.logError("No matching mac algorithms supported.");
    return false;
  }
  const SshMacRow* row = sshMacByName(chosen.getString());
  if (!row) {
    log.logDataSb("unrecognizedMacAlg", chosen);
    log.logError("No matching mac algorithms supported.");
    return false;
  }
  id = row->id;
  return true;
}

bool SshTransport::chooseCompression(std::uint32_t& id, StringTable& serverList, CharBuilder& chosen, LogSink&) {
  chosen.clear();
  if (m_allowCompression && nameListContains("zlib", serverList)) {
    id = SshCompression::kZlib;
    m_delayedCompression = false;
    chosen.append("zlib");
    return true;
  }
  if (m_allowCompression && nameListContains("zlib@openssh.com", serverList)) {
    id = SshCompression::kZlibOpenSsh;
    // installNewKeys reads this flag to hold compression back in the first exchange.
    m_delayedCompression = true;
    chosen.append("zlib@openssh.com");
    return true;
  }
  // Even "none" has to be listed by the server. With compression not allowed, a server that lists
  // only zlib fails here.
  if (!nameListContains("none", serverList)) return false;
  id = SshCompression::kNone;
  chosen.append("none");
  return true;
}

bool SshTransport::choose_hostkey_algorithm(StringTable& serverList, CharBuilder& chosen, LogSink& log) {
  LogContextGuard context(&log, "choose_hostkey_algorithm");
  if (!firstInCommon(m_hostKeyPrefList, serverList, false, chosen)) return false;
  const SshHostKeyRow* row = sshHostKeyByName(chosen.getString());
  if (!row) {
    log.logError("Unsupported host key algorithm.");
    log.logDataSb("hostKeyAlg", chosen);
    return false;
  }
  // Written only on success, so after a failure the member may still hold the algorithm of an
  // earlier exchange.
  m_hostKeyAlg = row->id;
  return true;
}

bool SshTransport::chooseKex(StringTable& serverList, CharBuilder& chosen, LogSink& log) {
  // The markers are skipped only in this category, as they travel in the key exchange list.
  if (!firstInCommon(m_kexPrefList, serverList, true, chosen)) return false;
  const SshKexRow* row = sshKexByName(chosen.getString());
  if (!row) {
    log.logError("Unsupported KEX algorithm.");
    log.logDataSb("kexAlg", chosen);
    return false;
  }
  // Unlike the ciphers, the method has no separate chosen value: it takes effect at once. From
  // here appendSharedSecret looks for K where the new method keeps it, so keys of an earlier
  // exchange must not be derived after this point. Method and hash come from one row, so they
  // always belong together.
  m_keyAlg = row->id;
  m_kexHashAlg = row->hashAlg;
  return true;
}
