/*
 * Checks which progress events a ProgressRouter passes to which kind of callback, and what comes
 * back through the abort flags. Recording callbacks and plain functions append one line per call
 * to a list, and comparing the whole list catches wrong order as well as missing or extra events.
 * A router is made from a weak reference and a kind number: the kind limits the events, and the
 * reference lets the router outlive its callback. The plain functions write to one global list,
 * which must be cleared before each case.
 */
#include "toolkit/api/progress_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/api/api_test_helpers.h"
#include "toolkit/api/vx_base_progress.h"
#include "toolkit/core/shared_object.h"

namespace {

using api_test::RecordingBaseProgress;
using api_test::RecordingZipProgress;
using api_test::VxProbe;
using Events = std::vector<std::string>;

// The nine events of the full list less the four about zipping. The second case below shows that
// the object's kind sets this limit, even for a callback that could take all nine.
const Events kBaseEvents = {"percentDone 50", "abortCheck", "progressInfo name=value", "textEvent text",
                            "binaryEvent 3"};

TEST(ProgressRouter, ZipEventsReachOnlyAZipCallback) {
  const Events allEvents = {"percentDone 50",   "abortCheck",           "progressInfo name=value",
                            "textEvent text",   "binaryEvent 3",        "writeZipBegin",
                            "toBeZipped a.txt 10", "fileZipped a.txt 10 4", "writeZipEnd"};
  const struct {
    const char* what;
    int objectKind;
    bool zipCallback;
    Events expected;
  } cases[] = {
      {"zip callback on a zip object", kZipCallbackKind, true, allEvents},
      {"zip callback on an entry object", kBaseCallbackKind, true, kBaseEvents},
      {"base callback on a zip object", kZipCallbackKind, false, {"percentDone 50", "textEvent text"}},
  };
  for (const auto& c : cases) {
    // Declared before the callbacks, which refer to it, and they before the probe, so destruction
    // in reverse order leaves no dangling reference.
    Events events;
    RecordingZipProgress zip(events);
    RecordingBaseProgress base(events);
    VxProbe p(c.objectKind);
    if (c.zipCallback)
      p.put_CallbackObject(&zip);
    else
      p.put_CallbackObject(&base);
    EXPECT_TRUE(p.Run("x")) << c.what;
    EXPECT_EQ(events, c.expected) << c.what;
  }
}

TEST(ProgressRouter, AnswersOfTheCallbackComeBack) {
  Events events;
  RecordingZipProgress cb(events);
  cb.abortAnswer = true;
  ProgressRouter router(cb.weakRef(), kZipCallbackKind);
  bool flag = false;
  router.percentDone(10, &flag);
  EXPECT_TRUE(flag);
  // Put back to false before each call, so every true that follows is the answer to that one
  // event.
  flag = false;
  router.abortCheck(&flag);
  EXPECT_TRUE(flag);
  flag = false;
  router.toBeZipped("f", 1, &flag);
  EXPECT_TRUE(flag);
  // A null flag pointer is fine.
  router.percentDone(20, nullptr);
  // The event is still delivered; just its answer has nowhere to go.
  EXPECT_EQ(events.back(), "percentDone 20");
}

// Without a callback, with one already destroyed, or of a kind that does
// not take an event, the event is dropped and its flag left false.
TEST(ProgressRouter, DroppedEventsLeaveFlagsFalse) {
  Events events;
  // Made on the heap so that it can be destroyed below while the routers that refer to it still
  // exist.
  auto* cb = new RecordingZipProgress(events);
  cb->abortAnswer = true;
  WeakRef* ref = cb->weakRef();
  // Keeps the weak reference usable by the test after the callback is deleted; the last line gives
  // it back.
  ref->incRef();
  ProgressRouter familyB(ref, 11);
  ProgressRouter baseKind(ref, kBaseCallbackKind);
  ProgressRouter none;
  for (ProgressEventSink* sink : {static_cast<ProgressEventSink*>(&familyB), static_cast<ProgressEventSink*>(&none)}) {
    // Starts as true so that the router has to write false; a flag left untouched would fail here.
    bool flag = true;
    sink->percentDone(1, &flag);
    EXPECT_FALSE(flag);
    flag = true;
    sink->toBeZipped("f", 1, &flag);
    EXPECT_FALSE(flag);
  }
  bool flag = true;
  // The callback is alive and would answer abort, so a false flag shows that the kind alone
  // stopped this zip event.
  baseKind.fileZipped("f", 1, 1, &flag);
  EXPECT_FALSE(flag);
  EXPECT_TRUE(events.empty());

  delete cb;
  flag = true;
  // percentDone is an event this kind does take, so here the drop can only be due to the deleted
  // callback.
  baseKind.percentDone(1, &flag);
  EXPECT_FALSE(flag);
  EXPECT_TRUE(events.empty());
  ref->decRef();
}

TEST(ProgressRouter, HoldsAReferenceOnTheWeakReference) {
  Events events;
  RecordingBaseProgress cb(events);
  WeakRef* ref = cb.weakRef();
  // Counts are compared with this starting value, since the callback may hold references of its
  // own.
  const int refs = ref->refCount();
  {
    ProgressRouter router(ref, kBaseCallbackKind);
    EXPECT_EQ(ref->refCount(), refs + 1);
    ProgressRouter* heap = ProgressRouter::create(ref, kBaseCallbackKind);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(ref->refCount(), refs + 2);
    delete heap;
  }
  EXPECT_EQ(ref->refCount(), refs);
}

// The function-pointer records: user-data forms first, a null field skips
// its event, a non-zero answer aborts, texts are UTF-16 for kind 9.
Events g_calls;
int abortPlain() {
  g_calls.push_back("abortCheck");
  return 0;
}
// Answers non-zero while percentUd answers 0, so when a record sets both, the flag shows which one
// was called.
int percentPlain(int pct) {
  g_calls.push_back("percentDone " + std::to_string(pct));
  return 1;
}
int percentUd(int pct, void* ud) {
  g_calls.push_back("percentDoneUd " + std::to_string(pct) + " " + static_cast<const char*>(ud));
  return 0;
}
void infoPlain(const char* name, const char* value) { g_calls.push_back(std::string("info ") + name + "=" + value); }
void textPlain(const char* text) { g_calls.push_back(std::string("text ") + text); }
// Records a plain ASCII word, so the expected list need not hold UTF-16. The UTF-8 bytes C3 A9
// must arrive as the single unit 00E9.
void textUtf16(const char16_t* text) {
  g_calls.push_back(std::string("text16 ") + (std::u16string(text) == u"\u00e9" ? "e-acute" : "other"));
}

TEST(ProgressRouter, FunctionRecords) {
  char userData[] = "ud";
  // The empty braces set every field to null; those not assigned below are the events the router
  // must skip.
  ProgressFunctions withUd{};
  withUd.percentDone = percentPlain;
  withUd.percentDoneUd = percentUd;
  withUd.userData = userData;
  withUd.abortCheck = abortPlain;
  withUd.progressInfo = infoPlain;
  withUd.textEvent = textPlain;
  ProgressFunctionsUtf16 utf16{};
  utf16.percentDone = percentPlain;
  utf16.textEvent = textUtf16;
  const struct {
    int kind;
    void* record;
    Events expected;
    bool percentAborts;
  } cases[] = {
      {kFunctionCallbackKind, &withUd,
       {"percentDoneUd 7 ud", "abortCheck", "info a=b", "text \xC3\xA9"}, false},
      {kFunctionCallbackUtf16Kind, &utf16, {"percentDone 7", "text16 e-acute"}, true},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    // The record takes the place of a callback object. It is passed as an untyped pointer, so the
    // kind has to match the record's real type.
    WeakRef* ref = WeakRef::create(c.record);
    ProgressRouter router(ref, c.kind);
    bool flag = false;
    router.percentDone(7, &flag);
    // Checked straight away, because the later calls are given the same flag.
    EXPECT_EQ(flag, c.percentAborts) << c.kind;
    router.abortCheck(&flag);
    router.progressInfo("a", "b");
    router.textEvent("\xC3\xA9");
    // Neither record expects this event or the next, so both must pass without leaving a line.
    router.binaryEvent("x", 1);
    router.toBeZipped("f", 1, &flag);
    EXPECT_EQ(g_calls, c.expected) << c.kind;
    ref->decRef();
  }
}

}  // namespace
