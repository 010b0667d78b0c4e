#pragma once
// Two small questions about content types: whether a Content-Type value
// names text (a response body is converted to utf-8 by its charset only
// then), and the MIME type for a file-name extension (the Content-Type of
// an uploaded file that brings none of its own).
class CharBuilder;

// True for "text/..." (the first five characters compared ignoring case),
// and for a whole value equal to "application/xml", "application/json" or
// "application/x-javascript" ignoring case. The whole value is compared,
// so one that carries parameters is not one of those three.
bool isTextContentType(const CharBuilder& contentType);

// The type of the first table row whose extension equals ext ignoring
// ASCII case; "application/octet-stream" when none does or ext is null or
// empty. One leading '.' is skipped, so ".pdf" reads as "pdf".
const char* mimeTypeForExtension(const char* ext);
