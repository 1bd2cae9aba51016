// The folder's back-off against a collector that asks to wait or cannot be
// reached: which sweeps make no request, how the waits grow, what ends them,
// and which state files are not trusted. Real logs and state files in a
// temporary folder; the clock and the transport are faked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shipping/delivery_backoff.h"
#include "shipping/delivery_state.h"
#include "sweep_fixture.h"

namespace {

using shipping::delivery_due;
using shipping::delivery_state;
using shipping::transport_failure;

const std::string a_log = "STUB:stub:Calling EvalCode\r\nSTUB:stub:Closing log\r\n";

class Backoff : public sweep_fixture {
 protected:
  // `count` logs of runs of the day before.
  std::vector<std::string> write_logs(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(run_log_name_at(start_time - day + i));
      write_log(names.back(), a_log);
    }
    return names;
  }
  delivery_state state() const {
    return shipping::read_delivery_state(folder, fake_now(), shipping::longest_wait_seconds);
  }
};

TEST_F(Backoff, A503WithRetryAfterHoldsEveryUploadUntilItsTime) {
  write_logs(3);
  scripted_transport full({answered(503, {{"Retry-After", "600"}})});
  sweep(full);
  // One request told the sweep to wait; the other logs were not offered.
  EXPECT_EQ(full.uploads.size(), 1u);
  EXPECT_EQ(pending().size(), 3u);
  EXPECT_EQ(state_file(),
            "next-attempt 1780272600\nfailures 1\nlast-status 503\nlast-error 0\ndropped 0\n");

  fake_now() = start_time + 599;
  EXPECT_FALSE(delivery_due(folder, fake_now()));
  scripted_transport collector({answered(200)});
  sweep(collector);
  EXPECT_TRUE(collector.uploads.empty());

  fake_now() = start_time + 600;
  EXPECT_TRUE(delivery_due(folder, fake_now()));
  sweep(collector);
  EXPECT_EQ(collector.uploads.size(), 3u);
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(std::filesystem::exists(path("delivery.state")));
}

// Every kind of failure that says wait counts towards the next, whatever
// came before it.
TEST_F(Backoff, RepeatedFailuresSpaceTheAttemptsOutUpToADay) {
  write_logs(2);
  scripted_transport down({failed(transport_failure::cannot_connect),
                           failed(transport_failure::timeout),
                           failed(transport_failure::name_not_resolved), answered(429),
                           answered(503)});
  const int64_t waits[] = {60,   120,   240,   480,   960,   1920,  3840,
                           7680, 15360, 30720, 61440, 86400, 86400};
  size_t attempts = 0;
  for (int64_t wait : waits) {
    SCOPED_TRACE(wait);
    sweep(down);
    ASSERT_EQ(down.uploads.size(), ++attempts);
    const delivery_state now = state();
    EXPECT_EQ(now.next_attempt - fake_now(), wait);
    EXPECT_EQ(now.failures, attempts);
    fake_now() = now.next_attempt - 1;
    sweep(down);
    EXPECT_EQ(down.uploads.size(), attempts);
    fake_now() = now.next_attempt;
  }
  EXPECT_EQ(pending().size(), 2u);
}

TEST_F(Backoff, TheLastFailureIsKeptAsItsStatusOrItsCode) {
  write_logs(1);
  scripted_transport down({failed(transport_failure::cannot_connect)});
  sweep(down);
  EXPECT_EQ((std::pair{state().last_status, state().last_error}), (std::pair{0u, 12029u}));
  fake_now() += 60;
  scripted_transport busy({answered(429)});
  sweep(busy);
  EXPECT_EQ((std::pair{state().last_status, state().last_error}), (std::pair{429u, 0u}));
}

TEST_F(Backoff, RetryAfterLengthensTheWaitWithinTheCap) {
  const struct {
    const char* what;
    uint32_t failures_before;
    shipping::transport_result answer;
    int64_t wait;
  } cases[] = {
      {"longer than the first wait", 0, answered(503, {{"Retry-After", "600"}}), 600},
      {"shorter than the first wait", 0, answered(429, {{"Retry-After", "5"}}), 60},
      {"shorter than the fifth wait", 4, answered(503, {{"Retry-After", "600"}}), 960},
      {"a date three days ahead", 0,
       answered(503, {{"Retry-After", "Thu, 04 Jun 2026 00:00:00 GMT"}}), 86400},
      {"garbage", 0, answered(503, {{"Retry-After", "later"}}), 60},
  };
  write_logs(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(shipping::write_delivery_state(folder, {.failures = c.failures_before}), 0u);
    scripted_transport server({c.answer});
    sweep(server);
    EXPECT_EQ(server.uploads.size(), 1u);
    EXPECT_EQ(state().next_attempt - fake_now(), c.wait);
    EXPECT_EQ(state().failures, c.failures_before + 1);
  }
}

