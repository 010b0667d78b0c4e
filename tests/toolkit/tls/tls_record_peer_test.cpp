// Records against an independent implementation: Python's cryptography,
// hmac and hashlib protect records that the engine opens, and open the
// engine's, for CBC (SSL 3.0, TLS 1.0 with the chained IV, TLS 1.1 and
// 1.2 with explicit IVs), AES-GCM and ChaCha20-Poly1305 under TLS 1.2.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/tls/tls_test_support.h"

namespace {

using namespace tls_test;

// peerMode is the name the Python script knows, suiteId the engine's choice for the same
// protection; the two have to agree or neither side can open the other's records. The major
// version is 3 throughout.
struct PeerMode {
  const char* peerMode;
  std::int32_t suiteId;
  std::int32_t minor;
};
const PeerMode kPeerModes[] = {
    {"cbc-sha1", 0x002F, 0},   {"cbc-sha1", 0x002F, 1},   {"cbc-sha1", 0x0035, 2}, {"cbc-sha256", 0x003C, 3},
    {"cbc-sha384", 0xC028, 3}, {"cbc-sha384", 0xC028, 1}, {"gcm", 0x009C, 3},      {"gcm", 0xC030, 3},
    {"chacha", 0xCCA8, 3},
};

const TlsCipherSuite& suiteById(std::int32_t id) {
  return *findCipherSuiteById(static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id));
}

// Empty lines are dropped, so a newline at the end of the output does not count as a further
// record.
std::vector<std::string> lineList(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Passes the keys as hex arguments and the records through a file, one per line. output is filled
// whatever the exit status, so a failing caller can print what the script wrote.
int runPeer(const std::string& op, const PeerMode& m, const SuiteKeys& k, const std::string& input,
            std::string& output) {
  const std::filesystem::path dir = ks::test::MakeTempDir("record_peer");
  ks::test::WriteFile(dir / "in.txt", input);
  const std::string script = (ks::test::SourceDir() / "tests/toolkit/tls/peers/record_peer.py").string();
  const int status = ks::test::runProgram({"python3", script, op, m.peerMode, std::to_string(m.minor),
                                           hexOf(k.key), hexOf(k.iv), hexOf(k.mac), (dir / "in.txt").string()},
                                          dir / "out.txt");
  output = ks::test::ReadFile(dir / "out.txt");
  return status;
}

TEST(TlsRecordPeer, PythonRecordsOpenAndOursOpenInPython) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  std::mt19937 rng(8446);
  for (const PeerMode& m : kPeerModes) {
    const TlsCipherSuite& s = suiteById(m.suiteId);
    SCOPED_TRACE(s.name);
    SCOPED_TRACE(m.minor);
    const SuiteKeys k = keysFor(s, false, rng);
    std::vector<ByteBuffer> messages;
    std::string input;
    for (std::uint32_t n : {0u, 1u, 100u, 16384u}) {
      messages.push_back(randomBytes(rng, n));
      // A line is the content type, a colon and the data in hex; the empty message is just "23:".
      // The script's answer to "open" must have the same form, as it is compared with this text.
      input += "23:" + hexOf(messages.back()) + "\n";
    }

    // Python's records, opened here.
    std::string records;
    ASSERT_EQ(runPeer("protect", m, k, input, records), 0) << records;
    RawPeer raw;
    Tls reader;
    negotiate(reader, 3, m.minor);
    // One reader takes the four records in order, so sequence numbers and, under TLS 1.0, the
    // chained IV must carry over exactly as they did in Python.
    ASSERT_TRUE(reader.currentRead->installKeys(s, false, k.key, k.iv, k.mac, nullptr));
    const std::vector<std::string> got = lineList(records);
    ASSERT_EQ(got.size(), messages.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(raw.write(fromHex(got[i])));
      SocketParams p(nullptr);
      TlsReadStatus status;
      RecordingLog log;
      ASSERT_TRUE(reader.readIncomingMessages(false, raw.endpoint, 2000, p, status, &log)) << i << log.joined();
      EXPECT_EQ(hexOf(reader.pendingAppData), hexOf(messages[i])) << i;
      reader.pendingAppData.clear();
    }

    // Our records, opened in Python.
    EndpointPair pair;
    Tls writer;
    negotiate(writer, 3, m.minor);
    ASSERT_TRUE(writer.currentWrite->installKeys(s, true, k.key, k.iv, k.mac, nullptr));
    std::string ours;
    for (const ByteBuffer& msg : messages) {
      SocketParams p(nullptr);
      ASSERT_TRUE(writer.sendRecordUnlocked(msg.getData(), msg.getSize(), 23, 3, m.minor, pair.a, 2000, p, nullptr));
      ByteBuffer rec;
      ASSERT_TRUE(pair.b.tlsRecvN(5, rec, 2000, p, nullptr));
      // Bytes 3 and 4 of the header are the body length, high byte first: 0x40 and 0x20 make
      // 16416. The record is read raw here, so it reaches Python still protected.
      const std::uint32_t length = (std::uint32_t(rec.byteAt(3)) << 8) | rec.byteAt(4);
      ASSERT_TRUE(pair.b.tlsRecvN(length, rec, 2000, p, nullptr));
      ours += hexOf(rec) + "\n";
    }
    std::string opened;
    ASSERT_EQ(runPeer("open", m, k, ours, opened), 0) << opened;
    // Comparing whole texts checks type, content, number and order of the records at once.
    EXPECT_EQ(opened, input);
  }
}

}  // namespace
