/*
 * Works out how long to wait before the next backend attempt: a fixed time after a success, a
 * doubling and jittered one after failures. For statuses 429 and 503 a Retry-After header, given
 * as seconds or as an HTTP date, can lengthen the wait. The date helpers return none for text they
 * cannot read, and such a header then has no effect. The failure count links the calls: success
 * clears it, and failed raises it except for 401 and 403.
 */
#include "game/poll_backoff.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/errors.h"

namespace lumarest {

namespace {

PollBackoff::Jitter default_jitter() {
    // std::function needs a copyable target; through the shared pointer its copies draw from one
    // sequence instead of repeating each other.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine](double low, double high) { return std::uniform_real_distribution<double>(low, high)(*engine); };
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    // all_of is true for an empty range, so emptiness needs its own test.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Whole seconds of a digit run; anything past a day already exceeds every ceiling.
double digits_value(std::string_view text) {
    double value = 0;
    // Clamping at every digit keeps a very long run from growing to infinity.
    for (char c : text) value = std::min(value * 10 + (c - '0'), 1e9);
    return value;
}

std::optional<int> small_number(std::string_view text) {
    // Four digits are enough for a year and keep the sum below far from int overflow.
    if (!all_digits(text) || text.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

std::optional<int> month_of(std::string_view text) {
    static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    // With the length fixed at three, the prefix test becomes a whole-word match, so "June" is
    // refused.
    if (text.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < months.size(); ++i)
        if (starts_with_ascii_nocase(text, months[i])) return int(i) + 1;
    return std::nullopt;
}

bool is_day_name(std::string_view text) {
    static constexpr std::array<std::string_view, 7> days = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    // Here a prefix is enough, so "Sun," and "Sunday," both pass.
    if (text.size() < 3) return false;
    return std::any_of(days.begin(), days.end(), [&](std::string_view d) { return starts_with_ascii_nocase(text, d); });
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long y, int m, int d) {
    // The year is taken to start in March, which puts the leap day last; January and February
    // belong to the year before. For 1970-01-01 y is 1969, era 4, yoe 369, doy 306 and doe 135080,
    // and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> lengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must already be 1 to 12, as month_of guarantees.
    return month == 2 && leap ? 29 : lengths[std::size_t(month - 1)];
}

// "08:49:37" or "08:49" into seconds of the day.
std::optional<int> time_of_day(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part, which no colon follows, is stored too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ':') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    std::array<int, 3> values{0, 0, 0};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty() || parts[i].size() > 2) return std::nullopt;
        auto value = small_number(parts[i]);
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    // Second 60 is let through for leap seconds.
    if (values[0] > 23 || values[1] > 59 || values[2] > 60) return std::nullopt;
    // "08:49:37" gives 28800 + 2940 + 37 = 31777.
    return values[0] * 3600 + values[1] * 60 + values[2];
}

// Offset east of UTC in seconds: GMT, UT, UTC, Z or +hhmm/-hhmm.
std::optional<int> zone_offset(std::string_view text) {
    if (text.empty() || equals_ascii_nocase(text, "GMT") || equals_ascii_nocase(text, "UT") ||
        equals_ascii_nocase(text, "UTC") || equals_ascii_nocase(text, "Z"))
        return 0;
    if (text.size() == 5 && (text[0] == '+' || text[0] == '-') && all_digits(text.substr(1))) {
        // "+0130" gives 5400, which the caller subtracts to reach UTC.
        const int hours = (text[1] - '0') * 10 + (text[2] - '0');
        const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
        if (minutes > 59) return std::nullopt;
        const int offset = hours * 3600 + minutes * 60;
        return text[0] == '-' ? -offset : offset;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> parse_http_date(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    if (tokens.empty()) return std::nullopt;
    // A first word ending in a comma has to be a day name. The name is then dropped without being
    // compared with the date.
    if (tokens.front().back() == ',' || is_day_name(tokens.front())) {
        if (!is_day_name(tokens.front())) return std::nullopt;
        tokens.erase(tokens.begin());
    }
    // RFC 850: "06-Nov-94 08:49:37 GMT".
    if (!tokens.empty() && std::count(tokens.front().begin(), tokens.front().end(), '-') == 2) {
        std::string_view joined = tokens.front();
        const auto first = joined.find('-');
        const auto second = joined.find('-', first + 1);
        // "06-Nov-94" becomes three tokens, so the general branch below can read it. The pieces
        // point into the caller's text and outlive the erased token.
        std::vector<std::string_view> split = {joined.substr(0, first), joined.substr(first + 1, second - first - 1),
                                               joined.substr(second + 1)};
        tokens.erase(tokens.begin());
        tokens.insert(tokens.begin(), split.begin(), split.end());
    }
    std::string_view day_text, month_text, year_text, time_text, zone_text;
    // Tested before the general form, which may also have four tokens when the zone is absent; a
    // month in front tells them apart.
    if (tokens.size() == 4 && month_of(tokens[0]) && time_of_day(tokens[2])) {
        // asctime: "Nov  6 08:49:37 1994", always UTC.
        month_text = tokens[0];
        day_text = tokens[1];
        time_text = tokens[2];
        year_text = tokens[3];
    } else if (tokens.size() == 4 || tokens.size() == 5) {
        day_text = tokens[0];
        month_text = tokens[1];
        year_text = tokens[2];
        time_text = tokens[3];
        if (tokens.size() == 5) zone_text = tokens[4];
    } else {
        return std::nullopt;
    }
    if (day_text.size() > 2) return std::nullopt;
    auto day = small_number(day_text);
    auto month = month_of(month_text);
    auto year = small_number(year_text);
    auto seconds = time_of_day(time_text);
    auto offset = zone_offset(zone_text);
    if (!day || !month || !year || !seconds || !offset) return std::nullopt;
    int full_year = *year;
    // Two-digit years pivot at 68: "94" is 1994, "69" is 1969 and "68" is 2068.
    if (year_text.size() <= 2) full_year += full_year > 68 ? 1900 : 2000;
    if (*day < 1 || *day > days_in_month(full_year, *month)) return std::nullopt;
    const long long days = days_from_civil(full_year, *month, *day);
    // "Sun, 06 Nov 1994 08:49:37 GMT" is day 9075, so 784080000 + 31777 = 784111777.
    return double(days * 86400 + *seconds - *offset);
}

PollBackoff::PollBackoff(Jitter jitter, WallClock wall_clock)
    : jitter_(jitter ? std::move(jitter) : default_jitter()),
      wall_clock_(wall_clock ? std::move(wall_clock) : system_wall_clock()) {}

double PollBackoff::success() {
    failures_ = 0;
    return NORMAL;
}

double PollBackoff::failed(const std::exception& error) {
    // An error without an HTTP status, such as a ValueError, counts as status 0 and gets the
    // ordinary delay.
    const auto* status_error = dynamic_cast<const HttpStatusError*>(&error);
    const int status = status_error ? status_error->code : 0;
    // A refusal is retried at a steady pace and leaves the failure count alone, neither raising
    // nor clearing it.
    if (status == 401 || status == 403) return 1.0;
    failures_ = std::min(failures_ + 1, MAX_FAILURES);
    // The third failure in a row gives 4 to 4.8 seconds before the cap. The cap is applied after
    // the jitter, so the jitter cannot exceed it.
    double delay = std::min(MAX_DELAY, std::pow(2.0, failures_ - 1) * jitter_(1.0, 1.2));
    if (status == 429 || status == 503) {
        const auto header = status_error->headers.get("Retry-After");
        std::optional<double> requested;
        if (header) {
            const auto value = trim(*header);
            if (all_digits(value)) {
                requested = digits_value(value);
            } else if (auto when = parse_http_date(value)) {
                requested = *when - wall_clock_();
            }
        }
        // The header can only lengthen the wait, and is limited by MAX_RETRY_AFTER, not MAX_DELAY.
        // A date already past gives a negative number, which clamps to 0 and leaves the computed
        // delay.
        if (requested) delay = std::max(delay, std::clamp(*requested, 0.0, MAX_RETRY_AFTER));
    }
    return delay;
}

}  // namespace lumarest
