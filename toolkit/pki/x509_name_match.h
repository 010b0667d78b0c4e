#pragma once
// Distinguished names compared as RFC 5280 section 7.1 asks. This is the
// one comparison behind every match of a certificate's issuer to another's
// subject: the chain rules (x509_chain_rules.h), self-issued tests, issuer
// searches in certificate sets and stores, trusted-root lookups, the
// stand-in CryptoAPI's searches (through its certificate hook) and the TLS
// engine's chains.
//
// Two Names match when they hold the same number of RDNs in the same order
// and each RDN holds the same attributes, in any order within the RDN.
// Two attributes match when their types are equal and:
// - both values are strings (UTF8String, PrintableString, BMPString,
//   UniversalString, TeletexString read as Latin-1, IA5String,
//   VisibleString; the two need not be of one type) whose prepared texts
//   are equal. Preparation drops what RFC 4518 maps to nothing (soft
//   hyphen, zero-width and other format and control characters), makes
//   every other white space or separator a blank, folds case (simple
//   Unicode folding; no normalisation), removes blanks at both ends and
//   collapses inner runs of blanks to one;
// - or both are other values (or strings that do not decode) with the same
//   tag and the same content bytes.
// DER that is not a Name (not a SEQUENCE of non-empty SETs of SEQUENCE {
// OID, value }, or bytes after it) matches nothing, itself included.
#include <cstdint>
#include <string>

// The Name's comparison key: two Names match exactly when both keys are
// made and are equal. False for DER that is not a Name.
bool x509NameKey(const std::uint8_t* der, std::uint32_t n, std::string& key);

// Symmetric; false when either is not a Name.
bool x509NamesMatch(const std::uint8_t* a, std::uint32_t an, const std::uint8_t* b, std::uint32_t bn);

