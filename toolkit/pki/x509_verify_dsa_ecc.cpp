#include "toolkit/pki/x509_verify.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/pubkey/asym_key.h"

// The key container of this build loads RSA keys only, so a DSA or EC key
// never reaches these checks; they refuse rather than pass.
bool verifyDsaCertSig(AsymKey&, const ByteBuffer&, const ByteBuffer&, LogSink& log) {
  log.logError("Failed to verify DSA signature.");
  return false;
}

bool verifyEcdsaCertSig(AsymKey&, const ByteBuffer&, const ByteBuffer&, LogSink& log) {
  log.logError("Failed to verify ECC signature.");
  return false;
}
