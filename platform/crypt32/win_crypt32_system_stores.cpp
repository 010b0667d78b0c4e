/*
 * Backs certificate stores that outlive the process with folders of DER files on the host or with
 * registry keys, both behind one load, put and erase interface. OpenCertStoreBacking picks the
 * kind from the provider, and the object it returns keeps no contents: Load reads afresh, Put and
 * Erase write at once. Both kinds name a certificate by the hex of its SHA-1, which the installed
 * certificate hook computes, so the hook has to be in place before a Put. A missing ROOT folder of
 * the local machine is filled from a PEM bundle at Load.
 */
#include "platform/crypt32/win_crypt32_system_stores.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/crypt32/win_crypt32_decode.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/advapi32/win_registry.h"

namespace {

constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorInvalidName = 123;
// A certificate or properties file larger than this is no such file, and a
// bundle or store file larger than kMaxWhole is not read.
constexpr std::uintmax_t kMaxCertFile = 1u << 20;
constexpr std::uintmax_t kMaxWhole = 256u << 20;

std::mutex g_settingsLock;
std::filesystem::path g_storeFolder;
std::filesystem::path g_bundlePath;

// Empty when no hook can say the thumbprint: such a certificate has no name
// in a store.
std::string thumbprintHex(const std::vector<BYTE>& der) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const auto hash = win::CertSha1(der.data(), der.size());
  if (!hash) return out;
  // Two digits a byte, high half first, so 0xA7 gives "A7" and the whole hash 40 characters. Files
  // and registry keys are named with this text, so a change of case or order would lose sight of
  // stores already written.
  for (BYTE b : *hash) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// ---- Small file helpers on host paths.

bool readHostFile(const std::filesystem::path& path, std::uintmax_t limit, std::vector<BYTE>& out, DWORD& error) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The limit is tested before the buffer is sized, so an oversized file takes no memory. Any
  // failure to get the size is reported as file not found.
  if (ec || size > limit) {
    error = ec ? kErrorFileNotFound : CRYPT_E_FILE_ERROR;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  out.resize(size);
  // The read fails if the file shrank since its size was taken, and the peek finds a further byte
  // if it grew. An empty file passes with an empty buffer.
  if (!in || !in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size)) || in.peek() != EOF) {
    // Changed while read: a length that no longer holds is a bad file.
    error = CRYPT_E_FILE_ERROR;
    return false;
  }
  return true;
}

// Through a file of its own renamed over the target, so that a reader never
// sees half a certificate.
bool writeHostFile(const std::filesystem::path& path, const std::vector<BYTE>& bytes, DWORD& error) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  // The process id and the counter keep writers in other processes and threads apart: "AB.cer"
  // becomes, say, "AB.cer.tmp412-0". Staying in the target's folder keeps the rename within one
  // file system, and the changed extension makes Load pass over an unfinished file.
  temp += ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) ||
        !out.flush()) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      error = CRYPT_E_FILE_ERROR;
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    error = CRYPT_E_FILE_ERROR;
    return false;
  }
  return true;
}

// A file that does not exist counts as removed, because remove reports it without an error code.
// Put and Erase rely on this for certificates that have no properties file.
bool removeHostFile(const std::filesystem::path& path, DWORD& error) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) error = CRYPT_E_FILE_ERROR;
  return !ec;
}

// ---- The PEM bundle.

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Blanks and line breaks are skipped; anything else that is not base64
// before the padding fails the block.
bool decodeBase64(std::string_view text, std::vector<BYTE>& out) {
  out.clear();
  std::uint32_t bits = 0;
  int count = 0;
  bool padding = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int v = base64Value(c);
    if (v < 0 || padding) return false;
    // Collects six bits a character and gives out a byte when eight are there. For "TW", 19 then
    // 22, bits is 1238 with count 12; count drops to 4 and 1238 >> 4 is 77, 'M'. Bits already
    // given out stay above and are cut off by the BYTE cast.
    bits = bits << 6 | std::uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(BYTE(bits >> count));
    }
  }
  // Spare bits are dropped: "TQ==" gives one byte and leaves four bits over. Text that yields no
  // byte fails.
  return !out.empty();
}

