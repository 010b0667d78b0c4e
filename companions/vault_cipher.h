#pragma once
// Authenticated encryption of profile values for INIVAULT.DLL. Each value is
// sealed under the installation's key with its section and key names as
// associated data, so a sealed value cannot be moved to another key.
#include <filesystem>
#include <optional>
#include <string>

namespace companions {

class VaultCipher {
 public:
  // Loads the installation key from `keyFile`, creating a random one (mode
  // 0600, folder 0700) on first use. nullopt when it can be neither read nor made.
  static std::optional<VaultCipher> ForKeyFile(const std::filesystem::path& keyFile);
  VaultCipher() = default;
  VaultCipher(const VaultCipher&) = default;
  VaultCipher& operator=(const VaultCipher&) = default;
  ~VaultCipher();  // wipes the key

  // The sealed form of `plain` (UTF-8) as printable text for an INI value.
  std::string Seal(const std::string& context, const std::string& plain) const;
  // nullopt when `sealed` is not a value sealed under this key and context.
  std::optional<std::string> Open(const std::string& context, const std::string& sealed) const;

 private:
  std::string key_;
};

}  // namespace companions
