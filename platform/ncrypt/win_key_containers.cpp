#include "platform/ncrypt/win_key_containers.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"

namespace win::keys {

namespace {

std::atomic<const CryptKeyHook*> g_hook{nullptr};

constexpr char kPlainMagic[4] = {'K', 'S', 'K', 'C'};
constexpr char kSealedMagic[4] = {'K', 'S', 'K', 'S'};
constexpr std::size_t kIvLen = 12, kTagLen = 16, kKeyLen = 32;
// A container holds at most two keys and a certificate each; anything far
// larger is no container of ours.
constexpr std::size_t kMaxFile = 4u << 20;

void putU32(std::vector<BYTE>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}
void putBytes(std::vector<BYTE>& out, const void* p, std::size_t n) {
  putU32(out, std::uint32_t(n));
  const BYTE* b = static_cast<const BYTE*>(p);
  out.insert(out.end(), b, b + n);
}

struct Reader {
  const std::vector<BYTE>& in;
  std::size_t pos = 0;
  bool u32(std::uint32_t& v) {
    if (in.size() - pos < 4) return false;
    v = std::uint32_t(in[pos]) | std::uint32_t(in[pos + 1]) << 8 | std::uint32_t(in[pos + 2]) << 16 |
        std::uint32_t(in[pos + 3]) << 24;
    pos += 4;
    return true;
  }
  bool bytes(std::vector<BYTE>& out) {
    std::uint32_t n = 0;
    if (!u32(n) || in.size() - pos < n) return false;
    out.assign(in.begin() + long(pos), in.begin() + long(pos + n));
    pos += n;
    return true;
  }
  bool text(std::string& out) {
    std::vector<BYTE> b;
    if (!bytes(b)) return false;
    out.assign(b.begin(), b.end());
    return true;
  }
};

void wipe(std::vector<BYTE>& v) {
  if (!v.empty()) explicit_bzero(v.data(), v.size());
  v.clear();
}

std::vector<BYTE> serialize(const Container& c) {
  std::vector<BYTE> out(kPlainMagic, kPlainMagic + 4);
  putBytes(out, c.name.data(), c.name.size());
  putBytes(out, c.pin.data(), c.pin.size());
  putU32(out, std::uint32_t(c.keys.size()));
  for (const KeyContainerKey& k : c.keys) {
    putU32(out, k.keySpec);
    putU32(out, k.exportable ? 1 : 0);
    putBytes(out, k.privateBlob.data(), k.privateBlob.size());
    putBytes(out, k.certificate.data(), k.certificate.size());
  }
  return out;
}

std::optional<Container> parse(const std::vector<BYTE>& in) {
  if (in.size() < 4 || std::memcmp(in.data(), kPlainMagic, 4) != 0) return std::nullopt;
  Reader r{in, 4};
  Container c;
  std::uint32_t count = 0;
  if (!r.text(c.name) || !r.text(c.pin) || !r.u32(count) || count > 2) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    KeyContainerKey k;
    std::uint32_t exportable = 0;
    if (!r.u32(k.keySpec) || !r.u32(exportable) || !r.bytes(k.privateBlob) || !r.bytes(k.certificate))
      return std::nullopt;
    k.exportable = exportable != 0;
    if ((k.keySpec != AT_KEYEXCHANGE && k.keySpec != AT_SIGNATURE) ||
        (!ViewBlob(k.privateBlob) && !CngKeyOf(k.privateBlob)))
      return std::nullopt;
    c.keys.push_back(std::move(k));
  }
  if (r.pos != in.size()) return std::nullopt;
  return c;
}

// The key set's folder on the host, made owner-only; nullopt with the last
// error set when it cannot be had.
std::optional<std::filesystem::path> setFolder(bool machine) {
  WCHAR base[MAX_PATH];
  if (SHGetFolderPathW(nullptr, (machine ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA) | CSIDL_FLAG_CREATE, nullptr, 0,
                       base) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::u16string folder(base);
  folder += machine ? u"\\Microsoft\\Crypto\\RSA\\MachineKeys" : u"\\Microsoft\\Crypto\\RSA";
  const std::optional<std::filesystem::path> host = MapToHost(folder);
  std::error_code ec;
  if (!host || (std::filesystem::create_directories(*host, ec), ec) ||
      ::chmod(host->c_str(), S_IRWXU) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  return host;
}

bool readFile(const std::filesystem::path& p, std::vector<BYTE>& out) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= kMaxFile;
  if (ok) {
    out.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n <= 0) break;
      got += std::size_t(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return ok;
}

// Written beside the target and renamed over it, so a reader never sees a
// half-written container.
bool writeFile(const std::filesystem::path& p, const std::vector<BYTE>& data) {
  const std::filesystem::path tmp = p.string() + ".new";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  const bool ok = done == data.size() && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), p.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool randomBytes(BYTE* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += std::size_t(r);
  }
  return true;
}

// The key set's sealing key, made on first use.
bool sealingKey(const std::filesystem::path& folder, BYTE key[kKeyLen]) {
  const std::filesystem::path p = folder / "sealing.key";
  std::vector<BYTE> bytes;
  if (readFile(p, bytes)) {
    const bool ok = bytes.size() == kKeyLen;
    if (ok) std::memcpy(key, bytes.data(), kKeyLen);
    wipe(bytes);
    return ok;
  }
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  bool ok = randomBytes(key, kKeyLen) && ::write(fd, key, kKeyLen) == ssize_t(kKeyLen) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) ::unlink(p.c_str());
  return ok;
}

// File names are the SHA-1 of the container name, so any name is safe.
std::filesystem::path fileFor(const std::filesystem::path& folder, const std::string& name) {
  BYTE digest[20];
  Hook()->sha1(reinterpret_cast<const BYTE*>(name.data()), name.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string file;
  for (BYTE b : digest) {
    file += hex[b >> 4];
    file += hex[b & 15];
  }
  return folder / (file + ".key");
}

std::vector<BYTE> aadFor(const std::string& name) {
  std::vector<BYTE> aad(4 + name.size());
  std::memcpy(aad.data(), kSealedMagic, 4);
  if (!name.empty()) std::memcpy(aad.data() + 4, name.data(), name.size());
  return aad;
}

// Opens a sealed file; the container name, when given, must be the one
// the file was sealed for.
std::optional<Container> unseal(const std::vector<BYTE>& file, const BYTE key[kKeyLen], const std::string* name) {
  if (file.size() < 4 + 4 + kIvLen + kTagLen || std::memcmp(file.data(), kSealedMagic, 4) != 0) return std::nullopt;
  Reader r{file, 4};
  std::string sealedFor;
  if (!r.text(sealedFor) || (name && sealedFor != *name) || file.size() - r.pos < kIvLen + kTagLen)
    return std::nullopt;
  const BYTE* iv = file.data() + r.pos;
  const BYTE* tag = iv + kIvLen;
  const BYTE* body = tag + kTagLen;
  const std::size_t n = file.size() - r.pos - kIvLen - kTagLen;
  std::vector<BYTE> plain(n);
  const std::vector<BYTE> aad = aadFor(sealedFor);
  std::optional<Container> c;
  if (Hook()->gcmOpen(key, iv, aad.data(), aad.size(), body, n, plain.data(), tag)) {
    c = parse(plain);
    if (c && c->name != sealedFor) c.reset();
  }
  wipe(plain);
  return c;
}

}  // namespace

Container::~Container() {
  for (KeyContainerKey& k : keys) explicit_bzero(k.privateBlob.data(), k.privateBlob.size());
}

KeyContainerKey* Container::find(DWORD keySpec) {
  for (KeyContainerKey& k : keys)
    if (k.keySpec == keySpec) return &k;
  return nullptr;
}

KeyContainerKey* Container::findRsa(DWORD keySpec) {
  KeyContainerKey* k = find(keySpec);
  return k && ViewBlob(k->privateBlob) ? k : nullptr;
}

std::optional<CngKeyFacts> CngKeyOf(const std::vector<BYTE>& key) {
  const CryptKeyHook* hook = Hook();
  CngKeyFacts facts;
  if (key.empty() || key[0] != 0x30 || !hook || !hook->describeCngKey ||
      !hook->describeCngKey(key.data(), key.size(), &facts))
    return std::nullopt;
  return facts;
}

bool IsHeldKey(const std::vector<BYTE>& key) {
  const std::optional<BlobView> v = ViewBlob(key);
  return v ? v->isPrivate : CngKeyOf(key).has_value();
}

std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}

