#pragma once
// DataEncoder: bytes to text and back in the named binary encoding it holds
// ("base64" by default; the ids of encoding_ids.h), with the fields some
// encodings write: the uuencode mode and file name, and the charset named
// inside Q and B encoded words. Made on the stack for one operation or
// held by a public object for its lifetime.
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/text/encoding_ids.h"

class ByteBuffer;
class LogSink;

class DataEncoder {
 public:
  DataEncoder();
  virtual ~DataEncoder() = default;
  DataEncoder(const DataEncoder&) = delete;
  DataEncoder& operator=(const DataEncoder&) = delete;

  int getEncodingId() const { return encodingId; }
  // Stored unchecked: an id that is no encoding makes encode and decode fail.
  void setEncodingId(int id) { encodingId = id; }
  // False, and the id kept, for a name that is no encoding name.
  bool setEncodingName(MultiString& name);
  void getEncodingName(MultiString& out) const;
  // The data line "EncodingMode" with the canonical name.
  void logEncodingMode(LogSink& log) const;

  void getUuModeSb(CharBuilder& out) const { out.setSb(uuMode); }
  void setUuModeSb(const CharBuilder& mode) { uuMode.setSb(mode); }
  void getUuMode(MultiString& out) const { out.setUtf8Sb(uuMode); }
  void setUuMode(MultiString& mode) { uuMode.setSb(mode.getUtf8Sb()); }
  void getUuFileName(MultiString& out) const { out.copyFrom(uuFileName); }
  void setUuFileName(MultiString& name) { uuFileName.copyFrom(name); }
  void getCharset(MultiString& out) const { out.copyFrom(charset); }
  void setCharset(MultiString& name) { charset.copyFrom(name); }

  // The text form of data in the utf-8 form of out, after out's text
  // (append) or in its place. "json" and "declist" always replace it.
  bool encode(const ByteBuffer& data, MultiString& out, bool append, LogSink* log);
  // The bytes text stands for, after out's content (append) or in its
  // place. A uuencode decode sets the mode and file name from its "begin"
  // line (empty when none was read).
  bool decode(MultiString& text, ByteBuffer& out, bool append, LogSink* log);
  // Text through its bytes in a charset (no byte-order mark), and back.
  bool encodeString(MultiString& text, MultiString& charsetName, bool append, MultiString& out, LogSink* log);
  // Leaves out alone when the text cannot be decoded.
  bool decodeString(MultiString& text, MultiString& charsetName, bool append, MultiString& out, LogSink* log);

 private:
  int encodingId = kEncBase64;
  CharBuilder uuMode;
  MultiString uuFileName;
  MultiString charset;
};
