// The record layer's protection state: reading a record (refusing SSL 2.0
// hellos and oversized records), removing its protection, and protecting
// and writing a fragment, by the suite's mode and the version in force.
#include "toolkit/tls/tls_security_params.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_cbc_check.h"

namespace {

// Turns fragments into records and back, with keys for one direction loaded by installKeys; while
// m_active is false, fragments pass through unchanged. Going out, sendRecord calls protectRecord,
// which writes the header, has encryptFragment append the protected bytes and then fills in their
// length. Coming in, readTlsRecord fills the engine's record and unprotectRecord opens it through
// openAead, openCbc or openStream. The eight-byte sequence number feeds the MAC, the nonce or the
// associated data, so both ends must count the same records in the same order. The scratch buffers
// are members, so a state can work on only one record at a time.
constexpr int kNoAlert = -1;

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

bool isTls13(std::int32_t major, std::int32_t minor) { return major == 3 && minor == 4; }

// Equal bytes, in time that depends on the length only.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  // Differences are gathered with OR and tested once at the end, so the loop runs to n wherever
  // the first mismatch lies. The caller compares the two lengths beforehand.
  std::uint8_t diff = 0;
  for (std::uint32_t i = 0; i < n; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// The caller must have checked log, which is used here without a test. Type 22, version 3.3 and
// length 40 give "TLS 1.2, Handshake, sz=40".
void logRecordLine(const TlsRecord& r, std::uint32_t length, LogSink* log) {
  char version[24];
  if (r.major == 3 && r.minor >= 0 && r.minor <= 4) {
    static const char* const kNames[] = {"SSL 3.0", "TLS 1.0", "TLS 1.1", "TLS 1.2", "TLS 1.3"};
    std::snprintf(version, sizeof version, "%s", kNames[r.minor]);
  } else {
    std::snprintf(version, sizeof version, "v%d.%d", r.major, r.minor);
  }
  char type[24];
  switch (r.contentType) {
    case TlsContentType::kChangeCipherSpec: std::snprintf(type, sizeof type, "ChangeCipherSpec"); break;
    case TlsContentType::kAlert: std::snprintf(type, sizeof type, "Alert"); break;
    case TlsContentType::kHandshake: std::snprintf(type, sizeof type, "Handshake"); break;
    default: std::snprintf(type, sizeof type, "ct=%d", r.contentType); break;
  }
  char line[80];
  std::snprintf(line, sizeof line, "%s, %s, sz=%u", version, type, length);
  log->logInfo(line);
}

}  // namespace

// Yields null instead of throwing when memory runs out, so callers must test the result.
TlsSecurityParams* TlsSecurityParams::create() { return new (std::nothrow) TlsSecurityParams(); }

TlsSecurityParams::TlsSecurityParams() {
  m_suite.setNull();
  m_recordOut.ensureCapacity(TlsRecordLimits::kRecordBufferRoom);
  m_header.ensureCapacity(64);
  m_fixedIv.setSecure(true);
  m_nonce.setSecure(true);
  m_macKey.setSecure(true);
  m_macInput.setSecure(true);
  m_settings.key.setSecure(true);
}

TlsSecurityParams::~TlsSecurityParams() {
  m_macKey.secureClear();
  m_tag = 0;
}

void TlsSecurityParams::checkTag() const {
  if (m_tag != kValidTag) reportAssertFailure(0);
}

// Counts as one big-endian number: the last byte goes up first, and a carry moves left only when a
// byte wraps to 0, so a final 00 FF becomes 01 00. Once all eight bytes wrap, the count is back at
// zero.
void TlsSecurityParams::incrementSequence() {
  for (int i = 7; i >= 0; --i)
    if (++m_sequence[i] != 0) return;
}

void TlsSecurityParams::resetSequence() { std::memset(m_sequence, 0, sizeof m_sequence); }

void TlsSecurityParams::setSequence(const std::uint8_t seq[8]) { std::memcpy(m_sequence, seq, 8); }

// Starts by going inactive and sets m_active only at the end, so a failure leaves no protection in
// force. Callers must stop on false, because an inactive state passes fragments on in the clear.
bool TlsSecurityParams::installKeys(const TlsCipherSuite& suite, bool forWriting, const ByteBuffer& key,
                                    const ByteBuffer& fixedIv, const ByteBuffer& macKey, LogSink* log) {
  NullLog quiet;
  LogSink& l = log ? *log : quiet;
  m_active = false;
  m_suite = suite;
  m_cipher.reset(SymCipher::createById(suite.bulkCipher));
  if (!m_cipher) {
    logErr(log, "Unsupported bulk cipher.");
    return false;
  }
  m_settings.mode = suite.mode == TlsCipherMode::kGcm          ? CipherMode::kGcm
                    : suite.mode == TlsCipherMode::kChaChaPoly ? CipherMode::kAead
                                                               : CipherMode::kCbc;
  m_settings.key.secureClear();
  m_settings.key.appendBuffer(key);
  m_settings.setKeyLength(static_cast<std::int32_t>(key.getSize() * 8), suite.bulkCipher);
  m_fixedIv.secureClear();
  m_fixedIv.appendBuffer(fixedIv);
  m_macKey.secureClear();
  m_macKey.appendBuffer(macKey);
  m_context.reset();
  if (suite.mode == TlsCipherMode::kCbc) {
    // Before TLS 1.1 the chain starts from this IV and runs on from record to record, so the
    // context must keep its last block between calls.
    m_settings.setIv(fixedIv);
    m_context.loadIv(m_cipher->blockSize, m_settings);
  }
  // ChaCha20 is keyed per record with its nonce; the others once here.
  if (suite.mode != TlsCipherMode::kChaChaPoly && !m_cipher->initCrypt(forWriting, m_settings, &m_context, l)) {
    logErr(log, "Failed to initialize the record cipher.");
    return false;
  }
  resetSequence();
  m_active = true;
  return true;
}

// ---- MAC -----------------------------------------------------------------

std::uint32_t TlsSecurityParams::calculateMac(std::int32_t contentType, std::int32_t major, std::int32_t minor,
                                              const std::uint8_t* data, std::uint32_t length, std::uint8_t* out,
                                              LogSink* log) {
  // The MAC covers the current sequence number, so this must run before incrementSequence. The
  // result is the number of bytes written to out, at most 48, or 0 for an unsupported hash or a
  // failed HMAC.
  const std::int32_t hash = m_suite.macHash;
  // SSL 3.0 hashes key, pad, header and data, then hashes key, second pad and that digest. Its
  // header leaves out the version, hence 11 bytes where TLS has 13.
  if (major == 3 && minor == 0) {
    if (hash != HashId::kMd5 && hash != HashId::kSha1) return 0;
    // Key and pad together come to 64 bytes for MD5 (16 + 48) and 60 for SHA-1 (20 + 40).
    const std::uint32_t padLength = hash == HashId::kMd5 ? 48 : 40;
    std::uint8_t pad1[48];
    std::uint8_t pad2[48];
    std::memset(pad1, 0x36, sizeof pad1);
    std::memset(pad2, 0x5C, sizeof pad2);
    std::uint8_t header[11];
    std::memcpy(header, m_sequence, 8);
    header[8] = static_cast<std::uint8_t>(contentType);
    header[9] = static_cast<std::uint8_t>(length >> 8);
    header[10] = static_cast<std::uint8_t>(length);
    std::uint8_t inner[20];
    if (hash == HashId::kMd5) {
      Md5 h;
      h.update(m_macKey.getData(), m_macKey.getSize());
      h.update(pad1, padLength);
      h.update(header, sizeof header);
      h.update(data, length);
      h.final(inner);
      h.init();
      h.update(m_macKey.getData(), m_macKey.getSize());
      h.update(pad2, padLength);
      h.update(inner, 16);
      h.final(out);
      secureZero(inner, sizeof inner);
      return 16;
    }
    Sha1 h;
    h.init();
    h.update(m_macKey.getData(), m_macKey.getSize());
    h.update(pad1, padLength);
    h.update(header, sizeof header);
    h.update(data, length);
    h.final(inner);
    h.init();
    h.update(m_macKey.getData(), m_macKey.getSize());
    h.update(pad2, padLength);
    h.update(inner, 20);
    h.final(out);
    secureZero(inner, sizeof inner);
    return 20;
  }
  if (hash != HashId::kSha1 && hash != HashId::kMd5 && hash != HashId::kSha256 && hash != HashId::kSha384) return 0;
  std::uint8_t header[13];
  std::memcpy(header, m_sequence, 8);
  header[8] = static_cast<std::uint8_t>(contentType);
  header[9] = static_cast<std::uint8_t>(major);
  header[10] = static_cast<std::uint8_t>(minor);
  header[11] = static_cast<std::uint8_t>(length >> 8);
  header[12] = static_cast<std::uint8_t>(length);
  DataChunkList pieces;
  pieces.add(nullptr, 0);  // the MAC's pad block goes here
  pieces.add(header, sizeof header);
  pieces.add(data, length);
  NullLog quiet;
  // Despite its name this buffer receives the finished MAC; it is emptied first because its size
  // afterwards is taken as the MAC's length.
  m_macInput.clear();
  if (!Hmac::computeChunks(pieces, m_macKey.getData(), m_macKey.getSize(), hash, m_macInput, log ? *log : quiet))
    return 0;
  const std::uint32_t n = m_macInput.getSize();
  std::memcpy(out, m_macInput.getData(), n);
  m_macInput.secureClear();
  return n;
}

// ---- Protecting ------------------------------------------------------------

bool TlsSecurityParams::xorNonce(LogSink* log, const char* wrongLength) {
  if (m_fixedIv.getSize() != 12) {
    logErr(log, wrongLength);
    if (log) log->logDataUint("fixedIV_len", m_fixedIv.getSize());
    return false;
  }
  // The sequence number is XORed into the last eight of the twelve bytes, so each number gives its
  // own nonce and none has to be sent. The fixed IV is copied first and stays unchanged. For
  // record 1 only the lowest bit of the last byte flips.
  m_nonce.clear();
  m_nonce.appendBuffer(m_fixedIv);
  for (int i = 0; i < 8; ++i) m_nonce.getData()[4 + i] ^= m_sequence[i];
  return true;
}

void TlsSecurityParams::setAad(bool tls13, std::int32_t type, std::int32_t major, std::int32_t minor,
                               std::uint32_t length) {
  // TLS 1.3 authenticates the five header bytes alone, since the sequence number is already in the
  // nonce. Earlier versions put it in front, making 13 bytes. The length differs too: callers pass
  // the protected length for TLS 1.3 and the plaintext length before that.
  ByteBuffer& aad = m_settings.aad;
  aad.clear();
  if (!tls13) aad.append(m_sequence, 8);
  aad.appendByte(static_cast<std::uint8_t>(type));
  aad.appendByte(static_cast<std::uint8_t>(major));
  aad.appendByte(static_cast<std::uint8_t>(minor));
  aad.appendUInt16BE(static_cast<std::uint16_t>(length));
}

// length comes in as the plaintext size and goes out as the number of bytes appended to out, which
// protectRecord writes into the header. A failure may leave part of the output behind;
// protectRecord cuts it off.
bool TlsSecurityParams::encryptFragment(std::int32_t contentType, std::int32_t major, std::int32_t minor,
                                        const std::uint8_t* data, std::uint32_t& length, ByteBuffer& out,
                                        LogSink* log) {
  if (!data && length) {
    logErr(log, "Nothing to TLS encrypt.");
    return false;
  }
  if (length > TlsRecordLimits::kMaxPlaintext) {
    logErr(log, "TLS fragment larger than 16384 bytes.");
    if (log) log->logDataUint("fragmentLen", length);
    return false;
  }
  // out may already hold this record's header and earlier records, so sizes and removals are
  // counted from here.
  const std::uint32_t start = out.getSize();
  if (!m_active) {
    if (!out.append(data, length)) return false;
    length = out.getSize() - start;
    return true;
  }
  NullLog quiet;
  LogSink& l = log ? *log : quiet;
  const bool tls13 = isTls13(major, minor);
  const std::int32_t mode = m_suite.mode;
  ByteBuffer& plain = m_plaintext;
  plain.clear();

  if (mode == TlsCipherMode::kGcm || mode == TlsCipherMode::kChaChaPoly) {
    const bool gcm = mode == TlsCipherMode::kGcm;
    if (gcm && m_suite.fixedIvLength + m_suite.recordIvLength != 12) {
      logErr(log, "Nonce length not correct for GCM mode.");
      return false;
    }
    if (gcm && !tls13) {
      if (m_fixedIv.getSize() != 4) {
        logErr(log, "WriteIV is not the correct length for GCM mode.");
        return false;
      }
      m_nonce.clear();
      m_nonce.appendBuffer(m_fixedIv);
      // The sequence number doubles as the explicit part of the nonce. It differs for each record
      // under one key, which GCM depends on: two records with the same nonce would share a
      // keystream.
      m_nonce.append(m_sequence, 8);
    } else if (!xorNonce(log, gcm ? "WriteIV is not the correct length for TLS 1.3 GCM mode."
                                  : "m_fixedIv should be 12 bytes")) {
      return false;
    }
    // The 17 extra bytes are the inner type and the 16-byte tag. For 100 bytes of data the
    // authenticated length is 117, the same value that protectRecord later puts in the header.
    if (tls13)
      setAad(true, TlsContentType::kApplicationData, 3, 3, length + 17);
    else
      setAad(false, contentType, major, minor, length);
    m_settings.setIvBytes(m_nonce.getData(), m_nonce.getSize());
    if (gcm) {
      if (!m_cipher->gcm_encrypt_setup(&m_context, m_settings, l)) {
        logErr(log, "TLS gcm_encrypt_setup failed.");
        length = 0;
        return false;
      }
      // openAead reads this part of the nonce back from the record, so it travels in front of the
      // ciphertext: 100 bytes of data become 8 + 100 + 16 = 124.
      if (!tls13) out.append(m_sequence, 8);
    } else if (!m_cipher->initCrypt(true, m_settings, &m_context, l) ||
               !m_cipher->aeadEncryptSetup(&m_context, m_settings, l)) {
      logErr(log, "TLS aead_encrypt_setup failed.");
      length = 0;
      return false;
    }
    // The data is encrypted where it lies, up to a whole number of 64-byte
    // blocks (a seam both ciphers continue across); its tail and the TLS 1.3
    // inner type follow from a small buffer.
    const std::uint32_t direct = length - length % 64;
    // With 200 bytes, 192 go directly and 8 are copied here; TLS 1.3 adds its type byte to make a
    // last piece of 9. The tail holds at most 63 bytes of data and that one byte.
    std::uint8_t tail[65];
    const std::uint32_t tailLength = length - direct;
    if (tailLength) std::memcpy(tail, data + direct, tailLength);
    if (tls13) tail[tailLength] = static_cast<std::uint8_t>(contentType);
    const std::uint32_t last = tailLength + (tls13 ? 1 : 0);
    // A length of 128 before TLS 1.3 leaves no tail, so the second call is skipped; an empty
    // fragment still makes that call once, with zero bytes.
    if ((direct && !m_cipher->encryptSegment(&m_context, m_settings, data, direct, out, l)) ||
        ((last || !direct) && !m_cipher->encryptSegment(&m_context, m_settings, tail, last, out, l))) {
      secureZero(tail, sizeof tail);
      logErr(log, "Failed to encrypt TLS fragment");
      out.shorten(out.getSize() - start);
      return false;
    }
    secureZero(tail, sizeof tail);
    const bool tagged = gcm ? m_cipher->gcm_encrypt_finalize(&m_context, m_settings, l)
                            : m_cipher->aeadEncryptFinalize(&m_context, m_settings, l);
    if (!tagged || m_settings.authTag.getSize() != 16) {
      logErr(log, !tagged ? (gcm ? "TLS gcm_encrypt_finalize failed." : "TLS aead_encrypt_finalize failed.")
                          : (gcm ? "GCM auth tag is not 16 bytes." : "AEAD auth tag is not 16 bytes."));
      out.shorten(out.getSize() - start);
      return false;
    }
    out.appendBuffer(m_settings.authTag);
  } else {
    // recordIvLength also serves as the block size below, even for SSL 3.0 and TLS 1.0, which send
    // no IV, so the version has to be tested as well.
    const bool explicitIv = major == 3 && minor >= 2 && m_suite.recordIvLength != 0;
    if (explicitIv && !R250::genRandomBytes(static_cast<std::uint32_t>(m_suite.recordIvLength), plain, l))
      return false;
    if (!plain.append(data, length)) return false;
    std::uint8_t mac[64];
    // The MAC is taken over the data alone, without the random block in front of it and before any
    // padding, and is then encrypted together with them.
    const std::uint32_t macLength = calculateMac(contentType, major, minor, data, length, mac, log);
    plain.append(mac, macLength);
    secureZero(mac, sizeof mac);
    if (mode == TlsCipherMode::kCbc) {
      const std::uint32_t b = static_cast<std::uint32_t>(m_suite.recordIvLength);
      // Padding is p bytes plus a length byte, each with the value p. With 16-byte blocks, 56
      // bytes so far give p = 7, so eight bytes of 07 fill up to 64; 63 bytes give 16, reduced to
      // 0, and a single 00 is enough.
      std::uint32_t p = b - (plain.getSize() + 1) % b;
      if (p == b) p = 0;
      plain.appendFill(static_cast<std::uint8_t>(p), p + 1);
      // Each record of TLS 1.1 and later is a CBC chain of its own from a
      // zero IV; its random first block's ciphertext is the explicit IV.
      if (explicitIv) m_context.reset();
    }
    // The context carries over between calls: a stream cipher's keystream, and the CBC chain
    // before TLS 1.1, continue from the previous record, so records must be encrypted in the order
    // they are sent.
    if (!m_cipher->encryptSegment(&m_context, m_settings, plain.getData(), plain.getSize(), out, l)) {
      logErr(log, "Failed to encrypt TLS fragment.");
      out.shorten(out.getSize() - start);
      return false;
    }
  }
  plain.secureClear();
  length = out.getSize() - start;
  return true;
}

// Appends one whole record to out and keeps what was there before, even on failure, so several can
// be collected in a flight. The sequence number is not advanced; the caller must do that after
// success.
bool TlsSecurityParams::protectRecord(const std::uint8_t* data, std::uint32_t length, std::int32_t contentType,
                                      std::int32_t major, std::int32_t minor, ByteBuffer& out, LogSink* log) {
  const std::uint32_t start = out.getSize();
  // Once keys are in force, a TLS 1.3 header shows application data whatever the content; the real
  // type is encrypted behind the data.
  if (isTls13(major, minor)) {
    // 3.4 never appears in a record header.
    out.appendByte(static_cast<std::uint8_t>(m_active ? TlsContentType::kApplicationData : contentType));
    out.appendTwoBytes(3, 3);
  } else {
    out.appendByte(static_cast<std::uint8_t>(contentType));
    out.appendTwoBytes(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor));
  }
  // The length is known only after encryption, so two zero bytes hold its place; 124 protected
  // bytes later turn them into 00 7C.
  out.appendTwoBytes(0, 0);
  std::uint32_t n = length;
  if (!encryptFragment(contentType, major, minor, data, n, out, log)) {
    out.setSize(start);
    return false;
  }
  out.getData()[start + 3] = static_cast<std::uint8_t>(n >> 8);
  out.getData()[start + 4] = static_cast<std::uint8_t>(n);
  return true;
}

