#include "toolkit/wincrypt/registry_access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/object_array.h"

namespace {

constexpr const char* kSettingsSection = "[Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n";
constexpr const char* kNoServerError =
    "error:Failed to read registry: CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet "
    "Settings/ProxyServer|";
constexpr const char* kNoEnableError =
    "error:Failed to read registry: CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet "
    "Settings/ProxyEnable|";

// The hive file's escapes for the characters it keeps for itself.
std::string hiveText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '=' || c == '[' || c == ']' || c == '@') {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", static_cast<unsigned char>(c));
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

void writeHive(const char* file, const std::string& text) {
  ks::test::WriteFile(win::RootFolder() / "registry" / file, text);
}

// The current user's hive holding only the proxy settings given ("" leaves
// a value out).
void writeProxyHive(const std::string& serverLine, const std::string& enableLine) {
  writeHive("HKEY_CURRENT_USER.reg", kSettingsSection + serverLine + enableLine);
}

TEST(RegistryAccess, SystemProxyFromFixtureHives) {
  struct Case {
    const char* what;
    std::string server;  // hive line, "" for none
    std::string enable;
    const char* scheme;
    bool ok;
    const char* proxy;
    bool enabled;
    std::string log;  // the log must hold this
  } cases[] = {
      {"one proxy for every scheme, http", "ProxyServer=sz:proxy.lan:3128\n", "ProxyEnable=dword:00000001\n",
       "http", true, "proxy.lan:3128", true, ""},
      {"one proxy for every scheme, https", "ProxyServer=sz:proxy.lan:3128\n", "ProxyEnable=dword:00000001\n",
       "https", true, "proxy.lan:3128", true, ""},
      {"per scheme, http", "ProxyServer=sz:" + hiveText("http=a:1;https=b:2") + "\n",
       "ProxyEnable=dword:00000001\n", "http", true, "a:1", true, ""},
      {"per scheme, https", "ProxyServer=sz:" + hiveText("http=a:1;https=b:2") + "\n",
       "ProxyEnable=dword:00000001\n", "https", true, "b:2", true, ""},
      {"https listed before http", "ProxyServer=sz:" + hiveText("https=b:2;http=a:1") + "\n",
       "ProxyEnable=dword:00000001\n", "http", true, "a:1", true, ""},
      {"scheme with blanks around it", "ProxyServer=sz:" + hiveText("http=a:1;https=b:2") + "\n",
       "ProxyEnable=dword:00000001\n", " https ", true, "b:2", true, ""},
      {"list without the scheme", "ProxyServer=sz:" + hiveText("ftp=c:3;socks=d:4") + "\n",
       "ProxyEnable=dword:00000001\n", "http", true, "", true, ""},
      {"switched off", "ProxyServer=sz:proxy.lan:3128\n", "ProxyEnable=dword:00000000\n", "http", true,
       "proxy.lan:3128", false, ""},
      {"ProxyEnable 2 is not on", "ProxyServer=sz:proxy.lan:3128\n", "ProxyEnable=dword:00000002\n", "http", true,
       "proxy.lan:3128", false, ""},
      {"ProxyEnable as the text 1", "ProxyServer=sz:proxy.lan:3128\n", "ProxyEnable=sz:1\n", "http", true,
       "proxy.lan:3128", true, ""},
      {"ProxyEnable missing", "ProxyServer=sz:proxy.lan:3128\n", "", "http", false, "", false,
       std::string("error:Failed to get key value|valueName=ProxyEnable|") + kNoEnableError},
      {"ProxyServer missing", "", "ProxyEnable=dword:00000001\n", "http", false, "", false,
       std::string("error:Failed to get key value|valueName=ProxyServer|") + kNoServerError},
      {"ProxyServer of no bytes", "ProxyServer=hex(1):\n", "ProxyEnable=dword:00000001\n", "http", false, "",
       false, std::string("error:Failed to get key value|valueName=ProxyServer|") + kNoServerError},
      {"ProxyServer the empty text", "ProxyServer=sz:\n", "ProxyEnable=dword:00000001\n", "http", true, "", true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeProxyHive(c.server, c.enable);
    RecordingLog log;
    CharBuilder proxy("left over");
    bool enabled = true;
    EXPECT_EQ(RegistryAccess::getIeProxySettings(c.scheme, proxy, enabled, &log), c.ok);
    EXPECT_STREQ(proxy.getString(), c.proxy);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_NE(log.lines.find(c.log), std::string::npos) << log.lines;
  }

  // No hive at all: the key is missing.
  writeHive("HKEY_CURRENT_USER.reg", "");
  RecordingLog log;
  CharBuilder proxy;
  bool enabled = true;
  EXPECT_FALSE(RegistryAccess::getIeProxySettings("http", proxy, enabled, &log));
  EXPECT_EQ(log.lines, std::string("error:Failed to open CURRENT USER key|path=/Software/Microsoft/Windows/"
                                   "CurrentVersion/Internet Settings|") +
                           kNoServerError);
}

TEST(RegistryAccess, ValuesReadAsTextByType) {
  writeHive("HKEY_LOCAL_MACHINE.reg",
            "[Software\\KsReadTest]\n"
            "Dword=dword:fffffffe\n"
            "One=dword:00000001\n"
            "Text=sz:plain text\n"
            "Expand=expand:" + hiveText("%SystemRoot%\\x") + "\n"
            "ShortDword=hex(4):0102\n"
            "Blob=hex(3):000102030405060708090a0b0c0d0e0f1011ab\n"
            "Multi=hex(7):610000006200000000000000\n"
            "Empty=hex(1):\n");
  struct Case {
    const char* name;
    bool ok;
    const char* text;
  } cases[] = {
      {"Dword", true, "4294967294"},
      {"One", true, "1"},
      {"Text", true, "plain text"},
      {"Expand", true, "%SystemRoot%\\x"},
      {"ShortDword", true, "0102 "},
      {"Blob", true, "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F\n1011 AB"},
      {"Multi", true, "6100 6200 0000 "},
      {"Empty", false, ""},
  };
  HKEY key = RegistryAccess::openLocalMachineKey("Software/KsReadTest", true, nullptr);
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLog log;
    CharBuilder out("<");
    EXPECT_EQ(RegistryAccess::readRegValue(key, c.name, out, &log), c.ok);
    EXPECT_EQ(std::string(out.getString()), std::string("<") + c.text);
    EXPECT_EQ(log.lines, "") << "an empty value fails without a line";
  }
  RecordingLog log;
  CharBuilder out;
  EXPECT_FALSE(RegistryAccess::readRegValue(key, "Missing", out, &log));
  EXPECT_EQ(log.lines, "RegistryQueryError=The system cannot find the file specified.|ValueName=Missing|");
  RegistryAccess::closeRegKey(key);

  CharBuilder viaPath;
  EXPECT_TRUE(RegistryAccess::readLocalMachineValue("//Software//KsReadTest/", "One", viaPath, nullptr));
  EXPECT_STREQ(viaPath.getString(), "1");
  EXPECT_FALSE(RegistryAccess::readLocalMachineValue("Software/KsNoSuchKey", "One", viaPath, nullptr));
  EXPECT_FALSE(RegistryAccess::readLocalMachineValue(nullptr, "One", viaPath, nullptr));
  EXPECT_FALSE(RegistryAccess::readLocalMachineValue("Software/KsReadTest", nullptr, viaPath, nullptr));
}

TEST(RegistryAccess, PathsOfOnlySeparatorsOpenNothingAndRootsStayOpen) {
  const char* const paths[] = {"", "/", "///", nullptr};
  for (const char* path : paths) {
    SCOPED_TRACE(path ? path : "(null)");
    EXPECT_EQ(RegistryAccess::openRegKeyPath(HKEY_CURRENT_USER, path, true, nullptr), nullptr);
    EXPECT_EQ(RegistryAccess::openOrCreateRegKeyPath(HKEY_CURRENT_USER, path, false), nullptr);
  }
  // Closing a predefined root does nothing: it still opens children.
  writeHive("HKEY_LOCAL_MACHINE.reg", "[Software\\KsRootTest]\nv=sz:x\n");
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS})
    RegistryAccess::closeRegKey(root);
  HKEY child = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\KsRootTest", 0, KEY_READ, &child), ERROR_SUCCESS);
  RegCloseKey(child);
  // A name missing in the middle or at the end of a path.
  EXPECT_EQ(RegistryAccess::openLocalMachineKey("Software/KsNoSuchKey/deeper", true, nullptr), nullptr);
  EXPECT_EQ(RegistryAccess::openLocalMachineKey("Software/KsRootTest/missing", true, nullptr), nullptr);
}

