#pragma once
// The token endpoint's answer (RFC 6749 section 5): the token is the
// "access_token" string of a JSON object in a 2xx answer; any other status
// fails with the answer's "error" logged. token is secure and trimmed.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;

bool readOauth2TokenAnswer(std::int32_t status, ByteBuffer& body, CharBuilder& token, LogSink& log);
