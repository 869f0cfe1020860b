// The automation's preparation against the OBS Studio 29 of this machine (obs-websocket 5.1, which
// reports no scene or input UUIDs): it must refuse and create nothing of its own.

#include <gtest/gtest.h>

#include "control/control_obs.h"
#include "control/owned_objects.h"
#include "core/errors.h"
#include "obs/obs_adapter.h"
#include "support/expect_error.h"
#include "support/obs_operator_client.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using testing::fails_with;
using testing::ObsOperatorClient;
using testing::RealObs;
using testing::TempDir;

// Everything asserted about OBS is read through `op`, a second connection of its own, except the
// owner token and cards name, which come from the client. The adapter's own view of its work
// therefore cannot make the checks pass.
TEST(ControlObs29, PreparationRefusesWithoutPersistentIdsAndCreatesNothing) {
    RealObs obs("control_obs29", testing::ObsRelease::obs29);
    ObsOperatorClient op(obs.port(), obs.password());
    const std::string scene = "Игра «без UUID»";
    const std::string camera = "Камера стола";
    const std::string microphone = "Микрофон судьи";
    op.call("CreateScene", json{{"sceneName", scene}});
    // Both sources exist before the preparation, so its refusal cannot come from a name that was
    // not found. An `ffmpeg_source` with empty settings serves for either role and needs no
    // device.
    for (const std::string& name : {camera, microphone})
        op.call("CreateInput", json{{"sceneName", scene},
                                    {"inputName", name},
                                    {"inputKind", "ffmpeg_source"},
                                    {"inputSettings", json::object()},
                                    {"sceneItemEnabled", true}});

    TempDir root;
    ObsAdapter client(root.path(), "http://127.0.0.1:41001/cap/");
    client.connect(obs.port(), obs.password());
    ControlObs control(client);
    EXPECT_TRUE(
        fails_with<RuntimeError>([&] { control.prepare(scene, camera, microphone); },
                                 "OBS не возвращает постоянный ID источника. Плашки доступны, автоматика отключена"));
    // A preparation that threw must not leave a binding behind.
    EXPECT_FALSE(control.binding());

    // The cards were prepared (they need no UUID); nothing of the automation exists.
    const std::string owner = client.identity().owner;
    std::vector<std::string> names;
    const json inputs = op.call("GetInputList");
    for (const json& input : inputs["inputs"]) names.push_back(input["inputName"]);
    // Finding the cards input also shows that the list was read properly; with an empty list the
    // absence checks below would pass for nothing.
    EXPECT_NE(std::find(names.begin(), names.end(), client.identity().inputName), names.end());
    for (const char* prefix : {COVER_PREFIX, ARTWORK_PREFIX})
        EXPECT_EQ(std::find(names.begin(), names.end(), owned_name(prefix, owner)), names.end()) << prefix;
    // In OBS a scene is itself a source and can carry filters. This one was created bare, so an
    // entry here could only come from the preparation.
    EXPECT_TRUE(op.call("GetSourceFilterList", json{{"sourceName", scene}})["filters"].empty());
}

}  // namespace
}  // namespace lumarest
