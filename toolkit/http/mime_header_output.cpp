// The header written out: the HTTP request orders, plain MIME text, XML,
// the log, and the multipart boundary.
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/email_address.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/http/multipart_boundary.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Names are compared over their whole length ignoring ASCII case, so "content-length" in a field
// matches "Content-Length" in a list. N is deduced from the array, so a list can grow without a
// separate count to keep in step.
template <std::size_t N>
bool nameIsOneOf(const MimeField& field, const char* const (&names)[N]) {
  for (const char* n : names)
    if (field.nameEquals(n)) return true;
  return false;
}

bool isVerbose(LogSink* log) { return log && log->verbose(); }

}  // namespace

// Settles the code page for the text writers. Zero means the page the header was read in: with
// m_codePage 1252 a request for 0 gives 1252, and with m_codePage 0 it gives 65001. UTF-7 (65000)
// is replaced by utf-8 whether it came from the caller or from the header.
int MimeHeader::outputCodePage(int codePage) const {
  if (codePage == 0) codePage = m_codePage;
  if (codePage == 65000 || codePage == 0) codePage = 65001;
  return codePage;
}

// Encodes one field and ends it with CR LF. The text is built in a local line first, so a field
// that fails to encode leaves out untouched and gives false.
bool MimeHeader::writeFieldLine(MimeField& field, CharBuilder& out, int codePage, bool httpFolding, LogSink* log) {
  // This changes the field itself, not just this output: once an HTTP writer has run with folding
  // disallowed for the header, the field stays unfolded for later writers too. The plain MIME
  // writer passes httpFolding false and relies on the field's own setting.
  if (httpFolding && !m_allowFolding) field.m_allowFolding = false;
  CharBuilder line;
  if (!field.emitMfEncoded(line, codePage, m_options, log)) return false;
  if (isVerbose(log)) log->logDataSb("headerField", line);
  out.appendSb(line);
  out.append("\r\n");
  return true;
}

// Writes just the first field of the name; false means that it is absent or could not be encoded.
// The callers' later loops skip the names written this way, so further fields of such a name do
// not reach the output.
bool MimeHeader::appendFieldLine(const char* name, CharBuilder& out, int codePage, LogSink* log) {
  MimeField* field = getField(name);
  return field && writeFieldLine(*field, out, codePage, true, log);
}

// Writes the fixed-order fields by name, then the rest in list order. The request line and the
// blank line that ends the header are left to the caller.
void MimeHeader::getMimeHeaderHttp1(CharBuilder& out, int codePage, bool acceptGzip, bool sendContentType,
                                    const char* prepared, LogSink* log) {
  LogContextGuard ctx(log, "getMimeHeaderHttp1", isVerbose(log));
  codePage = outputCodePage(codePage);
  for (const char* name : {"User-Agent", "Accept", "Accept-Language"}) appendFieldLine(name, out, codePage, log);
  // An Accept-Encoding line goes out in either case: the stored field wins over acceptGzip, and
  // without one the value is gzip or empty.
  if (!appendFieldLine("Accept-Encoding", out, codePage, log))
    out.append(acceptGzip ? "Accept-Encoding: gzip\r\n" : "Accept-Encoding: \r\n");
  appendFieldLine("Referer", out, codePage, log);
  // Prepared text is copied as it stands, so it must hold complete lines with their own CR LF or
  // the next field would run into it.
  if (prepared) out.append(prepared);
  for (const char* name : {"Connection", "Upgrade-Insecure-Requests", "DNT"}) appendFieldLine(name, out, codePage, log);

  // Content-Length, Transfer-Encoding and Expect are listed although no step above writes them
  // from the fields. Stored ones are therefore dropped, and these lines can appear only through
  // the prepared text.
  static const char* const kWritten[] = {"User-Agent", "Accept",         "Accept-Language",   "Accept-Encoding",
                                         "Connection", "Upgrade-Insecure-Requests", "DNT", "Referer",
                                         "Content-Length", "Transfer-Encoding", "Expect"};
  for (std::int32_t i = 0; i < numFields(); ++i) {
    MimeField* f = fieldAt(i);
    if (!f || nameIsOneOf(*f, kWritten) || (!sendContentType && f->nameEquals("Content-Type"))) continue;
    writeFieldLine(*f, out, codePage, true, log);
  }
}

