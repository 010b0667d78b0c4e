/*
 * Checks the layer that the public classes share, using a small probe class whose implementation
 * records what reaches it. A call goes from the public object through a check of its tag and its
 * implementation to the implementation itself, and the result then sets the success flag, the log
 * and, for texts, a slot in a ring of ten strings. The tests break this path at different points:
 * no implementation, one of another class, an overwritten tag, or a callback or public object
 * deleted in mid-call. Others cover the process-wide defaults that new objects start with, the
 * reference counting of callbacks and the UTF-16 variant.
 */
#include "toolkit/api/wrapper_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/api/api_test_helpers.h"
#include "toolkit/api/vx_base_progress.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/io/process_settings.h"

namespace {

using api_test::ProbeImpl;
using api_test::RecordingZipProgress;
using api_test::VxProbe;

// Returns a copy, so a log taken before a call can be compared with the one after it, even when
// the returned buffer has been reused.
std::string lastError(VxProbe& p) { return p.lastErrorText(); }

// Simulates a pointer to something that is no (longer a) public object by
// overwriting the tag in the object's bytes; the guard puts it back.
class BrokenTag {
 public:
  // Searches the raw bytes at every offset, with memcpy because an offset need not be aligned. The
  // search covers sizeof(VxProbe) bytes, so the object passed in has to be a VxProbe although the
  // parameter is the base class.
  explicit BrokenTag(WrapperBase& object) {
    auto* bytes = reinterpret_cast<unsigned char*>(&object);
    for (std::size_t i = 0; i + 4 <= sizeof(VxProbe); ++i) {
      std::uint32_t v;
      std::memcpy(&v, bytes + i, 4);
      if (v == kWrapperBaseTag) m_tag = bytes + i;
    }
    if (m_tag) std::memset(m_tag, 0, 4);
  }
  // Must run before the object's own destructor, which should see an intact tag. Declaring the
  // guard after the object ensures this, as locals are destroyed in reverse order.
  ~BrokenTag() {
    if (m_tag) std::memcpy(m_tag, &kWrapperBaseTag, 4);
  }
  // To be asserted first: when no tag was found nothing was overwritten, and the checks that
  // follow would run on an intact object.
  bool found() const { return m_tag != nullptr; }

