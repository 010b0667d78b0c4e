#pragma once
// A growable array of signed 32-bit values, also used as an explicit stack.
// The first growth allocates 50 slots; after each growth the step becomes the
// new capacity (so capacities double) until it reaches 500,000, where it
// stays. A failed large allocation falls back to a step of 20.
#include <cstdint>

class CharBuilder;

class IntArray {
 public:
  IntArray() = default;
  IntArray(const IntArray&) = delete;
  IntArray& operator=(const IntArray&) = delete;
  virtual ~IntArray();

  static IntArray* create();

  // Stores the step; allocates the capacity (<= 0 gives 2) only when there is
  // no storage yet.
  bool reserve(std::int32_t capacity, std::int32_t growthStep);
  std::int32_t getGrowthStep() const { return m_growthStep; }
  void setGrowthStep(std::int32_t step) { m_growthStep = step; }
  std::int32_t size() const { return m_count; }
  std::int32_t capacity() const { return m_capacity; }
  std::int32_t* data() { return m_items; }
  const std::int32_t* data() const { return m_items; }

  // 0 out of range.
  std::int32_t at(std::int32_t i) const;
  std::int32_t last() const;
  std::int32_t top() const { return last(); }
  bool push(std::int32_t value);
  std::int32_t pop();
  bool insertAt(std::int32_t i, std::int32_t value);
  // Appends zeros until index i exists, then stores (or adds) the value.
  bool setAt(std::int32_t i, std::int32_t value);
  bool addAt(std::int32_t i, std::int32_t delta);
  void removeAt(std::int32_t i);
  void removeValue(std::int32_t value);
  void clear() { m_count = 0; }
  std::int32_t indexOf(std::int32_t value) const;
  std::int32_t indexOfFrom(std::int32_t value, std::int32_t start) const;
  std::int32_t countGreaterThan(std::int32_t value) const;
  // Pushes each separated decimal number of the text.
  void appendParsedList(const char* text, char separator);
  // Appends the values in decimal, separated.
  void joinTo(CharBuilder& out, char separator) const;
  void copyTo(std::int32_t* buffer) const;
  bool copyFrom(const IntArray& other);

 private:
  bool growByOne();

  std::int32_t m_growthStep = 50;
  std::int32_t m_capacity = 0;
  std::int32_t m_count = 0;
  std::int32_t* m_items = nullptr;
};
