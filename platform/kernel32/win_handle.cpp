#include "platform/kernel32/win_handle.h"

#include <mutex>
#include <unordered_map>

#include "platform/kernel32/last_error.h"

namespace win {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<UINT_PTR, std::shared_ptr<HandleObject>> objects;
  // Handle values are multiples of 4, as on Windows, and never reused within
  // a process, so a stale handle cannot reach a newer object.
  UINT_PTR next = 0x100;
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // outlives static destructors that close handles
  return *table;
}

}  // namespace

HandleObject::~HandleObject() = default;

HANDLE MakeHandle(std::shared_ptr<HandleObject> object) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  const UINT_PTR value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool ReleaseHandle(HANDLE handle) {
  std::shared_ptr<HandleObject> object;
  {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<UINT_PTR>(handle));
    if (it == t.objects.end()) return false;
    object = std::move(it->second);
    t.objects.erase(it);
  }
  object->OnClose();
  return true;
}

}  // namespace win

BOOL CloseHandle(HANDLE hObject) {
  if (!win::ReleaseHandle(hObject)) return win::Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
