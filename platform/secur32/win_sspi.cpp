#include "platform/secur32/win_sspi.h"

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel32/win_library.h"
#include "platform/secur32/win_spnego.h"

namespace {

struct Package {
  const char* name;
  const char* comment;
  ULONG capabilities;
  USHORT rpcId;
  ULONG maxToken;
  bool spnego;
};

const Package kPackages[] = {
    {"Negotiate", "Microsoft Package Negotiator", 0x00083BB3, 9, 48256, true},
    {"NTLM", "NTLM Security Package", 0x00082B37, 10, 2888, false},
};

const Package* findPackage(const char* name) {
  if (!name) return nullptr;
  for (const Package& p : kPackages) {
    if (strcasecmp(p.name, name) == 0) return &p;
  }
  return nullptr;
}

void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

struct Credentials {
  const Package* package;
  std::string user, domain, password;
  ~Credentials() {
    wipe(user);
    wipe(domain);
    wipe(password);
  }
};

struct Context {
  const Package* package;
  const SspiNtlmHook* hook;
  void* session;
  int step = 0;  // 1: negotiate sent; 2: authenticate sent
  ~Context() {
    if (session) hook->end(session);
  }
};

// Handles are counters in dwLower with a mark in dwUpper, never pointers,
// so a stale or forged handle is only ever a failed lookup.
constexpr ULONG_PTR kCredentialMark = 0x43524544;
constexpr ULONG_PTR kContextMark = 0x43545854;

struct State {
  std::mutex mutex;
  ULONG_PTR next = 1;
  std::map<ULONG_PTR, std::unique_ptr<Credentials>> credentials;
  std::map<ULONG_PTR, std::unique_ptr<Context>> contexts;
};

State& state() {
  static State s;
  return s;
}

std::atomic<const SspiNtlmHook*> g_hook{nullptr};

const SspiNtlmHook* hook() { return g_hook.load(); }

// Keeps the object under a new handle, which `handle` receives.
template <class T>
void keep(std::map<ULONG_PTR, std::unique_ptr<T>>& table, std::unique_ptr<T> object, ULONG_PTR mark,
          SecHandle& handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const ULONG_PTR id = s.next++;
  table[id] = std::move(object);
  handle.dwLower = id;
  handle.dwUpper = mark;
}

std::string identityText(const unsigned char* p, ULONG n) {
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

SecBuffer* tokenBuffer(PSecBufferDesc desc) {
  if (!desc || !desc->pBuffers) return nullptr;
  for (ULONG i = 0; i < desc->cBuffers; ++i) {
    if ((desc->pBuffers[i].BufferType & 0x0FFFFFFF) == SECBUFFER_TOKEN) return &desc->pBuffers[i];
  }
  return nullptr;
}

SECURITY_STATUS deliver(const std::string& token, PSecBufferDesc output) {
  SecBuffer* out = tokenBuffer(output);
  if (!out || !out->pvBuffer) return SEC_E_INVALID_TOKEN;
  if (out->cbBuffer < token.size()) return SEC_E_BUFFER_TOO_SMALL;
  std::memcpy(out->pvBuffer, token.data(), token.size());
  out->cbBuffer = static_cast<ULONG>(token.size());
  return SEC_E_OK;
}

SECURITY_STATUS enumeratePackages(ULONG* pcPackages, SecPkgInfoA** ppPackageInfo) {
  if (!pcPackages || !ppPackageInfo) return SEC_E_INTERNAL_ERROR;
  const std::size_t count = hook() ? sizeof kPackages / sizeof kPackages[0] : 0;
  // One block, freed by FreeContextBuffer: the entries, then their texts.
  std::size_t size = count * sizeof(SecPkgInfoA);
  for (std::size_t i = 0; i < count; ++i) size += std::strlen(kPackages[i].name) + std::strlen(kPackages[i].comment) + 2;
  auto* block = static_cast<unsigned char*>(std::calloc(1, size ? size : 1));
  if (!block) return SEC_E_INSUFFICIENT_MEMORY;
  auto* info = reinterpret_cast<SecPkgInfoA*>(block);
  char* text = reinterpret_cast<char*>(block + count * sizeof(SecPkgInfoA));
  for (std::size_t i = 0; i < count; ++i) {
    const Package& p = kPackages[i];
    info[i].fCapabilities = p.capabilities;
    info[i].wVersion = 1;
    info[i].wRPCID = p.rpcId;
    info[i].cbMaxToken = p.maxToken;
    info[i].Name = std::strcpy(text, p.name);
    text += std::strlen(p.name) + 1;
    info[i].Comment = std::strcpy(text, p.comment);
    text += std::strlen(p.comment) + 1;
  }
  *pcPackages = static_cast<ULONG>(count);
  *ppPackageInfo = info;
  return SEC_E_OK;
}

SECURITY_STATUS freeContextBuffer(void* buffer) {
  std::free(buffer);
  return SEC_E_OK;
}

SECURITY_STATUS acquireCredentials(SEC_CHAR*, SEC_CHAR* pszPackage, ULONG fCredentialUse, void*,
                                                    void* pAuthData, SEC_GET_KEY_FN, void*, PCredHandle phCredential,
                                                    PTimeStamp ptsExpiry) {
  if (!phCredential) return SEC_E_INVALID_HANDLE;
  const Package* package = hook() ? findPackage(pszPackage) : nullptr;
  if (!package) return SEC_E_SECPKG_NOT_FOUND;
  if (!(fCredentialUse & SECPKG_CRED_OUTBOUND)) return SEC_E_UNSUPPORTED_FUNCTION;
  // No logged-on user's credentials to lend.
  if (!pAuthData) return SEC_E_NO_CREDENTIALS;
  const auto* id = static_cast<const SEC_WINNT_AUTH_IDENTITY_A*>(pAuthData);
  if (id->Flags != SEC_WINNT_AUTH_IDENTITY_ANSI) return SEC_E_UNKNOWN_CREDENTIALS;
  auto credentials = std::make_unique<Credentials>();
  credentials->package = package;
  credentials->user = identityText(id->User, id->UserLength);
  credentials->domain = identityText(id->Domain, id->DomainLength);
  credentials->password = identityText(id->Password, id->PasswordLength);
  if (credentials->user.empty()) return SEC_E_NO_CREDENTIALS;
  keep(state().credentials, std::move(credentials), kCredentialMark, *phCredential);
  if (ptsExpiry) *ptsExpiry = TimeStamp{0xFFFFFFFF, 0x7FFFFFFF};
  return SEC_E_OK;
}

SECURITY_STATUS freeCredentials(PCredHandle phCredential) {
  if (!phCredential || phCredential->dwUpper != kCredentialMark) return SEC_E_INVALID_HANDLE;
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.credentials.erase(phCredential->dwLower) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS deleteContext(PCtxtHandle phContext) {
  if (!phContext || phContext->dwUpper != kContextMark) return SEC_E_INVALID_HANDLE;
  std::unique_ptr<Context> gone;
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.contexts.find(phContext->dwLower);
  if (it == s.contexts.end()) return SEC_E_INVALID_HANDLE;
  gone = std::move(it->second);
  s.contexts.erase(it);
  return SEC_E_OK;
}

SECURITY_STATUS completeAuthToken(PCtxtHandle, PSecBufferDesc) { return SEC_E_UNSUPPORTED_FUNCTION; }

// The first call: a new session and its negotiate message.
SECURITY_STATUS beginContext(const Credentials& credentials, PCtxtHandle phNewContext, PSecBufferDesc pOutput) {
  const SspiNtlmHook* h = hook();
  if (!h) return SEC_E_SECPKG_NOT_FOUND;
  auto context = std::make_unique<Context>();
  context->package = credentials.package;
  context->hook = h;
  context->session = h->begin(credentials.user, credentials.domain, credentials.password);
  if (!context->session) return SEC_E_INTERNAL_ERROR;
  std::string message;
  if (!h->negotiate(context->session, message)) return SEC_E_INTERNAL_ERROR;
  if (context->package->spnego) message = spnego::initToken(message);
  const SECURITY_STATUS delivered = deliver(message, pOutput);
  if (delivered != SEC_E_OK) return delivered;
  context->step = 1;
  keep(state().contexts, std::move(context), kContextMark, *phNewContext);
  return SEC_I_CONTINUE_NEEDED;
}

// A later call: the server's token in, the next message out.
SECURITY_STATUS continueContext(Context& context, PSecBufferDesc pInput, PSecBufferDesc pOutput) {
  const SecBuffer* in = tokenBuffer(pInput);
  if (!in || !in->pvBuffer || in->cbBuffer == 0) return SEC_E_INVALID_TOKEN;
  std::string challenge(static_cast<const char*>(in->pvBuffer), in->cbBuffer);
  if (context.package->spnego) {
    spnego::Response response;
    if (!spnego::readResponse(reinterpret_cast<const std::uint8_t*>(challenge.data()), challenge.size(), response))
      return SEC_E_INVALID_TOKEN;
    if (response.negState == spnego::kReject) return SEC_E_LOGON_DENIED;
    if (context.step == 2) {
      // The server's last word after the authenticate message.
      return response.negState == spnego::kAcceptCompleted && !response.hasToken ? SEC_E_OK
                                                                                 : SEC_E_OUT_OF_SEQUENCE;
    }
    if (!response.supportedMech.empty() && response.supportedMech != spnego::kNtlmMech) return SEC_E_INVALID_TOKEN;
    if (!response.hasToken) return SEC_E_INVALID_TOKEN;
    challenge = response.token;
  } else if (context.step != 1) {
    return SEC_E_OUT_OF_SEQUENCE;
  }
  std::string message;
  if (!context.hook->authenticate(context.session, challenge, message)) return SEC_E_INVALID_TOKEN;
  if (context.package->spnego) message = spnego::responseToken(message);
  const SECURITY_STATUS delivered = deliver(message, pOutput);
  if (delivered != SEC_E_OK) return delivered;
  context.step = 2;
  return SEC_E_OK;
}

SECURITY_STATUS initializeContext(PCredHandle phCredential, PCtxtHandle phContext, SEC_CHAR*,
                                                     ULONG fContextReq, ULONG, ULONG, PSecBufferDesc pInput, ULONG,
                                                     PCtxtHandle phNewContext, PSecBufferDesc pOutput,
                                                     ULONG* pfContextAttr, PTimeStamp ptsExpiry) {
  if (pfContextAttr) *pfContextAttr = fContextReq & ISC_REQ_REPLAY_DETECT;
  if (ptsExpiry) *ptsExpiry = TimeStamp{0xFFFFFFFF, 0x7FFFFFFF};
  if (!phContext) {
    if (!phCredential || phCredential->dwUpper != kCredentialMark || !phNewContext) return SEC_E_INVALID_HANDLE;
    State& s = state();
    std::unique_lock lock(s.mutex);
    auto it = s.credentials.find(phCredential->dwLower);
    if (it == s.credentials.end()) return SEC_E_INVALID_HANDLE;
    const Credentials copy{it->second->package, it->second->user, it->second->domain, it->second->password};
    lock.unlock();
    return beginContext(copy, phNewContext, pOutput);
  }
  if (phContext->dwUpper != kContextMark) return SEC_E_INVALID_HANDLE;
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.contexts.find(phContext->dwLower);
  if (it == s.contexts.end()) return SEC_E_INVALID_HANDLE;
  if (phNewContext) *phNewContext = *phContext;
  return continueContext(*it->second, pInput, pOutput);
}

SecurityFunctionTableA g_table = [] {
  SecurityFunctionTableA t{};
  t.dwVersion = 1;
  t.EnumerateSecurityPackagesA = &enumeratePackages;
  t.AcquireCredentialsHandleA = &acquireCredentials;
  t.FreeCredentialsHandle = &freeCredentials;
  t.InitializeSecurityContextA = &initializeContext;
  t.CompleteAuthToken = &completeAuthToken;
  t.DeleteSecurityContext = &deleteContext;
  t.FreeContextBuffer = &freeContextBuffer;
  return t;
}();

}  // namespace

SecurityFunctionTableA* InitSecurityInterfaceA() { return &g_table; }

namespace win {

void SetSspiNtlmHook(const SspiNtlmHook* h) { g_hook.store(h); }

void RegisterSecurityLibrary() {
  RegisterInProcessLibrary(u"secur32.dll",
                           {{"InitSecurityInterfaceA", &InitSecurityInterfaceA},
                            {"EnumerateSecurityPackagesA", &enumeratePackages},
                            {"AcquireCredentialsHandleA", &acquireCredentials},
                            {"FreeCredentialsHandle", &freeCredentials},
                            {"InitializeSecurityContextA", &initializeContext},
                            {"CompleteAuthToken", &completeAuthToken},
                            {"DeleteSecurityContext", &deleteContext},
                            {"FreeContextBuffer", &freeContextBuffer}});
}

}  // namespace win

namespace {

// Programs load "secur32.dll" for SSPI, so it is there when the layer loads.
const bool g_registered = [] {
  win::RegisterSecurityLibrary();
  return true;
}();

}  // namespace
