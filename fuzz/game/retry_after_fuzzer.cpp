// "Retry-After" values as a backend may send them, through the poll back-off and the HTTP date
// reader. The first byte picks the answer's status, the second the jitter factor; the rest is the
// header's value.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "core/errors.h"
#include "core/http_headers.h"
#include "fuzz_check.h"
#include "game/poll_backoff.h"

namespace {

using namespace lumarest;

// The statuses cover three rules checked below: 429 and 503 heed the header, 500 ignores it, and
// 401 and 403 are not counted as failures.
constexpr std::array<int, 5> STATUSES = {429, 503, 500, 401, 403};
constexpr double NOW = 1'700'000'000.0;  // the wall clock: 2023-11-14 22:13:20 UTC

// The IMF-fixdate form of a moment in years 0 to 9999.
std::string imf_fixdate(double seconds) {
    // Indexed by tm_wday (Sunday is 0) and tm_mon (January is 0), so the order matters. Fixed
    // English names keep the text independent of the locale.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&moment, &parts);
    char text[64];
    // The year is padded to four digits, so year 33 is written "0033"; the caller passes only
    // moments whose year fits.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int status = STATUSES[data[0] % STATUSES.size()];
    // Maps the byte onto 1.0 to 1.2: 0 gives 1.0, 51 gives 1.04 and 255 gives 1.2.
    const double jitter = 1.0 + 0.2 * data[1] / 255.0;
    const std::string value(reinterpret_cast<const char*>(data) + 2, size - 2);

    if (const auto when = parse_http_date(value)) {
        FUZZ_CHECK(std::isfinite(*when) && *when == std::floor(*when));
        constexpr double year_0 = -62167219200.0, year_10000 = 253402300800.0;
        constexpr double widest_zone = 99 * 3600 + 59 * 60;  // "+9959"
        // A zone offset can move a date written in year 0 or 9999 past the edge by up to 359940
        // seconds, so both bounds are widened by that.
        FUZZ_CHECK(*when >= year_0 - widest_zone && *when < year_10000 + widest_zone);
        // Only moments inside the four-digit years can be written back and must then read as the
        // same second.
        if (*when >= year_0 && *when < year_10000) FUZZ_CHECK(parse_http_date(imf_fixdate(*when)) == *when);
    }

    // Jitter and clock are both injected, so the delay is repeatable and can be compared exactly.
    // The jitter callback also checks the range it is asked for.
    PollBackoff backoff(
        [jitter](double low, double high) {
            FUZZ_CHECK(low == 1.0 && high == 1.2);
            return jitter;
        },
        [] { return NOW; });
    // The back-off is new for each input, so this is its first failure and the delay without a
    // usable header is the jitter itself.
    const double delay =
        backoff.failed(HttpStatusError("backend_http_error", status, HttpHeaders({{"Retry-After", value}})));
    FUZZ_CHECK(std::isfinite(delay) && delay >= 0);
    if (status == 401 || status == 403) {
        // A refused authorisation waits a plain second, without jitter, and leaves the failure
        // count at zero.
        FUZZ_CHECK(delay == 1.0 && backoff.failures() == 0);
    } else if (status == 500) {
        FUZZ_CHECK(delay == jitter);
    } else {
        FUZZ_CHECK(delay >= jitter && delay <= PollBackoff::MAX_RETRY_AFTER);
        // Only a value made of digits or a readable date moves the delay.
        std::string trimmed = value;
        // For a value of blanks only, this erase empties the string, and the next one starts at
        // npos + 1, which is 0, and does nothing.
        trimmed.erase(0, trimmed.find_first_not_of(" \t"));
        trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
        const bool digits = !trimmed.empty() && trimmed.find_first_not_of("0123456789") == std::string::npos;
        if (delay != jitter) FUZZ_CHECK(digits || parse_http_date(trimmed));
        if (digits) {
            // Leading zeros are dropped before the digits are counted: "007" becomes "7". For
            // "000" the search gives npos, which min turns into the size, leaving an empty string
            // that counts as 0.
            const std::string significant = trimmed.substr(std::min(trimmed.find_first_not_of('0'), trimmed.size()));
            // Ten or more significant digits count as 1e9, which keeps std::stod away from digit
            // strings too long for a double, where it throws.
            const double asked = significant.empty() ? 0 : significant.size() > 9 ? 1e9 : std::stod(significant);
            // The header can lengthen the wait but not shorten it below the jitter: "0" with
            // jitter 1.04 still gives 1.04.
            FUZZ_CHECK(delay == std::max(jitter, std::min(asked, PollBackoff::MAX_RETRY_AFTER)));
        }
    }
    return 0;
}
