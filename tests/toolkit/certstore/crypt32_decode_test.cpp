// The stand-in crypt32 reading certificates through the hook this library
// installs: CERT_INFO, name texts, decoded extensions, revocation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_text.h"
#include "tests/toolkit/certstore/crypt32_fixtures.h"

namespace {

using crypt32test::Context;
using crypt32test::crypt32Proc;

std::string utf8(const std::u16string& s) { return win::Utf16ToUtf8(s); }

// Calls twice, as Windows code does: a null buffer asks for the length, then the text is written.
// Both calls must report the same count.
std::string nameToStr(CERT_NAME_BLOB* name, DWORD type) {
  const auto f = crypt32Proc<DWORD (*)(DWORD, CERT_NAME_BLOB*, DWORD, LPWSTR, DWORD)>("CertNameToStrW");
  const DWORD need = f(X509_ASN_ENCODING, name, type, nullptr, 0);
  std::u16string text(need, u'\0');
  EXPECT_EQ(f(X509_ASN_ENCODING, name, type, text.data(), need), need);
  // The count includes the terminator, so "C=DE" is reported as 5 and cut to 4. The test for zero
  // keeps need - 1 from wrapping round to a huge size.
  text.resize(need ? need - 1 : 0);
  return utf8(text);
}

// The meaning of para depends on type: an OID string for CERT_NAME_ATTR_TYPE, a pointer to the
// format flags for CERT_NAME_RDN_TYPE, null for the other types used here.
std::string nameString(PCCERT_CONTEXT c, DWORD type, DWORD flags, void* para) {
  const auto f = crypt32Proc<DWORD (*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD)>("CertGetNameStringW");
  WCHAR buf[256];
  const DWORD n = f(c, type, flags, para, buf, 256);
  // A count of 1 is just the terminator and gives "", while 0 gives "<0>", so an empty answer and
  // no answer stay apart in the comparisons.
  return n ? utf8(std::u16string(buf, n - 1)) : "<0>";
}

// Decodes an extension of the context the Windows way: size, then buffer.
std::vector<BYTE> decode(const CERT_INFO* info, const char* oid, LPCSTR type, DWORD* error = nullptr) {
  // An absent extension and a refused one both give an empty vector; error is written only for the
  // refused one. Callers that cast the result's data need it to be non-empty.
  const auto f = crypt32Proc<BOOL (*)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, void*, DWORD*)>("CryptDecodeObject");
  const CERT_EXTENSION* ext = nullptr;
  // The loop does not stop at a match, so if an OID occurred twice the last one would be used.
  for (DWORD i = 0; i < info->cExtension; ++i)
    if (std::strcmp(info->rgExtension[i].pszObjId, oid) == 0) ext = &info->rgExtension[i];
  if (!ext) return {};
  DWORD size = 0;
  if (!f(X509_ASN_ENCODING, type, ext->Value.pbData, ext->Value.cbData, 0, nullptr, &size)) {
    if (error) *error = GetLastError();
    return {};
  }
  // The buffer holds the structure followed by the data its pointers refer to, so those pointers
  // lead into this very allocation. Moving the vector keeps them valid; a copy would still point
  // into the original.
  std::vector<BYTE> out(size);
  EXPECT_TRUE(f(X509_ASN_ENCODING, type, ext->Value.pbData, ext->Value.cbData, 0, out.data(), &size));
  EXPECT_EQ(size, out.size());
  return out;
}

