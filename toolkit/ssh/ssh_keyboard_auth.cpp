// The application-driven keyboard-interactive exchange (RFC 4256): each
// INFO_REQUEST becomes a small XML document, and the answers come back as
// plain text (one answer) or as XML with "response1".."responseN".
//
// The name and the instruction are escaped like the prompts, so a
// server's text cannot add elements to the document the application
// reads. Answers sit in secure buffers and are never logged.
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"
#include "toolkit/xml/xml_parser.h"
#include "toolkit/xml/xml_tree.h"

namespace {

constexpr std::uint8_t kMsgUserAuthRequest = 50;
constexpr std::uint8_t kMsgUserAuthFailure = 51;
constexpr std::uint8_t kMsgUserAuthSuccess = 52;
// Numbers 60 and 61 belong to whichever authentication method is running, so they carry these
// meanings just within a keyboard-interactive exchange; msgTypeName logs 60 as USERAUTH_PK_OK.
constexpr std::uint8_t kMsgUserAuthInfoRequest = 60;
constexpr std::uint8_t kMsgUserAuthInfoResponse = 61;

// Encodes a copy, because the encoding works in place: run on out it would also escape the markup
// already written there.
void appendEscaped(const CharBuilder& text, CharBuilder& out) {
  CharBuilder escaped;
  escaped.setSb(text);
  escaped.encodeXmlKeepEntities();
  out.appendSb(escaped);
}

// A parsed answer document, its contents wiped when freed.
class AnswerTree {
 public:
  // The root is null when the parser yields nothing, so callers test root() before using it.
  explicit AnswerTree(const CharBuilder& text)
      : m_root(parseXmlDoc(text.getString(), text.getSize(), nullptr, false, false, false)) {}
  // A copy would hold the same root, and both destructors would then free one tree.
  AnswerTree(const AnswerTree&) = delete;
  AnswerTree& operator=(const AnswerTree&) = delete;
  ~AnswerTree() {
    if (!m_root) return;
    // The scratch buffer receives plain answers on their way out of the tree, so it is made secure
    // before the first extraction.
    CharBuilder scratch;
    scratch.setSecure(true);
    for (std::int32_t i = 0; i < m_root->numChildren(); ++i) {
      m_root->getChild(i)->extractContentWiped(scratch);
      scratch.clear();
    }
    // This comes after the loop, which still reads the nodes that belong to the tree.
    delete m_root->treeInfo();
  }
  XmlTreeNode* root() const { return m_root; }

 private:
  XmlTreeNode* m_root;
};

}  // namespace

// Returns the prompt count and reports success apart from it in ok, because 0 is both a valid
// count and the value returned on failure. After a failure xml is empty, which is what
// getKeyboardAuthResponse tests for.
std::uint32_t SshTransport::infoRequestToXml(const ByteBuffer& payload, CharBuilder& xml, bool& ok, LogSink& log) {
  LogContextGuard context(&log, "infoRequestToXml");
  xml.clear();
  ok = false;
  // The letter tells which field stopped the parse: a is the message type, b the name, c the
  // instruction, d the language, e the count, f a prompt's text and g its echo flag.
  auto fail = [&](const char* letter) {
    CharBuilder line;
    line.setString("Error parsing userauth info request (");
    line.append(letter);
    line.append(")");
    log.logError(line.getString());
    xml.clear();
    return 0u;
  };
  // The reads share this offset, so they must stay in the order of the fields on the wire.
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  if (!SshWire::readByte(payload, pos, type) || type != kMsgUserAuthInfoRequest) return fail("a");
  CharBuilder name, instruction, language;
  if (!SshWire::readString(payload, pos, name, log)) return fail("b");
  log.logDataSb("name", name);
  if (!SshWire::readString(payload, pos, instruction, log)) return fail("c");
  log.logDataSb("instruction", instruction);
  if (!SshWire::readString(payload, pos, language, log)) return fail("d");
  log.logDataSb("language", language);
  std::uint32_t count = 0;
  if (!SshWire::readUint32(payload, pos, count)) return fail("e");
  log.logDataUint("numPrompts", count);
  // The prompts are gathered apart from xml, so nothing reaches the caller's document until the
  // whole payload has parsed.
  CharBuilder body;
  // Each prompt takes at least five bytes: a huge count ends at the end of
  // the payload.
  for (std::uint32_t i = 1; i <= count; ++i) {
    CharBuilder prompt;
    if (!SshWire::readString(payload, pos, prompt, log)) return fail("f");
    log.logDataSb("prompt", prompt);
    bool echo = false;
    if (!SshWire::readBool(payload, pos, echo)) return fail("g");
    log.logDataBool("echo", echo);
    // Elements are numbered from 1: a second prompt with echo off becomes element prompt2 with
    // echo="0", and its answer is later looked up as response2.
    body.append("\t<prompt");
    body.appendUInt(i);
    body.append(echo ? " echo=\"1\">" : " echo=\"0\">");
    appendEscaped(prompt, body);
    body.append("</prompt");
    body.appendUInt(i);
    body.append(">\r\n");
  }
  xml.append("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<infoRequest numPrompts=\"");
  xml.appendUInt(count);
  xml.append("\">\r\n\t<name>");
  appendEscaped(name, xml);
  xml.append("\t</name>\r\n\t<instruction>");
  appendEscaped(instruction, xml);
  xml.append("\t</instruction>\r\n");
  xml.appendSb(body);
  xml.append("</infoRequest>\r\n");
  ok = true;
  return count;
}