// A failure that every other log would meet too waits as an unreachable
// server does, and its reason is told once; a refused upload key waits as a
// 503 without Retry-After. Plain HTTP's old waits stay silent.
TEST_F(Backoff, FailuresOfTheChannelOrTheKeyWaitAndAreToldOnce) {
  const struct {
    const char* what;
    shipping::transport_result result;
    uint32_t status, code;
    const char* reason;  // empty: none
  } cases[] = {
      {"untrusted", failed(transport_failure::certificate_untrusted), 0, 12045,
       "not signed by an authority that this machine trusts (12045)"},
      {"expired", failed(transport_failure::certificate_date_invalid), 0, 12037, "expired"},
      {"revocation unknown", failed(transport_failure::certificate_revocation_unknown), 0, 12057,
       "revoked could not be checked"},
      {"pin", failed(transport_failure::pin_mismatch), 0, 12169, "__logging_pin"},
      {"no libssl", failed(transport_failure::secure_channel_unavailable), 0, 12157,
       "libssl.so.3"},
      {"upload key", answered(401, {{"X-Log-Refused", "upload-key"}, {"Retry-After", "600"}}),
       401, 0, "refused the product's upload key"},
      {"unreachable over plain HTTP", failed(transport_failure::cannot_connect), 0, 12029, ""},
  };
  write_logs(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripted_transport server({c.result});
    sweep(server);
    EXPECT_EQ(server.uploads.size(), 1u);
    EXPECT_EQ(pending().size(), 2u);
    EXPECT_EQ((std::pair{state().last_status, state().last_error}), (std::pair{c.status, c.code}));
    EXPECT_EQ(state().next_attempt - fake_now(), 60);
    const std::string reason = shipping::take_delivery_reason(folder);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(reason.empty(), c.reason[0] == 0) << reason;
    EXPECT_EQ(shipping::take_delivery_reason(folder), "");
    ASSERT_EQ(shipping::write_delivery_state(folder, {}), 0u);
  }
  // A delivery leaves no reason to tell.
  scripted_transport refusing({failed(transport_failure::certificate_untrusted)});
  sweep(refusing);
  ASSERT_EQ(shipping::write_delivery_state(folder, {}), 0u);
  scripted_transport collector({answered(200)});
  sweep(collector);
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(shipping::take_delivery_reason(folder), "");
}

// Settings that name no destination keep every log, unsent, and say why.
TEST_F(Backoff, SettingsThatCannotBeUsedKeepTheLogsAndSayWhy) {
  write_logs(2);
  scripted_transport server({answered(200)});
  sweep_settings bad = settings();
  bad.host = u"https://logs.example/log";
  ASSERT_EQ(sweep_logs(bad, server), 0u);
  EXPECT_TRUE(server.uploads.empty());
  EXPECT_EQ(pending().size(), 2u);
  EXPECT_EQ(state().last_error, 12005u);
  EXPECT_NE(shipping::take_delivery_reason(folder).find(
                "__logging_host 'https://logs.example/log' is not http://HOST[:PORT]"),
            std::string::npos);
}

// A server that refuses one log, or a connection that breaks, says nothing
// of the next one: the sweep goes on and the folder stays due.
TEST_F(Backoff, AFailureThatDoesNotAskToWaitLeavesTheFolderDue) {
  write_logs(2);
  for (const auto& answer : {answered(500, {{"Retry-After", "600"}}), answered(408),
                             failed(transport_failure::connection_reset)}) {
    scripted_transport server({answer});
    sweep(server);
    EXPECT_EQ(server.uploads.size(), 2u);
    EXPECT_TRUE(delivery_due(folder, fake_now()));
    EXPECT_FALSE(std::filesystem::exists(path("delivery.state")));
  }
}

TEST_F(Backoff, AStateFileThatCannotBeTrustedIsIgnored) {
  const std::string valid_tail = "failures 3\nlast-status 503\nlast-error 0\ndropped 0\n";
  const struct {
    const char* what;
    std::string text;
    std::string dropped;  // what the upload tells
  } cases[] = {
      {"garbage", "wait until tomorrow\n", ""},
      {"empty", "", ""},
      {"cut short", "next-attempt 1780272600\nfailures 3\n", ""},
      {"a line too many", "next-attempt 1780272600\n" + valid_tail + "extra 1\n", ""},
      {"no final line end", "next-attempt 1780272600\n" + valid_tail.substr(0, valid_tail.size() - 1),
       ""},
      {"a negative time", "next-attempt -1780272600\n" + valid_tail, ""},
      {"a count past 32 bits", "next-attempt 1780272600\nfailures 4294967296\n" +
                                   valid_tail.substr(valid_tail.find("last-status")),
       ""},
      {"larger than any state", "next-attempt 1780272600\n" + valid_tail + std::string(300, '\n'),
       ""},
      // Written under a clock that was wrong: the time goes, the count stays.
      {"a time beyond the longest wait",
       "next-attempt 1780531200\nfailures 3\nlast-status 503\nlast-error 0\ndropped 7\n", "7"},
  };
  write_logs(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_log("delivery.state", c.text);
    EXPECT_TRUE(delivery_due(folder, fake_now()));
    scripted_transport collector({answered(200)});
    sweep(collector);
    ASSERT_EQ(collector.uploads.size(), 1u);
    EXPECT_EQ(collector.uploads[0].dropped, c.dropped);
    EXPECT_FALSE(std::filesystem::exists(path("delivery.state")));
    write_logs(1);
  }
  // One that cannot be read at all.
  std::filesystem::create_directory(path("delivery.state"));
  EXPECT_TRUE(delivery_due(folder, fake_now()));
}

TEST_F(Backoff, WhileTheFolderWaitsOnlyTheRunsOwnCrashLogIsOffered) {
  const std::vector<std::string> names = write_logs(3);
  ASSERT_EQ(shipping::write_delivery_state(
                folder, {.next_attempt = start_time + 600, .failures = 1, .last_status = 503}),
            0u);
  const std::u16string own = platform::path_from_system(names[1].c_str());
  scripted_transport full({answered(503)});
  sweep(full, {}, own.c_str());
  ASSERT_EQ(full.uploads.size(), 1u);
  EXPECT_EQ(full.uploads[0].name, names[1]);
  EXPECT_EQ(state().failures, 2u);
  EXPECT_EQ(state().next_attempt, start_time + 120);

  scripted_transport collector({answered(200)});
  sweep(collector);
  EXPECT_TRUE(collector.uploads.empty());
  EXPECT_EQ(pending().size(), 3u);
}

}  // namespace
