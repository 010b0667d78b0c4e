// The PPMd model's memory: the block's layout, the size classes, splitting,
// gluing, the text room and the accounting of bytes in use. The model's
// compressed bytes depend on every one of these rules.
#include "toolkit/compress/ppmd_sub_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kUnit = PpmdSubAllocator::kUnitSize;

std::uint32_t word(const std::uint8_t* p, unsigned index) {
  std::uint32_t v;
  std::memcpy(&v, p + 4 * index, 4);
  return v;
}

class PpmdSubAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory.takeMemory(1));
    memory.resetMemory();
  }
  std::uint32_t offset(const std::uint8_t* p) const { return std::uint32_t(p - memory.block()); }
  // Takes every unit between the low and the high unit.
  void fillGap() {
    while (memory.highUnit() != memory.lowUnit()) ASSERT_NE(memory.newContextUnit(), nullptr);
  }
  PpmdSubAllocator memory;
};

TEST_F(PpmdSubAllocatorTest, BlockLayout) {
  struct Case {
    std::uint32_t megabytes, unitsStart, units;
  } cases[] = {{1, 131128, 76454}, {16, 2097208, 1223334}, {256, 33554488, 19573414}};
  for (const Case& c : cases) {
    PpmdSubAllocator m;
    ASSERT_TRUE(m.takeMemory(c.megabytes)) << c.megabytes;
    m.resetMemory();
    EXPECT_EQ(m.blockSize(), c.megabytes << 20);
    EXPECT_EQ(std::uint32_t(m.unitsStart() - m.block()), c.unitsStart) << c.megabytes;
    EXPECT_EQ(m.lowUnit(), m.unitsStart());
    EXPECT_EQ(std::uint32_t(m.highUnit() - m.unitsStart()), c.units * kUnit) << c.megabytes;
    EXPECT_EQ(m.textPosition(), m.block());
    EXPECT_EQ(m.bytesInUse(), 0u);
  }
}

TEST_F(PpmdSubAllocatorTest, RequestsTakeTheirSizeClass) {
  struct Case {
    std::uint32_t units, classUnits;
    unsigned list;
  } cases[] = {{1, 1, 0},   {2, 2, 1},   {3, 3, 2},   {4, 4, 3},     {5, 6, 4},     {6, 6, 4},    {7, 8, 5},
               {12, 12, 7}, {13, 15, 8}, {24, 24, 11}, {25, 28, 12}, {127, 128, 37}, {128, 128, 37}};
  for (const Case& c : cases) {
    memory.resetMemory();
    std::uint8_t* run = memory.newRun(c.units);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(std::uint32_t(memory.lowUnit() - run), c.classUnits * kUnit) << c.units;
    EXPECT_EQ(memory.bytesInUse(), c.classUnits * kUnit) << c.units;
    memory.putRun(run, c.units);
    EXPECT_EQ(memory.freeCount(c.list), 1u) << c.units;
    EXPECT_EQ(memory.firstFree(c.list), run);
    EXPECT_EQ(word(run, 0), 0xFFFFFFFFu);
    EXPECT_EQ(word(run, 2), c.classUnits) << c.units;
    EXPECT_EQ(memory.bytesInUse(), 0u);
    // The freed run serves the next request of its class.
    EXPECT_EQ(memory.newRun(c.classUnits), run);
  }
}

TEST_F(PpmdSubAllocatorTest, ContextUnitsComeFromTheTop) {
  std::uint8_t* top = memory.highUnit();
  EXPECT_EQ(memory.newContextUnit(), top - kUnit);
  EXPECT_EQ(memory.newContextUnit(), top - 2 * kUnit);
  EXPECT_EQ(memory.bytesInUse(), 2 * kUnit);
}

TEST_F(PpmdSubAllocatorTest, TrimmingWithoutAFreeRunSplitsTheSurplus) {
  std::uint8_t* run = memory.newRun(128);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(memory.trimRun(run, 128, 1), run);
  // 127 spare units: 124 on their list, then the 3 left over on theirs.
  EXPECT_EQ(memory.freeCount(36), 1u);
  EXPECT_EQ(memory.firstFree(36), run + kUnit);
  EXPECT_EQ(word(run + kUnit, 2), 124u);
  EXPECT_EQ(memory.freeCount(2), 1u);
  EXPECT_EQ(memory.firstFree(2), run + 125 * kUnit);
  EXPECT_EQ(memory.bytesInUse(), kUnit);
}

