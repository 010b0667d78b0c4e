// The stand-in crypt32's message functions as Windows programs call them:
// size queries and ERROR_MORE_DATA, signer and recipient indexes, keys of
// PIN-protected containers, malformed input, the encoder's structures.
#include "platform/crypt32/win_crypt32_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_system_stores.h"
#include "tests/toolkit/certstore/message_fixtures.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/core/log_sink.h"

namespace {

using msgtest::buffer;
using msgtest::file;
using msgtest::text;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// An open message fed whole; closed with the fixture.
struct Msg {
  NullLog log;
  HCRYPTMSG h = nullptr;
  // Opens with message type 0, which leaves the type to be read from the bytes, and passes them in
  // one update marked final. A failure isn't asserted here but handed back through updated, and
  // the constructor makes no call after the update, so the caller can still read its
  // GetLastError().
  explicit Msg(const ByteBuffer& bytes, bool* updated = nullptr) {
    h = MsCryptoApi::CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr, log);
    const BOOL ok = MsCryptoApi::CryptMsgUpdate(h, bytes.getData(), bytes.getSize(), TRUE, log);
    if (updated) *updated = ok != FALSE;
  }
  ~Msg() { MsCryptoApi::CryptMsgClose(h, log); }
};

// Flags of 0 open a container that already exists instead of creating one. EXPECT_TRUE is used
// because ASSERT_TRUE can't stand in a function that returns a value, so the test goes on after a
// failure. The caller releases the handle.
HCRYPTPROV containerContext(const char* container) {
  HCRYPTPROV prov = 0;
  EXPECT_TRUE(CryptAcquireContextA(&prov, container, "Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL,
                                   0));
  return prov;
}

// Decrypts in place: the message keeps the plaintext, which the caller then reads as
// CMSG_CONTENT_PARAM. recipient picks the entry in the envelope and prov supplies the private key,
// its key-exchange one, so the two can disagree. The API's last error is left for the caller.
BOOL decryptWith(Msg& m, HCRYPTPROV prov, DWORD recipient) {
  CMSG_CTRL_DECRYPT_PARA para{};
  para.cbSize = sizeof para;
  para.hCryptProv = prov;
  para.dwKeySpec = AT_KEYEXCHANGE;
  para.dwRecipientIndex = recipient;
  return MsCryptoApi::CryptMsgControl(m.h, 0, CMSG_CTRL_DECRYPT, &para, m.log);
}

// A variable-sized parameter is asked for three ways: a null buffer yields the size, a buffer that
// is too small fails with ERROR_MORE_DATA and gets the needed size written back, and one of the
// right size is filled.
TEST(CryptMsgDecode, ParametersFollowTheSizeProtocol) {
  REQUIRE_MESSAGES();
  Msg m(buffer("env2048.der"));
  DWORD type = 0, size = sizeof type;
  ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_TYPE_PARAM, 0, &type, &size, m.log));
  EXPECT_EQ(type, CMSG_ENVELOPED);
  char oid[64] = {};
  size = 0;
  ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_INNER_CONTENT_TYPE_PARAM, 0, nullptr, &size, m.log));
  // The count includes the terminating zero: 20 characters and one more make 21.
  EXPECT_EQ(size, sizeof "1.2.840.113549.1.7.1");
  DWORD small = 3;
  EXPECT_FALSE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_INNER_CONTENT_TYPE_PARAM, 0, oid, &small, m.log));
  EXPECT_EQ(GetLastError(), 234u);
  EXPECT_EQ(small, size);
  ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_INNER_CONTENT_TYPE_PARAM, 0, oid, &size, m.log));
  EXPECT_STREQ(oid, "1.2.840.113549.1.7.1");

  // The recipient as a CERT_INFO: the certificate's issuer and serial.
  size = 0;
  ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_RECIPIENT_INFO_PARAM, 0, nullptr, &size, m.log));
  small = size - 1;
  // 64-bit elements align the buffer for the pointers in CERT_INFO, and size / 8 + 1 leaves room
  // for the remainder: a size of 100 gives 13 elements, or 104 bytes.
  std::vector<std::uint64_t> info(size / 8 + 1);
  EXPECT_FALSE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_RECIPIENT_INFO_PARAM, 0, info.data(), &small, m.log));
  EXPECT_EQ(GetLastError(), 234u);
  ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_RECIPIENT_INFO_PARAM, 0, info.data(), &size, m.log));
  const std::vector<BYTE> der = file("r2048.der");
  PCCERT_CONTEXT cert = MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                                  m.log);
  ASSERT_TRUE(cert && cert->pCertInfo);
  const auto* got = reinterpret_cast<const CERT_INFO*>(info.data());
  // Blobs are compared by length and bytes, since the two structures hold different pointers.
  const auto same = [](const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b) {
    return std::string(a.pbData, a.pbData + a.cbData) == std::string(b.pbData, b.pbData + b.cbData);
  };
  EXPECT_TRUE(same(got->Issuer, cert->pCertInfo->Issuer));
  EXPECT_TRUE(same(got->SerialNumber, cert->pCertInfo->SerialNumber));
  MsCryptoApi::CertFreeCertificateContext(cert, m.log);

  size = sizeof info;
  // Indexes start at 0 and this envelope has one recipient, so 1 is already past the end.
  EXPECT_FALSE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_RECIPIENT_INFO_PARAM, 1, info.data(), &size, m.log));
  EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
  BYTE content[8];
  size = sizeof content;
  // The content of an envelope can't be read before a decrypt control has succeeded.
  EXPECT_FALSE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_CONTENT_PARAM, 0, content, &size, m.log));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_DECRYPTED);
}

