#include "app/nas_registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/support/capture_server.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/window_driver.h"

namespace {

using apptest::Ini;
using apptest::kMainIni;
using apptest::SetIni;

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

class NasRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    SetIni(kMainIni, u"WebAPI", u"NasRegHost", win::Utf8ToUtf16(Host()).c_str());
  }
  void TearDown() override {
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  void Open() {
    dialog_ = std::make_unique<CNASREG>();
    dialog_->m_iniPath = kMainIni;
    ASSERT_TRUE(dialog_->Create(app::kNasRegistrationTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  HWND hwnd() const { return dialog_->m_hWnd; }

  test::CaptureServer server;
  std::unique_ptr<CNASREG> dialog_;
};

TEST_F(NasRegistrationTest, SaveStoresTheFieldsAndSendsTheExactBody) {
  SetIni(kMainIni, u"NAS", u"Volume_id", u"\\\\?\\Volume{1}\t\x01\"end");
  server.SetReplyBody(200, "1");
  Open();
  EXPECT_EQ(ui::TextOf(hwnd()), u"NAS Registration");
  const std::u16string user = u"a\"b\\c d";
  ASSERT_TRUE(ui::TypeText(hwnd(), 1000, user));
  ASSERT_TRUE(ui::TypeText(hwnd(), 1001, u"mail@example.test"));
  ASSERT_TRUE(ui::TypeText(hwnd(), 1083, u"10.1.2.3"));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1));
  ui::PumpMessages();
  EXPECT_EQ(Ini(kMainIni, u"NAS", u"user_name"), user);
  EXPECT_EQ(Ini(kMainIni, u"NAS", u"EMAIL"), u"mail@example.test");
  EXPECT_EQ(Ini(kMainIni, u"SMART_NAS", u"server_ip"), u"10.1.2.3");
  EXPECT_EQ(Ini(kMainIni, u"NAS", u"RegDone"), u"YES");

  ASSERT_EQ(server.Requests().size(), 1u);
  const auto request = server.Requests()[0];
  EXPECT_EQ(request.RequestLine(), "POST /api/SysRegistration HTTP/1.0");
  const auto lines = request.HeaderLines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Host: " + Host());
  EXPECT_EQ(lines[1], "Referer: http://" + Host() + "/api/SysRegistration");
  EXPECT_EQ(lines[2], "Accept-Language: en-us");
  EXPECT_EQ(lines[3], "Content-Type: application/json");
  EXPECT_EQ(lines[4], "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)");
  // Credentials go only to a server that asks for them.
  for (const auto& line : lines) EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;

  const std::string computer = win::Utf16ToUtf8(app::ComputerNameForNas());
  const std::string windowsUser = win::Utf16ToUtf8(app::UserNameForNas());
  const std::string os = win::Utf16ToUtf8(app::WindowsName());
  const std::string expected = "{\"CustId\":\"2\",\"BrchId\":\"2\",\"ComputerName\":\"" + computer +
                               "\",\"UserName\":\"" + windowsUser +
                               "\",\"LoginUser\":\"a\\\"b\\\\c d\",\"Qvey\":\"\","
                               "\"VolumeId\":\"\\\\\\\\?\\\\Volume{1}\\u0009\\u0001\\\"end\",\"Os\":\"" +
                               os +
                               "\",\"TotalSpace\":\"50000\",\"FreeSpace\":\"40000\",\"UsedSpace\":\"30000\","
                               "\"LastbkpStatus\":\"1\",\"LastbkpTime\":\"2019-10-10\",\"NasId\":\"1\"}";
  EXPECT_EQ(request.body, expected);
  EXPECT_EQ(lines.back(), "Content-Length: " + std::to_string(expected.size()));
  EXPECT_EQ(request.body.find("mail@example.test"), std::string::npos);
  EXPECT_EQ(request.body.find("10.1.2.3"), std::string::npos);

  // Peers read the fields back as they were.
  const auto bodyFile = ks::test::TestRoot() / "body.json";
  std::ofstream(bodyFile, std::ios::binary) << request.body;
  const auto jqOut = ks::test::TestRoot() / "jq.txt";
  ASSERT_EQ(ks::test::runProgram({"jq", "-j", ".LoginUser, \"|\", .CustId, \"|\", .NasId, \"|\", (keys_unsorted | join(\",\"))",
                                  bodyFile.string()},
                                 jqOut),
            0);
  EXPECT_EQ(ks::test::ReadFile(jqOut),
            "a\"b\\c d|2|1|CustId,BrchId,ComputerName,UserName,LoginUser,Qvey,VolumeId,Os,TotalSpace,FreeSpace,"
            "UsedSpace,LastbkpStatus,LastbkpTime,NasId");
  const auto pyOut = ks::test::TestRoot() / "py.txt";
  ASSERT_EQ(ks::test::runProgram({"python3", "-c",
                                  "import json, sys\n"
                                  "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                  "print(d['LoginUser'].encode().hex(), d['VolumeId'].encode().hex())\n",
                                  bodyFile.string()},
                                 pyOut),
            0);
  EXPECT_EQ(ks::test::ReadFile(pyOut), Hex(win::Utf16ToUtf8(user)) + " " + Hex("\\\\?\\Volume{1}\t\x01\"end") + "\n");
}

TEST_F(NasRegistrationTest, AnEmptyUserIsProposedAsComputerAndUserName) {
  SetIni(kMainIni, u"NAS", u"EMAIL", u"");
  SetIni(kMainIni, u"SMART_NAS", u"server_ip", u"192.168.0.9");
  Open();
  EXPECT_EQ(ui::TextOf(hwnd(), 1000), app::ComputerNameForNas() + u"_" + app::UserNameForNas());
  EXPECT_EQ(ui::TextOf(hwnd(), 1001), u"");
  EXPECT_EQ(ui::TextOf(hwnd(), 1083), u"192.168.0.9");
  EXPECT_FALSE(app::ComputerNameForNas().empty());
}

TEST_F(NasRegistrationTest, EveryOutcomeOfTheRequest) {
  const struct {
    int status;
    const char* reply;
    int result;
    const char16_t* regDone;
  } cases[] = {{200, "1", 1, u"before"},
               {200, " \"true\"\r\n", 1, u"before"},
               {201, "0", 2, u"NO#ERROR-reply#0"},
               {200, "false", 2, u"NO#ERROR-reply#0"},
               {200, "10", 0, u"before"},           // a '1' somewhere is no success
               {200, "error 1 in 0", 0, u"before"},
               {500, "1", 0, u"before"},            // nor a failed status
               {404, "0", 0, u"before"},
               {200, "", 0, u"before"}};
  for (const auto& c : cases) {
    SetIni(kMainIni, u"NAS", u"RegDone", u"before");
    server.SetReplyBody(c.status, c.reply);
    EXPECT_EQ(app::RegisterNas(kMainIni), c.result) << c.status << " " << c.reply;
    EXPECT_EQ(Ini(kMainIni, u"NAS", u"RegDone"), c.regDone) << c.status << " " << c.reply;
  }
}

TEST_F(NasRegistrationTest, FailuresBeforeAndAtTheSend) {
  SetIni(kMainIni, u"NAS", u"RegDone", u"before");
  test::ClosedPort closed;
  SetIni(kMainIni, u"WebAPI", u"NasRegHost", win::Utf8ToUtf16("127.0.0.1:" + std::to_string(closed.port())).c_str());
  EXPECT_EQ(app::RegisterNas(kMainIni), 0);
  EXPECT_EQ(Ini(kMainIni, u"NAS", u"RegDone"), u"NO#Error#12029");

  SetIni(kMainIni, u"NAS", u"RegDone", u"before");
  SetIni(kMainIni, u"WebAPI", u"NasRegHost", u"");
  EXPECT_EQ(app::RegisterNas(kMainIni), 0);
  EXPECT_EQ(Ini(kMainIni, u"NAS", u"RegDone"), u"before");
  EXPECT_NE(apptest::LogText().find("NAS registration: no endpoint is set ([WebAPI] NasRegHost)"), std::string::npos);

  // A volume id longer than its 99 characters is not sent cut.
  SetIni(kMainIni, u"WebAPI", u"NasRegHost", win::Utf8ToUtf16(Host()).c_str());
  SetIni(kMainIni, u"NAS", u"Volume_id", std::u16string(100, u'v').c_str());
  EXPECT_EQ(app::RegisterNas(kMainIni), 0);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(Ini(kMainIni, u"NAS", u"RegDone"), u"before");
}

TEST_F(NasRegistrationTest, CredentialsAreSettingsSentWhenTheServerAsks) {
  server.SetReply("HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n\r\n");
  SetIni(kMainIni, u"WebAPI", u"NasRegUser", u"u2");
  SetIni(kMainIni, u"WebAPI", u"NasRegPassword", u"p:w");
  EXPECT_EQ(app::RegisterNas(kMainIni), 0);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto lines = requests[1].HeaderLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Authorization: Basic dTI6cDp3"), lines.end());
}

TEST_F(NasRegistrationTest, WindowsNameFromTheRegistryOrTheVersion) {
  // The demo machine reports 6.2 and has no ProductName.
  EXPECT_EQ(app::WindowsName(), u"Windows 8");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string name = u"Windows 10 Pro";
  RegSetValueExW(key, u"ProductName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 DWORD((name.size() + 1) * 2));
  RegCloseKey(key);
  EXPECT_EQ(app::WindowsName(), name);
}

}  // namespace
