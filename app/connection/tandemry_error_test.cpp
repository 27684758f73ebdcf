#include "app/connection/tandemry_error.h"

#include <gtest/gtest.h>

#include "app/connection/tandemry_diagnostics.h"
#include "base/task.h"
#include "platform/log/testing/fake_logger.h"

using namespace velmiro;

namespace {

const char* const kDefault = "The computer connection is unavailable. Try again.";

TEST(TandemryError, SentencesForEveryCode) {
  struct Case {
    const char* code;
    const char* sentence;
  } cases[] = {
      {"cancelled", "Connection cancelled."},
      {"timeout", "The connection timed out. Try again."},
      {"account_unverified", "Sign in to the account connected to this computer."},
      {"account_mismatch", "Sign in to the account connected to this computer."},
      {"unavailable", kDefault},
      {"invalid_request", kDefault},
      {"invalid_reply", kDefault},
      {"host_restarting", kDefault},
      {"background_disabled",
       "Allow Velmiro to run in the background in Settings \xE2\x86\x92 Apps to connect this computer."},
      {"pairing_pending", "Waiting for account approval."},
      {"agent_login_unavailable",
       "Install or update the provider\xE2\x80\x99s coding app, then try signing in again."},
      {"agent_login_failed",
       "Could not open sign-in. Try again, or sign in through the provider\xE2\x80\x99s coding "
       "app."},
      {"", kDefault},
      {"Timeout", kDefault},
      {"busy", kDefault},
      {"attempt_not_found", kDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TandemryError(c.code).errorDescription(), c.sentence) << c.code;
  }
}

TEST(TandemryError, FromAnErrorHoldsOnlyItsOwnKind) {
  EXPECT_EQ(TandemryError::from(std::make_exception_ptr(TandemryError("busy")))->code(), "busy");
  EXPECT_FALSE(TandemryError::from(std::make_exception_ptr(UrlLoadingError(-1001, "timed out"))));
  EXPECT_FALSE(TandemryError::from(std::make_exception_ptr(42)));
  EXPECT_FALSE(TandemryError::from(nullptr));
}

TEST(TandemryDiagnostics, OutcomeWords) {
  EXPECT_EQ(TandemryDiagnostics::code(TandemryError("pairing_pending")), "pairing_pending");
  EXPECT_EQ(TandemryDiagnostics::code(TandemryError("host_restarting")), "host_restarting");
  EXPECT_EQ(TandemryDiagnostics::code(TandemryError("busy")), "other_protocol_error");
  EXPECT_EQ(TandemryDiagnostics::code(TandemryError("Timeout")), "other_protocol_error");
  EXPECT_EQ(TandemryDiagnostics::code(UrlLoadingError(-1001, "timed out")), "url_error_-1001");
  EXPECT_EQ(TandemryDiagnostics::code(CancelledError()), "other_error");
  EXPECT_EQ(TandemryDiagnostics::code(RequestQueueFullError()), "other_error");
  EXPECT_EQ(TandemryDiagnostics::code(JsonFormatError()), "other_error");
  EXPECT_EQ(TandemryDiagnostics::code(std::make_exception_ptr(TandemryError("timeout"))),
            "timeout");
  EXPECT_EQ(TandemryDiagnostics::code(std::make_exception_ptr(42)), "other_error");
}

TEST(TandemryDiagnostics, ALineBudgetLetsABurstThroughEachWindow) {
  using Budget = TandemryDiagnostics::LineBudget;
  using V = Budget::Verdict;
  Budget budget(2, std::chrono::seconds(10));
  auto t0 = Budget::Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    std::chrono::milliseconds at;
    V verdict;
  } steps[] = {
      {std::chrono::milliseconds(0), V::write},        {std::chrono::milliseconds(1), V::write},
      {std::chrono::milliseconds(2), V::writeLimited}, {std::chrono::milliseconds(3), V::drop},
      {std::chrono::milliseconds(9999), V::drop},       {std::chrono::milliseconds(10000), V::write},
      {std::chrono::milliseconds(10001), V::write},     {std::chrono::milliseconds(10002), V::writeLimited},
      // A clock that went back starts a new window.
      {std::chrono::milliseconds(5), V::write},
  };
  for (const auto& s : steps) EXPECT_EQ(budget.take(t0 + s.at), s.verdict) << s.at.count();
}

TEST(TandemryDiagnostics, OperationFilterAndLine) {
  EXPECT_EQ(TandemryDiagnostics::loggedOperation("beginConnect"), "beginConnect");
  EXPECT_EQ(TandemryDiagnostics::loggedOperation("showSetup"), "showSetup");
  EXPECT_EQ(TandemryDiagnostics::loggedOperation("selectWorkspace"), "selectWorkspace");
  EXPECT_EQ(TandemryDiagnostics::loggedOperation("openWindow"), "none");
  EXPECT_EQ(TandemryDiagnostics::loggedOperation(""), "none");
  EXPECT_EQ(TandemryDiagnostics::loggedOperation("detach"), "none");  // service-only

  using namespace std::chrono;
  auto now = TandemryDiagnostics::WallClock::now();
  EXPECT_EQ(TandemryDiagnostics::durationMs(now - microseconds(1999600), now), 1999);

  auto logger = std::make_shared<platform::FakeLogger>();
  TandemryDiagnostics::setLoggerForTesting(logger);
  TandemryDiagnostics::record("web_guard", "openWindow", "closed",
                              TandemryDiagnostics::WallClock::now() + hours(1), 0);
  TandemryDiagnostics::record("account_http", "status", "ok",
                              TandemryDiagnostics::WallClock::now(), 204);
  ASSERT_EQ(logger->entries.size(), 2u);
  EXPECT_EQ(logger->entries[0].level, platform::LogLevel::Default);
  EXPECT_EQ(logger->entries[0].message.rfind(
                "stage=web_guard operation=none outcome=closed duration_ms=-", 0),
            0u)
      << logger->entries[0].message;
  EXPECT_EQ(logger->entries[1].message.rfind("stage=account_http operation=status outcome=ok ", 0),
            0u);
  EXPECT_NE(logger->entries[1].message.find(" http_status=204"), std::string::npos);

  logger->minimum = platform::LogLevel::Error;  // default level off: nothing is written
  TandemryDiagnostics::record("helper_request");
  EXPECT_EQ(logger->entries.size(), 2u);
  TandemryDiagnostics::setLoggerForTesting(nullptr);
}

}  // namespace
