// The store's entries and the JKS / JCEKS file form.
#include "toolkit/pki/java_key_store.h"

#include <cstring>
#include <new>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

namespace {

// The fixed text that the Java key store format puts into its keyed digest.
constexpr char kDigestWhitener[] = "Mighty Aphrodite";
// Compared with the first four bytes only after the magic number was refused, to give a more
// helpful log message; it does not affect the result.
constexpr std::uint8_t kPfxStart[4] = {0x30, 0x82, 0x0A, 0x2D};

// Closes the log context in its destructor, so the many early returns below cannot leave a context
// open. Contexts nest, for example readJksCert inside readProtectedKey inside privateKeyEntry.
class LogScope {
 public:
  LogScope(LogSink& log, const char* name) : m_log(log) { m_log.enterContext(name, false); }
  ~LogScope() { m_log.leaveContext(); }
  LogScope(const LogScope&) = delete;
  LogScope& operator=(const LogScope&) = delete;

 private:
  LogSink& m_log;
};

// Logs and returns false, so a caller can write the message and the failed result as one return
// statement.
bool fail(LogSink& log, const char* text) {
  log.logError(text);
  return false;
}

}  // namespace

JksPrivateKeyEntry::~JksPrivateKeyEntry() {
  // The chain is made the owner just before it is emptied, so that deleteAll frees the CertHolders
  // along with the entry.
  certChain.ownsElements = 1;
  certChain.deleteAll();
}

JksTrustedCertEntry::~JksTrustedCertEntry() { delete cert; }

JavaKeyStoreImpl::JavaKeyStoreImpl() : m_sysCerts(SysCerts::create()) {
  setClassId(kClassId);
  // The reference taken here is the one the destructor gives back. Both places accept a null set,
  // which leaves the store without one.
  if (m_sysCerts) m_sysCerts->incRef();
  // With the flag set, deleteAll in disposeEntries deletes the entries too, and a private-key
  // entry in turn deletes its chain.
  trustedCerts.ownsElements = 1;
  privateKeys.ownsElements = 1;
  secretKeys.ownsElements = 1;
}

JavaKeyStoreImpl::~JavaKeyStoreImpl() {
  disposeEntries();
  if (m_sysCerts) m_sysCerts->decRef();
}

JavaKeyStoreImpl* JavaKeyStoreImpl::create() {
  return new (std::nothrow) JavaKeyStoreImpl();
}

// Empties the three lists but keeps m_sysCerts, jksVersion and the option flags, so the store can
// be loaded again afterwards. loadJksBinary calls this while already holding the lock, so the lock
// must allow the same thread to enter twice.
void JavaKeyStoreImpl::disposeEntries() {
  LockGuard guard(this);
  trustedCerts.deleteAll();
  privateKeys.deleteAll();
  secretKeys.deleteAll();
}

void JavaKeyStoreImpl::dispose() { disposeEntries(); }

// The cast is unchecked: it relies on privateKeys holding nothing but JksPrivateKeyEntry objects.
// The two accessors below depend on their lists in the same way.
JksPrivateKeyEntry* JavaKeyStoreImpl::privateKeyAt(std::int32_t i) const {
  return static_cast<JksPrivateKeyEntry*>(privateKeys.at(i));
}
JksTrustedCertEntry* JavaKeyStoreImpl::trustedCertAt(std::int32_t i) const {
  return static_cast<JksTrustedCertEntry*>(trustedCerts.at(i));
}
JksSecretKeyEntry* JavaKeyStoreImpl::secretKeyAt(std::int32_t i) const {
  return static_cast<JksSecretKeyEntry*>(secretKeys.at(i));
}

// ---- Reading.

bool JavaKeyStoreImpl::readJksString(const ByteBuffer& bytes, std::uint32_t* pos, CharBuilder& out, LogSink& log) {
  // Cleared first because callers reuse one builder for many entries; an empty string then
  // succeeds with empty text instead of the previous alias.
  out.clear();
  std::uint16_t n = 0;
  if (!bytes.readUInt16(pos, false, &n)) return fail(log, "Failed to utf-8 length.");
  if (n == 0) return true;
  if (!bytes.readToSb(pos, n, out)) return fail(log, "Failed to copy utf-8 string.");
  return true;
}

