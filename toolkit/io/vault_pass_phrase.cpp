#include "toolkit/io/vault_pass_phrase.h"

#include <mutex>

#include "toolkit/core/char_builder.h"

namespace {

constexpr const char* kStartPhrase = "quidrel";

struct PhraseSetting {
  PhraseSetting() {
    phrase.setSecure(true);
    phrase.setString(kStartPhrase);
  }
  std::mutex lock;
  CharBuilder phrase;
};

PhraseSetting& setting() {
  static PhraseSetting s;
  return s;
}

}  // namespace

void defaultVaultPassPhrase(CharBuilder& out) {
  PhraseSetting& s = setting();
  std::lock_guard<std::mutex> guard(s.lock);
  out.setSecure(true);
  out.wipeAndFree();
  out.appendSb(s.phrase);
}

void setDefaultVaultPassPhrase(const char* text) {
  PhraseSetting& s = setting();
  std::lock_guard<std::mutex> guard(s.lock);
  s.phrase.wipeAndFree();
  s.phrase.setString(text ? text : kStartPhrase);
}
