#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumarest {

// Response headers in the order received; names keep their case, look-ups ignore it.
class HttpHeaders {
public:
    HttpHeaders() = default;
    explicit HttpHeaders(std::vector<std::pair<std::string, std::string>> items) : items_(std::move(items)) {}

    void add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
    // The first value under `name`, compared without regard to ASCII case.
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace lumarest