bool TlsSecurityParams::sendRecord(const std::uint8_t* data, std::uint32_t length, std::int32_t contentType,
                                   std::int32_t major, std::int32_t minor, TlsEndpoint& endpoint,
                                   std::uint32_t idleTimeoutMs, SocketParams& params, LogSink* log) {
  m_recordOut.clear();
  if (!protectRecord(data, length, contentType, major, minor, m_recordOut, log)) {
    m_recordOut.clear();
    return false;
  }
  std::uint32_t sent = 0;
  const bool ok = endpoint.tlsSendBytes(m_recordOut, 0, false, idleTimeoutMs, sent, log, params);
  if (!ok) {
    // With nothing sent, the sequence number is not advanced. After a partial write the peer may
    // have received some of the record, so its number counts as spent although the call returns
    // false.
    if (sent == 0) {
      logErr(log, "Failed to send TLS message.");
      m_recordOut.clear();
      return false;
    }
    if (log) {
      log->logDataUint("tlsRecSize", m_recordOut.getSize());
      log->logDataUint("numBytesSent", sent);
      log->logDataUint("idleTimeoutMs", idleTimeoutMs);
      log->logError("Failed to send entire TLS message.");
    }
  }
  incrementSequence();
  m_recordOut.clear();
  return ok;
}

