/*
 * Exercises a growable text builder that keeps short text inside the object and moves to a heap
 * block once it outgrows that space. The tests drive it through its public calls and compare text,
 * size, capacity and growth step with exact numbers, so a change in the growth arithmetic shows up
 * here. Several tests create a TestAllocator before the builder; it is not passed in, yet it
 * counts the builder's blocks, makes chosen allocations fail and lets released bytes be searched.
 * The closing tests cover the locked wrapper, from one thread and then from four at once.
 */
#include "toolkit/core/char_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolkit/core/test_allocator.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"

namespace {

using ks::test::TestAllocator;

// Built from pointer and length, so NUL characters stored inside the text take part in the
// comparison.
std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

TEST(CharBuilderStorage, InlineLimitAndGrowthSteps) {
  TestAllocator alloc;
  CharBuilder sb;
  // 81 characters and their terminator still fit inline; the 82nd character forces the first
  // allocation.
  ASSERT_TRUE(sb.appendFill('a', 81));
  EXPECT_FALSE(sb.isOnHeap());
  EXPECT_EQ(sb.heapSize(), 0u);
  EXPECT_EQ(alloc.allocations(), 0);
  ASSERT_TRUE(sb.appendChar('b'));
  EXPECT_TRUE(sb.isOnHeap());
  // 82 characters + 1 terminator + the starting step of 202 = 285. The step stays at 202 because
  // half the new capacity, 142, is smaller.
  EXPECT_EQ(sb.getCapacity(), 285u);
  EXPECT_EQ(sb.getGrowthStep(), 202u);
  EXPECT_EQ(sb.getSize(), 82u);
  EXPECT_EQ(sb.getString()[82], 0);

  // The worked example: 82, then 300, then 400 bytes.
  struct Step {
    std::uint32_t add, capacity, step;
  };
  // A new capacity is size + 1 + step, after which the step rises to half that capacity if that is
  // larger. After 300 more: 382 + 1 + 202 = 585, and 585 / 2 = 292. After 400 more: 782 + 1 + 292
  // = 1075, and 1075 / 2 = 537.
  const Step steps[] = {{82, 285, 202}, {300, 585, 292}, {400, 1075, 537}};
  CharBuilder w;
  for (const auto& s : steps) {
    ASSERT_TRUE(w.appendFill('x', s.add));
    EXPECT_EQ(w.getCapacity(), s.capacity) << "after " << s.add;
    EXPECT_EQ(w.getGrowthStep(), s.step) << "after " << s.add;
  }
  EXPECT_EQ(w.getSize(), 782u);
  EXPECT_EQ(text(w), std::string(782, 'x'));
}

TEST(CharBuilderStorage, StepIsCappedAt500000) {
  CharBuilder sb;
  ASSERT_TRUE(sb.appendFill('x', 1000));
  // Adding as many characters as the whole capacity cannot fit beside the existing text, so each
  // pass forces one growth and raises the step. The bound of 12 ends the loop if the step stops
  // rising, and the check after it then fails.
  for (int i = 0; i < 12 && sb.getGrowthStep() < CharBuilder::kMaxStep; ++i)
    ASSERT_TRUE(sb.appendFill('y', sb.getCapacity()));
  EXPECT_EQ(sb.getGrowthStep(), 500000u);
  std::uint32_t before = sb.getCapacity();
  // Fills the block to its last byte, which leaves no room for the terminator, so the builder has
  // to grow once more. The new capacity is size + 1 + 500000 and the step stays at its cap.
  ASSERT_TRUE(sb.appendFill('z', before - sb.getSize()));
  EXPECT_EQ(sb.getCapacity(), sb.getSize() + 1 + 500000);
  EXPECT_EQ(sb.getGrowthStep(), 500000u);
}

TEST(CharBuilderStorage, AppendNDropsTrailingNulsAndAppendCharKeepsThem) {
  CharBuilder sb;
  // The count of 4 covers two trailing NULs, which are cut, so the size is 2. The appendChar(0)
  // that follows stores its NUL as a real character and makes the size 3.
  ASSERT_TRUE(sb.appendN("ab\0\0", 4));
  EXPECT_EQ(sb.getSize(), 2u);
  ASSERT_TRUE(sb.appendChar(0));
  EXPECT_EQ(sb.getSize(), 3u);
  EXPECT_EQ(sb.charAt(2), 0);
  EXPECT_EQ(sb.charAt(3), 0);
  // Index 3 equals the size, so it addresses the terminator and is still valid. Index 4 lies past
  // it and gives null.
  EXPECT_EQ(sb.getAt(3), sb.getString() + 3);
  EXPECT_EQ(sb.getAt(4), nullptr);
  EXPECT_EQ(sb.lastChar(), 0);
}

TEST(CharBuilderStorage, SetAppendPrependInsertTable) {
  struct Case {
    const char* name;
    std::string start;
    // The loop ignores the returned string; the builder's final text is what gets compared.
    std::string (*op)(CharBuilder&);
    std::string expected;
  };
  // Several rows pass a pointer into the builder's own text, so the source has to survive while
  // the destination is rewritten: setString(getString() + 3) on "abcdefgh" must give "defgh". Null
  // counts as empty text. An oversized fill reports true yet adds nothing, and an insert position
  // past the end, such as 9 in a 2-character text, appends. Passing the builder itself depends on
  // the call: appendSb refuses it, while setSb accepts it and changes nothing.
  const Case cases[] = {
      {"setString", "old", [](CharBuilder& s) { s.setString("new"); return std::string(); }, "new"},
      {"setString null", "old", [](CharBuilder& s) { s.setString(nullptr); return std::string(); }, ""},
      {"setString into self", "abcdefgh",
       [](CharBuilder& s) { s.setString(s.getString() + 3); return std::string(); }, "defgh"},
      {"append null", "a", [](CharBuilder& s) { s.append(nullptr); return std::string(); }, "a"},
      {"append own text", "abc", [](CharBuilder& s) { s.append(s.getString()); return std::string(); }, "abcabc"},
      {"append2", "", [](CharBuilder& s) { s.append2("x", "y"); return std::string(); }, "xy"},
      {"append3", "", [](CharBuilder& s) { s.append3("x", nullptr, "z"); return std::string(); }, "xz"},
      {"two and three", "", [](CharBuilder& s) { s.appendTwoChars('a', 'b'); s.appendThreeChars('c', 'd', 'e'); return std::string(); }, "abcde"},
      {"prepend", "world", [](CharBuilder& s) { s.prepend("hello "); return std::string(); }, "hello world"},
      {"prepend on empty", "", [](CharBuilder& s) { s.prepend("x"); return std::string(); }, "x"},
      {"prepend own tail", "abc", [](CharBuilder& s) { s.prepend(s.getString() + 1); return std::string(); }, "bcabc"},
      {"insert middle", "ad", [](CharBuilder& s) { CharBuilder o("bc"); s.insertSbAt(o, 1); return std::string(); }, "abcd"},
      {"insert front", "cd", [](CharBuilder& s) { CharBuilder o("ab"); s.insertSbAt(o, 0); return std::string(); }, "abcd"},
      {"insert past end", "ab", [](CharBuilder& s) { CharBuilder o("cd"); s.insertSbAt(o, 9); return std::string(); }, "abcd"},
      {"fill", "", [](CharBuilder& s) { s.appendFill('-', 3); return std::string(); }, "---"},
      {"fill over limit", "a", [](CharBuilder& s) { EXPECT_TRUE(s.appendFill('-', 0xC00001)); return std::string(); }, "a"},
      {"fill bit 27", "a", [](CharBuilder& s) { EXPECT_TRUE(s.appendFill('-', 0x8000001)); return std::string(); }, "a"},
      {"appendSb self refused", "ab", [](CharBuilder& s) { EXPECT_FALSE(s.appendSb(s)); return std::string(); }, "ab"},
      {"setSb self", "ab", [](CharBuilder& s) { EXPECT_TRUE(s.setSb(s)); return std::string(); }, "ab"},
      {"chained", "", [](CharBuilder& s) { s.appendChained("a").appendChained("b"); return std::string(); }, "ab"},
  };
  for (const auto& c : cases) {
    CharBuilder sb(c.start.c_str());
    c.op(sb);
    EXPECT_EQ(text(sb), c.expected) << c.name;
    // The terminator must directly follow the text after every row, including those that shorten
    // it or leave it alone, because callers read getString() as a C string.
    EXPECT_EQ(sb.getString()[sb.getSize()], 0) << c.name;
  }
}

TEST(CharBuilderStorage, LongTextsCrossTheInlineBoundary) {
  // Prepend and insert that push an inline text onto the heap.
  CharBuilder sb(std::string(80, 'b').c_str());
  // 80 + 4 = 84 characters exceed the inline limit of 81, so the old text has to move to the heap
  // and shift right by 4 within one call.
  ASSERT_TRUE(sb.prepend("aaaa"));
  EXPECT_EQ(text(sb), std::string(4, 'a') + std::string(80, 'b'));
  CharBuilder mid(std::string(70, 'x').c_str());
  CharBuilder ins(std::string(30, 'y').c_str());
  // 70 + 30 = 100 characters leave inline storage as well, this time with old text on both sides
  // of the gap.
  ASSERT_TRUE(mid.insertSbAt(ins, 35));
  EXPECT_EQ(text(mid), std::string(35, 'x') + std::string(30, 'y') + std::string(35, 'x'));
  // Appending a builder's own text when that forces growth.
  CharBuilder self(std::string(60, 's').c_str());
  // The argument points into the storage that growing to 120 characters replaces, so the source
  // must stay readable until it has been copied.
  ASSERT_TRUE(self.append(self.getString()));
  EXPECT_EQ(text(self), std::string(120, 's'));
}

TEST(CharBuilderStorage, MinimizeMemory) {
  struct Case {
    std::uint32_t length, capacity;
    bool inlineAfter;
    std::uint32_t capacityAfter;
  };
  // 81 characters fit inline again, so the block goes and the capacity reads 0. With 1000
  // characters, a capacity of 1200 leaves 199 spare bytes and is kept, while 1300 leaves 299 and
  // shrinks to the exact 1001.
  const Case cases[] = {{81, 285, true, 0}, {1000, 1200, false, 1200}, {1000, 1300, false, 1001}};
  for (const auto& c : cases) {
    CharBuilder sb;
    // Chooses the step that makes the first growth land on the wanted capacity: 82 + 1 + (capacity
    // - 83). For 1300 the step is 1217.
    sb.setGrowthStep(c.capacity - 83);
    ASSERT_TRUE(sb.appendFill('q', 82));
    ASSERT_EQ(sb.getCapacity(), c.capacity);
    // Emptying the text keeps the block, so the next fill reuses it and the capacity is still the
    // row's value when minimizeMemory runs.
    sb.truncateAt(0);
    ASSERT_TRUE(sb.appendFill('q', c.length));
    sb.minimizeMemory();
    EXPECT_EQ(!sb.isOnHeap(), c.inlineAfter) << c.length << "/" << c.capacity;
    EXPECT_EQ(sb.getCapacity(), c.capacityAfter) << c.length << "/" << c.capacity;
    EXPECT_EQ(text(sb), std::string(c.length, 'q'));
  }
}

TEST(CharBuilderStorage, ClearKeepsBlockClearAndFreeDoesNot) {
  TestAllocator alloc;
  CharBuilder sb;
  ASSERT_TRUE(sb.appendFill('a', 300));
  std::uint32_t cap = sb.getCapacity();
  int allocations = alloc.allocations();
  sb.clear();
  EXPECT_EQ(sb.getSize(), 0u);
  EXPECT_EQ(sb.getCapacity(), cap);
  // The fill of 300 made a block of 503 bytes and raised the step to 251. clear() puts the step
  // back to 202 although it keeps the block.
  EXPECT_EQ(sb.getGrowthStep(), 202u);
  ASSERT_TRUE(sb.append("short"));
  EXPECT_EQ(alloc.allocations(), allocations);
  EXPECT_EQ(text(sb), "short");
  sb.clearAndFree();
  EXPECT_FALSE(sb.isOnHeap());
  EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(CharBuilderStorage, TakeFromAndReleaseBuffer) {
  CharBuilder heap;
  ASSERT_TRUE(heap.appendFill('h', 200));
  const char* block = heap.getString();
  CharBuilder dst("old");
  // A heap block changes hands by pointer, so dst ends up with the address that the source had,
  // and its old text is gone. The call returns the source's address.
  EXPECT_EQ(dst.takeFrom(heap), &heap);
  EXPECT_EQ(dst.getString(), block);
  EXPECT_EQ(heap.getSize(), 0u);
  EXPECT_FALSE(heap.isOnHeap());

  CharBuilder small("tiny");
  CharBuilder dst2;
  // Inline text has no block to hand over, so the characters are copied; the source still ends up
  // empty.
  dst2.takeFrom(small);
  EXPECT_EQ(text(dst2), "tiny");
  EXPECT_EQ(small.getSize(), 0u);

  std::uint32_t len = 0, cap = 0;
  // Releasing inline text has to make a block for it: 4 characters plus the terminator give a
  // capacity of 5. The caller owns the result and gives it back with heapBlockFree.
  char* p = dst2.releaseBufferCap(&len, &cap);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), "tiny");
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(cap, 5u);
  EXPECT_EQ(dst2.getSize(), 0u);
  heapBlockFree(p);

