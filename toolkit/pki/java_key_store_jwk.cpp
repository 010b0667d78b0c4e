// The key store as a JWK set: RSA and EC private keys with their "x5c"
// chains, and "oct" secret keys. Every key object written is built with the
// JSON model, so aliases and algorithm names are escaped.
#include <cstdio>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pubkey/private_key_impl.h"
#include "toolkit/text/text_codec.h"

namespace {

// Only the text is folded, so the wanted word must be given in lower case: "RSA" in the text
// matches "rsa". Comparing lengths first rules out prefixes and keeps the loop inside both
// strings.
bool equalsAscii(const CharBuilder& text, const char* wanted) {
  const std::size_t n = std::strlen(wanted);
  if (text.getSize() != n) return false;
  const char* a = text.getString();
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != wanted[i]) return false;
  }
  return true;
}

// Ed25519 keys are read in the "OKP" form they are written in.
bool isPrivateKeyType(const CharBuilder& kty) {
  return equalsAscii(kty, "ec") || equalsAscii(kty, "rsa") || equalsAscii(kty, "okp");
}

// Puts an empty string in place of a null pointer, for calls that need a C string.
const char* textOf(const CharBuilder& s) { return s.getString() ? s.getString() : ""; }

// The chain of a key object's "x5c" array; an absent array gives none.
bool loadX5cChain(JsonObjectImpl& key, ObjectArray& chain, LogSink& log) {
  NullLog quiet;
  const std::int32_t n = key.sizeOfArray("x5c", quiet);
  for (std::int32_t i = 0; i < n; ++i) {
    char path[32];
    // Elements are addressed by path, the third being "x5c[2]". The longest index has ten digits,
    // which makes 15 characters and the terminator, well inside the buffer.
    std::snprintf(path, sizeof path, "x5c[%d]", static_cast<int>(i));
    CharBuilder b64;
    ByteBuffer der;
    // One missing, undecodable or empty element fails the whole chain. Holders appended before it
    // remain in the array, and loadJwkKey deletes them.
    if (!key.stringOf(path, b64, quiet) || !der.appendEncoded(textOf(b64), "base64") || der.isEmpty()) {
      log.logDataInt("x5cIndex", i);
      log.logError("Invalid x5c certificate.");
      return false;
    }
    CertHolder* holder = CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, log);
    if (!holder || !chain.append(holder)) {
      // The array did not take the holder, so it is still owned here; deleting a null one does
      // nothing.
      delete holder;
      log.logDataInt("x5cIndex", i);
      return false;
    }
  }
  return true;
}

}  // namespace

// Writes the chain in its stored order, starting with the key's own certificate. An empty chain
// still yields an empty array, and a certificate that cannot be encoded is left out without
// failing the call.
bool JksPrivateKeyEntry::addX5c(JsonObjectImpl& json, LogSink& log) {
  log.enterContext("addX5c", false);
  JsonArrayImpl* array = json.appendArray("x5c", log);
  bool ok = array != nullptr;
  for (std::int32_t i = 0; ok && i < certChain.size(); ++i) {
    Certificate* cert = CertHolder::certAt(certChain, i, log);
    CharBuilder b64;
    if (!cert || !cert->getDerBase64(b64, log)) continue;
    // An x5c value is one unbroken base64 string, so line breaks from the encoder have to go.
    b64.removeChar('\r');
    b64.removeChar('\n');
    MultiString item;
    item.appendUtf8(textOf(b64));
    array->AddStringAt(-1, item);
  }
  if (!ok) log.logError("Failed to create x5c array.");
  ImplBase::releaseChecked(array);
  log.leaveContext();
  return ok;
}

