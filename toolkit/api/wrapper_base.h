#pragma once
// The frame of every public class that has an implementation object. A
// public object is a thin handle: it owns one counted reference on its
// implementation object (an ImplBase), keeps the utf-8 flag that decides
// how its 8-bit text is read and returned, a ring of ten result strings
// behind the `const char*` it returns, and, for classes with callbacks, the
// weak reference to the application's callback object.
//
// Every public method takes one of a few forms, each written once here:
//
//   callSync<Impl>(fn)      a call with a reported result: false at once for
//                           a missing or broken implementation (the success
//                           flag untouched); else the flag cleared, the call
//                           made, the flag set to its result.
//   callNew<Pub, Impl>(fn)  the same for a method that returns a new public
//                           object (fn returns a counted implementation
//                           object or null).
//   useImpl<Impl>(fn)       property getters and setters and calls that
//                           leave the success flag alone.
//   textResult(fill)        the `const char*` form of a text getter or
//                           method, through the result ring.
//   callAsync(name, fn, pack)  asynchronous methods: a new VxTask over
//                           the task with its router, arguments and task
//                           function, ready to run.
//   asyncUnavailable(name)  asynchronous members whose task functions are
//                           not built yet.
//   callUnavailable(name, reason)  members whose work is not built yet.
//
// fn receives the implementation and the call's PublicCall, which converts
// the text arguments, resolves object arguments and gives the event sink:
//
//   bool VxZip::AppendFiles(const char* pattern, bool recurse) {
//     return callSync<ZipImpl>([&](ZipImpl& zip, PublicCall& call) {
//       return zip.AppendFiles(call.text(pattern), recurse, call.sink());
//     });
//   }
//   void VxZip::get_Comment(VxString& out) {
//     useImpl<ZipImpl>([&](ZipImpl& zip, PublicCall&) { zip.getComment(*VxString::getImpl(out)); });
//   }
//   const char* VxZip::comment() {
//     return textResult([&](VxString& out) { get_Comment(out); });
//   }
#include <cstdint>
#include <list>
#include <type_traits>
#include <vector>

#include "toolkit/api/progress_router.h"
#include "toolkit/api/public_object_base.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/task.h"

class ImplHandle;
class VxBaseProgress;
class VxTask;
class WeakRef;
class WrapperBase;

inline constexpr std::uint32_t kWrapperBaseTag = 0x81F0CA3Bu;

// One public call: its argument texts, the references it holds and its
// event router, all on the caller's stack and released when it returns. It
// holds a reference on the implementation object too, so that a callback
// that deletes the public object does not pull the implementation away in
// the middle of the call.
class PublicCall {
 public:
  PublicCall(const ImplHandle& self, ImplBase& impl);
  PublicCall(const PublicCall&) = delete;
  PublicCall& operator=(const PublicCall&) = delete;
  ~PublicCall();

  // An 8-bit argument read by the object's utf-8 flag (null is empty text).
  MultiString& text(const char* s);
  MultiString& text(const char16_t* s);
  // The implementation of a public-object argument, held until the call
  // returns; null for a null or invalid object or one of another class.
  template <class Impl, class Arg>
  Impl* object(const Arg* arg);
  // The router when a callback object is registered, else null.
  ProgressEventSink* sink() { return m_router.hasCallback() ? &m_router : nullptr; }

 private:
  ImplBase& m_impl;
  ProgressRouter m_router;
  bool m_utf8;
  std::list<MultiString> m_texts;
  std::vector<ImplBase*> m_objects;
};

// What the 8-bit and the UTF-16 frames share: the implementation object,
// the ring of result strings and the call forms.
class ImplHandle : public PublicObjectBase {
 public:
  static constexpr int kResultCount = 10;

  ImplHandle(const ImplHandle&) = delete;
  ImplHandle& operator=(const ImplHandle&) = delete;
  // Releases the implementation object and the callback reference and
  // deletes the result strings.
  ~ImplHandle() override;

  // Takes over the caller's reference on impl and releases the current
  // object; null or the current object change nothing.
  void attachImpl(ImplBase* impl);

 protected:
  // Takes over the reference impl carries (null: every method fails).
  ImplHandle(ImplBase* impl, bool utf8) : m_impl(impl), m_utf8(utf8) {}