  // This text already lives on the heap, so the same block comes out without a copy.
  p = dst.releaseBuffer(&len);
  EXPECT_EQ(p, block);
  EXPECT_EQ(len, 200u);
  heapBlockFree(p);
}

TEST(CharBuilderStorage, BlocksMoveBetweenBuilderAndBuffer) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Trailing NULs in the buffer do not become text: "ab" followed by three NULs gives size 2, and
  // a lone NUL gives an empty text.
  const Case cases[] = {{"", ""}, {std::string(1, '\0'), ""}, {"abc", "abc"}, {std::string("ab\0\0\0", 5), "ab"}};
  for (const auto& c : cases) {
    ByteBuffer bb;
    ASSERT_TRUE(bb.append(c.bytes.data(), std::uint32_t(c.bytes.size())));
    CharBuilder sb("x");
    EXPECT_TRUE(sb.takeBuffer(bb)) << c.expected;
    EXPECT_EQ(text(sb), c.expected);
    EXPECT_EQ(bb.getSize(), 0u);
    EXPECT_EQ(sb.getString()[sb.getSize()], 0);
  }
  CharBuilder sb;
  ASSERT_TRUE(sb.appendFill('k', 500));
  const char* block = sb.getString();
  ByteBuffer bb;
  // In this direction the buffer adopts the builder's block, so address and length carry over and
  // the builder is left empty.
  ASSERT_TRUE(bb.takeSb(sb));
  EXPECT_EQ(bb.getData(), reinterpret_cast<const std::uint8_t*>(block));
  EXPECT_EQ(bb.getSize(), 500u);
  EXPECT_EQ(sb.getSize(), 0u);
}

