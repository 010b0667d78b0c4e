#include "toolkit/net/auth/ms_sspi.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <new>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

const char* credentialStatusName(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_UNKNOWN_CREDENTIALS: return "SEC_E_UNKNOWN_CREDENTIALS";
    case SEC_E_NO_CREDENTIALS: return "SEC_E_NO_CREDENTIALS";
    case SEC_E_NOT_OWNER: return "SEC_E_NOT_OWNER";
    case SEC_E_INSUFFICIENT_MEMORY: return "SEC_E_INSUFFICIENT_MEMORY";
    case SEC_E_INTERNAL_ERROR: return "SEC_E_INTERNAL_ERROR";
    case SEC_E_SECPKG_NOT_FOUND: return "SEC_E_SECPKG_NOT_FOUND";
    default: return nullptr;
  }
}

// The statuses that get a line of their own before the generic failure.
const char* contextStatusLine(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_INVALID_HANDLE: return "VexmoorSSPI.prepareOutboundPackage: SEC_E_INVALID_HANDLE";
    case SEC_E_TARGET_UNKNOWN: return "VexmoorSSPI.prepareOutboundPackage: SEC_E_TARGET_UNKNOWN";
    case SEC_E_INTERNAL_ERROR: return "VexmoorSSPI.prepareOutboundPackage: SEC_E_INTERNAL_ERROR";
    case SEC_E_NO_CREDENTIALS: return "VexmoorSSPI.prepareOutboundPackage: SEC_E_NO_CREDENTIALS";
    case SEC_E_NO_AUTHENTICATING_AUTHORITY:
      return "VexmoorSSPI.prepareOutboundPackage: SEC_E_NO_AUTHENTICATING_AUTHORITY";
    default: return nullptr;
  }
}

// The password shows only whether there is one.
void logCredentialLines(MultiString& domain, MultiString& user, MultiString& password, LogSink& log) {
  log.logData("sspi_domain", domain.getUtf8());
  log.logData("sspi_username", user.getUtf8());
  log.logData("sspi_password", password.isEmpty() ? "(empty)" : "(set)");
}

// The text's ANSI bytes in a secure buffer; the identity points at them.
unsigned char* ansiCopy(MultiString& text, ByteBuffer& into, ULONG& length) {
  into.secureClear();
  into.setSecure(true);
  text.getBytesForCharsetName("ansi", into);
  length = into.getSize();
  // A terminator the library does not count, as Windows callers give.
  into.appendByte(0);
  return into.getData();
}

}  // namespace

MsSspi::MsSspi() {
  m_user.setSecure(true);
  m_domain.setSecure(true);
  m_password.setSecure(true);
  module = LoadLibraryA("secur32.dll");
  if (!module) module = LoadLibraryA("security.dll");
  if (!module) return;
  const auto init = win::ProcAs<INIT_SECURITY_INTERFACE_A>(GetProcAddress(module, "InitSecurityInterfaceA"));
  if (!init) return;
  functionTable = init();
  if (!functionTable) return;
  authIdentity = SEC_WINNT_AUTH_IDENTITY_A{};
  ULONG count = 0;
  SecPkgInfoA* list = nullptr;
  if (functionTable->EnumerateSecurityPackagesA &&
      functionTable->EnumerateSecurityPackagesA(&count, &list) == SEC_E_OK) {
    packages = list;
    packageCount = count;
  }
}

MsSspi::~MsSspi() {
  if (functionTable) {
    if (packages && functionTable->FreeContextBuffer) functionTable->FreeContextBuffer(packages);
    if (contextValid && functionTable->DeleteSecurityContext) functionTable->DeleteSecurityContext(&contextHandle);
  }
  freeCredentials();
  wipeIdentity();
  if (module) FreeLibrary(module);
  packages = nullptr;
  packageCount = 0;
  contextValid = false;
  module = nullptr;
  functionTable = nullptr;
}

void MsSspi::freeCredentials() {
  if (credValid && functionTable && functionTable->FreeCredentialsHandle) {
    functionTable->FreeCredentialsHandle(&credHandle);
  }
  credValid = false;
  credHandle = CredHandle{};
}

