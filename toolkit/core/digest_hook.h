#pragma once
// The digests the logs write (LogSink::logDigest) are computed by the hash
// layer, which sits above core. It defines this function
// (toolkit/crypto/core_digest_hook.cpp) and its CMake target asks the
// linker for it, as the character-set layer does for its bridge
// (charset_bridge.h); core refers to it weakly and logs no digest without
// it. Appends the digest of the bytes by the named hash to out.
#include <cstdint>

class ByteBuffer;

extern "C" bool ks_crypto_digest(const char* hashName, const void* bytes, std::uint32_t n, ByteBuffer& out);
