/*
 * Creates the object and copies its text out under the object's lock, so that callers can work on
 * their copy after the lock is released.
 */
#include "toolkit/api/string_builder_impl.h"

#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"

StringBuilderImpl* StringBuilderImpl::create() { return new (std::nothrow) StringBuilderImpl(); }

bool StringBuilderImpl::toText(MultiString& out) {
  LockGuard lock(this);
  return out.copyFrom(m_text);
}

bool StringBuilderImpl::copyUtf8(CharBuilder& out) {
  LockGuard lock(this);
  return out.setSb(m_text.getUtf8Sb());
}
