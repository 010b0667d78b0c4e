#include "toolkit/net/auth/ms_sspi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel32/win_library.h"
#include "platform/secur32/win_sspi.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/net/socket_peers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"

namespace {


std::string b64(const ByteBuffer& b) {
  CharBuilder s;
  b.encode("base64", s);
  return s.getString();
}

ByteBuffer unb64(const std::string& text) {
  ByteBuffer b;
  b.appendEncoded(text.c_str(), "base64");
  return b;
}

// The line protocol of data/sspi_responder.py over one TCP connection.
class ResponderConnection {
 public:
  explicit ResponderConnection(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_ok = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ResponderConnection(const ResponderConnection&) = delete;
  ResponderConnection& operator=(const ResponderConnection&) = delete;
  ~ResponderConnection() { close(m_fd); }

  // Sends one line and answers the line that comes back.
  std::string exchange(const std::string& line) { return send(line + "\n") ? readUntil("\n", 1) : ""; }
  // Sends an HTTP request and answers the response header.
  std::string request(const std::string& text) { return send(text) ? readUntil("\r\n\r\n", 0) : ""; }

 private:
  bool send(const std::string& out) {
    return m_ok && ::send(m_fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }
  // Through the end mark, less `drop` bytes of it.
  std::string readUntil(const std::string& end, std::size_t drop) {
    std::string in;
    char c = 0;
    while ((in.size() < end.size() || in.compare(in.size() - end.size(), end.size(), end) != 0) &&
           recv(m_fd, &c, 1, 0) == 1)
      in += c;
    return in.substr(0, in.size() >= drop ? in.size() - drop : 0);
  }

 public:

 private:
  int m_fd;
  bool m_ok = false;
};

// The server of peers/sspi_responder.py, told the credentials to expect.
class Responder : public sock_test::ScriptedPeer {
 public:
  Responder() : ScriptedPeer("sspi_responder.py", "sspi_responder") {}
  void expect(const std::string& user, const std::string& domain, const std::string& password) {
    configure("{\"user\":" + json(user) + ",\"domain\":" + json(domain) + ",\"password\":" + json(password) + "}");
  }

 private:
  static std::string json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
};

// Letters the ANSI code page holds, some beyond ASCII.
const std::vector<std::string> kLetters = {"a", "Z", "7", "-", ".", "_", "\xc3\xa9", "\xc3\xbc", "\xc3\x9f", "\xc3\x85"};

std::string randomName(std::mt19937& rng, std::size_t minLength, std::size_t maxLength) {
  std::string s;
  for (std::size_t n = std::uniform_int_distribution<std::size_t>(minLength, maxLength)(rng); n > 0; --n)
    s += kLetters[rng() % kLetters.size()];
  return s;
}

}  // namespace

TEST(MsSspi, ListsTheStandInPackagesWithoutRegardToCase) {
  MsSspi sspi;
  ASSERT_NE(sspi.functionTable, nullptr);
  ASSERT_EQ(sspi.packageCount, 2u);
  const std::int32_t ntlm = sspi.packageIndex("NTLM");
  ASSERT_GE(ntlm, 0);
  EXPECT_EQ(sspi.packageIndex("ntlm"), ntlm);
  EXPECT_GE(sspi.packageIndex("NEGOTIATE"), 0);
  EXPECT_EQ(sspi.packageIndex("Kerberos"), -1);
  EXPECT_EQ(sspi.packageIndex(nullptr), -1);
}

// Both packages against the Python server: NTLMv2 checked, "200".
TEST(MsSspi, TokensCheckOnAPythonServer) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
  Responder responder;
  ASSERT_NE(responder.port(), 0);
  std::mt19937 rng(93);
  for (const char* package : {"NTLM", "Negotiate"}) {
    for (int i = 0; i < 12; ++i) {
      const std::string user = randomName(rng, 1, 20), domain = i % 4 == 0 ? "" : randomName(rng, 1, 15),
                        password = randomName(rng, 0, 30);
      SCOPED_TRACE(std::string(package) + " user " + user + " domain " + domain);
      responder.expect(user, domain, password);
      MsSspiHolder holder;
      MultiString name(package), d(domain.c_str()), u(user.c_str()), p(password.c_str());
      RecordingLog log(true);
      ByteBuffer first, second;
      ASSERT_TRUE(holder.sspiBegin(name, d, u, p, first, log)) << log.lines;
      EXPECT_NE(log.lines.find("info:SSPI not finished yet...|"), std::string::npos);
      ResponderConnection server(responder.port());
      const std::string challenge = server.exchange(std::string(package) + " " + b64(first));
      ASSERT_EQ(challenge.substr(0, 4), "401 ") << challenge;
      bool finished = false, authenticated = false;
      ASSERT_TRUE(holder.sspiNext(unb64(challenge.substr(4)), second, finished, authenticated, log)) << log.lines;
      EXPECT_TRUE(finished);
      EXPECT_TRUE(authenticated);
      EXPECT_EQ(server.exchange(b64(second)), "200");
      if (i == 0) {
        // The server does check: another password does not pass.
        responder.expect(user, domain, password + "x");
        MsSspiHolder again;
        ByteBuffer t1, t3;
        ASSERT_TRUE(again.sspiBegin(name, d, u, p, t1, log));
        ResponderConnection other(responder.port());
        const std::string c2 = other.exchange(std::string(package) + " " + b64(t1));
        ASSERT_TRUE(again.sspiNext(unb64(c2.substr(4)), t3, finished, authenticated, log));
        EXPECT_EQ(other.exchange(b64(t3)), "403 LMv2 response does not check");
      }
      if (!password.empty()) {
        EXPECT_EQ(log.lines.find(password), std::string::npos) << "the password was logged";
      }
    }
  }
}

// The NTLM package's messages as a CONNECT request's proxy authorization,
// checked by the proxy responder (peers/connect_proxy.py) with its NTLMv2.
TEST(MsSspi, NtlmTokensPassTheProxyResponder) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
  sock_test::ScriptedPeer proxy("connect_proxy.py", "sspi_connect_proxy");
  ASSERT_NE(proxy.port(), 0);
  CharBuilder computer;
  appendComputerName(computer);
  proxy.configure(std::string("case=sspi\nuser=Alice\ndomain=CORP\npassword=Pass w0rd\xc3\xa9\nworkstation=") +
                  computer.getString() + "\nanswer=NTLM-CHALLENGE\nanswer=NTLM-CHECK\n");
  MsSspiHolder holder;
  MultiString name("NTLM"), domain("CORP"), user("Alice"), password("Pass w0rd\xc3\xa9");
  RecordingLog log;
  ByteBuffer type1, type3;
  ASSERT_TRUE(holder.sspiBegin(name, domain, user, password, type1, log)) << log.lines;
  const std::string connect = "CONNECT target.example:443 HTTP/1.1\r\nHost: target.example:443\r\n";
  ResponderConnection server(proxy.port());
  const std::string first = server.request(connect + "Proxy-Authorization: NTLM " + b64(type1) + "\r\n\r\n");
  const std::string marker = "Proxy-Authenticate: NTLM ";
  const std::size_t at = first.find(marker);
  ASSERT_NE(at, std::string::npos) << first;
  const std::string challenge = first.substr(at + marker.size(), first.find("\r\n", at) - at - marker.size());
  bool finished = false, authenticated = false;
  ASSERT_TRUE(holder.sspiNext(unb64(challenge), type3, finished, authenticated, log)) << log.lines;
  EXPECT_TRUE(finished && authenticated);
  const std::string second = server.request(connect + "Proxy-Authorization: NTLM " + b64(type3) + "\r\n\r\n");
  EXPECT_EQ(second.substr(0, 12), "HTTP/1.1 200") << second;
  EXPECT_EQ(proxy.record(2).substr(proxy.record(2).find(' ') + 1), "check ok");
}