// Adds one key of the set; its "kty" picks the path. The alias is the "kid" in lower case, so
// "MyKey" is stored as "mykey". Without a "kid" a private key gets its subject name as alias,
// while a secret key keeps an empty one.
bool JavaKeyStoreImpl::loadJwkKey(const char* password, JsonObjectImpl& key, LogSink& log) {
  NullLog quiet;
  CharBuilder alias, kty;
  key.stringOf("kid", alias, quiet);
  alias.toLowerCase();
  key.stringOf("kty", kty, quiet);
  if (isPrivateKeyType(kty)) {
    CharBuilder text;
    text.setSecure(true);
    PrivateKeyImpl* pk = PrivateKeyImpl::create();
    // Stays empty when the key has no "x5c". loadX5cChain accepts that, but addPrivateKey2 refuses
    // an empty chain, so a private key without certificates does not load.
    ObjectArray chain;
    bool ok = false;
    // The parsed object is written out again because loadJwk reads JSON text. That text contains
    // the private key, hence the secure flag and the wipe below.
    if (!pk || !key.emit(text, log) || !pk->loadJwk(textOf(text), log)) {
      log.logError("Failed to load Nth JWK");
    } else if (!loadX5cChain(key, chain, log)) {
      log.logError("Failed to load x5c cert chain");
    } else if (!addPrivateKey2(*pk, chain, textOf(alias), password, log)) {
      log.logError("Failed to load EC or RSA private key.");
    } else {
      ok = true;
      // As with a PFX, the key's own certificate also becomes a trusted entry named by its
      // subject. This has to happen before the chain is deleted, as the certificate is taken from
      // it.
      if (Certificate* first = CertHolder::certAt(chain, 0, log)) {
        MultiString dn;
        first->getSubjectDN(dn, log);
        CharBuilder trustedAlias;
        trustedAlias.setString(dn.getUtf8());
        trustedAlias.toLowerCase();
        addTrustedCertEntry(first, textOf(trustedAlias), log);
      }
    }
    text.wipeAndFree();
    // addPrivateKey2 has stored its own copy of the chain, so these holders go on success and
    // failure alike.
    chain.deleteAll();
    ImplBase::releaseChecked(pk);
    return ok;
  }
  // A secret key travels as base64url in "k". A missing "k" reaches addSecretKey as an empty
  // string and fails there, since fewer than four decoded bytes are refused.
  if (equalsAscii(kty, "oct")) {
    CharBuilder k, alg;
    k.setSecure(true);
    key.stringOf("k", k, quiet);
    key.stringOf("alg", alg, quiet);
    const bool ok = addSecretKey(textOf(k), "base64url", textOf(alg), textOf(alias), password, log);
    k.wipeAndFree();
    if (!ok) log.logError("Failed to load symmetric key.");
    return ok;
  }
  log.logDataSb("unsupportedKeyType", kty);
  return false;
}

bool JavaKeyStoreImpl::LoadJwkSet(const char* password, JsonObjectImpl& json) {
  LockGuard lock(this);
  enterMethod("LoadJwkSet");
  LogSink& log = getLog();
  // The old entries go before anything is read, so a failed load does not bring them back: the
  // store then holds what was loaded up to the failing key.
  disposeEntries();
  NullLog quiet;
  const std::int32_t n = json.sizeOfArray("keys", quiet);
  bool ok = true;
  for (std::int32_t i = 0; ok && i < n; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "keys[%d]", static_cast<int>(i));
    JsonObjectImpl* key = json.objectOf(path, quiet);
    if (!key) {
      log.logError("Failed to get key at index.");
      log.logDataInt("index", i);
      ok = false;
      break;
    }
    CharBuilder kty;
    key->stringOf("kty", kty, quiet);
    ok = loadJwkKey(password ? password : "", *key, log);
    // An unsupported type has been logged by loadJwkKey already; the index is added only for types
    // that should have loaded.
    const bool known = isPrivateKeyType(kty) || equalsAscii(kty, "oct");
    if (!ok && known) log.logDataInt("index", i);
    ImplBase::releaseChecked(key);
  }
  return finishKeyStoreCall(*this, ok);
}