void MimeHeader::getMimeHeaderHttp2(CharBuilder& out, int codePage, bool skipContentType, bool skipContentLength,
                                    bool skipExpect, bool skipTransferEncoding, bool skipContentEncoding,
                                    bool skipContentTransferEncoding, LogSink* log) {
  LogContextGuard ctx(log, "getMimeHeaderHttp2", isVerbose(log));
  codePage = outputCodePage(codePage);
  // This list drives both the ordered writing and the skipping in the loop below, so a name added
  // here moves to the front without being written twice. Referer is not in it and keeps its place
  // among the remaining fields.
  static const char* const kFirst[] = {"User-Agent", "Accept",          "Accept-Language", "Accept-Encoding",
                                       "Connection", "Upgrade-Insecure-Requests", "DNT"};
  for (const char* name : kFirst) appendFieldLine(name, out, codePage, log);
  const struct {
    const char* name;
    bool skip;
  } kSkips[] = {{"Content-Type", skipContentType},
                {"Content-Length", skipContentLength},
                {"Content-Encoding", skipContentEncoding},
                {"Transfer-Encoding", skipTransferEncoding},
                {"Content-Transfer-Encoding", skipContentTransferEncoding},
                {"Expect", skipExpect}};
  for (std::int32_t i = 0; i < numFields(); ++i) {
    MimeField* f = fieldAt(i);
    if (!f || nameIsOneOf(*f, kFirst)) continue;
    // A Content-Disposition without a value is dropped whatever the flags say. The loop over
    // kSkips can only turn skip on, so it never undoes this.
    bool skip = f->nameEquals("Content-Disposition") && f->m_value.getSize() == 0;
    for (const auto& s : kSkips) skip = skip || (s.skip && f->nameEquals(s.name));
    if (!skip) writeFieldLine(*f, out, codePage, true, log);
  }
}

// This form takes up to three prepared blocks, written between Referer and Cookie in argument
// order; null and empty ones are passed over. Each must bring its own line ends.
void MimeHeader::getMimeHeaderHttp2(CharBuilder& out, int codePage, const char* first, const char* second,
                                    const char* third, bool expect100, LogSink* log) {
  LogContextGuard ctx(log, "getMimeHeaderHttp2", isVerbose(log));
  codePage = outputCodePage(codePage);
  for (const char* name : {"User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Referer"})
    appendFieldLine(name, out, codePage, log);
  for (const char* prepared : {first, second, third})
    if (prepared && *prepared) out.append(prepared);
  for (const char* name : {"Cookie", "DNT", "Connection", "Upgrade-Insecure-Requests"})
    appendFieldLine(name, out, codePage, log);
  if (expect100) out.append("Expect: 100-continue\r\n");

  // Content-Type, Content-Length and Transfer-Encoding are held back here without having been
  // written above, so they come only from the prepared blocks. A stored Expect is dropped just
  // when expect100 has already produced that line; otherwise it is written like any other field.
  static const char* const kWritten[] = {"User-Agent", "Accept",       "Accept-Language",   "Accept-Encoding",
                                         "Connection", "Upgrade-Insecure-Requests", "DNT", "Referer",
                                         "Cookie",     "Content-Type", "Content-Length", "Transfer-Encoding"};
  for (std::int32_t i = 0; i < numFields(); ++i) {
    MimeField* f = fieldAt(i);
    if (!f || nameIsOneOf(*f, kWritten) || (expect100 && f->nameEquals("Expect"))) continue;
    writeFieldLine(*f, out, codePage, true, log);
  }
}