TEST(RegistryAccess, OpenOrCreateAndWriteValues) {
  writeHive("HKEY_LOCAL_MACHINE.reg", "");
  writeHive("HKEY_CURRENT_USER.reg", "");
  HKEY key = RegistryAccess::openOrCreateCurrentUserKey("/Software/KsWrite/a/b");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegistryAccess::setRegString(key, "Name", "value text"), 0);
  EXPECT_EQ(RegistryAccess::setRegDword(key, "Count", 3000000000u), 0);
  EXPECT_EQ(RegistryAccess::setRegString(key, nullptr, "x"), -1);
  EXPECT_EQ(RegistryAccess::setRegString(key, "Name2", nullptr), -1);
  EXPECT_EQ(RegistryAccess::setRegDword(key, nullptr, 1), -1);
  RegistryAccess::closeRegKey(key);

  CharBuilder out;
  EXPECT_TRUE(RegistryAccess::readCurrentUserValue("Software/KsWrite/a/b", "Name", out, nullptr));
  EXPECT_STREQ(out.getString(), "value text");
  out.clear();
  EXPECT_TRUE(RegistryAccess::readCurrentUserValue("Software/KsWrite/a/b", "Count", out, nullptr));
  EXPECT_STREQ(out.getString(), "3000000000");

  // A key opened read-only refuses writes.
  HKEY readOnly = RegistryAccess::openCurrentUserKey("Software/KsWrite/a/b", true, nullptr);
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(RegistryAccess::setRegString(readOnly, "Name", "changed"), -1);
  RegistryAccess::closeRegKey(readOnly);

  EXPECT_TRUE(RegistryAccess::writeLocalMachineString("Software/KsLm/x", "Path", "C:\\kv", nullptr));
  out.clear();
  EXPECT_TRUE(RegistryAccess::readLocalMachineValue("Software/KsLm/x", "Path", out, nullptr));
  EXPECT_STREQ(out.getString(), "C:\\kv");
}

