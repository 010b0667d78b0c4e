// A Windows certificate's private key: linking a key container, every way
// of acquiring the key, and exports that Windows allows or refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/ncrypt/win_ncrypt.h"
#include "toolkit/wincrypt/ms_certificate.h"
#include "toolkit/wincrypt/ms_csp.h"
#include "tests/toolkit/wincrypt/key_fixtures.h"
#include "tests/toolkit/core/recording_log.h"

namespace {

// cert.der belongs to the 1024-bit key.
std::unique_ptr<MsCertificate> certificate(RecordingLog& log) {
  const std::vector<BYTE> der = keyFixture("cert.der");
  return std::unique_ptr<MsCertificate>(msCert_createFromDer(der.data(), std::uint32_t(der.size()), nullptr, log));
}

KeyContainerInfo containerInfo(const char* name, bool machine = false) {
  KeyContainerInfo info;
  info.containerName.append(name);
  info.providerName.append("Microsoft Enhanced Cryptographic Provider v1.0");
  info.machineKeyset = machine;
  return info;
}

void putContainer(const char* name, bool exportable, const char* pin) {
  win::KeyContainerKey k;
  k.privateBlob = keyFixture("rsa1024.blob");
  k.exportable = exportable;
  ASSERT_TRUE(win::PutKeyContainer(name, false, {k}, pin));
}

void removeContainer(const char* name) {
  HCRYPTPROV prov = 0;
  ASSERT_TRUE(CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET));
}

TEST(MsCertificateKey, LinkThenReadTheContainer) {
  RecordingLog log;
  std::unique_ptr<MsCertificate> cert = certificate(log);
  ASSERT_TRUE(cert) << log.lines;
  CharBuilder name("stale");
  EXPECT_FALSE(cert->keyContainerName(name, log));
  EXPECT_EQ(name.getSize(), 0u);
  EXPECT_FALSE(cert->hasKeyContainer(log));

  std::unique_ptr<MsCertificate> linked = certificate(log);
  KeyContainerInfo info = containerInfo("mscert-key linked", true);
  info.keyExchange = false;
  ASSERT_TRUE(linked->linkPrivateKey(info, log)) << log.lines;
  ASSERT_TRUE(linked->linkPrivateKey(containerInfo("mscert-key linked again", true), log));
  EXPECT_TRUE(linked->keyContainerName(name, log));
  EXPECT_STREQ(name.getString(), "mscert-key linked again");
  CharBuilder provider;
  EXPECT_TRUE(linked->cspName(provider, log));
  EXPECT_STREQ(provider.getString(), "Microsoft Enhanced Cryptographic Provider v1.0");
  bool machine = false, silent = true;
  EXPECT_TRUE(linked->machineKeyset(machine, log));
  EXPECT_TRUE(machine);
  EXPECT_TRUE(linked->isSilent(silent, log));
  EXPECT_FALSE(silent);
  CharBuilder any;
  EXPECT_TRUE(getKeyContainerName(linked->getCertContext(), any, log));
  EXPECT_STREQ(any.getString(), "mscert-key linked again");
  RecordingLog described(true);
  linked->logKeyProvider(described);
  EXPECT_NE(described.lines.find("keyContainer=mscert-key linked again|providerType=0x1|keyset=machine|silent=no|"
                                 "keyUsage=key exchange|"),
            std::string::npos)
      << described.lines;

  std::unique_ptr<MsCertificate> empty(MsCertificate::create());
  RecordingLog none;
  EXPECT_FALSE(empty->linkPrivateKey(info, none));
  EXPECT_EQ(none.lines, "error:No certificate context exists.|");
}

TEST(MsCertificateKey, AcquirersHandOutTheirOwnKindOnly) {
  putContainer("mscert-key kinds", true, "");
  RecordingLog log;
  std::unique_ptr<MsCertificate> cert = certificate(log);
  ASSERT_TRUE(cert->linkPrivateKey(containerInfo("mscert-key kinds"), log));
  EXPECT_TRUE(cert->msHasPrivateKey(true, log)) << log.lines;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE probe = 0;
  DWORD spec = 0;
  bool needsUi = true;
  ASSERT_TRUE(cert->acquirePrivateKey(probe, spec, needsUi, log));
  EXPECT_FALSE(needsUi);
  EXPECT_EQ(spec, CERT_NCRYPT_KEY_SPEC);  // ncrypt.dll loads, so CNG is preferred

  DWORD capiSpec = 0;
  const HCRYPTPROV_OR_NCRYPT_KEY_HANDLE capi = cert->msCapiAcquireCertPrivateKey(capiSpec, log);
  ASSERT_NE(capi, 0u) << log.lines;
  EXPECT_EQ(capiSpec, AT_KEYEXCHANGE);
  HCRYPTKEY key = 0;
  EXPECT_TRUE(CryptGetUserKey(capi, capiSpec, &key));
  CryptDestroyKey(key);
  EXPECT_EQ(cert->msCapiAcquireCertPrivateKey(capiSpec, log), capi);  // reused

  DWORD cngSpec = 0;
  const HCRYPTPROV_OR_NCRYPT_KEY_HANDLE cng = cert->msCngAcquireCertPrivateKey(cngSpec, log);
  ASSERT_NE(cng, 0u);
  EXPECT_NE(cng, capi);
  EXPECT_EQ(cngSpec, CERT_NCRYPT_KEY_SPEC);
  DWORD bits = 0, size = 0;
  EXPECT_EQ(NCryptGetProperty(cng, u"Length", reinterpret_cast<BYTE*>(&bits), 4, &size, 0), 0);
  EXPECT_EQ(bits, 1024u);
  EXPECT_EQ(cert->msCngAcquireCertPrivateKey(cngSpec, log), cng);

  // And back: a provider handle again, never the CNG key.
  const HCRYPTPROV_OR_NCRYPT_KEY_HANDLE capiAgain = cert->msCapiAcquireCertPrivateKey(capiSpec, log);
  ASSERT_NE(capiAgain, 0u);
  EXPECT_NE(capiAgain, cng);
  EXPECT_EQ(capiSpec, AT_KEYEXCHANGE);
  EXPECT_TRUE(CryptGetUserKey(capiAgain, capiSpec, &key));
  CryptDestroyKey(key);
}