TEST(Crypt32Decode, CertInfoHoldsTheFields) {
  REQUIRE_CRYPT32_FIXTURES();
  Context leaf("leaf"), inter("inter");
  ASSERT_NE(leaf.info(), nullptr);
  // Refers to memory owned by the context, so leaf has to outlive every use of i.
  const CERT_INFO& i = *leaf.info();
  // X.509 counts versions from zero: 2 stands for version 3, the one that allows extensions.
  EXPECT_EQ(i.dwVersion, 2u);
  // 0x80ff is encoded 00 80 ff; CERT_INFO keeps it least significant first.
  ASSERT_EQ(i.SerialNumber.cbData, 3u);
  // The 00 ends up last. It belongs to the encoding because 80 has its top bit set and the number
  // would otherwise read as negative.
  EXPECT_EQ(std::vector<BYTE>(i.SerialNumber.pbData, i.SerialNumber.pbData + 3), (std::vector<BYTE>{0xff, 0x80, 0x00}));
  EXPECT_STREQ(i.SignatureAlgorithm.pszObjId, "1.2.840.10045.4.3.2");
  EXPECT_STREQ(i.SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.10045.2.1");
  // The 65 bytes are the form byte checked next plus two coordinates of 32 bytes.
  EXPECT_EQ(i.SubjectPublicKeyInfo.PublicKey.cbData, 65u);  // an uncompressed P-256 point
  EXPECT_EQ(i.SubjectPublicKeyInfo.PublicKey.pbData[0], 0x04);
  EXPECT_EQ(i.cExtension, 6u);
  // The issuer of the leaf is the intermediate's subject, byte for byte.
  ASSERT_NE(inter.info(), nullptr);
  // The lengths have to agree first, since memcmp below reads that many bytes from both names.
  ASSERT_EQ(i.Issuer.cbData, inter.info()->Subject.cbData);
  EXPECT_EQ(std::memcmp(i.Issuer.pbData, inter.info()->Subject.pbData, i.Issuer.cbData), 0);
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  const auto ticks = [](FILETIME t) { return std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
  // There are 10,000,000 ticks in a second, so the quotient is the lifetime in seconds: 3650 days
  // of 86400 make 315,360,000.
  EXPECT_EQ((ticks(i.NotAfter) - ticks(i.NotBefore)) / 10000000ull, 3650ull * 86400);
  Context expired("expired");
  ASSERT_NE(expired.info(), nullptr);
  // 2020-01-01 00:00:00 UTC.
  EXPECT_EQ(ticks(expired.info()->NotBefore), 132223104000000000ull);
}

TEST(Crypt32Decode, NameTextsInEveryForm) {
  REQUIRE_CRYPT32_FIXTURES();
  Context leaf("leaf");
  ASSERT_NE(leaf.info(), nullptr);
  CERT_NAME_BLOB* subject = &leaf.info()->Subject;
  // One subject in several forms. The comma in the organisation is what forces the quotes, and the
  // reverse flag turns round the order of the RDNs but not the two attributes inside the joined
  // one.
  struct Case {
    DWORD type;
    const char* text;
  } const cases[] = {
      {CERT_X500_NAME_STR, R"(C=DE, O="Chain Tests, Inc.", SERIALNUMBER=42 + CN=Leaf)"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, R"(SERIALNUMBER=42 + CN=Leaf, O="Chain Tests, Inc.", C=DE)"},
      {CERT_SIMPLE_NAME_STR, R"(DE, "Chain Tests, Inc.", 42 + Leaf)"},
      {CERT_OID_NAME_STR, R"(2.5.4.6=DE, 2.5.4.10="Chain Tests, Inc.", 2.5.4.5=42 + 2.5.4.3=Leaf)"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG | CERT_NAME_STR_NO_PLUS_FLAG,
       R"(C=DE; O="Chain Tests, Inc."; SERIALNUMBER=42 CN=Leaf)"},
      {CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG, "C=DE, O=Chain Tests, Inc., SERIALNUMBER=42 + CN=Leaf"},
  };
  for (const Case& c : cases) EXPECT_EQ(nameToStr(subject, c.type), c.text) << std::hex << c.type;
  Context root("root");
  // Windows abbreviates the state or province as S, where openssl writes ST.
  EXPECT_EQ(nameToStr(&root.info()->Subject, CERT_X500_NAME_STR), "C=DE, S=Bavaria, O=Chain Tests, CN=Chain Root");
}

TEST(Crypt32Decode, NameToStrCutsToTheBufferAndCountsTheTerminator) {
  REQUIRE_CRYPT32_FIXTURES();
  Context root("root");
  const auto f = crypt32Proc<DWORD (*)(DWORD, CERT_NAME_BLOB*, DWORD, LPWSTR, DWORD)>("CertNameToStrW");
  // Filled with a visible letter, so a terminator that is not written cannot go unnoticed.
  WCHAR buf[5] = {u'x', u'x', u'x', u'x', u'x'};
  // The full text is far longer than the buffer. Five units hold four characters and the
  // terminator, and the return value counts what was written, not what would be needed.
  EXPECT_EQ(f(X509_ASN_ENCODING, &root.info()->Subject, CERT_X500_NAME_STR, buf, 5), 5u);
  EXPECT_EQ(std::u16string(buf), u"C=DE");
  // A Name that is no Name gives the empty text: one unit, the terminator.
  BYTE junk[] = {0x31, 0x00};
  CERT_NAME_BLOB bad{2, junk};
  EXPECT_EQ(f(X509_ASN_ENCODING, &bad, CERT_X500_NAME_STR, buf, 5), 1u);
  // The buffer still held "C=DE" from the call before, so a zero here shows that the empty text
  // was really written.
  EXPECT_EQ(buf[0], 0);
}

TEST(Crypt32Decode, GetNameStringAnswersEachType) {
  REQUIRE_CRYPT32_FIXTURES();
  Context leaf("leaf");
  // A writable array because para is a plain void pointer, which a string literal does not convert
  // to.
  char organisation[] = "2.5.4.10";
  DWORD x500 = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  // The leaf has two mail addresses among its alternative names; the first one is the answer.
  EXPECT_EQ(nameString(leaf.get(), CERT_NAME_EMAIL_TYPE, 0, nullptr), "first@example.com");
  EXPECT_EQ(nameString(leaf.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), "Leaf");
  EXPECT_EQ(nameString(leaf.get(), CERT_NAME_DNS_TYPE, 0, nullptr), "leaf.example.com");
  EXPECT_EQ(nameString(leaf.get(), CERT_NAME_ATTR_TYPE, 0, organisation), "Chain Tests, Inc.");
  EXPECT_EQ(nameString(leaf.get(), CERT_NAME_RDN_TYPE, 0, &x500), R"(SERIALNUMBER=42 + CN=Leaf, O="Chain Tests, Inc.", C=DE)");
  EXPECT_EQ(nameString(leaf.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr), "Chain Intermediate");
  // The leaf has no URL. The answer is the empty text with a count of 1, not the "<0>" that
  // nameString gives for a count of 0.
  EXPECT_EQ(nameString(leaf.get(), CERT_NAME_URL_TYPE, 0, nullptr), "");
}

TEST(Crypt32Decode, ExtensionsDecodeIntoWindowsStructures) {
  REQUIRE_CRYPT32_FIXTURES();
  Context leaf("leaf"), inter("inter");
  ASSERT_NE(leaf.info(), nullptr);
  std::vector<BYTE> buf = decode(leaf.info(), "2.5.29.17", "2.5.29.17");
  ASSERT_FALSE(buf.empty());
  // Points into buf, as do the strings behind it. Each later assignment to buf ends the life of
  // the structure read before, so the checks on one extension must come before the next decode.
  const auto* names = reinterpret_cast<const CERT_ALT_NAME_INFO*>(buf.data());
  ASSERT_EQ(names->cAltEntry, 3u);
  EXPECT_EQ(names->rgAltEntry[0].dwAltNameChoice, CERT_ALT_NAME_RFC822_NAME);
  EXPECT_EQ(std::u16string(names->rgAltEntry[0].pwszRfc822Name), u"first@example.com");
  EXPECT_EQ(names->rgAltEntry[1].dwAltNameChoice, CERT_ALT_NAME_DNS_NAME);
  EXPECT_EQ(std::u16string(names->rgAltEntry[1].pwszDNSName), u"leaf.example.com");
  EXPECT_EQ(std::u16string(names->rgAltEntry[2].pwszRfc822Name), u"second@example.com");

  // The type may be an OID string, as above, or a small predefined number passed in the pointer
  // itself; this call covers the second way.
  buf = decode(leaf.info(), "2.5.29.37", reinterpret_cast<LPCSTR>(X509_ENHANCED_KEY_USAGE));
  const auto* usage = reinterpret_cast<const CERT_ENHKEY_USAGE*>(buf.data());
  ASSERT_EQ(usage->cUsageIdentifier, 2u);
  EXPECT_STREQ(usage->rgpszUsageIdentifier[0], "1.3.6.1.5.5.7.3.4");
  EXPECT_STREQ(usage->rgpszUsageIdentifier[1], "1.3.6.1.5.5.7.3.2");

  buf = decode(leaf.info(), "2.5.29.15", "2.5.29.15");
  const auto* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(buf.data());
  ASSERT_EQ(bits->cbData, 1u);
  // Bits count from the most significant: 0xA0 is 1010 0000, so bits 0 and 2 are set.
  EXPECT_EQ(bits->pbData[0], 0xA0);  // digitalSignature, keyEncipherment

  buf = decode(inter.info(), "2.5.29.19", "2.5.29.19");
  const auto* basic = reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(buf.data());
  EXPECT_TRUE(basic->fCA);
  // The flag tells a limit of 0, meaning no CA may follow below, from no limit at all; the number
  // alone could not.
  EXPECT_TRUE(basic->fPathLenConstraint);
  EXPECT_EQ(basic->dwPathLenConstraint, 0u);

  // The leaf's authority key id is the intermediate's subject key id.
  buf = decode(leaf.info(), "2.5.29.35", "2.5.29.35");
  const auto* aki = reinterpret_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(buf.data());
  // Decoded into a vector of its own, because aki still points into buf.
  std::vector<BYTE> ski = decode(inter.info(), "2.5.29.14", "2.5.29.14");
  const auto* skiBlob = reinterpret_cast<const CRYPT_DATA_BLOB*>(ski.data());
  ASSERT_EQ(aki->KeyId.cbData, 20u);
  ASSERT_EQ(skiBlob->cbData, 20u);
  EXPECT_EQ(std::memcmp(aki->KeyId.pbData, skiBlob->pbData, 20), 0);
}

// Needs no fixture files, since all input is spelled out here.
TEST(Crypt32Decode, DecodeRefusesShortBuffersBadBytesAndUnknownTypes) {
  const auto f = crypt32Proc<BOOL (*)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, void*, DWORD*)>("CryptDecodeObject");
  // A well-formed value, so that in the second call the buffer is the only thing wrong.
  const BYTE eku[] = {0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04};
  DWORD size = 0;
  ASSERT_TRUE(f(X509_ASN_ENCODING, "2.5.29.37", eku, sizeof eku, 0, nullptr, &size));
  std::vector<BYTE> out(size);
  // One byte less than needed. The call must fail with 234, ERROR_MORE_DATA, and put the required
  // size back into small.
  DWORD small = size - 1;
  EXPECT_FALSE(f(X509_ASN_ENCODING, "2.5.29.37", eku, sizeof eku, 0, out.data(), &small));
  EXPECT_EQ(GetLastError(), 234u);
  EXPECT_EQ(small, size);
  struct Bad {
    const char* type;
    std::vector<BYTE> bytes;
    DWORD error;
  } const cases[] = {
      {"2.5.29.37", {0x30, 0x0B, 0x06, 0x08}, CRYPT_E_ASN1_BADTAG},                  // length past the end
      {"2.5.29.37", {0x30, 0x02, 0x06, 0x00}, CRYPT_E_ASN1_BADTAG},                  // empty OID
      {"2.5.29.19", {0x30, 0x03, 0x02, 0x01, 0x80}, CRYPT_E_ASN1_BADTAG},            // negative path length
      {"2.5.29.17", {0x30, 0x02, 0xA4, 0x00}, CRYPT_E_ASN1_BADTAG},                  // directory name without a Name
      {"2.5.29.15", {0x03, 0x01, 0x08}, CRYPT_E_ASN1_BADTAG},                        // unused bits above 7
      {"2.5.29.14", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, CRYPT_E_ASN1_BADTAG},      // four-gigabyte length
      {"1.2.3.4", {0x04, 0x00}, 2},                                                  // no decoder for the type
  };
  for (const Bad& c : cases) {
    size = 0;
    // Most rows expect the same code, so without the reset an error left by the row before could
    // hide a call that sets none.
    SetLastError(0);
    // The buffer is null: bad bytes have to be refused already when only the size is asked for.
    EXPECT_FALSE(f(X509_ASN_ENCODING, c.type, c.bytes.data(), DWORD(c.bytes.size()), 0, nullptr, &size)) << c.type;
    EXPECT_EQ(GetLastError(), c.error) << c.type;
  }
}

TEST(Crypt32Decode, ThumbprintIsComputedWhenFirstAsked) {
  REQUIRE_CRYPT32_FIXTURES();
  Context leaf("leaf");
  const auto get = crypt32Proc<BOOL (*)(PCCERT_CONTEXT, DWORD, void*, DWORD*)>("CertGetCertificateContextProperty");
  BYTE digest[20];
  // Goes in as the room available and comes back as the number of bytes written.
  DWORD size = sizeof digest;
  ASSERT_TRUE(get(leaf.get(), CERT_SHA1_HASH_PROP_ID, digest, &size));
  ASSERT_EQ(size, 20u);
  const std::string want = ks::test::ReadFile(crypt32test::fixtureDir() / "leaf.sha1");
  static const char* hex = "0123456789ABCDEF";
  std::string got;
  // The high half of the byte comes first, so 0x3F becomes "3F". The capital digits matter, as the
  // search below is case-sensitive.
  for (BYTE b : digest) got += std::string{hex[b >> 4], hex[b & 15]};
  // A search rather than a comparison, so the file may hold other text around the digits.
  EXPECT_NE(want.find(got), std::string::npos) << want;
}

TEST(Crypt32Decode, RevocationIsNeverChecked) {
  REQUIRE_CRYPT32_FIXTURES();
  Context leaf("leaf");
  const auto f = crypt32Proc<BOOL (*)(DWORD, DWORD, DWORD, PVOID*, DWORD, CERT_REVOCATION_PARA*,
                                      CERT_REVOCATION_STATUS*)>("CertVerifyRevocation");
  // The function takes an array of untyped, non-const pointers, hence the cast.
  PVOID contexts[] = {const_cast<CERT_CONTEXT*>(leaf.get())};
  CERT_REVOCATION_STATUS status{};
  status.cbSize = sizeof status;
  // A marker value: the check below proves that the call replaced it.
  status.dwError = 0x1234;
  // Returns FALSE although nothing is known to be revoked: a check that did not take place is
  // reported as a failure, with the reason in both the status and the last error.
  EXPECT_FALSE(f(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr, &status));
  EXPECT_EQ(status.dwError, CRYPT_E_NO_REVOCATION_CHECK);
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_REVOCATION_CHECK);
  // Too small for the structure's fields, so the call is refused as a bad argument before any talk
  // of revocation.
  status.cbSize = 4;
  EXPECT_FALSE(f(X509_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr, &status));
  EXPECT_EQ(GetLastError(), E_INVALIDARG_CODE);
}

