// The signing options: defaults, the policy fields and their ICP-Brasil
// switch, the extra options object and the counted HTTP object.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/cms_options.h"

namespace {

std::string text(const MultiString& s) { return const_cast<MultiString&>(s).getUtf8(); }

TEST(CmsOptions, DefaultsEnableTheThreeBasicAttributes) {
  CmsOptions options;
  MultiString attrs;
  ASSERT_TRUE(options.getSigningAttributes(attrs));
  EXPECT_EQ(text(attrs), R"({"contentType":1,"signingTime":1,"messageDigest":1})");
  EXPECT_FALSE(options.getUseCades());
  EXPECT_FALSE(options.icpBrasil());
  EXPECT_FALSE(options.hasPolicyFields());
  EXPECT_TRUE(options.includeAlgorithmIdNull());
  EXPECT_FALSE(options.validateTimestampTokens());
  EXPECT_EQ(options.tsaHttp(), nullptr);
  EXPECT_EQ(options.progressMonitor(), nullptr);
  MultiString extra;
  extra.setUtf8("x");
  options.getExtraOptions(extra);
  EXPECT_TRUE(extra.isEmpty());
}

TEST(CmsOptions, PolicyUriSetsIcpBrasilOnlyInLowerCase) {
  const struct {
    const char* uri;
    bool icpBrasil;
  } cases[] = {
      {"http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der", true},
      {"http://politicas.ICPBrasil.gov.br/PA_AD_RB.der", false},
      {"http://example.com/policy", false},
      {"", false},
  };
  for (const auto& c : cases) {
    CmsOptions options;
    options.setPolicyUri("http://x.icpbrasil/");
    options.setPolicyUri(c.uri);
    EXPECT_EQ(options.icpBrasil(), c.icpBrasil) << c.uri;
    MultiString back;
    options.getPolicyUri(back);
    EXPECT_EQ(text(back), c.uri);
  }
}

TEST(CmsOptions, PolicyFieldsNeedCadesUriAndOidButNotHash) {
  const struct {
    bool cades;
    const char* uri;
    const char* oid;
    bool expected;
  } cases[] = {
      {true, "http://p", "2.16.76.1.7.1.1.2.3", true},
      {false, "http://p", "2.16.76.1.7.1.1.2.3", false},
      {true, "", "2.16.76.1.7.1.1.2.3", false},
      {true, "http://p", "", false},
  };
  for (const auto& c : cases) {
    CmsOptions options;
    options.setUseCades(c.cades);
    options.setPolicyUri(c.uri);
    options.setPolicyOid(c.oid);
    EXPECT_EQ(options.hasPolicyFields(), c.expected) << c.cades << " " << c.uri << " " << c.oid;
  }
}

TEST(CmsOptions, ExtraOptionsDriveTheNullChoiceAndTimestampValidation) {
  const struct {
    const char* json;
    bool includeNull;
    bool validate;
    bool held;
  } cases[] = {
      {R"({"OmitAlgorithmIdNull":true})", false, false, true},
      {R"({"OmitAlgorithmIdNull":"TRUE","ValidateTimestampTokens":true})", false, true, true},
      {R"({"OmitAlgorithmIdNull":false})", true, false, true},
      {"   \t ", true, false, false},
      {"", true, false, false},
      {"not json", true, false, true},
  };
  for (const auto& c : cases) {
    CmsOptions options;
    options.setExtraOptions(R"({"OmitAlgorithmIdNull":true,"ValidateTimestampTokens":true})");
    options.setExtraOptions(c.json);
    EXPECT_EQ(options.includeAlgorithmIdNull(), c.includeNull) << c.json;
    EXPECT_EQ(options.validateTimestampTokens(), c.validate) << c.json;
    MultiString out;
    options.getExtraOptions(out);
    EXPECT_EQ(!out.isEmpty(), c.held) << c.json;
  }
}

TEST(CmsOptions, ExtraOptionsComeBackIndented) {
  CmsOptions options;
  options.setExtraOptions(R"( {"OmitAlgorithmIdNull":true} )");
  MultiString out;
  options.getExtraOptions(out);
  const std::string json = text(out);
  EXPECT_NE(json.find('\n'), std::string::npos) << json;
  EXPECT_NE(json.find("\"OmitAlgorithmIdNull\": true"), std::string::npos) << json;
}

TEST(CmsOptions, TsaHttpKeepsOneReference) {
  JsonObjectImpl* http = JsonObjectImpl::create();
  ASSERT_NE(http, nullptr);
  {
    CmsOptions options;
    options.setTsaHttp(http);
    options.setTsaHttp(http);
    EXPECT_EQ(http->refCount(), 2);
    options.setTsaHttp(nullptr);
    EXPECT_EQ(http->refCount(), 1);
    options.setTsaHttp(http);
  }
  EXPECT_EQ(http->refCount(), 1);
  ImplBase::releaseChecked(http);
}

TEST(CmsOptions, SigningAttributesKeepTheTsaPasswordOutOfClearMemory) {
  const std::string attrs =
      R"({"timestampToken":{"enabled":true,"tsaUrl":"http://127.0.0.1/","tsaPassword":"Pa\"ss\\word-7f3e"}})";
  CmsOptions options;
  ASSERT_TRUE(options.setSigningAttributes(attrs.c_str()));
  MultiString back;
  ASSERT_TRUE(options.getSigningAttributes(back));
  EXPECT_EQ(text(back), attrs);
  EXPECT_TRUE(back.isSecure());
  MultiString password;
  ASSERT_TRUE(options.getTsaPassword(password));
  EXPECT_EQ(text(password), "Pa\"ss\\word-7f3e");
  EXPECT_TRUE(password.isSecure());
  // The object's own bytes never hold the password's text.
  const auto* raw = reinterpret_cast<const char*>(&options);
  const std::string image(raw, sizeof options);
  EXPECT_EQ(image.find("word-7f3e"), std::string::npos);

  CmsOptions none;
  ASSERT_TRUE(none.getTsaPassword(password));
  EXPECT_TRUE(password.isEmpty());
}

TEST(CmsOptions, CadesKeyNotExportableWritesBothLines) {
  struct Capture : NullLog {
    std::string errors;
    bool logError(const char* t) override {
      errors += t;
      errors += "\n";
      return true;
    }
  } log;
  CmsOptions::reportCadesKeyNotExportable(log);
  EXPECT_EQ(log.errors,
            "Cannot produce CAdES signatures when forced to use the MS-Crypto API because of inability to access the "
            "private key.\nThe certificate (PFX) must be installed with the private key marked as exportable.\n");
}

}  // namespace
