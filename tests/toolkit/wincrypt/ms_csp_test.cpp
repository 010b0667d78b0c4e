// Providers and key containers of the stand-in, through the provider
// object and the key exports. Container names are unique per test: the
// key sets live in the process's one machine root.
#include "toolkit/wincrypt/ms_csp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/ncrypt/win_ncrypt.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/wincrypt/ms_key_export.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_array.h"
#include "toolkit/crypto/sha1.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/wincrypt/key_fixtures.h"
#include "tests/toolkit/core/recording_log.h"

namespace {



std::filesystem::path keySetFolder(bool machine) {
  WCHAR base[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, machine ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA, nullptr, 0, base), 0);
  std::u16string folder(base);
  folder += machine ? u"\\Microsoft\\Crypto\\RSA\\MachineKeys" : u"\\Microsoft\\Crypto\\RSA";
  return *win::MapToHost(folder);
}

// The container files of a key set (the sealing key left out).
std::vector<std::filesystem::path> containerFiles(bool machine) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(keySetFolder(machine), ec))
    if (e.path().filename() != "sealing.key") files.push_back(e.path());
  return files;
}

// Container files are named by the SHA-1 of the container's name.
std::filesystem::path containerFile(const std::string& name, bool machine) {
  std::uint8_t digest[20];
  Sha1::digestData(name.data(), name.size(), digest);
  CharBuilder hex;
  ByteBuffer::encodeHex(digest, 20, false, hex);
  hex.toLowerCase();
  return keySetFolder(machine) / (std::string(hex.getString()) + ".key");
}

std::unique_ptr<MsCsp> acquire(const char* provider, const char* container, bool verify, bool machine,
                               RecordingLog& log) {
  return std::unique_ptr<MsCsp>(acquireCSP(provider, container, verify, machine, log));
}

win::KeyContainerKey exchangeKey(const char* blobFile, bool exportable) {
  win::KeyContainerKey k;
  k.keySpec = AT_KEYEXCHANGE;
  k.privateBlob = keyFixture(blobFile);
  k.exportable = exportable;
  return k;
}

