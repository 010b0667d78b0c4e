#pragma once
// Password-based key derivation (PKCS #5): PBKDF2 with HMAC, and PBKDF1.
// The hash is named (Hasher::idFromName); a name that is no hash's fails
// the call with an empty output.
// Passwords are taken as bytes, without any charset conversion.
#include <cstdint>

class ByteBuffer;
class LogSink;

// Empties out, then writes exactly keyLen bytes; an iteration count below 1
// acts as 1. False only for an unknown hash name.
bool Pbkdf2(const ByteBuffer& password, const char* hashName, const ByteBuffer& salt, std::int32_t iterations,
            std::uint32_t keyLen, ByteBuffer& out, LogSink& log);
// A null password is the empty one.
bool Pbkdf2(const char* password, const char* hashName, const ByteBuffer& salt, std::int32_t iterations,
            std::uint32_t keyLen, ByteBuffer& out, LogSink& log);
// hash(password || salt), hashed again until applied `iterations` times, cut
// to keyLen when longer. False only for an unknown hash name.
bool Pbkdf1(const char* password, const char* hashName, const ByteBuffer& salt, std::int32_t iterations,
            std::uint32_t keyLen, ByteBuffer& out, LogSink& log);
