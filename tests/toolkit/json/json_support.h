/*
 * Ties a JsonObjectImpl pointer to a test's scope, so that it is released even when an ASSERT
 * returns early, and carries std::string text through MultiString in both directions.
 */
#pragma once
// A JSON object handle owned by a test, with text-in, text-out helpers.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"

struct JsonHandle {
  explicit JsonHandle(JsonObjectImpl* p = JsonObjectImpl::create()) : o(p) {}
  ~JsonHandle() {
    if (o) ImplBase::releaseChecked(o);
  }
  JsonHandle(const JsonHandle&) = delete;
  JsonHandle& operator=(const JsonHandle&) = delete;
  JsonObjectImpl* operator->() const { return o; }
  bool load(const std::string& text) {
    MultiString t(text.c_str());
    return o->Load(t);
  }
  std::string emit() {
    MultiString out;
    EXPECT_TRUE(o->Emit(out));
    return out.getUtf8();
  }
  std::string lastError() {
    MultiString out;
    o->getLastErrorText(out);
    return out.getUtf8();
  }
  bool logHas(const char* text) { return lastError().find(text) != std::string::npos; }
  JsonObjectImpl* o;
};

// Lets a temporary bind to a non-const reference. It lives only until the full expression ends, so
// the result must not be kept.
inline MultiString& ms(MultiString&& m) { return m; }
#define MS(text) ms(MultiString(std::string(text).c_str()))
