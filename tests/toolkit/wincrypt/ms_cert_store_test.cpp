#include "toolkit/wincrypt/ms_cert_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/kernel32/paths.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/advapi32/win_registry.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/platform_utils.h"

namespace {

namespace fs = std::filesystem;

// A root, the same root cross-signed by another CA (same key, same subject
// key identifier), a leaf with a high-bit serial and an e-mail name, a
// certificate whose first name is "CN + SERIALNUMBER" (the serial longer, so
// that DER order puts the CN first), and one with an
// e-mail address in its subject but only server-auth usage.
const char* kScript = R"(set -e
exec 2>openssl.err
cat > ext.cnf <<'X'
[ca]
basicConstraints=critical,CA:true
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[leaf]
basicConstraints=CA:false
subjectAltName=email:leaf.user@example.com
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
[server]
extendedKeyUsage=serverAuth
X
for k in root other leaf multi web; do openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $k.key; done
openssl req -x509 -new -key root.key -subj "/O=Store Tests/CN=Store Root" -set_serial 1 -days 3650 -addext subjectKeyIdentifier=hash -addext authorityKeyIdentifier=keyid:always -out root.pem
openssl req -x509 -new -key other.key -subj "/CN=Other CA" -set_serial 2 -days 3650 -out other.pem
openssl req -new -key root.key -subj "/O=Store Tests/CN=Store Root" -out cross.csr
openssl x509 -req -in cross.csr -CA other.pem -CAkey other.key -set_serial 3 -days 3650 -extfile ext.cnf -extensions ca -out cross.pem
openssl req -new -key leaf.key -subj "/O=Store Tests/CN=Leaf Person" -out leaf.csr
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -set_serial 0x81AB -days 3650 -extfile ext.cnf -extensions leaf -out leaf.pem
openssl req -new -key multi.key -multivalue-rdn -subj "/CN=Multi Name+serialNumber=ABC-1234567890/O=Hidden Org/C=DE" -out multi.csr
openssl x509 -req -in multi.csr -CA root.pem -CAkey root.key -set_serial 7 -days 3650 -out multi.pem
openssl req -new -key web.key -subj "/O=Web Org/CN=web.example/emailAddress=admin@example.com" -out web.csr
openssl x509 -req -in web.csr -CA root.pem -CAkey root.key -set_serial 9 -days 3650 -extfile ext.cnf -extensions server -out web.pem
for c in root other cross leaf multi web; do openssl x509 -in $c.pem -outform DER -out $c.der; openssl x509 -in $c.pem -noout -fingerprint -sha1 | sed 's/.*=//' > $c.sha1; done
)";

fs::path fixtures() {
  static const fs::path dir = [] {
    fs::path d = ks::test::MakeTempDir("ms-cert-store");
    if (ks::test::runProgram({"sh", "-c", "cd '" + d.string() + "' && " + kScript}, d / "openssl.out") != 0)
      return fs::path();
    return d;
  }();
  return dir;
}

std::string der(const std::string& name) { return ks::test::ReadFile(fixtures() / (name + ".der")); }

std::string sha1Hex(const std::string& name) {
  std::string text = ks::test::ReadFile(fixtures() / (name + ".sha1"));
  std::string out;
  for (char c : text)
    if (c != ':' && c != '\n') out += c;
  return out;
}

// Removes a key with its subkeys (the stand-in deletes leaves only).
void RegDeleteTree(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  for (;;) {
    char16_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegDeleteTree(root, path + u"\\" + name);
  }
  RegCloseKey(key);
  RegDeleteKeyW(root, path.c_str());
}

bool isCert(MsCertificate* m, const std::string& name) {
  PCCERT_CONTEXT c = m ? m->getCertContext() : nullptr;
  return c && std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded) == der(name);
}

class MsCertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fixtures().empty()) GTEST_SKIP() << "openssl is not installed";
    dir = ks::test::MakeTempDir("ms-store-case");
    win::SetCertStoreFolder(dir / "certstores");
    win::SetRootBundlePath(dir / "none.pem");
  }
  void TearDown() override {
    win::SetCertStoreFolder({});
    win::SetRootBundlePath({});
  }
  // Adds the named fixtures through a DER file each.
  void addAll(MsCertStore& store, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      ks::test::WriteFile(win::FindDrive('C')->hostPath / "store-tests" / (std::string(name) + ".der"), der(name));
      ASSERT_TRUE(store.addEncodedCertificateUtf8(("C:\\store-tests\\" + std::string(name) + ".der").c_str(), log))
          << name;
    }
  }
  fs::path dir;
  RecordingLog log;
};