// Reads an optional type string, a 4-byte size and the DER, and moves *pos past them. The caller
// owns the returned holder. On null, *pos may already have advanced, so the callers give up on the
// whole file.
CertHolder* JavaKeyStoreImpl::readJksCert(std::uint32_t version, const ByteBuffer& bytes, std::uint32_t* pos,
                                          CharBuilder& certType, LogSink& log) {
  LogScope scope(log, "readJksCert");
  certType.clear();
  // Version 1 files carry no type string, so certType stays empty there and writeJksCert fills in
  // a default if the entry is later written as version 2.
  if (version == 2) {
    if (!readJksString(bytes, pos, certType, log)) {
      fail(log, "Failed to parse cert type.");
      return nullptr;
    }
    if (log.verbose()) log.logDataSb("certType", certType);
  }
  std::uint32_t n = 0;
  if (!bytes.readUInt32(pos, false, &n)) {
    fail(log, "Failed to parse cert size.");
    return nullptr;
  }
  // Compared by subtraction because *pos + n could wrap in 32 bits: at position 100, a size of
  // 4294967280 would add up to 84 and look as if it fitted.
  if (n > bytes.getSize() - *pos) {
    fail(log, "Failed to get cert bytes.");
    return nullptr;
  }
  CertHolder* holder = CertHolder::newFromDer(bytes.getDataAt(*pos), n, nullptr, log);
  if (!holder) {
    fail(log, "Failed to get cert bytes.");
    return nullptr;
  }
  *pos += n;
  // Only for the log: a certificate that cannot be parsed here does not make the read fail.
  if (log.verbose()) {
    if (Certificate* cert = holder->getCertificate(log)) {
      MultiString subject;
      if (cert->getSubjectDN(subject, log)) log.logDataMs("certSubjectDN", subject);
      if (cert->isSelfSigned(log)) log.logInfo("cert is a CA root or self-issued.");
    }
  }
  return holder;
}

// Reads the part of a private-key entry that follows its date: key size, key bytes, chain count,
// certificates. The key stays encrypted, so no password is needed. The caller sets alias and date,
// which come earlier in the file, and owns the entry.
JksPrivateKeyEntry* JavaKeyStoreImpl::readProtectedKey(std::uint32_t version, const ByteBuffer& bytes,
                                                       std::uint32_t* pos, LogSink& log) {
  LogScope scope(log, "readProtectedKey");
  std::uint32_t n = 0;
  if (!bytes.readUInt32(pos, false, &n)) {
    fail(log, "Failed to parse protected private key size.");
    return nullptr;
  }
  if (log.verbose()) log.logDataUint("szProtectedKey", n);
  JksPrivateKeyEntry* entry = new (std::nothrow) JksPrivateKeyEntry();
  if (!entry) return nullptr;
  std::uint32_t count = 0;
  bool ok = true;
  if (n > bytes.getSize() - *pos || !bytes.readToBuffer(pos, n, entry->protectedKey)) {
    ok = fail(log, "Failed to get protected private key bytes.");
  } else if (!bytes.readUInt32(pos, false, &count)) {
    ok = fail(log, "Failed to parse num certs in private key's chain.");
  } else {
    log.logDataUint("numCertsInChain", count);
    CharBuilder certType;
    // The count is not limited beforehand; a count larger than the data ends at the first
    // certificate that cannot be read. The type strings are read to move past them and then
    // dropped, as the writer uses "X.509" for chain certificates.
    for (std::uint32_t i = 0; ok && i < count; ++i) {
      CertHolder* holder = readJksCert(version, bytes, pos, certType, log);
      if (!holder) {
        ok = fail(log, "Failed to parse cert bytes.");
      } else if (!entry->certChain.append(holder)) {
        delete holder;
        ok = false;
      }
    }
  }
  if (!ok) {
    // Deleting the entry also frees the certificates already appended; a holder that could not be
    // appended was deleted above.
    delete entry;
    return nullptr;
  }
  return entry;
}

// Feeds the start of the digest: the password as UTF-16 big-endian, then the fixed text. For "abc"
// that is 00 61 00 62 00 63 and then 16 characters. Reading and writing both call this, so a
// change here makes existing files fail verification.
void JavaKeyStoreImpl::hashKeyedDigestPrefix(const char* password, Sha1& sha1) {
  ByteBuffer utf16;
  utf16.setSecure(true);
  if (password && *password) utf16.appendEncoded(password, "utf-16be");
  if (utf16.getSize()) sha1.update(utf16.getData(), utf16.getSize());
  // The minus 1 leaves out the terminating zero, which is not part of the digest input.
  sha1.update(kDigestWhitener, sizeof kDigestWhitener - 1);
}

