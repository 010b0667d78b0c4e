#pragma once
// OAuth1Params: the OAuth 1.0 block of the HTTP options. The signer reads
// the credentials, realm, callback, verifier, signature method and RSA key
// and writes the timestamp, nonce and signature of each signed request.
// The secrets, nonce and signature are wiped when the block goes.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

struct OAuth1Params {
  OAuth1Params() {
    consumerSecret.setSecure(true);
    tokenSecret.setSecure(true);
    nonce.setSecure(true);
    signature.setSecure(true);
    rsaKeyDer.setSecure(true);
  }
  OAuth1Params(const OAuth1Params&) = delete;
  OAuth1Params& operator=(const OAuth1Params&) = delete;
  ~OAuth1Params() {
    consumerSecret.wipeAndFree();
    tokenSecret.wipeAndFree();
    nonce.wipeAndFree();
    signature.wipeAndFree();
    rsaKeyDer.secureClearAndFree();
  }

  CharBuilder realm;
  CharBuilder consumerKey;
  CharBuilder consumerSecret;
  CharBuilder token;
  CharBuilder tokenSecret;
  // "HMAC-SHA1" when left empty.
  CharBuilder signatureMethod;
  CharBuilder callback;
  CharBuilder verifier;
  // A DER private key, PKCS#1 or PKCS#8, for the RSA methods.
  ByteBuffer rsaKeyDer;
  CharBuilder timestamp;
  CharBuilder nonce;
  CharBuilder signature;
};
