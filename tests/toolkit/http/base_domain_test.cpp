#include "toolkit/http/base_domain.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "toolkit/core/char_builder.h"

namespace {

using Pair = std::pair<const char*, const char*>;

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

TEST(BaseDomain, Table) {
  const Pair cases[] = {
      {"www.example.com", "example.com"},
      {"example.com", "example.com"},
      {"localhost", "localhost"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"www.shop.co.uk", "shop.co.uk"},
      {"shop.example.com.au", "example.com.au"},
      {"news.agency.gov.au", "agency.gov.au"},
      {"gov.au", "gov.au"},
      {".gov.au", "gov.au"},
      {"www.city.ma.us", "city.ma.us"},
      {"www.agency.fed.us", "agency.fed.us"},
      {"www.example.us", "example.us"},
      {"www.example.de", "example.de"},
      {"deep.www.example.de", "example.de"},
      {"a.b.example.info", "example.info"},
      {"myblog.blogspot.com", "myblog.blogspot.com"},
      {"www.myblog.blogspot.com", "blogspot.com"},
      {"myblog.blogspot.org", "blogspot.org"},
      {"  www.example.com?x=1  ", "example.com"},
      {"www.example.com&a", "example.com"},
      // Addresses stand for themselves: no two share a base domain.
      {"127.0.0.10", "127.0.0.10"},
      {"127.1.0.10", "127.1.0.10"},
      {"192.168.1.10", "192.168.1.10"},
      {"::1", "::1"},
      {"fe80::1%eth0", "fe80::1"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"", ""},
  };
  for (const auto& [host, want] : cases) {
    CharBuilder out("stale");
    getBaseDomain(host, out);
    EXPECT_EQ(str(out), want) << host;
  }
  for (const char* blog : {"blogspot", "typepad", "blogs", "weblogs", "tripod", "f2s", "geocities", "wordpress",
                           "lockergnome"}) {
    for (const char* tld : {"com", "net"}) {
      const std::string host = std::string("mine.") + blog + "." + tld;
      CharBuilder out;
      getBaseDomain(host.c_str(), out);
      EXPECT_EQ(str(out), host);
    }
  }
}

TEST(BaseDomain, OfUrlAndHelpers) {
  CharBuilder out;
  getBaseDomainOfUrl("https://www.shop.co.uk:8443/x", out);
  EXPECT_EQ(str(out), "shop.co.uk");
  getBaseDomainOfUrl("http://[::1]:8080/", out);
  EXPECT_EQ(str(out), "::1");
  getBaseDomainOfUrl("http://127.0.0.10/", out);
  EXPECT_EQ(str(out), "127.0.0.10");

  CharBuilder host("example.com");
  EXPECT_TRUE(addWwwIfOneDot(host));
  EXPECT_EQ(str(host), "www.example.com");
  EXPECT_FALSE(addWwwIfOneDot(host));
  CharBuilder bare("localhost");
  EXPECT_FALSE(addWwwIfOneDot(bare));

  for (const char* known : {"example.com", "x.nato", "a.b.uk", "x.museum", "x.zw"}) EXPECT_TRUE(isKnownTld(known)) << known;
  for (const char* unknown : std::initializer_list<const char*>{"x.COM", "x.zz", "localhost", "x.", nullptr, "example.co.comm"})
    EXPECT_FALSE(isKnownTld(unknown)) << (unknown ? unknown : "(null)");

  EXPECT_TRUE(hasNoLetters("127.0.0.1"));
  EXPECT_TRUE(hasNoLetters(""));
  EXPECT_TRUE(hasNoLetters(nullptr));
  EXPECT_FALSE(hasNoLetters("1a"));
}

}  // namespace