std::vector<std::vector<BYTE>> bundleCertificates(const std::filesystem::path& bundle) {
  std::vector<BYTE> bytes;
  DWORD ignored = 0;
  if (!readHostFile(bundle, kMaxWhole, bytes, ignored)) return {};
  return win::PemCertificates(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- System stores.

// A store name becomes one folder name: letters, digits, '_', '-', ' ' and
// '.' (not first), so no name reaches outside the location's folder.
bool folderNameOf(LPCWSTR name, std::string& out) {
  out.clear();
  if (!name || !*name) return false;
  for (const char16_t* p = name; *p; ++p) {
    const char16_t c = *p;
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                    c == u'_' || c == u'-' || c == u' ' || (c == u'.' && p != name);
    if (!ok || out.size() >= 64) return false;
    // Raised to upper case, so "Root" and "ROOT" reach the same folder and the test for "ROOT" in
    // OpenCertStoreBacking works for both.
    out.push_back(char(c >= u'a' && c <= u'z' ? c - 32 : c));
  }
  return true;
}

// One store in one folder. A ".cer" file makes a certificate exist; a ".properties" file counts
// only beside its ".cer", which the order of steps in Put and Erase respects.
class SystemStore : public win::CertStoreBacking {
 public:
  SystemStore(std::filesystem::path dir, bool seedsRoot, bool mustExist)
      : m_dir(std::move(dir)), m_seedsRoot(seedsRoot), m_mustExist(mustExist) {}

  // Hands over the contents only when every file has been read; one bad file fails the whole load
  // and leaves out empty.
  bool Load(StoreFileContents& out, DWORD& error) override {
    out = StoreFileContents{};
    std::error_code ec;
    // Seeding comes before the folder is looked for, so a store that must exist can still be
    // opened the first time. If it fails, the checks below treat the folder as missing.
    if (m_seedsRoot && !std::filesystem::exists(m_dir, ec)) seed();
    if (!std::filesystem::is_directory(m_dir, ec)) {
      // A missing folder is an empty store unless it must exist. Something else under that name,
      // such as a plain file, is an error in both cases.
      if (!m_mustExist && !std::filesystem::exists(m_dir, ec)) return true;
      error = kErrorFileNotFound;
      return false;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir, ec)) {
      const std::filesystem::path& p = entry.path();
      if (p.extension() == ".cer" && entry.is_regular_file(ec)) files.push_back(p);
    }
    if (ec) {
      error = CRYPT_E_FILE_ERROR;
      return false;
    }
    std::sort(files.begin(), files.end());
    StoreFileContents read;
    for (const auto& file : files) {
      StoreFileContext cert;
      if (!readHostFile(file, kMaxCertFile, cert.encoded, error)) return false;
      cert.encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
      std::filesystem::path props = file;
      props.replace_extension(".properties");
      if (std::filesystem::exists(props, ec)) {
        std::vector<BYTE> bytes;
        StoreFileContents parsed;
        if (!readHostFile(props, kMaxCertFile, bytes, error) ||
            !win::ReadStoreFile(bytes.data(), bytes.size(), parsed, error))
          return false;
        // Properties that belong to no certificate element come back as trailing, which is where
        // Put placed them. A certificate in this file means it is not a properties file.
        if (!parsed.contexts.empty()) {
          error = CRYPT_E_FILE_ERROR;
          return false;
        }
        cert.properties = std::move(parsed.trailing);
      }
      read.contexts.push_back(std::move(cert));
    }
    out = std::move(read);
    return true;
  }

  // Adds or overwrites, since the file name follows from the encoding. The certificate is written
  // before its properties, so a failure cannot leave new properties without a certificate.
  bool Put(const StoreFileContext& cert, DWORD& error) override {
    std::error_code ec;
    std::filesystem::create_directories(m_dir, ec);
    const std::string hex = thumbprintHex(cert.encoded);
    if (hex.empty()) {
      error = E_INVALIDARG_CODE;
      return false;
    }
    const std::filesystem::path base = m_dir / hex;
    if (!writeHostFile(std::filesystem::path(base).replace_extension(".cer"), cert.encoded, error)) return false;
    const std::filesystem::path props = std::filesystem::path(base).replace_extension(".properties");
    // A properties file from an earlier Put has to go, or Load would bring the old properties
    // back.
    if (cert.properties.empty()) return removeHostFile(props, error);
    StoreFileContents contents;
    contents.trailing = cert.properties;
    return writeHostFile(props, win::WriteStoreFile(contents), error);
  }

  bool Erase(const std::vector<BYTE>& encoded, DWORD& error) override {
    const std::filesystem::path base = m_dir / thumbprintHex(encoded);
    // Properties first: if the second removal fails, what remains is a certificate without
    // properties, which Load accepts.
    return removeHostFile(std::filesystem::path(base).replace_extension(".properties"), error) &&
           removeHostFile(std::filesystem::path(base).replace_extension(".cer"), error);
  }

 private:
  // Filled beside the store and renamed into place, so that two processes
  // opening ROOT first at once never see half a seed.
  void seed() {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = m_dir;
    temp += ".seed" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    if (ec) return;
    SystemStore staging(temp, false, false);
    DWORD error = 0;
    for (const auto& der : bundleCertificates(win::RootBundlePath())) {
      StoreFileContext cert;
      cert.encoded = der;
      // One failed certificate discards the whole seed; a partial ROOT would pass for a complete
      // one later, as seeding happens only while the folder is missing.
      if (!staging.Put(cert, error)) {
        std::filesystem::remove_all(temp, ec);
        return;
      }
    }
    // Fails when another process has already put a filled folder here; this copy is then removed
    // and Load reads the other.
    std::filesystem::rename(temp, m_dir, ec);
    if (ec) std::filesystem::remove_all(temp, ec);
  }

  std::filesystem::path m_dir;
  bool m_seedsRoot;
  bool m_mustExist;
};

// ---- Registry stores.

std::vector<BYTE> blobBytes(const StoreFileContext& cert) {
  // WriteStoreFile lays out a store of this one certificate, and the frame is cut off: 8 bytes in
  // front, 12 behind. parseBlob adds the same frame again, so the two must change together.
  StoreFileContents contents;
  contents.contexts.push_back(cert);
  std::vector<BYTE> bytes = win::WriteStoreFile(contents);
  // Without the file header and the end element.
  return std::vector<BYTE>(bytes.begin() + 8, bytes.end() - 12);
}

bool parseBlob(const std::vector<BYTE>& blob, StoreFileContext& out, DWORD& error) {
  std::vector<BYTE> file = win::WriteStoreFile(StoreFileContents{});
  // An empty store file is just the frame, 20 bytes, and the blob goes in after the first 8: 500
  // bytes of blob make a file of 520.
  file.insert(file.begin() + 8, blob.begin(), blob.end());
  StoreFileContents parsed;
  if (!win::ReadStoreFile(file.data(), file.size(), parsed, error)) return false;
  if (parsed.contexts.size() != 1 || parsed.contexts[0].kind != kStoreElementCertificate ||
      !parsed.trailing.empty()) {
    error = CRYPT_E_FILE_ERROR;
    return false;
  }
  out = std::move(parsed.contexts[0]);
  return true;
}

// Owns the "Certificates" key and closes it at the end. A null key stands for a read-only store
// over a parent without that subkey: it loads as empty and refuses Put and Erase with access
// denied.
class RegistryStore : public win::CertStoreBacking {
 public:
  explicit RegistryStore(HKEY certificates) : m_key(certificates) {}
  ~RegistryStore() override {
    if (m_key) RegCloseKey(m_key);
  }

  bool Load(StoreFileContents& out, DWORD& error) override {
    out = StoreFileContents{};
    if (!m_key) return true;
    StoreFileContents read;
    for (DWORD index = 0;; ++index) {
      char16_t name[256];
      // A registry key name has at most 255 characters, so it fits with its terminator. The length
      // has to be reset for each call, which overwrites it.
      DWORD length = 256;
      const LSTATUS status = RegEnumKeyExW(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (status == LSTATUS(ERROR_NO_MORE_ITEMS)) break;
      if (status != ERROR_SUCCESS) return fail(status, error);
      HKEY sub = nullptr;
      LSTATUS opened = RegOpenKeyExW(m_key, name, 0, KEY_READ, &sub);
      if (opened != ERROR_SUCCESS) return fail(opened, error);
      std::vector<BYTE> blob;
      DWORD type = 0, size = 0;
      opened = RegQueryValueExW(sub, u"Blob", nullptr, &type, nullptr, &size);
      if (opened == ERROR_SUCCESS && size <= kMaxCertFile) {
        blob.resize(size);
        opened = RegQueryValueExW(sub, u"Blob", nullptr, &type, blob.data(), &size);
        blob.resize(size);
      }
      // Closed before the outcome is judged, so no way out below leaks the key.
      RegCloseKey(sub);
      // A thumbprint key without its blob holds no certificate.
      if (opened == LSTATUS(ERROR_FILE_NOT_FOUND)) continue;
      if (opened != ERROR_SUCCESS || size > kMaxCertFile || type != REG_BINARY) {
        error = CRYPT_E_FILE_ERROR;
        return false;
      }
      StoreFileContext cert;
      if (!parseBlob(blob, cert, error)) return false;
      read.contexts.push_back(std::move(cert));
    }
    out = std::move(read);
    return true;
  }

  bool Put(const StoreFileContext& cert, DWORD& error) override {
    HKEY sub = nullptr;
    const std::string hex = thumbprintHex(cert.encoded);
    if (hex.empty()) {
      error = E_INVALIDARG_CODE;
      return false;
    }
    const std::u16string name(hex.begin(), hex.end());
    // Opens the thumbprint's key if it exists, so a second Put replaces the blob, properties
    // included.
    LSTATUS status = m_key ? RegCreateKeyExW(m_key, name.c_str(), 0, nullptr, 0, KEY_READ | KEY_SET_VALUE, nullptr,
                                             &sub, nullptr)
                           : LSTATUS(E_ACCESSDENIED_CODE);
    if (status != ERROR_SUCCESS) return fail(status, error);
    const std::vector<BYTE> blob = blobBytes(cert);
    status = RegSetValueExW(sub, u"Blob", 0, REG_BINARY, blob.data(), DWORD(blob.size()));
    RegCloseKey(sub);
    return status == ERROR_SUCCESS || fail(status, error);
  }

  bool Erase(const std::vector<BYTE>& encoded, DWORD& error) override {
    const std::string hex = thumbprintHex(encoded);
    const std::u16string name(hex.begin(), hex.end());
    const LSTATUS status = m_key ? RegDeleteKeyW(m_key, name.c_str()) : LSTATUS(E_ACCESSDENIED_CODE);
    return status == ERROR_SUCCESS || status == LSTATUS(ERROR_FILE_NOT_FOUND) || fail(status, error);
  }

 private:
  static bool fail(LSTATUS status, DWORD& error) {
    error = DWORD(status);
    return false;
  }
  HKEY m_key;
};

}  // namespace

namespace win {

void SetCertStoreFolder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_storeFolder = folder;
}

std::filesystem::path CertStoreFolder() {
  {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    if (!g_storeFolder.empty()) return g_storeFolder;
  }
  return RootFolder() / "certstores";
}

void SetRootBundlePath(const std::filesystem::path& bundle) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_bundlePath = bundle;
}

