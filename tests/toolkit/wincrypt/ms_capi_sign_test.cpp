// The signers' hash-id table and key-spec log lines.
#include "toolkit/wincrypt/ms_capi_sign.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypt32/win_crypt32_keys.h"
#include "tests/toolkit/core/recording_log.h"

// Zero is the one id here that maps to no algorithm. Ids such as 8, 16, -1 and 0x7FFFFFFF fall
// back to CALG_SHA1 instead of being refused.
TEST(HashIdToCalg, Table) {
  const struct {
    int id;
    ALG_ID alg;
  } rows[] = {{0, 0},
              {1, CALG_SHA1},
              {2, 0x800D},
              {3, 0x800E},
              {4, CALG_SHA1},
              {5, 0x8003},
              {7, 0x800C},
              {8, CALG_SHA1},
              {16, CALG_SHA1},
              {-1, CALG_SHA1},
              {0x7FFFFFFF, CALG_SHA1}};
  for (const auto& row : rows) EXPECT_EQ(hashIdToCalg(row.id), row.alg) << row.id;
}

TEST(LogDwKeySpec, NamesAndHex) {
  const struct {
    DWORD spec;
    const char* line;
  } rows[] = {{CERT_NCRYPT_KEY_SPEC, "dwKeySpec=CERT_NCRYPT_KEY_SPEC|"},
              {2, "dwKeySpec=AT_SIGNATURE|"},
              {1, "dwKeySpec=AT_KEYEXCHANGE|"}};
  for (const auto& row : rows) {
    // A new log for each row, because the line is compared whole.
    RecordingLog log;
    logDwKeySpec(row.spec, log);
    EXPECT_EQ(log.lines, row.line);
  }
  RecordingLog other;
  // A value without a name must still show its hex digits; the rest of the format is left open.
  logDwKeySpec(0x1234, other);
  EXPECT_NE(other.lines.find("dwKeySpec="), std::string::npos);
  EXPECT_NE(other.lines.find("1234"), std::string::npos) << other.lines;
}