// ---- Reading -----------------------------------------------------------

bool TlsSecurityParams::readTlsRecord(Tls& engine, TlsEndpoint& endpoint, std::uint32_t idleTimeoutMs,
                                      SocketParams& params, LogSink* log) {
  TlsRecord& rec = engine.record;
  rec.clear();
  m_header.clear();
  const bool gotHeader = endpoint.tlsRecvN(TlsRecordLimits::kHeaderSize, m_header, idleTimeoutMs, params, log);
  if (!gotHeader || m_header.getSize() < TlsRecordLimits::kHeaderSize) {
    // A timeout that the caller did not ask to have reported ends the read without a log entry.
    if (params.timedOutOnly() && !params.reportTimeouts) return false;
    if (log) {
      log->logError("Failed to read beginning of SSL/TLS record.");
      log->logDataBool("b", gotHeader);
      log->logDataUint("dbSize", m_header.getSize());
      log->logDataUint("nReadNBytes", m_header.getSize());
      log->logDataUint("idleTimeoutMs", idleTimeoutMs);
    }
    return false;
  }
  const std::uint8_t* h = m_header.getData();
  // An SSL 2.0 hello has the top bit of its first byte set and message type 1 in the third, as in
  // 80 2E 01. The TLS content types 20 to 23 leave that bit clear.
  if ((h[0] & 0x80) && h[2] == 1) {
    if (log) {
      log->logInfo("Received SSL 2.0 ClientHello.");
      log->logError("Cannot accept SSL 2.0 connections.");
    }
    engine.sendFatalAlert(params, TlsAlertCode::kInsufficientSecurity, endpoint, log);
    params.connectFailReason = kConnectTlsSsl2Refused;
    return false;
  }
  rec.contentType = h[0];
  rec.major = h[1];
  rec.minor = h[2];
  const std::uint32_t length = (std::uint32_t(h[3]) << 8) | h[4];
  if (log && log->verbose() && rec.contentType != TlsContentType::kApplicationData) logRecordLine(rec, length, log);

  // Nothing beyond the bound of the protection in force is read.
  const bool tls13 = engine.negotiatedMajor == 3 && engine.negotiatedMinor == 4;
  // This gives 16384 without protection, 16640 under TLS 1.3 and 18432 otherwise, while the two
  // length bytes could announce up to 65535.
  const std::uint32_t bound = TlsRecordLimits::kMaxPlaintext +
                              (!m_active ? 0
                               : tls13   ? TlsRecordLimits::kMaxTls13Expansion
                                         : TlsRecordLimits::kMaxExpansion);
  if (length > bound) {
    if (log) {
      log->logError("SSL/TLS record is larger than allowed.");
      log->logDataUint("recordLen", length);
      log->logDataUint("maxRecordLen", bound);
    }
    engine.sendFatalAlert(params, TlsAlertCode::kRecordOverflow, endpoint, log);
    return false;
  }
  if (length && (!endpoint.tlsRecvN(length, rec.body, idleTimeoutMs, params, log) || rec.body.getSize() != length)) {
    if (log) {
      log->logError("Failed to read TLS record (2)");
      log->logDataInt("tlsRec_msg", rec.contentType);
      log->logDataUint("msgLen", length);
      log->logDataUint("nReadNBytes", rec.body.getSize());
      log->logDataBool("status", false);
    }
    return false;
  }
  // The TLS 1.3 compatibility ChangeCipherSpec is neither decrypted nor
  // counted; its dispatch decides whether it is allowed.
  if (rec.contentType == TlsContentType::kChangeCipherSpec && tls13) return true;
  if (m_active) {
    // Zero is success, a positive value is the alert to send, and a negative one ends the read
    // without an alert.
    const int alert = unprotectRecord(engine, log);
    if (alert != 0) {
      rec.body.secureClear();
      m_plaintext.secureClear();
      if (alert > 0) engine.sendFatalAlert(params, alert, endpoint, log);
      return false;
    }
  }
  // Counted only after the record has been opened, as opening uses its number. Unprotected records
  // count too; activatePendingRead sets the count back to zero when keys change.
  incrementSequence();
  return true;
}

