#pragma once
// Kernel object handles of the stand-in layer. Every kind of object a HANDLE
// can stand for (file, find, thread, event, process, ...) derives from
// HandleObject; CloseHandle closes any kind.
#include <memory>

#include "platform/kernel32/win_types.h"

namespace win {

struct HandleObject {
  virtual ~HandleObject();
  // Called once, when CloseHandle removes the handle from the table. Calls in
  // flight on other threads may still hold the object; release what other
  // openers can see here (locks, share modes) rather than in the destructor.
  virtual void OnClose() {}
};

// Registers `object` and returns a new handle for it (never null and never
// INVALID_HANDLE_VALUE).
HANDLE MakeHandle(std::shared_ptr<HandleObject> object);

// The object behind a live handle, or null (no last error is set).
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> HandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes a handle from the table and calls OnClose; false when the handle
// was not live.
bool ReleaseHandle(HANDLE handle);

}  // namespace win

// FALSE with ERROR_INVALID_HANDLE for a handle that is not live.
BOOL CloseHandle(HANDLE hObject);
