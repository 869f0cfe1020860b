// The design tab and the design actions: manual applies and rollbacks go before the automatic
// plan, and neither starts while an action runs.

#include "app/app.h"

#include "designs/renderer_updates.h"
#include "presentation/renderer_auto_update.h"
#include "presentation/renderer_presentation.h"
#include "ui/renderer_panel.h"

namespace lumarest {

namespace {

constexpr const char* UPDATE_NOT_APPLIED_TEXT = "Не удалось применить обновление; рабочее оформление сохранено";

}  // namespace

std::unique_ptr<RendererUpdateWorker> make_renderer_updates(RendererStore& store,
                                                            std::function<void(const RendererResult&)> notify) {
    return std::make_unique<RendererUpdates>(store, std::move(notify));
}

// The callbacks hold raw pointers to components that App owns, so the presentation and the update
// worker must exist before this runs and outlive the panel's use of them. A check goes straight to
// the update worker, while apply and rollback pass through the manual slot.
void App::wire_design_tab() {
    RendererPresentation* presentation = presentation_.get();
    RendererUpdateWorker* updates = updates_.get();
    renderer_panel_ = std::make_unique<RendererPanel>(
        window_->tabs(),
        RendererPanelCallbacks{
            .check = [updates] { updates->request_check(); },
            .apply =
                [this, presentation] {
                    request_renderer_action([presentation] { return Result(presentation->apply()); });
                },
            .rollback =
                [this, presentation] {
                    request_renderer_action([presentation] { return Result(presentation->rollback()); });
                },
        });
    renderer_panel_->render(presentation_->state());
}

// There is one slot: a second request made before the first has started replaces it. The action
// starts at once when App is idle, otherwise it stays in the slot for a later call.
void App::request_renderer_action(Action action) {
    auto_update_->cancel();
    renderer_manual_action_ = std::move(action);
    schedule_renderer_updates();
}

void App::schedule_renderer_updates() {
    // Returning before the slot is touched keeps a waiting action, which submit would drop while
    // another one runs.
    if (busy_ || closing()) return;
    const auto render = [this](const Result& state) { show_renderer_state(state); };
    if (renderer_manual_action_) {
        Action action = std::move(*renderer_manual_action_);
        // Emptied before submitting, so a later call cannot start the same action again.
        renderer_manual_action_.reset();
        submit(std::move(action), render, false);
        return;
    }
    // The automatic plan is the program's own: a refusal of visible cards needs the operator.
    if (auto plan = auto_update_->next_action())
        submit([plan = std::move(*plan)] { return Result(plan()); },
               [this, render](const Result& result) {
                   // The tab shows the new text before the operator is called to it.
                   render(result);
                   call_operator({.source = StatusRecord::Source::design,
                                  .value = json{{"text", std::any_cast<const RendererState&>(result).text}},
                                  .cause = StatusCause::program,
                                  .auto_shown = auto_shown_,
                                  .cards_shown = cards_shown_});
               },
               false);
}

// Shows the worker's result first, then submits a quiet switch if the result carries a release and
// the presentation allows one. The switch does not use the manual slot, so submit drops it if
// another action is running.
void App::show_renderer_result(const RendererResult& result) {
    renderer_panel_->render(presentation_->receive(result));
    if (!result.release || !presentation_->quiet_switch_possible()) return;
    // The store writes the selection and forces it to the disk: on the worker, like an apply.
    RendererPresentation* presentation = presentation_.get();
    submit(
        [presentation] {
            // A failed switch still returns a state, so the ordinary completion shows the text in
            // the design tab; an escaping exception would become an ActionFailed message instead.
            try {
                return Result(presentation->switch_quietly());
            } catch (...) {
                presentation->set_text(UPDATE_NOT_APPLIED_TEXT);
                return Result(presentation->state());
            }
        },
        [this](const Result& state) { show_renderer_state(state); }, false);
}

// The result must hold exactly a RendererState: any_cast throws std::bad_any_cast for an empty
// result or another type, so each action completed through here has to return one.
void App::show_renderer_state(const Result& state) {
    renderer_panel_->render(std::any_cast<const RendererState&>(state));
}

void App::show_renderer_error(const std::string& text) {
    // Set before the state is read, so that the render below includes the text.
    presentation_->set_text(text);
    renderer_panel_->render(presentation_->state());
}

}  // namespace lumarest