void release(MsCertificate* c) { delete c; }

std::string rootKeyIdText;
std::string rootKeyId(MsCertStore&) {
  if (rootKeyIdText.empty()) {
    PCCERT_CONTEXT root = nullptr;
    NullLog quiet;
    MsCertStore* memory = createMemoryStore(quiet);
    const std::string bytes = der("root");
    MsCryptoApi::CertAddEncodedCertificateToStore(memory->getStoreHandle(), 1,
                                                  reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()),
                                                  CERT_STORE_ADD_NEW, &root, quiet);
    ByteBuffer ski, aki;
    getKeyIdentifiers(root, ski, aki);
    CharBuilder text;
    ski.encode("base64", text);
    rootKeyIdText = text.getString();
    MsCryptoApi::CertFreeCertificateContext(root, quiet);
    delete memory;
  }
  return rootKeyIdText;
}

// Every search over each kind of store, through a save and a reopen.
TEST_F(MsCertStoreTest, SearchesFindTheRightCertificateInEveryKindOfStore) {
  struct Opener {
    const char* kind;
    std::function<MsCertStore*(bool again)> open;
  };
  static int run = 0;
  const std::string file = "C:\\searches" + std::to_string(++run) + ".sst";
  const std::vector<Opener> openers = {
      {"system", [](bool) { NullLog l; return openCertStore(false, u"CA", false, l); }},
      {"machine system", [](bool) { NullLog l; return openLocalMachineMyStore(false, l); }},
      {"registry", [](bool again) {
         NullLog l;
         const std::string key = "Software/StoreSearch" + std::to_string(run);
         return again ? openRegistryStoreCU(key.c_str(), false, l) : openOrCreateRegistryStoreCU(key.c_str(), l);
       }},
      {"toolkit key", [](bool again) {
         NullLog l;
         // A fresh key for each run: the key of the toolkit is one per machine.
         if (!again) RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software\\Vexmoor\\SystemCertificates");
         return openToolkitRegistryStore(l);
       }},
      {"file", [file](bool again) {
         NullLog l;
         return again ? openFileStore(file.c_str(), false, l) : createFileStore(file.c_str(), l);
       }},
  };
  struct Search {
    const char* what;
    std::function<MsCertificate*(MsCertStore&, LogSink&)> find;
    const char* expected;  // null: nothing found
  };
  const std::string leafThumb = sha1Hex("leaf");
  std::string spaced;
  for (std::size_t i = 0; i < leafThumb.size(); i += 2) spaced += (i ? " " : "  ") + leafThumb.substr(i, 2);
  for (char& c : spaced) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::string rootThumb = sha1Hex("root");
  const std::string rootNoZero = rootThumb[0] == '0' ? rootThumb.substr(1) : rootThumb;
  const std::vector<Search> searches = {
      {"issuer CN", [](MsCertStore& s, LogSink& l) { return s.findCertBySerialAndIssuerCN("81ab", "Store Root", l); },
       "leaf"},
      {"issuer CN, serial with its 00", [](MsCertStore& s, LogSink& l) {
         return s.findCertBySerialAndIssuerCN("0081AB", "Store Root", l); }, "leaf"},
      {"issuer CN is case-sensitive", [](MsCertStore& s, LogSink& l) {
         return s.findCertBySerialAndIssuerCN("81ab", "store root", l); }, nullptr},
      {"issuer CN must be whole", [](MsCertStore& s, LogSink& l) {
         return s.findCertBySerialAndIssuerCN("81ab", "Store", l); }, nullptr},
      {"issuer DN ignores case", [](MsCertStore& s, LogSink& l) {
         return s.findCertBySerialAndIssuerCN("81ab", " o=store tests, CN=STORE ROOT\r\n", l); }, "leaf"},
      {"issuer DN needs the whole name", [](MsCertStore& s, LogSink& l) {
         return s.findCertBySerialAndIssuerDN("81ab", "CN=Store Root", l); }, nullptr},
      {"serial hex", [](MsCertStore& s, LogSink&) { return s.findCertBySerialHex("0081AB"); }, "leaf"},
      {"serial hex keeps the 00", [](MsCertStore& s, LogSink&) { return s.findCertBySerialHex("81ab"); }, nullptr},
      {"thumbprint with blanks", [spaced](MsCertStore& s, LogSink& l) {
         return s.findCertBySha1Thumbprint(spaced.c_str(), l); }, "leaf"},
      {"thumbprint without a leading zero", [rootNoZero](MsCertStore& s, LogSink& l) {
         return s.findCertBySha1Thumbprint(rootNoZero.c_str(), l); }, "root"},
      {"common name", [](MsCertStore& s, LogSink& l) { return s.findCertByCommonName("Leaf Person", l); }, "leaf"},
      {"common name prefix", [](MsCertStore& s, LogSink& l) { return s.findCertByCommonName("Leaf", l); }, nullptr},
      {"DN part prefix", [](MsCertStore& s, LogSink& l) {
         return s.findCertBySubjectPartAnyExpiry("DN", "CN=Leaf", l); }, "leaf"},
      {"before SERIALNUMBER", [](MsCertStore& s, LogSink& l) { return s.findCertByCommonName("Multi Name", l); },
       "multi"},
      {"after SERIALNUMBER is cut", [](MsCertStore& s, LogSink& l) {
         return s.findCertByOrganization("Hidden Org", l); }, nullptr},
      {"organization", [](MsCertStore& s, LogSink& l) { return s.findCertByOrganization("Web Org", l); },
       "web"},
      {"e-mail in the subject", [](MsCertStore& s, LogSink& l) { return s.findCertByEmail("ADMIN@example.com", l); },
       "web"},
      {"e-mail as RFC 822 name", [](MsCertStore& s, LogSink& l) {
         return s.findCertByEmail("Leaf.User@Example.com", l); }, "leaf"},
      {"secure e-mail skips server-only", [](MsCertStore& s, LogSink& l) {
         return s.findCertForSecureEmail("leaf.user@example.com", l); }, "leaf"},
      {"secure e-mail falls back", [](MsCertStore& s, LogSink& l) {
         return s.findCertForSecureEmail("admin@example.com", l); }, "web"},
      {"any part", [](MsCertStore& s, LogSink& l) { return s.findCertBySubjectAnyPart("DE", l); }, nullptr},
      // Folder stores list by file name: "first" is whichever comes first.
      {"key id, first match", [](MsCertStore& s, LogSink& l) {
         return s.findCertBySubjectKeyId(rootKeyId(s).c_str(), false, l); }, "root or cross"},
      {"key id prefers self-signed", [](MsCertStore& s, LogSink& l) {
         return s.findCertBySubjectKeyId(rootKeyId(s).c_str(), true, l); }, "root"},
  };
  for (const Opener& opener : openers) {
    SCOPED_TRACE(opener.kind);
    MsCertStore* store = opener.open(false);
    ASSERT_NE(store, nullptr);
    addAll(*store, {"cross", "root", "leaf", "multi", "web"});
    delete store;
    store = opener.open(true);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->countCertificates(), 5);
    for (const Search& search : searches) {
      MsCertificate* found = search.find(*store, log);
      if (search.expected && std::string(search.expected) == "root or cross") {
        MsCertificate* first = nullptr;
        for (std::int32_t i = 0; !first && i < store->countCertificates(); ++i) {
          MsCertificate* c = store->certificateAt(i);
          if (isCert(c, "root") || isCert(c, "cross"))
            first = c;
          else
            release(c);
        }
        PCCERT_CONTEXT a = first ? first->getCertContext() : nullptr;
        PCCERT_CONTEXT b = found ? found->getCertContext() : nullptr;
        EXPECT_TRUE(a && b && a->cbCertEncoded == b->cbCertEncoded &&
                    std::memcmp(a->pbCertEncoded, b->pbCertEncoded, b->cbCertEncoded) == 0);
        release(first);
      } else if (search.expected) {
        EXPECT_TRUE(isCert(found, search.expected)) << search.what;
      } else {
        EXPECT_EQ(found, nullptr) << search.what;
      }
      release(found);
    }
    std::int32_t count = -1;
    MsCertificate* first = store->secureEmailCertAt(0, count, log);
    EXPECT_TRUE(isCert(first, "leaf"));
    EXPECT_EQ(count, 0);
    release(first);
    // web names an address but its usage is server-only: one usable.
    EXPECT_EQ(store->secureEmailCertAt(5, count, log), nullptr);
    EXPECT_EQ(count, 1);
    delete store;
  }
}

}  // namespace

