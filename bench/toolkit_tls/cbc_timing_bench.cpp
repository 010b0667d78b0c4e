// The time the CBC record check takes must not tell a bad padding from a
// bad MAC (Lucky13). Three TLS 1.2 AES-128-CBC-SHA records of 16 KiB, each
// refused: a bad MAC behind one byte of padding, a padding that claims
// 256 bytes and does not check, and a bad MAC behind 256 good bytes of
// padding (the shortest MAC input). Each is opened by the record layer
// from a fresh copy; the medians are compared (target: under 1% apart).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/tls/tls.h"

namespace {

constexpr std::uint32_t kPlainAfterIv = 16384;
constexpr std::size_t kReps = 32;
const char* const kWays[] = {"bad_mac_MBps", "bad_padding_MBps", "bad_mac_long_padding_MBps"};

const TlsCipherSuite& suite() { return *findCipherSuiteById(0x00, 0x2F); }

ByteBuffer filled(std::uint8_t v, std::uint32_t n) {
  ByteBuffer b;
  b.appendFill(v, n);
  return b;
}

// IV, data, MAC (spoiled when asked), then padLength + 1 bytes of padByte
// with the last one padLength, all CBC-encrypted under the key.
ByteBuffer record(const ByteBuffer& key, const ByteBuffer& macKey, std::uint32_t padLength, std::uint8_t padByte,
                  bool spoilMac) {
  TlsSecurityParams macer;
  macer.installKeys(suite(), true, key, filled(0, 16), macKey, nullptr);
  const std::uint32_t dataLength = kPlainAfterIv - 20 - (padLength + 1);
  ByteBuffer plain = filled(0x3C, 16);
  const ByteBuffer data = filled(0x61, dataLength);
  plain.appendBuffer(data);
  std::uint8_t mac[20];
  macer.calculateMac(23, 3, 3, data.getData(), dataLength, mac, nullptr);
  if (spoilMac) mac[0] ^= 1;
  plain.append(mac, 20);
  plain.appendFill(padByte, padLength);
  plain.appendByte(static_cast<std::uint8_t>(padLength));
  std::unique_ptr<SymCipher> aes(SymCipher::createById(CipherId::kAes));
  SymCipherSettings s;
  s.mode = CipherMode::kCbc;
  s.key.appendBuffer(key);
  s.setKeyLength(128, CipherId::kAes);
  CipherContext ctx;
  NullLog quiet;
  ByteBuffer out;
  aes->initCrypt(true, s, &ctx, quiet);
  aes->encryptSegment(&ctx, s, plain.getData(), plain.getSize(), out, quiet);
  return out;
}

void BM_CbcRefusals(benchmark::State& state) {
  const ByteBuffer key = filled(0x4B, 16);
  const ByteBuffer macKey = filled(0x6D, 20);
  const ByteBuffer records[] = {
      record(key, macKey, 0, 0, true),
      record(key, macKey, 255, 0x00, false),
      record(key, macKey, 255, 0xFF, true),
  };
  Tls engine;
  engine.negotiatedMajor = 3;
  engine.negotiatedMinor = 3;
  engine.currentRead->installKeys(suite(), false, key, filled(0, 16), macKey, nullptr);
  NullLog log;
  auto open = [&](const ByteBuffer& r) {
    TlsRecord& rec = engine.record;
    rec.contentType = 23;
    rec.major = 3;
    rec.minor = 3;
    rec.body.clear();
    rec.body.appendBuffer(r);
    return engine.currentRead->unprotectRecord(engine, &log) == TlsAlertCode::kBadRecordMac;
  };
  std::vector<ks::bench::TimedWay> ways;
  for (int i = 0; i < 3; ++i) {
    const ByteBuffer* r = &records[i];
    ways.push_back({kWays[i], [&open, r] {
                      bool ok = true;
                      for (std::size_t k = 0; k < kReps; ++k) ok = open(*r) && ok;
                      return ok;
                    }});
  }
  ks::bench::timePaired(state, double(records[0].getSize()) * kReps, ways);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_CbcRefusals/AES128-CBC-SHA/16KiB", BM_CbcRefusals)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(2.0);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The one run, whatever suffix its options gave its name.
  const auto found = reporter.counters.begin();
  if (found != reporter.counters.end()) {
    const double base = found->second[kWays[0]];
    for (int i = 1; i < 3 && base > 0; ++i) {
      const double other = found->second[kWays[i]];
      std::printf("%s vs %s: %.1f vs %.1f MB/s, %.2f%% apart (target < 1%%)\n", kWays[i], kWays[0], other, base,
                  100.0 * std::fabs(other - base) / base);
    }
  }
  benchmark::Shutdown();
  return 0;
}
