// The keyboard-interactive exchange with XML prompts: the converter and
// the answer reader by table, and the whole exchange against a scripted
// paramiko server on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

std::string hexOf(const std::string& s) { return ssh_test::hexOf(s.data(), s.size()); }

struct Prompt {
  std::string text;
  bool echo;
};

// Packs the fields in the order of the SSH_MSG_USERAUTH_INFO_REQUEST message of RFC 4256: type 60,
// name, instruction, language tag, prompt count, then text and echo flag per prompt. The count
// comes from the vector, so it agrees with what follows, and a request without prompts ends right
// after a zero count.
ByteBuffer infoRequest(const std::string& name, const std::string& instruction, const std::vector<Prompt>& prompts) {
  ByteBuffer p;
  p.appendByte(60);
  SshWire::appendString(name.c_str(), p);
  SshWire::appendString(instruction.c_str(), p);
  // The language tag is read past by the converter but has no place in the XML, so no expected
  // document below mentions it.
  SshWire::appendString("en", p);
  SshWire::appendUint32(static_cast<std::uint32_t>(prompts.size()), p);
  for (const auto& prompt : prompts) {
    SshWire::appendString(prompt.text.c_str(), p);
    SshWire::appendBool(prompt.echo, p);
  }
  return p;
}

// Line ends are part of the expectation: the documents are compared byte for byte, CRLF and tabs
// included.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

// Compares the converter's whole output with literal text. The escaping row shows the rule for
// ampersands: a bare "&" becomes "&amp;", while "&amp;" and "&#65;" already in the server's text
// stay as they are, so nothing is escaped twice. Angle brackets are escaped in the name, the
// instruction and the prompts alike. The tab before the closing name and instruction tags belongs
// to the layout and stands there even when the text is empty.
TEST(SshKeyboardXml, InfoRequestLayout) {
  const struct {
    const char* name;
    std::string reqName, instruction;
    std::vector<Prompt> prompts;
    std::string xml;
  } rows[] = {
      {"none",
       "",
       "",
       {},
       kHead + "<infoRequest "
               "numPrompts=\"0\">\r\n\t<name>\t</name>\r\n\t<instruction>\t</instruction>\r\n</infoRequest>\r\n"},
      {"two prompts, echo flags",
       "Login",
       "Answer both",
       {{"Password: ", false}, {"Code: ", true}},
       kHead +
           "<infoRequest numPrompts=\"2\">\r\n\t<name>Login\t</name>\r\n\t<instruction>Answer both\t</instruction>\r\n"
           "\t<prompt1 echo=\"0\">Password: </prompt1>\r\n\t<prompt2 echo=\"1\">Code: </prompt2>\r\n"
           "</infoRequest>\r\n"},
      {"entities kept, brackets escaped",
       "a&amp;b",
       "x < y",
       {{"<tag> & &amp; &#65;", false}},
       kHead +
           "<infoRequest numPrompts=\"1\">\r\n\t<name>a&amp;b\t</name>\r\n\t<instruction>x &lt; y\t</instruction>\r\n"
           "\t<prompt1 echo=\"0\">&lt;tag&gt; &amp; &amp; &#65;</prompt1>\r\n</infoRequest>\r\n"},
      {"server text cannot add elements",
       "</name><evil/>",
       "</instruction><evil/>",
       {},
       kHead + "<infoRequest numPrompts=\"0\">\r\n\t<name>&lt;/name&gt;&lt;evil/&gt;\t</name>\r\n"
               "\t<instruction>&lt;/instruction&gt;&lt;evil/&gt;\t</instruction>\r\n</infoRequest>\r\n"},
  };
  for (const auto& row : rows) {
    RecordingLog log;
    CharBuilder xml;
    // Starts false so that the converter has to set it on success.
    bool ok = false;
    const std::uint32_t n =
        SshTransport::infoRequestToXml(infoRequest(row.reqName, row.instruction, row.prompts), xml, ok, log);
    EXPECT_TRUE(ok) << row.name;
    EXPECT_EQ(n, row.prompts.size()) << row.name;
    EXPECT_EQ(std::string(xml.getString()), row.xml) << row.name;
  }
}