bool JavaKeyStoreImpl::checkKeyedDigest(const char* password, const ByteBuffer& bytes, std::uint32_t digestOffset,
                                        LogSink& log) {
  // The size is tested first so the subtraction cannot wrap. With 120 bytes, an offset of 100 is
  // the last one accepted, as 20 digest bytes must follow it.
  if (bytes.getSize() < Sha1::kDigestSize || digestOffset > bytes.getSize() - Sha1::kDigestSize) return false;
  Sha1 sha1;
  sha1.init();
  hashKeyedDigestPrefix(password, sha1);
  // The digest covers the file from its first byte, magic number included, up to but not including
  // the digest itself.
  if (digestOffset) sha1.update(bytes.getData(), digestOffset);
  std::uint8_t digest[Sha1::kDigestSize];
  sha1.final(digest);
  if (std::memcmp(digest, bytes.getDataAt(digestOffset), sizeof digest) != 0)
    return fail(log, "keyed digest verification failed.");
  return true;
}

bool JavaKeyStoreImpl::readEntries(const ByteBuffer& bytes, std::uint32_t* pos, LogSink& log) {
  std::uint32_t magic = 0, version = 0, count = 0;
  if (!bytes.readUInt32(pos, false, &magic)) return fail(log, "Failed to parse magic number.");
  if (!bytes.readUInt32(pos, false, &version)) return fail(log, "Failed to parse JKS version.");
  // The two 4-byte reads above prove that at least 8 bytes exist, so looking at the first four
  // directly, here and in the PFX test, stays in bounds.
  log.logDataHex("magicNumber", bytes.getData(), 4);
  if (magic != kJksMagic && magic != kJceksMagic) {
    log.logError("Invalid JKS magic number.");
    if (std::memcmp(bytes.getData(), kPfxStart, 4) == 0) {
      log.logError("This is actually a PFX file (not a Java KeyStore)");
      log.logError("It should be loaded using the Vexmoor PFX class.");
    }
    return false;
  }
  if (version != 1 && version != 2) return fail(log, "Invalid JKS version.");
  log.logDataUint("JksVersion", version);
  // Remembered because jksToDb later writes the store in the version it was loaded from.
  jksVersion = static_cast<std::int32_t>(version);
  if (!bytes.readUInt32(pos, false, &count)) return fail(log, "Failed to parse num entries.");
  log.logDataUint("numEntries", count);
  // A count of 10000 still passes, 10001 does not; this bounds the loop before any entry is read.
  if (count > kJksMaxEntries) return fail(log, "Invalid number of entries.");

  CharBuilder alias;
  CharBuilder certType;
  // Each entry starts with tag, alias and date, and the tag decides how the rest is read. Entries
  // carry no overall length, so an unknown tag cannot be skipped and ends the load.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t tag = 0;
    std::uint64_t date = 0;
    if (!bytes.readUInt32(pos, false, &tag)) return fail(log, "Failed to parse tag.");
    if (!readJksString(bytes, pos, alias, log)) return fail(log, "Failed to parse alias.");
    log.logDataSb("alias", alias);
    if (!bytes.readUInt64(pos, false, &date)) return fail(log, "Failed to parse date.");
    const auto created = static_cast<std::int64_t>(date);
    if (tag == 1) {
      LogScope scope(log, "privateKeyEntry");
      JksPrivateKeyEntry* entry = readProtectedKey(version, bytes, pos, log);
      if (!entry) return false;
      entry->alias.setSb(alias);
      entry->creationDate = created;
      if (!privateKeys.append(entry)) {
        delete entry;
        return false;
      }
    } else if (tag == 2) {
      LogScope scope(log, "trustedCertEntry");
      CertHolder* holder = readJksCert(version, bytes, pos, certType, log);
      if (!holder) return fail(log, "Failed to parse cert bytes.");
      auto* entry = new (std::nothrow) JksTrustedCertEntry();
      if (!entry) {
        delete holder;
        return false;
      }
      // From here the entry owns the holder, so deleting the entry after a failed append frees
      // both.
      entry->cert = holder;
      entry->alias.setSb(alias);
      entry->creationDate = created;
      if (version == 2) entry->certType.setSb(certType);
      if (!trustedCerts.append(entry)) {
        delete entry;
        return false;
      }
    } else if (tag == 3) {
      LogScope scope(log, "sealedSecretKey");
      JksSecretKeyEntry* entry = readSecretKey(version, bytes, pos, log);
      if (!entry) return fail(log, "Failed to deserialized sealed secret key.");
      entry->alias.setSb(alias);
      entry->creationDate = created;
      if (!secretKeys.append(entry)) {
        delete entry;
        return false;
      }
    } else {
      log.logError("Invalid tag.");
      log.logDataUint("tag", tag);
      return false;
    }
  }
  return true;
}

