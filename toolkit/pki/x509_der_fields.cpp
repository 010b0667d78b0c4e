/*
 * Finds a certificate's parts by stepping over its DER elements in their fixed order, without
 * copying anything. x509HasCertificateShape tests only the outer frame, while x509FieldRange walks
 * into the TBSCertificate and stops at the field asked for.
 */
#include "toolkit/pki/x509_der_fields.h"

#include "toolkit/pki/der_reader.h"

namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kVersionTag = 0xA0;

}  // namespace

bool x509HasCertificateShape(const std::uint8_t* der, std::uint32_t n) {
  DerReader top(der, n);
  DerElement cert, tbs, alg, sig;
  if (!top.expect(kSequence, cert) || !top.atEnd()) return false;
  DerReader in = top.inside(cert);
  return in.expect(kSequence, tbs) && in.expect(kSequence, alg) && in.expect(kBitString, sig) && in.atEnd();
}

bool x509FieldRange(const std::uint8_t* der, std::uint32_t n, X509Field field, std::uint32_t& offset,
                    std::uint32_t& length) {
  DerReader top(der, n);
  DerElement cert, tbs, e;
  if (!top.expect(kSequence, cert)) return false;
  DerReader c = top.inside(cert);
  if (!c.expect(kSequence, tbs)) return false;
  DerReader t = c.inside(tbs);
  std::uint8_t tag = 0;
  // The version is left out for version 1, so it is skipped only when its tag is there.
  if (t.peek(tag) && tag == kVersionTag && !t.next(e)) return false;
  // serialNumber, signature, issuer, validity, subject, subjectPublicKeyInfo
  if (!t.expect(kInteger, e) || !t.expect(kSequence, e) || !t.expect(kSequence, e)) return false;
  if (field != X509Field::Issuer) {
    if (!t.expect(kSequence, e) || !t.expect(kSequence, e)) return false;
    if (field == X509Field::PublicKeyInfo && !t.expect(kSequence, e)) return false;
  }
  // e holds the last element read: the issuer, or after two more reads the subject, or after a
  // third the key. The outputs are written only on success.
  offset = e.start;
  length = e.size();
  return true;
}
