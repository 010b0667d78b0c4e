// Key blobs, PVK files and XML keys against keys made by openssl: each
// size as PKCS#1 DER (`openssl rsa -outform DER -traditional`), PVK with
// the password "Pässwort 1" in code page 1252 and with -pvk-none, and
// MSBLOB (keys/).
#include "toolkit/wincrypt/ms_key_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "toolkit/wincrypt/ms_key_blob.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/wincrypt/key_fixtures.h"
#include "tests/toolkit/core/recording_log.h"

namespace {

const char* const kPassword = "P\xc3\xa4sswort 1";
const int kSizes[] = {1024, 2048, 3072, 4096};



std::string name(int bits, const char* suffix) { return "rsa" + std::to_string(bits) + suffix; }

void putU32(ByteBuffer& b, std::uint32_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.getData()[at + i] = std::uint8_t(v >> (8 * i));
}

HCRYPTPROV verifyContext() {
  HCRYPTPROV prov = 0;
  EXPECT_TRUE(CryptAcquireContextA(&prov, nullptr, "Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL,
                                   CRYPT_VERIFYCONTEXT));
  return prov;
}

TEST(PvkToKey, EachSizeGivesTheDerOfOpenssl) {
  for (int bits : kSizes) {
    const ByteBuffer der = keyFixtureBuffer(name(bits, ".der"));
    for (const char* file : {"-plain.pvk", "-pw.pvk"}) {
      RecordingLog log;
      ByteBuffer out;
      bool notExportable = true;
      ASSERT_TRUE(pvkToKey(keyFixtureBuffer(name(bits, file)), kPassword, out, notExportable, log)) << bits << file << log.lines;
      EXPECT_EQ(bytesOf(out), bytesOf(der)) << bits << file;
      EXPECT_FALSE(notExportable);
      EXPECT_TRUE(out.isSecure());
    }
  }
}

TEST(PvkToKey, BadInputFailsWithItsText) {
  const ByteBuffer plain = keyFixtureBuffer("rsa2048-plain.pvk");
  const ByteBuffer withPw = keyFixtureBuffer("rsa2048-pw.pvk");
  const auto cut = [](const ByteBuffer& b, std::uint32_t n) {
    ByteBuffer c;
    c.append(b.getData(), n);
    return c;
  };
  ByteBuffer saltPastEnd = cut(plain, plain.getSize());
  putU32(saltPastEnd, 16, plain.getSize() - 24 + 1);
  ByteBuffer saltHuge = cut(plain, plain.getSize());
  putU32(saltHuge, 16, 0xFFFFFFFFu);
  ByteBuffer blobPastEnd = cut(plain, plain.getSize());
  putU32(blobPastEnd, 20, plain.getSize() - 24 + 1);
  ByteBuffer blobHuge = cut(withPw, withPw.getSize());
  putU32(blobHuge, 20, 0xFFFFFFF0u);
  // The key blob's bitlen claims a 4096-bit key in the bytes of a 2048-bit one.
  ByteBuffer claimsMore = cut(plain, plain.getSize());
  putU32(claimsMore, 24 + 12, 4096);
  // 28 bytes whose header fits them: no salt, a 4-byte key blob.
  ByteBuffer tiny = cut(plain, 28);
  putU32(tiny, 16, 0);
  putU32(tiny, 20, 4);
  ByteBuffer badMagic = cut(plain, plain.getSize());
  putU32(badMagic, 24 + 8, 0x31415352u);

  const struct {
    const char* what;
    ByteBuffer pvk;
    const char* password;
    const char* text;
  } cases[] = {
      {"27 bytes", cut(plain, 27), "", "error:Not enough bytes to be a PVK|"},
      {"empty", cut(plain, 0), "", "error:Not enough bytes to be a PVK|"},
      {"salt past the end", std::move(saltPastEnd), "", "error:Not enough bytes for PVK salt|"},
      {"salt length 2^32-1", std::move(saltHuge), "", "error:Not enough bytes for PVK salt|"},
      {"blob past the end", std::move(blobPastEnd), "", "error:Not enough bytes for PVK key|"},
      {"blob length near 2^32", std::move(blobHuge), kPassword, "error:Not enough bytes for PVK key|"},
      {"28 bytes, no key", std::move(tiny), "", "error:Failed to import private key.|"},
      {"wrong password", cut(withPw, withPw.getSize()), "Passwort 1", "error:Failed to import private key.|"},
      {"no password", cut(withPw, withPw.getSize()), nullptr, "error:Failed to import private key.|"},
      {"bitlen claims more", std::move(claimsMore), "", "error:Failed to import private key.|"},
      {"public magic", std::move(badMagic), "", "error:Failed to import private key.|"},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    ByteBuffer out;
    out.appendStr("stale");
    bool notExportable = true;
    EXPECT_FALSE(pvkToKey(c.pvk, c.password, out, notExportable, log)) << c.what;
    EXPECT_NE(log.lines.find(c.text), std::string::npos) << c.what << ": " << log.lines;
    EXPECT_FALSE(notExportable) << c.what;
    EXPECT_EQ(log.lines.find("Pässwort"), std::string::npos);
  }
}

TEST(PvkToKey, AFailedImportLogsTheErrorCode) {
  ByteBuffer pvk = keyFixtureBuffer("rsa1024-pw.pvk");
  RecordingLog log;
  ByteBuffer out;
  bool notExportable = false;
  EXPECT_FALSE(pvkToKey(pvk, "wrong", out, notExportable, log));
  EXPECT_NE(log.lines.find("errorCode="), std::string::npos) << log.lines;
  EXPECT_EQ(log.lines.find("wrong"), std::string::npos);
}

TEST(KeyBlob, OpensslBlobsGiveTheirDer) {
  std::vector<std::string> names;
  for (int bits : kSizes) names.push_back(name(bits, ""));
  names.push_back("rsa1024-e3");
  for (const std::string& n : names) {
    RecordingLog log;
    ByteBuffer der;
    ASSERT_TRUE(privateKeyBlobToDer(keyFixtureBuffer(n + ".blob"), der, log)) << n << log.lines;
    EXPECT_EQ(bytesOf(der), bytesOf(keyFixtureBuffer(n + ".der"))) << n;
    // And back: the key as a blob is the blob openssl wrote.
    RsaKey key;
    ASSERT_TRUE(key.loadRsaDer(der, log));
    ByteBuffer blob;
    std::uint32_t bits = 0;
    ASSERT_TRUE(rsaKeyToBlob(key, true, true, blob, &bits, log)) << log.lines;
    EXPECT_EQ(bytesOf(blob), bytesOf(keyFixtureBuffer(n + ".blob"))) << n;
    EXPECT_EQ(bits, std::uint32_t(key.getModulusBits()));
  }
}

TEST(KeyBlob, UnsoundBlobsAreRefusedBeforeAnyRead) {
  const ByteBuffer good = keyFixtureBuffer("rsa2048.blob");
  const auto edited = [&](std::uint32_t at, std::uint32_t value, std::uint32_t size) {
    ByteBuffer b;
    b.append(good.getData(), size);
    if (at < size) putU32(b, at, value);
    return b;
  };
  const std::uint32_t n = good.getSize();
  const struct {
    const char* what;
    ByteBuffer blob;
  } cases[] = {
      {"one byte short", edited(99999, 0, n - 1)},
      {"header only", edited(99999, 0, 20)},
      {"fewer than a header", edited(99999, 0, 12)},
      {"bitlen 0", edited(12, 0, n)},
      {"bitlen not a multiple of 8", edited(12, 2047, n)},
      {"bitlen claims more", edited(12, 4096, n)},
      {"bitlen near 2^32", edited(12, 0xFFFFFFF8u, n)},
      {"public magic", edited(8, kRsa1Magic, n)},
      {"public type", edited(0, 0x32415306u, n)},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    ByteBuffer der;
    EXPECT_FALSE(privateKeyBlobToDer(c.blob, der, log)) << c.what;
    EXPECT_EQ(log.lines, "error:Invalid key blob.|") << c.what;
    EXPECT_TRUE(der.isEmpty());
    // The providers refuse the same blobs.
    HCRYPTPROV prov = verifyContext();
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptImportKey(prov, c.blob.getData(), c.blob.getSize(), 0, CRYPT_EXPORTABLE, &key)) << c.what;
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA) << c.what;
    CryptReleaseContext(prov, 0);
  }
}

