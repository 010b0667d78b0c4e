// Store files between the stand-in crypt32 and Wine's (an independent
// implementation), through a Windows program built with mingw-w64: each
// side reads the certificates and properties the other saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/support/wine_prefix.h"
#include "tests/toolkit/certstore/crypt32_fixtures.h"
#include "tests/toolkit/wincrypt/cert_name_forms.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/core/log_sink.h"

namespace {

namespace fs = std::filesystem;

// Returns the bare name when haveProgram knows it, otherwise the first listed path that exists and
// is executable. An empty string means neither was found, which SetUp turns into a skip.
std::string findProgram(const char* name, std::initializer_list<const char*> places) {
  if (ks::test::haveProgram(name)) return name;
  for (const char* p : places)
    if (access(p, X_OK) == 0) return p;
  return {};
}

// A host path as Wine names it (its Z: drive is the host's root).
std::string winePath(const fs::path& p) {
  // "/tmp/a.der" becomes "Z:\tmp\a.der". The path must be absolute: without its leading slash the
  // result would be relative to whatever directory is current on Z:.
  std::string out = "Z:";
  for (char c : p.string()) out.push_back(c == '/' ? '\\' : c);
  return out;
}

// Two uppercase digits for each byte, or "-" for no bytes, so that a field in a space-separated
// "cert" line is never blank.
std::string hex(const BYTE* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += std::string{digits[p[i] >> 4], digits[p[i] & 15]};
  return out.empty() ? "-" : out;
}

// "Name" in UTF-16LE with its terminator: a friendly-name property.
std::vector<BYTE> friendlyName(const std::string& name) {
  std::vector<BYTE> out;
  // Appending '\0' to the string makes the loop write the terminator too: "Hi" gives 48 00 69 00
  // 00 00. The high byte is a constant zero, so only ASCII names come out right.
  for (char c : name + '\0') {
    out.push_back(BYTE(c));
    out.push_back(0);
  }
  return out;
}

// The bytes 0 to n inclusive, so n + 1 of them: counting(2) is 00 01 02. The leading zero byte
// means a property value cut at a NUL would not compare equal.
std::vector<BYTE> counting(int n) {
  std::vector<BYTE> out;
  for (int k = 0; k <= n; ++k) out.push_back(BYTE(k));
  return out;
}

// Takes the 40 characters after the first '=' of the fixture's .sha1 file. With no '=' in the
// text, npos + 1 wraps to 0 and the first 40 characters are taken.
std::string sha1Of(const std::string& cert) {
  const std::string line = ks::test::ReadFile(crypt32test::fixtureDir() / (cert + ".sha1"));
  return line.substr(line.find('=') + 1, 40);
}

// Asks for the size with a null buffer, then fetches the value into a buffer of that size. An
// absent property, a failed read and a zero-length value all come back as an empty vector.
std::vector<BYTE> property(PCCERT_CONTEXT c, DWORD id) {
  NullLog log;
  DWORD size = 0;
  if (!MsCryptoApi::CertGetCertificateContextProperty(c, id, nullptr, &size, log)) return {};
  std::vector<BYTE> out(size);
  if (size && !MsCryptoApi::CertGetCertificateContextProperty(c, id, out.data(), &size, log)) return {};
  return out;
}

// The identifier that wincrypt.h calls CERT_DESCRIPTION_PROP_ID.
constexpr DWORD kDescription = 13;

// The lines sorted: Wine's memory stores list the certificates last added
// first.
std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts, and each line gets one back on output, so "b\na"
    // and "a\nb\n" both become "a\nb\n". Duplicate lines are kept, so a certificate listed twice
    // still shows up as a difference.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// One Wine prefix for the suite, booted by the first test that runs.
class WineStoreFiles : public ::testing::Test {
 protected:
  // State shared by the tests, kept in a function-local static because googletest builds a new
  // fixture object for each test. The two flags differ: tried stops later tests from repeating a
  // failed boot, while booted tells whether there is a server to shut down.
  struct Wine {
    std::string exe, wine, wineserver;
    fs::path top;
    std::vector<std::string> env;
    bool booted = false;
    bool tried = false;
  };
  static Wine& wine() {
    static Wine w;
    return w;
  }

