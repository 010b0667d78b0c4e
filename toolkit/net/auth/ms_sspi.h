#pragma once
// MsSspi: the Windows SSPI client, one per authentication. It loads
// "secur32.dll" (else "security.dll") at run time, lists the security
// packages, acquires outbound credentials (the logged-on user's, or an
// explicit domain, user and password) and produces the tokens of a
// client-side exchange with InitializeSecurityContextA.
//
// MsSspiHolder: what the HTTP engine keeps per request; it makes the
// MsSspi on first use and deletes it (unloading the library) when it goes.
//
// The password is never logged: verbose credential lines show it only as
// "(set)" or "(empty)". The ANSI copies the identity points to are secure
// buffers, wiped once the credentials are acquired and when the object goes.
#include <cstdint>

#include "platform/kernel32/win_library.h"
#include "platform/secur32/win_sspi.h"
#include "toolkit/core/byte_buffer.h"

class LogSink;
class MultiString;

class MsSspi {
 public:
  MsSspi();
  MsSspi(const MsSspi&) = delete;
  MsSspi& operator=(const MsSspi&) = delete;
  virtual ~MsSspi();

  // The first package of that name, without regard to case; -1 when none.
  std::int32_t packageIndex(const char* name) const;
  // Selects the package, acquires the credentials and makes the first token.
  bool sspiBegin(MultiString& packageName, MultiString& domain, MultiString& user, MultiString& password,
                 ByteBuffer& outToken, LogSink& log);
  // The next token for the server's token; finished and authenticated as
  // the package answered.
  bool sspiNext(const ByteBuffer& serverToken, ByteBuffer& outToken, bool& finished, bool& authenticated,
                LogSink& log);
  bool acquireCredentials(std::int32_t index, MultiString& domain, MultiString& user, MultiString& password,
                          LogSink& log, bool logCredentials);
  bool prepareOutboundPackage(std::int32_t index, ByteBuffer& outToken, const ByteBuffer& serverToken,
                              bool& finished, bool& authenticated, LogSink& log);

  SecPkgInfoA* packages = nullptr;
  std::uint32_t packageCount = 0;
  std::int32_t selectedPackage = -1;
  SEC_WINNT_AUTH_IDENTITY_A authIdentity{};
  CredHandle credHandle{};
  bool credValid = false;
  CtxtHandle contextHandle{};
  bool contextValid = false;
  ULONG contextAttributes = ISC_REQ_REPLAY_DETECT;
  HMODULE module = nullptr;
  SecurityFunctionTableA* functionTable = nullptr;

 private:
  void freeCredentials();
  void wipeIdentity();

  ByteBuffer m_user;
  ByteBuffer m_domain;
  ByteBuffer m_password;
};

class MsSspiHolder {
 public:
  MsSspiHolder() = default;
  MsSspiHolder(const MsSspiHolder&) = delete;
  MsSspiHolder& operator=(const MsSspiHolder&) = delete;
  virtual ~MsSspiHolder();

  bool ensureSspi();
  bool sspiBegin(MultiString& packageName, MultiString& domain, MultiString& user, MultiString& password,
                 ByteBuffer& outToken, LogSink& log);
  bool sspiNext(const ByteBuffer& serverToken, ByteBuffer& outToken, bool& finished, bool& authenticated,
                LogSink& log);

  MsSspi* sspi = nullptr;
};
