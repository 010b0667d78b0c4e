// The key store's public operations on its entries: loading and saving,
// aliases, private keys opened with their password, secret keys.
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pubkey/private_key_impl.h"

// The outcome is logged before the context is left, so that it appears inside the method's own
// section. Passing ok through lets callers return it in the same statement.
bool finishKeyStoreCall(ImplBase& object, bool ok) {
  object.logSuccess(ok);
  object.getLog().leaveContext();
  object.setLastMethodSuccess(ok);
  return ok;
}

namespace {

bool aliasOut(const CharBuilder* alias, MultiString& out) {
  // Cleared before the test, so a bad index gives an empty text and not the one from an earlier
  // call.
  out.clear();
  if (!alias) return false;
  out.appendUtf8(alias->getString() ? alias->getString() : "");
  return true;
}

}  // namespace

// Takes a null password as the empty one. The text is marked secure before it is filled.
SealPassword::SealPassword(const char* utf8) {
  m_text.setSecure(true);
  m_text.setUtf8(utf8 ? utf8 : "");
}

// The clock counts whole seconds, so the last three digits are always 0. The cast comes before the
// multiplication because the product needs 64 bits: 1700000000 seconds become 1700000000000.
std::int64_t keyStoreNowMillis() { return static_cast<std::int64_t>(std::time(nullptr)) * 1000; }

void keyStoreLowerCase(CharBuilder& text) {
  // Bytes that are no utf-8 (Java's modified forms) keep all but their
  // ASCII letters.
  if (!text.isValidUtf8()) {
    // Works by length and not by terminator. Bytes of 0x80 and above lie outside A to Z and pass
    // through unchanged.
    std::string bytes(text.getString() ? text.getString() : "", text.getSize());
    for (char& c : bytes)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text.clear();
    text.appendN(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return;
  }
  MultiString s;
  s.setUtf8(text.getString() ? text.getString() : "");
  s.toLowerCase();
  text.setString(s.getUtf8());
}

// The wanted alias must not be null; callers test it in their loop conditions. Without case
// sensitivity only ASCII letters are folded: "WEB" matches "web", but accented capitals do not
// match their small forms. Lengths are compared in bytes.
bool keyStoreAliasMatches(const CharBuilder& alias, const char* wanted, bool caseSensitive) {
  const std::size_t n = std::strlen(wanted);
  if (alias.getSize() != n) return false;
  const char* a = alias.getString();
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = wanted[i];
    if (!caseSensitive) {
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    }
    if (x != y) return false;
  }
  return true;
}

namespace {

// Null, empty and blank input all end up with size 0, so callers need only one test.
CharBuilder trimmed(const char* text) {
  CharBuilder s;
  s.setString(text ? text : "");
  s.trim();
  return s;
}

}  // namespace

bool JavaKeyStoreImpl::LoadBinary(const char* password, const ByteBuffer& bytes) {
  LockGuard lock(this);
  enterMethod("LoadFile");
  getLog().logDataUint("dataLen", bytes.getSize());
  return finishKeyStoreCall(*this, loadJksBinary(password, bytes, getLog()));
}

bool JavaKeyStoreImpl::LoadBd(const char* password, const ByteBuffer& bytes) {
  LockGuard lock(this);
  enterMethod("LoadBd");
  getLog().logDataUint("dataLen", bytes.getSize());
  return finishKeyStoreCall(*this, loadJksBinary(password, bytes, getLog()));
}

bool JavaKeyStoreImpl::LoadFile(const char* password, const char* path) {
  LockGuard lock(this);
  enterMethod("LoadFile");
  getLog().logData("path", path);
  ByteBuffer bytes;
  // The store is handed to loadJksBinary, where all the load methods meet, only once the file has
  // been read. An unreadable file therefore leaves the entries alone.
  const bool ok = bytes.loadFile(path, &getLog()) && loadJksBinary(password, bytes, getLog());
  return finishKeyStoreCall(*this, ok);
}

