#pragma once
// Independent decoders and sample data for the compressor's tests.
#include <cstdint>
#include <string>
#include <vector>

namespace ks::test {

struct TracedMatch {
  std::size_t position;  // output offset where the match starts
  unsigned length;
  unsigned distance;
};

// A small RFC 1951 decoder that also reports the block types and every match.
struct InflateTrace {
  bool ok = false;
  std::string error;
  std::string output;
  std::vector<int> blockTypes;  // 0 stored, 1 fixed, 2 dynamic
  std::vector<TracedMatch> matches;
  std::size_t streamBytes = 0;  // bytes up to the end of the last block
};
InflateTrace TraceInflate(const std::string& stream);

// Decodes `stream` with Python's zlib.decompressobj(-15); false (with the
// reason in *error) when Python rejects it.
bool PythonRawInflate(const std::string& stream, std::string* output, std::string* error);

// Sample inputs, deterministic for a seed.
std::string RandomBytes(std::size_t size, std::uint32_t seed);
std::string SampleText(std::size_t size);
// A compound-document-like file as office programs write them: a sector
// header, allocation tables, UTF-16 text runs and zero-padded sectors.
std::string SampleOfficeDocument();
// The running test program itself (an ELF executable).
std::string SampleExecutable();

}  // namespace ks::test