// Reads one server reply and turns it into the document for the application. True means either
// that authentication succeeded or that an info request is waiting for answers, so the caller has
// to look at xml to tell them apart. The final flag is set once an empty response has been sent
// automatically, which limits that step to one per call from outside.
bool SshTransport::getKeyboardAuthResponse(bool final, CharBuilder& xml, SocketParams& sp, LogSink& log) {
  // startKeyboardAuth and continueKeyboardAuth still hold this lock when they call here, and so
  // does the recursive call below, so the lock must be re-entrant.
  LockGuard lock(this);
  LogContextGuard context(&log, "getKeyboardAuthResponse");
  xml.clear();
  SshReadContext reply;
  initReadTimeouts(reply);
  if (!readExpectedMessage(reply, true, sp, log)) {
    log.logError("Error reading keyboard auth response.");
    if (reply.m_disconnected && m_disconnectReason.getSize() != 0) {
      xml.append("<error>");
      // The disconnect reason can be the server's own text, so it is escaped like a prompt.
      appendEscaped(m_disconnectReason, xml);
      xml.append("</error>");
    } else {
      xml.append("<error>Error reading response</error>");
    }
    return false;
  }
  switch (reply.m_msgType) {
    case kMsgUserAuthSuccess:
      // Compression that waits for authentication starts with the packet after USERAUTH_SUCCESS,
      // so it is switched on before anything more is read or sent.
      startDelayedCompression(log);
      xml.append("<success>USERAUTH success</success>");
      return true;
    case kMsgUserAuthFailure:
      userAuthNonSuccess(reply.m_dbReturnPayload, log);
      xml.append("<error>USERAUTH failure</error>");
      return false;
    case kMsgUserAuthInfoRequest: {
      std::uint32_t prompts = 0;
      bool ok = false;
      {
        LogContextGuard infoRequest(&log, "userAuthInfoRequest");
        prompts = infoRequestToXml(reply.m_dbReturnPayload, xml, ok, log);
      }
      if (xml.getSize() == 0) {
        xml.append("<error>Unable to parse info request</error>");
        return false;
      }
      // A request without prompts leaves the application nothing to answer. With prompts == 0 and
      // final false, the code goes on to send message 61 with a count of 0 and reads the next
      // reply; a second such request, now with final true, is handed to the application as it is.
      if (final || !ok || prompts != 0) return ok;
      ByteBuffer empty;
      if (!empty.appendByte(kMsgUserAuthInfoResponse) || !SshWire::appendUint32(0, empty) ||
          !sendMessage("USERAUTH_INFO_RESPONSE", nullptr, empty, sp, log)) {
        log.logError("Error sending final 0-count keyboard-interactive response");
        // At this point xml holds the parsed info request, which has to go before the error takes
        // its place.
        xml.clear();
        xml.append("<error>Error sending request</error>");
        return false;
      }
      log.logInfo("Sent final keyboard-interactive response.");
      // The nested call clears xml first, so the application sees the outcome and not the empty
      // request.
      return getKeyboardAuthResponse(true, xml, sp, log);
    }
    default: {
      const char* message = reply.m_disconnected ? "Disconnected from SSH server." : "Unknown failure";
      log.logError(message);
      xml.append("<error>");
      xml.append(message);
      xml.append("</error>");
      return false;
    }
  }
}

