#pragma once
// A heap-block allocator for tests: it records every block it hands out and,
// at release, what the block still held, and it can be told to fail.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "toolkit/core/heap_block.h"

namespace ks::test {

class TestAllocator {
 public:
  TestAllocator() {
    instance() = this;
    m_previous = setHeapBlockHooks(&kHooks);
  }
  ~TestAllocator() {
    setHeapBlockHooks(m_previous);
    instance() = nullptr;
  }
  TestAllocator(const TestAllocator&) = delete;
  TestAllocator& operator=(const TestAllocator&) = delete;

  // The next `n` allocations succeed, every later one fails (-1: none fails).
  void failAfter(int n) { m_failAfter = n; }
  // The next `n` allocations fail, later ones succeed.
  void failNext(int n) { m_failNext = n; }
  int allocations() const { return m_allocations; }
  int reallocations() const { return m_reallocations; }
  // Contents of every released block, in release order.
  const std::vector<std::string>& released() const { return m_released; }
  // Whether any released block still held `secret`.
  bool releasedAnyContaining(const std::string& secret) const {
    for (const auto& r : m_released)
      if (r.find(secret) != std::string::npos) return true;
    return false;
  }
  // Blocks handed out and not yet released.
  std::size_t liveBlocks() const { return m_live.size(); }

 private:
  static TestAllocator*& instance() {
    static TestAllocator* p = nullptr;
    return p;
  }
  bool mayAllocate() {
    if (m_failNext > 0) {
      --m_failNext;
      return false;
    }
    if (m_failAfter == 0) return false;
    if (m_failAfter > 0) --m_failAfter;
    return true;
  }
  static void* allocate(std::size_t n) {
    TestAllocator* a = instance();
    if (!a->mayAllocate()) return nullptr;
    void* p = std::malloc(n);
    ++a->m_allocations;
    a->m_live[p] = n;
    return p;
  }
  static void* reallocate(void* p, std::size_t n) {
    TestAllocator* a = instance();
    if (!a->mayAllocate()) return nullptr;
    auto it = a->m_live.find(p);
    if (it == a->m_live.end()) return std::realloc(p, n);  // made before this allocator
    // Record what realloc leaves behind in the memory it gives back.
    std::string old(static_cast<const char*>(p), it->second);
    void* q = std::malloc(n);
    std::memcpy(q, p, it->second < n ? it->second : n);
    a->m_released.push_back(old);
    a->m_live.erase(it);
    std::free(p);
    ++a->m_reallocations;
    a->m_live[q] = n;
    return q;
  }
  static void release(void* p) {
    TestAllocator* a = instance();
    auto it = a->m_live.find(p);
    if (it == a->m_live.end()) {
      std::free(p);  // made before this allocator
      return;
    }
    a->m_released.emplace_back(static_cast<const char*>(p), it->second);
    a->m_live.erase(it);
    std::free(p);
  }

  static constexpr HeapBlockHooks kHooks = {allocate, reallocate, release};
  const HeapBlockHooks* m_previous = nullptr;
  int m_failAfter = -1;
  int m_failNext = 0;
  int m_allocations = 0;
  int m_reallocations = 0;
  std::map<void*, std::size_t> m_live;
  std::vector<std::string> m_released;
};

}  // namespace ks::test
