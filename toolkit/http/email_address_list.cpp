// The tolerant address-list parser: a tokenizer that hands out atoms,
// quoted strings, encoded words, '<', '>' and ',', and a small state
// machine over them. An address is appended the moment it is read, with
// the display name gathered before it; a name left without an address at a
// comma or at the end becomes an entry of its own (a phrase-only entry).
//
//   ST_START_OF_MAILBOX --atom with '@'--> take address --> ST_COMMA
//   ST_START_OF_MAILBOX --word--> ST_CONTINUE_PHRASE --'<'--> ST_MAILBOX
//   ST_MAILBOX --atom with '@'--> take address --> ST_END_ROUTE_ADDR --'>'--> ST_COMMA
//   ST_COMMA --','--> ST_START_OF_MAILBOX
//
// A token that a state does not expect is handled again in
// ST_START_OF_MAILBOX. Group syntax ("Team: a@b, c@d;") is read as its
// members: the group's name is no mailbox, ';' closes it.
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/email_address.h"
#include "toolkit/http/email_address_internal.h"
#include "toolkit/text/encoded_words.h"

namespace {

enum TokenKind { kNone, kAtom, kQuoted, kEncodedWord, kLeftAngle, kRightAngle, kComma, kBadEncodedWord, kEnd };

struct Token {
  TokenKind kind = kNone;
  CharBuilder text;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Hands out one token at a time from a NUL-terminated text.
class AddressTokenizer {
 public:
  explicit AddressTokenizer(const char* text) : m_p(text) {}

  void next(Token& token) {
    token.text.clear();
    while (*m_p && isBlank(*m_p)) ++m_p;
    if (!*m_p) {
      token.kind = kEnd;
      return;
    }
    const char c = *m_p;
    if (c == '<' || c == '>' || c == ',') {
      token.kind = c == '<' ? kLeftAngle : c == '>' ? kRightAngle : kComma;
      token.text.appendChar(c);
      ++m_p;
    } else if (c == '=' && m_p[1] == '?') {
      encodedWord(token);
    } else if (c == '"') {
      quoted(token);
    } else {
      atom(token);
    }
  }

 private:
  void toEnd() { m_p += std::strlen(m_p); }

  // "=?" charset "?" letter "?" text "?=". A form that breaks off is a bad
  // word: at the end of the text all of it is used up; a wrong letter is
  // read again as the start of the next token.
  void encodedWord(Token& token) {
    token.kind = kBadEncodedWord;
    const char* start = m_p;
    const char* q = std::strchr(start + 2, '?');
    if (!q || !q[1]) return toEnd();
    if (!std::strchr("qQbB", q[1])) {
      m_p = q + 1;
      return;
    }
    if (q[2] != '?') {
      m_p = q + 2;
      return;
    }
    const char* close = std::strstr(q + 3, "?=");
    if (!close) return toEnd();
    m_p = close + 2;
    token.kind = kEncodedWord;
    token.text.appendN(start, static_cast<std::uint32_t>(m_p - start));
  }

  // Up to the next unescaped quote or the end; a backslash takes the next
  // character as it is and is itself dropped.
  void quoted(Token& token) {
    token.kind = kQuoted;
    ++m_p;
    while (*m_p && *m_p != '"') {
      if (*m_p == '\\') {
        ++m_p;
        if (!*m_p) break;
      }
      token.text.appendChar(*m_p++);
    }
    if (*m_p == '"') ++m_p;
  }

  // Line breaks end an atom as blanks do: a folded header value keeps them.
  void atom(Token& token) {
    token.kind = kAtom;
    const char* start = m_p;
    while (*m_p && !isBlank(*m_p) && !std::strchr("<>\",", *m_p)) ++m_p;
    token.text.appendN(start, static_cast<std::uint32_t>(m_p - start));
  }

  const char* m_p;
};

enum State { ST_START_OF_MAILBOX, ST_CONTINUE_PHRASE, ST_MAILBOX, ST_END_ROUTE_ADDR, ST_COMMA };

bool looksLikeAddress(const CharBuilder& atom) { return atom.containsChar('@') || atom.contains("CN="); }

// ';' alone, or the end of a group after its last member.
bool isGroupEnd(const CharBuilder& atom) {
  for (std::uint32_t i = 0; i < atom.getSize(); ++i)
    if (atom.charAt(i) != ';') return false;
  return atom.getSize() > 0;
}

// "Team:" (or "Team:;" for an empty group): the words before it name the
// group, not a mailbox.
bool isGroupStart(const CharBuilder& atom) {
  std::uint32_t n = atom.getSize();
  while (n > 0 && atom.charAt(n - 1) == ';') --n;
  return n > 0 && atom.charAt(n - 1) == ':';
}

class AddressListParser {
 public:
  AddressListParser(ObjectArray& list, int depth, LogSink* log) : m_list(list), m_depth(depth), m_log(log) {}
  ~AddressListParser() { delete m_current; }

