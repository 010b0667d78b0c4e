#pragma once
// EmailAddress: one mailbox of an address header (From, To, Cc, ...): the
// display name and the address proper, both utf-8. The name may still hold
// RFC 2047 words as they were read; the writer decodes them.
//
// Lists of addresses are ObjectArrays that own their EmailAddress elements.
// The parser is tolerant: it never rejects text, stray pieces become names
// or addresses; it fails only for a null text or when memory runs out.
#include <cstdint>

#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_base.h"

class CharBuilder;
class LogSink;
class ObjectArray;
class XmlImpl;

class EmailAddress : public ObjectBase {
 public:
  EmailAddress() = default;
  EmailAddress(const EmailAddress&) = delete;
  EmailAddress& operator=(const EmailAddress&) = delete;
  ~EmailAddress() override = default;

  // Null when memory is short.
  static EmailAddress* create();

  // Fills this object from a text that holds one address, working around
  // an '@' or a ',' in an unquoted display name and a quoted local part.
  // False for a text that yields no entry.
  bool loadSingleEmailAddr(const char* text, LogSink* log);
  // This one address through the list writer (code page 0: utf-8).
  bool emitAsMimeField(int codePage, bool quoteSpecials, bool encodeNonAscii, bool qEncoding, CharBuilder& out,
                       LogSink* log);
  // A child "address" of the node with the children "addr" and "name".
  bool toXml(XmlImpl& node, LogSink* log);
  void clear();
  void copyFrom(EmailAddress& other);
  // Every occurrence in the address and the name; true when any changed.
  bool replaceText(const char* find, const char* replacement);

  MultiString name;
  MultiString address;
};

// Appends the addresses of the text to the list (see email_address_list.cpp).
bool parseEmailAddressList(const char* text, ObjectArray& list, LogSink* log);

// Appends the list as a header value: display names quoted when they hold
// specials, RFC 2047 words (Q or B) when they are not plain ASCII, items
// joined by ", " and folded before an item that would carry the line past
// 68 columns.
void emitAsMimeField(ObjectArray& list, int codePage, bool quoteSpecials, bool encodeNonAscii, bool qEncoding,
                     CharBuilder& out, LogSink* log);

// Appends a copy of each element's address to the list of texts.
void getAddressStrings(ObjectArray& list, ObjectArray& out);

// The domain of an address: the text after the '@' of the one address the
// text holds, or the trimmed text itself when it has no '@'.
bool getEmailDomain(const char* text, CharBuilder& out, LogSink* log);
