/*
 * Delivers progress events to an application callback whose concrete form is known only by a kind
 * number. Base events go through route, which locks the weak reference, casts the target to a
 * function record or a callback class and lets a set of overloaded lambdas make the matching call.
 * Zip events go through toZipCallback, which accepts a single kind and class. Methods with an
 * output flag clear it before anything else, so a dropped event leaves it false. Texts for the
 * UTF-16 forms are converted on the way, and a finished task is wrapped in a temporary public
 * object.
 */
#include "toolkit/api/progress_router.h"

#include <new>
#include <type_traits>

#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/io/task.h"

namespace {

// The three class families use the same seven numbers, offset by ten: 4, 14 and 24 are the same
// position in the narrow, wide and UTF-16 family. The ranges do not overlap, so a kind belongs to
// one family at most.
bool isClassKind(int kind) { return kind >= 1 && kind <= 7; }
bool isWideClassKind(int kind) { return kind >= 11 && kind <= 17; }
bool isUtf16ClassKind(int kind) { return kind >= 21 && kind <= 27; }

// UTF-16 text for the UTF-16 families: never null for the wide classes and
// the records of kind 9; null for a text that cannot be converted for the
// UTF-16 classes.
class Utf16Text {
 public:
  // The converted text is kept in m_text for the life of this object. When used as a temporary in
  // a call's argument list it lives until that call returns, so the callback must copy a text it
  // wants to keep.
  Utf16Text(const char* utf8, bool nullable) : m_nullable(nullable) {
    m_text.setUtf8(utf8);
    m_units = m_text.ensureUtf16();
  }
  explicit Utf16Text(const char* utf8) : Utf16Text(utf8, false) {}
  // A missing conversion becomes an empty string unless the object was made nullable; then the
  // null goes through to the callback.
  operator const char16_t*() const { return m_units || m_nullable ? m_units : u""; }