std::filesystem::path RootBundlePath() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  return g_bundlePath.empty() ? std::filesystem::path("/etc/ssl/certs/ca-certificates.crt") : g_bundlePath;
}

std::optional<std::array<BYTE, 20>> CertSha1(const BYTE* data, std::size_t size) {
  const Crypt32CertHook* hook = Crypt32CertHookInstalled();
  if (!hook) return std::nullopt;
  std::array<BYTE, 20> out{};
  hook->sha1(data, DWORD(size), out.data());
  return out;
}

std::vector<std::vector<BYTE>> PemCertificates(std::string_view text) {
  std::vector<std::vector<BYTE>> certs;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
    at += kBegin.size();
    const std::size_t end = text.find(kEnd, at);
    if (end == std::string_view::npos) break;
    std::vector<BYTE> der;
    if (decodeBase64(text.substr(at, end - at), der) && IsCertificate(der.data(), der.size()))
      certs.push_back(std::move(der));
    at = end + kEnd.size();
  }
  return certs;
}

bool IsCertificate(const BYTE* p, std::size_t n) {
  const Crypt32CertHook* hook = Crypt32CertHookInstalled();
  CertParts parts;
  return hook && p && n <= 0xFFFFFFFFu && hook->parse(p, DWORD(n), parts);
}

