#include "relay/feed_url.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::relay {
namespace {

struct TakenUrl {
  const char* text;
  const char* url;
  const char* shown;
  const char* origin;
  const char* host;
  int port;
};

TEST(FeedUrl, TakesHttpAndHttpsUrlsAndNeverShowsTheQuery) {
  const TakenUrl cases[] = {
      {"https://Calendar.Example/w.xml?a=1&key=secret",
       "https://calendar.example/w.xml?a=1&key=secret", "https://calendar.example/w.xml?…",
       "https://calendar.example", "calendar.example", 443},
      {"https://calendar.example:8443/w.xml", "https://calendar.example:8443/w.xml",
       "https://calendar.example:8443/w.xml", "https://calendar.example:8443", "calendar.example",
       8443},
      {"http://[2001:DB8::1]:8080/w.xml", "http://[2001:db8::1]:8080/w.xml",
       "http://[2001:db8::1]:8080/w.xml", "http://[2001:db8::1]:8080", "2001:db8::1", 8080},
      {"http://192.0.2.7/w.xml#part", "http://192.0.2.7/w.xml", "http://192.0.2.7/w.xml",
       "http://192.0.2.7", "192.0.2.7", 80},
      // The default port given is the default port: the URL does not name it.
      {"https://calendar.example:443/w", "https://calendar.example/w", "https://calendar.example/w",
       "https://calendar.example", "calendar.example", 443},
      {"http://calendar.example:443/w", "http://calendar.example:443/w",
       "http://calendar.example:443/w", "http://calendar.example:443", "calendar.example", 443},
      {"https://calendar.example:00080/w", "https://calendar.example:80/w",
       "https://calendar.example:80/w", "https://calendar.example:80", "calendar.example", 80},
      // An empty query is a query all the same.
      {"https://h/w.xml?", "https://h/w.xml?", "https://h/w.xml?…", "https://h", "h", 443},
      {"https://h/a%41/~!&()*+,;=:@/?x=/?#y#z", "https://h/a%41/~!&()*+,;=:@/?x=/?",
       "https://h/a%41/~!&()*+,;=:@/?…", "https://h", "h", 443},
      {"http://[::ffff:1.2.3.4]/x", "http://[::ffff:1.2.3.4]/x", "http://[::ffff:1.2.3.4]/x",
       "http://[::ffff:1.2.3.4]", "::ffff:1.2.3.4", 80},
      {"https://xn--bcher-kva.example./x", "https://xn--bcher-kva.example./x",
       "https://xn--bcher-kva.example./x", "https://xn--bcher-kva.example.",
       "xn--bcher-kva.example.", 443},
  };
  for (const TakenUrl& c : cases) {
    std::string error;
    const std::optional<FeedUrl> feed = parseFeedUrl(c.text, error);
    ASSERT_TRUE(feed) << c.text << ": " << error;
    EXPECT_EQ(feed->url(), c.url) << c.text;
    EXPECT_EQ(feed->shownUrl(), c.shown) << c.text;
    EXPECT_EQ(feed->origin(), c.origin) << c.text;
    EXPECT_EQ(feed->host, c.host) << c.text;
    EXPECT_EQ(feed->port, c.port) << c.text;
  }
}

TEST(FeedUrl, HostHeaderNamesAPortOnlyWhenItIsNotTheSchemes) {
  std::string error;
  EXPECT_EQ(parseFeedUrl("https://h/x", error)->hostHeader(), "h");
  EXPECT_EQ(parseFeedUrl("http://h:8080/x", error)->hostHeader(), "h:8080");
  EXPECT_EQ(parseFeedUrl("http://[::1]/x", error)->hostHeader(), "[::1]");
  EXPECT_EQ(parseFeedUrl("http://[::1]:81/x", error)->hostHeader(), "[::1]:81");
}

struct RefusedUrl {
  const char* text;
  const char* error;
};

TEST(FeedUrl, RefusesWithTheLineUsersKnow) {
  const RefusedUrl cases[] = {
      {"https://user@calendar.example/w.xml",
       "upstream URL: user names and passwords in the URL are not supported"},
      {"https://me:secret@calendar.example/w.xml",
       "upstream URL: user names and passwords in the URL are not supported"},
      {"HTTPS://me:secret@h/w",
       "upstream URL: user names and passwords in the URL are not supported"},
      {"https://h?key=secret@x/w",
       "upstream URL: user names and passwords in the URL are not supported"},
      {"https://calendar.example/w.xml\r\nHost: evil",
       "upstream URL: blanks and control characters must be %-encoded"},
      {"https://h/a b", "upstream URL: blanks and control characters must be %-encoded"},
      {"https://h/\x7f", "upstream URL: blanks and control characters must be %-encoded"},
      {"ftp://calendar.example/week.xml",
       "upstream 'ftp://calendar.example/week.xml' is not an http(s)://host[:port]/path URL"},
      {"https://calendar.example",
       "upstream 'https://calendar.example' is not an http(s)://host[:port]/path URL"},
      {"HTTPS://h/x", "upstream 'HTTPS://h/x' is not an http(s)://host[:port]/path URL"},
      {"https://h:/x", "upstream 'https://h:/x' is not an http(s)://host[:port]/path URL"},
      {"https://h:123456/x",
       "upstream 'https://h:123456/x' is not an http(s)://host[:port]/path URL"},
      {"http://[::1/x", "upstream 'http://[::1/x' is not an http(s)://host[:port]/path URL"},
      {"http://[::1]x/x", "upstream 'http://[::1]x/x' is not an http(s)://host[:port]/path URL"},
      {"https://h]/x", "upstream 'https://h]/x' is not an http(s)://host[:port]/path URL"},
      {"", "upstream '' is not an http(s)://host[:port]/path URL"},
      {"https://bad_host!/w.xml", "upstream URL: 'bad_host!' is not a host name or IP address"},
      {"https:///x", "upstream URL: '' is not a host name or IP address"},
      {"https://a..b/x", "upstream URL: 'a..b' is not a host name or IP address"},
      {"https://-a/x", "upstream URL: '-a' is not a host name or IP address"},
      {"https://a.1/x", "upstream URL: 'a.1' is not a host name or IP address"},
      {"http://01.2.3.4/x", "upstream URL: '01.2.3.4' is not a host name or IP address"},
      {"http://256.1.1.1/x", "upstream URL: '256.1.1.1' is not a host name or IP address"},
      {"https://hé/x", "upstream URL: 'hé' is not a host name or IP address"},
      {"http://[1::2::3]/x", "upstream URL: '1::2::3' is not an IPv6 address"},
      {"http://[192.0.2.1]/x", "upstream URL: '192.0.2.1' is not an IPv6 address"},
      {"http://[]/x", "upstream URL: '' is not an IPv6 address"},
      {"http://[fe80::1%eth0]:8080/w.xml", "upstream URL: IPv6 zone ids (%...) are not supported"},
      {"http://[fe80::1%25eth0]/w.xml", "upstream URL: IPv6 zone ids (%...) are not supported"},
      {"https://192.0.2.1/w.xml",
       "upstream URL: an https feed needs a host name, which its certificate is checked against"},
      {"https://[::1]/w.xml",
       "upstream URL: an https feed needs a host name, which its certificate is checked against"},
      {"https://calendar.example:99999/w.xml", "upstream URL: port 99999 is out of range"},
      {"https://calendar.example:0/w.xml", "upstream URL: port 0 is out of range"},
      {"https://calendar.example/w\";include /etc/passwd;#",
       "upstream URL: blanks and control characters must be %-encoded"},
      {"https://calendar.example/w\";include",
       "upstream URL: the path holds characters that must be %-encoded"},
      {"https://calendar.example/$host.xml",
       "upstream URL: the path holds characters that must be %-encoded"},
      {"https://h/%zz", "upstream URL: the path holds characters that must be %-encoded"},
      {"https://h/%4", "upstream URL: the path holds characters that must be %-encoded"},
      {"https://h/{x}", "upstream URL: the path holds characters that must be %-encoded"},
      {"https://h/a\\b", "upstream URL: the path holds characters that must be %-encoded"},
      {"https://h/é", "upstream URL: the path holds characters that must be %-encoded"},
  };
  for (const RefusedUrl& c : cases) {
    std::string error;
    EXPECT_FALSE(parseFeedUrl(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(FeedUrl, ARefusalNeverShowsAPasswordOrAQuery) {
  const char* cases[] = {
      "https://me:secret@calendar.example/w.xml",
      "https://me:secret@calendar.example",
      "ftp://calendar.example/w.xml?key=secret",
      "https://calendar.example?key=secret",
      "https://host?key=secret:80/x",
      "https://h:1234567/x?key=secret",
  };
  for (const char* text : cases) {
    std::string error;
    EXPECT_FALSE(parseFeedUrl(text, error)) << text;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  std::string error;
  parseFeedUrl("https://calendar.example?key=secret", error);
  EXPECT_EQ(error,
            "upstream 'https://calendar.example?…' is not an http(s)://host[:port]/path URL");
}

TEST(FeedUrl, HostNamesAndIpLiterals) {
  const std::string longLabel(63, 'a');
  struct Case {
    std::string text;
    bool hostName, ipLiteral;
  };
  const Case cases[] = {
      {"calendar.example", true, false},
      {"calendar.example.", true, false},
      {"localhost", true, false},
      {"1a.b2", true, false},
      {longLabel + ".com", true, false},
      {longLabel + "a.com", false, false},
      {longLabel + "." + longLabel + "." + longLabel + "." + std::string(61, 'b'), true, false},
      {longLabel + "." + longLabel + "." + longLabel + "." + std::string(62, 'b'), false, false},
      {"a-b.c", true, false},
      {"a-.c", false, false},
      {"", false, false},
      {".", false, false},
      {"1.2.3.4", false, true},
      {"1.2.3", false, false},
      {"255.255.255.255", false, true},
      {"1.2.3.04", false, false},
      {"::", false, true},
      {"::1", false, true},
      {"1:2:3:4:5:6:7:8", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1:2:3:4:5:6:7::", false, true},
      {"::1:2:3:4:5:6:7", false, true},
      {"1:2:3:4:5:6:7::8", false, false},
      {":1::2", false, false},
      {"1::2:", false, false},
      {"12345::", false, false},
      {"::1.2.3.4", false, true},
      {"1:2:3:4:5:6:1.2.3.4", false, true},
      {"1:2:3:4:5:6:7:1.2.3.4", false, false},
      {"::1.2.3.04", false, false},
      {"ABCD::ef", false, true},
      {"fe80::1%eth0", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isHostName(c.text), c.hostName) << c.text;
    EXPECT_EQ(isIpLiteral(c.text), c.ipLiteral) << c.text;
  }
}

}  // namespace
}  // namespace quillon::relay