void MsSspi::wipeIdentity() {
  m_user.secureClear();
  m_domain.secureClear();
  m_password.secureClear();
  authIdentity = SEC_WINNT_AUTH_IDENTITY_A{};
}

std::int32_t MsSspi::packageIndex(const char* name) const {
  if (!name || !packages) return -1;
  for (std::uint32_t i = 0; i < packageCount; ++i) {
    if (packages[i].Name && strcasecmp(packages[i].Name, name) == 0) return static_cast<std::int32_t>(i);
  }
  return -1;
}

bool MsSspi::sspiBegin(MultiString& packageName, MultiString& domain, MultiString& user, MultiString& password,
                       ByteBuffer& outToken, LogSink& log) {
  LogContextGuard context(&log, "sspiBegin");
  outToken.clear();
  selectedPackage = packageIndex(packageName.getUtf8());
  if (selectedPackage == -1) {
    log.logError("Failed to get SSPI package index by name");
    log.logData("packageName", packageName.getUtf8());
    return false;
  }
  if (!acquireCredentials(selectedPackage, domain, user, password, log, log.verbose())) {
    log.logError("VexmoorSSPI.sspiBegin: cannot acquire alternate credentials");
    return false;
  }
  bool finished = true, authenticated = false;
  return prepareOutboundPackage(selectedPackage, outToken, ByteBuffer(), finished, authenticated, log);
}

bool MsSspi::sspiNext(const ByteBuffer& serverToken, ByteBuffer& outToken, bool& finished, bool& authenticated,
                      LogSink& log) {
  LogContextGuard context(&log, "sspiNext");
  if (selectedPackage == -1) {
    log.logError("No SSPI package is selected.");
    return false;
  }
  outToken.clear();
  finished = true;
  authenticated = false;
  return prepareOutboundPackage(selectedPackage, outToken, serverToken, finished, authenticated, log);
}

bool MsSspi::acquireCredentials(std::int32_t index, MultiString& domain, MultiString& user, MultiString& password,
                                LogSink& log, bool logCredentials) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= packageCount || !functionTable ||
      !functionTable->AcquireCredentialsHandleA) {
    log.logError("Failed to acquire alternate credentials: package index out of range");
    log.logDataInt("PackageIndex", index);
    log.logDataUint("NumPackages", packageCount);
    return false;
  }
  const bool useDefault = user.isEmpty() || (user.equalsUtf8("default") && password.equalsUtf8("default"));
  if (useDefault) log.logInfo("Using default NTLM credentials.");
  freeCredentials();
  wipeIdentity();
  authIdentity.User = ansiCopy(user, m_user, authIdentity.UserLength);
  authIdentity.Password = ansiCopy(password, m_password, authIdentity.PasswordLength);
  if (!domain.isEmpty()) authIdentity.Domain = ansiCopy(domain, m_domain, authIdentity.DomainLength);
  authIdentity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
  if (logCredentials) logCredentialLines(domain, user, password, log);
  TimeStamp expiry{};
  const SECURITY_STATUS status = functionTable->AcquireCredentialsHandleA(
      nullptr, packages[index].Name, SECPKG_CRED_OUTBOUND, nullptr, useDefault ? nullptr : &authIdentity, nullptr,
      nullptr, &credHandle, &expiry);
  wipeIdentity();
  if (status == SEC_E_OK) {
    credValid = true;
    return true;
  }
  credHandle = CredHandle{};
  log.logError("Failed to acquire credentials handle");
  if (!logCredentials) logCredentialLines(domain, user, password, log);
  if (const char* name = credentialStatusName(status)) {
    log.logData("status_code", name);
  } else {
    log.logDataInt("status_code", status);
  }
  return false;
}

