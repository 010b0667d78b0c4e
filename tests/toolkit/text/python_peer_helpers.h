#pragma once
// Python's codecs as the peer of the text tests: the sample scripts of
// tests/toolkit/text/data and codec_peer.py.
#include <filesystem>
#include <string>
#include <vector>

namespace text_test {

// The directory a sample script of tests/toolkit/text/data wrote its files
// into (run once per script and process); empty when Python is missing or
// the script failed.
std::filesystem::path pythonSamples(const std::string& script);

// Runs one operation of tests/toolkit/text/data/codec_peer.py over the
// inputs, with its files in dir; false when Python is missing or the
// script fails. outputs gets one result per input.
bool runCodecPeer(const std::string& op, const std::vector<std::string>& inputs, const std::filesystem::path& dir,
                  std::vector<std::string>& outputs);

}  // namespace text_test
