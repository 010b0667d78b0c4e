#pragma once
// StringBuilderImpl: the implementation of the public string builder, one
// text that other public classes read and fill: the zip entries unzip into
// it, the hash table reads and writes its XML form in it.
#include <cstdint>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"

class CharBuilder;

class StringBuilderImpl : public ImplBase {
 public:
  StringBuilderImpl() = default;
  ~StringBuilderImpl() override = default;
  static StringBuilderImpl* create();

  bool toText(MultiString& out) override;

  // Hold the object's lock while using the text.
  MultiString& text() { return m_text; }
  // A copy of the utf-8 text, taken under the lock.
  bool copyUtf8(CharBuilder& out);

 private:
  MultiString m_text;
};
