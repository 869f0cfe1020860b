/*
 * Tests how raw OBS messages become answers, "not for us" results or typed errors, for single
 * requests and for batches. Small builders assemble well-formed op 7 and op 9 messages, and each
 * test bends one part before handing it to read_obs_reply or read_obs_batch_reply. A message that
 * doesn't answer the expected id yields an empty result, while one that does but reports failure
 * throws, or in a batch puts an exception in that read's outcome. The batch tests share READS and
 * IDS, which are paired by index.
 */
#include "obs/obs_protocol.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

constexpr const char* ID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Null data leaves responseData out altogether, so reply(ok) models a request that returns
// nothing. The default id is the one the tests wait for; passing another makes the message someone
// else's.
json reply(json status, json data = nullptr, json id = ID) {
    json d = {{"requestType", "GetSceneItemList"}, {"requestId", std::move(id)}, {"requestStatus", std::move(status)}};
    if (!data.is_null()) d["responseData"] = std::move(data);
    return {{"op", 7}, {"d", std::move(d)}};
}

TEST(ReadObsReply, OtherMessagesAreSkipped) {
    const json ok = {{"result", true}, {"code", 100}};
    // Each message misses on one point: a different op, a different id, a numeric id, an op of 7.0
    // around an otherwise matching body, and a message that isn't an object. Skipping must not
    // throw, even on the array.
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
    // Data that isn't an object is replaced by an empty object, just as missing data is, so
    // callers can look up keys in the answer either way.
    EXPECT_EQ(read_obs_reply(reply(ok, json::array({1})), ID, "GetSceneItemList", json::object()), json::object());
    // The result flag must be a real boolean: absent, the number 1 and a null status all count as
    // malformed, not as success or refusal.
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
    // A code is kept if it is an integer, or a string holding one, that fits; otherwise it becomes
    // 0. The two large values are 600 plus and minus 2^32, so a plain cut to 32 bits would turn
    // both into a believable 600.
    const Case cases[] = {
        {600, 600}, {"604", 604}, {nullptr, 0}, {6.5, 0}, {4294967896LL, 0}, {-4294966696LL, 0}, {-1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.dump());
        json status = {{"result", false}};
        // A null in the table means the status has no code key at all, not a key holding null.
        if (!c.code.is_null()) status["code"] = c.code;
        try {
            read_obs_reply(reply(status), ID, "GetSceneItemList", json{{"sceneName", "Игра"}});
            ADD_FAILURE() << "no refusal";
        } catch (const ObsRequestError& error) {
            EXPECT_EQ(error.code, c.expected);
            // The source named in the message comes from the sceneName field of the request, since
            // the reply itself doesn't carry it.
            EXPECT_EQ(error.what(),
                      "OBS отклонил GetSceneItemList: " + std::to_string(c.expected) + " — источник «Игра»");
        }
    }
}

// ---- request batches --------------------------------------------------------------------------

constexpr const char* BATCH = "5a4b3c2d1e0f5a4b3c2d1e0f5a4b3c2d";

const std::vector<ObsRead> READS{
    {"GetInputList"}, {"GetInputSettings", {{"inputName", "Ночь"}}}, {"GetSceneItemList", {{"sceneName", "Игра"}}}};
// IDS[i] is the request id of READS[i], so the two lists must keep the same length and order.
const std::vector<std::string> IDS{"r0", "r1", "r2"};

json result(const std::string& type, const std::string& id, json status, json data = nullptr) {
    json d = {{"requestType", type}, {"requestId", id}, {"requestStatus", std::move(status)}};
    if (!data.is_null()) d["responseData"] = std::move(data);
    return d;
}

json batch_reply(json results, json id = BATCH) {
    return {{"op", 9}, {"d", {{"requestId", std::move(id)}, {"results", std::move(results)}}}};
}

// Every result answering its read, each with data of its own.
json all_results() {
    const json ok = {{"result", true}, {"code", 100}};
    return json::array({result("GetInputList", "r0", ok, {{"inputs", json::array()}}),
                        result("GetInputSettings", "r1", ok, {{"inputKind", "color_source_v3"}}),
                        result("GetSceneItemList", "r2", ok, {{"sceneItems", json::array()}})});
}

TEST(ReadObsBatchReply, OtherMessagesAreSkipped) {
    for (const json& message : {reply({{"result", true}, {"code", 100}}), batch_reply(all_results(), "other"),
                                batch_reply(all_results(), nullptr), json{{"op", 5}, {"d", json::object()}}}) {
        SCOPED_TRACE(message.dump());
        EXPECT_FALSE(read_obs_batch_reply(message, BATCH, READS, IDS));
    }
}