bool MsSspi::prepareOutboundPackage(std::int32_t index, ByteBuffer& outToken, const ByteBuffer& serverToken,
                                    bool& finished, bool& authenticated, LogSink& log) {
  LogContextGuard context(&log, "prepareOutboundPackage");
  finished = true;
  authenticated = false;
  if (index < 0 || static_cast<std::uint32_t>(index) >= packageCount || !functionTable ||
      !functionTable->InitializeSecurityContextA) {
    log.logError("VexmoorSSPI.prepareOutboundPackage: package index out of range");
    log.logDataInt("packageIndex", index);
    return false;
  }
  const ULONG maxToken = packages[index].cbMaxToken;
  std::unique_ptr<std::uint8_t[]> room(new (std::nothrow) std::uint8_t[maxToken ? maxToken : 1]);
  if (!room) {
    log.logError("Failed to prepare outbound buffer.");
    return false;
  }
  SecBuffer outBuffer{maxToken, SECBUFFER_TOKEN, room.get()};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
  SecBuffer inBuffer{serverToken.getSize(), SECBUFFER_TOKEN, const_cast<std::uint8_t*>(serverToken.getData())};
  SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &inBuffer};
  TimeStamp expiry{};
  ULONG returned = contextAttributes;
  const SECURITY_STATUS status = functionTable->InitializeSecurityContextA(
      &credHandle, contextValid ? &contextHandle : nullptr, nullptr, contextAttributes, 0, SECURITY_NATIVE_DREP,
      serverToken.getSize() ? &inDesc : nullptr, 0, &contextHandle, &outDesc, &returned, &expiry);
  contextAttributes = returned;

  auto completeToken = [&] {
    if (functionTable->CompleteAuthToken) functionTable->CompleteAuthToken(&contextHandle, &outDesc);
  };
  switch (status) {
    case SEC_E_INVALID_TOKEN:
      log.logError("MS SSPI authentication failed.");
      return false;
    case SEC_E_OK:
      log.logInfo("SSPI finished.");
      authenticated = true;
      break;
    case SEC_I_CONTINUE_NEEDED:
      log.logInfo("SSPI not finished yet...");
      finished = false;
      break;
    case SEC_I_COMPLETE_NEEDED:
      log.logError("VexmoorSSPI.prepareOutboundPackage: SEC_I_COMPLETE_NEEDED");
      completeToken();
      log.logInfo("SSPI finished.");
      authenticated = true;
      break;
    case SEC_I_COMPLETE_AND_CONTINUE:
      log.logError("VexmoorSSPI.prepareOutboundPackage: SEC_I_COMPLETE_AND_CONTINUE");
      completeToken();
      log.logInfo("SSPI not finished yet...");
      finished = false;
      break;
    case SEC_E_LOGON_DENIED:
      // A denied logon is no success: no token goes to the server.
      log.logError("LOGON_DENIED");
      log.logError("SEC_E_LOGON_DENIED");
      return false;
    default: {
      if (const char* line = contextStatusLine(status)) log.logError(line);
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(status));
      log.logData("statusCode", hex);
      log.logError("Finished and NOT authenticated");
      return false;
    }
  }
  contextValid = true;
  const ULONG produced = outBuffer.cbBuffer <= maxToken ? outBuffer.cbBuffer : maxToken;
  return outToken.append(room.get(), produced);
}

MsSspiHolder::~MsSspiHolder() {
  delete sspi;
  sspi = nullptr;
}

bool MsSspiHolder::ensureSspi() {
  if (!sspi) sspi = new (std::nothrow) MsSspi();
  return sspi != nullptr;
}

bool MsSspiHolder::sspiBegin(MultiString& packageName, MultiString& domain, MultiString& user,
                             MultiString& password, ByteBuffer& outToken, LogSink& log) {
  if (!ensureSspi()) {
    log.logError("No MsSspi object.");
    return false;
  }
  outToken.clear();
  return sspi->sspiBegin(packageName, domain, user, password, outToken, log);
}

bool MsSspiHolder::sspiNext(const ByteBuffer& serverToken, ByteBuffer& outToken, bool& finished,
                            bool& authenticated, LogSink& log) {
  const bool have = ensureSspi();
  outToken.clear();
  finished = true;
  authenticated = false;
  if (!have) {
    log.logError("No MsSspi object.");
    return false;
  }
  return sspi->sspiNext(serverToken, outToken, finished, authenticated, log);
}
