#pragma once
// Text bodies as UTF-8 for the methods that return text.
class ByteBuffer;
class CharBuilder;
class HttpResult;
class LogSink;

// The body's text in UTF-8: its charset from the Content-Type, else from an
// HTML meta or an XML declaration, a UTF-8 preamble, else windows-1252; NUL
// bytes become blanks. A body that is not text is logged and taken as it
// is. The body is left empty; never fails.
bool convertResponseBodyToUtf8(ByteBuffer& body, HttpResult& response, CharBuilder& text, LogSink& log);
