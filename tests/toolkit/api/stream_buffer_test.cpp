// The pipe between streams: taking, compaction, waiting, waking, pacing of
// writers, and the slots that hold a buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/api/stream_buffer.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using io_test::RecordingLog;

// Gives back the one reference that create returns, also when an ASSERT leaves the test early.
struct Owned {
  StreamBuffer* b = StreamBuffer::create();
  ~Owned() { b->decRef(); }
  StreamBuffer* operator->() { return b; }
};

// Byte i is seed + 7i modulo 256: 1, 8, 15 and so on. As 7 is odd, the values repeat only after
// 256 bytes, so data shifted by a few bytes is noticed.
ByteBuffer filled(std::uint32_t n, std::uint8_t seed = 1) {
  ByteBuffer out;
  for (std::uint32_t i = 0; i < n; ++i) out.appendByte(static_cast<std::uint8_t>(seed + i * 7));
  return out;
}

TEST(StreamBuffer, CompactionRules) {
  const struct {
    std::uint32_t stored, read, storedAfter, offsetAfter;
  } cases[] = {
      {605000, 600000, 5000, 0},       // more than 500,000 read and under 8,192 left
      {2200000, 2100000, 100000, 0},   // more than 2,000,000 read
      {600000, 400000, 600000, 400000}, // neither: nothing moves
      {300000, 300000, 0, 0},          // everything read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Owned b;
    // The same thread appends and then reads, so a writer paused for a reader would wait in vain.
    b->setBackPressure(false);
    ByteBuffer in = filled(c.stored);
    IoParams io;
    ASSERT_TRUE(b->appendBytes(in.getData(), in.getSize(), &io, nullptr));
    ByteBuffer out;
    out.appendByte(0);  // not empty: no block hand-over
    bool timedOut = false;
    ASSERT_TRUE(b->readWait(0, &timedOut, c.read, out, nullptr));
    // One more than was asked for, because of the byte put in beforehand.
    EXPECT_EQ(out.getSize(), c.read + 1);
    EXPECT_EQ(b->storedSizeForTesting(), c.storedAfter);
    EXPECT_EQ(b->readOffsetForTesting(), c.offsetAfter);
    EXPECT_FALSE(b->isFull());
    // Nothing is left in the last case, and a further read would just time out.
    if (c.stored == c.read) continue;
    ByteBuffer rest;
    // A limit of 0 takes everything stored. Comparing the rest with the input shows that
    // compaction kept the right bytes and the right read position.
    ASSERT_TRUE(b->readWait(0, &timedOut, 0, rest, nullptr));
    EXPECT_TRUE(rest.equalsBytes(in.getData() + c.read, c.stored - c.read));
  }
}

TEST(StreamBuffer, WholeBlockHandedOverToAnEmptyTarget) {
  Owned b;
  ByteBuffer in = filled(1000);
  IoParams io;
  ASSERT_TRUE(b->appendBytes(in.getData(), in.getSize(), &io, nullptr));
  ByteBuffer out;
  bool timedOut = false;
  ASSERT_TRUE(b->readWait(0, &timedOut, 0, out, nullptr));
  EXPECT_TRUE(out.equals(in));
  EXPECT_EQ(b->storedSizeForTesting(), 0u);
  EXPECT_EQ(b->readOffsetForTesting(), 0u);
}

TEST(StreamBuffer, ReadsOnEmptyOrClosedBuffers) {
  Owned b;
  // A read that may have to wait needs the semaphore; the second half of this test shows the
  // refusal without it.
  ASSERT_TRUE(b->ensureSemaphore(nullptr));
  ByteBuffer out;
  bool timedOut = false;
  EXPECT_FALSE(b->readWait(0, &timedOut, 0, out, nullptr));
  EXPECT_TRUE(timedOut);
  EXPECT_FALSE(b->readWait(30, &timedOut, 0, out, nullptr));
  EXPECT_TRUE(timedOut);
  b->closeWrite(nullptr);
  // At the end of the stream the read fails without setting timedOut. That is how a caller tells
  // an ended stream from a slow one.
  EXPECT_FALSE(b->readWait(1000, &timedOut, 0, out, nullptr));
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(b->isEndOfStream());

  Owned noSem;
  RecordingLog log;
  EXPECT_FALSE(noSem->readWait(10, &timedOut, 0, out, &log));
  EXPECT_TRUE(log.has("error:No stream buffer semaphore.")) << log.joined();
}

TEST(StreamBuffer, WaitingReaderThreadWokenByWriteAndByClose) {
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose);
    Owned b;
    ASSERT_TRUE(b->ensureSemaphore(nullptr));
    std::atomic<bool> result{false};
    // Filled by the reader thread and looked at here only after the join.
    ByteBuffer out;
    std::thread reader([&] {
      bool timedOut = false;
      result = b->readWait(60000, &timedOut, 0, out, nullptr);
    });
    // Gives the reader time to start waiting. The close round depends on it: a reader already
    // waiting gets true with no bytes, whereas a read begun after the close returns false, as in
    // the test above.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    IoParams io;
    if (byClose)
      b->closeWrite(nullptr);
    else
      b->appendBytes("xyz", 3, &io, nullptr);
    reader.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(out.getSize(), byClose ? 0u : 3u);
    EXPECT_EQ(b->isEndOfStream(), byClose);
  }
}