bool JavaKeyStoreImpl::LoadEncoded(const char* password, const char* encoded, const char* encoding) {
  LockGuard lock(this);
  enterMethod("LoadFile");
  // The length is logged before the arguments are validated, so the null case has to be handled
  // here as well.
  getLog().logDataUint("encodedStrLen", encoded ? static_cast<std::uint32_t>(std::strlen(encoded)) : 0);
  getLog().logData("encoding", encoding);
  ByteBuffer bytes;
  // Input that decodes to nothing is refused here together with null and undecodable input, before
  // the store's entries are touched.
  if (!encoded || !encoding || !bytes.appendEncoded(encoded, encoding) || bytes.isEmpty()) {
    getLog().logError("Invalid encoded data.");
    return finishKeyStoreCall(*this, false);
  }
  return finishKeyStoreCall(*this, loadJksBinary(password, bytes, getLog()));
}

bool JavaKeyStoreImpl::ToBinary(const char* password, ByteBuffer& out) {
  LockGuard lock(this);
  enterMethod("ToBinary");
  return finishKeyStoreCall(*this, jksToDb(password, out, getLog()));
}

bool JavaKeyStoreImpl::ToFile(const char* password, const char* path) {
  LockGuard lock(this);
  enterMethod("ToFile");
  getLog().logData("outPath", path);
  ByteBuffer bytes;
  // The whole store is serialised in memory first. If that fails, no file is written and an
  // existing one keeps its content.
  return finishKeyStoreCall(*this, jksToDb(password, bytes, getLog()) && bytes.saveToFile(path, &getLog()));
}

bool JavaKeyStoreImpl::ToEncodedString(const char* password, const char* encoding, MultiString& out) {
  LockGuard lock(this);
  enterMethod("ToEncodedString");
  getLog().logData("encoding", encoding);
  out.clear();
  ByteBuffer bytes;
  CharBuilder text;
  // A null encoding is caught before the store is serialised. On any failure the output stays
  // empty, as it was cleared above.
  const bool ok = encoding && jksToDb(password, bytes, getLog()) && bytes.encode(encoding, text);
  if (ok) out.appendUtf8(text.getString() ? text.getString() : "");
  return finishKeyStoreCall(*this, ok);
}

std::int32_t JavaKeyStoreImpl::numSecretKeys() {
  LockGuard lock(this);
  return secretKeys.size();
}

bool JavaKeyStoreImpl::GetTrustedCertAlias(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  enterMethod("GetTrustedCertAlias");
  JksTrustedCertEntry* e = trustedCertAt(index);
  return finishKeyStoreCall(*this, aliasOut(e ? &e->alias : nullptr, out));
}

bool JavaKeyStoreImpl::GetPrivateKeyAlias(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  enterMethod("GetPrivateKeyAlias");
  JksPrivateKeyEntry* e = privateKeyAt(index);
  return finishKeyStoreCall(*this, aliasOut(e ? &e->alias : nullptr, out));
}

bool JavaKeyStoreImpl::GetSecretKeyAlias(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  enterMethod("GetSecretKeyAlias");
  getLog().logDataInt("index", index);
  JksSecretKeyEntry* e = secretKeyAt(index);
  const bool ok = aliasOut(e ? &e->alias : nullptr, out);
  // Closes the call by hand: the context is left and the flag is set, but logSuccess is not
  // called.
  getLog().leaveContext();
  setLastMethodSuccess(ok);
  return ok;
}

// Null stands both for an index without an entry and for a key the password does not open. The
// exports rely on this to skip such keys. The caller has to release the object it gets.
PrivateKeyImpl* JavaKeyStoreImpl::getPrivateKeyObject(const char* password, std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  JksPrivateKeyEntry* e = privateKeyAt(index);
  if (!e) return nullptr;
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  if (key && !key->loadPrivateKey(e->protectedKey, password, 3, log)) {
    ImplBase::releaseChecked(key);
    key = nullptr;
  }
  return key;
}

