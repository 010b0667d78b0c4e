#pragma once
// PpmdSubAllocator: the memory of a PPMd model. One block, fixed in size by
// the zip parameter word, holds the text area at its start and 12-byte units
// above it: state arrays grow up from the low unit, contexts down from the
// high unit, and freed runs of units wait on 38 size-class lists. When the
// block is full the model restores itself, so every rule here (the class
// sizes, the order of the lists, when runs are glued) decides the compressed
// bytes as much as the model's arithmetic does.
//
// Runs and units are pointers into the block; inside the block they are
// stored as 32-bit offsets from its start (0: none).
#include <cstddef>
#include <cstdint>

class PpmdSubAllocator {
 public:
  static constexpr std::uint32_t kUnitSize = 12;
  static constexpr unsigned kClassCount = 38;

  PpmdSubAllocator() = default;
  PpmdSubAllocator(const PpmdSubAllocator&) = delete;
  PpmdSubAllocator& operator=(const PpmdSubAllocator&) = delete;
  ~PpmdSubAllocator() { releaseMemory(); }

  // A block of megabytes MiB (1..256); an existing block of that size is
  // kept. False when it cannot be allocated (the size is then 0).
  bool takeMemory(std::uint32_t megabytes);
  void releaseMemory();
  // Empties the lists and lays the block out afresh; its bytes stay.
  void resetMemory();

  std::uint8_t* newContextUnit();
  // A run of the class of n units (n = 1..128), or null when memory is full.
  std::uint8_t* newRun(std::uint32_t n);
  // Room for n + 1 units keeping the first n; null (the run untouched) when
  // memory is full.
  std::uint8_t* growRun(std::uint8_t* run, std::uint32_t n);
  std::uint8_t* trimRun(std::uint8_t* run, std::uint32_t oldN, std::uint32_t newN);
  // Moves a run of n units to a free run of its class higher in the block
  // when it lies near the units start.
  std::uint8_t* raiseRun(std::uint8_t* run, std::uint32_t n);
  void putRun(std::uint8_t* run, std::uint32_t n);
  void putSingleUnit(std::uint8_t* unit);
  // Gives free runs lying at the units start to the text room.
  void reclaimTextRoom();
  std::uint32_t bytesInUse() const;

  // Size classes in units, and the class of a run of n units (1..128).
  static std::uint32_t classSize(unsigned c);
  static unsigned classOf(std::uint32_t n);

  std::uint8_t* block() const { return m_block; }
  std::uint32_t blockSize() const { return m_size; }
  std::uint8_t* unitsStart() const { return m_unitsStart; }
  std::uint8_t* lowUnit() const { return m_lowUnit; }
  std::uint8_t* highUnit() const { return m_highUnit; }
  std::uint8_t* textPosition() const { return m_text; }
  std::uint32_t freeCount(unsigned c) const { return m_free[c].count; }
  std::uint8_t* firstFree(unsigned c) const { return at(m_free[c].first); }

 protected:
  std::uint32_t offsetOf(const void* p) const { return std::uint32_t(static_cast<const std::uint8_t*>(p) - m_block); }
  std::uint8_t* at(std::uint32_t offset) const { return offset ? m_block + offset : nullptr; }

  std::uint8_t* m_block = nullptr;
  std::uint32_t m_size = 0;
  std::uint8_t* m_text = nullptr;
  std::uint8_t* m_unitsStart = nullptr;
  std::uint8_t* m_lowUnit = nullptr;
  std::uint8_t* m_highUnit = nullptr;
  std::uint32_t m_glueCount = 0;

 private:
  struct FreeList {
    std::uint32_t count;
    std::uint32_t first;
  };

  std::uint8_t* newRunSlow(unsigned c);
  void splitRun(std::uint8_t* run, unsigned oldClass, unsigned newClass);
  void mergeFreeRuns();
  void insertRun(std::uint8_t* run, unsigned c);
  std::uint8_t* removeRun(unsigned c);

  FreeList m_free[kClassCount] = {};
  void* m_mapping = nullptr;
  std::size_t m_mappingLength = 0;
};