  // The implementation when it is there, has its tag and is an Impl.
  template <class Impl = ImplBase>
  Impl* usableImpl() const;

  template <class Impl, class Fn>
  bool callSync(Fn&& fn);
  template <class Pub, class Impl, class Fn>
  Pub* callNew(Fn&& fn);
  // A method that returns nothing: as callSync, with the flag set true
  // before fn runs.
  template <class Impl, class Fn>
  void callSet(Fn&& fn);
  template <class Impl, class Fn>
  void useImpl(Fn&& fn);
  template <class Impl, class R, class Fn>
  R useImpl(R failed, Fn&& fn);
  // An asynchronous method: a task with a heap router made from the
  // callback reference, the arguments pushed by pack(TaskImpl&, bool utf8)
  // in parameter order, the implementation object and the task function
  // (status 2 "loaded"), and the call logged as a success in the
  // implementation's log; handed out as a new VxTask with this object's
  // utf-8 flag, which the caller owns. Null, nothing left behind, for a
  // missing or broken implementation or when a step fails.
  template <class Pack>
  VxTask* callAsync(const char* method, TaskFunction fn, Pack&& pack);
  // The public task object over task, taking over its reference (released
  // when no object can be made).
  static VxTask* handOutTask(TaskImpl* task, bool utf8);
  // Null, with the method's name and the reason in the log.
  VxTask* asyncUnavailable(const char* method);
  // False with the success flag cleared and `reason` logged as an error in
  // the method's context: for members whose work is not built yet.
  bool callUnavailable(const char* method, const char* reason);

  // The ring: advances to the next slot (9 wraps to 0), makes its string
  // when missing and answers the index; the slot stays null when the
  // string cannot be made.
  int advanceRing();
  VxString* resultAt(int slot) const { return slot >= 0 && slot < kResultCount ? m_results[slot] : nullptr; }
  VxString* nextResult() { return resultAt(advanceRing()); }
  void deleteResults();

  // The bodies of the common properties, over the implementation's log.
  bool verboseLogging() const;
  void setVerboseLogging(bool on);
  bool lastMethodSuccess() const;
  void setLastMethodSuccess(bool ok);
  void debugLogPathInto(MultiString& out);
  void setDebugLogPath(MultiString& path);
  void versionInto(MultiString& out);
  // The log as text, XML or HTML; "m_base is NULL." without an object.
  void lastErrorInto(void (ImplBase::*render)(MultiString&), MultiString& out);
  bool saveLastErrorTo(MultiString& path);

  ImplBase* m_impl;
  bool m_utf8;
  // Set through CallbackWrapperBase only; one counted reference while set.
  WeakRef* m_callbackRef = nullptr;
  std::int32_t m_callbackKind = 0;

 private:
  friend class PublicCall;
  std::int32_t m_ringIndex = 0;
  VxString* m_results[kResultCount] = {};
};

// The base of the public classes with 8-bit text. Members that check the
// object's tag do nothing and answer false, 0 or null on an object that is
// not (or no longer) a valid public object.
class WrapperBase : public ImplHandle {
 public:
  ~WrapperBase() override;

  bool get_Utf8() const { return m_utf8; }
  void put_Utf8(bool on);
  bool get_VerboseLogging() const;
  void put_VerboseLogging(bool on);
  bool get_LastMethodSuccess() const;
  void put_LastMethodSuccess(bool ok);
  void get_DebugLogFilePath(VxString& out);
  const char* debugLogFilePath();
  void put_DebugLogFilePath(const char* path);
  void get_Version(VxString& out);
  const char* version();
  void lastErrorTextInto(VxString& out);
  void lastErrorXmlInto(VxString& out);
  void lastErrorHtmlInto(VxString& out);
  const char* lastErrorText();
  const char* lastErrorXml();
  const char* lastErrorHtml();
  // The log as XML into the file.
  bool saveLastError(const char* path);
  // For public classes that take this object as an argument.
  ImplBase* getImplIfValid() const { return isValidWrapper() ? m_impl : nullptr; }
  void setBindingId(int code);
  void clearResultStrings();

  bool isValidWrapper() const { return m_tag == kWrapperBaseTag; }

