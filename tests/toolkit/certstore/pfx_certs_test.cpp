// The PFX object's loads and what it hands out: certificates that find
// their issuers in everything the object loaded, keys equal to what
// openssl extracts, and the failures of bad indexes, passwords and PEM
// without a key.
#include "toolkit/certstore/pfx_certs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/toolkit/certstore/chain_fixtures.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/chain_builder.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pfx_impl.h"
#include "toolkit/pubkey/private_key_impl.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"

using chaintest::bytesOf;
using chaintest::chainFile;
using chaintest::derOf;
using chaintest::logText;
using chaintest::Released;
using chaintest::Text;

namespace {

std::string certDer(CertImpl* cert) { return cert ? derOf(cert->getCertificate()) : std::string(); }

// The DERs of the chain built from cert over its own set.
std::vector<std::string> chainOf(CertImpl& cert) {
  ObjectArray chain;
  chain.ownsElements = 1;
  bool reached = false;
  NullLog quiet;
  buildCertChain(*cert.getSysCerts(), cert.getCertificate(), true, true, chain, reached, quiet);
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < chain.size(); ++i) out.push_back(derOf(CertHolder::certAt(chain, i, quiet)));
  return out;
}

class PfxCerts : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_CHAIN_FIXTURES(); }
};

}  // namespace

