// The stand-in crypt32's stores that outlive the process: system stores as
// folders, registry stores, ROOT seeded from a bundle, file stores over a
// handle.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_cert_store_file.h"
#include "platform/crypt32/win_crypt32_system_stores.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_registry.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/wincrypt/ms_crypto_api.h"

namespace {

namespace fs = std::filesystem;

using Der = std::vector<BYTE>;
// Two certificates: the stand-in takes only what decodes as one.
Der walkCert(const char* name) {
  const std::string der =
      ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/certstore/fixtures/walks" / (std::string(name) + ".der"));
  return Der(der.begin(), der.end());
}
const Der kDerA = walkCert("leaf");
const Der kDerB = walkCert("inter2");

std::string base64(const Der& der) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < der.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(der[i]) << 16 | (i + 1 < der.size() ? der[i + 1] << 8 : 0) |
                            (i + 2 < der.size() ? der[i + 2] : 0);
    out += digits[v >> 18];
    out += digits[v >> 12 & 63];
    out += i + 1 < der.size() ? digits[v >> 6 & 63] : '=';
    out += i + 2 < der.size() ? digits[v & 63] : '=';
  }
  return out;
}

// Points the system stores (and the ROOT bundle) at fresh places for one test.
class StoreFolder {
 public:
  explicit StoreFolder(const std::string& name) : dir(ks::test::MakeTempDir(name)) {
    win::SetCertStoreFolder(dir / "certstores");
    win::SetRootBundlePath(dir / "bundle.pem");
  }
  ~StoreFolder() {
    win::SetCertStoreFolder({});
    win::SetRootBundlePath({});
  }
  fs::path dir;
};

HCERTSTORE openSystem(bool machine, const char16_t* name, DWORD flags, LogSink& log) {
  return MsCryptoApi::CertOpenStore(
      reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), 0, 0,
      flags | (machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER), name, log);
}

std::vector<Der> encodings(HCERTSTORE store, LogSink& log) {
  std::vector<Der> out;
  for (PCCERT_CONTEXT c = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log); c;
       c = MsCryptoApi::CertEnumCertificatesInStore(store, c, log))
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  return out;
}

bool add(HCERTSTORE store, const Der& der, LogSink& log, PCCERT_CONTEXT* added = nullptr) {
  return MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                       CERT_STORE_ADD_NEW, added, log);
}

