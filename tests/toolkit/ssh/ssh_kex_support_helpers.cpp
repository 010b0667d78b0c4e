/*
 * Runs the Python references, converts between bytes and hex, reads packets off a socket and maps
 * host paths to drive C. runReference writes its input map as "name value" lines, starts the
 * script and parses the lines it leaves behind. pythonReferenceSkipReason tells beforehand whether
 * that can work, so a test can skip itself. readPlainPayload relies on readExact for its timeouts,
 * and windowsPathOf and driveDir both start from the host folder behind drive C.
 */
#include "tests/toolkit/ssh/ssh_kex_support.h"

#include "platform/kernel32/paths.h"

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace ssh_test {

namespace {

const char* const kPython = "/usr/bin/python3";

// Exactly n bytes from the descriptor, each wait at most 5 s.
bool readExact(int fd, std::uint8_t* out, std::size_t n) {
  // A stream socket may hand over fewer bytes than asked, so the loop goes on until n is used up.
  // The 5 s start again before each read; a closed far end reads as 0 and ends in false.
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    const ssize_t got = read(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string hexOf(const void* p, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* b = static_cast<const std::uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0x5c becomes "5c".
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  return out;
}

std::string hexOf(const ByteBuffer& b) { return hexOf(b.getData(), b.getSize()); }

ByteBuffer unhexBytes(const std::string& hex) {
  ByteBuffer out;
  // A last digit without a partner is dropped, and "" gives an empty buffer. std::stoi throws when
  // a pair does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.appendByte(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string pythonReferenceSkipReason() {
  // The static runs the two checks once per process; later calls return the stored text.
  static const std::string reason = [] {
    if (!ks::test::haveProgram(kPython)) return std::string("/usr/bin/python3 is missing");
    const auto dir = ks::test::MakeTempDir("kex_python_check");
    if (ks::test::runProgram({kPython, "-c", "import cryptography.hazmat.primitives.asymmetric.x25519"},
                             dir / "out") != 0)
      return std::string("python3-cryptography is missing");
    return std::string();
  }();
  return reason;
}

std::map<std::string, std::string> runReference(const std::string& script, const std::string& args,
                                                const std::map<std::string, std::string>& in, std::string& error) {
  std::map<std::string, std::string> out;
  const auto dir = ks::test::MakeTempDir("kex_reference");
  std::string text;
  for (const auto& [name, value] : in) text += name + " " + value + "\n";
  ks::test::WriteFile(dir / "in", text);
  std::vector<std::string> argv = {kPython, (ks::test::SourceDir() / "tests/toolkit/ssh/peers" / script).string()};
  // An empty args adds no argument at all, so the script then sees only IN and OUT.
  if (!args.empty()) argv.push_back(args);
  argv.push_back((dir / "in").string());
  argv.push_back((dir / "out").string());
  if (ks::test::runProgram(argv, dir / "stdout") != 0) {
    error = script + " failed: " + ks::test::ReadFile(dir / "stdout");
    return out;
  }
  std::istringstream lines(ks::test::ReadFile(dir / "out"));
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first blank separates, so a value may contain blanks. A line without one gives the
    // whole line as name and an empty value.
    const auto blank = line.find(' ');
    out[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return out;
}

std::string windowsPathOf(const std::filesystem::path& host) {
  const auto drive = win::FindDrive('C');
  if (!drive) return "";
  const std::filesystem::path root = std::filesystem::weakly_canonical(drive->hostPath);
  const std::filesystem::path full = std::filesystem::weakly_canonical(host);
  const std::filesystem::path rel = full.lexically_relative(root);
  // A path outside the root has to climb out of it first, so its relative form starts with "..".
  if (rel.empty() || *rel.begin() == "..") return "";
  std::string out = "C:";
  for (const auto& part : rel) out += "\\" + part.string();
  return out;
}

std::filesystem::path driveDir(const std::string& name) {
  const auto drive = win::FindDrive('C');
  if (!drive) return ks::test::MakeTempDir(name);
  const std::filesystem::path dir = drive->hostPath / "ssh" / name;
  // Errors land in ec and are not reported, so a caller notices a failure only when it uses the
  // folder.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir;
}

ByteBuffer readPlainPayload(int far) {
  ByteBuffer payload;
  std::uint8_t head[5];
  if (!readExact(far, head, 5)) return payload;
  // The length is big-endian and counts the padding-length byte, the payload and the padding. With
  // length 12 and padding 4 the payload is 12 - 1 - 4 = 7 bytes.
  const std::uint32_t length = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                               (std::uint32_t(head[2]) << 8) | head[3];
  // The first test keeps the subtraction below from wrapping round, the second bounds the
  // allocation.
  if (length < 1u + head[4] || length > 65536) return payload;
  std::string rest(length - 1, '\0');
  if (!readExact(far, reinterpret_cast<std::uint8_t*>(rest.data()), rest.size())) return payload;
  payload.append(rest.data(), length - 1 - head[4]);
  return payload;
}

}  // namespace ssh_test
