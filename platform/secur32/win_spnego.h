#pragma once
// The SPNEGO (RFC 4178) tokens of the stand-in "Negotiate" package, which
// only ever negotiates NTLM: the client's first token (the GSS-API framing
// around a NegTokenInit offering NTLMSSP with the negotiate message), its
// later tokens (a NegTokenResp carrying a message), and the reader of the
// server's NegTokenResp. DER only: a length must be definite and lie within
// what was received.
#include <cstddef>
#include <cstdint>
#include <string>

namespace spnego {

// 1.3.6.1.4.1.311.2.2.10 as DER contents.
inline const std::string kNtlmMech("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a", 10);

enum NegState : int {
  kNoState = -1,
  kAcceptCompleted = 0,
  kAcceptIncomplete = 1,
  kReject = 2,
  kRequestMic = 3,
};

struct Response {
  int negState = kNoState;
  // DER contents of the OID; empty when absent.
  std::string supportedMech;
  bool hasToken = false;
  std::string token;
  bool hasMic = false;
  std::string mic;
};

std::string initToken(const std::string& mechToken);
std::string responseToken(const std::string& mechToken);

// A NegTokenResp ([1] SEQUENCE) and nothing after it; false for anything
// else, `out` then undefined.
bool readResponse(const std::uint8_t* bytes, std::size_t n, Response& out);

}  // namespace spnego
