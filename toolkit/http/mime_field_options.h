#pragma once
// MimeFieldOptions: the per-header settings every field operation of a
// MimeHeader receives: the header's style (HTTP or e-mail) and, for a
// header that parses its Content-Type as it loads, links to the owner's
// charset and Content-Type objects.
class CharsetSpec;
class ContentType;

class MimeFieldOptions {
 public:
  MimeFieldOptions() = default;
  MimeFieldOptions(const MimeFieldOptions&) = delete;
  MimeFieldOptions& operator=(const MimeFieldOptions&) = delete;
  // The links are the owner's: they are only let go.
  virtual ~MimeFieldOptions() {
    m_charset = nullptr;
    m_contentType = nullptr;
  }

  // HTTP style: values go out as they are (no encoded words, no folding,
  // every field unstructured text), unquoted attribute values stay bare.
  bool m_httpHeader = false;
  // E-mail style: address fields become address lists, and the white space
  // of Received and DKIM signature values is collapsed.
  bool m_mailHeader = false;
  // Not owned; when both are set, a Content-Type field read by
  // MimeHeader::loadMimeHeaderText is parsed into them.
  CharsetSpec* m_charset = nullptr;
  ContentType* m_contentType = nullptr;
};
