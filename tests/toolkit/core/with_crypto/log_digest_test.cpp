// LogSink::logDigest with the hash layer linked; nothing here names the
// hash layer's hook, so its use shows that linking the library was enough.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/log_sink.h"

namespace {

TEST(LogDigest, DigestInTheNamedEncoding) {
  RecordingLog log;
  EXPECT_TRUE(log.logDigest("d", "sha1", "hex", "abc", 3));
  EXPECT_TRUE(log.logDigest("d", "SHA256", "base64", "", 0));
  EXPECT_TRUE(log.logDigest("d", "md5", "hex", nullptr, 0));
  EXPECT_FALSE(log.logDigest("d", "sha1", "no-such-encoding", "abc", 3));
  EXPECT_FALSE(log.logDigest("d", "no-such-hash", "hex", "abc", 3));
  EXPECT_EQ(log.lines,
            "d=A9993E364706816ABA3E25717850C26C9CD0D89D|"
            "d=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=|"
            "d=D41D8CD98F00B204E9800998ECF8427E|");
  const std::string before = log.lines;
  log.pushSuppress(true);
  EXPECT_TRUE(log.logDigest("d", "sha1", "hex", "abc", 3));
  EXPECT_EQ(log.lines, before);
}

}  // namespace
