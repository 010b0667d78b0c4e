// The toolkit-wide start and clean-up in a program that links the layers
// as a user's program does: what they make is really made, and really
// freed. Each case runs in a child process, since the clean-up ends the
// random source for the rest of the process.
#include "toolkit/core/toolkit_lifetime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/child_finish.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/secret_bytes.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/text/code_page_tables.h"

namespace {

using ks::test::finish;

// A fresh process state: whatever the parent made is freed, and the random
// source is new and unseeded.
void startAfresh() {
  cleanupMemory();
  R250::resetForTesting();
}

bool toShiftJis(const char* utf8) {
  ByteBuffer out;
  NullLog quiet;
  return convertCodePage(65001, 932, utf8, std::uint32_t(std::char_traits<char>::length(utf8)), out, &quiet) &&
         out.getSize() == 2;
}

TEST(ToolkitLifetimeLinked, InitializeSeedsTheRandomSourceOnce) {
  EXPECT_EXIT(
      {
        startAfresh();
        CHECK_OR_FINISH(R250::seedCountForTesting() == 0);
        InitializeMultithreaded();
        InitializeMultithreaded();
        CHECK_OR_FINISH(R250::seedCountForTesting() == 1);
        finish("");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ToolkitLifetimeLinked, CleanupFreesTablesAndEndsTheRandomSource) {
  EXPECT_EXIT(
      {
        startAfresh();
        CHECK_OR_FINISH(toShiftJis("\xE3\x81\x82"));
        CHECK_OR_FINISH(fromUnicodeTable(932) != nullptr);
        ByteBuffer key;
        SecretString secret;
        RecordingLog log;
        CHECK_OR_FINISH(secret.setString(key, "before", log));

        cleanupMemory();
        CHECK_OR_FINISH(fromUnicodeTable(932) == nullptr);
        // The secrets' key comes from the ended source: no secret is kept.
        ByteBuffer newKey;
        SecretString late;
        RecordingLog lateLog;
        CHECK_OR_FINISH(!late.setString(newKey, "after", lateLog));
        CHECK_OR_FINISH(lateLog.lines == "error:Failed to generate 32 random bytes.|");
        ByteBuffer nonZero;
        RecordingLog finalLog;
        CHECK_OR_FINISH(!R250::randomNonZeroBytes(4, nonZero, finalLog));
        CHECK_OR_FINISH(finalLog.lines.rfind("error:Already finalized.|error:IMPORTANT:", 0) == 0);

        // Tables come back on the next use and go again with the next
        // clean-up; a clean-up with nothing made frees nothing.
        CHECK_OR_FINISH(toShiftJis("\xE3\x81\x84"));
        CHECK_OR_FINISH(fromUnicodeTable(932) != nullptr);
        cleanupMemory();
        CHECK_OR_FINISH(fromUnicodeTable(932) == nullptr);
        cleanupMemory();
        finish("");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ToolkitLifetimeLinked, CleanupOfAProcessThatMadeNothing) {
  EXPECT_EXIT(
      {
        startAfresh();
        cleanupMemory();
        CHECK_OR_FINISH(R250::seedCountForTesting() == 0);
        // Nothing was made, so nothing was ended: the source starts now.
        ByteBuffer bytes;
        CHECK_OR_FINISH(R250::randomBytes(8, bytes));
        CHECK_OR_FINISH(toShiftJis("\xE3\x81\x82"));
        finish("");
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
