/*
 * Checks the backup statistics report and the HTTP call beneath it against a capture server on
 * 127.0.0.1. The fixture writes an account and the server's address into the main ini file; a test
 * then changes settings, calls SendLocalBkpStat or GetWebData, and compares the captured request,
 * the returned text and the log with what it expects. Settings must be in place before the call,
 * because the report is built from them. The query string is decoded by Python, so the encoder is
 * judged by an independent parser. The closing test covers the host and port parser and needs no
 * server.
 */
#include "app/web_requests.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/support/capture_server.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace {

using apptest::kMainIni;
using apptest::SetIni;

// Python's own reading of a query: "key=hex of the UTF-8 value" lines.
std::map<std::string, std::string> ParseQs(const std::string& query) {
  const auto out = ks::test::TestRoot() / "parse_qs.txt";
  // Bad input has to end the script with a non-zero status: strict_parsing raises on a malformed
  // pair, errors='strict' on bytes that are not UTF-8, and the assert on a repeated key. Blank
  // values are kept, so an empty field would still show up in the count.
  const std::string script =
      "import sys, urllib.parse\n"
      "q = urllib.parse.parse_qs(sys.argv[1], keep_blank_values=True, strict_parsing=True, errors='strict')\n"
      "for k, v in q.items():\n"
      "    assert len(v) == 1, k\n"
      "    print(k + '=' + v[0].encode('utf-8').hex())\n";
  EXPECT_EQ(ks::test::runProgram({"python3", "-c", script, query}, out), 0) << query;
  std::map<std::string, std::string> values;
  std::istringstream lines(ks::test::ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    std::string bytes;
    // Two hex digits make one byte: 4dc3bc becomes 4D C3 BC, the UTF-8 form of "Mü". The hex keeps
    // a value holding '=' or a line break from upsetting the line format.
    for (size_t i = eq + 1; i + 1 < line.size(); i += 2)
      bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    values[line.substr(0, eq)] = bytes;
  }
  return values;
}

class WebStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    SetIni(kMainIni, u"BB Details", u"AccountID", u"1234");
    // The server is a member, built before SetUp runs, so its port is already known here. The
    // account holds no "NA", which would suppress the report.
    SetIni(kMainIni, u"WebAPI", u"StatsHost", win::Utf8ToUtf16("127.0.0.1:" + std::to_string(server.port())).c_str());
  }
  test::CaptureServer server;
};

TEST_F(WebStatsTest, ReportCarriesEveryValueAsPythonReadsItBack) {
  // The values hold characters with a meaning in a query (& = + % # ?), a space, quotes, a
  // backslash and letters outside ASCII. One that went out unescaped would split or change a field
  // when read back.
  const std::map<std::string, std::u16string> values = {
      {"m_Key", u"a&b=c+d e"},
      {"m_TotalFileCount", u"12"},
      {"m_TotalFileSize", u"1.50 KB"},
      {"m_LastFileCount", u"M\u00FCller \u00E9\u00DF"},
      {"m_LastFileSize", u"100%\"#?/\\"},
  };
  SetIni(kMainIni, u"QVT", u"KEY", values.at("m_Key").c_str());
  // The key comes from its own section; the other four are stored in webdata under the names they
  // are sent by.
  for (const auto& [key, value] : values)
    if (key != "m_Key") SetIni(kMainIni, u"webdata", win::Utf8ToUtf16(key).c_str(), value.c_str());
  server.SetReplyBody(200, "Saved");
  app::SendLocalBkpStat(app::IniFile(kMainIni), 1);
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto request = server.Requests()[0];
  const std::string line = request.RequestLine();
  const std::string prefix = "POST /api/qvxbAddBkpStats?";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix);
  // Nine is the length of " HTTP/1.0", the space included. The prefix check above has already
  // shown that the line is long enough for the subtraction.
  ASSERT_EQ(line.substr(line.size() - 9), " HTTP/1.0");
  const auto parsed = ParseQs(line.substr(prefix.size(), line.size() - prefix.size() - 9));
  // Five values from the map plus m_LastResult, which comes from the second argument: 1 is sent as
  // C, 0 as S.
  EXPECT_EQ(parsed.size(), 6u);
  EXPECT_EQ(parsed.at("m_LastResult"), "C");
  for (const auto& [key, value] : values) EXPECT_EQ(parsed.at(key), win::Utf16ToUtf8(value)) << key;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The vectors are compared whole, so an added, missing or reordered line fails. The length is 0
  // because the data travels in the request line.
  const std::vector<std::string> headers = {
      "Host: " + host,
      "Accept: */*",
      "http://" + host + "/api/qvxbAddBkpStats?",
      "Accept-Language: en-us",
      "Content-Type: application/x-www-form-urlencoded",
      "Proxy-Connection: Keep-Alive",
      "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 6.1; sl; rv:1.9.2.11) Gecko/20101012 Firefox/3.6.11",
      "Cache-Control: no-cache",
      "Content-Length: 0"};
  EXPECT_EQ(request.HeaderLines(), headers);
  EXPECT_EQ(request.body, "");
  // The reply body is logged between the two report lines.
  EXPECT_NE(apptest::LogText().find("SendLocalBkpStat() -> before GetWebData()\nInSide GetWebData()\nSaved\n"
                                    "SendLocalBkpStat() -> after GetWebData()\n"),
            std::string::npos)
      << apptest::LogText();
}