namespace {

// A certificate of the named fixture made outside any store.
MsCertificate* contextOf(const std::string& name) {
  NullLog quiet;
  const std::string bytes = der(name);
  return msCert_createFromDer(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::uint32_t(bytes.size()),
                              nullptr, quiet);
}

// Add two, add one again (CRYPT_E_EXISTS: true, nothing saved), reopen: two;
// remove one, reopen: one. A file store's file ends where the store does.
TEST_F(MsCertStoreTest, AddRemoveSaveReopenInEveryKindOfStore) {
  static int run = 0;
  ++run;
  const std::string file = "C:\\changes" + std::to_string(run) + ".sst";
  const std::string key = "Software/StoreChanges" + std::to_string(run);
  struct Opener {
    const char* kind;
    std::function<MsCertStore*(bool again)> open;
  };
  const std::vector<Opener> openers = {
      {"system", [](bool) { NullLog l; return openCertStore(true, u"CA", false, l); }},
      {"registry", [key](bool again) {
         NullLog l;
         return again ? openRegistryStoreLM(key.c_str(), false, l) : openOrCreateRegistryStoreLM(key.c_str(), l);
       }},
      {"file", [file](bool again) {
         NullLog l;
         return again ? openFileStore(file.c_str(), false, l) : createFileStore(file.c_str(), l);
       }},
  };
  MsCertificate* leaf = contextOf("leaf");
  MsCertificate* web = contextOf("web");
  ASSERT_TRUE(leaf && web);
  for (const Opener& opener : openers) {
    SCOPED_TRACE(opener.kind);
    MsCertStore* store = opener.open(false);
    ASSERT_NE(store, nullptr);
    RecordingLog added(true);
    EXPECT_TRUE(store->csAddCertificate(leaf, added));
    EXPECT_TRUE(store->csAddCertificate(web, added));
    EXPECT_NE(added.lines.find("info:Successfully added certificate to certificate store.|"), std::string::npos);
    RecordingLog again(true);
    EXPECT_TRUE(store->csAddCertificate(leaf, again));
    EXPECT_NE(again.lines.find("info:Certificate already exists in store, no need to add.|"), std::string::npos);
    EXPECT_EQ(again.lines.find("Successfully added"), std::string::npos);
    EXPECT_EQ(again.lines.find("enter:saveCertStore"), std::string::npos);
    delete store;

    store = opener.open(true);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->countCertificates(), 2);
    MsCertificate* found = store->findCertBySha1Thumbprint(sha1Hex("leaf").c_str(), log);
    ASSERT_TRUE(isCert(found, "leaf"));
    EXPECT_TRUE(store->removeCertificate(found, log));
    release(found);
    EXPECT_EQ(store->countCertificates(), 1);
    delete store;

    store = opener.open(true);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->countCertificates(), 1);
    MsCertificate* left = store->certificateAt(0);
    EXPECT_TRUE(isCert(left, "web"));
    release(left);
    EXPECT_EQ(store->certificateAt(1), nullptr);
    if (store->isFileStore()) {
      CRYPT_DATA_BLOB memory{0, nullptr};
      ASSERT_TRUE(MsCryptoApi::CertSaveStore(store->getStoreHandle(), 0x10001, CERT_STORE_SAVE_AS_STORE,
                                             CERT_STORE_SAVE_TO_MEMORY, &memory, 0, log));
      EXPECT_EQ(fs::file_size(win::FindDrive('C')->hostPath / ("changes" + std::to_string(run) + ".sst")),
                memory.cbData);
    }
    delete store;
  }
  release(leaf);
  release(web);
  EXPECT_EQ(log.lines, "");
}