TEST_F(PfxCerts, LoadsEveryWayAlike) {
  const std::string pfx = chainFile("chain.pfx");
  const std::string path = certstoretest::writeDriveFile("chain.pfx", pfx);
  struct Case {
    const char* name;
    std::function<bool(PfxImpl&, MultiString&)> load;
  };
  const Case cases[] = {
      {"bytes", [&](PfxImpl& p, MultiString& pw) {
         ByteBuffer b = bytesOf(pfx);
         return p.LoadPfxBytes(b, pw);
       }},
      {"file", [&](PfxImpl& p, MultiString& pw) {
         Text m(path);
         return p.LoadPfxFile(m, pw);
       }},
      {"base64 in lines", [&](PfxImpl& p, MultiString& pw) {
         Text text(chainFile("chain.pfx.b64"));
         Text enc("base64");
         return p.LoadPfxEncoded(text, enc, pw);
       }},
      {"hex", [&](PfxImpl& p, MultiString& pw) {
         Text text(chainFile("chain.pfx.hex"));
         Text enc("hex");
         return p.LoadPfxEncoded(text, enc, pw);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Released<PfxImpl> obj{PfxImpl::create()};
    Text wrong("not the password");
    EXPECT_FALSE(c.load(*obj.p, wrong));
    EXPECT_NE(logText(*obj.p).find("Failed."), std::string::npos);
    Text password(chaintest::kPfxPassword);
    ASSERT_TRUE(c.load(*obj.p, password)) << logText(*obj.p);
    EXPECT_EQ(obj->numCerts(), 3);
    EXPECT_EQ(obj->numPrivateKeys(), 1);
    std::vector<std::string> ders;
    for (int i = 0; i < 3; ++i) {
      Released<CertImpl> cert{pfxGetCertPublic(*obj.p, i)};
      ASSERT_NE(cert.p, nullptr);
      ders.push_back(certDer(cert.p));
    }
    std::sort(ders.begin(), ders.end());
    std::vector<std::string> expected = {chainFile("leaf.der"), chainFile("inter.der"), chainFile("root.der")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ders, expected);
    // The password is kept, enciphered, for what takes the container over.
    MultiString kept;
    NullLog quiet;
    ASSERT_TRUE(obj->getPassword(kept, quiet));
    EXPECT_STREQ(kept.getUtf8(), chaintest::kPfxPassword);
  }
}

TEST_F(PfxCerts, IndexesOutOfRange) {
  Released<PfxImpl> obj{PfxImpl::create()};
  ByteBuffer b = bytesOf(chainFile("chain.pfx"));
  Text password(chaintest::kPfxPassword);
  ASSERT_TRUE(obj->LoadPfxBytes(b, password));
  for (int index : {3, -1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(pfxGetCertPublic(*obj.p, index), nullptr);
    const std::string log = logText(*obj.p);
    EXPECT_NE(log.find("index: " + std::to_string(index)), std::string::npos) << log;
    EXPECT_NE(log.find("Failed."), std::string::npos);
  }
  EXPECT_EQ(obj->GetPrivateKey(1), nullptr);
  EXPECT_NE(logText(*obj.p).find("Failed."), std::string::npos);
}

TEST_F(PfxCerts, KeyEqualsWhatOpensslExtracts) {
  Released<PfxImpl> obj{PfxImpl::create()};
  ByteBuffer b = bytesOf(chainFile("chain.pfx"));
  Text password(chaintest::kPfxPassword);
  ASSERT_TRUE(obj->LoadPfxBytes(b, password));
  Released<PrivateKeyImpl> key{obj->GetPrivateKey(0)};
  ASSERT_NE(key.p, nullptr);
  ByteBuffer der;
  NullLog quiet;
  ASSERT_TRUE(key->getPkcs1Der(der, quiet));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(der.getData()), der.getSize()), chainFile("leaf.sec1.der"));
  // An independent copy: the PFX object may go.
  obj.p->decRef();
  obj.p = nullptr;
  ByteBuffer again;
  EXPECT_TRUE(key->getPkcs1Der(again, quiet));
  EXPECT_TRUE(again.equals(der));
}

TEST_F(PfxCerts, IssuersOfEarlierLoadsStayFindable) {
  Released<PfxImpl> obj{PfxImpl::create()};
  Text password(chaintest::kPfxPassword);
  ByteBuffer first = bytesOf(chainFile("chain.pfx"));
  ASSERT_TRUE(obj->LoadPfxBytes(first, password));
  Released<CertImpl> fromFirst{nullptr};
  for (int i = 0; i < 3 && !fromFirst.p; ++i) {
    CertImpl* c = pfxGetCertPublic(*obj.p, i);
    if (certDer(c) == chainFile("leaf.der"))
      fromFirst.p = c;
    else if (c)
      c->decRef();
  }
  ASSERT_NE(fromFirst.p, nullptr);
  const std::vector<std::string> full = {chainFile("leaf.der"), chainFile("inter.der"), chainFile("root.der")};
  EXPECT_EQ(chainOf(*fromFirst.p), full);

  ByteBuffer second = bytesOf(chainFile("expired.pfx"));
  ASSERT_TRUE(obj->LoadPfxBytes(second, password)) << logText(*obj.p);
  EXPECT_EQ(obj->numCerts(), 1);
  Released<CertImpl> expired{pfxGetCertPublic(*obj.p, 0)};
  ASSERT_NE(expired.p, nullptr);
  EXPECT_EQ(certDer(expired.p), chainFile("expired.der"));
  EXPECT_EQ(chainOf(*expired.p), (std::vector<std::string>{chainFile("expired.der"), chainFile("inter.der"),
                                                            chainFile("root.der")}));
  // The certificate handed out before stays valid after the object goes.
  obj.p->decRef();
  obj.p = nullptr;
  EXPECT_EQ(chainOf(*fromFirst.p), full);
}

TEST_F(PfxCerts, LoadsPemWithAKeyOnly) {
  struct Case {
    const char* name;
    std::string pem;
    bool ok;
    const char* logged;
  };
  const Case cases[] = {
      {"certificates alone", chainFile("leaf.pem") + chainFile("cas.pem"), false,
       "At least one private key must be present in the PEM to convert to PKCS12/PFX"},
      {"key and chain", chainFile("leaf.nocerts.pem") + chainFile("leaf.pem") + chainFile("cas.pem"), true,
       "Success."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Released<PfxImpl> obj{PfxImpl::create()};
    Text text(c.pem);
    Text none("");
    EXPECT_EQ(obj->LoadPem(text, none), c.ok);
    EXPECT_NE(logText(*obj.p).find(c.logged), std::string::npos) << logText(*obj.p);
    if (c.ok) {
      EXPECT_EQ(obj->numPrivateKeys(), 1);
      EXPECT_EQ(obj->numCerts(), 3);
    }
  }
}