TEST(ProviderTypeForName, Table) {
  const struct {
    const char* name;
    int type;
  } cases[] = {
      {nullptr, 1},
      {"", 1},
      {"microsoft enhanced cryptographic provider v1.0", 1},
      {"Microsoft RSA SChannel Cryptographic Provider", 12},
      {"MICROSOFT STRONG CRYPTOGRAPHIC PROVIDER", 1},
      {"Microsoft RSA Signature Cryptographic Provider", 2},
      {"Microsoft Base DSS Cryptographic Provider", 3},
      {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24},
      {"Microsoft DH SChannel Cryptographic Provider", 18},
      {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", 13},
      {"crypto-pro gost r 34.10-2001 cryptographic service provider", 75},
      {"Crypto-Pro Cryptographic Service Provider", 2},
      {"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", 71},
      {"Gemplus GemSAFE Card CSP v1.0", 1},
      {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24},
      {"Microsoft Exchange Cryptographic Provider v1.0", 5},
      {"microsoft exchange cryptographic provider v1.0", 1},  // exact only
      {"Microsoft Base Smart Card Crypto Provider", 1},       // installed
      {"My Fortezza Card", 4},
      {"Vendor SCHANNEL thing", 12},
      {"Vendor AES provider", 24},
      {"Anything else", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(providerTypeForName(c.name), c.type) << (c.name ? c.name : "(null)");
}

TEST(AcquireCsp, CreatesAMissingContainerSealedAndOwnerOnly) {
  for (bool machine : {false, true}) {
    const char* name = machine ? "csp-test machine set" : "csp-test user set";
    HCRYPTPROV gone = 0;
    CryptAcquireContextA(&gone, name, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET | (machine ? CRYPT_MACHINE_KEYSET : 0));
    const std::size_t before = containerFiles(machine).size();
    RecordingLog log(true);
    std::unique_ptr<MsCsp> csp = acquire("  Microsoft Enhanced Cryptographic Provider v1.0 ", name, false, machine, log);
    ASSERT_TRUE(csp) << log.lines;
    EXPECT_NE(log.lines.find("info:Retry with new keyset...|"), std::string::npos);
    EXPECT_NE(log.lines.find("info:Success|"), std::string::npos);
    EXPECT_STREQ(csp->getContainerName().getString(), name);
    EXPECT_STREQ(csp->getProviderName().getString(), "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_EQ(csp->getProviderType(), 1);
    EXPECT_TRUE(csp->isImplSoftware());
    CharBuilder version;
    csp->versionText(version);
    EXPECT_STREQ(version.getString(), "2.0");
    EXPECT_TRUE(csp->hasContainer(name));
    EXPECT_EQ(containerFiles(machine).size(), before + 1);

    // Owner-only folder and files.
    struct stat st {};
    ASSERT_EQ(::stat(keySetFolder(machine).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& f : containerFiles(machine)) {
      ASSERT_EQ(::stat(f.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    ASSERT_EQ(::stat((keySetFolder(machine) / "sealing.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // Acquired again, it is found without a retry.
    RecordingLog again(true);
    EXPECT_TRUE(acquire("Microsoft Enhanced Cryptographic Provider v1.0", name, false, machine, again));
    EXPECT_EQ(again.lines.find("Retry"), std::string::npos);
  }
  // The user set does not see the machine's container, so the any-keyset
  // acquirer takes the user set first.
  HCRYPTPROV prov = 0;
  EXPECT_FALSE(CryptAcquireContextA(&prov, "csp-test machine set", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
  EXPECT_TRUE(CryptAcquireContextA(&prov, "csp-test machine set", nullptr, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET));
  CryptReleaseContext(prov, 0);
}

TEST(AcquireCsp, ATamperedContainerIsRefusedWhole) {
  const std::vector<BYTE> blob = keyFixture("rsa1024.blob");
  ASSERT_TRUE(win::PutKeyContainer("csp-test sealed", false, {exchangeKey("rsa1024.blob", true)}, ""));
  // The key is in the file only sealed; the name only in its header.
  const std::filesystem::path file = containerFile("csp-test sealed", false);
  const std::string sealed = ks::test::ReadFile(file);
  ASSERT_GT(sealed.size(), blob.size());
  EXPECT_EQ(sealed.find(std::string(blob.begin() + 20, blob.begin() + 52)), std::string::npos);
  EXPECT_EQ(sealed.find("csp-test sealed", 30), std::string::npos);
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextA(&prov, "csp-test sealed", nullptr, PROV_RSA_FULL, 0));
  CryptReleaseContext(prov, 0);
  const std::string good = ks::test::ReadFile(file);
  for (std::size_t at : {std::size_t(0), std::size_t(30), good.size() / 2, good.size() - 1}) {
    std::string bad = good;
    bad[at] = char(bad[at] ^ 0x01);
    ks::test::WriteFile(file, bad);
    EXPECT_FALSE(CryptAcquireContextA(&prov, "csp-test sealed", nullptr, PROV_RSA_FULL, 0)) << at;
    EXPECT_EQ(GetLastError(), NTE_KEYSET_ENTRY_BAD) << at;
    // Nor does a new key set replace it.
    EXPECT_FALSE(CryptAcquireContextA(&prov, "csp-test sealed", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) << at;
  }
  ks::test::WriteFile(file, good);
  EXPECT_TRUE(CryptAcquireContextA(&prov, "csp-test sealed", nullptr, PROV_RSA_FULL, 0));
  CryptReleaseContext(prov, 0);
}

TEST(AcquireCsp, SmartCardProvidersHaveNoReader) {
  RecordingLog log;
  EXPECT_FALSE(acquire("Microsoft Base Smart Card Crypto Provider", "card", false, false, log));
  EXPECT_NE(log.lines.find("error:Failed|"), std::string::npos);
  HCRYPTPROV prov = 0;
  EXPECT_FALSE(CryptAcquireContextA(&prov, nullptr, "Microsoft Base Smart Card Crypto Provider", PROV_RSA_FULL,
                                    CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), SCARD_E_NO_READERS_AVAILABLE);
  NCRYPT_PROV_HANDLE ksp = 0;
  EXPECT_EQ(std::uint32_t(NCryptOpenStorageProvider(&ksp, u"Microsoft Smart Card Key Storage Provider", 0)),
            SCARD_E_NO_READERS_AVAILABLE);
}

TEST(AcquireCsp, DefaultAndVerifyContexts) {
  RecordingLog log(true);
  std::unique_ptr<MsCsp> def(acquireDefaultCSP(false, true, log));
  ASSERT_TRUE(def) << log.lines;
  EXPECT_STREQ(def->getProviderName().getString(), "Microsoft Enhanced Cryptographic Provider v1.0");
  std::unique_ptr<MsCsp> verify = acquire(nullptr, "ignored", true, false, log);
  ASSERT_TRUE(verify);
  EXPECT_STREQ(verify->getContainerName().getString(), "");
  const HCRYPTPROV h = verify->detachHandle();
  verify.reset();
  EXPECT_TRUE(CryptReleaseContext(h, 0));  // still open: detached
  EXPECT_FALSE(acquire("No Such Provider", "x", false, false, log));
}

TEST(ChooseSmartcardCsp, Rows) {
  // The stand-in lists the Microsoft providers only, so none of the known
  // card providers is installed.
  const struct {
    const char* preferred;
    const char* chosen;
  } cases[] = {
      {"", "Microsoft Base Smart Card Crypto Provider"},
      {nullptr, "Microsoft Base Smart Card Crypto Provider"},
      {"  microsoft strong cryptographic provider ", "microsoft strong cryptographic provider"},
      {"eToken Base Cryptographic Provider", "Microsoft Base Smart Card Crypto Provider"},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    CharBuilder chosen("old");
    EXPECT_TRUE(chooseSmartcardCsp(c.preferred, chosen, log));
    EXPECT_STREQ(chosen.getString(), c.chosen);
    EXPECT_NE(log.lines.find("cspName=Microsoft Strong Cryptographic Provider|"), std::string::npos);
    EXPECT_NE(log.lines.find(std::string("chosenCsp=") + c.chosen + "|"), std::string::npos);
  }
}

TEST(MsCsp, ContainersAndAlgorithms) {
  ASSERT_TRUE(win::PutKeyContainer("csp-test list A", false, {}, ""));
  ASSERT_TRUE(win::PutKeyContainer("csp-test list B\nsecond line", false, {}, ""));
  RecordingLog log;
  std::unique_ptr<MsCsp> csp = acquire(nullptr, "csp-test list A", false, false, log);
  ASSERT_TRUE(csp);
  EXPECT_TRUE(csp->hasContainer("csp-test list B\nsecond line"));
  EXPECT_FALSE(csp->hasContainer("csp-test list b\nsecond line"));
  EXPECT_FALSE(csp->hasContainer(""));
  EXPECT_FALSE(csp->hasContainer(nullptr));
  const int count = csp->countContainers();
  EXPECT_GE(count, 2);
  ObjectArray names;
  names.ownsElements = 1;
  EXPECT_EQ(csp->listContainerNames(names), ERROR_NO_MORE_ITEMS_CODE);
  EXPECT_EQ(names.size(), count);
  CharBuilder nth;
  EXPECT_TRUE(csp->nthContainerName(count - 1, nth));
  EXPECT_STREQ(nth.getString(), names.sbAt(count - 1)->getString());
  CharBuilder past;
  EXPECT_FALSE(csp->nthContainerName(count, past));
  EXPECT_EQ(past.getSize(), 0u);
  RecordingLog listed(true);
  csp->logContainerNames(listed);
  EXPECT_NE(listed.lines.find("container=csp-test list A|"), std::string::npos);
  EXPECT_EQ(listed.lines.find("lastError"), std::string::npos);

  std::unique_ptr<CspAlgorithm> sha(csp->defaultHashAlgorithm());
  ASSERT_TRUE(sha);
  EXPECT_EQ(sha->getAlgId(), CALG_SHA1);
  EXPECT_TRUE(csp->hasHashAlgorithm("sha-1", 160));
  EXPECT_FALSE(csp->hasHashAlgorithm("sha-1", 128));
  EXPECT_TRUE(csp->hasEncryptAlgorithm("aes 256", 256));
  std::unique_ptr<CspAlgorithm> aes(csp->findEncryptAlgorithm("AES 256"));
  ASSERT_TRUE(aes);
  EXPECT_TRUE(aes->isDataEncrypt() && aes->isTypeBlock());
  std::unique_ptr<CspAlgorithm> first(csp->firstEncryptAlgorithm());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isEncrypt());
  EXPECT_FALSE(csp->findHashAlgorithm("no such"));
  ObjectArray algs;
  algs.ownsElements = 1;
  EXPECT_EQ(csp->listAlgorithms(algs), ERROR_NO_MORE_ITEMS_CODE);
  EXPECT_GT(algs.size(), 5);
  RecordingLog hashes(true);
  csp->cspHashAlgorithms(hashes);
  EXPECT_NE(hashes.lines.find("hashAlgorithm=MD5|"), std::string::npos);
  EXPECT_EQ(hashes.lines.find("hashAlgorithm=RC4|"), std::string::npos);
}

TEST(CspAlgorithm, PredicatesAndOids) {
  const struct {
    ALG_ID id;
    int bits;
    const char* name;
    bool ok;
    const char* oid;
  } cases[] = {
      {CALG_SHA1, 160, "SHA-1", true, "1.3.14.3.2.26"},
      {0x8004, 160, "sha1", true, "1.3.14.3.2.26"},
      {0x8000 | 12, 256, "SHA-256", true, "2.16.840.1.101.3.4.2.1"},
      {0x8000 | 13, 384, "SHA-384", true, "2.16.840.1.101.3.4.2.2"},
      {0x8000 | 14, 512, "SHA-512", true, "2.16.840.1.101.3.4.2.3"},
      {CALG_MD5, 128, "MD5", true, "1.2.840.113549.2.5"},
      {0x8009, 0, "HMAC", false, "1.3.14.3.2.26"},
      {CALG_DES, 56, "DES", true, "1.3.14.3.2.7"},
      {CALG_3DES, 168, "3DES", true, "1.2.840.113549.3.7"},
      {CALG_RC2, 128, "RC2", true, "1.2.840.113549.3.2"},
      {CALG_RC4, 128, "RC4", true, "1.2.840.113549.3.4"},
      {CALG_RC4, 128, "rc4", true, "1.2.840.113549.3.4"},
      {CALG_RC4, 128, "RC4 stream", false, "1.2.840.113549.3.2"},  // a suffix only
      {CALG_AES_128, 128, "AES 128", true, "2.16.840.1.101.3.4.1.2"},
      {0x660F, 192, "AES 192", true, "2.16.840.1.101.3.4.1.22"},
      {CALG_AES_256, 256, "AES 256", true, "2.16.840.1.101.3.4.1.42"},
      {0x6611, 256, "Unknown", false, "1.2.840.113549.3.2"},
      {CALG_RSA_SIGN, 1024, "RSA_SIGN", false, ""},
      {CALG_RSA_KEYX, 1024, "RSA_KEYX", false, ""},
  };
  for (const auto& c : cases) {
    const CspAlgorithm a(c.id, c.bits, c.name);
    CharBuilder oid;
    EXPECT_EQ(a.getOid(oid), c.ok) << c.name;
    EXPECT_STREQ(oid.getString(), c.oid) << c.name;
  }
  EXPECT_TRUE(CspAlgorithm(CALG_RSA_SIGN, 0, "").isSignature());
  EXPECT_TRUE(CspAlgorithm(CALG_RSA_SIGN, 0, "").isTypeRsa());
  EXPECT_TRUE(CspAlgorithm(CALG_RSA_KEYX, 0, "").isKeyExchange());
  EXPECT_TRUE(CspAlgorithm(CALG_RC4, 0, "").isTypeStream());
  EXPECT_TRUE(CspAlgorithm(CALG_SHA1, 0, "").isHash());
}

TEST(MsCsp, TheCertificateKeptWithAKey) {
  win::KeyContainerKey k = exchangeKey("rsa1024.blob", true);
  k.certificate = keyFixture("cert.der");
  ASSERT_TRUE(win::PutKeyContainer("csp-test with cert", false, {k}, ""));
  RecordingLog log(true);
  std::unique_ptr<MsCsp> csp = acquire(nullptr, "csp-test with cert", false, false, log);
  ASSERT_TRUE(csp);
  ByteBuffer der;
  ASSERT_TRUE(csp->kcGetKpCertificate(true, der, log)) << log.lines;
  EXPECT_EQ(bytesOf(der), bytesOf(keyFixtureBuffer("cert.der")));
  EXPECT_NE(log.lines.find("info:Got user key.  Now getting KP_CERTIFICATE...|"), std::string::npos);
  EXPECT_NE(log.lines.find("sbBase64="), std::string::npos);
  // A software provider has no card store.
  RecordingLog noStore;
  EXPECT_EQ(csp->getSmartCardCertStore(noStore), nullptr);
  EXPECT_NE(noStore.lines.find("WindowsErrorCode="), std::string::npos);
  // No signature key, so nothing.
  RecordingLog none;
  EXPECT_FALSE(csp->kcGetKpCertificate(false, der, none));
  EXPECT_TRUE(der.isEmpty());
  EXPECT_NE(none.lines.find("WindowsErrorCode="), std::string::npos);
}

TEST(KeyContainers, PinsAndExportRules) {
  ASSERT_TRUE(win::PutKeyContainer("csp-test pin", false, {exchangeKey("rsa2048.blob", true)}, "1234"));
  ASSERT_TRUE(win::PutKeyContainer("csp-test no pin", false, {exchangeKey("rsa2048.blob", true)}, ""));
  ASSERT_TRUE(win::PutKeyContainer("csp-test locked", false, {exchangeKey("rsa2048.blob", false)}, ""));
  const std::vector<BYTE> der = keyFixture("rsa2048.der");
  const std::string expected(der.begin(), der.end());

  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextA(&prov, "csp-test no pin", nullptr, PROV_RSA_FULL, 0));
  const BYTE pin[] = "1234";
  EXPECT_FALSE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, pin, 0));
  EXPECT_EQ(GetLastError(), NTE_NOT_SUPPORTED);
  CryptReleaseContext(prov, 0);

  ASSERT_TRUE(CryptAcquireContextA(&prov, "csp-test pin", nullptr, PROV_RSA_FULL, CRYPT_SILENT));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  RecordingLog log;
  ByteBuffer out;
  bool notExportable = false;
  EXPECT_FALSE(cryptoKeyExport(key, out, notExportable, log));
  EXPECT_TRUE(notExportable);
  const BYTE wrong[] = "4321";
  EXPECT_FALSE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, wrong, 0));
  EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
  const BYTE longer[] = "12345";
  EXPECT_FALSE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, longer, 0));
  EXPECT_TRUE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, pin, 0));
  EXPECT_TRUE(cryptoKeyExport(key, out, notExportable, log)) << log.lines;
  EXPECT_EQ(bytesOf(out), expected);
  EXPECT_EQ(log.lines.find("1234"), std::string::npos);
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);

  // The not-exportable key through both libraries.
  ASSERT_TRUE(CryptAcquireContextA(&prov, "csp-test locked", nullptr, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  RecordingLog capi;
  EXPECT_FALSE(cryptoKeyExport(key, out, notExportable, capi));
  EXPECT_TRUE(notExportable);
  ByteBuffer pub;
  EXPECT_TRUE(exportPublicKeyDer(key, pub, capi));
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);

  NCRYPT_PROV_HANDLE ksp = 0;
  ASSERT_EQ(NCryptOpenStorageProvider(&ksp, u"Microsoft Software Key Storage Provider", 0), 0);
  NCRYPT_KEY_HANDLE cng = 0;
  ASSERT_EQ(NCryptOpenKey(ksp, &cng, u"csp-test locked", 0, 0), 0);
  RecordingLog cngLog;
  EXPECT_FALSE(cngExportPrivateKeyDER(cng, out, notExportable, cngLog));
  EXPECT_TRUE(notExportable);
  EXPECT_NE(cngLog.lines.find("error:Failed to access legacy RSA private key blob|"), std::string::npos);
  NCryptFreeObject(cng);
  ASSERT_EQ(NCryptOpenKey(ksp, &cng, u"csp-test no pin", AT_KEYEXCHANGE, 0), 0);
  EXPECT_TRUE(cngExportPrivateKeyDER(cng, out, notExportable, cngLog)) << cngLog.lines;
  EXPECT_EQ(bytesOf(out), expected);
  EXPECT_FALSE(notExportable);
  DWORD bits = 0, size = 0;
  EXPECT_EQ(NCryptGetProperty(cng, u"Length", reinterpret_cast<BYTE*>(&bits), 4, &size, 0), 0);
  EXPECT_EQ(bits, 2048u);

  // A handle of one kind is no handle of the other.
  ASSERT_TRUE(CryptAcquireContextA(&prov, "csp-test no pin", nullptr, PROV_RSA_FULL, 0));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  EXPECT_FALSE(CryptExportKey(cng, 0, PRIVATEKEYBLOB, 0, nullptr, &size));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  EXPECT_EQ(NCryptExportKey(key, 0, u"CAPIPRIVATEBLOB", nullptr, nullptr, 0, &size, 0), NTE_INVALID_HANDLE);
  EXPECT_FALSE(CryptReleaseContext(ksp, 0));
  EXPECT_EQ(NCryptFreeObject(prov), NTE_INVALID_HANDLE);
  EXPECT_EQ(NCryptOpenKey(ksp, &cng, u"csp-test missing", 0, 0), LONG(NTE_BAD_KEYSET));
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
  NCryptFreeObject(cng);
  NCryptFreeObject(ksp);
}

TEST(KeyContainers, ImportingAKeyPersistsItInTheContainer) {
  RecordingLog log;
  std::unique_ptr<MsCsp> csp = acquire(nullptr, "csp-test import", false, false, log);
  ASSERT_TRUE(csp);
  const std::vector<BYTE> blob = keyFixture("rsa3072.blob");
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptImportKey(csp->getHandle(), blob.data(), DWORD(blob.size()), 0, CRYPT_EXPORTABLE, &key));
  CryptDestroyKey(key);
  csp.reset();
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextA(&prov, "csp-test import", nullptr, PROV_RSA_AES, 0));
  ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
  ByteBuffer der;
  bool notExportable = false;
  ASSERT_TRUE(cryptoKeyExport(key, der, notExportable, log));
  const std::vector<BYTE> expected = keyFixture("rsa3072.der");
  EXPECT_EQ(bytesOf(der), std::string(expected.begin(), expected.end()));
  CryptDestroyKey(key);
  EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
  EXPECT_EQ(GetLastError(), NTE_NO_KEY);
  CryptReleaseContext(prov, 0);
  // Deleted, the container is gone.
  EXPECT_TRUE(CryptAcquireContextA(&prov, "csp-test import", nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
  EXPECT_FALSE(CryptAcquireContextA(&prov, "csp-test import", nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
}

}  // namespace