TEST(KeyBlob, CheckFixLeadingZeroForEveryKeySize) {
  for (std::uint32_t bits : {512u, 1024u, 1536u, 2048u, 3072u, 4096u, 6144u, 8192u}) {
    for (std::uint32_t slot : {bits / 8, bits / 16}) {
      const struct {
        std::uint32_t len;
        std::uint8_t first;
        std::uint32_t after;
      } cases[] = {{slot + 1, 0, slot}, {slot + 1, 1, slot + 1}, {slot, 0, slot}, {slot + 2, 0, slot + 2}};
      for (const auto& c : cases) {
        ByteBuffer number;
        number.appendByte(c.first);
        number.appendFill(0xA5, c.len - 1);
        RecordingLog log;
        checkFixLeadingZero(number, slot, log);
        EXPECT_EQ(number.getSize(), c.after) << bits << " slot " << slot << " len " << c.len;
        EXPECT_EQ(number.getData()[number.getSize() - 1], 0xA5);
        const bool removed = c.after != c.len;
        EXPECT_EQ(log.lines, removed ? "checkFixLeadingZero_len=" + std::to_string(c.len) + "|" : "");
      }
    }
  }
  ByteBuffer shortNumber;
  shortNumber.appendByte(7);
  padToLength(shortNumber, 4);
  EXPECT_EQ(bytesOf(shortNumber), std::string("\0\0\0\7", 4));
  padToLength(shortNumber, 2);
  EXPECT_EQ(shortNumber.getSize(), 4u);
}

