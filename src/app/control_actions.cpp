// The camera and microphone tab: its commands go straight to the control session, whose status
// records come back through the queue.

#include "app/app.h"

#include "control/control_session.h"
#include "ui/control_panel.h"
#include "ui/main_panel.h"

namespace lumarest {

// The callbacks share ownership of the control session, so it lives as long as they do. App itself
// is captured as a bare pointer and must outlive their use. The scene is read from the main tab at
// each call, not at wiring time.
void App::wire_control_tab() {
    const std::shared_ptr<ControlSession> control = control_;
    control_panel_ = std::make_unique<ControlPanel>(
        window_->tabs(),
        ControlPanelSession{
            .config = [control] { return control->state().config; },
            .latest_mode = [control]() -> std::optional<std::string> {
                if (const auto cue = control->state().latest) return cue->mode;
                return std::nullopt;
            },
            .manual =
                [this, control](const std::optional<std::string>& reason) {
                    // Reference captures are enough because the step runs before as_operator
                    // returns; meanwhile, records the session posts on this thread count as the
                    // operator's.
                    as_operator([&] {
                        if (reason)
                            control->manual(*reason);
                        else
                            control->manual();
                    });
                },
            .command = [this, control](const std::string& action,
                                       const json& data) { as_operator([&] { control->command(action, data); }); },
        },
        [this] { return main_->scene().get(); });
}

}  // namespace lumarest
