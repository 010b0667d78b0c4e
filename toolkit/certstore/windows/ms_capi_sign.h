#pragma once
// Helpers of the CryptoAPI signers: the toolkit's hash ids as CryptoAPI
// algorithm identifiers, and key specs as log lines.
#include "platform/win_advapi32_crypt.h"

class LogSink;

// 2 SHA-384, 3 SHA-512, 5 MD5, 7 SHA-256, 0 none; every other id SHA-1.
ALG_ID hashIdToCalg(int hashId);
// The data line "dwKeySpec": AT_SIGNATURE, AT_KEYEXCHANGE or
// CERT_NCRYPT_KEY_SPEC by name, any other value in hex.
void logDwKeySpec(DWORD keySpec, LogSink& log);
