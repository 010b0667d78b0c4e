/*
 * Holds what the component objects have in common: a tag that marks a live object, a log that is
 * started afresh for a method call, and a few settings beside it. Text settings and log rendering
 * run under the object's lock, while the integer settings and the abort flag are tag-checked but
 * not locked. enterMethod clears the log and opens a context that its caller must leave again. The
 * static helpers test a pointer's tag before they drop a reference on it or accept it as an
 * argument.
 */
#include "toolkit/core/impl_base.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"

namespace {

constexpr const char* kLanguageText = "C/C++ (native)";

std::string makeBuildDate() {
  // __DATE__ is "Mmm dd yyyy" with a blank in place of a leading zero.
  const std::string raw = __DATE__;
  std::string out = raw.substr(0, 3);
  const std::string day = raw.substr(4, 2);
  out += ' ';
  // A day of " 5" loses its blank and adds "5", while "15" is added whole, so one space stands on
  // either side of the day.
  out += day[0] == ' ' ? day.substr(1) : day;
  out += ' ';
  out += raw.substr(7, 4);
  return out;
}

std::string makeArchitecture() {
  std::string out = isLittleEndianHost() ? "Little Endian; " : "Big Endian; ";
  out += sizeof(void*) == 8 ? "64-bit" : "32-bit";
  return out;
}

}  // namespace

const char* toolkitVersionText() { return "9.5.0.82"; }

const char* toolkitBuildDate() {
  // Built on the first call and kept until the process ends, so the returned pointer stays usable.
  // C++ makes the first initialisation of a local static safe between threads.
  static const std::string date = makeBuildDate();
  return date.c_str();
}

const char* architectureText() {
  static const std::string text = makeArchitecture();
  return text.c_str();
}

void enterMethodWithLog(const char* method, LogSink& log) {
  // The clear comes before the context is opened, so that the opening lines land in an emptied
  // log. The context is still open on return, and leaving it is up to the caller.
  log.clear();
  log.enterContext(method, true);
  log.logData("DllDate", toolkitBuildDate());
  log.logData("VexmoorVersion", toolkitVersionText());
  log.logData("Architecture", architectureText());
  log.logData("Language", kLanguageText);
  log.logDataInt("VerboseLogging", log.verbose() ? 1 : 0);
  // An abort request left from an earlier call must not stop this one. A request made before this
  // point is therefore lost.
  log.abortCurrent = 0;
}

void logSuccessTo(bool success, LogSink& log) {
  if (success)
    log.logInfo("Success.");
  else
    log.logError("Failed.");
}

bool isAspNetUser() {
  CharBuilder user;
  appendUserName(user);
  return user.equals("ASPNET");
}

// ---- ImplBase ----------------------------------------------------------------

ImplBase::ImplBase() { incRef(); }

ImplBase::~ImplBase() {
  // A wrong tag is reported, but destruction goes on regardless.
  if (m_implTag != kImplBaseTag) reportInvalidObject(0);
  m_implTag = 0;
}

// Lets an accessor give up early: a wrong tag is reported, and the caller then answers with a
// neutral value such as an empty text, 0 or the default scale.
bool ImplBase::checkTag() const {
  if (m_implTag == kImplBaseTag) return true;
  reportInvalidObject(0);
  return false;
}

bool ImplBase::toText(MultiString& out) {
  out.clear();
  return false;
}

void ImplBase::logSuccessInContext(const char* method, bool success) {
  enterMethod(method);
  logSuccess(success);
  m_log.leaveContext();
}

void ImplBase::logErrorInContext(const char* method, const char* text) {
  enterMethod(method);
  m_log.logError(text);
  m_log.leaveContext();
}

void ImplBase::setOptions(MultiString& text) {
  if (!checkTag()) return;
  LockGuard guard(this);
  CharBuilder& options = m_log.optionText();
  options.setString(text.getUtf8());
  // The single-threaded word is tested first, so a text holding both words turns the option on. A
  // text with neither word leaves the threading option as it was.
  if (options.containsNoCase("SingleThreaded"))
    setSingleThreadedOption(true);
  else if (options.containsNoCase("MultiThreaded"))
    setSingleThreadedOption(false);
}

bool ImplBase::getVerboseLogging() {
  if (!checkTag()) return false;
  LockGuard guard(this);
  return m_log.verbose();
}

void ImplBase::setVerboseLogging(bool on) {
  if (!checkTag()) return;
  LockGuard guard(this);
  m_log.setVerbose(on);
}

void ImplBase::dispose() {}

void ImplBase::getDebugLogPath(MultiString& out) {
  if (!checkTag()) {
    out.clear();
    return;
  }
  LockGuard guard(this);
  m_log.getDebugLogPath(out);
}

void ImplBase::setDebugLogPath(MultiString& path) {
  if (!checkTag()) return;
  LockGuard guard(this);
  m_log.setDebugLogPath(path);
}

void ImplBase::enterMethod(const char* method) { enterMethodWithLog(method, m_log); }

std::int32_t ImplBase::getHeartbeatMs() const { return checkTag() ? m_heartbeatMs : 0; }

void ImplBase::setHeartbeatMs(std::int32_t ms) {
  if (checkTag()) m_heartbeatMs = ms;
}

