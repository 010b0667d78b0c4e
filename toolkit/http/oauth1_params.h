#pragma once
// OAuth1Params: the OAuth 1.0a (RFC 5849) block of the HTTP options. The
// engine's signer reads the credentials, realm, callback, verifier,
// signature method and RSA key and writes the timestamp, nonce and
// signature of each signed request; oauth1_generate computes a whole
// signature from the block's own fields. Both sign through oauth1Sign.
// The secrets, nonce, key, signature and HMAC key are wiped when the block
// goes.
#include <cstdint>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class LogSink;

class OAuth1Params : public SortComparator {
 public:
  OAuth1Params();
  OAuth1Params(const OAuth1Params&) = delete;
  OAuth1Params& operator=(const OAuth1Params&) = delete;
  ~OAuth1Params() override;

  // The parameter order: encoded name, then encoded value, byte by byte.
  std::int32_t compare(std::int32_t kind, const void* slotA, const void* slotB) override;

  // A null name or value adds nothing (true).
  bool addParam(const char* name, const char* value);
  void genTimestamp();
  // length bytes (at most 2048) in upper-case hex; false below 1.
  bool genNonce(std::int32_t length);
  // Every output field from the inputs. Log context "oauth1_generate".
  bool oauth1_generate(LogSink& log);

  // Inputs.
  CharBuilder requestMethod;
  CharBuilder version;
  CharBuilder baseStringUri;
  ObjectArray extraParams;  // of NameValuePair, owned
  CharBuilder realm;
  CharBuilder consumerKey;
  CharBuilder consumerSecret;
  CharBuilder token;
  CharBuilder tokenSecret;
  // The engine's signer uses "HMAC-SHA1" when left empty.
  CharBuilder signatureMethod;
  CharBuilder timestamp;
  CharBuilder nonce;
  CharBuilder callback;
  CharBuilder verifier;
  // A DER private key, PKCS#1 or PKCS#8, for the RSA methods.
  ByteBuffer rsaKeyDer;

  // Outputs.
  CharBuilder signatureBaseString;
  CharBuilder hmacKey;
  CharBuilder signature;
  CharBuilder normalizedParams;
  CharBuilder encodedSignature;
  CharBuilder authorizationParams;
  CharBuilder urlWithParams;
};

// The signature of base by p's method, base64, into out. rsaName is the
// method named in the RSA key messages ("RSA-SHA1" for the engine's
// signer). hmacKey, when given, receives the HMAC key. The signature is
// logged as its length only.
bool oauth1Sign(const OAuth1Params& p, const std::string& base, const char* rsaName, CharBuilder& out,
                CharBuilder* hmacKey, LogSink& log);
// RFC 3986 section 2.3: unreserved bytes stay, the rest become %XX.
std::string oauth1Encode(const char* bytes, std::uint32_t n);