const CryptKeyHook* Hook() { return g_hook.load(); }

ULONG_PTR NextHandle() {
  static std::atomic<ULONG_PTR> next{0x5000};
  return next.fetch_add(4) + 4;
}

std::string DefaultName() { return "Default Key Container"; }

bool PinMatches(const Container& c, std::string_view given) {
  unsigned diff = given.size() == c.pin.size() ? 0u : 1u;
  for (std::size_t i = 0; i < c.pin.size(); ++i)
    diff |= unsigned(BYTE(c.pin[i]) ^ (i < given.size() ? BYTE(given[i]) : 0));
  return diff == 0;
}

std::optional<Container> Load(const std::string& name, bool machine) {
  if (!Hook()) {
    SetLastError(NTE_PROVIDER_DLL_FAIL);
    return std::nullopt;
  }
  const std::optional<std::filesystem::path> folder = setFolder(machine);
  if (!folder) return std::nullopt;
  std::vector<BYTE> file;
  if (!readFile(fileFor(*folder, name), file)) {
    SetLastError(NTE_BAD_KEYSET);
    return std::nullopt;
  }
  BYTE key[kKeyLen];
  std::optional<Container> c;
  if (sealingKey(*folder, key)) c = unseal(file, key, &name);
  explicit_bzero(key, sizeof key);
  if (!c) SetLastError(NTE_KEYSET_ENTRY_BAD);
  return c;
}