TEST(CharBuilderStorage, AllocationFailureLeavesTextAsItWas) {
  TestAllocator alloc;
  CharBuilder sb("keep");
  // The argument is how many more allocations may succeed, and -1 switches failing off. With 0,
  // the growth to 104 characters fails and the text must stay inline and whole.
  alloc.failAfter(0);
  EXPECT_FALSE(sb.appendFill('x', 100));
  EXPECT_EQ(text(sb), "keep");
  EXPECT_FALSE(sb.isOnHeap());
  // One allocation is allowed. The fill of 100 uses it, so the fill of 1000 must fail without
  // damaging the heap text.
  alloc.failAfter(1);
  ASSERT_TRUE(sb.appendFill('x', 100));
  std::string before = text(sb);
  EXPECT_FALSE(sb.appendFill('y', 1000));
  EXPECT_EQ(text(sb), before);
  const std::string big(100, 'n');
  // 100 characters need a heap block too, so the factory returns null instead of a builder that
  // lacks its text.
  EXPECT_EQ(CharBuilder::createNewN(big.data(), 100), nullptr);
  alloc.failAfter(-1);
  // A length that cannot fit 32 bits is refused before anything is written.
  CharBuilder small("hello");
  // In 32 bits, 5 + 0xFFFFFFFF + 1 wraps to 5, a size that would seem to fit.
  EXPECT_FALSE(small.appendN(small.getString(), 0xFFFFFFFFu));
  // 5 + 0xFFFFFFFA is 0xFFFFFFFF, the largest 32-bit value; the terminator's byte then wraps the
  // sum to 0, so the limit has to count it.
  EXPECT_FALSE(small.expand(0xFFFFFFFAu));
  EXPECT_EQ(text(small), "hello");
}

