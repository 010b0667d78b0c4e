// PKITS paths through the certificate set's chain building with its checks
// on: the set holds the path's certificates, the trust anchor comes from
// the trusted roots, and the chain holds exactly when PKITS says it is
// valid.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_root.h"
#include "tests/toolkit/pki/pkits_paths.h"
#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/certstore/chain_builder.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

namespace {

ByteBuffer pkits(const std::string& name) {
  const std::string der = ks::test::ReadFile(x509test::pkitsDir() / (name + ".crt"));
  ByteBuffer b;
  b.append(der.data(), static_cast<std::uint32_t>(der.size()));
  return b;
}

std::string text(LogSink& log) {
  CharBuilder out;
  log.getText(out);
  return out.getString() ? out.getString() : "";
}

}  // namespace

TEST(PkitsBuild, ChainsHoldAsPkitsSays) {
  ObjectArray anchor;
  anchor.append(new ByteBuffer(pkits("TrustAnchorRootCertificate")));
  NullLog quiet;
  ASSERT_TRUE(trustedRootsReplaceAll(anchor, false, quiet));
  anchor.deleteAll();
  setImplicitTrustSelfSigned(false);
  for (const PkitsPath& p : pkitsPaths()) {
    SysCerts* set = SysCerts::create();
    set->incRef();
    for (const char* name : p.path) ASSERT_TRUE(set->addCertDer(pkits(name), quiet)) << p.test << " " << name;
    Certificate* leaf = set->certAt(0, quiet);
    ASSERT_NE(leaf, nullptr) << p.test;
    ObjectArray chain;
    bool reachedRoot = false;
    VexmoorLog log;
    const bool built = buildCertChain(*set, leaf, true, false, chain, reachedRoot, log);
    EXPECT_EQ(built && reachedRoot, p.valid) << p.test << "\n" << text(log);
    if (p.valid) {
      EXPECT_EQ(chain.size(), static_cast<std::int32_t>(p.path.size() + 1)) << p.test;
    }
    chain.deleteAll();
    set->decRef();
  }
  trustedRootsClear();
}