std::int32_t ImplBase::getPercentDoneScale() const {
  return checkTag() ? m_percentDoneScale : kDefaultPercentDoneScale;
}

void ImplBase::setPercentDoneScale(std::int32_t scale) {
  if (!checkTag()) return;
  // The stored scale stays within 10 to 100000: 9 becomes 100, 10 is kept and 250000 becomes
  // 100000.
  if (scale <= 9)
    scale = kDefaultPercentDoneScale;
  else if (scale > kMaxPercentDoneScale)
    scale = kMaxPercentDoneScale;
  m_percentDoneScale = scale;
}

void ImplBase::setLastMethodSuccess(bool ok) {
  if (checkTag()) m_lastSuccess = ok ? 1 : 0;
}

bool ImplBase::getAbortCurrent() const { return checkTag() && m_log.abortCurrent != 0; }

// Takes no lock because a running call can hold the object's lock until it ends (see
// ImplPublicCall); waiting for it here would hold the request back until the call it should stop
// was over.
void ImplBase::setAbortCurrent(bool on) {
  if (checkTag()) m_log.abortCurrent = on ? 1 : 0;
}

void ImplBase::getOptions(MultiString& out) {
  if (!checkTag()) {
    out.clear();
    return;
  }
  LockGuard guard(this);
  out.setUtf8Sb(m_log.optionText());
}

void ImplBase::getVersion(MultiString& out) {
  if (!checkTag()) {
    out.clear();
    return;
  }
  // No lock is needed, since the text is a constant and no member besides the tag is read.
  out.setUtf8(toolkitVersionText());
}

// Shared by the three getters below: 0 gives plain text, 1 gives XML and other values give HTML.
// The log is rendered into a local builder while the lock is held, so it cannot change halfway
// through under another locked call.
void ImplBase::renderLog(int form, MultiString& out) {
  if (!checkTag()) {
    out.clear();
    return;
  }
  LockGuard guard(this);
  CharBuilder text;
  if (form == 0)
    m_log.getText(text);
  else if (form == 1)
    m_log.getXml(text);
  else
    m_log.getHtml(text);
  out.setUtf8Sb(text);
}

void ImplBase::getLastErrorText(MultiString& out) { renderLog(0, out); }
void ImplBase::getLastErrorXml(MultiString& out) { renderLog(1, out); }
void ImplBase::getLastErrorHtml(MultiString& out) { renderLog(2, out); }

bool ImplBase::saveLastError(MultiString& path) {
  if (!checkTag()) return false;
  LockGuard guard(this);
  CharBuilder file(path.getUtf8());
  // Trimming before the size test makes a path of blanks count as empty.
  file.trim();
  if (file.getSize() == 0) return false;
  return m_log.saveXml(0, file.getString());
}

void ImplBase::logSuccess(bool success) { logSuccessTo(success, m_log); }

void ImplBase::logException(const char* text) { m_log.logData("Exception", text); }

void ImplBase::logActiveXError(std::int32_t code) {
  // Code 0 starts a new method entry, which clears the log, and must leave that context itself.
  // The other codes add a nested context to the log as it stands, closed by the guard.
  if (code == 0) {
    enterMethod("SomethingAsync");
    m_log.logError("Success");
    m_log.leaveContext();
    return;
  }
  const char* text;
  switch (code) {
    case 1: text = "NULL argument."; break;
    case 2: text = "Cannot create CLS object."; break;
    case 3: text = "Cannot get ActiveX Interface"; break;
    case 4: text = "Cannot get COM object."; break;
    case 5: text = "This function has been deprecated and removed."; break;
    default: text = "ActiveX Failure."; break;
  }
  LogContextGuard context(&m_log, "ActiveXError");
  m_log.logError(text);
}

// Copies the tag out at its offset with memcpy instead of reading a member through a pointer that
// may not be an ImplBase. The bytes there must still be readable; the test covers null and foreign
// objects, not unmapped memory.
bool ImplBase::hasValidTag(const ImplBase* object) {
  if (!object) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr std::size_t offset = offsetof(ImplBase, m_implTag);
#pragma GCC diagnostic pop
  std::uint32_t tag;
  std::memcpy(&tag, reinterpret_cast<const unsigned char*>(object) + offset, sizeof tag);
  return tag == kImplBaseTag;
}

bool ImplBase::isValid() const {
  if (m_implTag == kImplBaseTag) return true;
  reportAssertFailure(0);
  return false;
}

// An object with the wrong tag is reported and its count left untouched, because decRef on
// something else would write into unrelated memory.
void ImplBase::releaseChecked(ImplBase* object) {
  if (!object) return;
  if (!hasValidTag(object)) {
    reportInvalidObject(0);
    return;
  }
  object->decRef();
}

void ImplBase::releaseTwoChecked(ImplBase* object) {
  if (!object) return;
  if (!hasValidTag(object)) {
    reportInvalidObject(0);
    return;
  }
  object->release(2);
}

// On false the context has already been left, so the caller must return without leaving it again.
// On true it is still open.
bool ImplBase::checkObjectArg(const ImplBase* object, LogSink& log) {
  if (hasValidTag(object)) return true;
  log.logError("Invalid Vexmoor object arg.");
  log.leaveContext();
  return false;
}
