#pragma once
// Runs `action` and checks that it fails with an error of type `E` whose text is `code`; any other
// error escapes and fails the test with its own message.

#include <string_view>

#include <gtest/gtest.h>

namespace lumarest::testing {

template <typename E, typename F>
::testing::AssertionResult fails_with(F&& action, std::string_view code) {
    try {
        action();
    } catch (const E& error) {
        if (error.what() == code) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "failed with \"" << error.what() << "\", expected \"" << code << "\"";
    }
    return ::testing::AssertionFailure() << "succeeded, expected \"" << code << "\"";
}

}  // namespace lumarest::testing