// Marks, accessors, a duplicate that outlives its original, and a closed
// store that answers nothing.
TEST_F(MsCertStoreTest, MarksDuplicateAndClose) {
  MsCertStore* system = openCertStore(false, u"MY", true, log);
  ASSERT_NE(system, nullptr);
  CharBuilder text;
  system->getStoreLocation(text);
  EXPECT_STREQ(text.getString(), "HKEY_CURRENT_USER");
  EXPECT_TRUE(system->isSystemStore());
  EXPECT_FALSE(system->isFileStore());
  // Read-only: an add fails with the Windows error logged.
  MsCertificate* leaf = contextOf("leaf");
  RecordingLog refused;
  EXPECT_FALSE(system->csAddCertificate(leaf, refused));
  EXPECT_NE(refused.lines.find("WindowsErrorCode="), std::string::npos);
  delete system;

  MsCertStore* memory = createMemoryStore(log);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->isMemoryStore());
  EXPECT_TRUE(memory->csAddCertificate(leaf, log));
  EXPECT_TRUE(memory->saveCertStore(log));
  MsCertStore* copy = memory->duplicate(log);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isMemoryStore());
  delete memory;
  EXPECT_EQ(copy->countCertificates(), 1);
  std::vector<MsCertificate*> all;
  copy->appendAllCertificates(all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(isCert(all[0], "leaf"));
  release(all[0]);
  copy->closeStore();
  EXPECT_EQ(copy->countCertificates(), 0);
  EXPECT_EQ(copy->findCertBySha1Thumbprint(sha1Hex("leaf").c_str(), log), nullptr);
  RecordingLog closed;
  EXPECT_EQ(copy->findCertByCommonName("Leaf Person", closed), nullptr);
  EXPECT_NE(closed.lines.find("error:No certificate store opened.|"), std::string::npos);
  EXPECT_FALSE(copy->csAddCertificate(leaf, closed));
  EXPECT_NE(closed.lines.find("error:addCertificate internal error|"), std::string::npos);
  EXPECT_FALSE(copy->csAddCertificate(nullptr, closed));
  EXPECT_NE(closed.lines.find("error:NULL value passed to addCertificate|"), std::string::npos);
  delete copy;
  release(leaf);

  // Openers that cannot open: null, a missing key or file without a store.
  NullLog quiet;
  EXPECT_EQ(openRegistryStoreCU("Software/NoSuchStoreKey", true, quiet), nullptr);
  EXPECT_EQ(openFileStore("C:\\no-such-store.sst", true, quiet), nullptr);
  RecordingLog bad;
  EXPECT_EQ(openCertStore(false, u"..", false, bad), nullptr);
  EXPECT_NE(bad.lines.find("WindowsErrorCode="), std::string::npos);
}