bool SshTransport::startKeyboardAuth(MultiString& login, CharBuilder& xml, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "startKeyboardAuth");
  xml.clear();
  // The server has to accept the user authentication service before it will take a
  // USERAUTH_REQUEST.
  if (!requestUserAuthService(sp, log)) {
    xml.append("<error>USERAUTH Service failure</error>");
    return false;
  }
  ByteBuffer user;
  user.appendSb(login.getUtf8Sb());
  ByteBuffer request;
  // The order is fixed by the protocol: user, service, method, then an empty language tag and an
  // empty submethod list, which leaves the choice of submethods to the server. The chain stops at
  // the first failure, so a partly built request is not sent.
  if (!request.appendByte(kMsgUserAuthRequest) || !SshWire::appendStringDb(user, request) ||
      !SshWire::appendString("ssh-connection", request) || !SshWire::appendString("keyboard-interactive", request) ||
      !SshWire::appendString("", request) || !SshWire::appendString("", request) ||
      !sendMessage("USERAUTH_REQUEST (keyboard-interactive)", nullptr, request, sp, log)) {
    log.logError("Error sending keyboard-interactive");
    xml.append("<error>Error sending request</error>");
    return false;
  }
  log.logInfo("Sent keyboard-interactive request");
  return getKeyboardAuthResponse(false, xml, sp, log);
}

// Takes the application's text in either of two forms and fills answers in prompt order. It does
// not know how many prompts the server sent, so the number of answers rests with the caller.
bool SshTransport::keyboardAnswersFromText(const CharBuilder& text, std::vector<CharBuilder>& answers, LogSink& log) {
  answers.clear();
  // Text without this marker is one answer, taken as it stands; even an empty text gives one empty
  // answer.
  if (!text.contains("<response")) {
    answers.emplace_back();
    // The buffer is made secure before the answer goes in, so the plain text does not pass through
    // an ordinary one.
    answers.back().setSecure(true);
    answers.back().setSb(text);
    return true;
  }
  AnswerTree tree(text);
  // The parser takes broken text as far as it goes: a document with no
  // element below its root holds no answers and is refused too.
  if (!tree.root() || tree.root()->numChildren() == 0) {
    // The text may hold the answers: its length only.
    log.logDataUint("badResponseXml", text.getSize());
    return false;
  }
  // This counts all children of the root, whatever their tags. With three children the loop needs
  // response1, response2 and response3, in any document order; an unrelated third child makes the
  // lookup of response3 fail and the text is refused.
  const std::int32_t n = tree.root()->numChildren();
  // Room for all answers up front keeps the vector from reallocating and moving filled buffers.
  answers.reserve(static_cast<size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) {
    CharBuilder tag;
    tag.setString("response");
    tag.appendInt(i);
    XmlTreeNode* child = tree.root()->getChildWithTag(tag.getString());
    if (!child) {
      log.logDataSb("invalidResponseXml", tag);
      answers.clear();
      return false;
    }
    answers.emplace_back();
    answers.back().setSecure(true);
    child->appendContentDecoded(answers.back());
  }
  return true;
}

// Sends one round of answers and reads what follows. The result may be another info request, in
// which case the application calls this again. A failure before the reply is read leaves xml
// empty, with the reason in the log.
bool SshTransport::continueKeyboardAuth(const CharBuilder& text, CharBuilder& xml, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "continueKeyboardAuth");
  xml.clear();
  std::vector<CharBuilder> answers;
  if (!keyboardAnswersFromText(text, answers, log)) return false;
  ByteBuffer payload;
  // The payload repeats the answers in plain form, so it is secure as well.
  payload.setSecure(true);
  // The layout is the type, the count, then length-prefixed strings. Answers "a" and "bc" give 1 +
  // 4 + (4 + 1) + (4 + 2) = 16 bytes.
  bool built = payload.appendByte(kMsgUserAuthInfoResponse) &&
               SshWire::appendUint32(static_cast<std::uint32_t>(answers.size()), payload);
  for (const CharBuilder& answer : answers) built = built && SshWire::appendStringSb(answer, payload);
  if (!built || !sendMessage("USERAUTH_INFO_RESPONSE", nullptr, payload, sp, log)) {
    log.logError("Error sending keyboard-interactive response");
    return false;
  }
  log.logInfo("Sent keyboard-interactive response.");
  return getKeyboardAuthResponse(false, xml, sp, log);
}
