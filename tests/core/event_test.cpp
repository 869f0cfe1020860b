#include "core/event.h"

#include <thread>

#include <gtest/gtest.h>

namespace lumarest {
namespace {

TEST(Event, SetClearAndWait) {
    Event event;
    EXPECT_FALSE(event.is_set());
    EXPECT_FALSE(event.wait(std::chrono::milliseconds(10)));
    event.set();
    EXPECT_TRUE(event.wait(std::chrono::seconds(0)));
    EXPECT_TRUE(event.wait(std::chrono::seconds(5)));
    event.clear();
    EXPECT_FALSE(event.is_set());
}

TEST(Event, WaitEndsWhenAnotherThreadSets) {
    Event event;
    std::jthread setter([&] { event.set(); });
    EXPECT_TRUE(event.wait(std::chrono::seconds(30)));
}

TEST(WakeEvent, SetsTheSharedWakeToo) {
    auto wake = std::make_shared<Event>();
    WakeEvent stop(wake), re_pair(wake);
    re_pair.set();
    EXPECT_TRUE(wake->is_set());
    EXPECT_TRUE(re_pair.is_set());
    EXPECT_FALSE(stop.is_set());
    wake->clear();
    re_pair.clear();
    std::jthread setter([&] { stop.set(); });
    EXPECT_TRUE(wake->wait(std::chrono::seconds(30)));
    EXPECT_FALSE(re_pair.is_set());
}

}  // namespace
}  // namespace lumarest