PrivateKeyImpl* JavaKeyStoreImpl::GetPrivateKey(const char* password, std::int32_t index) {
  LockGuard lock(this);
  enterMethod("GetPrivateKey");
  PrivateKeyImpl* key = getPrivateKeyObject(password, index, getLog());
  finishKeyStoreCall(*this, key != nullptr);
  return key;
}

PrivateKeyImpl* JavaKeyStoreImpl::FindPrivateKey(const char* password, const char* alias, bool caseSensitive) {
  LockGuard lock(this);
  enterMethod("FindPrivateKey");
  PrivateKeyImpl* key = nullptr;
  // The first alias that matches settles it. If the password does not open that key, the result is
  // null and a later entry with the same alias is not tried.
  for (std::int32_t i = 0; alias && i < privateKeys.size(); ++i) {
    if (!keyStoreAliasMatches(privateKeyAt(i)->alias, alias, caseSensitive)) continue;
    key = getPrivateKeyObject(password, i, getLog());
    break;
  }
  finishKeyStoreCall(*this, key != nullptr);
  return key;
}

// The parameter protectedKey is both input and output. The new form is built in a separate buffer
// and swapped in only after both steps have succeeded, so a wrong old password leaves the key as
// it was.
bool JavaKeyStoreImpl::reKey(const char* oldPassword, const char* newPassword, ByteBuffer& protectedKey,
                             LogSink& log) {
  log.enterContext("reKey", false);
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  ByteBuffer again;
  bool ok = false;
  if (!key || !key->loadPrivateKey(protectedKey, oldPassword, 3, log)) {
    log.logError("Failed to load private key.");
  } else if (!key->toJksProtectedKey(newPassword, again, log)) {
    log.logError("Failed to create JKS protected key..");
  } else {
    protectedKey.secureClear();
    protectedKey.takeFrom(again);
    ok = true;
  }
  ImplBase::releaseChecked(key);
  log.leaveContext();
  return ok;
}

// Applies to one private key; other entries keep their passwords. Both passwords are trimmed, so a
// new password given as " abc " is set as "abc", and that is what opens the key afterwards.
bool JavaKeyStoreImpl::ChangePassword(std::int32_t index, const char* oldPassword, const char* newPassword) {
  LockGuard lock(this);
  enterMethod("ChangePassword");
  CharBuilder oldPw = trimmed(oldPassword), newPw = trimmed(newPassword);
  oldPw.setSecure(true);
  newPw.setSecure(true);
  // Also catches null and blank passwords, which have been trimmed to size 0 by now.
  if (oldPw.getSize() == 0 || newPw.getSize() == 0) {
    getLog().logError("Password cannot be the empty string.");
    return finishKeyStoreCall(*this, false);
  }
  JksPrivateKeyEntry* e = privateKeyAt(index);
  if (!e) {
    getLog().logDataInt("indexOutOfRange", index);
    return finishKeyStoreCall(*this, false);
  }
  return finishKeyStoreCall(*this, reKey(oldPw.getString(), newPw.getString(), e->protectedKey, getLog()));
}

// Decodes the key, seals it under the password and appends the entry last. The plain key lives
// only in a buffer marked secure; what the list receives is the sealed entry.
bool JavaKeyStoreImpl::addSecretKey(const char* encodedKey, const char* encoding, const char* algorithm,
                                    const char* alias, const char* password, LogSink& log) {
  log.enterContext("addSecretKey", false);
  ByteBuffer key;
  key.setSecure(true);
  bool ok = false;
  if (!encodedKey || !encoding || !key.appendEncoded(encodedKey, encoding)) {
    // The key itself stays out of the log.
    log.logError("Invalid encoded string.");
    log.logSecretLength("encodedKeyBytes", encodedKey ? static_cast<std::uint32_t>(std::strlen(encodedKey)) : 0);
    log.logData("encoding", encoding);
  } else if (key.getSize() < 4) {
    // The limit applies to the decoded bytes, not to the text: three bytes are refused, four are
    // accepted.
    log.logError("Invalid secret key.");
    log.logSecretLength("encodedKeyBytes", key.getSize());
  } else if (auto* e = new (std::nothrow) JksSecretKeyEntry()) {
    // Taken as given, with no trimming or folding, and a null alias becomes an empty one.
    e->alias.setString(alias ? alias : "");
    e->creationDate = keyStoreNowMillis();
    CharBuilder alg;
    alg.setString(algorithm ? algorithm : "");
    SealPassword sealing(password);
    if (!e->sealKey(sealing.get(), key, alg, log)) {
      log.logError("Unable to seal key.");
      delete e;
    } else if (!secretKeys.append(e)) {
      // An entry belongs to the list only after a successful append, so both failure branches have
      // to delete it.
      delete e;
    } else {
      ok = true;
    }
  }
  log.leaveContext();
  return ok;
}

