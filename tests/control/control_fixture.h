#pragma once
// A fake OBS with a scene, a camera in it and a microphone, an OBS client connected to it, and
// the automation's adapter over that client with a view of its reads; pictures for the artwork
// cache made on demand.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/control_obs.h"
#include "control/control_reads.h"
#include "control/owned_objects.h"
#include "core/json_text.h"
#include "obs/obs_adapter.h"
#include "support/fake_obs_server.h"
#include "support/temp_dir.h"

namespace lumarest::testing {

inline constexpr const char* SCENE = "Игра «Финал»";
inline constexpr const char* OTHER_SCENE = "Перерыв";
inline constexpr const char* CAMERA = "Камера стола";
inline constexpr const char* MICROPHONE = "Микрофон судьи";

class ControlFixture : public ::testing::Test {
protected:
    ControlFixture() { reset_model(); }
    // The fake's model back to SCENE with the camera in it, OTHER_SCENE and the microphone.
    void reset_model();

    // Connects a fresh client, adapter and view; the fake's record starts empty.
    void connect();
    // Connects and prepares the automation in SCENE; the record starts empty afterwards.
    ControlBinding prepare();

    const std::string& owner() const { return adapter->identity().owner; }
    const std::string& cards() const { return adapter->identity().inputName; }
    std::string cover() const { return owned_name(COVER_PREFIX, owner()); }
    std::string filter() const { return owned_name(FILTER_PREFIX, owner()); }
    std::string artwork() const { return owned_name(ARTWORK_PREFIX, owner()); }

    // A picture in the artwork cache named by the digest of `bytes`.
    std::filesystem::path picture(const std::string& bytes);
    // Our club artwork as an earlier run left it in SCENE, filling the frame, on top; its item id.
    long long existing_artwork(const std::filesystem::path& file, bool visible = false);

    // Requests that are not reads, in order.
    std::vector<std::string> writes() const;
    // The scene's sources, bottom first.
    std::vector<std::string> order() { return obs.model()->order(SCENE); }

    TempDir root;
    FakeObsServer obs;
    std::unique_ptr<ObsAdapter> adapter;
    std::unique_ptr<ControlObs> control;
    // The checks and reads over `control`'s binding and artwork layer.
    std::unique_ptr<ControlReads> reads;
};

}  // namespace lumarest::testing
