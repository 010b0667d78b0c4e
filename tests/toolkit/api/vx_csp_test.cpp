// The public CSP class over the stand-in's providers: the success flag and
// texts pass through, the installed providers and key containers are
// listed, and a missing card reader is reported.
#include "toolkit/api/vx_csp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ncrypt/win_advapi32_crypt.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_string_array.h"
#include "toolkit/api/vx_string_table.h"

// The provider is chosen before any algorithm is read, because the names and indexes checked
// afterwards are those of the chosen provider.
TEST(VxCsp, ChoosesAndReportsAlgorithms) {
  std::unique_ptr<VxCsp> csp(VxCsp::createNew());
  ASSERT_TRUE(csp);
  EXPECT_GT(csp->get_NumEncryptAlgorithms(), 0);
  ASSERT_TRUE(csp->SetProviderMicrosoftRsaAes());
  EXPECT_STREQ(csp->providerName(), "Microsoft Enhanced RSA and AES Cryptographic Provider");
  EXPECT_STREQ(csp->encryptAlgorithm(), "AES 256");
  EXPECT_STREQ(csp->hashAlgorithm(), "SHA-256");
  // The name matches despite its case and the space. The return value is the hash length in bits:
  // 20 bytes for SHA-1 make 160.
  EXPECT_EQ(csp->SetHashAlgorithm("sha 1"), 160);
  EXPECT_STREQ(csp->hashAlgorithm(), "SHA-1");
  VxString name;
  ASSERT_TRUE(csp->NthHashAlgorithmName(2, name));
  EXPECT_STREQ(name.GetString(), "SHA-256");
  // Index 2 was the last valid one, so 3 tests the first index past the end.
  EXPECT_FALSE(csp->NthHashAlgorithmName(3, name));
  EXPECT_FALSE(csp->get_LastMethodSuccess());
  EXPECT_EQ(csp->NthEncryptionNumBits(5), 256);
  // Spaces around the name are ignored. Three DES keys of 56 bits make 168.
  EXPECT_TRUE(csp->HasEncryptAlgorithm(" 3DES ", 168));
  EXPECT_FALSE(csp->HasHashAlgorithm("SHA-512", 512));
}

TEST(VxCsp, SmartcardCertificateWithoutAReaderFails) {
  std::unique_ptr<VxCsp> csp(VxCsp::createNew());
  std::unique_ptr<VxCert> cert(VxCert::createNew());
  ASSERT_TRUE(csp && cert);
  csp->put_ProviderName("Microsoft Base Smart Card Crypto Provider");
  EXPECT_FALSE(csp->LoadSmartcardCert(*cert));
  EXPECT_FALSE(csp->get_LastMethodSuccess());
  const std::string log = csp->lastErrorText();
  // The system's error code must reach the log, so that a missing reader can be told from other
  // failures.
  EXPECT_NE(log.find("0x8010002e"), std::string::npos) << log;
}

TEST(VxCsp, ListsProvidersAndKeyContainers) {
  std::unique_ptr<VxCsp> csp(VxCsp::createNew());
  std::unique_ptr<VxStringTable> providers(VxStringTable::createNew());
  ASSERT_TRUE(csp && providers);
  ASSERT_TRUE(csp->GetProviders(providers.get()));
  bool enhanced = false;
  // The whole list is searched, as no order is assumed; |= keeps an earlier hit.
  for (std::int32_t i = 0; i < providers->get_Count(); ++i)
    enhanced |= std::string(providers->stringAt(i)) == "Microsoft Enhanced Cryptographic Provider v1.0";
  EXPECT_TRUE(enhanced);
  EXPECT_FALSE(csp->GetProviders(nullptr));

  // The comma matters: a list joined and split again at commas would break this name in two, and
  // the search would miss it.
  const char* const name = "vx-csp list, with a comma";
  ASSERT_TRUE(win::PutKeyContainer(name, false, {}, ""));
  std::unique_ptr<VxStringArray> containers(csp->GetKeyContainerNames());
  ASSERT_TRUE(containers);
  bool found = false;
  for (std::int32_t i = 0; i < containers->get_Count(); ++i) found |= std::string(containers->getString(i)) == name;
  EXPECT_TRUE(found);
  // Both counts are read after the container was added, so they must agree.
  EXPECT_EQ(containers->get_Count(), csp->get_NumKeyContainers());
}
