#pragma once
// Debian's chromium, headless, loading one page the way OBS's browser source does: a fresh profile
// in a temporary folder, the page's scripts run, and the document as it stands after its load.

#include <string>

namespace lumarest::testing {

// The serialised DOM of `url` after its load event. Fails with std::runtime_error when chromium
// cannot be run or does not finish within a minute.
std::string chromium_dom(const std::string& url);

}  // namespace lumarest::testing
