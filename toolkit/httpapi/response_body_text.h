#pragma once
// The text of a response body as utf-8: the charset from the Content-Type
// parameter, else "utf-8" for JSON, else (with 8-bit bytes only) the
// charset an HTML body names or the encoding of an XML declaration; a
// utf-8 byte-order mark wins over all of them; no charset at all is taken
// as windows-1252. A body that is not text is handed over as its raw
// bytes, with an error line.
class ByteBuffer;
class CharBuilder;
class HttpResponseHeader;
class LogSink;

// Appends the text to out; false for a binary body (its raw bytes are
// appended all the same). An empty body gives nothing and true.
bool convertResponseBodyToUtf8(const ByteBuffer& body, HttpResponseHeader& header, CharBuilder& out, LogSink& log);