std::unique_ptr<CertStoreBacking> OpenCertStoreBacking(ULONG_PTR provider, DWORD flags, const void* para,
                                                       DWORD& error) {
  const bool readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  if (provider == CERT_STORE_PROV_SYSTEM_W) {
    std::string name;
    if (!folderNameOf(static_cast<LPCWSTR>(para), name)) {
      error = para ? kErrorInvalidName : E_INVALIDARG_CODE;
      return nullptr;
    }
    const DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE) {
      error = E_INVALIDARG_CODE;
      return nullptr;
    }
    const bool machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
    return std::make_unique<SystemStore>(CertStoreFolder() / (machine ? "LocalMachine" : "CurrentUser") / name,
                                         machine && name == "ROOT", (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0);
  }
  if (provider == CERT_STORE_PROV_REG) {
    HKEY certificates = nullptr;
    const HKEY parent = static_cast<HKEY>(const_cast<void*>(para));
    // Read-only access creates nothing; otherwise the subkey is made if missing, with the right to
    // create the thumbprint keys that Put needs. The store holds its own handle, so it does not
    // depend on parent staying open.
    LSTATUS status =
        readOnly ? RegOpenKeyExW(parent, u"Certificates", 0, KEY_READ, &certificates)
                 : RegCreateKeyExW(parent, u"Certificates", 0, nullptr, 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                                   nullptr, &certificates, nullptr);
    // A read-only store over a key without certificates is empty.
    if (readOnly && status == LSTATUS(ERROR_FILE_NOT_FOUND)) status = ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) {
      error = DWORD(status);
      return nullptr;
    }
    return std::make_unique<RegistryStore>(certificates);
  }
  error = E_INVALIDARG_CODE;
  return nullptr;
}

bool ReadRestOfFile(HANDLE file, std::vector<BYTE>& out, DWORD& error) {
  out.clear();
  BYTE piece[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
      error = GetLastError() ? GetLastError() : CRYPT_E_FILE_ERROR;
      return false;
    }
    if (got == 0) return true;
    if (out.size() + got > kMaxWhole) {
      error = CRYPT_E_FILE_ERROR;
      return false;
    }
    out.insert(out.end(), piece, piece + got);
  }
}

bool WriteAllToFile(HANDLE file, const std::vector<BYTE>& bytes, DWORD& error) {
  DWORD put = 0;
  // A short write is a failure even when the call succeeds; comparing with the full size also
  // turns down a buffer too long for a DWORD.
  if (WriteFile(file, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size()) return true;
  error = GetLastError() ? GetLastError() : CRYPT_E_FILE_ERROR;
  return false;
}

}  // namespace win