bool JavaKeyStoreImpl::AddSecretKey(const char* encodedKey, const char* encoding, const char* algorithm,
                                    const char* alias, const char* password) {
  LockGuard lock(this);
  enterMethod("AddSecretKey");
  return finishKeyStoreCall(*this, addSecretKey(encodedKey, encoding, algorithm, alias, password, getLog()));
}

bool JavaKeyStoreImpl::GetSecretKey(const char* password, std::int32_t index, const char* encoding,
                                    MultiString& out) {
  LockGuard lock(this);
  enterMethod("GetSecretKey");
  getLog().logDataInt("index", index);
  // Marked secure and cleared before the lookup, so the caller's old text is gone whichever way
  // the call ends.
  out.setSecure(true);
  out.clear();
  JksSecretKeyEntry* e = secretKeyAt(index);
  if (!e) {
    getLog().logError("No secret key at the given index.");
    getLog().leaveContext();
    setLastMethodSuccess(false);
    return false;
  }
  ByteBuffer key;
  CharBuilder alg, text;
  text.setSecure(true);
  SealPassword sealing(password);
  // A wrong password ends the call here, with the output already empty.
  if (!e->unsealKey(sealing.get(), key, alg, getLog())) {
    getLog().logError("Failed to unseal key.");
    return finishKeyStoreCall(*this, false);
  }
  const bool ok = encoding && key.encode(encoding, text);
  if (ok) out.appendUtf8(text.getString() ? text.getString() : "");
  // The encoded key has been passed to the output by now, so the working copy is wiped on success
  // and failure alike.
  text.wipeAndFree();
  return finishKeyStoreCall(*this, ok);
}

// Maps 1 to the trusted certificates and 2 to the private keys. Any other value gives null, so
// RemoveEntry and SetAlias do not reach secret keys.
ObjectArray* JavaKeyStoreImpl::listOfType(std::int32_t entryType, LogSink& log) {
  if (entryType == 1) return &trustedCerts;
  if (entryType == 2) return &privateKeys;
  log.logDataInt("invalidEntryType", entryType);
  return nullptr;
}

bool JavaKeyStoreImpl::RemoveEntry(std::int32_t entryType, std::int32_t index) {
  LockGuard lock(this);
  enterMethod("RemoveEntry");
  ObjectArray* list = listOfType(entryType, getLog());
  if (!list) return finishKeyStoreCall(*this, false);
  if (index < 0 || index >= list->size()) {
    getLog().logDataInt("indexOutOfRange", index);
    return finishKeyStoreCall(*this, false);
  }
  // The entry is taken out of the list first and then freed here, since the list no longer owns
  // it.
  delete list->removeAt(index);
  return finishKeyStoreCall(*this, true);
}

bool JavaKeyStoreImpl::SetAlias(std::int32_t entryType, std::int32_t index, const char* alias) {
  LockGuard lock(this);
  enterMethod("SetAlias");
  ObjectArray* list = listOfType(entryType, getLog());
  if (!list) return finishKeyStoreCall(*this, false);
  if (index < 0 || index >= list->size()) {
    getLog().logDataInt("indexOutOfRange", index);
    return finishKeyStoreCall(*this, false);
  }
  // A blank alias is refused before the entry is touched, so the old one stays. Nothing checks
  // whether another entry uses the same alias; the finders then return the lower index.
  const CharBuilder name = trimmed(alias);
  if (name.getSize() == 0) {
    getLog().logError("Alias cannot be the empty string.");
    return finishKeyStoreCall(*this, false);
  }
  // The list holds entries of different types, so the alias is reached through the typed accessor.
  // The index was checked against this same list under the lock, so the result is used without a
  // null test.
  if (entryType == 1)
    trustedCertAt(index)->alias.setSb(name);
  else
    privateKeyAt(index)->alias.setSb(name);
  return finishKeyStoreCall(*this, true);
}

