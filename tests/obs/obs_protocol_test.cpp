#include "obs/obs_protocol.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

constexpr const char* ID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

json reply(json status, json data = nullptr, json id = ID) {
    json d = {{"requestType", "GetSceneItemList"}, {"requestId", std::move(id)}, {"requestStatus", std::move(status)}};
    if (!data.is_null()) d["responseData"] = std::move(data);
    return {{"op", 7}, {"d", std::move(d)}};
}

TEST(ReadObsReply, OtherMessagesAreSkipped) {
    const json ok = {{"result", true}, {"code", 100}};
    for (const json& message : {json{{"op", 5}, {"d", {{"eventType", "ExitStarted"}}}}, reply(ok, nullptr, "other"),
                                reply(ok, nullptr, 17), json{{"op", 7.0}, {"d", reply(ok)["d"]}}, json::array()}) {
        SCOPED_TRACE(message.dump());
        EXPECT_FALSE(read_obs_reply(message, ID, "GetSceneItemList", json::object()));
    }
}

TEST(ReadObsReply, AnswersAndTheirData) {
    const json ok = {{"result", true}, {"code", 100}};
    EXPECT_EQ(read_obs_reply(reply(ok, {{"sceneItems", json::array()}}), ID, "GetSceneItemList", json::object()),
              json({{"sceneItems", json::array()}}));
    EXPECT_EQ(read_obs_reply(reply(ok), ID, "GetSceneItemList", json::object()), json::object());
    EXPECT_EQ(read_obs_reply(reply(ok, json::array({1})), ID, "GetSceneItemList", json::object()), json::object());
    for (const json& status : {json{{"code", 100}}, json{{"result", 1}}, json(nullptr)}) {
        SCOPED_TRACE(status.dump());
        EXPECT_TRUE(testing::fails_with<Error>(
            [&] { read_obs_reply(reply(status), ID, "GetSceneItemList", json::object()); }, "obs_malformed_reply"));
    }
}

TEST(ReadObsReply, RefusalsCarryOBSsCodeOrNone) {
    struct Case {
        json code;
        int expected;
    };
    const Case cases[] = {
        {600, 600}, {"604", 604}, {nullptr, 0}, {6.5, 0}, {4294967896LL, 0}, {-4294966696LL, 0}, {-1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.dump());
        json status = {{"result", false}};
        if (!c.code.is_null()) status["code"] = c.code;
        try {
            read_obs_reply(reply(status), ID, "GetSceneItemList", json{{"sceneName", "Игра"}});
            ADD_FAILURE() << "no refusal";
        } catch (const ObsRequestError& error) {
            EXPECT_EQ(error.code, c.expected);
            EXPECT_EQ(error.what(),
                      "OBS отклонил GetSceneItemList: " + std::to_string(c.expected) + " — источник «Игра»");
        }
    }
}

}  // namespace
}  // namespace lumarest