int TlsSecurityParams::unprotectRecord(Tls& engine, LogSink* log) {
  const bool tls13 = engine.negotiatedMajor == 3 && engine.negotiatedMinor == 4;
  int alert;
  switch (m_suite.mode) {
    case TlsCipherMode::kGcm:
    case TlsCipherMode::kChaChaPoly: alert = openAead(engine, tls13, log); break;
    case TlsCipherMode::kStream: alert = openStream(engine, log); break;
    default: alert = openCbc(engine, log); break;
  }
  if (alert != 0) return alert;
  TlsRecord& rec = engine.record;
  // The bound applied before reading allowed for protection overhead, so the plaintext is measured
  // again: 18432 protected bytes could still hold more than 16384 of data.
  if (rec.body.getSize() > TlsRecordLimits::kMaxPlaintext) {
    logErr(log, "Decrypted SSL/TLS record is larger than allowed.");
    if (log) log->logDataUint("plaintextLen", rec.body.getSize());
    return TlsAlertCode::kRecordOverflow;
  }
  // Tells the Tls methods that the record came under protection; their TLS 1.3 rules for
  // ChangeCipherSpec and application data depend on it.
  rec.decrypted = true;
  return 0;
}

int TlsSecurityParams::openAead(Tls& engine, bool tls13, LogSink* log) {
  NullLog quiet;
  LogSink& l = log ? *log : quiet;
  TlsRecord& rec = engine.record;
  const bool gcm = m_suite.mode == TlsCipherMode::kGcm;
  const std::uint32_t n = rec.body.getSize();
  const std::uint32_t explicitNonce = gcm && !tls13 ? 8 : 0;
  // The least is a nonce part and a tag around no data: 24 bytes for GCM before TLS 1.3, otherwise
  // 16. The check also keeps the unsigned subtraction below from wrapping.
  if (n < explicitNonce + 16) {
    logErr(log, gcm ? "GCM fragment not large enough." : "AEAD fragment not large enough.");
    if (log) log->logDataUint("tlsMsgLen", n);
    return TlsAlertCode::kBadRecordMac;
  }
  const std::uint32_t cipherLength = n - explicitNonce - 16;
  const std::uint8_t* body = rec.body.getData();
  if (gcm && !tls13) {
    if (m_fixedIv.getSize() != 4) {
      logErr(log, "GCM fixed IV not equal to 4.");
      return TlsAlertCode::kBadRecordMac;
    }
    m_nonce.clear();
    m_nonce.appendBuffer(m_fixedIv);
    // The last eight nonce bytes come from the record, so they need not equal the sequence number;
    // that number still counts, through the associated data.
    m_nonce.append(body, 8);
  } else if (!xorNonce(log, gcm ? "m_fixedIv for TLS 1.3 GCM should be 12 bytes" : "m_fixedIv should be 12 bytes")) {
    return kNoAlert;
  }
  // The header fields go in as received, so a header altered on the way makes the tag fail. A
  // 124-byte GCM body under TLS 1.2 gives a cipherLength of 100, the sender's plaintext length.
  if (tls13)
    setAad(true, rec.contentType, rec.major, rec.minor, n);
  else
    setAad(false, rec.contentType, rec.major, rec.minor, cipherLength);
  m_settings.setIvBytes(m_nonce.getData(), m_nonce.getSize());
  m_settings.authTag.clear();
  m_settings.authTag.append(body + n - 16, 16);
  if (log && log->verbose() && log->detailTls) log->logDataHex("expected_aesGcmAuthTag", body + n - 16, 16);

  const bool setUp = gcm ? m_cipher->gcm_decrypt_setup(&m_context, m_settings, l)
                         : m_cipher->initCrypt(false, m_settings, &m_context, l) &&
                               m_cipher->aeadDecryptSetup(&m_context, m_settings, l);
  if (!setUp) {
    logErr(log, gcm ? "GCM decrypt setup failed." : "AEAD decrypt setup failed.");
    return TlsAlertCode::kBadRecordMac;
  }
  m_plaintext.clear();
  if (!m_cipher->decryptSegment(&m_context, m_settings, body + explicitNonce, cipherLength, m_plaintext, l)) {
    logErr(log, "Failed to decrypt SSL/TLS record.");
    return TlsAlertCode::kBadRecordMac;
  }
  // The tag first: nothing of a record that fails it is looked at.
  const bool authentic = gcm ? m_cipher->gcm_decrypt_finalize(&m_context, m_settings, l)
                             : m_cipher->aeadDecryptFinalize(&m_context, m_settings, l);
  if (!authentic) {
    logErr(log, gcm ? "GCM decrypt finalize failed." : "AEAD decrypt finalize failed.");
    return TlsAlertCode::kBadRecordMac;
  }
  if (gcm && log && log->verbose()) log->logInfo("gcm_decrypt_finalize success.");
  if (tls13) {
    // TLS 1.3 plaintext is data, a type byte, then optional zero padding, so the type is the last
    // non-zero byte. 48 69 16 00 00 gives end = 3, type 22 and two bytes of data. All zeros leave
    // end at 0, and type 0 is refused below, so end - 1 cannot wrap.
    std::uint32_t end = m_plaintext.getSize();
    const std::uint8_t* p = m_plaintext.getData();
    while (end > 0 && p[end - 1] == 0) --end;
    const std::int32_t inner = end ? p[end - 1] : 0;
    if (inner < TlsContentType::kChangeCipherSpec || inner > TlsContentType::kApplicationData) {
      logErr(log, gcm ? "Invalid TLS 1.3 actual content type.." : "Invalid TLS 1.3 actual content type.");
      if (log) log->logDataInt("actualContentType", inner);
      return TlsAlertCode::kUnexpectedMessage;
    }
    m_plaintext.setSize(end - 1);
    rec.contentType = inner;
    rec.major = 3;
    rec.minor = 4;
  }
  rec.body.swapWith(m_plaintext);
  return 0;
}