 private:
  MultiString m_text;
  const char16_t* m_units = nullptr;
  bool m_nullable;
};

// True for the VxTaskUtf16 family alone; the VxTaskW family gets an empty string instead of null.
template <class Task>
constexpr bool kNullableText = std::is_same_v<Task, VxTaskUtf16>;

// Joins several lambdas into one callable whose overload is picked by the argument's static type.
// In the events below the generic lambda serves both Utf16ProgressBase families, so a new target
// type passed to visit needs a matching lambda in each of them.
template <class... Fn>
struct Overloaded : Fn... {
  using Fn::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be written out.
template <class... Fn>
Overloaded(Fn...) -> Overloaded<Fn...>;

// Raises the flag only: an answer of 0 leaves the false that clearFlag stored. A null flag is
// allowed, since a caller may not want the answer.
void setFlag(bool* flag, int answer) {
  if (flag && answer) *flag = true;
}

void clearFlag(bool* flag) {
  if (flag) *flag = false;
}

// A public task object of the family over the finished task, for the
// length of the callback only; it holds a reference of its own.
template <class Task, class Fn>
void withTaskObject(TaskImpl& task, Fn&& fn) {
  task.incRef();
  // pub lives in this stack frame, so its address must not be used after fn returns.
  Task pub(&task);
  fn(&pub);
}

}  // namespace

// The router's own reference keeps the WeakRef usable even when the object that registered the
// callback drops its reference first. The destructor gives it back.
ProgressRouter::ProgressRouter(WeakRef* ref, int kind) : m_callbackRef(ref), m_kind(kind) {
  if (m_callbackRef) m_callbackRef->incRef();
}

ProgressRouter::~ProgressRouter() {
  if (m_callbackRef) m_callbackRef->decRef();
  m_callbackRef = nullptr;
  m_kind = 0;
}

ProgressRouter* ProgressRouter::create(WeakRef* ref, int kind) { return new (std::nothrow) ProgressRouter(ref, kind); }

// Every base event: the target locked, then visited in the form of its
// kind. Callback objects make their weak references over their
// PublicObjectBase, so a class of another family than the kind says is
// recognised and its events dropped.
template <class Visit>
void ProgressRouter::route(Visit&& visit) {
  // The lock is held until visit has returned, so it covers the whole application callback and not
  // just the lookup of the target.
  WeakRefLock target(m_callbackRef);
  void* t = target.get();
  if (!t) return;
  // The two record kinds are tested first because their target is a plain struct of function
  // pointers. Treating it as a PublicObjectBase and applying dynamic_cast to it would be
  // undefined.
  if (m_kind == kFunctionCallbackKind) {
    visit(*static_cast<const ProgressFunctions*>(t));
  } else if (m_kind == kFunctionCallbackUtf16Kind) {
    visit(*static_cast<const ProgressFunctionsUtf16*>(t));
  } else {
    // The void pointer has to be cast back to the type it was made from; only then can
    // dynamic_cast find the callback class. A direct cast to VxBaseProgress could give a wrong
    // address.
    auto* object = static_cast<PublicObjectBase*>(t);
    if (isClassKind(m_kind)) {
      if (auto* cb = dynamic_cast<VxBaseProgress*>(object)) visit(*cb);
    } else if (isWideClassKind(m_kind)) {
      if (auto* cb = dynamic_cast<Utf16ProgressBase<VxTaskW>*>(object)) visit(*cb);
    } else if (isUtf16ClassKind(m_kind)) {
      if (auto* cb = dynamic_cast<Utf16ProgressBase<VxTaskUtf16>*>(object)) visit(*cb);
    }
  }
}

// Callback objects write the abort flag themselves, while the plain functions return an int that
// setFlag turns into the flag.
void ProgressRouter::percentDone(std::uint32_t pct, bool* abort) {
  clearFlag(abort);
  const int p = static_cast<int>(pct);
  route(Overloaded{[&](VxBaseProgress& cb) { cb.PercentDone(p, abort); },
                   [&](const ProgressFunctions& r) {
                     // The form with user data wins when both functions are set, so an event is
                     // never reported twice. A record with neither drops it.
                     if (r.percentDoneUd)
                       setFlag(abort, r.percentDoneUd(p, r.userData));
                     else if (r.percentDone)
                       setFlag(abort, r.percentDone(p));
                   },
                   [&](const ProgressFunctionsUtf16& r) {
                     if (r.percentDone) setFlag(abort, r.percentDone(p));
                   },
                   [&]<class Task>(Utf16ProgressBase<Task>& cb) { cb.PercentDone(p, abort); }});
}

// Works like percentDone without a value: the flag is false unless the callback asks to abort.
void ProgressRouter::abortCheck(bool* abort) {
  clearFlag(abort);
  route(Overloaded{[&](VxBaseProgress& cb) { cb.AbortCheck(abort); },
                   [&](const ProgressFunctions& r) {
                     if (r.abortCheckUd)
                       setFlag(abort, r.abortCheckUd(r.userData));
                     else if (r.abortCheck)
                       setFlag(abort, r.abortCheck());
                   },
                   [&](const ProgressFunctionsUtf16& r) {
                     if (r.abortCheck) setFlag(abort, r.abortCheck());
                   },
                   [&]<class Task>(Utf16ProgressBase<Task>& cb) { cb.AbortCheck(abort); }});
}

void ProgressRouter::progressInfo(const char* name, const char* value) {
  route(Overloaded{[&](VxBaseProgress& cb) { cb.ProgressInfo(name, value); },
                   [&](const ProgressFunctions& r) {
                     if (r.progressInfoUd)
                       r.progressInfoUd(name, value, r.userData);
                     else if (r.progressInfo)
                       r.progressInfo(name, value);
                   },
                   [&](const ProgressFunctionsUtf16& r) {
                     // Both temporaries last until progressInfo returns, so the two pointers are
                     // valid together during the call.
                     if (r.progressInfo) r.progressInfo(Utf16Text(name), Utf16Text(value));
                   },
                   [&]<class Task>(Utf16ProgressBase<Task>& cb) {
                     cb.ProgressInfo(Utf16Text(name, kNullableText<Task>), Utf16Text(value, kNullableText<Task>));
                   }});
}

void ProgressRouter::taskCompleted(ImplBase* task) {
  // The tag is checked before dynamic_cast, which must not be applied to a dead object. A null,
  // dead or non-task argument ends the event here.
  auto* t = task && ImplBase::hasValidTag(task) ? dynamic_cast<TaskImpl*>(task) : nullptr;
  if (!t) return;
  route(Overloaded{[&](VxBaseProgress& cb) { withTaskObject<VxTask>(*t, [&](VxTask* pub) { cb.TaskCompleted(pub); }); },
                   [&](const ProgressFunctions& r) {
                     if (r.taskCompletedUd)
                       withTaskObject<VxTask>(*t, [&](VxTask* pub) { r.taskCompletedUd(pub, r.userData); });
                     else if (r.taskCompleted)
                       withTaskObject<VxTask>(*t, [&](VxTask* pub) { r.taskCompleted(pub); });
                   },
                   [&](const ProgressFunctionsUtf16& r) {
                     // The UTF-16 record takes the narrow VxTask as well; only the callback
                     // classes have task types of their own.
                     if (r.taskCompleted) withTaskObject<VxTask>(*t, [&](VxTask* pub) { r.taskCompleted(pub); });
                   },
                   [&]<class Task>(Utf16ProgressBase<Task>& cb) {
                     withTaskObject<Task>(*t, [&](Task* pub) { cb.TaskCompleted(pub); });
                   }});
}

void ProgressRouter::textEvent(const char* text) {
  route(Overloaded{[&](VxBaseProgress& cb) { cb.TextEvent(text); },
                   [&](const ProgressFunctions& r) {
                     // Text and binary events are sent through the form without user data.
                     if (r.textEvent) r.textEvent(text);
                   },
                   [&](const ProgressFunctionsUtf16& r) {
                     if (r.textEvent) r.textEvent(Utf16Text(text));
                   },
                   [&]<class Task>(Utf16ProgressBase<Task>& cb) { cb.TextEvent(Utf16Text(text, kNullableText<Task>)); }});
}

void ProgressRouter::binaryEvent(const void* data, std::uint32_t length) {
  // Binary data passes unconverted to every form, and length counts bytes.
  const auto* bytes = static_cast<const unsigned char*>(data);
  route(Overloaded{[&](VxBaseProgress& cb) { cb.BinaryEvent(bytes, length); },
                   [&](const ProgressFunctions& r) {
                     if (r.binaryEvent) r.binaryEvent(bytes, length);
                   },
                   [&](const ProgressFunctionsUtf16& r) {
                     if (r.binaryEvent) r.binaryEvent(bytes, length);
                   },
                   [&]<class Task>(Utf16ProgressBase<Task>& cb) { cb.BinaryEvent(bytes, length); }});
}

// The zip events reach a zip callback object only. The kind is what the
// registering public object stores, whatever the object's class, so the
// class is checked too: a base callback registered with a zip object gets
// the base events and nothing else.
template <class Fn>
void ProgressRouter::toZipCallback(Fn&& fn) {
  // Tested before the weak reference is locked, so other kinds pay nothing for the zip events.
  if (m_kind != kZipCallbackKind) return;
  WeakRefLock target(m_callbackRef);
  if (!target.get()) return;
  // A failed cast gives null and drops the event, and the target stays locked while fn runs.
  if (auto* zip = dynamic_cast<VxZipProgress*>(static_cast<PublicObjectBase*>(target.get()))) fn(*zip);
}

// With no zip callback the flag stays false, which means the file is not excluded.
void ProgressRouter::toBeAdded(const char* path, std::int64_t size, bool* exclude) {
  clearFlag(exclude);
  toZipCallback([&](VxZipProgress& cb) { cb.ToBeAdded(path, size, exclude); });
}

void ProgressRouter::dirToBeAdded(const char* path, bool* exclude) {
  clearFlag(exclude);
  toZipCallback([&](VxZipProgress& cb) { cb.DirToBeAdded(path, exclude); });
}

void ProgressRouter::fileAdded(const char* path, std::int64_t size, bool* abort) {
  clearFlag(abort);
  toZipCallback([&](VxZipProgress& cb) { cb.FileAdded(path, size, abort); });
}

void ProgressRouter::toBeZipped(const char* path, std::int64_t size, bool* skip) {
  clearFlag(skip);
  toZipCallback([&](VxZipProgress& cb) { cb.ToBeZipped(path, size, skip); });
}

// Here the full size comes before the compressed size; the unzip events take them the other way
// round. Both are 64-bit integers, so the compiler does not notice a swap.
void ProgressRouter::fileZipped(const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort) {
  clearFlag(abort);
  toZipCallback([&](VxZipProgress& cb) { cb.FileZipped(path, size, compressedSize, abort); });
}

// The compressed size comes first, then the full size, in the same order as in skippedForUnzip and
// fileUnzipped.
void ProgressRouter::toBeUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                                  bool* skip) {
  clearFlag(skip);
  toZipCallback([&](VxZipProgress& cb) { cb.ToBeUnzipped(path, compressedSize, size, isDirectory, skip); });
}

