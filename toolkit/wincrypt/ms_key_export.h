#pragma once
// RSA keys between Windows key handles and the toolkit's key forms: the
// private key behind a CryptoAPI or CNG handle as PKCS#1 DER, PVK files,
// the public key as DER, and XML keys imported into a provider. Each
// private-key export answers, through notExportable, whether the key
// exists but Windows will not let it out.
#include <cstdint>

#include "platform/ncrypt/win_advapi32_crypt.h"

class ByteBuffer;
class CharBuilder;
class LogSink;

bool cryptoKeyExport(HCRYPTKEY key, ByteBuffer& der, bool& notExportable, LogSink& log);
bool cngExportPrivateKeyDER(NCRYPT_KEY_HANDLE key, ByteBuffer& der, bool& notExportable, LogSink& log);
// The password is utf-8, hashed in the ANSI code page; der is marked to be
// wiped.
bool pvkToKey(const ByteBuffer& pvk, const char* password, ByteBuffer& der, bool& notExportable, LogSink& log);
bool exportPublicKeyDer(HCRYPTKEY key, ByteBuffer& der, LogSink& log);
bool exportPrivateKeyXml(HCRYPTKEY key, CharBuilder& xml, bool& notExportable, LogSink& log);
bool importPublicKeyXml(HCRYPTPROV prov, bool exchangeKey, const char* xml, LogSink& log, HCRYPTKEY* key,
                        std::uint32_t* bitLen);
bool msCryptoKey_import(HCRYPTPROV prov, bool exchangeKey, const char* xml, LogSink& log, HCRYPTKEY* key,
                        std::uint32_t* bitLen);
