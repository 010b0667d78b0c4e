#pragma once
// The handles and identifiers CryptoAPI and CNG share: the providers and
// the key storage provider hand them out, crypt32 takes them in.
#include "platform/kernel32/win_types.h"

using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;
using NCRYPT_HANDLE = ULONG_PTR;
using NCRYPT_PROV_HANDLE = ULONG_PTR;
using NCRYPT_KEY_HANDLE = ULONG_PTR;
using BCRYPT_HANDLE = void*;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;
using SECURITY_STATUS_CNG = LONG;
using NTSTATUS = LONG;
using ALG_ID = unsigned int;

struct NCRYPT_BUFFER_DESC;