 private:
  unsigned char* m_tag = nullptr;
};

// A valid implementation, but not the class that VxProbe calls.
class OtherImpl : public ImplBase {};

TEST(PublicCall, WithoutUsableImplementationFailsAtOnce) {
  VxProbe none(VxProbe::NoImpl{});
  EXPECT_FALSE(none.Run("x"));
  EXPECT_FALSE(none.get_LastMethodSuccess());
  EXPECT_STREQ(none.lastErrorText(), "m_base is NULL.");
  EXPECT_EQ(none.runText("x"), nullptr);
  EXPECT_EQ(none.MakeChild(), nullptr);

  // An implementation of another class is not called, and its success flag
  // and log stay as they were.
  VxProbe other;
  auto* impl = new OtherImpl;
  // Leaves a recognisable log entry and a true flag, so that any change made by the refused call
  // would show.
  impl->enterMethod("Earlier");
  impl->getLog().leaveContext();
  impl->setLastMethodSuccess(true);
  other.attachImpl(impl);
  const std::string before = lastError(other);
  EXPECT_FALSE(other.Run("x"));
  // The refused call returns false although the flag stays true, so here the two disagree.
  EXPECT_TRUE(other.get_LastMethodSuccess());
  EXPECT_EQ(lastError(other), before);
  EXPECT_NE(before.find("Earlier"), std::string::npos);
}

TEST(PublicCall, SuccessFlagIsTheResultAndClearedDuringTheCall) {
  for (const bool answer : {true, false}) {
    VxProbe p;
    p.probe()->answer = answer;
    // Starts from the opposite of the expected result. In the false round the flag is true before
    // the call, so seeing it false during the call proves that it was cleared first.
    p.put_LastMethodSuccess(!answer);
    EXPECT_EQ(p.Run("abc"), answer);
    EXPECT_FALSE(p.probe()->flagDuringCall) << answer;
    EXPECT_EQ(p.get_LastMethodSuccess(), answer);
    const std::string log = lastError(p);
    EXPECT_NE(log.find("Run:"), std::string::npos) << log;
    EXPECT_NE(log.find(answer ? "Success." : "Failed."), std::string::npos) << log;
    EXPECT_NE(log.find("text: abc"), std::string::npos) << log;
  }
}

TEST(PublicCall, RouterReachesTheImplementationOnlyWithACallback) {
  std::vector<std::string> events;
  RecordingZipProgress cb(events);
  VxProbe p;
  EXPECT_TRUE(p.Run("a"));
  // Without a callback the implementation gets no sink at all, and it has to work without one.
  EXPECT_FALSE(p.probe()->seenSink);

  p.put_CallbackObject(&cb);
  EXPECT_TRUE(p.Run("a"));
  EXPECT_TRUE(p.probe()->seenSink);
  EXPECT_FALSE(events.empty());

  p.put_CallbackObject(nullptr);
  EXPECT_TRUE(p.Run("a"));
  EXPECT_FALSE(p.probe()->seenSink);
}

TEST(PublicCall, TextArgumentsFollowTheUtf8Flag) {
  MultiString eAcute;
  eAcute.setAnsi("\xE9");
  // The expected bytes come from the library's own conversion of the single byte E9. Both forms of
  // the argument must reach the implementation as this same UTF-8 text.
  const std::string utf8 = eAcute.getUtf8();
  const struct {
    bool utf8Flag;
    const char* argument;
    std::string seen;
  } cases[] = {{true, "\xC3\xA9", utf8}, {false, "\xE9", utf8}, {true, nullptr, ""}, {false, "plain", "plain"}};
  for (const auto& c : cases) {
    VxProbe p;
    p.put_Utf8(c.utf8Flag);
    EXPECT_TRUE(p.Run(c.argument));
    EXPECT_EQ(p.probe()->seenText, c.seen) << c.utf8Flag;
  }
  // Text results come back in the object's form.
  VxProbe ansi;
  ansi.put_Utf8(false);
  // The byte E9 goes in, is held as UTF-8 by the implementation and comes back as E9, because the
  // flag is off.
  EXPECT_STREQ(ansi.runText("\xE9"), "\xE9");
  VxProbe wide;
  wide.put_Utf8(true);
  EXPECT_EQ(std::string(wide.runText("\xC3\xA9")), utf8);
}

TEST(ResultRing, EleventhTextReusesTheFirstSlot) {
  VxProbe p;
  std::vector<const char*> results;
  for (int i = 0; i < 10; ++i) results.push_back(p.runText(std::to_string(i).c_str()));
  // Ten different addresses: no slot was reused yet, so all ten texts can be read at the same
  // time.
  EXPECT_EQ(std::set<const char*>(results.begin(), results.end()).size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(results[i], std::to_string(i).c_str());

  // The ring went round: the eleventh text lands in the string of the
  // first, the other nine are untouched.
  VxString* first = p.resultAt(1);
  EXPECT_STREQ(first->GetAnsi(), "0");
  EXPECT_STREQ(p.runText("eleventh"), "eleventh");
  EXPECT_EQ(p.resultAt(1), first);
  EXPECT_STREQ(first->GetAnsi(), "eleventh");
  // Starts at 1 because the text behind results[0] has been replaced and that pointer may no
  // longer be read.
  for (int i = 1; i < 10; ++i) EXPECT_STREQ(results[i], std::to_string(i).c_str());

  // A new object's first text uses slot 1; so does the next text after
  // the strings are cleared.
  VxProbe fresh;
  EXPECT_EQ(fresh.nextResultSlot(), 1);
  p.clearResultStrings();
  // Eleven texts were returned, so the next slot would have been 2. Getting 1 shows that clearing
  // also rewinds the ring.
  EXPECT_EQ(p.nextResultSlot(), 1);
}

TEST(WrapperBase, FixedTexts) {
  VxProbe p;
  VxString out;
  p.get_Version(out);
  EXPECT_STREQ(out.GetUtf8(), "9.5.0.82");
  EXPECT_STREQ(p.version(), "9.5.0.82");

  VxProbe none(VxProbe::NoImpl{});
  EXPECT_STREQ(none.lastErrorText(), "m_base is NULL.");
  EXPECT_STREQ(none.lastErrorXml(), "m_base is NULL.");
  EXPECT_STREQ(none.lastErrorHtml(), "m_base is NULL.");
  none.get_Version(out);
  // The string still held the version read above, so a missing implementation empties the output
  // and does not leave it as it was.
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_FALSE(none.get_VerboseLogging());
  EXPECT_FALSE(none.saveLastError("C:\\log.xml"));

  BrokenTag broken(p);
  ASSERT_TRUE(broken.found());
  EXPECT_STREQ(p.lastErrorText(), "Not a valid Vexmoor object.");
  EXPECT_STREQ(p.lastErrorXml(), "Not a valid Vexmoor object.");
  EXPECT_STREQ(p.lastErrorHtml(), "Not a valid Vexmoor object.");
  // The forms that fill a VxString must give the same text as those that return a pointer.
  for (void (WrapperBase::*into)(VxString&) :
       {&WrapperBase::lastErrorTextInto, &WrapperBase::lastErrorXmlInto, &WrapperBase::lastErrorHtmlInto,
        &WrapperBase::get_Version}) {
    VxString s;
    (p.*into)(s);
    EXPECT_STREQ(s.GetUtf8(), "Not a valid Vexmoor object.");
  }
  EXPECT_EQ(p.getImplIfValid(), nullptr);
  // Slot 0 stands for no slot, since the real ones start at 1.
  EXPECT_EQ(p.nextResultSlot(), 0);
  // Tag-checked setters are ignored.
  const bool utf8 = p.get_Utf8();
  // Puts the opposite of the current value, so a setter that took effect would show whatever the
  // default is.
  p.put_Utf8(!utf8);
  p.put_VerboseLogging(true);
  EXPECT_EQ(p.get_Utf8(), utf8);
  EXPECT_FALSE(p.get_VerboseLogging());
}

TEST(WrapperBase, CommonProperties) {
  VxProbe p;
  p.put_VerboseLogging(true);
  EXPECT_TRUE(p.get_VerboseLogging());
  p.put_DebugLogFilePath("C:\\wrapper_debug.log");
  EXPECT_STREQ(p.debugLogFilePath(), "C:\\wrapper_debug.log");
  p.put_DebugLogFilePath("");
  EXPECT_STREQ(p.debugLogFilePath(), "");

  // Run comes first so that the log to be saved contains a word to look for.
  ASSERT_TRUE(p.Run("logged"));
  const auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  EXPECT_TRUE(p.saveLastError("C:\\wrapper_last.xml"));
  // The path was given in Windows form, so the file is looked up in the host folder that drive C
  // maps to.
  EXPECT_NE(ks::test::ReadFile(drive->hostPath / "wrapper_last.xml").find("logged"), std::string::npos);
  // A path of blanks only counts as no path, and the save fails.
  EXPECT_FALSE(p.saveLastError("  "));
}

TEST(WrapperBase, NewObjectTakesTheFlagAndTheImplementation) {
  for (const bool utf8 : {true, false}) {
    VxProbe parent;
    parent.put_Utf8(utf8);
    VxProbe* child = parent.MakeChild();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->get_Utf8(), utf8);
    EXPECT_TRUE(parent.get_LastMethodSuccess());
    ASSERT_NE(child->probe(), nullptr);
    // The child is the only holder of its implementation; a higher count would keep the
    // implementation alive after the delete below.
    EXPECT_EQ(child->probe()->refCount(), 1);
    EXPECT_TRUE(child->Run("child"));
    EXPECT_EQ(child->probe()->seenText, "child");
    delete child;
  }
  VxProbe parent;
  // When the implementation makes no child, the caller gets null and a false flag, not an empty
  // object.
  parent.probe()->childMade = false;
  EXPECT_EQ(parent.MakeChild(), nullptr);
  EXPECT_FALSE(parent.get_LastMethodSuccess());
}

TEST(WrapperBase, AsyncMethodsAreNotAvailableYet) {
  VxProbe p;
  EXPECT_EQ(p.RunAsync("x"), nullptr);
  EXPECT_FALSE(p.get_LastMethodSuccess());
  const std::string log = lastError(p);
  EXPECT_NE(log.find("RunAsync"), std::string::npos) << log;
  EXPECT_NE(log.find("Asynchronous methods are not available yet."), std::string::npos) << log;
  VxProbe none(VxProbe::NoImpl{});
  EXPECT_EQ(none.RunAsync("x"), nullptr);
}

using NewObjects = api_test::ProcessSettingsTest;

TEST_F(NewObjects, StartWithTheUtf8DefaultOrTheBinding) {
  VxProbe before;
  EXPECT_FALSE(before.get_Utf8());
  setUtf8Default(true);
  VxProbe after;
  EXPECT_TRUE(after.get_Utf8());
  // The default is read once, when an object is constructed. Changing it later affects neither
  // objects made before nor, as shown below, turns off one made while it was on.
  EXPECT_FALSE(before.get_Utf8());
  setUtf8Default(false);
  EXPECT_TRUE(after.get_Utf8());

  for (const int binding : {kJavaBinding, kPython3Binding}) {
    // Clears the id left by the previous round. The UTF-8 default is off by now, so only the
    // binding can turn the flag on for the new objects.
    setBindingIdValue(0);
    after.setBindingId(binding);
    EXPECT_EQ(bindingId(), binding);
    VxProbe bound;
    EXPECT_TRUE(bound.get_Utf8()) << binding;
    EXPECT_TRUE(VxString().get_Utf8()) << binding;
  }
  // Only the Java binding turns the CESU-8 switch on.
  setCesu8Switch(false);
  after.setBindingId(kPython3Binding);
  EXPECT_FALSE(cesu8Switch());
  after.setBindingId(kJavaBinding);
  EXPECT_TRUE(cesu8Switch());
}

TEST(CallbackWrapperBase, RegisteringAndTheKind) {
  std::vector<std::string> events;
  VxProbe p;
  EXPECT_EQ(p.get_CallbackObject(), nullptr);
  EXPECT_EQ(p.getCallbackKind(), 0);
  {
    RecordingZipProgress cb(events);
    WeakRef* ref = cb.weakRef();
    // Counts are compared with this starting value, because the callback may hold references to
    // its own block.
    const int refs = ref->refCount();
    p.put_CallbackObject(&cb);
    EXPECT_EQ(p.get_CallbackObject(), &cb);
    EXPECT_EQ(p.getCallbackKind(), kZipCallbackKind);
    EXPECT_EQ(ref->refCount(), refs + 1);
    p.put_CallbackObject(&cb);
    // Registering the same callback twice takes no second reference, so a single put of null is
    // enough to release it.
    EXPECT_EQ(ref->refCount(), refs + 1);

    // The reference already held changes nothing, not even the kind.
    ref->incRef();
    p.setEventCallback(ref, 7);
    EXPECT_EQ(p.getCallbackKind(), kZipCallbackKind);
    ref->decRef();
  }
  // Destroyed: no target, but the reference block stays held.
  EXPECT_EQ(p.get_CallbackObject(), nullptr);
  // The block outlives the callback, and that is how the object can tell that its target is gone
  // without touching freed memory.
  EXPECT_NE(p.getCallbackRef(), nullptr);
  EXPECT_TRUE(p.Run("after"));
  EXPECT_TRUE(events.empty());

  p.put_CallbackObject(nullptr);
  EXPECT_EQ(p.getCallbackRef(), nullptr);
  // Removing the callback resets only the reference; the kind keeps its last value, so it does not
  // tell whether a callback is set.
  EXPECT_EQ(p.getCallbackKind(), kZipCallbackKind);

  // The generic form takes over the caller's reference and its kind.
  RecordingZipProgress cb(events);
  WeakRef* ref = cb.weakRef();
  // The object will own this reference, so the test does not release it afterwards.
  ref->incRef();
  p.setEventCallback(ref, kBaseCallbackKind);
  EXPECT_EQ(p.getCallbackKind(), kBaseCallbackKind);
  EXPECT_EQ(p.get_CallbackObject(), &cb);
}

TEST(CallbackWrapperBase, CallbackDestroyedDuringACallDropsLaterEvents) {
  std::vector<std::string> events;
  auto* cb = new RecordingZipProgress(events);
  VxProbe p;
  p.put_CallbackObject(cb);
  // The hook runs after the first progress event. "percentDone 50" is therefore recorded, and
  // whatever the implementation reports after the delete goes nowhere.
  p.probe()->between = [&] { delete cb; };
  EXPECT_TRUE(p.Run("x"));
  EXPECT_EQ(events, std::vector<std::string>{"percentDone 50"});
  EXPECT_TRUE(p.get_LastMethodSuccess());
  // The hook has to go before the second call, or it would delete the callback again.
  p.probe()->between = nullptr;
  EXPECT_TRUE(p.Run("again"));
  EXPECT_EQ(events.size(), 1u);
}

// The call holds the implementation: an application that deletes the public
// object from its callback does not pull it away mid-call.
TEST(CallbackWrapperBase, PublicObjectDeletedDuringItsOwnCall) {
  std::vector<std::string> events;
  RecordingZipProgress cb(events);
  auto* p = new VxProbe;
  p->put_CallbackObject(&cb);
  ProbeImpl* impl = p->probe();
  // After this call p is dangling and must not be used, so the check below looks only at the
  // events. The last one being writeZipEnd shows that the call ran to its end.
  impl->between = [&] { delete p; };
  EXPECT_TRUE(p->Run("x"));
  EXPECT_EQ(events.back(), "writeZipEnd");
}

class VxProbeUtf16 : public Utf16WrapperBase {
 public:
  VxProbeUtf16() : Utf16WrapperBase(new ProbeImpl) {}
  explicit VxProbeUtf16(std::nullptr_t) : Utf16WrapperBase(nullptr) {}
  ProbeImpl* probe() { return usableImpl<ProbeImpl>(); }
  const char16_t* runText(const char16_t* text) {
    return textResult([&](VxString& out) {
      // call.text turns the UTF-16 argument into the form the implementation takes. Without an
      // implementation callSync returns false, so probe() is not dereferenced below, and runText
      // answers null.
      const bool ok = callSync<ProbeImpl>(
          [&](ProbeImpl& impl, PublicCall& call) { return impl.run(call.text(text), call.sink()); });
      if (ok) out.SetUtf8(probe()->seenText.c_str());
      return ok;
    });
  }
};

TEST(Utf16WrapperBase, TakesAndReturnsUtf16) {
  VxProbeUtf16 p;
  EXPECT_EQ(std::u16string(p.runText(u"\u00e9t\u00e9")), u"\u00e9t\u00e9");
  // Each é is one UTF-16 unit but two UTF-8 bytes, so the three units arrive as five bytes.
  EXPECT_EQ(p.probe()->seenText, "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(p.get_LastMethodSuccess());
  EXPECT_EQ(std::u16string(p.version()), u"9.5.0.82");
  p.put_DebugLogFilePath(u"C:\\w.log");
  EXPECT_EQ(std::u16string(p.debugLogFilePath()), u"C:\\w.log");
  EXPECT_NE(std::u16string(p.lastErrorText()).find(u"Run:"), std::u16string::npos);

  VxProbeUtf16 none(nullptr);
  EXPECT_EQ(std::u16string(none.lastErrorText()), u"m_base is NULL.");
  EXPECT_EQ(none.runText(u"x"), nullptr);
}

}  // namespace