TEST(CryptMsgDecode, DecryptsOnceWithTheContainersKeyAndItsPin) {
  REQUIRE_MESSAGES();
  const std::string data = text(buffer("data.bin"));
  {
    Msg m(buffer("env3072.der"));
    HCRYPTPROV prov = containerContext("message tests r3072");
    // A failed attempt must leave the message as it was, or the valid index on the next try would
    // not succeed.
    EXPECT_FALSE(decryptWith(m, prov, 1));
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
    ASSERT_TRUE(decryptWith(m, prov, 0));
    // The content is already decrypted, so a second attempt is an error even with the right key
    // and index.
    EXPECT_FALSE(decryptWith(m, prov, 0));
    EXPECT_EQ(GetLastError(), CRYPT_E_ALREADY_DECRYPTED);
    DWORD size = 0;
    ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_CONTENT_PARAM, 0, nullptr, &size, m.log));
    std::string out(size, '\0');
    ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_CONTENT_PARAM, 0, out.data(), &size, m.log));
    EXPECT_EQ(out, data);
    CryptReleaseContext(prov, 0);
  }
  // error is what decryptWith should leave behind. A wrong PIN ends in the same code as a missing
  // one, though it is also refused earlier, when it is set.
  const struct {
    const char* what;
    const char* pin;  // null: none given
    const char* container;
    DWORD error;  // 0: opens
  } cases[] = {
      {"no PIN given", nullptr, "message tests pin", NTE_SILENT_CONTEXT},
      {"wrong PIN", "2468", "message tests pin", NTE_SILENT_CONTEXT},
      {"right PIN", "1357", "message tests pin", 0},
      {"another recipient's key", nullptr, "message tests r2048", NTE_BAD_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Msg m(buffer("envpin.der"));
    HCRYPTPROV prov = containerContext(c.container);
    if (c.pin) {
      const BOOL pinOk = CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(c.pin), 0);
      // Of the rows that give a PIN, the one with error 0 is the one whose PIN must be accepted;
      // the other is refused here at once, before any decrypt is tried.
      EXPECT_EQ(pinOk != FALSE, c.error == 0);
      if (!pinOk) {
        EXPECT_EQ(GetLastError(), SCARD_W_WRONG_CHV);
      }
    }
    const BOOL ok = decryptWith(m, prov, 0);
    // This runs between the decrypt and the check of its error, so a successful release must not
    // change the last error.
    CryptReleaseContext(prov, 0);
    DWORD size = 0;
    if (c.error) {
      EXPECT_FALSE(ok);
      // Nothing is handed out.
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_FALSE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_CONTENT_PARAM, 0, nullptr, &size, m.log));
      continue;
    }
    ASSERT_TRUE(ok);
    ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_CONTENT_PARAM, 0, nullptr, &size, m.log));
    EXPECT_EQ(size, data.size());
  }
}