TEST(StreamBuffer, SecondReaderThreadRefused) {
  Owned b;
  ASSERT_TRUE(b->ensureSemaphore(nullptr));
  std::thread reader([&] {
    ByteBuffer out;
    bool timedOut = false;
    b->readWait(60000, &timedOut, 0, out, nullptr);
  });
  RecordingLog log;
  ByteBuffer out;
  bool timedOut = false;
  bool refused = false;
  // Nothing outside shows when the first reader has begun to wait, so this polls up to 2,000
  // times. Until then a read with no wait merely times out, which is why the message is checked
  // too.
  for (int i = 0; i < 2000 && !refused; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    log.lines.clear();
    refused = !b->readWait(0, &timedOut, 0, out, &log) && log.has("error:Error: Another thread is waiting on the same stream data.");
  }
  EXPECT_TRUE(refused);
  // Wakes the waiting reader; without it the join could take the full 60 seconds.
  b->closeWrite(nullptr);
  reader.join();
}

// A writer 5,000,000 bytes ahead with nobody reading: full, 2,001 pauses,
// then success; without back-pressure at once; an abort in a pause fails the
// append with the bytes stored.
TEST(StreamBuffer, BackPressurePauses) {
  ByteBuffer big = filled(5000000);
  {
    Owned b;
    IoParams io;
    ASSERT_TRUE(b->appendBytes(big.getData(), big.getSize(), &io, nullptr));
    EXPECT_TRUE(b->isFull());
    EXPECT_EQ(b->lastPauseCount(), StreamBuffer::kMaxPauses);
  }
  {
    Owned b;
    b->setBackPressure(false);
    IoParams io;
    ASSERT_TRUE(b->appendBytes(big.getData(), big.getSize(), &io, nullptr));
    EXPECT_FALSE(b->isFull());
    EXPECT_EQ(b->lastPauseCount(), 0u);
  }
  {
    Owned b;
    ProgressMonitor monitor(nullptr, 0, 100, 0);
    // Requested before the append, so it is noticed in the first pause and the count stops at 1.
    monitor.requestAbort();
    IoParams io(&monitor);
    EXPECT_FALSE(b->appendBytes(big.getData(), big.getSize(), &io, nullptr));
    // False does not mean that nothing was written: a caller that repeated the append would send
    // the bytes twice.
    EXPECT_EQ(b->numAvailable(), 5000000u);
    EXPECT_EQ(b->lastPauseCount(), 1u);
  }
}

TEST(StreamBuffer, AppendBufferAdoptsOnlyIntoADrainedBuffer) {
  Owned b;
  IoParams io;
  ByteBuffer src = filled(100);
  // The buffer is drained, so the block itself is taken over and src is left empty.
  ASSERT_TRUE(b->appendBuffer(src, true, &io, nullptr));
  EXPECT_TRUE(src.isEmpty());
  ByteBuffer more = filled(50, 9);
  ASSERT_TRUE(b->appendBuffer(more, true, &io, nullptr));
  // The first 100 bytes are still unread, so these 50 are copied and more keeps its content.
  EXPECT_EQ(more.getSize(), 50u);
  EXPECT_EQ(b->numAvailable(), 150u);
}

TEST(StreamBufferSlot, ReferencesStayExact) {
  StreamBufferSlot a;
  StreamBufferSlot c;
  EXPECT_EQ(a.get(), nullptr);
  // The new buffer has two references, one for the slot and one for the caller, who returns it
  // with dropRef.
  StreamBuffer* b = a.createNew();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->refCount(), 2);
  a.dropRef(b);
  EXPECT_EQ(b->refCount(), 1);
  EXPECT_TRUE(c.set(b));
  EXPECT_EQ(b->refCount(), 2);
  // Setting the buffer the slot already holds must not add a reference.
  EXPECT_TRUE(c.set(b));
  EXPECT_EQ(b->refCount(), 2);
  // A reference taken before the slot moves on goes back to its buffer.
  StreamBuffer* taken = a.get();
  EXPECT_EQ(taken, b);
  // The count of b was 3 here: both slots and taken. The first slot now moves to a new buffer and
  // lets go of b, leaving 2.
  StreamBuffer* other = a.createNew();
  EXPECT_EQ(b->refCount(), 2);
  // The slot holds another buffer by now, so the reference must be dropped on the pointer passed
  // in, not on the slot's current buffer.
  a.dropRef(taken);
  EXPECT_EQ(b->refCount(), 1);
  a.dropRef(other);
  EXPECT_EQ(other->refCount(), 1);
  // This was the last reference to b, which must not be used from here on.
  c.release();
  EXPECT_EQ(c.get(), nullptr);
}

}  // namespace
