#pragma once
// The client side of the Time-Stamp Protocol (RFC 3161): the TimeStampReq
// DER, and the TimeStampResp read, its token's signature verified and the
// token held against the request it answers.
#include <cstdint>

class ByteBuffer;
class CertImpl;
class LogSink;
class SysCertsHolder;

// Out is cleared, then receives the DER. A hash name without an OID in the
// request's list is refused ("Unsupported timestamp hash algorithm.").
bool createTimestampRequest(const char* hashAlg, const char* hashVal64, const char* policyOid, bool addNonce,
                            bool reqTsaCert, ByteBuffer& out, LogSink& log);

// The PKIStatus of the reply (0 granted, 1 with modifications, others as
// sent), -1 for a reply or token that cannot be read or a token that does
// not answer the request, -2 for a token whose signature does not verify.
// With status 0 or 1 tokenOut holds the timeStampToken DER. When request
// is given, the token's messageImprint and (when the request has one) its
// nonce must be the request's.
std::int32_t verifyTimestampReply(const ByteBuffer& reply, CertImpl* tsaCert, SysCertsHolder& holder,
                                  const ByteBuffer* request, ByteBuffer& tokenOut, LogSink& log);

// The first-level reader of a TimeStampResp: the PKIStatus and, for 0 and
// 1, the token's DER. -1 with the error logged when the shape is wrong.
std::int32_t readTimestampResp(const ByteBuffer& reply, ByteBuffer& tokenOut, LogSink& log);
