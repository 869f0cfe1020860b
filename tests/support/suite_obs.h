#pragma once
// One real OBS shared by every test of a suite: started in SetUpTestSuite, stopped in
// TearDownTestSuite. A start that fails is remembered, so each test fails with the reason instead
// of the whole program ending on an exception outside any test.
//
//   static void SetUpTestSuite() { obs_.start("cards"); }
//   static void TearDownTestSuite() { obs_.stop(); }
//   void SetUp() override { ASSERT_TRUE(obs_.started()) << "OBS did not start: " << obs_.error(); }
//   static inline testing::SuiteObs obs_;

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "support/real_obs.h"

namespace lumarest::testing {

class SuiteObs {
public:
    template <class... Args>
    void start(Args&&... args) {
        try {
            obs_ = std::make_unique<RealObs>(std::forward<Args>(args)...);
        } catch (const std::exception& error) {
            error_ = error.what();
        }
    }
    void stop() { obs_.reset(); }

    bool started() const { return obs_ != nullptr; }
    // Why the start failed.
    const std::string& error() const { return error_; }
    RealObs* operator->() const { return obs_.get(); }

private:
    std::unique_ptr<RealObs> obs_;
    std::string error_;
};

}  // namespace lumarest::testing