  void SetUp() override {
    Wine& w = wine();
    w.exe = KS_CERT_STORE_PEER_EXE;
    // A missing tool skips the test, since GTEST_SKIP returns from SetUp and the body then does
    // not run. Conditions after the tool checks are assertions, so on a host that has the tools a
    // broken set-up fails instead of being skipped.
    if (w.exe.empty() || !fs::exists(w.exe)) GTEST_SKIP() << "mingw-w64 (g++-mingw-w64-x86-64) is not installed";
    w.wine = findProgram("wine64", {"/usr/lib/wine/wine64"});
    w.wineserver = findProgram("wineserver", {"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"});
    if (w.wine.empty() || w.wineserver.empty()) GTEST_SKIP() << "Wine (wine64) is not installed";
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing";
    ASSERT_FALSE(crypt32test::fixtureDir().empty()) << "openssl failed";
    auto drive = win::FindDrive('C');
    ASSERT_TRUE(drive.has_value());
    m_hostDir = drive->hostPath / "wine-store-files";
    fs::create_directories(m_hostDir);
    // Booting comes last, so a host that lacks a tool never pays for it.
    if (!w.tried) boot(w);
    ASSERT_TRUE(w.booted) << ks::test::ReadFile(w.top / "boot.out");
  }

  static void TearDownTestSuite() {
    Wine& w = wine();
    if (!w.booted) return;
    // The -k option ends the server of this prefix and -w waits until it has gone. Both need the
    // same environment as the boot, because that is how wineserver knows which prefix is meant.
    ks::test::runProgram({w.wineserver, "-k"}, w.top / "boot.out", w.env);
    ks::test::runProgram({w.wineserver, "-w"}, w.top / "boot.out", w.env);
    // Clearing both flags lets a repeated run in the same process (--gtest_repeat) boot again in a
    // new temporary directory; the static Wine object outlives the suite.
    w.booted = false;
    w.tried = false;
  }

  // Wine's start-up now and then fails on a loaded machine: a fresh
  // prefix is tried again.
  static void boot(Wine& w) {
    w.tried = true;
    w.top = ks::test::MakeTempDir("wine_store_files");
    fs::create_directories(w.top / "home");
    w.env = ks::test::WineEnvironment(w.top);
    // At most three attempts, ending at the first success. The prefix is deleted before each one,
    // so nothing half-made by a failed start is carried over.
    for (int attempt = 0; attempt < 3 && !w.booted; ++attempt) {
      fs::remove_all(w.top / "prefix");
      w.booted = ks::test::BootWinePrefix(w.wine, w.wineserver, w.env, w.top / "boot.out");
    }
  }

  // The peer's output without carriage returns; its exit status must be 0.
  std::string peer(std::vector<std::string> args) {
    Wine& w = wine();
    args.insert(args.begin(), {w.wine, w.exe});
    const fs::path out = w.top / "peer.out";
    // A non-fatal check, so the output is still returned and the caller's comparison can show what
    // was printed. Each call reuses peer.out, which is read back before the next call can
    // overwrite it.
    EXPECT_EQ(ks::test::runProgram(args, out, w.env), 0) << ks::test::ReadFile(out);
    std::string clean;
    for (char c : ks::test::ReadFile(out))
      if (c != '\r') clean.push_back(c);
    return clean;
  }

