/*
 * Runs Python scripts as child processes and trades data with them through files. Codec inputs and
 * outputs travel as length-prefixed records, so they may hold any byte, while sample scripts are
 * run once and their directory is remembered.
 */
#include "tests/toolkit/text/python_peer_helpers.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace text_test {
namespace {

const std::filesystem::path kData = "tests/toolkit/text/data";

// Records: a 4-byte little-endian length, then the bytes.
std::string records(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    const auto n = static_cast<std::uint32_t>(s.size());
    // Lowest byte first: a size of 300 (0x12C) is written as 2C 01 00 00.
    for (int k = 0; k < 4; ++k) out += static_cast<char>(n >> (8 * k));
    out += s;
  }
  return out;
}

bool parseRecords(const std::string& data, std::vector<std::string>& out) {
  out.clear();
  for (std::size_t i = 0; i < data.size();) {
    if (data.size() - i < 4) return false;
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) n |= std::uint32_t(static_cast<unsigned char>(data[i + k])) << (8 * k);
    // The length is compared with what is left, not added to i, so a huge one cannot wrap around.
    // On false, out keeps the records read so far.
    if (data.size() - i - 4 < n) return false;
    out.push_back(data.substr(i + 4, n));
    i += 4 + n;
  }
  return true;
}

}  // namespace

std::filesystem::path pythonSamples(const std::string& script) {
  static std::mutex lock;
  static std::map<std::string, std::filesystem::path> done;
  // Held while the script runs, so a second caller waits for the finished files.
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = done.find(script); it != done.end()) return it->second;
  std::filesystem::path dir;
  if (ks::test::haveProgram("python3")) {
    dir = ks::test::MakeTempDir(std::filesystem::path(script).stem().string());
    const auto path = ks::test::SourceDir() / kData / script;
    if (ks::test::runProgram({"python3", path.string(), dir.string()}, dir / "log.txt") != 0) dir.clear();
  }
  // A failure is stored as an empty path too and is not tried again.
  return done[script] = dir;
}

bool runCodecPeer(const std::string& op, const std::vector<std::string>& inputs, const std::filesystem::path& dir,
                  std::vector<std::string>& outputs) {
  if (!ks::test::haveProgram("python3")) return false;
  const auto in = dir / (op + ".in"), out = dir / (op + ".out");
  ks::test::WriteFile(in, records(inputs));
  const auto script = ks::test::SourceDir() / kData / "codec_peer.py";
  if (ks::test::runProgram({"python3", script.string(), op, in.string(), out.string()}, dir / (op + ".log")) != 0)
    return false;
  // Equal counts let callers match outputs[i] with inputs[i].
  return parseRecords(ks::test::ReadFile(out), outputs) && outputs.size() == inputs.size();
}

}  // namespace text_test