// A file store whose file is cut or has a length past its end: no store,
// the Windows error logged.
TEST_F(MsCertStoreTest, DamagedStoreFileFailsTheOpen) {
  const std::string path = "C:\\damaged.sst";
  const fs::path host = win::FindDrive('C')->hostPath / "damaged.sst";
  fs::remove(host);
  MsCertStore* store = createFileStore(path.c_str(), log);
  ASSERT_NE(store, nullptr);
  addAll(*store, {"leaf"});
  delete store;
  const std::string good = ks::test::ReadFile(host);
  // Every element boundary: the header, the certificate element, the end.
  for (std::size_t cut : {std::size_t(0), std::size_t(4), std::size_t(8), good.size() - 12, good.size() - 1}) {
    ks::test::WriteFile(host, good.substr(0, cut));
    RecordingLog failed;
    MsCertStore* opened = openFileStore(path.c_str(), true, failed);
    if (cut == 0) {
      // An empty file is an empty store.
      ASSERT_NE(opened, nullptr);
      EXPECT_EQ(opened->countCertificates(), 0);
    } else {
      EXPECT_EQ(opened, nullptr) << cut;
      EXPECT_NE(failed.lines.find("WindowsErrorCode="), std::string::npos) << cut;
    }
    delete opened;
  }
  std::string longer = good;
  longer[16] = char(0xFF);
  ks::test::WriteFile(host, longer);
  EXPECT_EQ(openFileStore(path.c_str(), true, log), nullptr);
  log.lines.clear();
}

}  // namespace

namespace {

// The link to a key container goes into the store's copy (and, for a system
// store, into its properties file), is found by its exact name and reads
// back as the key-provider information asked for.
TEST_F(MsCertStoreTest, AddWithPrivateKeyLinksTheContainer) {
  MsCertificate* leaf = contextOf("leaf");
  ASSERT_NE(leaf, nullptr);
  MsCertStore* store = openCertStore(false, u"MY", false, log);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->addCertWithPrivateKey(leaf, "store-test-container", true, log));
  delete store;