std::string hex(const std::optional<std::array<BYTE, 20>>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (!bytes) return out;
  for (BYTE b : *bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

std::string thumb(const Der& der) { return hex(win::CertSha1(der.data(), der.size())); }

// Thumbprints come through the certificate hook the store library installs.
TEST(StandInSystemStores, Sha1MatchesPublishedVectors) {
  const std::string abc = "abc";
  EXPECT_EQ(hex(win::CertSha1(reinterpret_cast<const BYTE*>(abc.data()), 3)),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(hex(win::CertSha1(nullptr, 0)), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(hex(win::CertSha1(reinterpret_cast<const BYTE*>(two.data()), two.size())),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  const std::string million(1000000, 'a');
  EXPECT_EQ(hex(win::CertSha1(reinterpret_cast<const BYTE*>(million.data()), million.size())),
            "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

// Add two (one with a property), reopen: both in their files; remove one,
// reopen: one, its property kept. A read-only open refuses changes.
TEST(StandInSystemStores, FolderStoreWritesThroughAndReopens) {
  StoreFolder folder("system-store");
  RecordingLog log;
  HCERTSTORE store = openSystem(false, u"My", 0, log);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT b = nullptr;
  ASSERT_TRUE(add(store, kDerA, log));
  ASSERT_TRUE(add(store, kDerB, log, &b));
  BYTE name[] = {'b', 0, 0, 0};
  CRYPT_DATA_BLOB blob{4, name};
  ASSERT_TRUE(MsCryptoApi::CertSetCertificateContextProperty(b, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob, log));
  MsCryptoApi::CertFreeCertificateContext(b, log);
  MsCryptoApi::CertCloseStore(store, 0, log);
  const fs::path dir = folder.dir / "certstores" / "CurrentUser" / "MY";
  EXPECT_TRUE(fs::exists(dir / (thumb(kDerA) + ".cer")));
  EXPECT_FALSE(fs::exists(dir / (thumb(kDerA) + ".properties")));
  EXPECT_EQ(ks::test::ReadFile(dir / (thumb(kDerB) + ".cer")), std::string(kDerB.begin(), kDerB.end()));
  EXPECT_TRUE(fs::exists(dir / (thumb(kDerB) + ".properties")));

  store = openSystem(false, u"MY", 0, log);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(encodings(store, log).size(), 2u);
  PCCERT_CONTEXT first = nullptr;
  for (PCCERT_CONTEXT c = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log); c;
       c = MsCryptoApi::CertEnumCertificatesInStore(store, c, log))
    if (Der(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded) == kDerA)
      first = MsCryptoApi::CertDuplicateCertificateContext(c, log);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(MsCryptoApi::CertDeleteCertificateFromStore(first, log));
  MsCryptoApi::CertCloseStore(store, 0, log);

  store = openSystem(false, u"my", CERT_STORE_READONLY_FLAG, log);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(encodings(store, log), std::vector<Der>{kDerB});
  PCCERT_CONTEXT left = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log);
  DWORD size = 4;
  BYTE got[4] = {};
  EXPECT_TRUE(MsCryptoApi::CertGetCertificateContextProperty(left, CERT_FRIENDLY_NAME_PROP_ID, got, &size, log));
  EXPECT_EQ(got[0], 'b');
  SetLastError(0);
  EXPECT_FALSE(add(store, kDerA, log));
  EXPECT_EQ(GetLastError(), E_ACCESSDENIED_CODE);
  EXPECT_FALSE(MsCryptoApi::CertDeleteCertificateFromStore(left, log));
  EXPECT_EQ(GetLastError(), E_ACCESSDENIED_CODE);
  MsCryptoApi::CertCloseStore(store, 0, log);
  EXPECT_TRUE(fs::exists(dir / (thumb(kDerB) + ".cer")));
  // The other location is another folder.
  store = openSystem(true, u"MY", CERT_STORE_READONLY_FLAG, log);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(encodings(store, log).empty());
  MsCryptoApi::CertCloseStore(store, 0, log);
  EXPECT_EQ(log.lines, "");
}

// The local machine's ROOT takes the bundle's certificates on its first open
// (blocks that are no certificate, garbage or some other DER, are skipped)
// and keeps its own afterwards.
TEST(StandInSystemStores, MachineRootIsSeededOnceFromTheBundle) {
  StoreFolder folder("root-seed");
  NullLog log;
  // kDerB's base64 is cut by a CR LF.
  const std::string a = base64(kDerA), b = base64(kDerB);
  ks::test::WriteFile(folder.dir / "bundle.pem",
                      "# comment\n-----BEGIN CERTIFICATE-----\n" + a + "\n-----END CERTIFICATE-----\n"
                      "-----BEGIN CERTIFICATE-----\nAAEC\n-----END CERTIFICATE-----\n"
                      "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END CERTIFICATE-----\n"
                      "-----BEGIN CERTIFICATE-----\n" + b.substr(0, 40) + "\r\n" + b.substr(40) +
                      "\n-----END CERTIFICATE-----\n");
  HCERTSTORE user = openSystem(false, u"ROOT", CERT_STORE_READONLY_FLAG, log);
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(encodings(user, log).empty());
  MsCryptoApi::CertCloseStore(user, 0, log);
  HCERTSTORE root = openSystem(true, u"Root", CERT_STORE_READONLY_FLAG, log);
  ASSERT_NE(root, nullptr);
  // In the order of their file names.
  std::vector<Der> seeded = {kDerA, kDerB};
  if (thumb(kDerB) < thumb(kDerA)) std::swap(seeded[0], seeded[1]);
  EXPECT_EQ(encodings(root, log), seeded);
  MsCryptoApi::CertCloseStore(root, 0, log);
  fs::remove(folder.dir / "bundle.pem");
  root = openSystem(true, u"ROOT", 0, log);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(encodings(root, log).size(), 2u);
  MsCryptoApi::CertCloseStore(root, 0, log);
  // Without a bundle, a fresh ROOT opens empty.
  StoreFolder bare("root-no-bundle");
  root = openSystem(true, u"ROOT", 0, log);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(encodings(root, log).empty());
  MsCryptoApi::CertCloseStore(root, 0, log);
  EXPECT_TRUE(fs::is_directory(bare.dir / "certstores" / "LocalMachine" / "ROOT"));
}

// Names that would leave the location's folder, bad locations, and stores
// whose files are damaged: no store, a Windows error, nothing written.
TEST(StandInSystemStores, BadNamesAndDamagedFilesFailTheOpen) {
  StoreFolder folder("system-bad");
  NullLog log;
  for (const char16_t* name : {u"", u"..", u".hidden", u"a/b", u"a\\b", u"..\\..\\x", u"MY\nCA"}) {
    SetLastError(0);
    EXPECT_EQ(openSystem(false, name, 0, log), nullptr);
    EXPECT_NE(GetLastError(), 0u);
  }
  SetLastError(0);
  EXPECT_EQ(MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), 0, 0, 0x00030000,
                                       u"MY", log),
            nullptr);
  EXPECT_EQ(GetLastError(), E_INVALIDARG_CODE);
  EXPECT_FALSE(fs::exists(folder.dir / "certstores"));

  const fs::path dir = folder.dir / "certstores" / "CurrentUser" / "CA";
  HCERTSTORE store = openSystem(false, u"CA", 0, log);
  PCCERT_CONTEXT a = nullptr;
  ASSERT_TRUE(add(store, kDerA, log, &a));
  BYTE name[] = {'a', 0, 0, 0};
  CRYPT_DATA_BLOB blob{4, name};
  ASSERT_TRUE(MsCryptoApi::CertSetCertificateContextProperty(a, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob, log));
  MsCryptoApi::CertFreeCertificateContext(a, log);
  MsCryptoApi::CertCloseStore(store, 0, log);
  const fs::path props = dir / (thumb(kDerA) + ".properties");
  const std::string good = ks::test::ReadFile(props);
  ASSERT_GT(good.size(), 20u);
  // Cut at every length, then a length past the end.
  for (std::size_t n = 0; n < good.size(); ++n) {
    ks::test::WriteFile(props, good.substr(0, n));
    SetLastError(0);
    EXPECT_EQ(openSystem(false, u"CA", CERT_STORE_READONLY_FLAG, log), nullptr) << n;
    EXPECT_EQ(GetLastError(), CRYPT_E_FILE_ERROR) << n;
  }
  std::string longer = good;
  longer[16] = char(0x40);
  ks::test::WriteFile(props, longer);
  EXPECT_EQ(openSystem(false, u"CA", 0, log), nullptr);
  // A properties file holding a certificate is no properties file.
  StoreFileContents withCert;
  withCert.contexts.push_back(StoreFileContext{kStoreElementCertificate, 1, kDerB, {}});
  const Der bytes = win::WriteStoreFile(withCert);
  ks::test::WriteFile(props, std::string(bytes.begin(), bytes.end()));
  SetLastError(0);
  EXPECT_EQ(openSystem(false, u"CA", 0, log), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_FILE_ERROR);
  ks::test::WriteFile(props, good);
  // A certificate file that is not one DER value.
  ks::test::WriteFile(dir / "junk.cer", std::string("\x30\x05\x02\x01", 4));
  SetLastError(0);
  EXPECT_EQ(openSystem(false, u"CA", 0, log), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
  fs::remove(dir / "junk.cer");
  store = openSystem(false, u"CA", 0, log);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(encodings(store, log), std::vector<Der>{kDerA});
  MsCryptoApi::CertCloseStore(store, 0, log);
}

HKEY freshKey(const char16_t* path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

HCERTSTORE openRegistry(HKEY key, DWORD flags, LogSink& log) {
  return MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_REG), 0, 0, flags, key, log);
}

// "Certificates", a thumbprint subkey per certificate, value "Blob"; the
// store keeps its own key, so the caller's may be closed at once.
TEST(StandInSystemStores, RegistryStoreKeepsCertificatesAsWindowsDoes) {
  RecordingLog log;
  static int run = 0;
  const std::string keyPath = "Software\\StoreTests\\Reg" + std::to_string(++run);
  const std::u16string keyPath16(keyPath.begin(), keyPath.end());
  HKEY key = freshKey(keyPath16.c_str());
  HCERTSTORE store = openRegistry(key, CERT_STORE_READONLY_FLAG, log);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(encodings(store, log).empty());
  MsCryptoApi::CertCloseStore(store, 0, log);
  store = openRegistry(key, 0, log);
  RegCloseKey(key);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(add(store, kDerA, log));
  ASSERT_TRUE(add(store, kDerB, log));
  MsCryptoApi::CertCloseStore(store, 0, log);

  HKEY blobKey = nullptr;
  const std::string name = keyPath + "\\Certificates\\" + thumb(kDerB);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, std::u16string(name.begin(), name.end()).c_str(), 0, KEY_ALL_ACCESS,
                          &blobKey),
            ERROR_SUCCESS);
  BYTE blob[1024] = {};
  DWORD type = 0, size = sizeof blob;
  ASSERT_EQ(RegQueryValueExW(blobKey, u"Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  // The certificate element: id 32, encoding 1, the length, the bytes.
  Der expected(12 + kDerB.size());
  const BYTE head[] = {32, 0, 0, 0, 1, 0, 0, 0, BYTE(kDerB.size()), BYTE(kDerB.size() >> 8), 0, 0};
  std::copy(std::begin(head), std::end(head), expected.begin());
  std::copy(kDerB.begin(), kDerB.end(), expected.begin() + 12);
  EXPECT_EQ(Der(blob, blob + size), expected);

  key = freshKey(keyPath16.c_str());
  store = openRegistry(key, 0, log);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(encodings(store, log).size(), 2u);
  PCCERT_CONTEXT first = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log);
  ASSERT_TRUE(MsCryptoApi::CertDeleteCertificateFromStore(first, log));
  MsCryptoApi::CertCloseStore(store, 0, log);
  store = openRegistry(key, CERT_STORE_READONLY_FLAG, log);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(encodings(store, log).size(), 1u);
  MsCryptoApi::CertCloseStore(store, 0, log);
  EXPECT_EQ(log.lines, "");

  // A blob cut short fails the open.
  ASSERT_EQ(RegSetValueExW(blobKey, u"Blob", 0, REG_BINARY, blob, size - 1), ERROR_SUCCESS);
  RegCloseKey(blobKey);
  SetLastError(0);
  EXPECT_EQ(openRegistry(key, CERT_STORE_READONLY_FLAG, log), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_FILE_ERROR);
  RegCloseKey(key);
}

// CERT_STORE_PROV_FILE reads from the handle's position; CertSaveStore to a
// handle writes at its position.
TEST(StandInSystemStores, FileStoreOverAHandle) {
  NullLog log;
  const std::u16string path = u"C:\\handle-store.sst";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HCERTSTORE store = MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_FILE), 0, 0, 0, file, log);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(add(store, kDerA, log));
  ASSERT_TRUE(MsCryptoApi::CertSaveStore(store, X509_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_FILE,
                                         file, 0, log));
  MsCryptoApi::CertCloseStore(store, 0, log);
  ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
  store = MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_FILE), 0, 0, CERT_STORE_READONLY_FLAG,
                                     file, log);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(encodings(store, log), std::vector<Der>{kDerA});
  MsCryptoApi::CertCloseStore(store, 0, log);
  CloseHandle(file);
  SetLastError(0);
  EXPECT_EQ(MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_FILE), 0, 0, 0,
                                       INVALID_HANDLE_VALUE, log),
            nullptr);
  EXPECT_NE(GetLastError(), 0u);
}

}  // namespace