// A notice only: there is no flag, so the callback cannot change the outcome.
void ProgressRouter::skippedForUnzip(const char* path, std::int64_t compressedSize, std::int64_t size,
                                     bool isDirectory) {
  toZipCallback([&](VxZipProgress& cb) { cb.SkippedForUnzip(path, compressedSize, size, isDirectory); });
}

void ProgressRouter::fileUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                                  bool* abort) {
  clearFlag(abort);
  toZipCallback([&](VxZipProgress& cb) { cb.FileUnzipped(path, compressedSize, size, isDirectory, abort); });
}

// The begin and end events carry no data and are not paired here; their order is the order in
// which the sink is called.
void ProgressRouter::addFilesBegin() {
  toZipCallback([](VxZipProgress& cb) { cb.AddFilesBegin(); });
}
void ProgressRouter::addFilesEnd() {
  toZipCallback([](VxZipProgress& cb) { cb.AddFilesEnd(); });
}
void ProgressRouter::writeZipBegin() {
  toZipCallback([](VxZipProgress& cb) { cb.WriteZipBegin(); });
}
void ProgressRouter::writeZipEnd() {
  toZipCallback([](VxZipProgress& cb) { cb.WriteZipEnd(); });
}
void ProgressRouter::unzipBegin() {
  toZipCallback([](VxZipProgress& cb) { cb.UnzipBegin(); });
}
void ProgressRouter::unzipEnd() {
  toZipCallback([](VxZipProgress& cb) { cb.UnzipEnd(); });
}