TEST(MsSspi, DefaultCredentialsAreRefused) {
  struct Case {
    const char* user;
    const char* password;
    bool usesDefault;
  } cases[] = {{"", "secret", true}, {"default", "default", true}, {"Default", "default", false},
               {"default", "Default", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    MsSspi sspi;
    MultiString name("NTLM"), domain(""), user(c.user), password(c.password);
    RecordingLog log(true);
    ByteBuffer token;
    EXPECT_EQ(sspi.sspiBegin(name, domain, user, password, token, log), !c.usesDefault) << log.lines;
    const std::size_t defaultLine = log.lines.find("info:Using default NTLM credentials.|");
    EXPECT_EQ(defaultLine != std::string::npos, c.usesDefault) << log.lines;
    if (c.usesDefault) {
      const std::size_t failure = log.lines.find(
          "error:Failed to acquire credentials handle|sspi_domain=|sspi_username=" + std::string(c.user) +
          "|sspi_password=(set)|status_code=SEC_E_NO_CREDENTIALS|error:VexmoorSSPI.sspiBegin: cannot acquire "
          "alternate credentials|");
      EXPECT_NE(failure, std::string::npos) << log.lines;
      EXPECT_LT(defaultLine, failure);
      EXPECT_TRUE(token.isEmpty());
    }
  }
}

TEST(MsSspi, PasswordNeverLogged) {
  const std::string password = "pa55-w0rd-that-must-not-show";
  for (bool verbose : {false, true}) {
    for (const char* user : {"alice", ""}) {
      SCOPED_TRACE(std::string(verbose ? "verbose " : "") + "user '" + user + "'");
      MsSspi sspi;
      MultiString name("Negotiate"), domain("D"), u(user), p(password.c_str());
      RecordingLog log(true);
      log.setVerbose(verbose);
      ByteBuffer token;
      sspi.sspiBegin(name, domain, u, p, token, log);
      EXPECT_EQ(log.lines.find(password), std::string::npos) << log.lines;
      if (verbose || !*user) {
        EXPECT_NE(log.lines.find("sspi_password=(set)|"), std::string::npos) << log.lines;
      }
    }
  }
}

TEST(MsSspi, CallsOutOfOrderOrWithoutALibrary) {
  MsSspiHolder holder;
  ByteBuffer token;
  bool finished = false, authenticated = true;
  RecordingLog log;
  EXPECT_FALSE(holder.sspiNext(ByteBuffer(), token, finished, authenticated, log));
  EXPECT_EQ(log.lines, "error:No SSPI package is selected.|");
  EXPECT_TRUE(finished);
  EXPECT_FALSE(authenticated);

  win::UnregisterInProcessLibrary(u"secur32.dll");
  {
    MsSspi sspi;
    EXPECT_EQ(sspi.functionTable, nullptr);
    MultiString name("NTLM"), domain, user("u"), password("p");
    RecordingLog missing;
    EXPECT_FALSE(sspi.sspiBegin(name, domain, user, password, token, missing));
    EXPECT_EQ(missing.lines, "error:Failed to get SSPI package index by name|packageName=NTLM|");
  }
  win::RegisterSecurityLibrary();
}

// A fake "secur32.dll" in place of the stand-in: one package whose context
// call answers the status the case asks for, and what it was given.
namespace fake {

SECURITY_STATUS acquireStatus = SEC_E_OK;
SECURITY_STATUS contextStatus = SEC_E_OK;
int completeCalls = 0;
int deleteCalls = 0;
int freeCredentialCalls = 0;
std::vector<ULONG> requirements;
std::vector<bool> hadInput;
std::vector<bool> hadContext;
void* lastAuthData = nullptr;
SEC_WINNT_AUTH_IDENTITY_A identity{};
std::string identityDomain;
bool domainWasNull = false;
SecPkgInfoA package{0, 1, 10, 64, const_cast<SEC_CHAR*>("NTLM"), const_cast<SEC_CHAR*>("fake")};

SECURITY_STATUS enumerate(ULONG* count, SecPkgInfoA** info) {
  *count = 1;
  *info = &package;
  return SEC_E_OK;
}
SECURITY_STATUS acquire(SEC_CHAR*, SEC_CHAR*, ULONG use, void*, void* authData, SEC_GET_KEY_FN, void*,
                        PCredHandle cred, PTimeStamp) {
  lastAuthData = authData;
  if (authData) {
    identity = *static_cast<SEC_WINNT_AUTH_IDENTITY_A*>(authData);
    domainWasNull = identity.Domain == nullptr;
    identityDomain = identity.Domain ? std::string(reinterpret_cast<char*>(identity.Domain), identity.DomainLength) : "";
  }
  if (use != SECPKG_CRED_OUTBOUND) return SEC_E_INTERNAL_ERROR;
  cred->dwLower = 7;
  return acquireStatus;
}
SECURITY_STATUS freeCredentials(PCredHandle) {
  ++freeCredentialCalls;
  return SEC_E_OK;
}
SECURITY_STATUS initialize(PCredHandle, PCtxtHandle context, SEC_CHAR* target, ULONG req, ULONG, ULONG rep,
                           PSecBufferDesc input, ULONG, PCtxtHandle newContext, PSecBufferDesc output, ULONG* attrs,
                           PTimeStamp) {
  requirements.push_back(req);
  hadInput.push_back(input != nullptr);
  hadContext.push_back(context != nullptr);
  if (target || rep != SECURITY_NATIVE_DREP || !output || output->cBuffers != 1 ||
      output->pBuffers[0].BufferType != SECBUFFER_TOKEN || output->pBuffers[0].cbBuffer != 64)
    return SEC_E_INTERNAL_ERROR;
  std::memcpy(output->pBuffers[0].pvBuffer, "TOKEN", 5);
  output->pBuffers[0].cbBuffer = 5;
  newContext->dwLower = 9;
  *attrs = req | 0x100;
  return contextStatus;
}
SECURITY_STATUS complete(PCtxtHandle, PSecBufferDesc) {
  ++completeCalls;
  return SEC_E_OK;
}
SECURITY_STATUS deleteContext(PCtxtHandle) {
  ++deleteCalls;
  return SEC_E_OK;
}
SECURITY_STATUS freeBuffer(void*) { return SEC_E_OK; }

SecurityFunctionTableA table = [] {
  SecurityFunctionTableA t{};
  t.EnumerateSecurityPackagesA = &enumerate;
  t.AcquireCredentialsHandleA = &acquire;
  t.FreeCredentialsHandle = &freeCredentials;
  t.InitializeSecurityContextA = &initialize;
  t.CompleteAuthToken = &complete;
  t.DeleteSecurityContext = &deleteContext;
  t.FreeContextBuffer = &freeBuffer;
  return t;
}();
SecurityFunctionTableA* init() { return &table; }

// Installed for one test; the stand-in comes back afterwards.
struct Installed {
  Installed() {
    acquireStatus = contextStatus = SEC_E_OK;
    completeCalls = deleteCalls = freeCredentialCalls = 0;
    requirements.clear();
    hadInput.clear();
    hadContext.clear();
    win::RegisterInProcessLibrary(u"secur32.dll", {{"InitSecurityInterfaceA", &init}});
  }
  ~Installed() { win::RegisterSecurityLibrary(); }
};

}  // namespace fake

TEST(MsSspi, StatusTableRowByRow) {
  fake::Installed installed;
  struct Row {
    SECURITY_STATUS status;
    bool result;
    bool finished;
    bool authenticated;
    int completes;
    const char* log;
  } rows[] = {
      {SEC_E_INVALID_TOKEN, false, true, false, 0, "error:MS SSPI authentication failed.|"},
      {SEC_E_OK, true, true, true, 0, "info:SSPI finished.|"},
      {SEC_I_CONTINUE_NEEDED, true, false, false, 0, "info:SSPI not finished yet...|"},
      {SEC_I_COMPLETE_NEEDED, true, true, true, 1,
       "error:VexmoorSSPI.prepareOutboundPackage: SEC_I_COMPLETE_NEEDED|info:SSPI finished.|"},
      {SEC_I_COMPLETE_AND_CONTINUE, true, false, false, 1,
       "error:VexmoorSSPI.prepareOutboundPackage: SEC_I_COMPLETE_AND_CONTINUE|info:SSPI not finished yet...|"},
      {SEC_E_LOGON_DENIED, false, true, false, 0, "error:LOGON_DENIED|error:SEC_E_LOGON_DENIED|"},
      {SEC_E_INVALID_HANDLE, false, true, false, 0,
       "error:VexmoorSSPI.prepareOutboundPackage: SEC_E_INVALID_HANDLE|statusCode=0x80090301|error:Finished and NOT "
       "authenticated|"},
      {SEC_E_TARGET_UNKNOWN, false, true, false, 0,
       "error:VexmoorSSPI.prepareOutboundPackage: SEC_E_TARGET_UNKNOWN|statusCode=0x80090303|"},
      {SEC_E_INTERNAL_ERROR, false, true, false, 0,
       "error:VexmoorSSPI.prepareOutboundPackage: SEC_E_INTERNAL_ERROR|statusCode=0x80090304|"},
      {SEC_E_NO_CREDENTIALS, false, true, false, 0,
       "error:VexmoorSSPI.prepareOutboundPackage: SEC_E_NO_CREDENTIALS|statusCode=0x8009030e|"},
      {SEC_E_NO_AUTHENTICATING_AUTHORITY, false, true, false, 0,
       "error:VexmoorSSPI.prepareOutboundPackage: SEC_E_NO_AUTHENTICATING_AUTHORITY|statusCode=0x80090311|"},
      {SEC_E_BUFFER_TOO_SMALL, false, true, false, 0,
       "enter:prepareOutboundPackage|statusCode=0x80090321|error:Finished and NOT authenticated|"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<unsigned>(row.status)));
    MsSspiHolder holder;
    MultiString name("ntlm"), domain(""), user("u"), password("p");
    ByteBuffer token;
    RecordingLog log(true);
    fake::contextStatus = SEC_I_CONTINUE_NEEDED;
    ASSERT_TRUE(holder.sspiBegin(name, domain, user, password, token, log)) << log.lines;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.getData()), token.getSize()), "TOKEN");
    fake::contextStatus = row.status;
    fake::completeCalls = 0;
    RecordingLog next(true);
    bool finished = !row.finished, authenticated = !row.authenticated;
    ByteBuffer server, out;
    server.append("CHALLENGE", 9);
    EXPECT_EQ(holder.sspiNext(server, out, finished, authenticated, next), row.result) << next.lines;
    EXPECT_EQ(finished, row.finished);
    EXPECT_EQ(authenticated, row.authenticated);
    EXPECT_EQ(fake::completeCalls, row.completes);
    EXPECT_NE(next.lines.find(row.log), std::string::npos) << next.lines;
    // A token only on success: a denied logon hands none out.
    EXPECT_EQ(out.getSize(), row.result ? 5u : 0u);
  }
  // Each call passed the attributes the one before returned; the first had
  // no input and no context.
  ASSERT_GE(fake::requirements.size(), 2u);
  EXPECT_EQ(fake::requirements[0], ISC_REQ_REPLAY_DETECT);
  EXPECT_EQ(fake::requirements[1], ISC_REQ_REPLAY_DETECT | 0x100u);
  EXPECT_FALSE(fake::hadInput[0]);
  EXPECT_FALSE(fake::hadContext[0]);
  EXPECT_TRUE(fake::hadInput[1]);
  EXPECT_TRUE(fake::hadContext[1]);
}