  fs::path m_hostDir;
};

TEST_F(WineStoreFiles, OursReadsWhatWineSaved) {
  const fs::path dir = crypt32test::fixtureDir();
  // The order of the arguments matters: the checks below expect the first certificate to carry
  // "Peer 1" and the second "Peer 2", matching the positions in names.
  peer({"write", winePath(m_hostDir / "from-wine.sst"), winePath(dir / "leaf.der"), winePath(dir / "root.der")});
  NullLog log;
  const std::u16string path = u"C:\\wine-store-files\\from-wine.sst";
  // The provider is an integer identifier passed through a string-pointer parameter, hence the
  // cast. With the open-existing flag, a file the peer failed to write makes the open fail instead
  // of starting an empty store.
  HCERTSTORE store = MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_FILENAME_W), 0, 0,
                                                CERT_STORE_OPEN_EXISTING_FLAG, path.c_str(), log);
  ASSERT_NE(store, nullptr) << GetLastError();
  // Wine saves its memory store in an order of its own: each certificate
  // is known by its encoding.
  const std::vector<std::string> names{"leaf", "root"};
  std::vector<bool> seen(names.size(), false);
  std::size_t count = 0;
  // Passing the previous context back hands it over to be released, as the Windows call defines,
  // so the loop neither frees c nor uses it after the step.
  for (PCCERT_CONTEXT c = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log); c;
       c = MsCryptoApi::CertEnumCertificatesInStore(store, c, log), ++count) {
    const std::vector<BYTE> encoded(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    // Linear search by encoding; i ends at names.size() when nothing matches. From here on i, not
    // the enumeration order, selects the expected properties.
    std::size_t i = 0;
    while (i < names.size() && crypt32test::der(names[i]) != encoded) ++i;
    ASSERT_LT(i, names.size()) << "a certificate Wine did not save";
    EXPECT_FALSE(seen[i]) << names[i];
    seen[i] = true;
    EXPECT_EQ(property(c, CERT_FRIENDLY_NAME_PROP_ID), friendlyName("Peer " + std::to_string(i + 1))) << names[i];
    // Position-dependent values catch properties attached to the wrong certificate: leaf must have
    // 00 01 and root 00 01 02.
    EXPECT_EQ(property(c, kDescription), counting(int(i) + 1)) << names[i];
    const std::vector<BYTE> thumb = property(c, CERT_SHA1_HASH_PROP_ID);
    EXPECT_EQ(hex(thumb.data(), thumb.size()), sha1Of(names[i])) << names[i];
  }
  // Each certificate seen was a known one and not a repeat, so an equal count means that both
  // arrived exactly once.
  EXPECT_EQ(count, names.size());
  MsCryptoApi::CertCloseStore(store, 0, log);
}

TEST_F(WineStoreFiles, WineReadsWhatOursSaved) {
  NullLog log;
  HCERTSTORE store =
      MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr, log);
  ASSERT_NE(store, nullptr);
  const std::vector<std::string> names{"inter", "leaf", "expired"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::vector<BYTE> der = crypt32test::der(names[i]);
    PCCERT_CONTEXT added = nullptr;
    // The added context is asked for because the properties must be set on the store's own entry
    // to be saved with it. It is a reference of its own and is released at the end of each pass.
    ASSERT_TRUE(MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                              CERT_STORE_ADD_ALWAYS, &added, log));
    // The last one keeps no properties.
    if (i + 1 < names.size()) {
      // The blobs below only point into these vectors, so the vectors must stay alive and
      // unchanged until both set calls have returned. For the first certificate the description is
      // counting(3), 00 01 02 03.
      std::vector<BYTE> name = friendlyName("Ours " + std::to_string(i + 1)), own = counting(int(i) + 3);
      CRYPT_DATA_BLOB friendly{DWORD(name.size()), name.data()}, description{DWORD(own.size()), own.data()};
      EXPECT_TRUE(MsCryptoApi::CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly, log));
      EXPECT_TRUE(MsCryptoApi::CertSetCertificateContextProperty(added, kDescription, 0, &description, log));
    }
    MsCryptoApi::CertFreeCertificateContext(added, log);
  }
  const std::u16string path = u"C:\\wine-store-files\\from-ours.sst";
  ASSERT_TRUE(MsCryptoApi::CertSaveStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                         CERT_STORE_SAVE_TO_FILENAME_W, const_cast<char16_t*>(path.c_str()), 0, log));
  MsCryptoApi::CertCloseStore(store, 0, log);
  std::string want;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool withProperties = i + 1 < names.size();
    const std::vector<BYTE> name = friendlyName("Ours " + std::to_string(i + 1)), own = counting(int(i) + 3);
    // One line per certificate: hash, friendly name, description. The values are rebuilt with the
    // same index formulas as above, so a change to one loop must be made in the other; "expired"
    // expects "- -".
    want += "cert " + sha1Of(names[i]) + " " + (withProperties ? hex(name.data(), name.size()) : "-") + " " +
            (withProperties ? hex(own.data(), own.size()) : "-") + "\n";
  }
  EXPECT_EQ(sortedLines(peer({"read-elements", winePath(m_hostDir / "from-ours.sst")})), sortedLines(want));
}