// Replaces the current entries, then verifies the digest. The entries must be parsed first, since
// the digest has no recorded offset: it begins where the last entry ends, which is where
// readEntries leaves pos.
bool JavaKeyStoreImpl::loadJksBinary(const char* password, const ByteBuffer& bytes, LogSink& log) {
  LogScope scope(log, "loadJksBinary");
  LockGuard guard(this);
  disposeEntries();
  std::uint32_t pos = 0;
  if (!readEntries(bytes, &pos, log)) return false;
  // With 500 bytes and pos at 480, exactly 20 remain and count as a digest. With fewer, the load
  // succeeds only when keyedDigestRequired is off, whatever the password.
  if (bytes.getSize() - pos < Sha1::kDigestSize) {
    if (keyedDigestRequired)
      return fail(log, "Requires keyed digest verification, but no digest found at the end of the keystore.");
    log.logInfo("Warning: No keyed digest verification performed.");
    return true;
  }
  // Verification is skipped only when both hold: it is not required and no password was given. A
  // password that is given is checked even when the digest is optional, and a mismatch fails the
  // load.
  if (!keyedDigestRequired && (!password || !*password)) {
    log.logInfo(
        "Warning: No keyed digest verification performed because the password is empty and the application "
        "explicitly allows it.");
    return true;
  }
  const bool verified = checkKeyedDigest(password, bytes, pos, log);
  log.logDataBool("keyedDigestVerified", verified);
  return verified;
}

// ---- Writing.

bool JavaKeyStoreImpl::writeJksAlias(const CharBuilder& alias, ByteBuffer& out) {
  CharBuilder lower;
  lower.setSb(alias);
  keyStoreLowerCase(lower);
  return writeJksString(lower, out);
}

bool JavaKeyStoreImpl::writeJksString(const CharBuilder& text, ByteBuffer& out) {
  // The size counts utf-8 bytes, not characters, so a text of non-ASCII letters reaches the limit
  // sooner.
  if (text.getSize() > 0xFFFFu) return false;
  return out.appendUInt16BE(static_cast<std::uint16_t>(text.getSize())) &&
         (text.getSize() == 0 || out.append(text.getString(), text.getSize()));
}

bool JavaKeyStoreImpl::writeJksCert(Certificate* cert, const CharBuilder& certType, ByteBuffer& out,
                                    LogSink& log) const {
  // Callers pass the result of getCertificate straight in, so a holder that yields no certificate
  // is refused here.
  if (!cert) return false;
  // Must mirror readJksCert: a type string in version 2, none in version 1. m_writeVersion
  // therefore has to be set before any entry is written.
  if (m_writeVersion == 2) {
    // Entries read from a version-1 file have no type; Java cannot read an
    // empty one back.
    CharBuilder type;
    type.setSb(certType);
    if (type.getSize() == 0) type.setString("X.509");
    if (!writeJksString(type, out)) return fail(log, "Certificate type too long.");
  }
  ByteBuffer der;
  if (!cert->appendDer(der) || der.isEmpty()) return false;
  return out.appendUInt32BE(der.getSize()) && out.appendBuffer(der);
}

