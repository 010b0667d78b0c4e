/*
 * Checks ByteQueue, a byte buffer with a read offset, along with the ByteBuffer it hands bytes to
 * and the counted SharedByteBuffer. Bytes enter through append, and consume, takeBytes and
 * readBytes advance the offset past them. The ForTesting getters expose block size and offset, so
 * a test can tell a mere offset change from a compaction that moves the unread bytes. The threaded
 * test adds no lock of its own and so relies on the queue to synchronise its calls.
 */
#include "toolkit/core/byte_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "toolkit/core/byte_buffer.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

TEST(ByteQueue, CompactionWaitsUntilNearlyAllOfALargeBufferIsRead) {
  // Neighbouring rows pin the limit: with 30000 bytes, consuming 19901 moves the 10099 unread
  // bytes to the front and resets the offset, while consuming 19900 leaves the block alone.
  // Reading to the end empties the buffer at 100 bytes as well as at 3000000.
  const struct {
    std::uint32_t size, consumed, bufferAfter, offsetAfter;
  } cases[] = {
      {30000, 19901, 10099, 0},       {30000, 19900, 30000, 19900}, {20000, 19999, 20000, 19999},
      {300000, 199001, 100999, 0},    {300000, 199000, 300000, 199000},
      {2500000, 1990001, 509999, 0},  {2500000, 1990000, 2500000, 1990000},
      {100, 100, 0, 0},               {3000000, 3000000, 0, 0},
  };
  for (const auto& c : cases) {
    ByteQueue q;
    std::string data(c.size, 'x');
    // Marks the first byte that stays unread. When everything is consumed that index would lie
    // past the end, so the mark goes to 0 and is not looked for.
    data[c.consumed < c.size ? c.consumed : 0] = 'F';
    ASSERT_TRUE(q.append(data.data(), c.size));
    ASSERT_TRUE(q.consume(c.consumed));
    EXPECT_EQ(q.bufferSizeForTesting(), c.bufferAfter) << c.size << "/" << c.consumed;
    EXPECT_EQ(q.readOffsetForTesting(), c.offsetAfter) << c.size << "/" << c.consumed;
    EXPECT_EQ(q.numBytesAvailable(), c.size - c.consumed);
    if (c.consumed < c.size) EXPECT_EQ(*q.getReadPtr(), 'F') << "the first unread byte moved with the rest";
    else EXPECT_EQ(q.getReadPtr(), nullptr);
  }
}

TEST(ByteQueue, TakeAndReadFailWithoutConsumingWhenTooFewBytesAreUnread) {
  ByteQueue q;
  ASSERT_TRUE(q.append("abcdef", 6));
  ByteBuffer out;
  out.appendStr("<");
  EXPECT_TRUE(q.takeBytes(2, out));
  EXPECT_EQ(str(out), "<ab");
  // Four bytes are left, so a request for five fails as a whole and the later read still gets
  // "cdef".
  EXPECT_FALSE(q.takeBytes(5, out));
  char dest[8] = {};
  EXPECT_FALSE(q.readBytes(5, dest));
  EXPECT_FALSE(q.readBytes(1, nullptr));
  EXPECT_EQ(q.numBytesAvailable(), 4u);
  EXPECT_TRUE(q.readBytes(4, dest));
  EXPECT_EQ(std::string(dest), "cdef");
  EXPECT_EQ(q.numBytesAvailable(), 0u);
  EXPECT_EQ(q.readOffsetForTesting(), 0u);
  // Consuming more than is there stops at the end.
  ASSERT_TRUE(q.append("xy", 2));
  EXPECT_TRUE(q.consume(10));
  EXPECT_EQ(q.numBytesAvailable(), 0u);
  EXPECT_TRUE(q.append(nullptr, 5));
  EXPECT_TRUE(q.append("z", 0));
  EXPECT_EQ(q.numBytesAvailable(), 0u);
}

TEST(ByteQueue, UnreadBytesAreCopiedReplacedAndHandedOver) {
  ByteQueue q;
  ASSERT_TRUE(q.append("a.b.c.d", 7));
  ASSERT_TRUE(q.consume(2));
  q.replaceByte('.', '-');
  ByteBuffer copy;
  ASSERT_TRUE(copy.appendQueue(q));
  EXPECT_EQ(str(copy), "b-c-d");
  EXPECT_EQ(q.numBytesAvailable(), 5u) << "appendQueue does not consume";

  ByteQueue other;
  ASSERT_TRUE(other.append("old", 3));
  // The previous content "old" is replaced, not extended: five bytes are available afterwards, not
  // eight.
  other.takeFrom(q);
  EXPECT_EQ(q.numBytesAvailable(), 0u);
  EXPECT_EQ(q.readOffsetForTesting(), 0u);
  EXPECT_EQ(other.numBytesAvailable(), 5u);
  ByteBuffer out;
  ASSERT_TRUE(other.takeBytes(5, out));
  EXPECT_EQ(str(out), "b-c-d");
  other.takeFrom(other);
  ASSERT_TRUE(q.appendBuffer(out));
  q.clear();
  EXPECT_EQ(q.numBytesAvailable(), 0u);
  EXPECT_GT(q.heapSize(), 0u) << "clear keeps the block";
}

// A receiving thread appends while a reading thread takes: every byte
// arrives once, in order.
TEST(ByteQueue, ThreadsAppendAndTakeConcurrently) {
  ByteQueue q;
  constexpr std::uint32_t kTotal = 3000000;
  std::thread producer([&] {
    std::uint8_t block[997];
    std::uint32_t sent = 0;
    while (sent < kTotal) {
      std::uint32_t n = kTotal - sent < sizeof block ? kTotal - sent : std::uint32_t(sizeof block);
      // The value depends on the position in the stream, so a lost, repeated or swapped block
      // shows up as a mismatch at the reader.
      for (std::uint32_t i = 0; i < n; ++i) block[i] = std::uint8_t((sent + i) * 7);
      ASSERT_TRUE(q.append(block, n));
      sent += n;
    }
  });
  std::uint32_t received = 0;
  bool inOrder = true;
  ByteBuffer chunk;
  while (received < kTotal) {
    // This is the sole thread that takes bytes, so the count can only grow before takeBytes runs
    // and n bytes are sure to be there.
    const std::uint32_t n = q.numBytesAvailable();
    if (n == 0) {
      std::this_thread::yield();
      continue;
    }
    chunk.clear();
    ASSERT_TRUE(q.takeBytes(n, chunk));
    for (std::uint32_t i = 0; i < n; ++i) inOrder &= chunk.getData()[i] == std::uint8_t((received + i) * 7);
    received += n;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(q.numBytesAvailable(), 0u);
}

TEST(SharedByteBuffer, HoldsItsBufferForItsReferences) {
  auto* shared = new SharedByteBuffer();
  // A new object starts without a reference: two incRef calls followed by one decRef leave 1.
  shared->incRef();
  ASSERT_TRUE(shared->buffer.appendStr("kept"));
  shared->incRef();
  EXPECT_EQ(shared->decRef(), 1);
  EXPECT_EQ(str(shared->buffer), "kept");
  EXPECT_EQ(shared->decRef(), 0);
}

}  // namespace
