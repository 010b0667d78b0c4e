#include "toolkit/wincrypt/ms_key_export.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_sync.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/wincrypt/ms_key_blob.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"

namespace {

// A blob that is wiped whatever path leaves.
struct SecretBlob {
  std::vector<BYTE> bytes;
  ~SecretBlob() {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
  }
  bool toBuffer(ByteBuffer& out) const {
    out.setSecure(true);
    return out.append(bytes.data(), std::uint32_t(bytes.size()));
  }
};

bool allocate(SecretBlob& blob, DWORD n) {
  try {
    blob.bytes.assign(n, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool convertBlob(const SecretBlob& blob, DWORD n, ByteBuffer& der, LogSink& log) {
  ByteBuffer b;
  b.setSecure(true);
  const bool ok = b.append(blob.bytes.data(), n) && privateKeyBlobToDer(b, der, log);
  b.secureClear();
  return ok;
}

// The RSA key of an XML text; false (logged) for anything else.
bool rsaKeyFromXml(const char* xml, AsymKey& key, LogSink& log) {
  CharBuilder text(xml);
  if (!key.loadAnyXml(text.getString(), text.getSize(), log)) return false;
  if (!key.isRsa() || !key.getRsaKey()) {
    log.logError("Not an RSA key.");
    return false;
  }
  return true;
}

// The first steps of both exports: flag and output cleared, a key needed.
bool beginExport(ULONG_PTR key, ByteBuffer& der, bool& notExportable, LogSink& log) {
  notExportable = false;
  der.setSecure(true);
  der.clear();
  if (!key) {
    log.logError("No key");
    return false;
  }
  return true;
}

}  // namespace

bool cryptoKeyExport(HCRYPTKEY key, ByteBuffer& der, bool& notExportable, LogSink& log) {
  LogContextGuard ctx(&log, "cryptoKeyExport");
  if (!beginExport(key, der, notExportable, log)) return false;
  DWORD size = 0;
  if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) {
    switch (GetLastError()) {
      case NTE_BAD_KEY_STATE:
        log.logError("(warning) Cannot access private key because when installed, it was not marked as exportable.");
        log.logError("(optional) Re-install the certificate and private key from a PFX.");
        log.logError("(optional) Make sure to mark the key as exportable.");
        break;
      case NTE_BAD_TYPE:
        log.logError("(warning) Cannot access private key because it may be on a smart card or usb token.");
        break;
      case NTE_BAD_KEY:
        log.logLastWindowsError();
        log.logError("(warning) Cannot export private key blob (bad key error)");
        break;
      case ERROR_INVALID_PARAMETER:
        log.logLastWindowsError();
        log.logError("(warning) Cannot export private key blob (10)");
        break;
      case 0x80004001u:  // E_NOTIMPL
        log.logLastWindowsError();
        log.logError("Unable access/export private key (on smart card?)");
        break;
      default:
        log.logLastWindowsError();
        log.logError("Failed to access private key blob (7)");
        break;
    }
    notExportable = true;
    return false;
  }
  SecretBlob blob;
  if (!allocate(blob, size)) return false;
  if (!CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.bytes.data(), &size)) {
    log.logLastWindowsError();
    log.logError("Failed to access private key blob (8)");
    return false;
  }
  return convertBlob(blob, size, der, log);
}

bool cngExportPrivateKeyDER(NCRYPT_KEY_HANDLE key, ByteBuffer& der, bool& notExportable, LogSink& log) {
  LogContextGuard ctx(&log, "cngExportPrivateKeyDER");
  if (!beginExport(key, der, notExportable, log)) return false;
  DWORD size = 0;
  if (MsCngApi::NCryptExportKey(key, 0, u"CAPIPRIVATEBLOB", nullptr, nullptr, 0, &size, 0, log) != 0) {
    notExportable = true;
    log.logLastWindowsError();
    log.logError("Failed to access legacy RSA private key blob");
    return false;
  }
  log.logDataUint("dwLen", size);
  log.logLastWindowsError();
  SecretBlob blob;
  if (!allocate(blob, size)) return false;
  if (MsCngApi::NCryptExportKey(key, 0, u"CAPIPRIVATEBLOB", nullptr, blob.bytes.data(), size, &size, 0, log) != 0) {
    notExportable = true;
    log.logLastWindowsError();
    log.logError("Failed to access legacy RSA private key blob (2)");
    return false;
  }
  const bool ok = convertBlob(blob, size, der, log);
  if (!ok) notExportable = true;
  return ok;
}

namespace {

// Part of pvkToKey: the handles it makes, released on every path.
struct PvkHandles {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  HCRYPTKEY session = 0;
  HCRYPTKEY imported = 0;
  ~PvkHandles() {
    if (imported) CryptDestroyKey(imported);
    if (hash) CryptDestroyHash(hash);
    if (session) CryptDestroyKey(session);
    if (prov) CryptReleaseContext(prov, 0);
  }
};

// A key-less context: the key is imported only to be exported again, and
// imported into a key container it would replace that container's key.
HCRYPTPROV acquirePvkContext(LogSink& log) {
  static const char* const kProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
  const auto acquire = [](HCRYPTPROV* prov, DWORD flags) {
    return acquireCryptContext(prov, nullptr, kProvider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | flags);
  };
  HCRYPTPROV prov = 0;
  if (acquire(&prov, 0)) return prov;
  const DWORD error = GetLastError();
  if (error == NTE_BAD_KEYSET) {
    if (!acquire(&prov, CRYPT_NEWKEYSET)) log.logDataHexInt("errorCode2", GetLastError());
  } else if (error == ERROR_FILE_NOT_FOUND) {
    if (!acquire(&prov, CRYPT_MACHINE_KEYSET) && GetLastError() == NTE_BAD_KEYSET &&
        !acquire(&prov, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET))
      log.logDataHexInt("errorCode3", GetLastError());
  } else {
    log.logDataHexInt("errorCode", error);
  }
  return prov;
}

std::uint32_t pvkField(const ByteBuffer& pvk, std::uint32_t at) {
  const std::uint8_t* p = pvk.getData() + at;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

bool pvkToKey(const ByteBuffer& pvk, const char* password, ByteBuffer& der, bool& notExportable, LogSink& log) {
  notExportable = false;
  der.setSecure(true);
  if (pvk.getSize() < 28) {
    log.logError("Not enough bytes to be a PVK");
    return false;
  }
  der.clear();
  const std::uint32_t encrypted = pvkField(pvk, 12);
  const std::uint32_t saltLen = pvkField(pvk, 16);
  const std::uint32_t blobLen = pvkField(pvk, 20);
  std::uint32_t rest = pvk.getSize() - 24;
  if (rest < saltLen) {
    log.logError("Not enough bytes for PVK salt");
    return false;
  }
  rest -= saltLen;
  if (rest < blobLen) {
    log.logError("Not enough bytes for PVK key");
    return false;
  }
  const std::uint8_t* salt = pvk.getData() + 24;
  const std::uint8_t* blob = salt + saltLen;
  PvkHandles h;
  h.prov = acquirePvkContext(log);
  if (!h.prov) {
    log.logError("Failed to acquire context for PVK session key");
    return false;
  }
  if (encrypted) {
    if (!CryptCreateHash(h.prov, CALG_SHA1, 0, 0, &h.hash)) {
      log.logError("Failed to create SHA1 hash for PVK session key");
      return false;
    }
    if (saltLen && !CryptHashData(h.hash, salt, saltLen, 0)) {
      log.logError("Failed to hash salt.");
      return false;
    }
    MultiString pw;
    pw.setUtf8(password ? password : "");
    const bool hashed = CryptHashData(h.hash, reinterpret_cast<const BYTE*>(pw.getAnsi()), pw.getAnsiSize(), 0);
    pw.clear();
    if (!hashed) {
      log.logError("Failed to hash password.");
      return false;
    }
    if (!CryptDeriveKey(h.prov, CALG_RC4, h.hash, CRYPT_EXPORTABLE, &h.session)) {
      log.logError("Failed to derive session key for PVK.");
      return false;
    }
  }
  if (!CryptImportKey(h.prov, blob, blobLen, h.session, CRYPT_EXPORTABLE, &h.imported)) {
    log.logDataHexInt("errorCode", GetLastError());
    log.logError("Failed to import private key.");
    return false;
  }
  return cryptoKeyExport(h.imported, der, notExportable, log);
}

bool exportPublicKeyDer(HCRYPTKEY key, ByteBuffer& der, LogSink& log) {
  der.clear();
  if (!key) {
    log.logError("No key");
    return false;
  }
  DWORD size = 0;
  if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size)) {
    log.logLastWindowsError();
    log.logError("Failed to export public key blob (3)");
    return false;
  }
  ByteBuffer blob;
  if (!blob.appendFill(0, size)) return false;
  if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.getData(), &size)) {
    log.logLastWindowsError();
    log.logError("Failed to export public key blob (4)");
    return false;
  }
  blob.resize(size);
  return publicKeyBlobToDer(blob, der, log);
}

