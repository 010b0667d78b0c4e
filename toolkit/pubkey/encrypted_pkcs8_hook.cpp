#include "toolkit/pubkey/encrypted_pkcs8_hook.h"

// Resolves to null when the PKI layer is not linked; its library's link
// interface puts --undefined=ks_pki_encrypted_pkcs8 on every link that
// uses it, which is what brings its member in.
#pragma weak ks_pki_encrypted_pkcs8

const EncryptedPkcs8Hook* encryptedPkcs8Hook() { return ks_pki_encrypted_pkcs8 ? ks_pki_encrypted_pkcs8() : nullptr; }
