#pragma once
// ImplBase: the base of every implementation object. A SharedObject whose
// constructor takes the first reference, with the object's log, the settings
// every component shares (heartbeat, percent-done scale, verbose logging,
// debug-log path, option text), the last-call success flag and a class
// number, and the opening lines every public method writes into its log.
#include <cstdint>

#include "toolkit/core/context_log.h"
#include "toolkit/core/shared_object.h"

class ByteBuffer;
class MultiString;

inline constexpr std::uint32_t kImplBaseTag = 0x991144AAu;

class ImplBase : public SharedObject {
 public:
  static constexpr std::int32_t kDefaultPercentDoneScale = 100;
  static constexpr std::int32_t kMaxPercentDoneScale = 100000;

  ImplBase();
  ~ImplBase() override;

  // The shared virtual slots after the destructor.
  virtual bool toText(MultiString& out);
  virtual void logSuccessInContext(const char* method, bool success);
  virtual void logErrorInContext(const char* method, const char* text);
  virtual void setOptions(MultiString& text);
  virtual bool getVerboseLogging();
  virtual void setVerboseLogging(bool on);
  virtual void dispose();
  virtual void getDebugLogPath(MultiString& out);
  virtual void setDebugLogPath(MultiString& path);

  // The start of every public method: clears the log, opens the method's
  // timed context and writes the opening data lines.
  void enterMethod(const char* method);

  LogSink& getLog() { return m_log; }
  VexmoorLog& contextLog() { return m_log; }

  std::int32_t getHeartbeatMs() const;
  void setHeartbeatMs(std::int32_t ms);
  std::int32_t getPercentDoneScale() const;
  // 9 or less stores 100; above 100000 stores 100000.
  void setPercentDoneScale(std::int32_t scale);
  bool getLastMethodSuccess() const { return m_lastSuccess != 0; }
  void setLastMethodSuccess(bool ok);
  // Read and written without the lock; enterMethod clears it.
  bool getAbortCurrent() const;
  void setAbortCurrent(bool on);
  std::int32_t classId() const { return m_classId; }

  void getOptions(MultiString& out);
  void getVersion(MultiString& out);
  void getLastErrorText(MultiString& out);
  void getLastErrorXml(MultiString& out);
  void getLastErrorHtml(MultiString& out);
  // Saves the log as XML; false for an empty (or all-blank) path.
  bool saveLastError(MultiString& path);

  // "Success." as an info line, or "Failed." as an error line.
  void logSuccess(bool success);
  void logException(const char* text);
  void logActiveXError(std::int32_t code);

  // False (and the assert hook) when the tag is gone.
  bool isValid() const;
  bool hasValidTag() const { return m_implTag == kImplBaseTag; }
  // Reads the tag as raw bytes, so that a pointer to something that is not
  // an implementation object is answered with false rather than used.
  static bool hasValidTag(const ImplBase* object);
  static void releaseChecked(ImplBase* object);
  static void releaseTwoChecked(ImplBase* object);
  // For an implementation object passed as an argument: false, an error line
  // and the current context left when it is not one.
  static bool checkObjectArg(const ImplBase* object, LogSink& log);

 protected:
  // Set by each implementation class in its constructor.
  void setClassId(std::int32_t id) { m_classId = id; }

 private:
  bool checkTag() const;
  void renderLog(int form, MultiString& out);

  VexmoorLog m_log;
  std::int32_t m_heartbeatMs = 0;
  std::int32_t m_percentDoneScale = kDefaultPercentDoneScale;
  std::uint32_t m_implTag = kImplBaseTag;
  std::uint8_t m_lastSuccess = 1;
  std::int32_t m_classId = 0;
};

// The steps of ImplBase::enterMethod on a given log.
void enterMethodWithLog(const char* method, LogSink& log);
void logSuccessTo(bool success, LogSink& log);
bool isAspNetUser();

// The texts of the opening lines.
const char* toolkitVersionText();
// The build date as "Mon D YYYY".
const char* toolkitBuildDate();
// "Little Endian; " or "Big Endian; ", then the pointer width of this build
// (no caller compares the text, so it says what the build is).
const char* architectureText();

// Whether the process's language binding is one of the .NET ones. Nothing
// in this system sets a binding, so it is always false and every behaviour
// that depends on the binding takes its native form.
bool isDotNetBinding();

// Argument text to and from bytes in a charset, for every component.
// bomPreference is 0 (not given), 1 (write a mark) or 2 (write none).
//
// The text in the charset's code page appended to out (28591 written as
// 1252), with the code page's byte-order mark when asked for or when the
// charset's preference says so, never when it says none. On failure: the
// error "Character encoding conversion failed." with "Charset" and
// "ConvertedToNumBytes", with hintWanted a hint on the Charset property,
// with leaveContext "Failed." and the current context left; false.
bool textToCharsetBytesIn(const char* charsetName, int codePage, int bomPreference, MultiString& text,
                          ByteBuffer& out, bool bomWanted, bool hintWanted, bool leaveContext, LogSink& log);
// For the text layer's CharsetSpec (or anything with its getName,
// getCodePage and bomPreference).
template <class Charset>
bool textToCharsetBytes(const Charset& charset, MultiString& text, ByteBuffer& out, bool bomWanted,
                        bool hintWanted, bool leaveContext, LogSink& log) {
  return textToCharsetBytesIn(charset.getName(), charset.getCodePage(), static_cast<int>(charset.bomPreference),
                              text, out, bomWanted, hintWanted, leaveContext, log);
}
// The name lower-cased, a leading "bom:" taken as bomWanted, then resolved.
bool textToCharsetBytesNamed(const char* charsetName, MultiString& text, ByteBuffer& out, bool hintWanted,
                             bool leaveContext, LogSink& log);
// Empties out, then the text's bytes in the code page (28591 as 1252),
// with the code page's mark when asked. A failure is logged only while the
// log is verbose.
bool textToCodePageBytes(UINT codePage, bool bomWanted, MultiString& text, ByteBuffer& out, LogSink& log);
bool textToCodePageBytesNamed(const char* charsetName, MultiString& text, ByteBuffer& out, LogSink& log);
// Appends bytes to the text: a code page 1 to 99 is a binary encoding and
// the bytes are written as text in it; 65001 appends them as utf-8; any
// other code page converts them to utf-8 first.
bool decodeBytesToText(UINT codePage, const ByteBuffer& bytes, MultiString& out, LogSink& log);
bool decodeBytesToTextNamed(const char* charsetName, const ByteBuffer& bytes, MultiString& out, LogSink& log);
