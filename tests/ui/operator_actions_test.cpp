/*
 * Feeds operator_actions() every row of a hand-written decision table and compares the four action
 * flags it returns, plus the busy flag and scene it hands back. table() builds 42 rows: 36 come
 * from loops over cases where some inputs make no difference, and 6 are written out for the idle,
 * connected state, where the scene and the prepared scene decide.
 */
#include "ui/operator_actions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumarest {
namespace {

const std::string X = "Игровой стол";
const std::string Y = "Перерыв";

struct Row {
    bool busy;
    bool connected;
    std::string scene;
    std::optional<std::string> prepared;
    bool connect, prepare, show, hide;
};

std::string describe(const Row& row) {
    return "busy=" + std::to_string(row.busy) + " connected=" + std::to_string(row.connected) + " scene='" + row.scene +
           "' prepared=" + (row.prepared ? "'" + *row.prepared + "'" : std::string("none"));
}

// The decision table, with its "any" cells spelled out over every value.
std::vector<Row> table() {
    std::vector<Row> rows;
    const std::vector<std::string> scenes = {"", X, Y};
    const std::vector<std::optional<std::string>> prepared = {std::nullopt, std::string(), X, Y};
    for (bool connected : {false, true}) {
        for (const auto& scene : scenes) {
            for (const auto& earlier : prepared) {
                // While busy, all four actions are off whatever the other inputs are: 2 × 3 × 4 =
                // 24 rows.
                rows.push_back({true, connected, scene, earlier, false, false, false, false});
                // Idle but not connected leaves connecting as the one possible action, even with a
                // scene already prepared: 12 rows.
                if (!connected) rows.push_back({false, false, scene, earlier, true, false, false, false});
            }
        }
    }
    rows.push_back({false, true, "", std::nullopt, true, false, false, false});
    rows.push_back({false, true, "", std::string(), true, false, false, false});  // an empty name is none
    rows.push_back({false, true, "", X, true, false, false, true});
    rows.push_back({false, true, X, std::nullopt, true, true, false, false});
    rows.push_back({false, true, X, X, true, true, true, true});
    // A scene prepared under another name can be hidden but not shown; showing needs it to match
    // the current scene, as in the row above.
    rows.push_back({false, true, X, Y, true, true, false, true});
    return rows;
}

TEST(OperatorActions, FollowsTheDecisionTable) {
    for (const Row& row : table()) {
        const ActionRecord record = operator_actions(
            {.busy = row.busy, .connected = row.connected, .scene = row.scene, .prepared_scene = row.prepared});
        SCOPED_TRACE(describe(row));
        EXPECT_EQ(record.connect, row.connect);
        EXPECT_EQ(record.prepare, row.prepare);
        EXPECT_EQ(record.show, row.show);
        EXPECT_EQ(record.hide, row.hide);
        EXPECT_EQ(record.busy, row.busy);
        EXPECT_EQ(record.scene, row.scene);
    }
}

}  // namespace
}  // namespace lumarest