 protected:
  // utf-8 as new objects start (see newObjectUtf8).
  explicit WrapperBase(ImplBase* impl) : ImplHandle(impl, newObjectUtf8()) {}

  // The index of the next result slot, 0 (nothing made) on an invalid object.
  int nextResultSlot() { return isValidWrapper() ? advanceRing() : 0; }
  // s's text in the object's form (utf-8 or ANSI), null for null.
  const char* returnText(VxString* s) const;
  // fill gets the emptied next result string; a fill that answers false
  // makes the result null.
  template <class Fill>
  const char* textResult(Fill&& fill);

 private:
  void lastErrorForm(void (ImplBase::*render)(MultiString&), VxString& out);
  const char* lastErrorFormText(void (WrapperBase::*into)(VxString&));

  std::uint32_t m_tag = kWrapperBaseTag;
};

// A WrapperBase with the weak reference to the application's callback
// object, from which every call builds its event router.
class CallbackWrapperBase : public WrapperBase {
 public:
  // Registers obj with this class's callback kind; null unregisters (the
  // kind stays).
  void put_CallbackObject(VxBaseProgress* obj);
  // Null when none is registered or it has been destroyed.
  VxBaseProgress* get_CallbackObject() const;
  WeakRef* getCallbackRef() const { return m_callbackRef; }
  std::int32_t getCallbackKind() const { return m_callbackKind; }
  // Takes over the caller's reference on ref; the reference already held
  // changes nothing, not even the kind.
  void setEventCallback(WeakRef* ref, std::int32_t kind);

 protected:
  CallbackWrapperBase(ImplBase* impl, std::int32_t classKind) : WrapperBase(impl), m_classKind(classKind) {}

 private:
  const std::int32_t m_classKind;
};

// The base of the UTF-16 forms of public classes: the same members on
// UTF-16 text, without tag or utf-8 flag.
class Utf16WrapperBase : public ImplHandle {
 public:
  bool get_VerboseLogging() const { return verboseLogging(); }
  void put_VerboseLogging(bool on) { setVerboseLogging(on); }
  bool get_LastMethodSuccess() const { return lastMethodSuccess(); }
  void put_LastMethodSuccess(bool ok) { setLastMethodSuccess(ok); }
  void get_DebugLogFilePath(VxString& out) { debugLogPathInto(*VxString::getImpl(out)); }
  const char16_t* debugLogFilePath();
  void put_DebugLogFilePath(const char16_t* path);
  void get_Version(VxString& out) { versionInto(*VxString::getImpl(out)); }
  const char16_t* version();
  void lastErrorTextInto(VxString& out) { lastErrorInto(&ImplBase::getLastErrorText, *VxString::getImpl(out)); }
  void lastErrorXmlInto(VxString& out) { lastErrorInto(&ImplBase::getLastErrorXml, *VxString::getImpl(out)); }
  void lastErrorHtmlInto(VxString& out) { lastErrorInto(&ImplBase::getLastErrorHtml, *VxString::getImpl(out)); }
  const char16_t* lastErrorText();
  const char16_t* lastErrorXml();
  const char16_t* lastErrorHtml();
  bool saveLastError(const char16_t* path);
  ImplBase* getImplIfValid() const { return m_impl; }
  void setBindingId(int code) { setBindingIdValue(code); }
  void clearResultStrings() { deleteResults(); }

 protected:
  explicit Utf16WrapperBase(ImplBase* impl) : ImplHandle(impl, true) {}

  // The UTF-16 form of the filled result string (null when it cannot be
  // built or fill answers false).
  template <class Fill>
  const char16_t* textResult(Fill&& fill);
};

// The base of the wide-character forms: the UTF-16 frame whose text
// results are never null for a text that cannot be converted (an empty text
// instead); a method that fails still answers null.
class WideWrapperBase : public Utf16WrapperBase {
 protected:
  explicit WideWrapperBase(ImplBase* impl) : Utf16WrapperBase(impl) {}

  template <class Fill>
  const char16_t* textResult(Fill&& fill);
};

// ---------------------------------------------------------------------------

template <class Impl, class Arg>
Impl* PublicCall::object(const Arg* arg) {
  ImplBase* base = arg ? arg->getImplIfValid() : nullptr;
  if (!base || !ImplBase::hasValidTag(base)) return nullptr;
  Impl* impl = dynamic_cast<Impl*>(base);
  if (!impl) return nullptr;
  impl->incRef();
  m_objects.push_back(impl);
  return impl;
}

