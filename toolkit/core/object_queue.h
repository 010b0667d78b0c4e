#pragma once
// A first-in-first-out queue of object pointers for breadth-first walks. It
// does not own its items: pop hands them out, and destruction frees only the
// queue's own nodes.
#include <cstdint>

#include "toolkit/core/object_base.h"

class ObjectQueueNode {
 public:
  explicit ObjectQueueNode(ObjectBase* item) : m_item(item) {}
  ObjectQueueNode(const ObjectQueueNode&) = delete;
  ObjectQueueNode& operator=(const ObjectQueueNode&) = delete;
  virtual ~ObjectQueueNode() {
    m_item = nullptr;
    m_next = nullptr;
  }
  static ObjectQueueNode* create(ObjectBase* item);
  ObjectBase* item() const { return m_item; }
  void setItem(ObjectBase* item) { m_item = item; }
  ObjectQueueNode* next() const { return m_next; }
  void setNext(ObjectQueueNode* next) { m_next = next; }
  // The node's own bytes plus what the item accounts for.
  std::uint32_t memoryUsage() const;

 private:
  ObjectBase* m_item;
  ObjectQueueNode* m_next = nullptr;
};

class ObjectQueue : public OptionalLock {
 public:
  ObjectQueue() = default;
  ~ObjectQueue() override;

  bool push(ObjectBase* item);
  ObjectBase* pop();
  bool hasItems() const { return m_head != nullptr; }
  ObjectBase* peek();
  std::int32_t count();
  std::uint32_t memoryUsage();

 private:
  ObjectQueueNode* m_head = nullptr;
  ObjectQueueNode* m_tail = nullptr;
};