TEST_F(WebStatsTest, MissingValuesAreSentAsZeroAndTheStartAsS) {
  app::SendLocalBkpStat(app::IniFile(kMainIni), 0);
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string line = server.Requests()[0].RequestLine();
  EXPECT_EQ(line,
            "POST /api/qvxbAddBkpStats?m_Key=0&m_LastResult=S&m_TotalFileCount=0&m_TotalFileSize=0&m_LastFileCount=0"
            "&m_LastFileSize=0 HTTP/1.0");
}

TEST_F(WebStatsTest, AnAccountHoldingNaSendsNothingAndLogsNothing) {
  // NA counts wherever it stands: ANNA ends in it and xNAx has it in the middle. The null turn
  // writes an ini file with the host alone, so the account is missing altogether.
  for (const char16_t* account : std::initializer_list<const char16_t*>{u"NA", u"ANNA", u"xNAx", nullptr}) {
    if (account) {
      SetIni(kMainIni, u"BB Details", u"AccountID", account);
    } else {
      apptest::WriteWin(kMainIni, "[WebAPI]\r\nStatsHost=127.0.0.1:" + std::to_string(server.port()) + "\r\n");
    }
    // The whole log is compared before and after, so even one new line fails the turn.
    const std::string before = apptest::LogText();
    app::SendLocalBkpStat(app::IniFile(kMainIni), 0);
    EXPECT_EQ(apptest::LogText(), before);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(WebStatsTest, WithoutAHostNothingIsSentAndTheLogSaysWhy) {
  SetIni(kMainIni, u"WebAPI", u"StatsHost", u"");
  app::SendLocalBkpStat(app::IniFile(kMainIni), 0);
  // 99999 is above the highest port, 65535. An empty host and a malformed one are logged with
  // different messages, and both must be in the log read after the two calls.
  SetIni(kMainIni, u"WebAPI", u"StatsHost", u"host:99999");
  app::SendLocalBkpStat(app::IniFile(kMainIni), 0);
  EXPECT_TRUE(server.Requests().empty());
  const std::string log = apptest::LogText();
  EXPECT_NE(log.find("no statistics host is set ([WebAPI] StatsHost); no report is sent"), std::string::npos);
  EXPECT_NE(log.find("the statistics host ([WebAPI] StatsHost) is malformed; no report is sent"), std::string::npos);
}

TEST_F(WebStatsTest, FailuresGiveFalseBetweenTheReportLines) {
  test::ClosedPort closed;
  SetIni(kMainIni, u"WebAPI", u"StatsHost", win::Utf8ToUtf16("127.0.0.1:" + std::to_string(closed.port())).c_str());
  app::SendLocalBkpStat(app::IniFile(kMainIni), 0);
  EXPECT_NE(apptest::LogText().find("SendLocalBkpStat() -> before GetWebData()\nInSide GetWebData()\nFALSE\n"
                                    "SendLocalBkpStat() -> after GetWebData()\n"),
            std::string::npos)
      << apptest::LogText();
  // Called directly, GetWebData returns the same FALSE that the report has just logged.
  const app::WebEndpoint endpoint{u"127.0.0.1", static_cast<WORD>(closed.port())};
  EXPECT_EQ(app::GetWebData(endpoint, u"/x", u"http://h/x"), u"FALSE");
  // An empty reply is a failure too.
  server.SetReplyBody(200, "");
  const app::WebEndpoint live{u"127.0.0.1", static_cast<WORD>(server.port())};
  EXPECT_EQ(app::GetWebData(live, u"/x", u"http://h/x"), u"FALSE");
}

TEST_F(WebStatsTest, ASilentServerEndsInTheTimeout) {
  server.NeverAnswer();
  const app::WebEndpoint endpoint{u"127.0.0.1", static_cast<WORD>(server.port())};
  EXPECT_EQ(app::GetWebData(endpoint, u"/x", u"http://h/x", 1000), u"FALSE");
  // The request did arrive, so the FALSE comes from waiting for the reply and not from a failed
  // connection.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(WebStatsTest, TheReplyIsOneReadOfAtMost8192Bytes) {
  // 8195 bytes are sent. A second read, or a larger buffer, would bring the trailing b's into the
  // result.
  server.SetReplyBody(200, std::string(8192, 'a') + "bbb");
  const app::WebEndpoint endpoint{u"127.0.0.1", static_cast<WORD>(server.port())};
  EXPECT_EQ(app::GetWebData(endpoint, u"/x", u"http://h/x"), std::u16string(8192, u'a'));
}

TEST(WebEndpoint, ParsesHostAndPort) {
  const struct {
    const char16_t* text;
    bool ok;
    const char16_t* host;
    WORD port;
  } cases[] = {{u"example.test", true, u"example.test", 80}, {u"127.0.0.1:8080", true, u"127.0.0.1", 8080},
               {u"h:65535", true, u"h", 65535},           {u"h:0", false, u"", 0},
               {u"h:65536", false, u"", 0},                {u"h:", false, u"", 0},
               {u"", false, u"", 0},                       {u":80", false, u"", 0},
               {u"a b", false, u"", 0},                    {u"a/b", false, u"", 0},
               {u"a\r\nX: y", false, u"", 0},              {u"h:8x", false, u"", 0}};
  for (const auto& c : cases) {
    app::WebEndpoint e;
    EXPECT_EQ(app::ParseWebEndpoint(c.text, e), c.ok) << win::Utf16ToUtf8(c.text);
    // The host and port in the refused rows are fillers; the contents of the endpoint after a
    // refusal are left open.
    if (c.ok) {
      EXPECT_EQ(e.host, c.host);
      EXPECT_EQ(e.port, c.port);
    }
  }
}

}  // namespace