// Writes tag 1, alias, date, key size, key, chain count and certificates, in the order readEntries
// and readProtectedKey expect. The protected key is copied as it is, so the password given to
// jksToDb does not re-encrypt it.
bool JavaKeyStoreImpl::writePrivateKeyEntry(std::int32_t index, ByteBuffer& out, LogSink& log) {
  JksPrivateKeyEntry* entry = privateKeyAt(index);
  if (!entry || entry->protectedKey.isEmpty()) return false;
  if (!out.appendUInt32BE(1)) return false;
  if (!writeJksAlias(entry->alias, out)) return fail(log, "Alias too long.");
  if (!out.appendUInt64BE(static_cast<std::uint64_t>(entry->creationDate)) ||
      !out.appendUInt32BE(entry->protectedKey.getSize()) || !out.appendBuffer(entry->protectedKey) ||
      !out.appendUInt32BE(static_cast<std::uint32_t>(entry->certChain.size())))
    return false;
  CharBuilder x509;
  x509.setString("X.509");
  for (std::int32_t i = 0; i < entry->certChain.size(); ++i) {
    auto* holder = static_cast<CertHolder*>(entry->certChain.at(i));
    // The chain count is already in the output, so a certificate that fails cannot be left out;
    // the whole write has to fail.
    if (!holder || !writeJksCert(holder->getCertificate(log), x509, out, log)) return false;
  }
  return true;
}

bool JavaKeyStoreImpl::writeTrustedCertEntry(std::int32_t index, ByteBuffer& out, LogSink& log) {
  JksTrustedCertEntry* entry = trustedCertAt(index);
  if (!entry || !entry->cert) return false;
  if (!out.appendUInt32BE(2)) return false;
  if (!writeJksAlias(entry->alias, out)) return fail(log, "Alias too long.");
  if (!out.appendUInt64BE(static_cast<std::uint64_t>(entry->creationDate))) return false;
  return writeJksCert(entry->cert->getCertificate(log), entry->certType, out, log);
}

bool JavaKeyStoreImpl::writeSecretKeyEntry(std::int32_t index, ByteBuffer& out, LogSink& log) {
  JksSecretKeyEntry* entry = secretKeyAt(index);
  if (!entry) return false;
  if (!out.appendUInt32BE(3)) return false;
  if (!writeJksAlias(entry->alias, out)) return fail(log, "Alias too long.");
  if (!out.appendUInt64BE(static_cast<std::uint64_t>(entry->creationDate))) return false;
  // No size is written between the date and the sealed stream, so the stream's reader must find
  // its end by itself.
  return appendSealedKeyStream(*entry, out);
}

// Writes header, entries and digest in one pass. On failure out may hold a partial file, so it is
// usable only when the result is true.
bool JavaKeyStoreImpl::jksToDb(const char* password, ByteBuffer& out, LogSink& log) {
  LogScope scope(log, "jksToDb");
  LockGuard guard(this);
  out.clear();
  // The secret keys present now decide the format, not the file that was loaded: a JCEKS file
  // whose secret keys were all removed is written as JKS.
  if (secretKeys.size() > 0) {
    log.logInfo("Symmetric keys exist, must use JCEKS");
    m_writeVersion = 2;
    out.appendUInt32BE(kJceksMagic);
  } else {
    // Values other than 1 are written as version 2, so the header holds a version that readEntries
    // accepts.
    m_writeVersion = jksVersion == 1 ? 1 : 2;
    out.appendUInt32BE(kJksMagic);
  }
  out.appendUInt32BE(m_writeVersion);
  // The count comes before the entries and covers all three lists: 2 private keys and 1 trusted
  // certificate give 3. The loops below must write exactly that many.
  const std::int32_t total = trustedCerts.size() + privateKeys.size() + secretKeys.size();
  out.appendUInt32BE(static_cast<std::uint32_t>(total));
  log.logDataInt("numTrustedCerts", trustedCerts.size());
  log.logDataInt("numPrivateKeys", privateKeys.size());
  log.logDataInt("numSecretKeys", secretKeys.size());
  for (std::int32_t i = 0; i < privateKeys.size(); ++i)
    if (!writePrivateKeyEntry(i, out, log)) return fail(log, "Failed to append private key.");
  for (std::int32_t i = 0; i < trustedCerts.size(); ++i)
    if (!writeTrustedCertEntry(i, out, log)) return fail(log, "Failed to append trusted cert.");
  for (std::int32_t i = 0; i < secretKeys.size(); ++i)
    if (!writeSecretKeyEntry(i, out, log)) return fail(log, "Failed to append secret key.");
  Sha1 sha1;
  sha1.init();
  // Same order as in checkKeyedDigest: password, fixed text, then everything written so far. The
  // digest is appended only after hashing, so it does not cover itself.
  hashKeyedDigestPrefix(password, sha1);
  sha1.update(out.getData(), out.getSize());
  std::uint8_t digest[Sha1::kDigestSize];
  sha1.final(digest);
  return out.append(digest, sizeof digest);
}