TEST(Crypt32Decode, NamesCompareAsRfc5280Says) {
  const auto f = crypt32Proc<BOOL (*)(DWORD, CERT_NAME_BLOB*, CERT_NAME_BLOB*)>("CertCompareCertificateName");
  // CN=Ab  C  as PrintableString, and as UTF8String in another case and
  // with other blanks; then CN=Abc.
  BYTE a[] = {0x30, 0x10, 0x31, 0x0E, 0x30, 0x0C, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x05, 'A', 'b', ' ', ' ', 'C'};
  BYTE b[] = {0x30, 0x10, 0x31, 0x0E, 0x30, 0x0C, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x05, 'a', 'B', ' ', 'c', ' '};
  BYTE c[] = {0x30, 0x0E, 0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x03, 'A', 'b', 'c'};
  CERT_NAME_BLOB na{sizeof a, a}, nb{sizeof b, b}, nc{sizeof c, c};
  // Ignoring case, joining runs of blanks and dropping those at the end turns both "Ab  C" and "aB
  // c " into "ab c". The differing string types do not count.
  EXPECT_TRUE(f(X509_ASN_ENCODING, &na, &nb));
  // Blanks are joined, not removed: "ab c" and "abc" remain different names.
  EXPECT_FALSE(f(X509_ASN_ENCODING, &na, &nc));
}

}  // namespace
