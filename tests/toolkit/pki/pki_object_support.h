#pragma once
// Shared by the PEM, PFX and key store object tests: owning pointers to
// implementation objects, their log, and a PEM object loaded from text.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/pem_impl.h"

namespace pkitest {

struct Release {
  void operator()(ImplBase* p) const { ImplBase::releaseChecked(p); }
};
template <class Impl>
using ImplPtr = std::unique_ptr<Impl, Release>;
using PemPtr = ImplPtr<PemImpl>;

inline std::string lastLog(ImplBase& object) {
  MultiString text;
  object.getLastErrorText(text);
  return text.getUtf8();
}

inline PemPtr pemOf(const std::string& text) {
  PemPtr pem(PemImpl::create());
  MultiString t;
  MultiString pw;
  t.setUtf8N(text.data(), static_cast<std::uint32_t>(text.size()));
  EXPECT_TRUE(pem->LoadPem(t, pw, nullptr)) << lastLog(*pem);
  return pem;
}

}  // namespace pkitest