int TlsSecurityParams::openCbc(Tls& engine, LogSink* log) {
  NullLog quiet;
  LogSink& l = log ? *log : quiet;
  TlsRecord& rec = engine.record;
  const std::uint32_t n = rec.body.getSize();
  const std::uint32_t b = static_cast<std::uint32_t>(m_suite.recordIvLength);
  const std::uint32_t macLength = tlsMacLength(m_suite.macHash);
  // The version in force decides the record's layout.
  const std::int32_t minor = engine.negotiatedMajor == 3 ? engine.negotiatedMinor : rec.minor;
  const std::uint32_t explicitIv = minor >= 2 ? b : 0;
  if (b == 0 || n == 0 || n % b != 0) {
    logErr(log, "Failed to decrypt SSL/TLS record.");
    if (log) log->logDataUint("tlsMsgLen", n);
    return TlsAlertCode::kBadRecordMac;
  }
  // Even an empty fragment has a MAC and one padding byte. With SHA-1 and 16-byte blocks under TLS
  // 1.2 that is 16 + 20 + 1 = 37, so 48 is the shortest whole-block record.
  if (n < explicitIv + macLength + 1) {
    logErr(log, "SSL/TLS record shorter than MAC length!");
    if (log) log->logDataUint("tlsMsgLen", n);
    return TlsAlertCode::kBadRecordMac;
  }
  m_plaintext.clear();
  // The explicit IV is decrypted along with the rest. Its own plaintext is meaningless and is
  // removed later, but as the preceding ciphertext block it makes the second block come out right,
  // whatever chain state the last record left.
  if (!m_cipher->decryptSegment(&m_context, m_settings, rec.body.getData(), n, m_plaintext, l) ||
      m_plaintext.getSize() != n) {
    logErr(log, "Failed to decrypt SSL/TLS record.");
    return TlsAlertCode::kBadRecordMac;
  }
  TlsCbcRecord check;
  check.ssl3 = minor == 0;
  check.macHash = m_suite.macHash;
  check.macKey = m_macKey.getData();
  check.macKeyLength = m_macKey.getSize();
  check.sequence = m_sequence;
  check.contentType = static_cast<std::uint8_t>(rec.contentType);
  check.major = static_cast<std::uint8_t>(rec.major);
  check.minor = static_cast<std::uint8_t>(rec.minor);
  check.blockSize = b;
  check.explicitIvLength = explicitIv;
  std::uint32_t dataLength = 0;
  // Bad padding and a bad MAC look the same from here on.
  if (!tlsCbcRecordIsGood(check, m_plaintext.getData(), n, dataLength)) {
    logErr(log, "Invalid MAC");
    if (log) {
      log->logDataUint("macLen", macLength);
      log->logDataUint("macLen2", macLength);
    }
    return TlsAlertCode::kBadRecordMac;
  }
  rec.body.swapWith(m_plaintext);
  // dataLength counts data only, so the IV block must go first. A 64-byte body with 16 of IV, 20
  // of data, 20 of MAC and 8 of padding shrinks to 48 and then to 20.
  if (explicitIv) rec.body.removeFront(explicitIv);
  rec.body.setSize(dataLength);
  return 0;
}