// The flag first is shared with appendSecretJwk and turns false only once a key has been written.
// If key 0 is skipped, key 1 is therefore written without a leading comma.
bool JavaKeyStoreImpl::appendPrivateJwk(const char* password, std::int32_t index, bool& first, CharBuilder& out,
                                        LogSink& log) {
  JksPrivateKeyEntry* e = privateKeyAt(index);
  PrivateKeyImpl* pk = getPrivateKeyObject(password, index, log);
  // A key that does not open under this password is not part of the set.
  if (!pk) return true;
  MultiString jwk;
  JsonObjectImpl* json = JsonObjectImpl::create();
  bool ok = false;
  if (!pk->toJwk(jwk, log) || jwk.getUtf8Sb().getSize() == 0) {
    log.logDataInt("index", index);
    log.logError("The private key has no JWK form.");
  } else if (json) {
    ByteBuffer bytes;
    bytes.setSecure(true);
    bytes.append(jwk.getUtf8(), jwk.getUtf8Sb().getSize());
    CharBuilder alias;
    alias.setString(textOf(e->alias));
    // A blank alias becomes empty here, and the key is then written without a "kid".
    alias.trim();
    CharBuilder text;
    text.setSecure(true);
    // The order matters: the key's JWK is loaded first, "kid" and "x5c" are added to it, and the
    // text is emitted last. Any step that fails stops the rest and leaves the output alone.
    ok = json->loadFromBytes(bytes, log) && (alias.getSize() == 0 || json->appendStringUtf8("kid", textOf(alias))) &&
         e->addX5c(*json, log) && json->emit(text, log);
    if (ok) {
      if (!first) out.append(",");
      out.appendSb(text);
      first = false;
    } else {
      log.logError("Failed to build the JWK of a private key.");
    }
    text.wipeAndFree();
    bytes.secureClear();
  }
  ImplBase::releaseChecked(json);
  ImplBase::releaseChecked(pk);
  return ok;
}

bool JavaKeyStoreImpl::appendSecretJwk(const char* password, std::int32_t index, bool& first, CharBuilder& out,
                                       LogSink& log) {
  JksSecretKeyEntry* e = secretKeyAt(index);
  ByteBuffer key;
  CharBuilder alg, k, text;
  k.setSecure(true);
  text.setSecure(true);
  SealPassword sealing(password);
  // Stricter than for private keys: a secret key that does not open under this password fails the
  // whole set.
  if (!e->unsealKey(sealing.get(), key, alg, log)) {
    log.logDataInt("index", index);
    log.logError("Failed to unseal key.");
    return false;
  }
  const bool encoded = TextCodec::encodeBase64Url(key.getData(), key.getSize(), k);
  // JWK uses base64url without padding. A 16-byte key takes 24 characters when padded and 22
  // without.
  k.removeChar('=');
  JsonObjectImpl* json = JsonObjectImpl::create();
  const bool ok = json && encoded &&
                  json->appendStringUtf8("kty", "oct") && json->appendStringUtf8("alg", textOf(alg)) &&
                  json->appendStringUtf8("k", textOf(k)) &&
                  (e->alias.getSize() == 0 || json->appendStringUtf8("kid", textOf(e->alias))) &&
                  json->emit(text, log);
  if (ok) {
    if (!first) out.append(",");
    out.appendSb(text);
    first = false;
  } else {
    log.logError("Failed to build the JWK of a secret key.");
  }
  key.secureClear();
  k.wipeAndFree();
  text.wipeAndFree();
  ImplBase::releaseChecked(json);
  return ok;
}

bool JavaKeyStoreImpl::ToJwkSet(const char* password, CharBuilder& out) {
  LockGuard lock(this);
  enterMethod("ToJwkSet");
  LogSink& log = getLog();
  if (!password) password = "";
  // Built apart so that a failure appends nothing to the caller's text.
  CharBuilder set;
  set.setSecure(true);
  set.append("{\"keys\":[");
  // One flag spans both loops, so a comma also separates the last private key from the first
  // secret one. With no entries the text is {"keys":[]}.
  bool ok = true, first = true;
  log.logDataInt("numPrivateKeys", privateKeys.size());
  for (std::int32_t i = 0; ok && i < privateKeys.size(); ++i) ok = appendPrivateJwk(password, i, first, set, log);
  log.logDataInt("numSecretKeys", secretKeys.size());
  for (std::int32_t i = 0; ok && i < secretKeys.size(); ++i) ok = appendSecretJwk(password, i, first, set, log);
  set.append("]}");
  if (ok) {
    // Set before the text is appended, so the caller's builder is already marked when the keys
    // arrive.
    out.setSecure(true);  // private and secret keys
    out.appendSb(set);
  }
  set.wipeAndFree();
  return finishKeyStoreCall(*this, ok);
}
