/*
 * Turns bytes into text and back in the encoding whose id the object holds, leaving the coding
 * itself to helpers chosen by that id. The string methods pass through a temporary byte buffer and
 * then call encode or decode. A uuencode decode overwrites the stored mode and file name, which a
 * later encode on the same object passes on.
 */
#include "toolkit/text/data_encoder.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/binary_encodings.h"
#include "toolkit/text/uu_codec.h"

DataEncoder::DataEncoder() : uuMode("644"), uuFileName("file.dat"), charset("utf-8") {}

bool DataEncoder::setEncodingName(MultiString& name) {
  const int id = encodingNameToId(name.getUtf8());
  if (id == 0) return false;
  encodingId = id;
  return true;
}

void DataEncoder::getEncodingName(MultiString& out) const { out.setUtf8(encodingIdToName(encodingId)); }

void DataEncoder::logEncodingMode(LogSink& log) const { log.logData("EncodingMode", encodingIdToName(encodingId)); }

bool DataEncoder::encode(const ByteBuffer& data, MultiString& out, bool append, LogSink* log) {
  // Clearing comes first, so an encode that fails without append has already lost the old text.
  if (!append || encodingId == kEncJson || encodingId == kEncDecList) out.clearAndFree();
  EncodingFields fields;
  fields.charset = charset.getUtf8();
  fields.uuMode = uuMode.getString();
  fields.uuFileName = uuFileName.getAnsi();
  return encodeByEncodingId(encodingId, data.getData(), data.getSize(), out.getUtf8SbRw(), log, fields);
}

bool DataEncoder::decode(MultiString& text, ByteBuffer& out, bool append, LogSink* log) {
  if (encodingId != kEncUu) {
    const CharBuilder& sb = encodingId == kEncAnsi ? text.getAnsiSb() : text.getCurrentSb();
    return decodeByEncodingId(encodingId, sb, out, append, log);
  }
  // decodeSection is not given append, so old bytes are dropped here.
  if (!append) out.clear();
  CharBuilder name;
  UuCodec uu;
  const bool ok = uu.decodeSection(text.getUtf8(), out, uuMode, name, log);
  // Runs whatever ok is, so a failed decode replaces the stored file name too.
  uuFileName.setAnsi(name.getString());
  return ok;
}

bool DataEncoder::encodeString(MultiString& text, MultiString& charsetName, bool append, MultiString& out,
                               LogSink* log) {
  ByteBuffer bytes;
  bytes.setSecure(text.isSecure());
  text.getBytesInCharset(charsetName.getUtf8(), false, bytes);
  return encode(bytes, out, append, log);
}

bool DataEncoder::decodeString(MultiString& text, MultiString& charsetName, bool append, MultiString& out,
                               LogSink* log) {
  ByteBuffer bytes;
  bytes.setSecure(out.isSecure());
  // Passes false since bytes starts empty; the caller's append applies to out alone.
  if (!decode(text, bytes, false, log)) return false;
  if (!append) out.clear();
  return out.appendBytesCharsetName(bytes, charsetName.getUtf8());
}