TEST_F(PpmdSubAllocatorTest, TrimmingMovesIntoAFreeRunOfTheNewClass) {
  std::uint8_t* small = memory.newRun(2);
  std::uint8_t* run = memory.newRun(4);
  for (unsigned i = 0; i < 2 * kUnit; ++i) run[i] = std::uint8_t(i + 1);
  memory.putRun(small, 2);
  std::uint8_t* trimmed = memory.trimRun(run, 4, 2);
  EXPECT_EQ(trimmed, small);
  for (unsigned i = 0; i < 2 * kUnit; ++i) ASSERT_EQ(trimmed[i], std::uint8_t(i + 1)) << i;
  EXPECT_EQ(memory.firstFree(3), run);
  // Within one class nothing moves.
  EXPECT_EQ(memory.trimRun(trimmed, 2, 2), trimmed);
}

TEST_F(PpmdSubAllocatorTest, GrowingCopiesOnlyAcrossAClassBorder) {
  std::uint8_t* run = memory.newRun(5);
  EXPECT_EQ(memory.growRun(run, 5), run);  // 6 units fit the 6-unit class
  for (unsigned i = 0; i < 6 * kUnit; ++i) run[i] = std::uint8_t(i * 3);
  std::uint8_t* grown = memory.growRun(run, 6);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, run);
  for (unsigned i = 0; i < 6 * kUnit; ++i) ASSERT_EQ(grown[i], std::uint8_t(i * 3)) << i;
  EXPECT_EQ(memory.firstFree(4), run);
  EXPECT_EQ(memory.bytesInUse(), 8 * kUnit);
}

TEST_F(PpmdSubAllocatorTest, GluingJoinsAdjacentFreeRuns) {
  std::uint8_t* a = memory.newRun(1);
  std::uint8_t* b = memory.newRun(2);
  std::uint8_t* c = memory.newRun(3);
  ASSERT_NE(memory.newRun(1), nullptr);  // in use: no free run follows c
  ASSERT_EQ(b, a + kUnit);
  ASSERT_EQ(c, a + 3 * kUnit);
  memory.putRun(a, 1);
  memory.putRun(b, 2);
  memory.putRun(c, 3);
  fillGap();
  // No list and no gap serve a 6-unit run: the first glue pass makes one.
  EXPECT_EQ(memory.newRun(6), a);
  for (unsigned list = 0; list < PpmdSubAllocator::kClassCount; ++list) EXPECT_EQ(memory.freeCount(list), 0u) << list;
}

TEST_F(PpmdSubAllocatorTest, GluedRunsLongerThan128UnitsAreCutIntoClasses) {
  std::vector<std::uint8_t*> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(memory.newRun(104));
  ASSERT_NE(memory.newRun(1), nullptr);
  for (std::uint8_t* r : runs) memory.putRun(r, 104);
  fillGap();
  // 312 glued units: 128 + 128 + 56. The 1-unit request then splits the
  // smallest of them, leaving 52 and 3.
  EXPECT_EQ(memory.newRun(1), runs[0] + 256 * kUnit);
  EXPECT_EQ(memory.freeCount(37), 2u);
  EXPECT_EQ(memory.freeCount(18), 1u);
  EXPECT_EQ(memory.firstFree(18), runs[0] + 257 * kUnit);
  EXPECT_EQ(word(runs[0] + 257 * kUnit, 2), 52u);
  EXPECT_EQ(memory.freeCount(2), 1u);
  EXPECT_EQ(memory.firstFree(2), runs[0] + 309 * kUnit);
}