bool Save(const Container& c, bool machine) {
  if (!Hook()) {
    SetLastError(NTE_PROVIDER_DLL_FAIL);
    return false;
  }
  const std::optional<std::filesystem::path> folder = setFolder(machine);
  if (!folder) return false;
  BYTE key[kKeyLen];
  BYTE iv[kIvLen];
  if (!sealingKey(*folder, key) || !randomBytes(iv, kIvLen)) {
    explicit_bzero(key, sizeof key);
    SetLastError(NTE_FAIL);
    return false;
  }
  std::vector<BYTE> plain = serialize(c);
  std::vector<BYTE> file(kSealedMagic, kSealedMagic + 4);
  putBytes(file, c.name.data(), c.name.size());
  file.insert(file.end(), iv, iv + kIvLen);
  const std::size_t tagAt = file.size();
  file.resize(file.size() + kTagLen + plain.size());
  const std::vector<BYTE> aad = aadFor(c.name);
  const bool sealed = Hook()->gcmSeal(key, iv, aad.data(), aad.size(), plain.data(), plain.size(),
                                      file.data() + tagAt + kTagLen, file.data() + tagAt);
  explicit_bzero(key, sizeof key);
  wipe(plain);
  if (!sealed || !writeFile(fileFor(*folder, c.name), file)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

bool Remove(const std::string& name, bool machine) {
  if (!Hook()) {
    SetLastError(NTE_PROVIDER_DLL_FAIL);
    return false;
  }
  const std::optional<std::filesystem::path> folder = setFolder(machine);
  if (!folder) return false;
  if (::unlink(fileFor(*folder, name).c_str()) != 0) {
    SetLastError(NTE_BAD_KEYSET);
    return false;
  }
  return true;
}

std::vector<std::string> Names(bool machine) {
  std::vector<std::string> names;
  const std::optional<std::filesystem::path> folder = Hook() ? setFolder(machine) : std::nullopt;
  if (!folder) return names;
  BYTE key[kKeyLen];
  if (!sealingKey(*folder, key)) return names;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec))
    if (entry.path().extension() == ".key" && entry.path().filename() != "sealing.key") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& p : files) {
    std::vector<BYTE> file;
    if (!readFile(p, file)) continue;
    if (std::optional<Container> c = unseal(file, key, nullptr)) names.push_back(c->name);
  }
  explicit_bzero(key, sizeof key);
  return names;
}

