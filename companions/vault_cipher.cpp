/*
 * Seals strings with XChaCha20-Poly1305 under a key kept in a file, and opens them again.
 * ForKeyFile starts libsodium, then reads the key or creates it, and gives no cipher when neither
 * works. Seal and Open need the same context string, which is authenticated but not stored in the
 * result. Sealed text is the prefix followed by the nonce, the ciphertext and its tag in hex.
 */
#include "companions/vault_cipher.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace companions {
namespace {

constexpr std::string_view kPrefix = "enc1:";
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;

std::optional<std::string> ReadKey(const std::filesystem::path& file) {
  // A FIFO or device at the name is never waited for nor taken as a key.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string key(kKeyBytes, '\0');
  const ssize_t got = ::read(fd, key.data(), key.size());
  ::close(fd);
  // A file that is too short is refused and not replaced: CreateKey finds the name taken, reads
  // the same file again and fails as well.
  if (got != static_cast<ssize_t>(key.size())) return std::nullopt;
  return key;
}

// Writes a fresh key beside the target and links it into place, so two
// processes starting at once end up with one key.
std::optional<std::string> CreateKey(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0700);
  std::string key(kKeyBytes, '\0');
  randombytes_buf(key.data(), key.size());
  // Made in the key's own folder because a hard link cannot cross file systems.
  std::string temp = file.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, 0600);
  // Synced before the link, so the final name does not appear before the key's bytes are on disk.
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // Unlike a rename, link fails when the name exists, so a key that is already in use is not
  // overwritten.
  const bool linked = written && ::link(temp.c_str(), file.c_str()) == 0;
  // Saved now, since the unlink below may change errno.
  const int linkErr = errno;
  ::unlink(temp.c_str());
  sodium_memzero(key.data(), key.size());
  if (!linked && !(written && linkErr == EEXIST)) return std::nullopt;
  // Read back from the file because the process that lost the race (EEXIST) must use the winner's
  // key, not its own.
  return ReadKey(file);
}

std::string ToHex(const unsigned char* p, size_t n) {
  // sodium_bin2hex also writes a NUL, hence the extra place that is dropped again below.
  std::string hex(n * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), p, n);
  hex.pop_back();
  return hex;
}

}  // namespace

VaultCipher::~VaultCipher() { sodium_memzero(key_.data(), key_.size()); }

std::optional<VaultCipher> VaultCipher::ForKeyFile(const std::filesystem::path& keyFile) {
  if (sodium_init() < 0) return std::nullopt;
  auto key = ReadKey(keyFile);
  if (!key) key = CreateKey(keyFile);
  if (!key) return std::nullopt;
  VaultCipher cipher;
  cipher.key_ = std::move(*key);
  return cipher;
}

std::string VaultCipher::Seal(const std::string& context, const std::string& plain) const {
  unsigned char nonce[kNonceBytes];
  // A new nonce for each call, since reusing one under the same key would break the encryption.
  // Sealing the same value twice therefore gives different texts.
  randombytes_buf(nonce, sizeof nonce);
  std::string sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long sealedLen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(sealed.data()), &sealedLen, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), reinterpret_cast<const unsigned char*>(context.data()), context.size(), nullptr, nonce,
      reinterpret_cast<const unsigned char*>(key_.data()));
  // Five bytes of plain text make 24 + 5 + 16 = 45 bytes, so 90 hex digits after the
  // five-character prefix.
  return std::string(kPrefix) + ToHex(nonce, sizeof nonce) +
         ToHex(reinterpret_cast<const unsigned char*>(sealed.data()), sealedLen);
}

std::optional<std::string> VaultCipher::Open(const std::string& context, const std::string& sealed) const {
  if (sealed.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  const std::string_view hex = std::string_view(sealed).substr(kPrefix.size());
  std::string bytes(hex.size() / 2, '\0');
  size_t len = 0;
  // With no end pointer, decoding fails unless the whole text is hex. The length check must stay
  // ahead of the subtraction below, which would wrap around for shorter input.
  if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                     &len, nullptr) != 0 ||
      len < kNonceBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
    return std::nullopt;
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string plain(len - kNonceBytes - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long plainLen = 0;
  // Fails when the key, the context or any stored byte differs, and then no plain text is handed
  // out.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &plainLen, nullptr, nonce + kNonceBytes,
          len - kNonceBytes, reinterpret_cast<const unsigned char*>(context.data()), context.size(), nonce,
          reinterpret_cast<const unsigned char*>(key_.data())) != 0) {
    return std::nullopt;
  }
  plain.resize(plainLen);
  return plain;
}

}  // namespace companions