// Writes the fields in list order, without the HTTP ordering and without a line end after the last
// one. Both filters apply together: with contentOnly, a content field whose name begins with
// skipPrefix is still left out.
void MimeHeader::getMimeHeader(CharBuilder& out, const char* skipPrefix, int codePage, bool contentOnly,
                               LogSink* log) {
  LogContextGuard ctx(log, "getMimeHeader");
  codePage = outputCodePage(codePage);
  // An empty prefix counts as no prefix, so it filters nothing.
  if (skipPrefix && !*skipPrefix) skipPrefix = nullptr;
  static const char* const kContentFields[] = {"Content-Type", "Content-Transfer-Encoding", "Content-Disposition"};
  bool wrote = false;
  for (std::int32_t i = 0; i < numFields(); ++i) {
    MimeField* f = fieldAt(i);
    if (!f || (skipPrefix && f->m_mfName.beginsWithNoCase(skipPrefix))) continue;
    if (contentOnly && !nameIsOneOf(*f, kContentFields)) continue;
    // The call stands to the left of ||, because the other way round the first success would stop
    // every later field from being written.
    wrote = writeFieldLine(*f, out, codePage, false, log) || wrote;
  }
  // The text ends with the last value; only this call's line end goes.
  if (wrote) out.shorten(2);
}

// Adds a "header" child to parent and lets each field add itself to it. False means that this
// child could not be made; a "bcc" child that cannot be made is left out and the result is still
// true.
bool MimeHeader::mimeHeaderToXml(XmlImpl& parent, int codePage, ObjectArray* bcc, LogSink* log) {
  LogContextGuard ctx(log, "mimeHeaderToXml");
  // Unlike the text writers, this does not go through outputCodePage: 65000 is passed on, and so
  // is 0 when the header has no page of its own.
  if (codePage == 0) codePage = m_codePage;
  XmlImpl* header = parent.newChild("header", nullptr, log);
  if (!header) return false;
  for (std::int32_t i = 0; i < numFields(); ++i)
    if (MimeField* f = fieldAt(i)) f->mimeFieldToXml(*header, codePage, m_options, log);
  // The bcc addresses come from the caller's array, not from the fields. A null or empty array
  // gives no "bcc" element at all.
  if (bcc && bcc->size() > 0) {
    if (XmlImpl* list = header->newChild("bcc", nullptr, log)) {
      for (std::int32_t i = 0; i < bcc->size(); ++i) {
        auto* a = static_cast<EmailAddress*>(bcc->at(i));
        // The tag is checked before the address is used, so null or invalid elements are passed
        // over.
        if (ObjectBase::hasValidTag(a)) a->toXml(*list, log);
      }
      ImplBase::releaseChecked(list);
    }
  }
  ImplBase::releaseChecked(header);
  return true;
}

// Logs names and values as stored, without the encoding or folding the writers apply.
void MimeHeader::mimeHeader(LogSink& log) {
  LogContextGuard ctx(&log, "mimeHeader");
  for (std::int32_t i = 0; i < numFields(); ++i)
    if (const MimeField* f = fieldAt(i)) log.logDataSb(f->m_mfName.getString(), f->m_value);
}

// Gives the boundary of the Content-Type, making one if a multipart type has none. A new boundary
// is also stored in the header, so a later call finds it and the body and header can agree. False,
// with out empty, means that the type is absent or not multipart, or that no boundary was
// generated.
bool MimeHeader::getAddBoundary(CharBuilder& out, LogSink* log) {
  LogContextGuard ctx(log, "getAddBoundary");
  if (getFieldAttribute("Content-Type", "boundary", out, log) && out.getSize() > 0) return true;
  out.clear();
  CharBuilder contentType;
  getFieldValue("Content-Type", contentType);
  if (!contentType.beginsWithNoCase("multipart")) return false;
  generateBoundary(out);
  if (out.getSize() == 0) return false;
  // For example, "multipart/mixed" becomes "multipart/mixed; boundary=" followed by the 36
  // generated characters. The existing parameters are kept, since the new one is appended to the
  // whole value.
  contentType.append("; boundary=");
  contentType.appendSb(out);
  setField("Content-Type", contentType.getString(), log);
  return true;
}