// Here one call opens the envelope and finds the key itself: para lists stores, and a certificate
// in them that matches a recipient leads to the private key.
TEST(CryptDecryptMessage, SizeQueryThenContentAndTheRecipientsCertificate) {
  REQUIRE_MESSAGES();
  NullLog log;
  HCERTSTORE my = MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), 0, 0,
                                             CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, u"MY", log);
  HCERTSTORE empty =
      MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr, log);
  ASSERT_TRUE(my && empty);
  const ByteBuffer envelope = buffer("env2048.der");
  const std::string data = text(buffer("data.bin"));
  // The store list points at the variable my, so a later assignment can switch the same para to
  // another store.
  CRYPT_DECRYPT_MESSAGE_PARA para{sizeof para, kEncoding, 1, &my};
  DWORD size = 0;
  ASSERT_TRUE(MsCryptoApi::CryptDecryptMessage(&para, envelope.getData(), envelope.getSize(), nullptr, &size, nullptr,
                                               log));
  EXPECT_EQ(size, data.size());
  std::string out(size, '\0');
  DWORD small = size - 1;
  EXPECT_FALSE(MsCryptoApi::CryptDecryptMessage(&para, envelope.getData(), envelope.getSize(),
                                                reinterpret_cast<BYTE*>(out.data()), &small, nullptr, log));
  EXPECT_EQ(GetLastError(), 234u);
  EXPECT_EQ(small, size);
  // The refused call must not have written part of the plaintext: out still holds its zeros.
  EXPECT_EQ(out, std::string(size, '\0'));
  PCCERT_CONTEXT recipient = nullptr;
  ASSERT_TRUE(MsCryptoApi::CryptDecryptMessage(&para, envelope.getData(), envelope.getSize(),
                                               reinterpret_cast<BYTE*>(out.data()), &size, &recipient, log));
  EXPECT_EQ(out, data);
  ASSERT_TRUE(recipient);
  EXPECT_EQ(std::string(recipient->pbCertEncoded, recipient->pbCertEncoded + recipient->cbCertEncoded),
            text(buffer("r2048.der")));
  MsCryptoApi::CertFreeCertificateContext(recipient, log);

  // A store without the recipient's certificate has nothing to decrypt with.
  para.rghCertStore = &empty;
  // A non-null junk value, which the test doesn't follow, shows that the failing call itself sets
  // the pointer to null.
  recipient = reinterpret_cast<PCCERT_CONTEXT>(&para);
  EXPECT_FALSE(MsCryptoApi::CryptDecryptMessage(&para, envelope.getData(), envelope.getSize(), nullptr, &size,
                                                &recipient, log));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_DECRYPT_CERT);
  EXPECT_EQ(recipient, nullptr);
  MsCryptoApi::CertCloseStore(my, 0, log);
  MsCryptoApi::CertCloseStore(empty, 0, log);
}