template <class Impl>
Impl* ImplHandle::usableImpl() const {
  if (!m_impl || !ImplBase::hasValidTag(m_impl)) return nullptr;
  if constexpr (std::is_same_v<Impl, ImplBase>)
    return m_impl;
  else
    return dynamic_cast<Impl*>(m_impl);
}

template <class Impl, class Fn>
bool ImplHandle::callSync(Fn&& fn) {
  Impl* impl = usableImpl<Impl>();
  if (!impl) return false;
  impl->setLastMethodSuccess(false);
  PublicCall call(*this, *impl);
  const bool ok = fn(*impl, call);
  impl->setLastMethodSuccess(ok);
  return ok;
}

template <class Pub, class Impl, class Fn>
Pub* ImplHandle::callNew(Fn&& fn) {
  Impl* impl = usableImpl<Impl>();
  if (!impl) return nullptr;
  impl->setLastMethodSuccess(false);
  const bool utf8 = m_utf8;
  PublicCall call(*this, *impl);
  ImplBase* made = fn(*impl, call);
  if (!made) return nullptr;
  Pub* pub = Pub::createNew();
  if (!pub) {
    ImplBase::releaseChecked(made);
    return nullptr;
  }
  impl->setLastMethodSuccess(true);
  static_cast<ImplHandle*>(pub)->m_utf8 = utf8;
  pub->attachImpl(made);
  return pub;
}

template <class Impl, class Fn>
void ImplHandle::callSet(Fn&& fn) {
  callSync<Impl>([&](Impl& impl, PublicCall& call) {
    impl.setLastMethodSuccess(true);
    fn(impl, call);
    return true;
  });
}

template <class Impl, class Fn>
void ImplHandle::useImpl(Fn&& fn) {
  if (Impl* impl = usableImpl<Impl>()) {
    PublicCall call(*this, *impl);
    fn(*impl, call);
  }
}

template <class Impl, class R, class Fn>
R ImplHandle::useImpl(R failed, Fn&& fn) {
  Impl* impl = usableImpl<Impl>();
  if (!impl) return failed;
  PublicCall call(*this, *impl);
  return fn(*impl, call);
}

template <class Pack>
VxTask* ImplHandle::callAsync(const char* method, TaskFunction fn, Pack&& pack) {
  ImplBase* impl = usableImpl();
  if (!impl) return nullptr;
  TaskImpl* task = TaskImpl::create();
  if (!task) return nullptr;
  ProgressRouter* router = ProgressRouter::create(m_callbackRef, m_callbackKind);
  if (!router || !task->setEventRouter(router) || !pack(*task, m_utf8)) {
    if (!task->events().getInnerSink()) delete router;
    task->decRef();
    return nullptr;
  }
  task->setTaskFunction(impl, fn);
  {
    LockGuard lock(impl);
    impl->logSuccessInContext(method, true);
  }
  return handOutTask(task, m_utf8);
}

namespace wrapper_detail {
// Runs a fill that may answer nothing (always kept) or a bool.
template <class Fill>
bool runFill(Fill& fill, VxString& s) {
  if constexpr (std::is_void_v<std::invoke_result_t<Fill&, VxString&>>) {
    fill(s);
    return true;
  } else {
    return fill(s);
  }
}
}  // namespace wrapper_detail

template <class Fill>
const char* WrapperBase::textResult(Fill&& fill) {
  VxString* s = resultAt(nextResultSlot());
  if (!s) return nullptr;
  s->Clear();
  return wrapper_detail::runFill(fill, *s) ? returnText(s) : nullptr;
}

template <class Fill>
const char16_t* Utf16WrapperBase::textResult(Fill&& fill) {
  VxString* s = nextResult();
  if (!s) return nullptr;
  s->Clear();
  return wrapper_detail::runFill(fill, *s) ? s->GetUtf16() : nullptr;
}

template <class Fill>
const char16_t* WideWrapperBase::textResult(Fill&& fill) {
  VxString* s = nextResult();
  if (!s) return nullptr;
  s->Clear();
  return wrapper_detail::runFill(fill, *s) ? s->GetWide() : nullptr;
}