// Wine opens a store file itself when no certificate has properties.
TEST_F(WineStoreFiles, WineOpensOursWhenNoCertificateHasProperties) {
  NullLog log;
  HCERTSTORE store =
      MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr, log);
  ASSERT_NE(store, nullptr);
  for (const char* name : {"root", "leaf"}) {
    const std::vector<BYTE> der = crypt32test::der(name);
    // With a null result pointer no context is handed back, so there is none to release.
    ASSERT_TRUE(MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                              CERT_STORE_ADD_ALWAYS, nullptr, log));
  }
  const std::u16string path = u"C:\\wine-store-files\\plain.sst";
  ASSERT_TRUE(MsCryptoApi::CertSaveStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                         CERT_STORE_SAVE_TO_FILENAME_W, const_cast<char16_t*>(path.c_str()), 0, log));
  MsCryptoApi::CertCloseStore(store, 0, log);
  EXPECT_EQ(sortedLines(peer({"read", winePath(m_hostDir / "plain.sst")})),
            sortedLines("cert " + sha1Of("root") + " - -\ncert " + sha1Of("leaf") + " - -\n"));
}

}  // namespace

namespace {

// What the peer's "names" mode prints, made by the stand-in.
std::string ourNames(const std::vector<std::string>& certs) {
  using crypt32test::crypt32Proc;
  // The functions are looked up by export name and cast to types written out here. Nothing checks
  // those types against the exports, so they must be kept in step by hand.
  const auto toStr = crypt32Proc<DWORD (*)(DWORD, CERT_NAME_BLOB*, DWORD, LPWSTR, DWORD)>("CertNameToStrW");
  const auto nameString =
      crypt32Proc<DWORD (*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD)>("CertGetNameStringW");
  std::string out;
  for (std::size_t i = 0; i < certs.size(); ++i) {
    crypt32test::Context c(certs[i]);
    // Numbered from 1 in argument order, so the peer must be given the same certificates in the
    // same sequence.
    out += "cert " + std::to_string(i + 1) + "\n";
    WCHAR text[1024];
    for (const CertNameForm& f : kCertNameForms) {
      toStr(X509_ASN_ENCODING, &c.info()->Subject, f.type, text, 1024);
      out += std::string(f.name) + " " + win::Utf16ToUtf8(text) + "\n";
    }
    for (const CertNameKind& k : kCertNameKinds) {
      nameString(c.get(), k.type, k.flags, nullptr, text, 1024);
      out += std::string(k.name) + " " + win::Utf16ToUtf8(text) + "\n";
    }
  }
  return out;
}

// Wine 8 tests a UTF8String value for characters that need quotes past
// its end, so it now and then quotes a value that needs none ("Chain
// Tests"); such quotes are dropped on both sides before comparing.
std::string withoutNeedlessQuotes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A quote opens a value only at the start of the text or after '=' or a space; elsewhere it is
    // copied as it stands.
    const bool valueStart = i == 0 || text[i - 1] == '=' || text[i - 1] == ' ';
    if (text[i] != '"' || !valueStart) {
      out.push_back(text[i]);
      continue;
    }
    // Collects the value with doubled quotes reduced to one, so that the test below sees the real
    // characters. A single quote ends the value.
    std::string inner;
    std::size_t j = i + 1;
    for (; j < text.size(); ++j) {
      if (text[j] != '"') {
        inner.push_back(text[j]);
      } else if (j + 1 < text.size() && text[j + 1] == '"') {
        inner.push_back('"');
        ++j;
      } else {
        break;
      }
    }
    // Quotes stay around an empty value, one with a space at either end, or one holding a special
    // character. So CN="Chain Tests" becomes CN=Chain Tests, while OU="a+b=c" is unchanged.
    const bool needed = inner.empty() || inner.front() == ' ' || inner.back() == ' ' ||
                        inner.find_first_of(",+=\"\n<>#;") != std::string::npos;
    // A value that needs its quotes is copied from the raw text, doubled quotes included.
    out += needed ? text.substr(i, j + 1 - i) : inner;
    // Leaves i on the closing quote, which the loop's increment steps over. For an unclosed value
    // j is the text's size, so the loop ends.
    i = j;
  }
  return out;
}

TEST_F(WineStoreFiles, NameTextsAgreeWithWine) {
  const std::vector<std::string> certs{"leaf", "root", "states", "inter", "weird", "cycleaf", "expired"};
  std::vector<std::string> args{"names"};
  for (const std::string& c : certs) args.push_back(winePath(crypt32test::fixtureDir() / (c + ".der")));
  const std::string ours = ourNames(certs);
  EXPECT_EQ(withoutNeedlessQuotes(peer(args)), withoutNeedlessQuotes(ours));
  // The quotes a value needs are kept on both sides.
  EXPECT_NE(withoutNeedlessQuotes(ours).find(R"(CN="Quote ""q""", O="  spaced ", OU="a+b=c")"), std::string::npos);
}

}  // namespace
