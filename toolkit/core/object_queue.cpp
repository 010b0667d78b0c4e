/*
 * Keeps a singly linked list of heap nodes, adding at the tail and removing at the head, so items
 * leave in push order. Head and tail are both null when the queue is empty. The list operations
 * here run under the optional lock, which has no effect until createLock is called.
 */
#include "toolkit/core/object_queue.h"

#include <new>

ObjectQueueNode* ObjectQueueNode::create(ObjectBase* item) { return new (std::nothrow) ObjectQueueNode(item); }

std::uint32_t ObjectQueueNode::memoryUsage() const {
  return static_cast<std::uint32_t>(sizeof(ObjectQueueNode)) + (m_item ? m_item->memoryUsage() : 0);
}

ObjectQueue::~ObjectQueue() {
  lock();
  while (m_head) {
    ObjectQueueNode* next = m_head->next();
    delete m_head;
    m_head = next;
  }
  m_tail = nullptr;
  unlock();
}

bool ObjectQueue::push(ObjectBase* item) {
  // Allocated before locking, so a failure leaves the queue unchanged.
  ObjectQueueNode* node = ObjectQueueNode::create(item);
  if (!node) return false;
  lock();
  if (m_tail)
    m_tail->setNext(node);
  else
    m_head = node;
  m_tail = node;
  unlock();
  return true;
}

ObjectBase* ObjectQueue::pop() {
  lock();
  ObjectQueueNode* node = m_head;
  ObjectBase* item = nullptr;
  if (node) {
    m_head = node->next();
    // Otherwise the next push would link onto the deleted node.
    if (!m_head) m_tail = nullptr;
    item = node->item();
    delete node;
  }
  unlock();
  return item;
}

ObjectBase* ObjectQueue::peek() {
  lock();
  ObjectBase* item = m_head ? m_head->item() : nullptr;
  unlock();
  return item;
}

std::int32_t ObjectQueue::count() {
  lock();
  std::int32_t n = 0;
  for (ObjectQueueNode* p = m_head; p; p = p->next()) ++n;
  unlock();
  return n;
}

std::uint32_t ObjectQueue::memoryUsage() {
  lock();
  std::uint32_t total = 0;
  for (ObjectQueueNode* p = m_head; p; p = p->next()) total += p->memoryUsage();
  unlock();
  return total;
}