// The key's XML with every number given a leading zero byte, as some
// writers put them.
std::string xmlWithLeadingZeros(const RsaKey& key) {
  const struct {
    const char* tag;
    const WordBignum& v;
  } numbers[] = {{"Modulus", key.modulus}, {"Exponent", key.publicExponent}, {"P", key.p},   {"Q", key.q},
                 {"DP", key.dp},           {"DQ", key.dq},                   {"InverseQ", key.inverseQ},
                 {"D", key.d}};
  std::string xml = "<RSAKeyValue>";
  for (const auto& n : numbers) {
    ByteBuffer be;
    be.appendByte(0);
    EXPECT_TRUE(n.v.toBigEndianBytes(be));
    CharBuilder b64;
    EXPECT_TRUE(be.encode("base64", b64));
    xml += std::string("<") + n.tag + ">" + b64.getString() + "</" + n.tag + ">";
  }
  return xml + "</RSAKeyValue>";
}

TEST(KeyXml, ImportThenExportRoundTripsEverySize) {
  std::vector<std::string> names;
  for (int bits : kSizes) names.push_back(name(bits, ""));
  names.push_back("rsa1024-e3");
  for (const std::string& n : names) {
    const ByteBuffer der = keyFixtureBuffer(n + ".der");
    RecordingLog log;
    AsymKey asym;
    ASSERT_TRUE(asym.loadAnyDer(der, log));
    CharBuilder expectedXml;
    ASSERT_TRUE(asym.toPrivKeyXml(expectedXml, log));
    const std::string xml = xmlWithLeadingZeros(*asym.getRsaKey());

    for (bool exchange : {true, false}) {
      HCRYPTPROV prov = verifyContext();
      HCRYPTKEY key = 0;
      std::uint32_t bits = 0;
      ASSERT_TRUE(msCryptoKey_import(prov, exchange, xml.c_str(), log, &key, &bits)) << n << log.lines;
      EXPECT_EQ(bits, std::uint32_t(asym.getBitLength()));
      DWORD alg = 0, size = 4;
      ASSERT_TRUE(CryptGetKeyParam(key, KP_ALGID, reinterpret_cast<BYTE*>(&alg), &size, 0));
      EXPECT_EQ(alg, exchange ? CALG_RSA_KEYX : CALG_RSA_SIGN);

      ByteBuffer exported;
      bool notExportable = true;
      ASSERT_TRUE(cryptoKeyExport(key, exported, notExportable, log)) << log.lines;
      EXPECT_EQ(bytesOf(exported), bytesOf(der)) << n;
      CharBuilder outXml;
      ASSERT_TRUE(exportPrivateKeyXml(key, outXml, notExportable, log));
      EXPECT_STREQ(outXml.getString(), expectedXml.getString()) << n;

      ByteBuffer pubDer, expectedPub;
      ASSERT_TRUE(exportPublicKeyDer(key, pubDer, log)) << log.lines;
      ASSERT_TRUE(asym.getRsaKey()->toPkcs1PublicDer(expectedPub, log));
      EXPECT_EQ(bytesOf(pubDer), bytesOf(expectedPub));

      HCRYPTKEY pub = 0;
      ASSERT_TRUE(importPublicKeyXml(prov, exchange, xml.c_str(), log, &pub, &bits)) << log.lines;
      ByteBuffer pubAgain;
      ASSERT_TRUE(exportPublicKeyDer(pub, pubAgain, log));
      EXPECT_EQ(bytesOf(pubAgain), bytesOf(expectedPub));
      // A public key has no private blob to give.
      EXPECT_FALSE(cryptoKeyExport(pub, exported, notExportable, log));
      CryptDestroyKey(pub);
      CryptDestroyKey(key);
      CryptReleaseContext(prov, 0);
    }
    // Private numbers never reach the log, even a verbose one.
    EXPECT_EQ(log.lines.find(xml.substr(xml.find("<D>") + 3, 16)), std::string::npos);
  }
}

