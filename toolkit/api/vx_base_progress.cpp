/*
 * Gives callback objects their do-nothing behaviour, so an application overrides just the events
 * it wants. Each object makes a weak reference to itself on construction and gives it up on
 * destruction. An event with an output flag arrives at its pointer form, which passes the question
 * to the returning form; the answer false lets the operation go on. The UTF-16 template has the
 * pointer forms alone.
 */
#include "toolkit/api/vx_base_progress.h"

#include "toolkit/core/shared_object.h"

namespace {
// Cuts the toolkit off the object: waits for an event running under the
// reference's lock, then drops it.
void releaseSelfRef(WeakRef*& ref) {
  // Null when the reference could not be made, so there is nothing to cut off.
  if (!ref) return;
  // The target is cleared before the count is dropped: another holder may keep the reference alive
  // longer than this object and must then find null in it, not a dangling pointer.
  ref->set(nullptr);
  ref->decRef();
  ref = nullptr;
}
}  // namespace

// The weak reference's target is the PublicObjectBase, from which the
// router finds the family of the class.
VxBaseProgress::VxBaseProgress() : m_weakRef(WeakRef::create(static_cast<PublicObjectBase*>(this))) {}
VxBaseProgress::~VxBaseProgress() { releaseSelfRef(m_weakRef); }

bool VxBaseProgress::AbortCheck() { return false; }
void VxBaseProgress::AbortCheck(bool* abort) {
  // The inner call is virtual, so an override of the returning form is reached from here. With a
  // null pointer the returning form is not asked.
  if (abort) *abort = AbortCheck();
}
bool VxBaseProgress::PercentDone(int) { return false; }
void VxBaseProgress::PercentDone(int pct, bool* abort) {
  if (abort) *abort = PercentDone(pct);
}
void VxBaseProgress::ProgressInfo(const char*, const char*) {}
void VxBaseProgress::TaskCompleted(VxTask*) {}
void VxBaseProgress::TextEvent(const char*) {}
void VxBaseProgress::BinaryEvent(const unsigned char*, unsigned int) {}

bool VxZipProgress::ToBeAdded(const char*, std::int64_t) { return false; }
void VxZipProgress::ToBeAdded(const char* path, std::int64_t size, bool* exclude) {
  if (exclude) *exclude = ToBeAdded(path, size);
}
bool VxZipProgress::DirToBeAdded(const char*) { return false; }
void VxZipProgress::DirToBeAdded(const char* path, bool* exclude) {
  if (exclude) *exclude = DirToBeAdded(path);
}
bool VxZipProgress::FileAdded(const char*, std::int64_t) { return false; }
void VxZipProgress::FileAdded(const char* path, std::int64_t size, bool* abort) {
  if (abort) *abort = FileAdded(path, size);
}
bool VxZipProgress::ToBeZipped(const char*, std::int64_t) { return false; }
void VxZipProgress::ToBeZipped(const char* path, std::int64_t size, bool* skip) {
  if (skip) *skip = ToBeZipped(path, size);
}
bool VxZipProgress::FileZipped(const char*, std::int64_t, std::int64_t) { return false; }
void VxZipProgress::FileZipped(const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort) {
  if (abort) *abort = FileZipped(path, size, compressedSize);
}
// Mind the order of the two sizes: the unzip events take the compressed size first, FileZipped
// takes it last. Both are 64-bit integers, so a swap compiles silently.
bool VxZipProgress::ToBeUnzipped(const char*, std::int64_t, std::int64_t, bool) { return false; }
void VxZipProgress::ToBeUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                                 bool* skip) {
  if (skip) *skip = ToBeUnzipped(path, compressedSize, size, isDirectory);
}
bool VxZipProgress::FileUnzipped(const char*, std::int64_t, std::int64_t, bool) { return false; }
void VxZipProgress::FileUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                                 bool* abort) {
  if (abort) *abort = FileUnzipped(path, compressedSize, size, isDirectory);
}
void VxZipProgress::SkippedForUnzip(const char*, std::int64_t, std::int64_t, bool) {}
void VxZipProgress::AddFilesBegin() {}
void VxZipProgress::AddFilesEnd() {}
void VxZipProgress::WriteZipBegin() {}
void VxZipProgress::WriteZipEnd() {}
void VxZipProgress::UnzipBegin() {}
void VxZipProgress::UnzipEnd() {}

template <class Task>
Utf16ProgressBase<Task>::Utf16ProgressBase() : m_weakRef(WeakRef::create(static_cast<PublicObjectBase*>(this))) {}
template <class Task>
Utf16ProgressBase<Task>::~Utf16ProgressBase() {
  releaseSelfRef(m_weakRef);
}
// Leaves the flag as the caller set it, so the caller must give it a value before the call.
template <class Task>
void Utf16ProgressBase<Task>::AbortCheck(bool*) {}
template <class Task>
void Utf16ProgressBase<Task>::PercentDone(int, bool*) {}
template <class Task>
void Utf16ProgressBase<Task>::ProgressInfo(const char16_t*, const char16_t*) {}
template <class Task>
void Utf16ProgressBase<Task>::TaskCompleted(Task*) {}
template <class Task>
void Utf16ProgressBase<Task>::TextEvent(const char16_t*) {}
template <class Task>
void Utf16ProgressBase<Task>::BinaryEvent(const unsigned char*, unsigned int) {}

// The member bodies are visible in this source alone and the header declares these instances
// extern, so another Task type needs a line in both places or it will not link.
template class Utf16ProgressBase<VxTaskW>;
template class Utf16ProgressBase<VxTaskUtf16>;
