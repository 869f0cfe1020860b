/*
 * Drives the retry-delay calculator with a pinned clock and a scripted jitter source, so that most
 * expected delays are exact numbers instead of ranges. The backoff tests build a fresh calculator,
 * feed it typed errors through failed() or reset it with success(), then check the returned delay,
 * the failure count and the jitter draws. HTTP errors come from one helper that can attach a
 * Retry-After header. The date parser behind that header is also tested by itself, and a last test
 * runs the default jitter, where only the bounds can be checked.
 */
#include "game/poll_backoff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace lumarest {
namespace {

// The Retry-After dates in the table below are measured from this instant, so moving it breaks
// their expected delays: 22:15:00 is 100 s after 22:13:20.
constexpr double NOW = 1'700'000'000.0;  // 2023-11-14 22:13:20 UTC

// Without a value the header is not added at all, which lets the table tell "absent" from "empty".
HttpStatusError status_error(int code, std::optional<std::string> retry_after = std::nullopt) {
    HttpHeaders headers;
    headers.add("Content-Type", "application/json");
    if (retry_after) headers.add("retry-after", *retry_after);
    return HttpStatusError("backend_http_error", code, headers);
}

// The jitter function records its bounds and answers with a chosen factor.
struct ScriptedJitter {
    double factor = 1.0;
    std::vector<std::pair<double, double>> bounds;
};

// The jitter is captured by reference and must outlive the returned object, so callers declare it
// first.
PollBackoff make_backoff(ScriptedJitter& jitter) {
    return PollBackoff(
        [&jitter](double low, double high) {
            jitter.bounds.emplace_back(low, high);
            return jitter.factor;
        },
        [] { return NOW; });
}

TEST(PollBackoff, GrowingDelayByFailureCount) {
    struct Case {
        double factor;
        std::vector<double> delays;  // of consecutive failures 1, 2, ...
    };
    // The last full step shows that the cap comes after the jitter: 8 x 1.2 would be 9.6, yet 8.0
    // is expected.
    const Case cases[] = {
        {1.0, {1.0, 2.0, 4.0, 8.0, 8.0, 8.0, 8.0, 8.0}},
        {1.2, {1.2, 2.4, 4.8, 8.0, 8.0, 8.0, 8.0}},
        {1.1, {1.1, 2.2, 4.4, 8.0}},
    };
    for (const auto& c : cases) {
        ScriptedJitter jitter{c.factor, {}};
        auto backoff = make_backoff(jitter);
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            SCOPED_TRACE("factor " + std::to_string(c.factor) + " failure " + std::to_string(i + 1));
            EXPECT_DOUBLE_EQ(backoff.failed(TimeoutError("backend_request_timeout")), c.delays[i]);
            // The count itself stops at 6, so the eighth failure of the first case still reports
            // 6.
            EXPECT_EQ(backoff.failures(), std::min<int>(int(i) + 1, 6));
        }
        for (const auto& [low, high] : jitter.bounds) {
            EXPECT_EQ(low, 1.0);
            EXPECT_EQ(high, 1.2);
        }
        EXPECT_EQ(jitter.bounds.size(), c.delays.size()) << "a factor is drawn anew for every failure";
    }
}

TEST(PollBackoff, SuccessResetsTheCount) {
    ScriptedJitter jitter;
    auto backoff = make_backoff(jitter);
    // Nine failures go past the limit of 6, so the reset is checked from a saturated count. The
    // next failure must then cost 1.0 again, not 8.0.
    for (int i = 0; i < 9; ++i) backoff.failed(ConnectionError("refused"));
    EXPECT_EQ(backoff.failures(), 6);
    EXPECT_DOUBLE_EQ(backoff.success(), 0.5);
    EXPECT_EQ(backoff.failures(), 0);
    EXPECT_DOUBLE_EQ(backoff.failed(ConnectionError("refused")), 1.0);
}

TEST(PollBackoff, RefusalsNeitherCountNorReset) {
    ScriptedJitter jitter;
    auto backoff = make_backoff(jitter);
    backoff.failed(TimeoutError("backend_request_timeout"));
    backoff.failed(TimeoutError("backend_request_timeout"));
    // The count is 2 here. Four refusals return a flat 1.0 and leave it alone, so the timeout
    // after the loop is the third failure and gives 4.0.
    for (int code : {401, 403}) {
        EXPECT_DOUBLE_EQ(backoff.failed(status_error(code)), 1.0) << code;
        EXPECT_DOUBLE_EQ(backoff.failed(status_error(code, "120")), 1.0) << "Retry-After on a refusal is ignored";
        EXPECT_EQ(backoff.failures(), 2);
    }
    EXPECT_DOUBLE_EQ(backoff.failed(TimeoutError("backend_request_timeout")), 4.0);
    EXPECT_EQ(jitter.bounds.size(), 3u) << "refusals draw no jitter";
}