TEST(ReadObsBatchReply, ResultsAreMatchedToTheirReadsByRequestId) {
    json results = all_results();
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in order");
        // The reversal happens once, on the second pass, and batch_reply gets a copy, so results
        // arrive as r2, r1, r0. The outcomes below must still follow the order of READS.
        if (reversed) std::reverse(results.begin(), results.end());
        const auto outcomes = read_obs_batch_reply(batch_reply(results), BATCH, READS, IDS);
        ASSERT_TRUE(outcomes);
        ASSERT_EQ(outcomes->size(), 3u);
        EXPECT_EQ((*outcomes)[0].reply, json({{"inputs", json::array()}}));
        EXPECT_EQ((*outcomes)[1].reply, json({{"inputKind", "color_source_v3"}}));
        EXPECT_EQ((*outcomes)[2].reply, json({{"sceneItems", json::array()}}));
        for (const auto& outcome : *outcomes) EXPECT_FALSE(outcome.failure);
    }
}

// A failed result fails its own read only, with what the same reply to a single request raises.
TEST(ReadObsBatchReply, AFailedResultIsThatReadsOwnFailure) {
    struct Case {
        const char* name;
        json status;
    };
    const Case cases[] = {
        {"refused", {{"result", false}, {"code", 600}}},
        {"no result", {{"code", 100}}},
        {"no status", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json results = all_results();
        // Only r1 is spoiled, and it keeps its responseData, so the status alone must decide the
        // failure. The neighbours r0 and r2 show that it doesn't spread.
        results[1]["requestStatus"] = c.status;
        const auto outcomes = read_obs_batch_reply(batch_reply(results), BATCH, READS, IDS);
        ASSERT_TRUE(outcomes);
        EXPECT_FALSE((*outcomes)[0].failure);
        EXPECT_FALSE((*outcomes)[2].failure);
        ASSERT_TRUE((*outcomes)[1].failure);
        json single = reply(c.status);
        // reply() always writes GetSceneItemList, so the type is changed to match the read being
        // compared.
        single["d"]["requestType"] = "GetInputSettings";
        std::string alone;
        try {
            read_obs_reply(single, ID, "GetInputSettings", READS[1].fields);
        } catch (const Error& error) {
            alone = error.what();
        }
        // The failure is stored as an exception_ptr and must be rethrown to be inspected. The
        // refusal is caught before the general Error so its code and resource can be checked too;
        // the malformed cases land in the second handler.
        try {
            std::rethrow_exception((*outcomes)[1].failure);
        } catch (const ObsRequestError& error) {
            EXPECT_EQ(error.code, 600);
            EXPECT_EQ(error.resource, "Ночь");
            EXPECT_EQ(error.what(), alone);
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), alone);
        }
        // An empty text means the single request raised nothing, which would leave the comparison
        // above without a reference.
        EXPECT_FALSE(alone.empty());
    }
}

// Answers that can no longer be told apart break the connection.
TEST(ReadObsBatchReply, ResultsThatDoNotAnswerEveryReadOnceAreABrokenTransport) {
    struct Case {
        const char* name;
        // Receives the message's "d" object by reference and edits it in place; every case starts
        // from a freshly built message.
        std::function<void(json&)> spoil;
    };
    // A count check alone isn't enough: "an answer twice" still has three results, but their ids
    // are r0, r1, r1, so r2 goes unanswered. "A result more" covers all ids, yet its fourth entry
    // repeats r0.
    const Case cases[] = {
        {"a result missing", [](json& d) { d["results"].erase(2); }},
        {"no results", [](json& d) { d.erase("results"); }},
        {"results not a list", [](json& d) { d["results"] = json::object(); }},
        {"another request id", [](json& d) { d["results"][0]["requestId"] = "r9"; }},
        {"no request id", [](json& d) { d["results"][0].erase("requestId"); }},
        {"an answer twice", [](json& d) { d["results"][2]["requestId"] = "r1"; }},
        {"a result more", [](json& d) { d["results"].push_back(d["results"][0]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json message = batch_reply(all_results());
        c.spoil(message["d"]);
        EXPECT_THROW(read_obs_batch_reply(message, BATCH, READS, IDS), ObsTransportError);
    }
}

}  // namespace
}  // namespace lumarest
