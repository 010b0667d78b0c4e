#include "toolkit/api/wrapper_base.h"

#include <new>

#include "toolkit/api/vx_base_progress.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/shared_object.h"

namespace {
constexpr const char* kNotValidObject = "Not a valid Vexmoor object.";
constexpr const char* kNoBase = "m_base is NULL.";
}  // namespace

// PublicCall -----------------------------------------------------------------

PublicCall::PublicCall(const ImplHandle& self, ImplBase& impl)
    : m_impl(impl), m_router(self.m_callbackRef, self.m_callbackKind), m_utf8(self.m_utf8) {
  m_impl.incRef();
}

PublicCall::~PublicCall() {
  for (ImplBase* object : m_objects) ImplBase::releaseChecked(object);
  ImplBase::releaseChecked(&m_impl);
}

MultiString& PublicCall::text(const char* s) {
  MultiString& arg = m_texts.emplace_back();
  arg.setString(s, m_utf8);
  return arg;
}

MultiString& PublicCall::text(const char16_t* s) {
  MultiString& arg = m_texts.emplace_back();
  arg.setUtf16(s);
  return arg;
}

// ImplHandle -----------------------------------------------------------------

ImplHandle::~ImplHandle() {
  deleteResults();
  if (m_callbackRef) m_callbackRef->decRef();
  m_callbackRef = nullptr;
  ImplBase* impl = m_impl;
  m_impl = nullptr;
  if (impl) ImplBase::releaseChecked(impl);
}

void ImplHandle::attachImpl(ImplBase* impl) {
  if (!impl || impl == m_impl) return;
  if (m_impl) ImplBase::releaseChecked(m_impl);
  m_impl = impl;
}

VxTask* ImplHandle::asyncUnavailable(const char* method) {
  callUnavailable(method, "Asynchronous methods are not available yet.");
  return nullptr;
}

bool ImplHandle::callUnavailable(const char* method, const char* reason) {
  ImplBase* impl = usableImpl();
  if (!impl) return false;
  LockGuard lock(impl);
  impl->setLastMethodSuccess(false);
  impl->logErrorInContext(method, reason);
  return false;
}

int ImplHandle::advanceRing() {
  m_ringIndex = m_ringIndex >= kResultCount - 1 ? 0 : m_ringIndex + 1;
  if (!m_results[m_ringIndex]) m_results[m_ringIndex] = VxString::CreateNew();
  return m_ringIndex;
}

void ImplHandle::deleteResults() {
  for (VxString*& s : m_results) {
    delete s;
    s = nullptr;
  }
  m_ringIndex = 0;
}

bool ImplHandle::verboseLogging() const { return m_impl && m_impl->getVerboseLogging(); }

void ImplHandle::setVerboseLogging(bool on) {
  if (m_impl) m_impl->setVerboseLogging(on);
}

bool ImplHandle::lastMethodSuccess() const { return m_impl && m_impl->getLastMethodSuccess(); }

void ImplHandle::setLastMethodSuccess(bool ok) {
  if (m_impl) m_impl->setLastMethodSuccess(ok);
}

void ImplHandle::debugLogPathInto(MultiString& out) {
  if (m_impl)
    m_impl->getDebugLogPath(out);
  else
    out.clear();
}

void ImplHandle::setDebugLogPath(MultiString& path) {
  if (m_impl) m_impl->setDebugLogPath(path);
}

void ImplHandle::versionInto(MultiString& out) {
  if (m_impl)
    m_impl->getVersion(out);
  else
    out.clear();
}

void ImplHandle::lastErrorInto(void (ImplBase::*render)(MultiString&), MultiString& out) {
  if (!m_impl) {
    out.appendUtf8(kNoBase);
    return;
  }
  out.clear();
  (m_impl->*render)(out);
}

bool ImplHandle::saveLastErrorTo(MultiString& path) { return m_impl && m_impl->saveLastError(path); }

// WrapperBase ----------------------------------------------------------------

WrapperBase::~WrapperBase() { m_tag = 0; }

void WrapperBase::put_Utf8(bool on) {
  if (isValidWrapper()) m_utf8 = on;
}

bool WrapperBase::get_VerboseLogging() const { return isValidWrapper() && verboseLogging(); }

void WrapperBase::put_VerboseLogging(bool on) {
  if (isValidWrapper()) setVerboseLogging(on);
}

bool WrapperBase::get_LastMethodSuccess() const { return isValidWrapper() && lastMethodSuccess(); }

void WrapperBase::put_LastMethodSuccess(bool ok) {
  if (isValidWrapper()) setLastMethodSuccess(ok);
}

void WrapperBase::get_DebugLogFilePath(VxString& out) {
  if (isValidWrapper()) debugLogPathInto(*VxString::getImpl(out));
}

