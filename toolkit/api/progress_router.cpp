#include "toolkit/api/progress_router.h"

#include <new>

#include "toolkit/api/vx_base_progress.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/shared_object.h"

namespace {

bool isClassKind(int kind) { return kind >= 1 && kind <= 7; }

// UTF-16 text for the records of kind 9, never null.
class Utf16Text {
 public:
  explicit Utf16Text(const char* utf8) {
    m_text.setUtf8(utf8);
    m_units = m_text.ensureUtf16();
  }
  operator const char16_t*() const { return m_units ? m_units : u""; }

 private:
  MultiString m_text;
  const char16_t* m_units = nullptr;
};

void setFlag(bool* flag, int answer) {
  if (flag && answer) *flag = true;
}

void clearFlag(bool* flag) {
  if (flag) *flag = false;
}

}  // namespace

ProgressRouter::ProgressRouter(WeakRef* ref, int kind) : m_callbackRef(ref), m_kind(kind) {
  if (m_callbackRef) m_callbackRef->incRef();
}

ProgressRouter::~ProgressRouter() {
  if (m_callbackRef) m_callbackRef->decRef();
  m_callbackRef = nullptr;
  m_kind = 0;
}

ProgressRouter* ProgressRouter::create(WeakRef* ref, int kind) { return new (std::nothrow) ProgressRouter(ref, kind); }

// Every base event: the target locked, then the form of its kind.
template <class ToClass, class ToRecord, class ToRecordUtf16>
void ProgressRouter::route(ToClass&& toClass, ToRecord&& toRecord, ToRecordUtf16&& toRecordUtf16) {
  WeakRefLock target(m_callbackRef);
  if (!target.get()) return;
  if (isClassKind(m_kind))
    toClass(*static_cast<VxBaseProgress*>(target.get()));
  else if (m_kind == kFunctionCallbackKind)
    toRecord(*static_cast<const ProgressFunctions*>(target.get()));
  else if (m_kind == kFunctionCallbackUtf16Kind)
    toRecordUtf16(*static_cast<const ProgressFunctionsUtf16*>(target.get()));
}

void ProgressRouter::percentDone(std::uint32_t pct, bool* abort) {
  clearFlag(abort);
  const int p = static_cast<int>(pct);
  route([&](VxBaseProgress& cb) { cb.PercentDone(p, abort); },
        [&](const ProgressFunctions& r) {
          if (r.percentDoneUd)
            setFlag(abort, r.percentDoneUd(p, r.userData));
          else if (r.percentDone)
            setFlag(abort, r.percentDone(p));
        },
        [&](const ProgressFunctionsUtf16& r) {
          if (r.percentDone) setFlag(abort, r.percentDone(p));
        });
}

void ProgressRouter::abortCheck(bool* abort) {
  clearFlag(abort);
  route([&](VxBaseProgress& cb) { cb.AbortCheck(abort); },
        [&](const ProgressFunctions& r) {
          if (r.abortCheckUd)
            setFlag(abort, r.abortCheckUd(r.userData));
          else if (r.abortCheck)
            setFlag(abort, r.abortCheck());
        },
        [&](const ProgressFunctionsUtf16& r) {
          if (r.abortCheck) setFlag(abort, r.abortCheck());
        });
}

void ProgressRouter::progressInfo(const char* name, const char* value) {
  route([&](VxBaseProgress& cb) { cb.ProgressInfo(name, value); },
        [&](const ProgressFunctions& r) {
          if (r.progressInfoUd)
            r.progressInfoUd(name, value, r.userData);
          else if (r.progressInfo)
            r.progressInfo(name, value);
        },
        [&](const ProgressFunctionsUtf16& r) {
          if (r.progressInfo) r.progressInfo(Utf16Text(name), Utf16Text(value));
        });
}

void ProgressRouter::taskCompleted(ImplBase*) {}

void ProgressRouter::textEvent(const char* text) {
  route([&](VxBaseProgress& cb) { cb.TextEvent(text); },
        [&](const ProgressFunctions& r) {
          if (r.textEvent) r.textEvent(text);
        },
        [&](const ProgressFunctionsUtf16& r) {
          if (r.textEvent) r.textEvent(Utf16Text(text));
        });
}

void ProgressRouter::binaryEvent(const void* data, std::uint32_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  route([&](VxBaseProgress& cb) { cb.BinaryEvent(bytes, length); },
        [&](const ProgressFunctions& r) {
          if (r.binaryEvent) r.binaryEvent(bytes, length);
        },
        [&](const ProgressFunctionsUtf16& r) {
          if (r.binaryEvent) r.binaryEvent(bytes, length);
        });
}

// The zip events reach a zip callback object only. The kind is what the
// registering public object stores, whatever the object's class, so the
// class is checked too: a base callback registered with a zip object gets
// the base events and nothing else.
template <class Fn>
void ProgressRouter::toZipCallback(Fn&& fn) {
  if (m_kind != kZipCallbackKind) return;
  WeakRefLock target(m_callbackRef);
  if (!target.get()) return;
  if (auto* zip = dynamic_cast<VxZipProgress*>(static_cast<VxBaseProgress*>(target.get()))) fn(*zip);
}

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

void ProgressRouter::fileZipped(const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort) {
  clearFlag(abort);
  toZipCallback([&](VxZipProgress& cb) { cb.FileZipped(path, size, compressedSize, abort); });
}

void ProgressRouter::toBeUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                                  bool* skip) {
  clearFlag(skip);
  toZipCallback([&](VxZipProgress& cb) { cb.ToBeUnzipped(path, compressedSize, size, isDirectory, skip); });
}

void ProgressRouter::skippedForUnzip(const char* path, std::int64_t compressedSize, std::int64_t size,
                                     bool isDirectory) {
  toZipCallback([&](VxZipProgress& cb) { cb.SkippedForUnzip(path, compressedSize, size, isDirectory); });
}

void ProgressRouter::fileUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                                  bool* abort) {
  clearFlag(abort);
  toZipCallback([&](VxZipProgress& cb) { cb.FileUnzipped(path, compressedSize, size, isDirectory, abort); });
}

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
