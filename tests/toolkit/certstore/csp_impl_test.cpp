// The CSP object over the stand-in's providers: default choices, the
// settings text, algorithm names as users write them, and a card reader
// that is not there.
#include "toolkit/certstore/csp_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/multi_string.h"
#include "tests/toolkit/core/recording_log.h"

namespace {

// Owns the reference that create() hands out and gives it back through releaseChecked at the end
// of the scope, so an ASSERT that leaves a test early still releases the object. Each test, and
// each row in the looping tests, builds its own, so no provider or algorithm choice carries over.
// Pass csp.p to the helpers instead of copying the struct, since a copy would release the same
// object a second time.
struct CspRef {
  CspImpl* p = CspImpl::create();
  ~CspRef() { ImplBase::releaseChecked(p); }
  CspImpl* operator->() const { return p; }
};

// Takes the getter as a member pointer, so one helper reads any property that is written into a
// CharBuilder. The builder is new on each call, so the result holds this property's text alone.
std::string text(void (CspImpl::*get)(CharBuilder&), CspImpl* csp) {
  CharBuilder out;
  (csp->*get)(out);
  return out.getString();
}

// Read it straight after the call under test, and copy the result when several checks need the
// same log.
std::string lastError(CspImpl* csp) {
  MultiString out;
  csp->getLastErrorText(out);
  return out.getUtf8();
}

// The RSA providers that list AES 256 (the Base provider lists neither AES
// nor triple DES).
constexpr const char* kProviders[] = {"Microsoft Strong Cryptographic Provider",
                                      "Microsoft Enhanced Cryptographic Provider v1.0",
                                      "Microsoft Enhanced RSA and AES Cryptographic Provider"};

TEST(CspImpl, NewObjectCountsTheEnhancedProvidersAlgorithms) {
  CspRef csp;
  ASSERT_TRUE(csp.p);
  EXPECT_EQ(text(&CspImpl::get_ProviderName, csp.p), "Microsoft Enhanced Cryptographic Provider v1.0");
  // The counts are read with no Intialize() before them, so a new object must already know its
  // provider's algorithms.
  EXPECT_EQ(csp->get_NumEncryptAlgorithms(), 6);
  EXPECT_EQ(csp->get_NumHashAlgorithms(), 3);
  EXPECT_EQ(csp->get_NumSignatureAlgorithms(), 1);
  EXPECT_EQ(csp->get_NumKeyExchangeAlgorithms(), 1);
  EXPECT_EQ(csp->get_ProviderType(), 1);
}

TEST(CspImpl, DefaultsAreAes256AndSha256OnEveryRsaProvider) {
  for (const char* provider : kProviders) {
    SCOPED_TRACE(provider);
    CspRef csp;
    // The provider is set before Intialize(), so the defaults checked below are the ones picked
    // for this provider and not for the one a new object starts with.
    ASSERT_TRUE(csp->put_ProviderName(provider));
    ASSERT_TRUE(csp->Intialize());
    EXPECT_EQ(text(&CspImpl::get_EncryptAlgorithm, csp.p), "AES 256");
    EXPECT_EQ(csp->get_EncryptNumBits(), 256);
    EXPECT_EQ(text(&CspImpl::get_HashAlgorithm, csp.p), "SHA-256");
    EXPECT_EQ(csp->get_HashNumBits(), 256);
    EXPECT_EQ(csp->get_HashAlgorithmID(), 0x800C);
  }
}

TEST(CspImpl, BaseProviderDefaultsToItsFirstCipher) {
  CspRef csp;
  ASSERT_TRUE(csp->put_ProviderName("Microsoft Base Cryptographic Provider v1.0"));
  ASSERT_TRUE(csp->Intialize());
  // Only the cipher falls back to what the provider lists; the hash default is the same SHA-256 as
  // on the other providers.
  EXPECT_EQ(text(&CspImpl::get_EncryptAlgorithm, csp.p), "RC2");
  EXPECT_EQ(csp->get_EncryptNumBits(), 40);
  EXPECT_EQ(text(&CspImpl::get_HashAlgorithm, csp.p), "SHA-256");
}

TEST(CspImpl, ChoicesMadeByNameSurviveInitialize) {
  CspRef csp;
  // Names are matched without regard to case or outer spaces, and the return value is the strength
  // in bits. Both choices differ from the defaults AES 256 and SHA-256, so an Intialize() that
  // overwrote them would show below.
  EXPECT_EQ(csp->SetEncryptAlgorithm(" rc4 "), 128);
  EXPECT_EQ(csp->SetHashAlgorithm("md5"), 128);
  ASSERT_TRUE(csp->Intialize());
  EXPECT_EQ(text(&CspImpl::get_EncryptAlgorithm, csp.p), "RC4");
  EXPECT_EQ(text(&CspImpl::get_HashAlgorithm, csp.p), "MD5");
}

TEST(CspImpl, SingleDesLogsAWarning) {
  CspRef csp;
  EXPECT_EQ(csp->SetEncryptAlgorithm("DES"), 56);
  EXPECT_NE(lastError(csp.p).find("Warning"), std::string::npos);
  // A second choice on the same object shows that the warning belongs to DES alone and that the
  // text of the earlier call is gone.
  EXPECT_EQ(csp->SetEncryptAlgorithm("AES 128"), 128);
  EXPECT_EQ(lastError(csp.p).find("Warning"), std::string::npos);
}

TEST(CspImpl, UnknownEncryptionNameKeepsTheChoice) {
  CspRef csp;
  ASSERT_TRUE(csp->Intialize());
  // Zero means that nothing matched. The earlier choice then has to stay usable, for the cipher
  // and for the hash alike.
  EXPECT_EQ(csp->SetEncryptAlgorithm("Twofish"), 0);
  EXPECT_EQ(text(&CspImpl::get_EncryptAlgorithm, csp.p), "AES 256");
  EXPECT_EQ(csp->SetHashAlgorithm("SHA-512"), 0);
  EXPECT_EQ(text(&CspImpl::get_HashAlgorithm, csp.p), "SHA-256");
}

TEST(CspImpl, HashNamesAreNormalised) {
  // Case, spaces and hyphens do not count, so "s-h-a-1" selects SHA-1. What remains must match a
  // whole name: "sha-2" is too short and "sha-256x" too long, so both return 0.
  const struct {
    const char* requested;
    int bits;
    const char* chosen;
  } rows[] = {
      {"sha-256", 256, "SHA-256"}, {"SHA 256", 256, "SHA-256"}, {" sha256 ", 256, "SHA-256"},
      {"s-h-a-1", 160, "SHA-1"},   {"Md 5", 128, "MD5"},        {"sha-2", 0, "SHA-256"},
      {"", 0, "SHA-256"},          {"sha-256x", 0, "SHA-256"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.requested);
    // A new object for each row makes SHA-256 in the failing rows the untouched default, not a
    // choice left by the row before.
    CspRef csp;
    ASSERT_TRUE(csp->Intialize());
    EXPECT_EQ(csp->SetHashAlgorithm(row.requested), row.bits);
    EXPECT_EQ(text(&CspImpl::get_HashAlgorithm, csp.p), row.chosen);
    EXPECT_NE(lastError(csp.p).find(row.bits ? "Found match!" : "numBits: 0"), std::string::npos);
  }
}

TEST(CspImpl, SameProviderTwiceDoesNotAcquireAgain) {
  CspRef csp;
  // The object starts on the Enhanced provider, so this first call is a real change; the repeated
  // call below is the one that must skip the acquire.
  ASSERT_TRUE(csp->SetProviderMicrosoftBase());
  EXPECT_EQ(text(&CspImpl::get_ProviderName, csp.p), "Microsoft Base Cryptographic Provider v1.0");
  ASSERT_TRUE(csp->SetProviderMicrosoftBase());
  const std::string log = lastError(csp.p);
  EXPECT_NE(log.find("Provider name did not change."), std::string::npos);
  EXPECT_EQ(log.find("acquireCSP"), std::string::npos);
  EXPECT_FALSE(csp->put_ProviderName(""));
  EXPECT_NE(lastError(csp.p).find("Empty provider name"), std::string::npos);
}

TEST(CspImpl, SettingsTextRoundTrips) {
  CspRef a;
  ASSERT_TRUE(a->SetProviderMicrosoftStrong());
  a->put_KeyContainerName("backup keys");
  ASSERT_EQ(a->SetEncryptAlgorithm("3DES"), 168);
  ASSERT_EQ(a->SetHashAlgorithm("SHA-1"), 160);
  CharBuilder saved;
  a->serializeSettings(saved);
  // Nine fields split by commas: provider, container, four algorithm counts, cipher, hash and a
  // closing number. The counts 6,3,1,1 are the values the getters return in the first test.
  EXPECT_STREQ(saved.getString(), "Microsoft Strong Cryptographic Provider,backup keys,6,3,1,1,3DES,SHA-1,3");

  CspRef b;
  ASSERT_TRUE(b->setFromSerialized(saved.getString()));
  EXPECT_EQ(text(&CspImpl::get_ProviderName, b.p), "Microsoft Strong Cryptographic Provider");
  EXPECT_EQ(text(&CspImpl::get_KeyContainerName, b.p), "backup keys");
  EXPECT_EQ(text(&CspImpl::get_EncryptAlgorithm, b.p), "3DES");
  EXPECT_EQ(text(&CspImpl::get_HashAlgorithm, b.p), "SHA-1");
  CharBuilder again;
  b->serializeSettings(again);
  // Comparing the whole text also covers the fields that no getter above has read.
  EXPECT_STREQ(again.getString(), saved.getString());

  // A container name with commas comes back whole.
  CspRef d;
  // Two commas in the name would push the later fields two places along if the text were simply
  // split, so the cipher and a count are compared as well as the name.
  d->put_KeyContainerName("keys, 2026, old");
  CharBuilder withCommas;
  d->serializeSettings(withCommas);
  CspRef e;
  ASSERT_TRUE(e->setFromSerialized(withCommas.getString()));
  EXPECT_EQ(text(&CspImpl::get_KeyContainerName, e.p), "keys, 2026, old");
  EXPECT_EQ(text(&CspImpl::get_EncryptAlgorithm, e.p), text(&CspImpl::get_EncryptAlgorithm, d.p));
  EXPECT_EQ(e->get_NumHashAlgorithms(), d->get_NumHashAlgorithms());

  // "*" leaves the provider's defaults.
  CspRef c;
  ASSERT_TRUE(c->Intialize());
  ASSERT_TRUE(c->setFromSerialized("Microsoft Strong Cryptographic Provider,k,6,3,1,1,*,*,3"));
  EXPECT_EQ(text(&CspImpl::get_EncryptAlgorithm, c.p), "AES 256");
  EXPECT_EQ(text(&CspImpl::get_HashAlgorithm, c.p), "SHA-256");
}

TEST(CspImpl, ShortSettingsTextsFailWithTheirField) {
  // The number after "failed=" is how many fields were present: "provider,k,6,3,1" has five, the
  // empty text none. Eight fields, with only the last one absent, give the update message instead.
  const struct {
    const char* text;
    const char* line;
  } rows[] = {
      {"Microsoft Strong Cryptographic Provider,k,6,3,1,1,3DES,SHA-1",
       "Need to update to the latest version of the VexmoorCert.dll."},
      {"Microsoft Strong Cryptographic Provider,k,6,3,1", "failed=5"},
      {"Microsoft Strong Cryptographic Provider,k", "failed=2"},
      {"", "failed=0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    CspRef csp;
    RecordingLog log;
    EXPECT_FALSE(csp->setFromSerialized(row.text, log));
    EXPECT_NE(log.lines.find(row.line), std::string::npos) << log.lines;
    // Three rows name the Strong provider, yet the object keeps its own: a text that fails to load
    // must not change the provider.
    EXPECT_EQ(text(&CspImpl::get_ProviderName, csp.p), "Microsoft Enhanced Cryptographic Provider v1.0");
  }
}

TEST(CspImpl, SettingsMapToToolkitAlgorithmIds) {
  // AES 128 and AES 256 share id 2, and DES and 3DES share id 7, so the id means little without
  // the key bits. Here DES counts 64 and 3DES 192, parity bits included (8 and 24 bytes), while
  // SetEncryptAlgorithm returns 56 and 168.
  const struct {
    const char* cipher;
    const char* hash;
    int cipherId;
    int keyBits;
    int hashId;
  } rows[] = {
      {"AES 256", "SHA-256", 2, 256, 7}, {"AES 128", "SHA-1", 2, 128, 1}, {"3DES", "MD5", 7, 192, 5},
      {"DES", "SHA-1", 7, 64, 1},        {"RC2", "MD5", 8, 128, 5},       {"RC4", "SHA-256", 9, 128, 7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cipher);
    CspRef csp;
    ASSERT_NE(csp->SetEncryptAlgorithm(row.cipher), 0);
    ASSERT_NE(csp->SetHashAlgorithm(row.hash), 0);
    CspSettings settings;
    // No row expects -1, so an output that getCspSettings leaves unwritten fails the comparison.
    int cipherId = -1, keyBits = -1, hashId = -1;
    RecordingLog log;
    csp->getCspSettings(settings, cipherId, keyBits, hashId, log);
    EXPECT_EQ(cipherId, row.cipherId);
    EXPECT_EQ(keyBits, row.keyBits);
    EXPECT_EQ(hashId, row.hashId);
    EXPECT_STREQ(settings.encryptName.getString(), row.cipher);
    EXPECT_EQ(settings.providerType, 1);
    CspSettings copy;
    copy.copyFrom(settings);
    EXPECT_STREQ(copy.hashName.getString(), row.hash);
    EXPECT_FALSE(copy.isCryptoProGost());
  }
}

TEST(CspImpl, SmartcardCertificateFailsWithoutAReader) {
  CspRef csp;
  CertImpl* cert = CertImpl::create();
  ASSERT_TRUE(cert);
  // Choosing the provider already fails without a reader. LoadSmartcardCert must then fail too,
  // and the log read below is the one from that second call.
  EXPECT_FALSE(csp->put_ProviderName("Microsoft Base Smart Card Crypto Provider"));
  EXPECT_FALSE(csp->LoadSmartcardCert(cert));
  const std::string log = lastError(csp.p);
  EXPECT_NE(log.find("Failed to acquire CSP (1)"), std::string::npos) << log;
  EXPECT_NE(log.find("0x8010002e"), std::string::npos) << log;
  // No algorithms of the earlier provider may remain listed after the failed acquire.
  EXPECT_EQ(csp->get_NumEncryptAlgorithms(), 0);
  // The certificate is still ours after the failed load, and CspRef releases only the CSP object.
  ImplBase::releaseChecked(cert);
}

}  // namespace