// Cuts one valid request just before each field in turn. With one-letter strings the fields start
// at 0 (type), 1 (name), 6 (instruction), 11 (language), 17 (count), 21 (prompt text) and 26 (echo
// flag), out of 27 bytes. A change to the strings in this request moves these offsets, and the
// table has to follow.
TEST(SshKeyboardXml, InfoRequestParseFailures) {
  const ByteBuffer whole = infoRequest("n", "i", {{"p", true}});
  // Cut lengths ending in each field, and the letter logged.
  const struct {
    std::uint32_t keep;
    const char* letter;
  } rows[] = {{0, "a"}, {1, "b"}, {6, "c"}, {11, "d"}, {17, "e"}, {21, "f"}, {26, "g"}};
  for (const auto& row : rows) {
    ByteBuffer cut;
    cut.append(whole.getData(), row.keep);
    RecordingLog log;
    CharBuilder xml;
    // Old text in xml and a true ok make the checks below mean something: a failed parse must
    // clear both, or a caller could show a stale request as the current one.
    xml.append("old");
    bool ok = true;
    EXPECT_EQ(SshTransport::infoRequestToXml(cut, xml, ok, log), 0u);
    EXPECT_FALSE(ok);
    EXPECT_EQ(xml.getSize(), 0u);
    EXPECT_TRUE(log.has(std::string("error:Error parsing userauth info request (") + row.letter + ")"))
        << row.letter << log.joined();
  }
  ByteBuffer wrongType = whole;
  // Type 61 is the client's own response message. It fails at the same step as an empty payload,
  // hence the same letter.
  wrongType.getData()[0] = 61;
  RecordingLog log;
  CharBuilder xml;
  bool ok = true;
  SshTransport::infoRequestToXml(wrongType, xml, ok, log);
  EXPECT_TRUE(log.has("error:Error parsing userauth info request (a)"));
}

// Plain text is one answer as it stands, and empty text is one empty answer, not zero answers. XML
// answers are ordered by the number in the element name, not by their place in the document:
// response2 before response1 still gives "a", "b". A gap fails and the log names the missing
// element. The broken "<response" is reported as bad XML instead of being taken for a password.
TEST(SshKeyboardXml, AnswersFromText) {
  const struct {
    const char* text;
    bool ok;
    std::vector<std::string> answers;
    const char* logPrefix;
  } rows[] = {
      {"plain secret", true, {"plain secret"}, nullptr},
      {"", true, {""}, nullptr},
      {"<r><response1>a</response1><response2>b &amp; c</response2><response3></response3></r>",
       true,
       {"a", "b & c", ""},
       nullptr},
      {"<r><response2>b</response2><response1>a</response1></r>", true, {"a", "b"}, nullptr},
      {"<r><response1>a</response1><response3>c</response3></r>", false, {}, "invalidResponseXml=response2"},
      {"<response", false, {}, "badResponseXml="},
  };
  for (const auto& row : rows) {
    RecordingLog log;
    CharBuilder text;
    text.setString(row.text);
    std::vector<CharBuilder> answers;
    EXPECT_EQ(SshTransport::keyboardAnswersFromText(text, answers, log), row.ok) << row.text << log.joined();
    // Stops the test here on a mismatch, since the loop below indexes both lists with one counter.
    // Failing rows expect an empty list.
    ASSERT_EQ(answers.size(), row.answers.size()) << row.text;
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(std::string(answers[i].getString()), row.answers[i]);
    if (row.logPrefix) {
      bool found = false;
      // rfind with position 0 is a starts-with test, so what the log puts after the prefix is left
      // open.
      for (const auto& l : log.lines) found = found || l.rfind(row.logPrefix, 0) == 0;
      EXPECT_TRUE(found) << row.text << log.joined();
    }
    // Answers never reach the log.
    for (const auto& a : row.answers) {
      for (const auto& l : log.lines) {
        // An empty answer is found in any string at position 0, so checking it would fail on the
        // first log line. One-letter answers make the check strict: a line containing just the
        // letter "a" fails that row.
        if (!a.empty()) {
          EXPECT_EQ(l.find(a), std::string::npos);
        }
      }
    }
  }
}

// One scripted dialogue. The config text is appended to the server's settings and needs its own
// line ends. Empty strings differ in meaning by field: an empty firstXml is not compared, an empty
// lastXml demands empty output, and an empty answerRecord demands that the server saw no answers.
struct ExchangeRow {
  const char* name;
  std::string config;
  std::vector<std::string> answers;  // one continueKeyboardAuth per entry
  bool startOk;
  std::string firstXml;  // empty: not checked
  bool lastOk;
  std::string lastXml;
  std::string answerRecord;  // the server's record of the last answers, or empty
};

class SshKeyboardXmlPeer : public ::testing::TestWithParam<ExchangeRow> {};

