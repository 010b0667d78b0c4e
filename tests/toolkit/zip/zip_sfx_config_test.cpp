#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/zip/sfx_config.h"

namespace {

TEST(SfxConfig, DefaultsInOrderAndNewKeysAppended) {
  SfxConfig config;
  MultiString xml;
  ASSERT_TRUE(config.getXml(xml));
  const std::string fresh = xml.getUtf8();
  const char* order[] = {"<AutoTemp>0<", "<DeleteAfterSetup>0<", "<ShowFin>0<",    "<ShowMain>1<",
                         "<ShowProgress>1<", "<WaitForSetup>1<", "<Encryption>0<", "<KeyLength>128<"};
  std::size_t at = 0;
  for (const char* item : order) {
    const std::size_t found = fresh.find(item, at);
    ASSERT_NE(found, std::string::npos) << item << " in " << fresh;
    at = found;
  }
  EXPECT_NE(fresh.find("encoding=\"utf-8\""), std::string::npos) << fresh;

  EXPECT_TRUE(config.setValue("MainTitle", "Setup <&> \xc3\xa9"));
  MultiString value;
  EXPECT_TRUE(config.getValue("MainTitle", value));
  EXPECT_STREQ(value.getUtf8(), "Setup <&> \xc3\xa9");
  ASSERT_TRUE(config.getXml(xml));
  EXPECT_GT(std::string(xml.getUtf8()).find("<MainTitle>"), std::string(xml.getUtf8()).find("<KeyLength>"));
  EXPECT_FALSE(config.getValue("Absent", value));
  EXPECT_STREQ(value.getUtf8(), "");
}

TEST(SfxConfig, FlagsAndNumbersAsTheHousingReadsThem) {
  SfxConfig config;
  struct Case {
    const char* content;
    bool flag;
    int number;
  } cases[] = {{"true", true, 0}, {"TRUE", true, 0}, {"False", false, 0}, {"false", false, 0},
               {"0", false, 0},   {"7", true, 7},    {"", false, 0},       {"yes", false, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(config.setValue("AutoExit", c.content));
    EXPECT_EQ(config.getFlag("AutoExit"), c.flag) << c.content;
    EXPECT_EQ(config.getNumber("AutoExit"), c.number) << c.content;
  }
  EXPECT_TRUE(config.getFlag("ShowMain"));
  EXPECT_EQ(config.getNumber("KeyLength"), 128);
  EXPECT_FALSE(config.getFlag("Missing"));
  EXPECT_EQ(config.getNumber("Missing"), 0);
  EXPECT_TRUE(config.setNumber("KeyLength", 256));
  EXPECT_EQ(config.getNumber("KeyLength"), 256);
}

TEST(SfxConfig, TheWholeDocumentIsReplacedOrWrittenForTheLog) {
  SfxConfig config;
  MultiString text;
  ASSERT_TRUE(config.getXmlForLog(text));
  EXPECT_EQ(std::string(text.getUtf8()).find("<?xml"), std::string::npos) << text.getUtf8();
  EXPECT_EQ(std::string(text.getUtf8()).rfind("<SfxConfig>", 0), 0u) << text.getUtf8();

  MultiString replacement("<SfxConfig><MainTitle>  Hi  </MainTitle><ShowFin>1</ShowFin></SfxConfig>");
  EXPECT_TRUE(config.loadXml(replacement));
  MultiString value;
  EXPECT_TRUE(config.getValue("MainTitle", value));
  EXPECT_STREQ(value.getUtf8(), "Hi");
  EXPECT_TRUE(config.getFlag("ShowFin"));
  EXPECT_FALSE(config.getValue("KeyLength", value));
  EXPECT_EQ(config.getNumber("KeyLength"), 0);

  MultiString broken("");
  EXPECT_FALSE(config.loadXml(broken));
  EXPECT_TRUE(config.getFlag("ShowFin"));
  EXPECT_TRUE(config.setNumber("KeyLength", 192));
  ASSERT_TRUE(config.getXml(text));
  EXPECT_NE(std::string(text.getUtf8()).find("<ShowFin>1</ShowFin>"), std::string::npos) << text.getUtf8();
  EXPECT_NE(std::string(text.getUtf8()).find("<KeyLength>192</KeyLength>"), std::string::npos) << text.getUtf8();
}

TEST(SfxConfig, AnEmptyKeyChangesNothing) {
  SfxConfig config;
  MultiString before, after, value;
  ASSERT_TRUE(config.getXml(before));
  EXPECT_FALSE(config.setValue("", "x"));
  EXPECT_FALSE(config.setValue(nullptr, "x"));
  EXPECT_FALSE(config.setFlag("", true));
  EXPECT_FALSE(config.getValue("", value));
  EXPECT_EQ(config.getNumber(""), 0);
  ASSERT_TRUE(config.getXml(after));
  EXPECT_STREQ(before.getUtf8(), after.getUtf8());
}

}  // namespace
