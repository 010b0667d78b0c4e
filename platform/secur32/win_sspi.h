#pragma once
// The Security Support Provider Interface of the stand-in layer: its types,
// status codes and function table, and the in-process "secur32.dll" whose
// InitSecurityInterfaceA hands the table out.
//
// The library offers the client side of two packages with explicit
// credentials only (no logged-on user to borrow, no Kerberos):
//   "NTLM"       NTLMv2: the negotiate message out (SEC_I_CONTINUE_NEEDED),
//                then the challenge in and the authenticate message out
//                (SEC_E_OK);
//   "Negotiate"  the same messages inside SPNEGO (RFC 4178), as Windows
//                does outside a domain.
// Default credentials (no identity given) fail with SEC_E_NO_CREDENTIALS.
// The NTLM messages come from the toolkit's network authentication layer,
// which installs its SspiNtlmHook when it is linked; without it the
// library lists no package.
#include <cstdint>
#include <string>

#include "platform/kernel32/win_types.h"

using SECURITY_STATUS = LONG;
using SEC_CHAR = CHAR;

struct SecHandle {
  ULONG_PTR dwLower;
  ULONG_PTR dwUpper;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;
using PCredHandle = SecHandle*;
using PCtxtHandle = SecHandle*;

struct SECURITY_INTEGER {
  ULONG LowPart;
  LONG HighPart;
};
using TimeStamp = SECURITY_INTEGER;
using PTimeStamp = SECURITY_INTEGER*;

struct SecPkgInfoA {
  ULONG fCapabilities;
  USHORT wVersion;
  USHORT wRPCID;
  ULONG cbMaxToken;
  SEC_CHAR* Name;
  SEC_CHAR* Comment;
};

struct SecBuffer {
  ULONG cbBuffer;
  ULONG BufferType;
  void* pvBuffer;
};

struct SecBufferDesc {
  ULONG ulVersion;
  ULONG cBuffers;
  SecBuffer* pBuffers;
};
using PSecBufferDesc = SecBufferDesc*;

struct SEC_WINNT_AUTH_IDENTITY_A {
  unsigned char* User;
  ULONG UserLength;
  unsigned char* Domain;
  ULONG DomainLength;
  unsigned char* Password;
  ULONG PasswordLength;
  ULONG Flags;
};

inline constexpr ULONG SECBUFFER_VERSION = 0;
inline constexpr ULONG SECBUFFER_TOKEN = 2;
inline constexpr ULONG SEC_WINNT_AUTH_IDENTITY_ANSI = 1;
inline constexpr ULONG SECPKG_CRED_INBOUND = 1;
inline constexpr ULONG SECPKG_CRED_OUTBOUND = 2;
inline constexpr ULONG SECURITY_NATIVE_DREP = 0x10;
inline constexpr ULONG ISC_REQ_REPLAY_DETECT = 4;

inline constexpr SECURITY_STATUS SEC_E_OK = 0;
inline constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_NEEDED = 0x00090313;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
inline constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = static_cast<SECURITY_STATUS>(0x80090300);
inline constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<SECURITY_STATUS>(0x80090301);
inline constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = static_cast<SECURITY_STATUS>(0x80090302);
inline constexpr SECURITY_STATUS SEC_E_TARGET_UNKNOWN = static_cast<SECURITY_STATUS>(0x80090303);
inline constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = static_cast<SECURITY_STATUS>(0x80090304);
inline constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = static_cast<SECURITY_STATUS>(0x80090305);
inline constexpr SECURITY_STATUS SEC_E_NOT_OWNER = static_cast<SECURITY_STATUS>(0x80090306);
inline constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<SECURITY_STATUS>(0x80090308);
inline constexpr SECURITY_STATUS SEC_E_LOGON_DENIED = static_cast<SECURITY_STATUS>(0x8009030C);
inline constexpr SECURITY_STATUS SEC_E_UNKNOWN_CREDENTIALS = static_cast<SECURITY_STATUS>(0x8009030D);
inline constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = static_cast<SECURITY_STATUS>(0x8009030E);
inline constexpr SECURITY_STATUS SEC_E_OUT_OF_SEQUENCE = static_cast<SECURITY_STATUS>(0x80090310);
inline constexpr SECURITY_STATUS SEC_E_NO_AUTHENTICATING_AUTHORITY = static_cast<SECURITY_STATUS>(0x80090311);
inline constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = static_cast<SECURITY_STATUS>(0x80090321);

using SEC_GET_KEY_FN = void (*)(void* arg, void* principal, ULONG keyVer, void** key, SECURITY_STATUS* status);
using ENUMERATE_SECURITY_PACKAGES_FN_A = SECURITY_STATUS (*)(ULONG* pcPackages, SecPkgInfoA** ppPackageInfo);
using ACQUIRE_CREDENTIALS_HANDLE_FN_A = SECURITY_STATUS (*)(SEC_CHAR* pszPrincipal, SEC_CHAR* pszPackage,
                                                             ULONG fCredentialUse, void* pvLogonId,
                                                             void* pAuthData, SEC_GET_KEY_FN pGetKeyFn,
                                                             void* pvGetKeyArgument, PCredHandle phCredential,
                                                             PTimeStamp ptsExpiry);
using FREE_CREDENTIALS_HANDLE_FN = SECURITY_STATUS (*)(PCredHandle phCredential);
using INITIALIZE_SECURITY_CONTEXT_FN_A = SECURITY_STATUS (*)(PCredHandle phCredential, PCtxtHandle phContext,
                                                              SEC_CHAR* pszTargetName, ULONG fContextReq,
                                                              ULONG Reserved1, ULONG TargetDataRep,
                                                              PSecBufferDesc pInput, ULONG Reserved2,
                                                              PCtxtHandle phNewContext, PSecBufferDesc pOutput,
                                                              ULONG* pfContextAttr, PTimeStamp ptsExpiry);
using COMPLETE_AUTH_TOKEN_FN = SECURITY_STATUS (*)(PCtxtHandle phContext, PSecBufferDesc pToken);
using DELETE_SECURITY_CONTEXT_FN = SECURITY_STATUS (*)(PCtxtHandle phContext);
using FREE_CONTEXT_BUFFER_FN = SECURITY_STATUS (*)(void* pvContextBuffer);
using INIT_SECURITY_INTERFACE_A = struct SecurityFunctionTableA* (*)();

// In the order of the Windows table; the slots this layer does not offer
// are null.
struct SecurityFunctionTableA {
  ULONG dwVersion;
  ENUMERATE_SECURITY_PACKAGES_FN_A EnumerateSecurityPackagesA;
  void* QueryCredentialsAttributesA;
  ACQUIRE_CREDENTIALS_HANDLE_FN_A AcquireCredentialsHandleA;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  void* Reserved2;
  INITIALIZE_SECURITY_CONTEXT_FN_A InitializeSecurityContextA;
  void* AcceptSecurityContext;
  COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
  void* ApplyControlToken;
  void* QueryContextAttributesA;
  void* ImpersonateSecurityContext;
  void* RevertSecurityContext;
  void* MakeSignature;
  void* VerifySignature;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
  void* QuerySecurityPackageInfoA;
  void* Reserved3;
  void* Reserved4;
  void* ExportSecurityContext;
  void* ImportSecurityContextA;
  void* AddCredentialsA;
  void* Reserved8;
  void* QuerySecurityContextToken;
  void* EncryptMessage;
  void* DecryptMessage;
  void* SetContextAttributesA;
};

SecurityFunctionTableA* InitSecurityInterfaceA();

// The NTLM client the packages run, supplied by a higher layer. Texts are
// in the ANSI code page; messages are raw bytes.
struct SspiNtlmHook {
  // A client session with the given credentials; null when it cannot be
  // made.
  void* (*begin)(const std::string& user, const std::string& domain, const std::string& password);
  bool (*negotiate)(void* session, std::string& out);
  bool (*authenticate)(void* session, const std::string& challenge, std::string& out);
  void (*end)(void* session);
};

namespace win {

// The hook the packages use from now on (null: none, no package listed).
void SetSspiNtlmHook(const SspiNtlmHook* hook);

// Registers (again) the in-process "secur32.dll"; done at start-up, and a
// test that put a fake in its place calls it to put the stand-in back.
void RegisterSecurityLibrary();

}  // namespace win
