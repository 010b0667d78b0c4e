#pragma once
// The application's callback objects. An application derives from
// VxBaseProgress (or from a component's callback class, such as
// VxZipProgress) and registers the object with a public object; the toolkit
// reaches it only through the weak reference the object makes for itself
// and clears when it dies, so it may be deleted at any time, even during a
// call: later events are then dropped.
//
// Events run on the thread of the operation with the weak reference's lock
// held. Override either form of AbortCheck and PercentDone: the toolkit
// calls the pointer forms, whose defaults ask the returning forms.
#include <cstdint>

#include "toolkit/api/public_object_base.h"

class VxTask;
class VxTaskUtf16;
class VxTaskW;
class WeakRef;

// Callback kinds, stored by the public object that registers a callback.
// Kinds 1 to 7 are callback classes with 8-bit text (1 the base, the last
// digit the component: 4 zip); 8 and 9 function-pointer records; 11 to 17
// the wide-character callback classes and 21 to 27 the UTF-16 ones, in the
// same component order.
inline constexpr int kBaseCallbackKind = 1;
inline constexpr int kZipCallbackKind = 4;
inline constexpr int kFunctionCallbackKind = 8;
inline constexpr int kFunctionCallbackUtf16Kind = 9;
inline constexpr int kWideBaseCallbackKind = 11;
inline constexpr int kUtf16BaseCallbackKind = 21;

class VxBaseProgress : public PublicObjectBase {
 public:
  VxBaseProgress();
  VxBaseProgress(const VxBaseProgress&) = delete;
  VxBaseProgress& operator=(const VxBaseProgress&) = delete;
  // Waits for an event running on another thread, then cuts the toolkit off.
  ~VxBaseProgress() override;

  virtual bool AbortCheck();
  virtual void AbortCheck(bool* abort);
  virtual bool PercentDone(int pct);
  virtual void PercentDone(int pct, bool* abort);
  virtual void ProgressInfo(const char* name, const char* value);
  // The task object is valid only during the call.
  virtual void TaskCompleted(VxTask* task);
  virtual void TextEvent(const char* text);
  virtual void BinaryEvent(const unsigned char* data, unsigned int length);

  // Null when it could not be made: the object then cannot be registered.
  WeakRef* weakRef() const { return m_weakRef; }

 private:
  WeakRef* m_weakRef;
};

// The zip component's callback class (kind 4): the base events and the
// per-file and phase events of adding, writing and unzipping. Each event
// with an output flag has a pointer form, which the toolkit calls, and a
// returning form that its default asks.
class VxZipProgress : public VxBaseProgress {
 public:
  VxZipProgress() = default;

  // true: leave the file out.
  virtual bool ToBeAdded(const char* path, std::int64_t size);
  virtual void ToBeAdded(const char* path, std::int64_t size, bool* exclude);
  virtual bool DirToBeAdded(const char* path);
  virtual void DirToBeAdded(const char* path, bool* exclude);
  // true: abort.
  virtual bool FileAdded(const char* path, std::int64_t size);
  virtual void FileAdded(const char* path, std::int64_t size, bool* abort);
  // true: skip the file.
  virtual bool ToBeZipped(const char* path, std::int64_t size);
  virtual void ToBeZipped(const char* path, std::int64_t size, bool* skip);
  // true: abort.
  virtual bool FileZipped(const char* path, std::int64_t size, std::int64_t compressedSize);
  virtual void FileZipped(const char* path, std::int64_t size, std::int64_t compressedSize, bool* abort);
  // true: skip the entry.
  virtual bool ToBeUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory);
  virtual void ToBeUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                            bool* skip);
  // true: abort.
  virtual bool FileUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory);
  virtual void FileUnzipped(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory,
                            bool* abort);
  virtual void SkippedForUnzip(const char* path, std::int64_t compressedSize, std::int64_t size, bool isDirectory);
  virtual void AddFilesBegin();
  virtual void AddFilesEnd();
  virtual void WriteZipBegin();
  virtual void WriteZipEnd();
  virtual void UnzipBegin();
  virtual void UnzipEnd();
};

// The function-pointer callback record of kind 8: a null pointer skips its
// event; a non-zero answer of the abort check or percent done aborts. The
// forms with user data are preferred when set; text is utf-8.
struct ProgressFunctions {
  void* reserved;
  int (*abortCheck)();
  int (*percentDone)(int pct);
  void (*progressInfo)(const char* name, const char* value);
  void (*taskCompleted)(VxTask* task);
  void (*textEvent)(const char* text);
  void (*binaryEvent)(const unsigned char* data, unsigned int length);
  void* userData;
  int (*abortCheckUd)(void* userData);
  int (*percentDoneUd)(int pct, void* userData);
  void (*progressInfoUd)(const char* name, const char* value, void* userData);
  void (*taskCompletedUd)(VxTask* task, void* userData);
};

// The record of kind 9: the same first fields with UTF-16 text.
struct ProgressFunctionsUtf16 {
  void* reserved;
  int (*abortCheck)();
  int (*percentDone)(int pct);
  void (*progressInfo)(const char16_t* name, const char16_t* value);
  void (*taskCompleted)(VxTask* task);
  void (*textEvent)(const char16_t* text);
  void (*binaryEvent)(const unsigned char* data, unsigned int length);
};

// The base events on UTF-16 text, for the wide-character callback classes
// (kinds 11 to 17, task object VxTaskW) and the UTF-16 ones (kinds 21 to
// 27, VxTaskUtf16). A wide class's texts are never null; a UTF-16 class
// gets null for a text that could not be converted.
template <class Task>
class Utf16ProgressBase : public PublicObjectBase {
 public:
  Utf16ProgressBase();
  Utf16ProgressBase(const Utf16ProgressBase&) = delete;
  Utf16ProgressBase& operator=(const Utf16ProgressBase&) = delete;
  ~Utf16ProgressBase() override;

  virtual void AbortCheck(bool* abort);
  virtual void PercentDone(int pct, bool* abort);
  virtual void ProgressInfo(const char16_t* name, const char16_t* value);
  // The task object is valid only during the call.
  virtual void TaskCompleted(Task* task);
  virtual void TextEvent(const char16_t* text);
  virtual void BinaryEvent(const unsigned char* data, unsigned int length);

  WeakRef* weakRef() const { return m_weakRef; }

 private:
  WeakRef* m_weakRef;
};

class VxBaseProgressW : public Utf16ProgressBase<VxTaskW> {};
class VxBaseProgressUtf16 : public Utf16ProgressBase<VxTaskUtf16> {};

extern template class Utf16ProgressBase<VxTaskW>;
extern template class Utf16ProgressBase<VxTaskUtf16>;