  store = openCertStore(false, u"MY", true, log);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->findCertByKeyContainer("Store-Test-Container"), nullptr);
  EXPECT_EQ(store->findCertByKeyContainer("store-test"), nullptr);
  MsCertificate* found = store->findCertByKeyContainer("store-test-container");
  ASSERT_TRUE(isCert(found, "leaf"));
  DWORD size = 0;
  ASSERT_TRUE(MsCryptoApi::CertGetCertificateContextProperty(found->getCertContext(), CERT_KEY_PROV_INFO_PROP_ID,
                                                             nullptr, &size, log));
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  ASSERT_TRUE(MsCryptoApi::CertGetCertificateContextProperty(found->getCertContext(), CERT_KEY_PROV_INFO_PROP_ID,
                                                             buffer.data(), &size, log));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  EXPECT_EQ(std::u16string(info->pwszProvName), u"Microsoft Base Cryptographic Provider v1.0");
  EXPECT_EQ(info->dwProvType, 1u);
  EXPECT_EQ(info->dwFlags, 0x20u);
  EXPECT_EQ(info->dwKeySpec, 1u);
  delete found;
  // The certificate given keeps no link: only the store's copy has it.
  DWORD none = 0;
  EXPECT_FALSE(MsCryptoApi::CertGetCertificateContextProperty(leaf->getCertContext(), CERT_KEY_PROV_INFO_PROP_ID,
                                                              nullptr, &none, log));
  log.lines.clear();
  // A read-only store refuses the add.
  RecordingLog refused;
  EXPECT_FALSE(store->addCertWithPrivateKey(leaf, "other", false, refused));
  EXPECT_NE(refused.lines.find("error:CertAddCertificateContextToStore failed.|"), std::string::npos);
  delete store;
  delete leaf;
}

}  // namespace

namespace {

// CryptoAPI's own searches over a store: the issuer of a certificate by
// name, and a certificate by the issuer and serial of a CERT_INFO.
TEST_F(MsCertStoreTest, IssuerAndSubjectSearches) {
  MsCertStore* store = createMemoryStore(log);
  ASSERT_NE(store, nullptr);
  addAll(*store, {"other", "root", "multi"});
  MsCertificate* leaf = contextOf("leaf");
  MsCertificate* cross = contextOf("cross");
  ASSERT_TRUE(leaf && cross);
  MsCertificate* issuer = store->msFindIssuer(*leaf, log);
  EXPECT_TRUE(isCert(issuer, "root"));
  release(issuer);
  issuer = store->msFindIssuer(*cross, log);
  EXPECT_TRUE(isCert(issuer, "other"));
  release(issuer);
  MsCertificate* web = contextOf("web");
  MsCertStore* empty = createMemoryStore(log);
  EXPECT_EQ(empty->msFindIssuer(*web, log), nullptr);
  delete empty;

  MsCertificate* multi = contextOf("multi");
  MsCertificate* subject = store->getSubjectCertificate(multi->getCertContext()->pCertInfo);
  EXPECT_TRUE(isCert(subject, "multi"));
  release(subject);
  release(multi);
  // The leaf's serial with root as issuer: no such certificate here.
  EXPECT_EQ(store->getSubjectCertificate(leaf->getCertContext()->pCertInfo), nullptr);
  EXPECT_EQ(store->getSubjectCertificate(nullptr), nullptr);
  release(web);
  release(leaf);
  release(cross);
  delete store;
}

}  // namespace

namespace {

// A store made to delete keys on close deletes the container each of its
// certificates names, and only when asked to.
TEST_F(MsCertStoreTest, DeleteKeysOnCloseDeletesTheNamedContainers) {
  static int run = 0;
  ++run;
  for (bool deleteKeys : {false, true}) {
    SCOPED_TRACE(deleteKeys);
    const std::string name = std::string("close-test-") + (deleteKeys ? "deleted" : "kept") + std::to_string(run);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(acquireCryptContext(&prov, name.c_str(), "Microsoft Enhanced Cryptographic Provider v1.0", 1, 0x8));
    CryptReleaseContext(prov, 0);
    NullLog quiet;
    HCERTSTORE handle = MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0,
                                                   nullptr, quiet);
    MsCertStore* store = MsCertStore::create(handle, deleteKeys);
    ASSERT_NE(store, nullptr);
    MsCertificate* leaf = contextOf("leaf");
    EXPECT_TRUE(store->addCertWithPrivateKey(leaf, name.c_str(), false, log));
    addAll(*store, {"web"});  // no container: nothing to delete
    delete store;
    delete leaf;
    prov = 0;
    const bool stillThere =
        acquireCryptContext(&prov, name.c_str(), "Microsoft Enhanced Cryptographic Provider v1.0", 1, 0);
    if (prov) CryptReleaseContext(prov, 0);
    EXPECT_EQ(stillThere, !deleteKeys);
  }
}

}  // namespace