TEST(CharBuilderStorage, SecureTextIsWipedOnGrowthShrinkAndFree) {
  const std::string secret = "S3CR3T-PASSPHRASE";
  struct Case {
    const char* name;
    void (*op)(CharBuilder&);
  };
  // Each operation gives up a block that held the secret, at the latest when the builder is
  // destroyed. In "shortened then freed" the secret lies beyond the 3 remaining characters, so
  // wiping just the current text would leave it readable.
  const Case cases[] = {
      {"growth", [](CharBuilder& s) { s.appendFill('p', 5000); }},
      {"minimize", [](CharBuilder& s) { s.truncateAt(20); s.minimizeMemory(); }},
      {"clearAndFree", [](CharBuilder& s) { s.clearAndFree(); }},
      {"shortened then freed", [](CharBuilder& s) { s.truncateAt(3); s.clearAndFree(); }},
      {"destroyed", [](CharBuilder&) {}},
      {"prepend own text", [](CharBuilder& s) { s.prepend(s.getString()); }},
      {"setString own tail", [](CharBuilder& s) { s.setString(s.getString() + 1); }},
  };
  for (const auto& c : cases) {
    TestAllocator alloc;
    {
      CharBuilder sb;
      sb.setSecure(true);
      // The filler puts the text on the heap before the secret arrives, so the secret lies in a
      // block whose release is observed, not in inline storage.
      ASSERT_TRUE(sb.appendFill('p', 100));
      ASSERT_TRUE(sb.append(secret.c_str()));
      c.op(sb);
    }
    // The builder's scope has ended, so its destructor has run too. Requiring at least one
    // released block keeps the search below from passing with nothing to search.
    EXPECT_GT(alloc.released().size(), 0u) << c.name;
    EXPECT_FALSE(alloc.releasedAnyContaining(secret)) << c.name;
  }
  // Without the flag the bytes stay (so the check above sees real wiping).
  TestAllocator alloc;
  {
    CharBuilder sb;
    ASSERT_TRUE(sb.appendFill('p', 100));
    ASSERT_TRUE(sb.append(secret.c_str()));
  }
  EXPECT_TRUE(alloc.releasedAnyContaining(secret));
}