// The keystream runs on from one record to the next, so each body must be decrypted once, in full
// and in the order received.
int TlsSecurityParams::openStream(Tls& engine, LogSink* log) {
  NullLog quiet;
  LogSink& l = log ? *log : quiet;
  TlsRecord& rec = engine.record;
  const std::uint32_t n = rec.body.getSize();
  m_plaintext.clear();
  if (!m_cipher->decryptSegment(&m_context, m_settings, rec.body.getData(), n, m_plaintext, l) ||
      m_plaintext.getSize() != n) {
    logErr(log, "Failed to decrypt SSL/TLS record.");
    return TlsAlertCode::kBadRecordMac;
  }
  const std::uint32_t macLength = tlsMacLength(m_suite.macHash);
  if (n < macLength) {
    logErr(log, "SSL/TLS record shorter than MAC length!");
    return TlsAlertCode::kBadRecordMac;
  }
  const std::uint32_t dataLength = n - macLength;
  std::uint8_t mac[64];
  // The MAC is recomputed over the decrypted data with the sequence number that readTlsRecord has
  // not yet advanced. Lengths are compared before bytes because calculateMac returns 0 when it
  // fails.
  const std::uint32_t computed =
      calculateMac(rec.contentType, rec.major, rec.minor, m_plaintext.getData(), dataLength, mac, log);
  const bool good = computed == macLength && sameBytes(mac, m_plaintext.getData() + dataLength, macLength);
  secureZero(mac, sizeof mac);
  if (!good) {
    logErr(log, "Invalid MAC");
    if (log) {
      log->logDataUint("macLen", macLength);
      log->logDataUint("macLen2", computed);
      log->logDataUint("dbMacSize", dataLength);
    }
    return TlsAlertCode::kBadRecordMac;
  }
  rec.body.swapWith(m_plaintext);
  rec.body.setSize(dataLength);
  return 0;
}