TEST_P(SshKeyboardXmlPeer, Exchange) {
  const ExchangeRow& row = GetParam();
  const ssh_test::SshKeys& keys = ssh_test::sharedSshKeys();
  // The server needs the shared host key file, so without it the test skips before starting a
  // process.
  if (!keys.error.empty()) GTEST_SKIP() << keys.error;
  ssh_test::PythonPeer peer("paramiko_auth_server.py", std::string("kbdxml_") + row.name,
                            "key=" + (keys.dir / "host_ed25519").string() + "\n" + row.config);
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  t->m_hostname.setString("127.0.0.1");
  t->m_port = static_cast<std::uint32_t>(peer.port());
  t->m_idleTimeoutMs = 15000;
  t->m_readTimeoutMs = 15000;
  // Strict mode would refuse a host key that is listed nowhere, and accept-new fails without a
  // file to add it to, so both settings are needed.
  t->m_hostKeyPolicy.mode = SshHostKeyPolicy::kAcceptNew;
  t->m_hostKeyPolicy.knownHostsFile =
      ssh_test::windowsPathOf(ssh_test::driveDir(std::string("kbdxml_") + row.name) / "known_hosts");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  MultiString user("kbd-user");
  CharBuilder xml;
  EXPECT_EQ(t->startKeyboardAuth(user, xml, sp, log), row.startOk) << log.joined();
  if (!row.firstXml.empty()) {
    EXPECT_EQ(std::string(xml.getString()), row.firstXml);
  }
  // A row without answers keeps the start result, which was compared above.
  bool ok = row.startOk;
  for (const auto& a : row.answers) {
    CharBuilder text;
    text.setString(a.c_str());
    // The same xml object is reused, so after the loop it holds the last reply. In
    // bad_xml_sends_nothing it held the info request before, and must come back empty.
    ok = t->continueKeyboardAuth(text, xml, sp, log);
  }
  EXPECT_EQ(ok, row.lastOk) << log.joined();
  EXPECT_EQ(std::string(xml.getString()), row.lastXml) << log.joined();
  EXPECT_EQ(peer.record(0), "1 kbd " + hexOf("kbd-user"));
  // The server records the number of answers and then each one in hex, separated by blanks. In
  // xml_answers the third answer is empty, so its record ends in a blank after the second one.
  if (!row.answerRecord.empty()) {
    EXPECT_EQ(peer.record(1), row.answerRecord);
  } else {
    EXPECT_EQ(peer.records().size(), 1u) << "nothing is sent for answers that do not load";
  }
}

// The row name serves as gtest's test name, so it must be unique and made of letters, digits and
// underscores; it also names the peer and its directory. bad_xml_sends_nothing sets the server to
// accept, so an answer sent by mistake would show up as a success.
INSTANTIATE_TEST_SUITE_P(
    Rows, SshKeyboardXmlPeer,
    ::testing::Values(
        ExchangeRow{"text_answer",
                    "kbd_name=Sign in\nkbd_instruction=a < b\nkbd_prompts=Password: \nkbd_echo=0\nkbd_result=success\n",
                    {"s3cret"},
                    true,
                    kHead + "<infoRequest numPrompts=\"1\">\r\n\t<name>Sign in\t</name>\r\n\t<instruction>a &lt; b\t"
                            "</instruction>\r\n\t<prompt1 echo=\"0\">Password: </prompt1>\r\n</infoRequest>\r\n",
                    true,
                    "<success>USERAUTH success</success>",
                    "1 answers 1 " + hexOf("s3cret")},
        ExchangeRow{"xml_answers",
                    "kbd_prompts=One: |Two & <2>: |Three: \nkbd_echo=1,0,1\nkbd_result=success\n",
                    {"<a><response1>x</response1><response2>y&amp;z</response2><response3></response3></a>"},
                    true,
                    kHead +
                        "<infoRequest numPrompts=\"3\">\r\n\t<name>\t</name>\r\n\t<instruction>\t</instruction>\r\n"
                        "\t<prompt1 echo=\"1\">One: </prompt1>\r\n\t<prompt2 echo=\"0\">Two &amp; &lt;2&gt;: </prompt2>"
                        "\r\n\t<prompt3 echo=\"1\">Three: </prompt3>\r\n</infoRequest>\r\n",
                    true,
                    "<success>USERAUTH success</success>",
                    "1 answers 3 " + hexOf("x") + " " + hexOf("y&z") + " "},
        ExchangeRow{"wrong_answer",
                    "kbd_prompts=Password: \n",
                    {"nope"},
                    true,
                    "",
                    false,
                    "<error>USERAUTH failure</error>",
                    "1 answers 1 " + hexOf("nope")},
        ExchangeRow{"bad_xml_sends_nothing",
                    "kbd_prompts=Password: \nkbd_result=success\n",
                    {"<response"},
                    true,
                    "",
                    false,
                    "",
                    ""},
        // A request without prompts is answered at once; the reply is the result.
        ExchangeRow{"zero_prompts_success",
                    "kbd_result=success\n",
                    {},
                    true,
                    "<success>USERAUTH success</success>",
                    true,
                    "<success>USERAUTH success</success>",
                    "1 answers 0 "},
        ExchangeRow{"zero_prompts_failure",
                    "",
                    {},
                    false,
                    "<error>USERAUTH failure</error>",
                    false,
                    "<error>USERAUTH failure</error>",
                    "1 answers 0 "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