std::optional<BlobView> ViewBlob(const std::vector<BYTE>& blob) {
  if (!RsaKeyBlobIsSound(blob.data(), blob.size())) return std::nullopt;
  const auto u32 = [&](std::size_t at) {
    return DWORD(blob[at]) | DWORD(blob[at + 1]) << 8 | DWORD(blob[at + 2]) << 16 | DWORD(blob[at + 3]) << 24;
  };
  BlobView v;
  v.isPrivate = blob[0] == PRIVATEKEYBLOB;
  v.alg = u32(4);
  v.bitLen = u32(12);
  v.pubExp = u32(16);
  v.modulus = blob.data() + 20;
  return v;
}

std::vector<BYTE> PublicBlobOf(const std::vector<BYTE>& blob) {
  const std::optional<BlobView> v = ViewBlob(blob);
  if (!v) return {};
  std::vector<BYTE> out(blob.begin(), blob.begin() + 20 + v->bitLen / 8);
  out[0] = PUBLICKEYBLOB;
  out[8] = 'R';
  out[9] = 'S';
  out[10] = 'A';
  out[11] = '1';
  return out;
}

DWORD HashLength(ALG_ID alg) {
  switch (alg) {
    case CALG_MD5: return 16;
    case CALG_SHA1: return 20;
    case CALG_SHA_256: return 32;
    case CALG_SHA_384: return 48;
    case CALG_SHA_512: return 64;
    case CALG_SSL3_SHAMD5: return 36;
    default: return 0;
  }
}

}  // namespace win::keys

namespace win {

void SetCryptKeyHook(const CryptKeyHook* hook) { keys::g_hook.store(hook); }

bool RsaKeyBlobIsSound(const BYTE* blob, std::size_t n) {
  if (!blob || n < 20) return false;
  const auto u32 = [&](std::size_t at) {
    return DWORD(blob[at]) | DWORD(blob[at + 1]) << 8 | DWORD(blob[at + 2]) << 16 | DWORD(blob[at + 3]) << 24;
  };
  const bool isPrivate = blob[0] == PRIVATEKEYBLOB && u32(8) == kRsa2Magic;
  const bool isPublic = blob[0] == PUBLICKEYBLOB && u32(8) == kRsa1Magic;
  const DWORD bitLen = u32(12);
  if ((!isPrivate && !isPublic) || bitLen == 0 || bitLen % 8 != 0) return false;
  const std::uint64_t need = isPrivate ? 20 + 2 * std::uint64_t(bitLen / 8) + 5 * std::uint64_t(bitLen / 16)
                                       : 20 + std::uint64_t(bitLen / 8);
  return n >= need;
}

bool PutKeyContainer(const std::string& name, bool machine, const std::vector<KeyContainerKey>& keys,
                     const std::string& pin) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  keys::Container c;
  c.name = name;
  c.pin = pin;
  for (const KeyContainerKey& k : keys) {
    if ((k.keySpec != AT_KEYEXCHANGE && k.keySpec != AT_SIGNATURE) || !keys::IsHeldKey(k.privateBlob) ||
        c.find(k.keySpec)) {
      SetLastError(NTE_BAD_DATA);
      return false;
    }
    c.keys.push_back(k);
  }
  return keys::Save(c, machine);
}

}  // namespace win
