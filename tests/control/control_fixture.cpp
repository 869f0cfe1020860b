/*
 * Builds the state the control tests start from: the fake's model, the connected objects and
 * pictures in the cache folder. connect() or prepare() has to run before existing_artwork(), which
 * takes the owner from the adapter. Both empty the record at the end, so writes() shows only what
 * the test itself caused.
 */
#include "control/control_fixture.h"

#include "control/artwork_cache.h"
#include "core/files.h"
#include "core/sha256.h"

namespace lumarest::testing {

void ControlFixture::reset_model() {
    obs.clear_omissions();
    auto model = obs.model();
    *model = testing::FakeObsModel();
    model->add_scene(SCENE);
    model->add_scene(OTHER_SCENE);
    model->add_input(CAMERA, "ffmpeg_source");
    model->add_item(SCENE, CAMERA);
    model->add_input(MICROPHONE, "pulse_input_capture");
}

void ControlFixture::connect() {
    // The reads refer to parts of the control, and both to the adapter, so they are released in
    // this order before the adapter is replaced.
    reads.reset();
    control.reset();
    adapter = std::make_unique<ObsAdapter>(root.path(), "http://127.0.0.1:5000/cards/");
    adapter->connect(obs.port(), "");
    control = std::make_unique<ControlObs>(*adapter);
    reads = std::make_unique<ControlReads>(*adapter, control->binding(), control->artwork());
    obs.clear_requests();
}

ControlBinding ControlFixture::prepare() {
    connect();
    auto binding = control->prepare(SCENE, CAMERA, MICROPHONE);
    obs.clear_requests();
    return binding;
}

std::filesystem::path ControlFixture::picture(const std::string& bytes) {
    const auto folder = root / ArtworkCache::DIRECTORY;
    std::filesystem::create_directories(folder);
    // Named by the digest of its content, as validate_file requires.
    const auto path = folder / (sha256_hex(bytes) + ".jpg");
    replace_file(path, bytes);
    return path;
}

long long ControlFixture::existing_artwork(const std::filesystem::path& file, bool visible) {
    auto model = obs.model();
    model->add_input(artwork(), IMAGE_KIND,
                     json{{"file", path_to_utf8(file)}, {"unload", false}, {CONTROL_OWNER_KEY, owner()}});
    const long long id = model->add_item(SCENE, artwork(), visible);
    // Replaces the whole transform instead of merging into it.
    model->item(SCENE, id)->transform =
        json{{"boundsType", "OBS_BOUNDS_SCALE_INNER"}, {"boundsWidth", 1920.0}, {"boundsHeight", 1080.0}};
    return id;
}

std::vector<std::string> ControlFixture::writes() const {
    std::vector<std::string> types;
    // A request counts as a read if its type begins with Get.
    for (const auto& type : obs.request_types())
        if (!type.starts_with("Get")) types.push_back(type);
    return types;
}

}  // namespace lumarest::testing
