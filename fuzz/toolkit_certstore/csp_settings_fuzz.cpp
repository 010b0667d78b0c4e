// The CSP object's settings text on any input: a text that restores writes
// a nine-field text back, and that text restores a fresh object to the
// same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/certstore/csp_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CspImpl* first = CspImpl::create();
  CspImpl* second = CspImpl::create();
  if (first && second) {
    NullLog quiet;
    if (first->setFromSerialized(text.c_str(), quiet)) {
      CharBuilder saved;
      first->serializeSettings(saved);
      if (!saved.endsWith(",3")) std::abort();
      if (!second->setFromSerialized(saved.getString(), quiet)) std::abort();
      CharBuilder again;
      second->serializeSettings(again);
      if (!again.equals(saved.getString())) std::abort();
    }
  }
  ImplBase::releaseChecked(first);
  ImplBase::releaseChecked(second);
  return 0;
}
