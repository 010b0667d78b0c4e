// CMS messages through CryptoAPI: openssl's envelopes and signatures
// opened and verified over the stand-in crypt32 with keys in its
// containers, and our envelopes opened by openssl.
#include "toolkit/certstore/ms_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/crypt32/win_crypt32_messages.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/message_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"

namespace {

namespace fs = std::filesystem;
using msgtest::buffer;
using msgtest::errorLine;
using msgtest::file;
using msgtest::text;

// A list of CertHolders that deletes them.
struct Holders {
  ObjectArray list;
  // Ownership is set in the constructor because the list is filled from two sides: by add() below,
  // and by the verify calls that receive it as their output.
  Holders() { list.ownsElements = 1; }
  // Reads the fixture's DER file, so REQUIRE_MESSAGES() has to run before this.
  void add(const std::string& name) {
    const std::vector<BYTE> der = file(name + ".der");
    NullLog log;
    list.append(CertHolder::newFromDer(der.data(), std::uint32_t(der.size()), nullptr, log));
  }
  // The list keeps the certificate; only its bytes are copied out. An entry without a certificate
  // gives an empty string, so the comparison fails instead of the test crashing.
  std::string derAt(std::int32_t i) {
    NullLog log;
    Certificate* cert = CertHolder::certAt(list, i, log);
    ByteBuffer der;
    if (cert) cert->appendDer(der);
    return text(der);
  }
};

// Has the same form as Holders::derAt, so two certificates are compared byte for byte as strings.
std::string fixtureDer(const std::string& name) {
  const std::vector<BYTE> der = file(name + ".der");
  return std::string(der.begin(), der.end());
}

// A node of a decoded tree by child indexes; null when missing.
Asn1Node* nodeAt(Asn1Node* node, std::initializer_list<int> path) {
  for (int i : path) node = node ? node->getChild(i) : nullptr;
  return node;
}

// The signature octets of signer `index` flipped: the signer's own
// certificate no longer verifies it.
ByteBuffer forged(const ByteBuffer& der, int index) {
  NullLog log;
  std::uint32_t used = 0;
  Asn1Node* root = DecodeToAsn(der.getData(), der.getSize(), used, log);
  ByteBuffer out;
  if (!root) return out;
  // Child 1 of the outer ContentInfo is the tagged wrapper that follows the type OID, and its
  // child 0 is the SignedData.
  Asn1Node* sd = nodeAt(root, {1, 0});
  // The signers are taken from the end because the certificates and CRLs before them are optional
  // and would shift a fixed index.
  Asn1Node* signers = sd ? sd->getChild(sd->numChildren() - 1) : nullptr;
  Asn1Node* signer = signers ? signers->getChild(index) : nullptr;
  // The signature is the last element here because these messages carry no unsigned attributes,
  // which would follow it.
  Asn1Node* signature = signer ? signer->getChild(signer->numChildren() - 1) : nullptr;
  ByteBuffer bytes;
  // If a node is missing or the content is too short, nothing is encoded and the caller gets an
  // empty buffer. Callers should check for that, as an empty message also fails to verify, but for
  // another reason.
  if (signature && signature->getContentBytes(bytes) && bytes.getSize() > 10) {
    // XOR with a nonzero value is sure to change the byte, and the length stays the same. For a
    // 2048-bit key the signature has 256 bytes, so byte 128 changes; the structure still decodes
    // and only the signature value is wrong.
    bytes.getData()[bytes.getSize() / 2] ^= 0x5A;
    signature->setContent(bytes.getData(), bytes.getSize());
    root->encodeDer(out, false, log);
  }
  // The nodes reached above belong to this tree, so the root is released only after the encoding
  // is done.
  root->decRef();
  return out;
}

// The content algorithm of our EnvelopedData: its OID and IV.
void contentAlgorithm(const ByteBuffer& der, std::string& oid, std::string& iv) {
  // Results come back through references because ASSERT_TRUE needs a function that returns void.
  NullLog log;
  std::uint32_t used = 0;
  Asn1Node* root = DecodeToAsn(der.getData(), der.getSize(), used, log);
  ASSERT_TRUE(root);
  // The path goes through the wrapper and the EnvelopedData to its child 2, the encrypted content
  // info after version and recipients, and then to the algorithm that follows the content type.
  // Index 2 holds only while there is no originator info before the recipients.
  Asn1Node* alg = nodeAt(root, {1, 0, 2, 1});
  CharBuilder text;
  ASSERT_TRUE(alg && alg->getChild(0)->getOidString(text));
  oid = text.getString();
  Asn1Node* params = alg->getChild(1);
  ByteBuffer bytes;
  // RC2 carries SEQUENCE { version, iv }, the others the IV alone.
  Asn1Node* ivNode = params && params->isSequence() ? params->getChild(1) : params;
  ASSERT_TRUE(ivNode && ivNode->getContentBytes(bytes));
  iv = msgtest::text(bytes);
  root->decRef();
}

TEST(MsDecrypt, OpensslEnvelopesOpenByEitherMethod) {
  REQUIRE_MESSAGES();
  using Method = bool (*)(const ByteBuffer&, ByteBuffer&, CertHolder**, LogSink&);
  // The envelope with two recipients is missing from the low-level rows because msDecryptInnerAlt
  // looks only at the first recipient, and which one that is depends on openssl. A test of its own
  // below covers that case.
  const struct {
    const char* envelope;
    const char* recipient;
    Method method;
    const char* what;
  } cases[] = {
      {"env2048.der", "r2048", &msDecrypt, "RSA 2048"},
      {"env3072.der", "r3072", &msDecrypt, "RSA 3072"},
      {"envstream.der", "r2048", &msDecrypt, "BER streamed"},
      {"envtwo.der", "r3072", &msDecryptInner, "ours among two recipients"},
      {"env2048.der", "r2048", &msDecryptInnerAlt, "low-level, 2048"},
      {"env3072.der", "r3072", &msDecryptInnerAlt, "low-level, 3072"},
      {"envstream.der", "r2048", &msDecryptInnerAlt, "low-level, BER streamed"},
  };
  const std::string data = text(buffer("data.bin"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLog log(true);
    // Verbose logging is on so that the search for leaked plaintext runs over the detailed log.
    log.setVerbose(true);
    ByteBuffer out;
    CertHolder* recipient = nullptr;
    ASSERT_TRUE(c.method(buffer(c.envelope), out, &recipient, log)) << log.lines;
    EXPECT_EQ(text(out), data);
    // No decrypted byte is logged, raw or as hex.
    EXPECT_EQ(log.lines.find(data.substr(0, 16)), std::string::npos);
    // The first eight bytes are searched for as 16 hex digits in both cases. The content is
    // random, so a chance match is not a practical concern.
    for (const char* digits : {"0123456789ABCDEF", "0123456789abcdef"}) {
      std::string hex;
      for (int i = 0; i < 8; ++i) {
        // The cast matters where char is signed: a byte such as 0xAF would be negative, and its
        // shifted value would index before the digit string. As unsigned it gives 10 and 15, so
        // "AF".
        hex += digits[std::uint8_t(data[i]) >> 4];
        hex += digits[std::uint8_t(data[i]) & 15];
      }
      EXPECT_EQ(log.lines.find(hex), std::string::npos);
    }
    // The low-level method reports no recipient even on success, so the certificate checks below
    // do not apply to it.
    if (c.method == &msDecryptInnerAlt) {
      EXPECT_EQ(recipient, nullptr);
      EXPECT_NE(log.lines.find("Trying alternative MS Crypto methods"), std::string::npos);
      continue;
    }
    ASSERT_NE(recipient, nullptr);
    NullLog quiet;
    ByteBuffer der;
    ASSERT_TRUE(recipient->getCertificate(quiet) && recipient->getCertificate(quiet)->appendDer(der));
    // With two recipients this has to be the one whose key is installed, not the stranger.
    EXPECT_EQ(text(der), fixtureDer(c.recipient));
    // The holder belongs to the caller once the call succeeds.
    delete recipient;
  }
}

TEST(MsDecrypt, BadEnvelopesFailWithTheirErrorAndNothingOut) {
  REQUIRE_MESSAGES();
  ByteBuffer truncated = buffer("env2048.der");
  // The length fields still promise the full message, so the decoder runs out of bytes.
  truncated.setSize(truncated.getSize() - 20);
  // The last byte of the next-to-last block turns the padding length into
  // one the last block does not carry, whatever the content key.
  ByteBuffer tampered = buffer("env2048.der");
  // In CBC mode a flipped ciphertext bit flips the same bit of the next plaintext block. The 3001
  // bytes leave 9 in the last block, so the padding is seven bytes of 7; the last one now reads 6
  // while those before it still read 7, and the padding is refused.
  tampered.getData()[tampered.getSize() - 17] ^= 0x01;
  ByteBuffer notEnveloped = buffer("attached.der");
  // Each row lists lines that must all appear in the log, in any order. The rows stop at different
  // stages: the stranger has no certificate in the store, while the PIN recipient is installed
  // there and fails only when its key is needed.
  const struct {
    const char* what;
    ByteBuffer envelope;
    std::vector<std::string> lines;
  } cases[] = {
      {"truncated", truncated,
       {"error:cryptoAPI decrypt failed (2)|", errorLine(CRYPT_E_ASN1_BADTAG), "error:CryptMsgOpenToDecode failed.|"}},
      {"tampered content", tampered,
       {"error:cryptoAPI decrypt failed (2)|", errorLine(NTE_BAD_DATA), "error:CryptMsgControl failed.|"}},
      {"another recipient", buffer("envstranger.der"),
       {errorLine(CRYPT_E_NO_DECRYPT_CERT), "error:CertGetSubjectCertificateFromStore failed.|",
        errorLine(CRYPT_E_NOT_FOUND)}},
      {"PIN container, no dialog", buffer("envpin.der"),
       {errorLine(NTE_SILENT_CONTEXT), "error:CryptMsgControl failed.|"}},
      {"signed, not enveloped", notEnveloped,
       {errorLine(CRYPT_E_UNEXPECTED_MSG_TYPE), "error:Not a PKCS7 enveloped message.|"}},
      {"empty", ByteBuffer(), {"error:cryptoAPI decrypt failed (2)|", "error:CryptMsgOpenToDecode failed.|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLog log(true);
    ByteBuffer out;
    // Both outputs start out dirty, so the checks below prove that a failing call clears them and
    // does not merely leave them alone.
    out.append("stale", 5);
    // Any non-null value will do here: the pointer is there to be overwritten and must not be
    // followed or deleted.
    CertHolder* recipient = reinterpret_cast<CertHolder*>(&out);
    EXPECT_FALSE(msDecrypt(c.envelope, out, &recipient, log));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_EQ(recipient, nullptr);
    for (const std::string& line : c.lines)
      EXPECT_NE(log.lines.find(line), std::string::npos) << line << "\n" << log.lines;
  }
}

TEST(MsDecrypt, LowLevelMethodLooksAtTheFirstRecipientOnly) {
  REQUIRE_MESSAGES();
  // Two recipients in an order openssl chose: ours opens only when first.
  RecordingLog log;
  ByteBuffer out;
  // The recipient output is optional, so null is passed for it.
  const bool ok = msDecryptInnerAlt(buffer("envtwo.der"), out, nullptr, log);
  DWORD size = 0;
  NullLog quiet;
  // The message is decoded a second time to learn which recipient comes first. The expected result
  // follows from that, so the test holds for either order.
  HCRYPTMSG msg = MsCryptoApi::CryptMsgOpenToDecode(0x10001, 0, 0, 0, nullptr, nullptr, quiet);
  const ByteBuffer two = buffer("envtwo.der");
  ASSERT_TRUE(MsCryptoApi::CryptMsgUpdate(msg, two.getData(), two.getSize(), TRUE, quiet));
  // A null buffer asks for the size only; the second call fills the buffer.
  ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(msg, CMSG_RECIPIENT_INFO_PARAM, 0, nullptr, &size, quiet));
  // CERT_INFO holds pointers, so the buffer is made of 8-byte words to be aligned for it. Adding
  // one covers the remainder: 100 bytes give 13 words, or 104 bytes.
  std::vector<std::uint64_t> info(size / 8 + 1);
  ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(msg, CMSG_RECIPIENT_INFO_PARAM, 0, info.data(), &size, quiet));
  const auto* first = reinterpret_cast<const CERT_INFO*>(info.data());
  // The fixture script raises its counter from 10 before each certificate, so r2048 has serial 11
  // and r3072 has 12. Adding a key ahead of r3072 in that script would change this number.
  const bool oursFirst = first->SerialNumber.cbData == 1 && first->SerialNumber.pbData[0] == 12;
  MsCryptoApi::CryptMsgClose(msg, quiet);
  EXPECT_EQ(ok, oursFirst) << log.lines;
  if (!oursFirst) {
    EXPECT_NE(log.lines.find("error:CertGetSubjectCertificateFromStore failed.|"), std::string::npos);
  }
}

TEST(MsVerifySignature, OpensslSignaturesVerifyAndListTheSigner) {
  REQUIRE_MESSAGES();
  const std::string data = text(buffer("data.bin"));
  // One message signs a set of attributes that holds the content digest, the other signs the
  // content directly, so both ways of checking are covered.
  const struct {
    const char* message;
    const char* signer;
  } cases[] = {{"attached.der", "r2048"}, {"attached-noattr.der", "r3072"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RecordingLog log(true);
    Holders signers;
    ByteBuffer content;
    ASSERT_TRUE(msVerifySignature(CspChoice(), buffer(c.message), content, signers.list, log)) << log.lines;
    EXPECT_EQ(text(content), data);
    ASSERT_EQ(signers.list.size(), 1);
    EXPECT_EQ(signers.derAt(0), fixtureDer(c.signer));
    EXPECT_NE(log.lines.find("info:Opaque signature verified.|"), std::string::npos);
    // 3001 is the size the fixture script gives data.bin.
    EXPECT_NE(log.lines.find("decodedMsgSize=3001|"), std::string::npos);
  }
}

TEST(MsVerifySignature, ForgedAndBrokenMessagesFailWithoutSigners) {
  REQUIRE_MESSAGES();
  ByteBuffer truncated = buffer("attached.der");
  truncated.setSize(truncated.getSize() / 2);
  // A content byte changed: the messageDigest attribute no longer matches.
  ByteBuffer changed = buffer("attached.der");
  const std::string data = text(buffer("data.bin"));
  const std::string whole = text(changed);
  // An attached signature carries its content in the clear, so the first 64 random bytes of the
  // data mark where it starts. Offset 100 from there is well inside the 3001 bytes, and no length
  // field is touched.
  const std::size_t at = whole.find(data.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  changed.getData()[at + 100] ^= 0x01;
  // The first two rows break different links. A forged signature leaves the content digest correct
  // and fails as a bad signature; changed content leaves the signature over the attributes intact
  // and fails on the hash value.
  const struct {
    const char* what;
    ByteBuffer message;
    DWORD error;
  } cases[] = {
      {"forged signature", forged(buffer("attached.der"), 0), NTE_BAD_SIGNATURE},
      {"content changed", changed, CRYPT_E_HASH_VALUE},
      {"truncated", truncated, CRYPT_E_ASN1_BADTAG},
      {"enveloped, not signed", buffer("env2048.der"), CRYPT_E_UNEXPECTED_MSG_TYPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLog log;
    Holders signers;
    ByteBuffer content;
    EXPECT_FALSE(msVerifySignature(CspChoice(), c.message, content, signers.list, log));
    EXPECT_TRUE(content.isEmpty());
    // A signer is listed only when its signature holds, so a failed message must leave the list
    // empty.
    EXPECT_EQ(signers.list.size(), 0);
    EXPECT_NE(log.lines.find("error:CryptVerifyMessageSignature failed (1)|"), std::string::npos);
    EXPECT_NE(log.lines.find(errorLine(c.error)), std::string::npos) << log.lines;
  }
  // Nothing to verify: false before anything is logged.
  RecordingLog quiet(true);
  Holders signers;
  ByteBuffer content;
  EXPECT_FALSE(msVerifySignature(CspChoice(), ByteBuffer(), content, signers.list, quiet));
  EXPECT_EQ(quiet.lines, "");
}

TEST(MsVerifySignature, ChosenProviderIsAcquiredOrWarnedAbout) {
  REQUIRE_MESSAGES();
  const struct {
    const char* provider;
    bool warned;
  } cases[] = {{"Microsoft Enhanced RSA and AES Cryptographic Provider", false}, {"No Such Provider", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    CspChoice choice;
    choice.providerName.append(c.provider);
    RecordingLog log(true);
    Holders signers;
    ByteBuffer content;
    // A provider that cannot be acquired costs only a warning: verification must succeed in both
    // rows.
    EXPECT_TRUE(msVerifySignature(choice, buffer("attached.der"), content, signers.list, log)) << log.lines;
    EXPECT_NE(log.lines.find(std::string("csp_provider=") + c.provider + "|"), std::string::npos);
    // Comparing the search result with the flag checks both directions, so an unexpected warning
    // fails as well.
    EXPECT_EQ(log.lines.find("Unable to acquire requested CSP.") != std::string::npos, c.warned);
  }
}

TEST(MsVerifyDetachedSignature, EverySignerMustVerify) {
  REQUIRE_MESSAGES();
  const ByteBuffer data = buffer("data.bin");
  const ByteBuffer two = buffer("detached-two.der");
  const ByteBuffer attachedTwo = buffer("attached-two.der");
  // The last column counts the signers accepted before the first failure. With the second
  // signature forged the first signer is still listed, so 1; with the first one forged the check
  // stops at once, so 0. A caller must therefore go by the return value and not by a list that has
  // entries.
  const struct {
    const char* what;
    ByteBuffer signature;
    bool ok;
    int listed;
  } cases[] = {
      {"SHA-1", buffer("detached-sha1.der"), true, 1},
      {"SHA-384", buffer("detached-sha384.der"), true, 1},
      {"SHA-512 without signed attributes", buffer("detached-sha512.der"), true, 1},
      {"PSS", buffer("detached-pss.der"), true, 1},
      {"two good signers", two, true, 2},
      {"good, then forged", forged(two, 1), false, 1},
      {"forged first", forged(two, 0), false, 0},
      {"attached message over the same bytes, second forged", forged(attachedTwo, 1), false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // forged() returns an empty buffer when it cannot alter the message. Without this check such a
    // row would fail to verify for the wrong reason.
    ASSERT_FALSE(c.signature.isEmpty());
    RecordingLog log(true);
    Holders signers;
    EXPECT_EQ(msVerifyDetachedSignature(CspChoice(), c.signature, data.getData(), data.getSize(), signers.list, log),
              c.ok)
        << log.lines;
    ASSERT_EQ(signers.list.size(), c.listed);
    if (c.ok) {
      // Success is reached only by running out of signers, and this line marks that end.
      EXPECT_NE(log.lines.find("info:No more signers...|"), std::string::npos);
    } else {
      EXPECT_NE(log.lines.find("error:Failed to verify signature;|"), std::string::npos);
      EXPECT_NE(log.lines.find(errorLine(NTE_BAD_SIGNATURE)), std::string::npos) << log.lines;
    }
    // Each listed signer is the signer that verified: never the forged one.
    for (int i = 0; i < c.listed; ++i) {
      const std::string der = signers.derAt(i);
      EXPECT_TRUE(der == fixtureDer("r2048") || der == fixtureDer("r3072") || der == fixtureDer("second"));
    }
  }
}

TEST(MsVerifyDetachedSignature, OtherBytesAndEmptyInputsFail) {
  REQUIRE_MESSAGES();
  ByteBuffer other = buffer("data.bin");
  // One flipped bit in the data leaves both signatures themselves intact, so the error has to be
  // the hash mismatch and neither signer may be listed.
  other.getData()[7] ^= 0x80;
  RecordingLog changed;
  Holders none;
  EXPECT_FALSE(msVerifyDetachedSignature(CspChoice(), buffer("detached-two.der"), other.getData(), other.getSize(),
                                         none.list, changed));
  EXPECT_EQ(none.list.size(), 0);
  EXPECT_NE(changed.lines.find(errorLine(CRYPT_E_HASH_VALUE)), std::string::npos) << changed.lines;

  const ByteBuffer signature = buffer("detached-sha1.der");
  const std::uint8_t byte = 1;
  // The log is compared as a whole. Bad inputs are reported together, so null data of length 0
  // gives two lines, and nothing else may be logged.
  const struct {
    const char* what;
    ByteBuffer signature;
    const std::uint8_t* data;
    std::uint32_t length;
    const char* lines;
  } cases[] = {
      {"null and empty", signature, nullptr, 0, "error:signed data is null|error:length of signed data is 0|"},
      {"null", signature, nullptr, 1, "error:signed data is null|"},
      {"empty", signature, &byte, 0, "error:length of signed data is 0|"},
      {"no signature", ByteBuffer(), &byte, 1, "error:signature is empty|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLog log;
    Holders signers;
    EXPECT_FALSE(msVerifyDetachedSignature(CspChoice(), c.signature, c.data, c.length, signers.list, log));
    EXPECT_EQ(log.lines, c.lines);
  }
}

// openssl's reading of our envelope, with the given key.
std::string opensslDecrypt(const ByteBuffer& envelope, const std::string& recipient, bool legacy) {
  const fs::path d = ks::test::MakeTempDir("ms-encrypt");
  ks::test::WriteFile(d / "in.der", text(envelope));
  std::vector<std::string> argv = {"openssl",
                                   "cms",
                                   "-decrypt",
                                   "-binary",
                                   "-inform",
                                   "DER",
                                   "-in",
                                   (d / "in.der").string(),
                                   "-recip",
                                   (msgtest::dir() / (recipient + ".pem")).string(),
                                   "-inkey",
                                   (msgtest::dir() / (recipient + ".key")).string(),
                                   "-out",
                                   (d / "out.bin").string()};
  // RC2 lives in OpenSSL's legacy provider. Naming a provider turns off the automatic loading of
  // the default one, which is still needed for the rest, so both are named.
  if (legacy) argv.insert(argv.end(), {"-provider", "legacy", "-provider", "default"});
  if (ks::test::runProgram(argv, d / "openssl.out") != 0)
    return "openssl failed: " + ks::test::ReadFile(d / "openssl.out");
  return ks::test::ReadFile(d / "out.bin");
}

TEST(MsEncrypt, OpensslOpensOurEnvelopesWithAFreshIvEachTime) {
  REQUIRE_MESSAGES();
  const ByteBuffer data = buffer("data.bin");
  // The expected IV length is the cipher's block size: 16 bytes for AES and 8 for RC2. The last
  // column tells opensslDecrypt to load the legacy provider.
  const struct {
    const char* provider;
    const char* oid;
    std::size_t ivLength;
    bool legacy;
  } cases[] = {
      {"", "2.16.840.1.101.3.4.1.42", 16, false},
      {"Microsoft Enhanced RSA and AES Cryptographic Provider", "2.16.840.1.101.3.4.1.42", 16, false},
      // The Base provider lists neither AES nor triple DES: its first
      // cipher, 40-bit RC2.
      {"Microsoft Base Cryptographic Provider v1.0", "1.2.840.113549.3.2", 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    CspChoice choice;
    choice.providerName.append(c.provider);
    Holders recipients;
    recipients.add("r2048");
    recipients.add("r3072");
    std::string ivs[2];
    // Both runs use the same data, provider and recipients, so an IV that was fixed or derived
    // from the input would come out equal.
    for (std::string& iv : ivs) {
      RecordingLog log(true);
      ByteBuffer out;
      ASSERT_TRUE(msEncrypt(choice, data.getData(), data.getSize(), out, recipients.list, log)) << log.lines;
      EXPECT_NE(log.lines.find(std::string("encryptOid=") + c.oid + "|"), std::string::npos) << log.lines;
      EXPECT_NE(log.lines.find("numCerts=2|"), std::string::npos);
      std::string oid;
      contentAlgorithm(out, oid, iv);
      EXPECT_EQ(oid, c.oid);
      EXPECT_EQ(iv.size(), c.ivLength);
      // Each recipient opens the same envelope with its own key, which shows that the content key
      // was wrapped for both certificates and not just for the first.
      EXPECT_EQ(opensslDecrypt(out, "r2048", c.legacy), text(data));
      EXPECT_EQ(opensslDecrypt(out, "r3072", c.legacy), text(data));
    }
    // Equal IVs of 8 random bytes would come once in 2^64 runs.
    EXPECT_NE(ivs[0], ivs[1]);
  }
}

TEST(MsEncrypt, RefusesWhatItCannotEncrypt) {
  REQUIRE_MESSAGES();
  const std::uint8_t byte = 7;
  // The recipient is valid, so the first two rows can fail only because of the data.
  Holders one;
  one.add("r2048");
  ObjectArray broken;
  broken.ownsElements = 1;
  // A CharBuilder sits where a CertHolder is expected, so the element has to be recognised as the
  // wrong kind before it is used as a certificate. The list owns it and deletes it.
  broken.appendSb(new CharBuilder("not a certificate"));
  const struct {
    const char* what;
    const std::uint8_t* data;
    std::uint32_t length;
    const ObjectArray* recipients;
    const char* line;
  } cases[] = {
      {"null data", nullptr, 1, &one.list, "error:Nothing to encrypt, data size is zero|"},
      {"no data", &byte, 0, &one.list, "error:Nothing to encrypt, data size is zero|"},
      {"not a holder", &byte, 1, &broken, "error:Internal error with certificate array.|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLog log;
    ByteBuffer out;
    // Old content must not survive a refusal, or a caller could take it for an envelope.
    out.append("stale", 5);
    EXPECT_FALSE(msEncrypt(CspChoice(), c.data, c.length, out, *c.recipients, log));
    EXPECT_TRUE(out.isEmpty());
    // Equality, not a search, shows that the refusal logs this one line and nothing more.
    EXPECT_EQ(log.lines, c.line);
  }
}

}  // namespace
