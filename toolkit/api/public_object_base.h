#pragma once
// The root of every public object (prefix Vx), and the process-wide values
// that decide how a new public object reads and returns 8-bit text.
#include <cstdint>

// The code of the language binding through which the toolkit is used; 0
// unless a binding sets it (none in this system). 13 (Java) and 15
// (Python 3) make every new public object utf-8; 13 also turns the CESU-8
// switch on, under which utf-8 results write characters above U+FFFF as two
// 3-byte surrogate sequences.
inline constexpr int kJavaBinding = 13;
inline constexpr int kPython3Binding = 15;
int bindingId();
void setBindingIdValue(int code);
bool cesu8Switch();
void setCesu8Switch(bool on);

// The utf-8 flag a new public object or public string starts with.
bool newObjectUtf8();

// Public objects are deleted through this base.
class PublicObjectBase {
 public:
  virtual ~PublicObjectBase() = default;
};
