#pragma once
// VxString: the public text object. Application code builds and reads text
// with it; every public class fills a caller's VxString with its text
// results and keeps its ring of result strings in VxString objects.
//
// 8-bit arguments and results follow the object's utf-8 flag (utf-8 when
// set, ANSI in the system code page otherwise) where a member says "by
// flag". Wide text is UTF-16. Returned pointers point into the object and
// stay valid until it next changes or the same getter runs again. The
// object has no lock, log or error text: members report through their
// results only.
#include <cstdint>
#include <memory>

#include "toolkit/api/public_object_base.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"

class VxString : public PublicObjectBase {
 public:
  VxString();
  // Starts with utf-8 text; the flag argument has no effect.
  VxString(const char* utf8, bool);
  // Starts with ANSI text, whatever the utf-8 flag.
  explicit VxString(const char* ansi);
  // The other's text and its utf-8 flag.
  VxString(const VxString& other);
  ~VxString() override;

  // A new object on the heap (the caller deletes it); null when out of memory.
  static VxString* CreateNew();
  // A new object holding this one's utf-8 text, with the starting flag.
  VxString* Clone() const;
  // The other's utf-8 text; the flag stays.
  void CopyFrom(const VxString& other);

  VxString& operator=(const char* s);  // by flag
  VxString& operator=(int v);          // signed decimal
  VxString& operator=(bool v);         // "true" or "false"
  VxString& operator=(char c);         // one ANSI character
  // The other's text; this object keeps its own flag.
  VxString& operator=(const VxString& other);

  void SetString(const char* s);  // by flag
  void SetUtf8(const char* s);
  void SetAnsi(const char* s);
  // A leading byte-order mark is skipped.
  void SetWide(const char16_t* s) { SetUtf16(s); }
  void SetUtf16(const char16_t* s);
  // Empties the text and frees the memory of all its forms.
  void Clear();

  const char* GetString() const;  // by flag
  operator const char*() const { return GetString(); }
  const char* GetUtf8() const;
  const char* GetAnsi() const;
  // Never null (an empty text when there is no UTF-16 form).
  const char16_t* GetWide() const;
  operator const char16_t*() const { return GetWide(); }
  // Null when the UTF-16 form cannot be built.
  const char16_t* GetUtf16() const;
  // The text in a named charset (no byte-order mark), NUL-terminated; a
  // name that names no charset gives the utf-8 bytes.
  const char* GetInCharset(const char* charset) const;
  const char* GetInCharset(const char16_t* charset) const;

  bool get_Utf8() const { return m_utf8; }
  void put_Utf8(bool on) { m_utf8 = on; }
  // Whether the forms of the text are wiped before their memory is freed.
  bool get_Secure() const { return m_text.isSecure(); }
  void put_Secure(bool on) { m_text.setSecure(on); }

  bool IsEmpty() const { return m_text.isEmpty(); }
  int get_NumChars() const;
  // Byte lengths of the forms, without the terminator.
  int get_SizeAnsi() const;
  int get_SizeUtf8() const;
  int get_SizeUtf16() const;
  // Bytes of the ANSI form, 0 outside it.
  char CharAt(int index) const;
  char16_t WideCharAt(int index) const;
  char LastChar() const;
  int CountChar(char c) const;
  // Decimal value of the utf-8 text: leading blanks and tabs skipped, an
  // optional sign, then digits up to the first other character.
  int IntValue() const;
  double DoubleValue() const;
  // Whether p is the address of the current ANSI or utf-8 form.
  bool OwnsPointer(const char* p) const;
  // Keeps one form (utf-8, else ANSI, else UTF-16).
  void MinimizeMemory() { m_text.minimizeMemory(); }

  // The text inside a VxString, for the public classes that fill one.
  static MultiString* getImpl(VxString& s) { return &s.m_text; }

 private:
  // The utf-8 form, rewritten to CESU-8 first while the switch is on.
  const char* utf8Form() const;

  // The forms are built on demand, also by the reading members.
  mutable MultiString m_text;
  bool m_utf8;
  mutable std::unique_ptr<CharBuilder> m_charsetResult;
};
