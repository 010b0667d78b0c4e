#pragma once
// ContentType: the parsed form of a Content-Type value: the media type, the
// parameters MIME code asks for by name, and every other parameter in
// order. The charset parameter goes into the caller's CharsetSpec.
#include "toolkit/core/char_builder.h"
#include "toolkit/core/name_value_list.h"

class CharsetSpec;
class LogSink;

class ContentType {
 public:
  ContentType() = default;
  ContentType(const ContentType&) = delete;
  ContentType& operator=(const ContentType&) = delete;
  virtual ~ContentType() = default;

  // All texts and the list emptied; m_flowed true.
  void clear();
  void copyFrom(const ContentType& other);
  // Clears this object and the charset, then reads the value (null: stays
  // clear). Quoted parameter values are taken whole, with \" read as a
  // quote; name*0*, name*1 ... are joined and read as an RFC 2231 value
  // into m_name.
  void parse(const char* value, CharsetSpec& charset, LogSink* log);
  // Appends the value text: the media type, the charset (us-ascii for a
  // text type without one when defaultUsAscii is set; with
  // charsetOnlyForText only for types that carry text), the named
  // parameters, format=flowed for flowed text/plain, then m_params.
  void render(CharBuilder& out, const CharsetSpec& charset, bool defaultUsAscii, bool charsetOnlyForText) const;

  CharBuilder m_mediaType;   // lower case, no blanks or tabs
  CharBuilder m_name;        // trimmed, case kept
  CharBuilder m_protocol;    // lower case, trimmed
  CharBuilder m_micalg;      // lower case, trimmed
  CharBuilder m_boundary;    // as given
  CharBuilder m_smimeType;   // lower case, trimmed
  CharBuilder m_typeParam;   // lower case, trimmed
  CharBuilder m_reportType;  // lower case, trimmed
  // Flowed text/plain wanted; a format parameter other than flowed clears it.
  bool m_flowed = true;
  // Every other parameter, in order, same names allowed.
  NameValueList m_params;
};