TEST(CharBuilderStorage, WipeAndFreeWipesEvenWhenNotSecure) {
  TestAllocator alloc;
  CharBuilder sb;
  ASSERT_TRUE(sb.appendFill('p', 100));
  ASSERT_TRUE(sb.append("TOPSECRET"));
  // The builder was not marked secure, so this call alone has to cause the wiping.
  sb.wipeAndFree();
  EXPECT_FALSE(alloc.releasedAnyContaining("TOPSECRET"));
  EXPECT_EQ(sb.getSize(), 0u);
}

TEST(CharBuilderStorage, CopiesAndFactories) {
  CharBuilder src;
  src.setSecure(true);
  ASSERT_TRUE(src.appendFill('c', 300));
  CharBuilder copy(src);
  // The flag must travel with the text, or the copy would release the same characters unwiped.
  EXPECT_TRUE(copy.isSecure());
  EXPECT_EQ(text(copy), text(src));
  CharBuilder* exact = CharBuilder::createNewCopy(src);
  ASSERT_NE(exact, nullptr);
  // The copy gets exactly 300 + 1 bytes, not the source's 503, and starts from the default step.
  EXPECT_EQ(exact->getCapacity(), 301u);
  EXPECT_EQ(exact->getGrowthStep(), 202u);
  CharBuilder::deleteObject(exact);
  CharBuilder* n = CharBuilder::createNewN("abcdef", 3);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(text(*n), "abc");
  CharBuilder::deleteObject(n);
  CharBuilder* st = CharBuilder::createNewWithStep(7);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->getGrowthStep(), 7u);
  CharBuilder::deleteObject(st);
  char buf[4];
  // Four bytes hold 3 characters and a terminator, and the result counts the characters. A null
  // target gives 0.
  EXPECT_EQ(src.copyToBuffer(buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "ccc");
  EXPECT_EQ(src.copyToBuffer(nullptr, 4), 0u);
  std::uint32_t len = 0;
  char* dup = src.dupStringLen(&len);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(len, 300u);
  heapBlockFree(dup);
}

TEST(LockedCharBuilder, OperationsPassThrough) {
  LockedCharBuilder l;
  EXPECT_TRUE(l.setString("  ab"));
  EXPECT_TRUE(l.append("cd  "));
  // "  abcd  " trims to the 4 characters "abcd", and shorten(1) then drops the last one.
  EXPECT_EQ(l.trim(), 4u);
  l.shorten(1);
  EXPECT_EQ(l.getSize(), 3u);
  CharBuilder out("x");
  // copyTo appends to its target, so the "x" already there stays in front.
  EXPECT_TRUE(l.copyTo(out));
  EXPECT_EQ(text(out), "xabc");
  l.clear();
  EXPECT_EQ(l.getSize(), 0u);
}

TEST(LockedCharBuilder, ConcurrentAppendsAllLand) {
  LockedCharBuilder l;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&l] {
      for (int i = 0; i < 2000; ++i) l.append("ab");
    });
  for (auto& t : threads) t.join();
  // An append lost to a race would make the size fall short of 16000. The count of 'a' further
  // down also checks the contents: 4 threads times 2000 appends.
  EXPECT_EQ(l.getSize(), 4u * 2000u * 2u);
  CharBuilder out;
  ASSERT_TRUE(l.copyTo(out));
  EXPECT_EQ(out.countChar('a'), 8000u);
}

}  // namespace
