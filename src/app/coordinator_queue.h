#pragma once
// Messages from background threads to the window thread. Writers never block on the reader.

#include <any>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/operator_call.h"
#include "designs/renderer_updates.h"

namespace lumarest {

// What an operator's action returns on the worker, handed unopened to its completion.
using ActionResult = std::any;
using ActionCompletion = std::function<void(const ActionResult&)>;

// The graphics session's connection text.
struct GameText {
    std::string text;
};

// An action that returned: its completion runs on the window thread with the result.
struct ActionDone {
    ActionCompletion completion;
    ActionResult result;
};

// An action that threw: the operator's text for its failure.
struct ActionFailed {
    std::string text;
};

// The drain visits every alternative: a kind added here without a handler there does not compile.
// ControlStatus comes from the control session, RendererResult from the design update worker.
using CoordinatorMessage = std::variant<GameText, ControlStatus, RendererResult, ActionDone, ActionFailed>;

class CoordinatorQueue {
public:
    void put(CoordinatorMessage message);
    // The oldest message, or none when the queue is empty.
    std::optional<CoordinatorMessage> take();

private:
    std::mutex mutex_;
    std::deque<CoordinatorMessage> messages_;
};

}  // namespace lumarest
