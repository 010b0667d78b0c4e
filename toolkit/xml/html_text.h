#pragma once
// Small text operations on HTML held in 8-bit form: the charset a document
// declares, meta tags, the title and base URL, numeric character
// references, one tag in normal form, and rewriting a document into
// another charset with a matching Content-Type meta tag. Plain text and
// case-insensitive searches; there is no HTML parser and no tree.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class MultiString;

// The charset named by the meta tags (a UTF-16 or UTF-32 name is passed
// over while a later tag names another), else by an XML declaration's
// encoding="..."; empty when none. Out is emptied first.
bool htmlGetCharset(const CharBuilder& html, CharBuilder& charset);
// The URL= part of the first refresh meta tag's content (ANSI forms).
bool htmlGetMetaRefreshUrl(MultiString& html, MultiString& url);
bool htmlGetMetaRefreshUrlSb(const CharBuilder& html, CharBuilder& url);
// "&#NNN;" and "&#xHH;" as characters of the code page (16-bit units);
// anything else copied, the plain text converted from utf-8.
bool htmlDecodeNumericRefs(const CharBuilder& text, ByteBuffer& out, int codePage, LogSink* log);
// The trimmed value of name="..." (else name='...'), backslashes made '/'.
bool htmlGetTagAttr(const char* tag, const char* name, CharBuilder& out);
// The same with a blank before the name and no backslash rule.
bool htmlGetSpacedAttr(const char* text, const char* name, CharBuilder& out);
// One tag in normal form: single blanks, values quoted.
bool cleanHtmlTag(const char* tag, CharBuilder& out, LogSink* log);
// The content of the first meta tag whose NAME, or else HTTP-EQUIV, is the
// name (any case) and whose content is not empty.
bool htmlGetMetaContent(const CharBuilder& html, const char* name, CharBuilder& out);
bool htmlGetMetaDescription(const CharBuilder& html, CharBuilder& out);
bool htmlGetMetaKeywords(const CharBuilder& html, CharBuilder& out);
// These trim the result and store it as utf-8.
bool htmlGetMetaDescription(MultiString& html, MultiString& out);
bool htmlGetMetaKeywords(MultiString& html, MultiString& out);
bool htmlGetTitle(const CharBuilder& html, CharBuilder& out);
bool htmlGetTitle(MultiString& html, MultiString& out);
bool htmlGetBaseHref(const CharBuilder& html, CharBuilder& out);
// Keeps the text outside tags; quotes inside a tag are honoured and a
// backslash there takes the next character with it.
bool htmlStripTags(CharBuilder& html);
// Adds html, head and body tags that are missing; true when it did.
bool htmlEnsureSkeleton(CharBuilder& html);
bool htmlRemoveCharsetMetaTags(CharBuilder& html, LogSink* log);
bool htmlRemoveBaseTags(CharBuilder& html);
// From ISO-8859-1 to utf-8, unless the bytes are ASCII or look like utf-8.
bool htmlLatin1ToUtf8(ByteBuffer& html, LogSink* log);
// A Content-Type meta tag naming the charset right after the head tag
// (made when missing). Quotes and angle brackets in the name are dropped.
bool addCharsetMetaTag(CharBuilder& html, const char* charset, LogSink& log);
// The bytes from their declared charset (else the default, else utf-8,
// reported in sourceCharset) into the target, with one Content-Type meta
// tag naming the target.
bool convertHtml(ByteBuffer& html, const char* targetCharset, const char* defaultSourceCharset,
                 CharBuilder& sourceCharset, LogSink& log);
