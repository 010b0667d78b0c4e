#pragma once
// A certificate's outer shape and a few of its fields, found in its DER in
// place: what the loaders, the name comparisons and the trust-anchor rule
// need without building the XML form.
#include <cstdint>

// One SEQUENCE of exactly a TBSCertificate SEQUENCE, an AlgorithmIdentifier
// SEQUENCE and a BIT STRING, with no bytes after it.
bool x509HasCertificateShape(const std::uint8_t* der, std::uint32_t n);

enum class X509Field { Issuer, Subject, PublicKeyInfo };

// Where the field's whole element (tag and length included) lies in der;
// false when der is no certificate that far.
bool x509FieldRange(const std::uint8_t* der, std::uint32_t n, X509Field field, std::uint32_t& offset,
                    std::uint32_t& length);