// Each row must fail with the same code by both ways in: the update of an opened message and the
// one-call CryptVerifyMessageSignature.
TEST(CryptMsgDecode, MalformedBytesFailWithAnAsn1Error) {
  REQUIRE_MESSAGES();
  const ByteBuffer whole = buffer("attached.der");
  // Tag 06, length 09 and nine bytes of content type, 11 bytes in all. The "no content" row puts
  // 30 0b before it, 0x0b being 11, so that SEQUENCE is well formed but ends where the content
  // should follow.
  const std::string dataOid = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01";
  const struct {
    const char* what;
    std::string bytes;
    DWORD error;
  } cases[] = {
      {"truncated", text(whole).substr(0, whole.getSize() - 1), CRYPT_E_ASN1_BADTAG},
      {"trailing bytes", text(whole) + "xx", CRYPT_E_ASN1_CORRUPT},
      {"no content", "\x30\x0b" + dataOid, CRYPT_E_ASN1_BADTAG},
      {"not a PKCS #7 type", "\x30\x03\x06\x01\x2a", CRYPT_E_INVALID_MSG_TYPE},
      {"text", "hello, world", CRYPT_E_ASN1_BADTAG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ByteBuffer bytes;
    bytes.append(c.bytes.data(), std::uint32_t(c.bytes.size()));
    // Starts as true so that a false can only come from the constructor.
    bool updated = true;
    Msg m(bytes, &updated);
    EXPECT_FALSE(updated);
    EXPECT_EQ(GetLastError(), c.error);
    DWORD type = 0, size = sizeof type;
    // A message whose update failed has no type to report.
    EXPECT_FALSE(MsCryptoApi::CryptMsgGetParam(m.h, CMSG_TYPE_PARAM, 0, &type, &size, m.log));
    CRYPT_VERIFY_MESSAGE_PARA para{sizeof para, kEncoding, 0, nullptr, nullptr};
    EXPECT_FALSE(MsCryptoApi::CryptVerifyMessageSignature(&para, 0, bytes.getData(), bytes.getSize(), nullptr, &size,
                                                          nullptr, m.log));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A handle that is no message is refused, not followed.
  NullLog log;
  int notAMessage = 0;
  EXPECT_FALSE(MsCryptoApi::CryptMsgUpdate(&notAMessage, nullptr, 0, TRUE, log));
  EXPECT_EQ(GetLastError(), E_INVALIDARG_CODE);
}

TEST(CryptVerifyMessageSignature, SignersByIndexThenNoSigner) {
  REQUIRE_MESSAGES();
  const ByteBuffer two = buffer("attached-two.der");
  NullLog log;
  // No callback is given for finding the signer's certificate, so the call has to find it without
  // the caller's help.
  CRYPT_VERIFY_MESSAGE_PARA para{sizeof para, kEncoding, 0, nullptr, nullptr};
  std::vector<std::string> signers;
  for (DWORD index = 0; index < 2; ++index) {
    DWORD size = 0;
    ASSERT_TRUE(MsCryptoApi::CryptVerifyMessageSignature(&para, index, two.getData(), two.getSize(), nullptr, &size,
                                                         nullptr, log));
    EXPECT_EQ(size, 3001u);
    std::string out(size, '\0');
    DWORD small = size - 1;
    EXPECT_FALSE(MsCryptoApi::CryptVerifyMessageSignature(
        &para, index, two.getData(), two.getSize(), reinterpret_cast<BYTE*>(out.data()), &small, nullptr, log));
    EXPECT_EQ(GetLastError(), 234u);
    EXPECT_EQ(small, size);
    PCCERT_CONTEXT signer = nullptr;
    ASSERT_TRUE(MsCryptoApi::CryptVerifyMessageSignature(&para, index, two.getData(), two.getSize(),
                                                         reinterpret_cast<BYTE*>(out.data()), &size, &signer, log));
    EXPECT_EQ(out, text(buffer("data.bin")));
    ASSERT_TRUE(signer);
    signers.emplace_back(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded);
    MsCryptoApi::CertFreeCertificateContext(signer, log);
  }
  // Both lists are sorted, so the test doesn't depend on which signer has which index.
  std::sort(signers.begin(), signers.end());
  std::vector<std::string> expected = {text(buffer("r3072.der")), text(buffer("second.der"))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(signers, expected);
  DWORD size = 0;
  PCCERT_CONTEXT signer = nullptr;
  // With two signers, 2 is the first index past the end.
  EXPECT_FALSE(MsCryptoApi::CryptVerifyMessageSignature(&para, 2, two.getData(), two.getSize(), nullptr, &size,
                                                        &signer, log));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_SIGNER);
  EXPECT_EQ(signer, nullptr);
}

TEST(CryptEncodeObject, MessageParameterStructures) {
  NullLog log;
  BYTE zeros[11] = {};
  CRYPT_DATA_BLOB octets{sizeof zeros, zeros};
  // 58 is 0x3a and fits one byte, so the body is 3 bytes of INTEGER and 10 of OCTET STRING, 13 or
  // 0x0d.
  CRYPT_RC2_CBC_PARAMETERS rc2{58, TRUE, {1, 2, 3, 4, 5, 6, 7, 8}};
  // 160 is 0xa0, whose top bit would make the INTEGER negative; a zero byte goes in front, and the
  // body grows to 14 or 0x0e.
  CRYPT_RC2_CBC_PARAMETERS rc2Forty{160, TRUE, {9, 9, 9, 9, 9, 9, 9, 9}};
  // FALSE leaves the OCTET STRING out altogether: just 02 01 34 for 52, inside 30 03.
  CRYPT_RC2_CBC_PARAMETERS rc2NoIv{52, FALSE, {}};
  // type is either an OID string or a small number cast to a pointer. The expected bytes are given
  // with their length, since a zero byte, as in 02 02 00 a0, would end a plain literal early.
  const struct {
    const char* what;
    LPCSTR type;
    const void* info;
    std::string der;
  } cases[] = {
      {"octet string", reinterpret_cast<LPCSTR>(X509_OCTET_STRING), &octets,
       std::string("\x04\x0b", 2) + std::string(11, '\0')},
      {"RC2 128 by OID", "1.2.840.113549.3.2", &rc2,
       std::string("\x30\x0d\x02\x01\x3a\x04\x08\x01\x02\x03\x04\x05\x06\x07\x08", 15)},
      {"RC2 40 by number", reinterpret_cast<LPCSTR>(PKCS_RC2_CBC_PARAMETERS), &rc2Forty,
       std::string("\x30\x0e\x02\x02\x00\xa0\x04\x08\x09\x09\x09\x09\x09\x09\x09\x09", 16)},
      {"RC2 without IV", "1.2.840.113549.3.2", &rc2NoIv, std::string("\x30\x03\x02\x01\x34", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD size = 0;
    ASSERT_TRUE(MsCryptoApi::CryptEncodeObject(kEncoding, c.type, c.info, nullptr, &size, log));
    EXPECT_EQ(size, c.der.size());
    std::string out(size, '\0');
    ASSERT_TRUE(MsCryptoApi::CryptEncodeObject(kEncoding, c.type, c.info, reinterpret_cast<BYTE*>(out.data()), &size,
                                               log));
    EXPECT_EQ(out, c.der);
  }
  DWORD size = 0;
  // An OID the encoder doesn't know fails at the size query already.
  EXPECT_FALSE(MsCryptoApi::CryptEncodeObject(kEncoding, "1.2.3.4", &octets, nullptr, &size, log));
}

TEST(CryptEncryptMessage, TakesTheCallersIvOrDrawsOne) {
  REQUIRE_MESSAGES();
  NullLog log;
  const std::vector<BYTE> der = file("r2048.der");
  PCCERT_CONTEXT cert = MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                                                  log);
  ASSERT_TRUE(cert);
  const std::string data = "a short message";
  char rc2Oid[] = "1.2.840.113549.3.2";
  char aesOid[] = "2.16.840.1.101.3.4.1.2";
  char rc4Oid[] = "1.2.840.113549.3.4";
  BYTE rc2Params[] = {0x30, 0x0d, 0x02, 0x01, 0x3a, 0x04, 0x08, 0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
  // Makes the size query and then the real call, and stops at the first failure with the last
  // error intact for the caller.
  const auto encrypt = [&](char* oid, BYTE* params, DWORD paramsLen, std::string& out) {
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.ContentEncryptionAlgorithm.pszObjId = oid;
    para.ContentEncryptionAlgorithm.Parameters = {paramsLen, params};
    DWORD size = 0;
    PCCERT_CONTEXT recipients[] = {cert};
    if (!MsCryptoApi::CryptEncryptMessage(&para, 1, recipients, reinterpret_cast<const BYTE*>(data.data()),
                                          DWORD(data.size()), nullptr, &size, log))
      return false;
    out.assign(size, '\0');
    return MsCryptoApi::CryptEncryptMessage(&para, 1, recipients, reinterpret_cast<const BYTE*>(data.data()),
                                            DWORD(data.size()), reinterpret_cast<BYTE*>(out.data()), &size, log) !=
           FALSE;
  };
  std::string a, b;
  ASSERT_TRUE(encrypt(rc2Oid, rc2Params, sizeof rc2Params, a));
  // The whole parameter block turns up unchanged in the envelope, so the caller's IV was used.
  EXPECT_NE(a.find(std::string(reinterpret_cast<char*>(rc2Params), sizeof rc2Params)), std::string::npos);
  ASSERT_TRUE(encrypt(aesOid, nullptr, 0, a));
  ASSERT_TRUE(encrypt(aesOid, nullptr, 0, b));
  // Same data, recipient and algorithm, yet the two must differ, since without parameters fresh
  // random values are drawn each time.
  EXPECT_NE(a, b);
  // The envelope opens again here with the recipient's key.
  ByteBuffer ours;
  // a was overwritten by the AES call, so this opens the AES envelope, not the RC2 one.
  ours.append(a.data(), std::uint32_t(a.size()));
  Msg again(ours);
  HCRYPTPROV prov = containerContext("message tests r2048");
  ASSERT_TRUE(decryptWith(again, prov, 0));
  CryptReleaseContext(prov, 0);
  DWORD size = 0;
  ASSERT_TRUE(MsCryptoApi::CryptMsgGetParam(again.h, CMSG_CONTENT_PARAM, 0, nullptr, &size, log));
  EXPECT_EQ(size, data.size());

  std::string refused;
  EXPECT_FALSE(encrypt(rc4Oid, nullptr, 0, refused));
  EXPECT_EQ(GetLastError(), CRYPT_E_UNKNOWN_ALGO);
  // An OCTET STRING of 4 bytes, while the AES block, and so its IV, is 16.
  BYTE shortIv[] = {0x04, 0x04, 1, 2, 3, 4};
  EXPECT_FALSE(encrypt(aesOid, shortIv, sizeof shortIv, refused));
  EXPECT_EQ(GetLastError(), E_INVALIDARG_CODE);
  MsCryptoApi::CertFreeCertificateContext(cert, log);
}

}  // namespace