bool exportPrivateKeyXml(HCRYPTKEY key, CharBuilder& xml, bool& notExportable, LogSink& log) {
  ByteBuffer der;
  der.setSecure(true);
  AsymKey asym;
  const bool ok =
      cryptoKeyExport(key, der, notExportable, log) && asym.loadAnyDer(der, log) && asym.toPrivKeyXml(xml, log);
  der.secureClear();
  return ok;
}

namespace {

bool importXml(bool privateKey, HCRYPTPROV prov, bool exchangeKey, const char* xml, LogSink& log, HCRYPTKEY* key,
               std::uint32_t* bitLen) {
  const char* which = privateKey ? "private" : "public";
  if (!key) {
    CharBuilder msg;
    msg.append("Cannot import ");
    msg.append(which);
    msg.append(" key, hKey is null");
    log.logError(msg.getString());
    return false;
  }
  if (!xml || !*xml) {
    CharBuilder msg;
    msg.append("Cannot import ");
    msg.append(which);
    msg.append(" key, XML is empty");
    log.logError(msg.getString());
    return false;
  }
  *key = 0;
  if (bitLen) *bitLen = 0;
  AsymKey asym;
  if (!rsaKeyFromXml(xml, asym, log)) return false;
  ByteBuffer blob;
  std::uint32_t bits = 0;
  if (!rsaKeyToBlob(*asym.getRsaKey(), privateKey, exchangeKey, blob, &bits, log)) return false;
  if (!privateKey) {
    if (!CryptImportKey(prov, blob.getData(), blob.getSize(), 0, CRYPT_EXPORTABLE, key)) {
      log.logError("Failed to import public key (1)");
      return false;
    }
    if (bitLen) *bitLen = bits;
    return true;
  }
  // A provider that is busy elsewhere is given up to ten seconds.
  bool ok = false;
  DWORD error = 0;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    ok = CryptImportKey(prov, blob.getData(), blob.getSize(), 0, CRYPT_EXPORTABLE, key);
    if (ok) break;
    error = GetLastError();
    if ((error != 170 && error != 1723) || attempt == 100) break;
    Sleep(100);
  }
  blob.secureClear();
  if (!ok) {
    log.logError("Failed to import private key (2)");
    log.logDataHexInt("errorCode", error);
    return false;
  }
  if (bitLen) *bitLen = bits;
  return true;
}

}  // namespace

bool importPublicKeyXml(HCRYPTPROV prov, bool exchangeKey, const char* xml, LogSink& log, HCRYPTKEY* key,
                        std::uint32_t* bitLen) {
  return importXml(false, prov, exchangeKey, xml, log, key, bitLen);
}

bool msCryptoKey_import(HCRYPTPROV prov, bool exchangeKey, const char* xml, LogSink& log, HCRYPTKEY* key,
                        std::uint32_t* bitLen) {
  LogContextGuard ctx(&log, "msCryptoKey_import");
  return importXml(true, prov, exchangeKey, xml, log, key, bitLen);
}