TEST_F(PpmdSubAllocatorTest, RequestsTakeTheTextRoomUntilItIsTooSmall) {
  fillGap();
  std::uint32_t taken = 0;
  while (memory.newRun(128)) ++taken;
  EXPECT_EQ(taken, 85u);  // 131,128 bytes of text room in 1,536-byte runs
  const std::uint32_t room = std::uint32_t(memory.unitsStart() - memory.textPosition());
  EXPECT_EQ(room, 131128u - 85u * 1536u);
  std::uint8_t* unit = memory.newRun(1);
  EXPECT_EQ(unit, memory.unitsStart());
  EXPECT_EQ(memory.bytesInUse(), memory.blockSize() - (room - kUnit));
}

TEST_F(PpmdSubAllocatorTest, UnitsFreedAtTheUnitsStartGoBackToTheTextRoom) {
  std::uint8_t* start = memory.unitsStart();
  std::uint8_t* first = memory.newRun(1);
  std::uint8_t* second = memory.newRun(1);
  ASSERT_EQ(first, start);
  memory.putSingleUnit(second);
  EXPECT_EQ(memory.firstFree(0), second);
  memory.putSingleUnit(first);
  EXPECT_EQ(memory.unitsStart(), start + kUnit);
  EXPECT_EQ(memory.freeCount(0), 1u);

  // Free runs lying at the units start are handed over and leave their lists.
  memory.resetMemory();
  std::uint8_t* a = memory.newRun(2);
  std::uint8_t* b = memory.newRun(4);
  std::uint8_t* c = memory.newRun(1);
  std::uint8_t* d = memory.newRun(2);
  memory.putRun(d, 2);
  memory.putRun(a, 2);
  memory.putRun(b, 4);
  memory.reclaimTextRoom();
  EXPECT_EQ(memory.unitsStart(), c);
  EXPECT_EQ(memory.freeCount(1), 1u);
  EXPECT_EQ(memory.firstFree(1), d);
  EXPECT_EQ(memory.freeCount(3), 0u);
}

TEST_F(PpmdSubAllocatorTest, RaisingMovesALowRunToAHigherFreeRun) {
  std::uint8_t* low = memory.newRun(2);
  std::uint8_t* middle = memory.newRun(2);
  std::uint8_t* high = memory.newRun(2);
  // An empty list, or a free run below, leaves the run where it is.
  EXPECT_EQ(memory.raiseRun(middle, 2), middle);
  memory.putRun(low, 2);
  EXPECT_EQ(memory.raiseRun(middle, 2), middle);
  ASSERT_EQ(memory.newRun(2), low);

  for (unsigned i = 0; i < 2 * kUnit; ++i) low[i] = std::uint8_t(0x40 + i);
  memory.putRun(high, 2);
  std::uint8_t* moved = memory.raiseRun(low, 2);
  EXPECT_EQ(moved, high);
  for (unsigned i = 0; i < 2 * kUnit; ++i) ASSERT_EQ(moved[i], std::uint8_t(0x40 + i)) << i;
  // The run at the units start became text room, not a listed run.
  EXPECT_EQ(memory.unitsStart(), low + 2 * kUnit);
  EXPECT_EQ(memory.freeCount(1), 0u);

  // A run far above the units start is not worth moving.
  memory.resetMemory();
  std::vector<std::uint8_t*> runs;
  for (int i = 0; i < 12; ++i) runs.push_back(memory.newRun(128));
  std::uint8_t* target = memory.newRun(128);
  memory.putRun(target, 128);
  EXPECT_GT(runs[11] - memory.unitsStart(), 16384);
  EXPECT_EQ(memory.raiseRun(runs[11], 128), runs[11]);
  EXPECT_EQ(memory.raiseRun(runs[10], 128), target);
}

TEST_F(PpmdSubAllocatorTest, TakingMemoryKeepsABlockOfTheSameSize) {
  std::uint8_t* block = memory.block();
  EXPECT_TRUE(memory.takeMemory(1));
  EXPECT_EQ(memory.block(), block);
  ASSERT_TRUE(memory.takeMemory(2));
  EXPECT_EQ(memory.blockSize(), 2u << 20);
  memory.releaseMemory();
  EXPECT_EQ(memory.block(), nullptr);
  EXPECT_EQ(memory.blockSize(), 0u);
}

}  // namespace