TEST(PollBackoff, ErrorsWithoutCodeCount) {
    const std::vector<std::function<void(PollBackoff&)>> failures = {
        [](PollBackoff& b) { b.failed(TimeoutError("backend_request_timeout")); },
        [](PollBackoff& b) { b.failed(RequestCancelled("backend_request_cancelled")); },
        [](PollBackoff& b) { b.failed(ValueError("not json")); },
        [](PollBackoff& b) { b.failed(std::runtime_error("anything")); },
        [](PollBackoff& b) { b.failed(status_error(500, "30")); },
    };
    // Each kind of error must count like a timeout, so the timeout that follows is the second
    // failure and gives 2.0.
    for (std::size_t i = 0; i < failures.size(); ++i) {
        ScriptedJitter jitter;
        auto backoff = make_backoff(jitter);
        failures[i](backoff);
        EXPECT_EQ(backoff.failures(), 1) << i;
        EXPECT_DOUBLE_EQ(backoff.failed(TimeoutError("t")), 2.0) << i;
    }
}

TEST(PollBackoff, RetryAfter) {
    struct Case {
        const char* name;
        int code;
        std::optional<std::string> retry_after;
        // Timeouts sent before the HTTP error to raise the ordinary delay: after 3 of them the
        // next failure costs 8.0.
        int earlier_failures;
        double expected;
    };
    // The larger of the ordinary delay and the Retry-After wins, cut at 300 s: "3" loses to 8.0,
    // "1000" becomes 300. An unreadable value falls back to the ordinary delay. In the numeric
    // zone case, 01:14:00 +0300 is 22:14:00 UTC the day before, 40 s ahead.
    const Case cases[] = {
        {"seconds", 429, "30", 0, 30.0},
        {"seconds on 503", 503, "30", 0, 30.0},
        {"seconds capped", 429, "1000", 0, 300.0},
        {"huge number capped", 503, "99999999999999999999999999", 0, 300.0},
        {"zero keeps the ordinary delay", 429, "0", 0, 1.0},
        {"smaller than the grown delay", 429, "3", 3, 8.0},
        {"surrounding blanks", 429, " 30 ", 0, 30.0},
        {"fraction is unreadable", 429, "1.5", 0, 1.0},
        {"negative is unreadable", 429, "-5", 0, 1.0},
        {"empty", 429, "", 0, 1.0},
        {"garbage", 503, "soon", 0, 1.0},
        {"absent", 429, std::nullopt, 0, 1.0},
        {"ignored on 500", 500, "30", 0, 1.0},
        {"ignored on 404", 404, "30", 0, 1.0},
        {"date ten minutes ahead", 503, "Tue, 14 Nov 2023 22:23:20 GMT", 0, 300.0},
        {"date 100 s ahead", 503, "Tue, 14 Nov 2023 22:15:00 GMT", 0, 100.0},
        {"date in the past", 503, "Tue, 14 Nov 2023 22:00:00 GMT", 0, 1.0},
        {"date with numeric zone", 429, "Wed, 15 Nov 2023 01:14:00 +0300", 0, 40.0},
        {"date without weekday", 429, "14 Nov 2023 22:14:00 GMT", 0, 40.0},
        {"RFC 850 date", 429, "Tuesday, 14-Nov-23 22:14:00 GMT", 0, 40.0},
        {"asctime date", 429, "Tue Nov 14 22:14:00 2023", 0, 40.0},
        {"impossible date", 429, "Tue, 31 Nov 2023 22:14:00 GMT", 0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedJitter jitter;
        auto backoff = make_backoff(jitter);
        for (int i = 0; i < c.earlier_failures; ++i) backoff.failed(TimeoutError("t"));
        EXPECT_DOUBLE_EQ(backoff.failed(status_error(c.code, c.retry_after)), c.expected);
        // The HTTP error counts as a failure even when Retry-After sets the delay.
        EXPECT_EQ(backoff.failures(), c.earlier_failures + 1);
    }
}

TEST(HttpDate, Forms) {
    const double expected = 784111777.0;  // Sun, 06 Nov 1994 08:49:37 GMT
    // Six spellings of one instant: 09:49:37 +0100 is 08:49:37 GMT, the two-digit 94 means 1994,
    // and the form without a zone is read as UTC.
    for (const char* text :
         {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
          "6 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 09:49:37 +0100", "sun, 06 nov 1994 08:49:37 gmt"}) {
        auto parsed = parse_http_date(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_DOUBLE_EQ(*parsed, expected) << text;
    }
    // Bad input must give an empty result, not a nearby date: hour 24 may not roll over to the
    // next day, nor 29 February 1993 to 1 March.
    for (const char* text :
         {"", "GMT", "Sun, 06 Nov 1994", "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
          "Sun, 06 Nov 1994 08:49:37 EST5", "Sun, 29 Feb 1993 08:49:37 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT"}) {
        EXPECT_FALSE(parse_http_date(text).has_value()) << text;
    }
    EXPECT_TRUE(parse_http_date("Thu, 29 Feb 2024 00:00:00 GMT").has_value());
}

TEST(PollBackoff, DefaultJitterStaysInBounds) {
    PollBackoff backoff;
    for (int i = 0; i < 200; ++i) {
        const double delay = backoff.failed(TimeoutError("t"));
        EXPECT_GE(delay, 1.0);
        EXPECT_LE(delay, 1.2);
        // Returns the count to 0, so the base delay stays at 1.0 and the same bounds hold in all
        // 200 rounds.
        backoff.success();
    }
}

}  // namespace
}  // namespace lumarest
