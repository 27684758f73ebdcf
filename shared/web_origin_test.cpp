#include "shared/web_origin.h"

#include <gtest/gtest.h>

#include "shared/mac_app_configuration.h"
#include "shared/mac_app_error.h"

namespace velmiro {
namespace {

std::optional<WebOrigin> originOf(const char* text) { return WebOrigin::from(Url::parse(text)); }

TEST(WebOrigin, OriginsOfAcceptedUrls) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
  } cases[] = {
      {"https://app.example.com", "https", "app.example.com", 443},
      {"HTTPS://App.Example.COM/Path?q=1#f", "https", "app.example.com", 443},
      {"https://app.example.com:443/", "https", "app.example.com", 443},
      {"https://app.example.com:8443", "https", "app.example.com", 8443},
      {"http://localhost", "http", "localhost", 80},
      {"http://127.0.0.1:65535", "http", "127.0.0.1", 65535},
      {"http://[::1]:1/", "http", "::1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<WebOrigin> origin = originOf(c.url);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->scheme(), c.scheme);
    EXPECT_EQ(origin->host(), c.host);
    EXPECT_EQ(origin->port(), c.port);
  }
  EXPECT_EQ(originOf("https://app.example.com:443"), originOf("HTTPS://APP.example.com"));
  EXPECT_NE(originOf("https://app.example.com:444"), originOf("https://app.example.com"));
  EXPECT_NE(originOf("http://app.example.com"), originOf("https://app.example.com"));
}

TEST(WebOrigin, UrlsWithoutOrigin) {
  for (const char* url : {"https://app.example.com:0", "https://app.example.com:65536",
                          "https://user@app.example.com", "https://user:secret@app.example.com",
                          "https://:secret@app.example.com", "https:///path", "https://",
                          "file:///etc/passwd", "ftp://app.example.com", "orvanes://chat/x",
                          "about:blank", "mailto:someone@example.com"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(originOf(url));
  }
  EXPECT_FALSE(WebOrigin::from(std::nullopt));
}

TEST(WebOrigin, MatchesUrls) {
  WebOrigin origin = *originOf("https://app.example.com");
  for (const char* url : {"https://app.example.com", "https://APP.example.com:443/a/b?c=d#e",
                          "HTTPS://app.example.com/other"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(origin.matches(Url::parse(url)));
  }
  for (const char* url : {"http://app.example.com", "https://app.example.com:8443",
                          "https://evil.example.com", "https://app.example.com.evil.test",
                          "https://user@app.example.com", "https://app.example.com:0"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(origin.matches(Url::parse(url)));
  }
  EXPECT_FALSE(origin.matches(std::nullopt));
}

TEST(WebOrigin, MatchesFrameOrigins) {
  WebOrigin https = *originOf("https://app.example.com");
  WebOrigin http = *originOf("http://app.example.com");
  WebOrigin http8080 = *originOf("http://app.example.com:8080");
  EXPECT_TRUE(https.matches("HTTPS", "App.Example.Com", 0));
  EXPECT_TRUE(https.matches("https", "app.example.com", 443));
  EXPECT_FALSE(https.matches("https", "app.example.com", 80));
  EXPECT_FALSE(https.matches("http", "app.example.com", 0));
  EXPECT_TRUE(http.matches("http", "app.example.com", 0));
  EXPECT_FALSE(http8080.matches("http", "app.example.com", 0));
  EXPECT_TRUE(http8080.matches("http", "app.example.com", 8080));
  EXPECT_FALSE(https.matches("file", "", 0));
  EXPECT_FALSE(https.matches("https", "other.example.com", 0));
}

TEST(MacAppConfiguration, ResolvesTheProductionOrigin) {
  MacAppConfiguration configuration = MacAppConfiguration::resolve();
  EXPECT_EQ(configuration.origin(), WebOrigin::from(configuration.home()));
  EXPECT_EQ(configuration.origin().scheme(), "https");

  MacAppConfiguration other = MacAppConfiguration::resolve("http://localhost:8080");
  EXPECT_EQ(other.home().str(), "http://localhost:8080");
  EXPECT_EQ(other.origin().port(), 8080);
}

TEST(MacAppConfiguration, RefusesASettingWithoutOrigin) {
  for (const char* setting : {"", "app.example.com", "ftp://app.example.com", "https://",
                              "https://user@app.example.com"}) {
    SCOPED_TRACE(setting);
    try {
      MacAppConfiguration::resolve(setting);
      ADD_FAILURE() << "resolved";
    } catch (const MacAppError& error) {
      EXPECT_FALSE(error.errorDescription().empty());
    }
  }
}

TEST(MacAppError, DescriptionIsTheSentenceUnchanged) {
  MacAppError error = MacAppError::message("Sign-in didn't finish. Try again.");
  EXPECT_EQ(error.errorDescription(), "Sign-in didn't finish. Try again.");
  EXPECT_STREQ(error.what(), "Sign-in didn't finish. Try again.");
}

}  // namespace
}  // namespace velmiro