TEST(MsSspi, CredentialFailuresAndTheIdentity) {
  fake::Installed installed;
  struct Row {
    SECURITY_STATUS status;
    const char* name;
  } rows[] = {
      {SEC_E_UNKNOWN_CREDENTIALS, "SEC_E_UNKNOWN_CREDENTIALS"}, {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS"},
      {SEC_E_NOT_OWNER, "SEC_E_NOT_OWNER"},                     {SEC_E_INSUFFICIENT_MEMORY, "SEC_E_INSUFFICIENT_MEMORY"},
      {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR"},           {SEC_E_SECPKG_NOT_FOUND, "SEC_E_SECPKG_NOT_FOUND"},
      {SEC_E_LOGON_DENIED, "-2146893044"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake::acquireStatus = row.status;
    MsSspi sspi;
    MultiString name("NTLM"), domain("CORP"), user("bob"), password("hunter2");
    RecordingLog log;
    ByteBuffer token;
    EXPECT_FALSE(sspi.sspiBegin(name, domain, user, password, token, log));
    EXPECT_EQ(log.lines, std::string("error:Failed to acquire credentials handle|sspi_domain=CORP|sspi_username=bob|"
                                     "sspi_password=(set)|status_code=") +
                             row.name + "|error:VexmoorSSPI.sspiBegin: cannot acquire alternate credentials|");
    EXPECT_FALSE(sspi.credValid);
  }
  // The identity: ANSI, domain only when given, wiped once acquired.
  fake::acquireStatus = SEC_E_OK;
  {
    MsSspi sspi;
    MultiString name("NTLM"), domain(""), user("bob"), password("hunter2");
    RecordingLog log;
    ByteBuffer token;
    fake::contextStatus = SEC_I_CONTINUE_NEEDED;
    ASSERT_TRUE(sspi.sspiBegin(name, domain, user, password, token, log)) << log.lines;
    EXPECT_EQ(fake::identity.Flags, SEC_WINNT_AUTH_IDENTITY_ANSI);
    EXPECT_EQ(fake::identity.UserLength, 3u);
    EXPECT_EQ(fake::identity.PasswordLength, 7u);
    EXPECT_TRUE(fake::domainWasNull);
    EXPECT_EQ(fake::identity.DomainLength, 0u);
    EXPECT_EQ(sspi.authIdentity.User, nullptr) << "the copies are wiped after acquiring";
    EXPECT_TRUE(sspi.credValid);
    EXPECT_TRUE(sspi.contextValid);
  }
  EXPECT_EQ(fake::freeCredentialCalls, 1);
  EXPECT_EQ(fake::deleteCalls, 1);
}
