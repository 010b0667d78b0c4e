#pragma once
// Bytes to text and back by encoding id (encoding_ids.h): the dispatch to
// the codecs this layer has. Ids whose codec is not built here (json,
// declist, base58, decimal, uuencode, ascii85, fingerprint) give false.
#include <cstdint>

class ByteBuffer;
class CharBuilder;

// Appends the text form of the bytes.
bool encodeByEncodingId(int id, const void* bytes, std::uint32_t n, CharBuilder& out);
// Appends the bytes the text stands for.
bool decodeByEncodingId(int id, const char* text, std::uint32_t n, ByteBuffer& out);