const char* WrapperBase::debugLogFilePath() {
  return textResult([&](VxString& out) { get_DebugLogFilePath(out); });
}

void WrapperBase::put_DebugLogFilePath(const char* path) {
  if (!isValidWrapper()) return;
  MultiString p;
  p.setString(path, m_utf8);
  setDebugLogPath(p);
}

void WrapperBase::get_Version(VxString& out) {
  MultiString& text = *VxString::getImpl(out);
  if (isValidWrapper())
    versionInto(text);
  else
    text.setUtf8(kNotValidObject);
}

const char* WrapperBase::version() {
  return textResult([&](VxString& out) { get_Version(out); });
}

void WrapperBase::lastErrorForm(void (ImplBase::*render)(MultiString&), VxString& out) {
  MultiString& text = *VxString::getImpl(out);
  if (!isValidWrapper()) {
    text.setUtf8(kNotValidObject);
    return;
  }
  lastErrorInto(render, text);
}

void WrapperBase::lastErrorTextInto(VxString& out) { lastErrorForm(&ImplBase::getLastErrorText, out); }
void WrapperBase::lastErrorXmlInto(VxString& out) { lastErrorForm(&ImplBase::getLastErrorXml, out); }
void WrapperBase::lastErrorHtmlInto(VxString& out) { lastErrorForm(&ImplBase::getLastErrorHtml, out); }

const char* WrapperBase::lastErrorFormText(void (WrapperBase::*into)(VxString&)) {
  if (!isValidWrapper()) return kNotValidObject;
  return textResult([&](VxString& out) { (this->*into)(out); });
}

const char* WrapperBase::lastErrorText() { return lastErrorFormText(&WrapperBase::lastErrorTextInto); }
const char* WrapperBase::lastErrorXml() { return lastErrorFormText(&WrapperBase::lastErrorXmlInto); }
const char* WrapperBase::lastErrorHtml() { return lastErrorFormText(&WrapperBase::lastErrorHtmlInto); }

bool WrapperBase::saveLastError(const char* path) {
  if (!isValidWrapper()) return false;
  MultiString p;
  p.setString(path, m_utf8);
  return saveLastErrorTo(p);
}

void WrapperBase::setBindingId(int code) {
  if (isValidWrapper()) setBindingIdValue(code);
}

void WrapperBase::clearResultStrings() {
  if (isValidWrapper()) deleteResults();
}

const char* WrapperBase::returnText(VxString* s) const {
  if (!s) return nullptr;
  return m_utf8 ? s->GetUtf8() : s->GetAnsi();
}

// CallbackWrapperBase --------------------------------------------------------

void CallbackWrapperBase::put_CallbackObject(VxBaseProgress* obj) {
  WeakRef* ref = obj ? obj->weakRef() : nullptr;
  if (ref == m_callbackRef) return;
  if (m_callbackRef) m_callbackRef->decRef();
  m_callbackRef = nullptr;
  if (!ref) return;
  ref->incRef();
  m_callbackRef = ref;
  m_callbackKind = m_classKind;
}

VxBaseProgress* CallbackWrapperBase::get_CallbackObject() const {
  WeakRefLock target(m_callbackRef);
  return dynamic_cast<VxBaseProgress*>(static_cast<PublicObjectBase*>(target.get()));
}

void CallbackWrapperBase::setEventCallback(WeakRef* ref, std::int32_t kind) {
  if (ref == m_callbackRef) return;
  if (m_callbackRef) m_callbackRef->decRef();
  m_callbackRef = ref;
  m_callbackKind = kind;
}

// Utf16WrapperBase -----------------------------------------------------------

const char16_t* Utf16WrapperBase::debugLogFilePath() {
  return textResult([&](VxString& out) { get_DebugLogFilePath(out); });
}

void Utf16WrapperBase::put_DebugLogFilePath(const char16_t* path) {
  MultiString p;
  p.setUtf16(path);
  setDebugLogPath(p);
}

const char16_t* Utf16WrapperBase::version() {
  return textResult([&](VxString& out) { get_Version(out); });
}

const char16_t* Utf16WrapperBase::lastErrorText() {
  return textResult([&](VxString& out) { lastErrorTextInto(out); });
}

const char16_t* Utf16WrapperBase::lastErrorXml() {
  return textResult([&](VxString& out) { lastErrorXmlInto(out); });
}

const char16_t* Utf16WrapperBase::lastErrorHtml() {
  return textResult([&](VxString& out) { lastErrorHtmlInto(out); });
}

bool Utf16WrapperBase::saveLastError(const char16_t* path) {
  MultiString p;
  p.setUtf16(path);
  return saveLastErrorTo(p);
}