  bool run(const char* text) {
    m_current = EmailAddress::create();
    if (!m_current) return false;
    AddressTokenizer tokens(text);
    Token token;
    for (tokens.next(token); token.kind != kEnd; tokens.next(token)) {
      if (!handle(token)) return false;
      m_previous = token.kind;
    }
    if (hasPhraseOnly()) return finishPhraseOnly();
    return true;
  }

 private:
  bool handle(const Token& token) {
    switch (m_state) {
      case ST_START_OF_MAILBOX:
        return startOfMailbox(token);
      case ST_CONTINUE_PHRASE:
        return continuePhrase(token);
      case ST_MAILBOX:
        if (token.kind == kAtom && looksLikeAddress(token.text)) return takeAddress(token.text, ST_END_ROUTE_ADDR);
        break;
      case ST_END_ROUTE_ADDR:
        if (token.kind == kRightAngle) {
          m_state = ST_COMMA;
          return true;
        }
        break;
      case ST_COMMA:
        if (token.kind == kComma) {
          m_state = ST_START_OF_MAILBOX;
          return true;
        }
        break;
    }
    m_state = ST_START_OF_MAILBOX;
    return startOfMailbox(token);
  }

  bool startOfMailbox(const Token& token) {
    if (bool ok = true; addressOrGroup(token, ok)) return ok;
    switch (token.kind) {
      case kAtom:
      case kQuoted:
      case kEncodedWord:
        m_current->name.appendSbUtf8(token.text);
        m_state = ST_CONTINUE_PHRASE;
        return true;
      case kLeftAngle:
        m_state = ST_MAILBOX;
        return true;
      default:
        return true;
    }
  }

  bool continuePhrase(const Token& token) {
    if (bool ok = true; addressOrGroup(token, ok)) return ok;
    switch (token.kind) {
      case kAtom:
      case kQuoted:
      case kEncodedWord:
        // Words are joined by one blank, except after a quoted string. An
        // encoded word always stands apart, or it would not read as one.
        if (m_previous == kAtom || m_previous == kEncodedWord || token.kind == kEncodedWord)
          m_current->name.appendUtf8(" ");
        m_current->name.appendSbUtf8(token.text);
        return true;
      case kLeftAngle:
        m_state = ST_MAILBOX;
        return true;
      case kComma:
        m_state = ST_START_OF_MAILBOX;
        return !hasPhraseOnly() || finishPhraseOnly();
      default:
        m_state = ST_START_OF_MAILBOX;
        return true;
    }
  }

  // In both phrase states: an atom that is an address is taken; a group's
  // name is dropped and its closing ';' passed over. True when the token
  // was one of these, with the result in ok.
  bool addressOrGroup(const Token& token, bool& ok) {
    if (token.kind != kAtom) return false;
    if (looksLikeAddress(token.text)) {
      ok = takeAddress(token.text, ST_COMMA);
      return true;
    }
    if (isGroupEnd(token.text)) return true;
    if (!isGroupStart(token.text)) return false;
    m_current->name.clear();
    m_state = ST_START_OF_MAILBOX;
    return true;
  }

  bool takeAddress(const CharBuilder& atom, State next) {
    CharBuilder address(atom);
    // The ';' that closes a group is no part of its last address.
    while (address.getSize() > 0 && address.lastChar() == ';') address.shorten(1);
    m_current->address.setUtf8Sb(address);
    m_state = next;
    return appendCurrent();
  }

  bool appendCurrent() {
    if (!m_list.append(m_current)) return false;
    m_current = EmailAddress::create();
    return m_current != nullptr;
  }

  bool hasPhraseOnly() { return !m_current->name.isEmpty() && m_current->address.isEmpty(); }

  // A name without an address: encoded words in it may hide a whole
  // "Name <a@b>", else the text is the address.
  bool finishPhraseOnly() {
    CharBuilder text(m_current->name.getUtf8Sb());
    m_current->name.clear();
    CharBuilder decoded(text);
    if ((text.contains("?B?") || text.contains("?Q?")) && m_depth < email_internal::kMaxDecodeDepth)
      QB_DecodeToUtf8(decoded, m_log);
    if (decoded.equalsSb(text) || !email_internal::loadSingle(*m_current, decoded.getString(), m_depth + 1, m_log))
      m_current->address.setUtf8Sb(text);
    return appendCurrent();
  }

  ObjectArray& m_list;
  int m_depth;
  LogSink* m_log;
  EmailAddress* m_current = nullptr;
  State m_state = ST_START_OF_MAILBOX;
  TokenKind m_previous = kNone;
};

}  // namespace

namespace email_internal {

bool parseList(const char* text, ObjectArray& list, int depth, LogSink* log) {
  if (!text) return false;
  AddressListParser parser(list, depth, log);
  return parser.run(text);
}

}  // namespace email_internal

bool parseEmailAddressList(const char* text, ObjectArray& list, LogSink* log) {
  LogContextGuard ctx(log, "parseEmailAddressList");
  return email_internal::parseList(text, list, 0, log);
}
