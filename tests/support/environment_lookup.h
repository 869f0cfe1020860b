#pragma once
// An environment of a test's own for the functions that take an EnvironmentLookup.

#include <map>
#include <string>

#include "app/application_root.h"

namespace lumarest::testing {

inline EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace lumarest::testing