TEST(MsCertificateKey, ExportedOnceThenAnsweredWithoutWindows) {
  putContainer("mscert-key exportable", true, "");
  putContainer("mscert-key locked", false, "");
  const std::vector<BYTE> der = keyFixture("rsa1024.der");
  const std::string expected(der.begin(), der.end());
  RecordingLog log;

  std::unique_ptr<MsCertificate> open = certificate(log);
  ASSERT_TRUE(open->linkPrivateKey(containerInfo("mscert-key exportable"), log));
  ByteBuffer out;
  bool notExportable = true;
  ASSERT_TRUE(open->msCertGetPrivateKeyAsDER(false, out, notExportable, log)) << log.lines;
  EXPECT_EQ(bytesOf(out), expected);
  EXPECT_FALSE(notExportable);
  EXPECT_TRUE(out.isSecure());
  EXPECT_FALSE(open->msPrivateKeyNotExportable(out, log));
  removeContainer("mscert-key exportable");
  ByteBuffer again;
  EXPECT_TRUE(open->msCertGetPrivateKeyAsDER(false, again, notExportable, log));
  EXPECT_EQ(bytesOf(again), expected);
  EXPECT_TRUE(open->msHasPrivateKey(true, log));

  std::unique_ptr<MsCertificate> locked = certificate(log);
  ASSERT_TRUE(locked->linkPrivateKey(containerInfo("mscert-key locked"), log));
  RecordingLog refused;
  EXPECT_FALSE(locked->msCertGetPrivateKeyAsDER(false, out, notExportable, refused));
  EXPECT_TRUE(notExportable);
  EXPECT_NE(refused.lines.find("error:(warning) Cannot export private key via CNG.|"), std::string::npos) << refused.lines;
  EXPECT_TRUE(out.isEmpty());
  removeContainer("mscert-key locked");
  RecordingLog cached;
  cached.setVerbose(true);
  notExportable = false;
  EXPECT_FALSE(locked->msCertGetPrivateKeyAsDER(false, out, notExportable, cached));
  EXPECT_TRUE(notExportable);
  EXPECT_TRUE(locked->msPrivateKeyNotExportable(out, cached));
  EXPECT_NE(cached.lines.find("cachedValue="), std::string::npos);

  // With no-export set the key is acquired but not read.
  putContainer("mscert-key exportable", true, "");
  std::unique_ptr<MsCertificate> skip = certificate(log);
  ASSERT_TRUE(skip->linkPrivateKey(containerInfo("mscert-key exportable"), log));
  EXPECT_FALSE(skip->msCertGetPrivateKeyAsDER(true, out, notExportable, log));
  EXPECT_FALSE(notExportable);
  EXPECT_FALSE(skip->keyExportTried);
}

TEST(MsCertificateKey, AKeyThatNeedsAPinIsThereButSilentCallersCannotHaveIt) {
  putContainer("mscert-key pin", true, "9999");
  RecordingLog log;
  std::unique_ptr<MsCertificate> cert = certificate(log);
  ASSERT_TRUE(cert->linkPrivateKey(containerInfo("mscert-key pin"), log));
  EXPECT_TRUE(cert->msHasPrivateKey(true, log));
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  DWORD spec = 0;
  bool needsUi = false;
  RecordingLog quiet;
  EXPECT_FALSE(cert->acquirePrivateKey(handle, spec, needsUi, quiet));
  EXPECT_TRUE(needsUi);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(quiet.lines.find("error:"), std::string::npos) << quiet.lines;
  ByteBuffer out;
  bool notExportable = false;
  EXPECT_FALSE(cert->msCertGetPrivateKeyAsDER(false, out, notExportable, log));
  EXPECT_TRUE(notExportable);
  EXPECT_FALSE(cert->keyExportTried);
}

TEST(MsCertificateKey, WithoutKeyProviderInformation) {
  RecordingLog log;
  std::unique_ptr<MsCertificate> cert = certificate(log);
  EXPECT_FALSE(cert->msHasPrivateKey(true, log));
  ByteBuffer out;
  bool notExportable = true;
  RecordingLog why(true);
  EXPECT_FALSE(cert->msCertGetPrivateKeyAsDER(false, out, notExportable, why));
  EXPECT_FALSE(notExportable);
  EXPECT_NE(why.lines.find("(Informational) There is no key provider info"), std::string::npos) << why.lines;
  DWORD spec = 0;
  RecordingLog capi;
  EXPECT_EQ(cert->msCapiAcquireCertPrivateKey(spec, capi), 0u);
  EXPECT_NE(capi.lines.find("error:CryptAcquireCertificatePrivateKey failed.|"), std::string::npos);
  CharBuilder name;
  EXPECT_FALSE(getKeyContainerName(cert->getCertContext(), name, log));
  EXPECT_FALSE(getKeyContainerName(nullptr, name, log));
  RecordingLog spec1;
  for (DWORD s : {1u, 2u, 0xFFFFFFFFu, 7u}) logKeySpec(s, spec1);
  EXPECT_EQ(spec1.lines, "keySpec=AT_KEYEXCHANGE|keySpec=AT_SIGNATURE|keySpec=CERT_NCRYPT_KEY_SPEC|keySpec=7|");
}

}  // namespace
