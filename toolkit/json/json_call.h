#pragma once
// The frame every public method of the JSON classes runs in, and the guard
// that holds a handle's node locked.
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_object_impl.h"

namespace json_detail {

inline constexpr const char* kLockFailed = "Internal Error: Failed to lock JSON object.";

using PublicCall = ImplPublicCall;

// Locks the node reference for the guard's scope.
template <class Handle, class Node>
class NodeLock {
 public:
  explicit NodeLock(Handle& h) : m_handle(h), m_node(h.lockJson()) {}
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  ~NodeLock() {
    if (m_node) m_handle.unlockJson();
  }
  Node* get() const { return m_node; }

 private:
  Handle& m_handle;
  Node* m_node;
};

using ObjectLock = NodeLock<JsonObjectImpl, JsonObjectNode>;
using ArrayLock = NodeLock<JsonArrayImpl, JsonArrayItems>;


}  // namespace json_detail