TEST(KeyXml, ImportRefusals) {
  HCRYPTPROV prov = verifyContext();
  HCRYPTKEY key = 0;
  const struct {
    const char* what;
    bool privateKey;
    HCRYPTKEY* out;
    const char* xml;
    const char* text;
  } cases[] = {
      {"null out", true, nullptr, "<RSAKeyValue/>", "error:Cannot import private key, hKey is null|"},
      {"empty", true, &key, "", "error:Cannot import private key, XML is empty|"},
      {"null out", false, nullptr, "<RSAKeyValue/>", "error:Cannot import public key, hKey is null|"},
      {"empty", false, &key, "", "error:Cannot import public key, XML is empty|"},
      {"DSA key", true, &key,
       "<DSAKeyValue><P>AQ==</P><Q>AQ==</Q><G>AQ==</G><Y>AQ==</Y></DSAKeyValue>", nullptr},
      {"no key", true, &key, "<Other/>", nullptr},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    const bool ok = c.privateKey ? msCryptoKey_import(prov, true, c.xml, log, c.out, nullptr)
                                 : importPublicKeyXml(prov, true, c.xml, log, c.out, nullptr);
    EXPECT_FALSE(ok) << c.what;
    if (c.text) {
      EXPECT_NE(log.lines.find(c.text), std::string::npos) << c.what << log.lines;
    }
    EXPECT_EQ(key, 0u);
  }
  CryptReleaseContext(prov, 0);
}

TEST(CryptoKeyExport, AKeyNotMarkedExportableSaysSo) {
  const ByteBuffer blob = keyFixtureBuffer("rsa2048.blob");
  HCRYPTPROV prov = verifyContext();
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptImportKey(prov, blob.getData(), blob.getSize(), 0, 0, &key));
  RecordingLog log;
  ByteBuffer der;
  bool notExportable = false;
  EXPECT_FALSE(cryptoKeyExport(key, der, notExportable, log));
  EXPECT_TRUE(notExportable);
  EXPECT_EQ(log.lines,
            "error:(warning) Cannot access private key because when installed, it was not marked as exportable.|"
            "error:(optional) Re-install the certificate and private key from a PFX.|"
            "error:(optional) Make sure to mark the key as exportable.|");
  // Its public half still leaves.
  ByteBuffer pub;
  EXPECT_TRUE(exportPublicKeyDer(key, pub, log));

  RecordingLog none;
  EXPECT_FALSE(cryptoKeyExport(0, der, notExportable, none));
  EXPECT_FALSE(notExportable);
  EXPECT_EQ(none.lines, "error:No key|");
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
}

}  // namespace
