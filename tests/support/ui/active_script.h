#pragma once
// The one script of a kind that answers windows now, where the WH_CBT hook
// (a plain function, called on any thread) finds it.
#include <mutex>

namespace ks::test {

template <class Script>
class ActiveScript {
 public:
  // False when another script of the kind is active already.
  static bool Set(Script* script) {
    std::lock_guard lock(Mutex());
    if (Slot()) return false;
    Slot() = script;
    return true;
  }
  static void Clear(Script* script) {
    std::lock_guard lock(Mutex());
    if (Slot() == script) Slot() = nullptr;
  }
  static Script* Get() {
    std::lock_guard lock(Mutex());
    return Slot();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static Script*& Slot() {
    static Script* active = nullptr;
    return active;
  }
};

}  // namespace ks::test