TEST(RegistryAccess, EnumeratesValuesInOrder) {
  std::string longData(4100, 'd');
  writeHive("HKEY_CURRENT_USER.reg",
            "[Software\\KsEnum]\n"
            "First=sz:one\n"
            "Second=dword:00000007\n"
            "Third=hex(3):41424344\n"
            "[Software\\KsEnumLong]\n"
            "Short=sz:s\n"
            "Long=sz:" + longData + "\n"
            "After=sz:a\n");
  HKEY key = RegistryAccess::openCurrentUserKey("Software/KsEnum", true, nullptr);
  ASSERT_NE(key, nullptr);
  ObjectArray list;
  RecordingLog log;
  EXPECT_TRUE(RegistryAccess::enumRegValues(key, list, &log));
  RegistryAccess::closeRegKey(key);
  EXPECT_EQ(log.lines, "");
  ASSERT_EQ(list.size(), 3);  // the caller owns the pairs
  const char* expected[][2] = {{"First", "one"}, {"Second", "\x07"}, {"Third", "ABCD"}};
  for (int i = 0; i < 3; ++i) {
    auto* pair = static_cast<NameValuePair*>(list.at(i));
    ASSERT_NE(pair, nullptr);
    EXPECT_STREQ(pair->name(), expected[i][0]);
    EXPECT_STREQ(pair->value(), expected[i][1]);
  }
  list.deleteAll();

  // Data larger than the walk's buffer ends it with the error line.
  key = RegistryAccess::openCurrentUserKey("Software/KsEnumLong", true, nullptr);
  ASSERT_NE(key, nullptr);
  ObjectArray partial;
  RecordingLog longLog;
  EXPECT_TRUE(RegistryAccess::enumRegValues(key, partial, &longLog));
  RegistryAccess::closeRegKey(key);
  ASSERT_EQ(partial.size(), 1);
  EXPECT_STREQ(static_cast<NameValuePair*>(partial.at(0))->name(), "Short");
  EXPECT_EQ(longLog.lines, "error:RegEnumValue failed.|retval=234|");
  partial.deleteAll();
}

TEST(RegistryAccess, CompanyAndProductKeys) {
  writeHive("HKEY_LOCAL_MACHINE.reg", "[Software]\n");
  RecordingLog missing;
  EXPECT_EQ(RegistryAccess::openCompanyKey("KsCompany", &missing), nullptr);
  EXPECT_EQ(missing.lines, "error:Failed to open company key|companyName=KsCompany|");

  EXPECT_TRUE(RegistryAccess::writeProductString("KsCompany", "KsProduct", "Licence", "abc", nullptr));
  CharBuilder out("stale");
  EXPECT_TRUE(RegistryAccess::readProductValue("KsCompany", "KsProduct", "Licence", out, nullptr));
  EXPECT_STREQ(out.getString(), "abc");
  EXPECT_FALSE(RegistryAccess::readProductValue("KsCompany", "KsProduct", "Nothing", out, nullptr));
  EXPECT_STREQ(out.getString(), "");
  HKEY company = RegistryAccess::openCompanyKey("kscompany", nullptr);
  EXPECT_NE(company, nullptr);
  RegistryAccess::closeRegKey(company);

  // Without HKEY_LOCAL_MACHINE\Software nothing is made.
  writeHive("HKEY_LOCAL_MACHINE.reg", "");
  RecordingLog noSoftware;
  EXPECT_EQ(RegistryAccess::openProductKey("KsCompany", "KsProduct", &noSoftware), nullptr);
  EXPECT_NE(noSoftware.lines.find("error:Failed to open HKEY_LOCAL_MACHINE/Software|"), std::string::npos);
  EXPECT_NE(noSoftware.lines.find("error:Failed to open or create Vexmoor company registry key|"), std::string::npos);
}

}  // namespace
