#pragma once
// A small obs-websocket 5 server for tests, on 127.0.0.1 and its own thread. It speaks the
// handshake (with or without authentication), keeps a model of scenes, inputs, scene items,
// settings and filters that requests read and change the way OBS does, records every request, and
// can be scripted to misbehave.
//
//   FakeObsServer obs;
//   obs.model()->add_scene("Игра");
//   adapter.connect(obs.port(), "");
//   EXPECT_EQ(obs.count("SetInputSettings"), 0);
//
// `model()` returns a handle that holds the server's lock while it lives: keep it for one statement
// or a short block, never across a call that waits for the server.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace lumarest::testing {

struct FakeObsFilter {
    std::string name;
    std::string kind;
    json settings = json::object();
    bool enabled = true;
};

struct FakeObsItem {
    long long id = 0;
    std::string source;
    bool enabled = true;
    json transform = json::object();  // what SetSceneItemTransform wrote, over the defaults
};

struct FakeObsScene {
    std::string name;
    std::string uuid;
    std::vector<FakeObsItem> items;  // bottom first: the position is the sceneItemIndex
    std::vector<FakeObsFilter> filters;
};

struct FakeObsInput {
    std::string name;
    std::string kind;
    std::string uuid;
    json settings = json::object();
    bool audio = false;  // without audio GetInputMute and friends answer 604
    bool muted = false;
    double volume_mul = 1.0;
    std::vector<FakeObsFilter> filters;
};

// The fake's idea of OBS. Plain data; the helpers find or add things by name.
struct FakeObsModel {
    std::vector<FakeObsScene> scenes;
    std::vector<FakeObsInput> inputs;
    std::vector<std::string> input_kinds{"browser_source", "color_source_v3",     "image_source",
                                         "ffmpeg_source",  "pulse_input_capture", "text_ft2_source_v2"};
    std::vector<std::string> filter_kinds{"color_filter_v2", "chroma_key_filter_v2"};
    int base_width = 1920;
    int base_height = 1080;
    std::string program_scene;
    // obs-websocket 5.5 (OBS 30) reports sceneUuid/inputUuid/sourceUuid and cropToBounds; false
    // behaves like 5.1 (OBS 29), which has none of them.
    bool uuids = true;
    long long next_item_id = 1;
    int next_uuid = 1;

    FakeObsScene* scene(std::string_view name);
    FakeObsInput* input(std::string_view name);
    FakeObsItem* item(std::string_view scene, long long id);
    // Items of `source` in `scene`.
    std::vector<FakeObsItem*> items_of(std::string_view scene, std::string_view source);
    FakeObsScene& add_scene(const std::string& name);
    FakeObsInput& add_input(const std::string& name, const std::string& kind, json settings = json::object());
    // Adds an item on top of `scene`; returns its id.
    long long add_item(const std::string& scene, const std::string& source, bool enabled = true);
    bool remove_item(std::string_view scene, long long id);
    bool remove_input(std::string_view name);  // also its items in every scene
    // The sources of the items of `scene`, bottom first.
    std::vector<std::string> order(std::string_view scene);
    std::string make_uuid();
};

// One request as received.
struct FakeObsRequest {
    std::string type;
    json data;      // requestData as sent, member order kept
    json id;        // requestId
    int batch = 0;  // the request batch it came in (1, 2, … in order of arrival); 0 when sent alone
};

class FakeObsServer {
public:
    enum class Fault {
        silent,          // never answers
        reject,          // answers with result false and the given code
        other_id_first,  // first a reply with another request id, then the real one
        event_first,     // first an event (op 5), then the reply
        not_json,        // answers with a text that is not JSON
        nested,          // answers with the reply's data nested `code` levels deep (arrays in a member)
        drop,            // closes the connection instead of answering
        drop_after,      // answers, then closes the connection
    };
    // Request batches (op 8) are carried out request by request, each with its own fault: a refusal
    // is that request's result; the first other fault (`nested` excepted: single requests only)
    // spoils the whole batch reply the same way. These spoil the results themselves.
    enum class BatchFault {
        missing_result,   // the last result left out
        reversed,         // the results in reverse order
        other_result_id,  // the first result carries another request id
        repeated_result,  // the first result twice
        no_results,       // no `results` member at all
    };

    FakeObsServer();
    ~FakeObsServer();
    FakeObsServer(const FakeObsServer&) = delete;
    FakeObsServer& operator=(const FakeObsServer&) = delete;

    int port() const { return port_; }

    // The handshake. No password: Hello without `authentication`. A wrong answer closes with 4009.
    void set_password(std::optional<std::string> password);
    void set_hello(std::optional<json> message);           // sent instead of Hello
    void set_identify_reply(std::optional<json> message);  // sent instead of Identified
    // Accepts connections and closes them at once (a transport failure before Hello).
    void refuse_connections(bool refuse);
    // Closes every open connection now (returns once they are closed on the server's side).
    void drop_connections();

    // What GetVersion and GetInputKindList leave out.
    void omit_request(const std::string& type);
    void omit_input_kind(const std::string& kind);
    void clear_omissions();

    // The next `times` requests of `type` (every one when negative) misbehave.
    void fault(const std::string& type, Fault fault, int code = 0, int times = -1);
    // The next `times` batch replies (every one when negative) are spoilt by `fault`.
    void batch_fault(BatchFault fault, int times = -1);
    void clear_faults();
    // Runs after a request of `type` was carried out on the model and before the reply is sent, with
    // the server's lock held: OBS changing something on its own. An empty function removes the hook.
    void on_request(const std::string& type, std::function<void(FakeObsModel&, const json& data)> hook);

    class ModelHandle {
    public:
        FakeObsModel* operator->() const { return model_; }
        FakeObsModel& operator*() const { return *model_; }

    private:
        friend class FakeObsServer;
        ModelHandle(std::unique_lock<std::mutex> hold, FakeObsModel* model) : hold_(std::move(hold)), model_(model) {}
        std::unique_lock<std::mutex> hold_;
        FakeObsModel* model_;
    };
    ModelHandle model();

    // Records.
    std::vector<FakeObsRequest> requests() const;
    std::vector<std::string> request_types() const;
    int count(std::string_view type) const;
    void clear_requests();
    std::vector<json> identify_messages() const;  // the `d` of every Identify
    std::vector<json> batches() const;            // the `d` of every request batch, without `requests`
    int connections() const;                      // connections accepted so far
    int open_connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace lumarest::testing