// Adds an entry without looking for an existing one under the same alias. The certificate has to
// be valid already: addTrustedCert checks it, and the other callers take it from a PFX or a loaded
// chain.
bool JavaKeyStoreImpl::addTrustedCertEntry(Certificate* cert, const char* alias, LogSink& log) {
  LockGuard lock(this);
  CertHolder* holder = CertHolder::newFromCertificate(cert, log);
  auto* e = holder ? new (std::nothrow) JksTrustedCertEntry() : nullptr;
  if (!e) {
    // Reached when either the holder or the entry could not be made. The holder has no owner yet,
    // so it is freed here; deleting a null one is harmless.
    delete holder;
    log.logError("out of memory failure");
    return false;
  }
  // From here the entry carries the holder, so the failure path below deletes only the entry.
  e->cert = holder;
  e->alias.setString(alias ? alias : "");
  e->certType.setString("X.509");
  e->creationDate = keyStoreNowMillis();
  if (!trustedCerts.append(e)) {
    delete e;
    return false;
  }
  return true;
}

// Adds a key with a ready-made chain, where addJksPrivateKey has to build one. The certificate at
// index 0 is taken as the key's own. The chain is copied, so the caller keeps its array and must
// free it.
bool JavaKeyStoreImpl::addPrivateKey2(PrivateKeyImpl& key, const ObjectArray& chain, const char* alias,
                                      const char* password, LogSink& log) {
  LockGuard lock(this);
  log.enterContext("addPrivateKey2", false);
  bool ok = false;
  if (log.verbose()) log.logData("xAlias0", alias);
  log.logDataInt("numCertsInChain", chain.size());
  Certificate* first = CertHolder::certAt(chain, 0, log);
  // No entry is made for an empty chain, which keeps the two failures apart in the tests below.
  auto* e = first ? new (std::nothrow) JksPrivateKeyEntry() : nullptr;
  if (!first) {
    log.logError("The certificate chain is empty.");
  } else if (e) {
    e->alias.setString(alias ? alias : "");
    // Without an alias, the key's own certificate supplies one: a subject of "CN=Web,C=SE" gives
    // "cn=web,c=se".
    if (e->alias.getSize() == 0) {
      MultiString dn;
      first->getSubjectDN(dn, log);
      e->alias.setString(dn.getUtf8());
      e->alias.trim();
      keyStoreLowerCase(e->alias);
    }
    // Only quotes are dropped. The = signs stay, unlike in settleCertAlias, because an alias made
    // from a subject name is built from them.
    e->alias.removeChar('\'');
    e->alias.removeChar('"');
    log.logDataSb("alias", e->alias);
    Certificate* last = CertHolder::certAt(chain, chain.size() - 1, log);
    if (!key.toJksProtectedKey(password, e->protectedKey, log)) {
      log.logError("Failed to create JKS protected key.");
    } else if (chainToRootRequired && (!last || !last->isSelfSigned(log))) {
      log.logError("The certificate chain was not completed to a root.");
    } else if (CertHolder::copyList(chain, e->certChain)) {
      // The creation date is set only once the key is protected and the chain copied, just before
      // the entry joins the list.
      e->creationDate = keyStoreNowMillis();
      log.logDataInt("privateKeyCertChainLen", e->certChain.size());
      ok = privateKeys.append(e);
      if (ok) {
        // Ownership has passed to the list, so the delete below must no longer see the entry. On
        // every other path it frees what was built.
        e = nullptr;
        log.logInfo("success.");
      }
    }
  }
  delete e;
  log.leaveContext();
  return ok;
}
