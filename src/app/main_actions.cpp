// The operator's actions behind the main tab: connect OBS, prepare, show or hide the cards,
// a new connection code, quit.

#include <algorithm>

#include "app/app.h"

#include "app/port_text.h"
#include "core/json_values.h"
#include "credentials/credential_store.h"
#include "credentials/obs_password_store.h"
#include "game/game_link.h"
#include "game/overlay_state.h"
#include "obs/obs_adapter.h"
#include "server/public_server.h"
#include "ui/main_panel.h"
#include "ui/operator_actions.h"

namespace lumarest {

namespace {

inline constexpr const char* CONNECTION_LOST_TEXT = "Связь с OBS прервана. Переподключаемся…";
inline constexpr const char* CONNECTION_RESTORED_TEXT = "Связь с OBS восстановлена.";
inline constexpr const char* CONNECTION_DROPPED_TEXT = "Проверьте OBS и подключитесь заново.";
inline constexpr const char* SAVED_PASSWORD_FAILED_TEXT = "Введите пароль: Windows не смог прочитать сохранённый";
inline constexpr const char* NO_AUTH_TEXT = "OBS подключён. Авторизация выключена, пароль не нужен и не сохранён.";
inline constexpr const char* SAVE_FAILED_TEXT =
    "OBS подключён. Пароль не удалось сохранить; при новом запуске введите его снова.";
inline constexpr const char* SAVED_TEXT = "OBS подключён. Пароль сохранён.";
inline constexpr const char* CONNECTED_TEXT = "OBS подключён.";
inline constexpr const char* ALREADY_ON_AIR_TEXT = "Плашки уже в эфире.";
inline constexpr const char* READY_HIDDEN_TEXT = "Плашки готовы и пока скрыты.";
inline constexpr const char* NO_ROSTER_TEXT = "Состав ещё не получен. Откройте игру на телефоне и дождитесь состава";
inline constexpr const char* SHOWN_RETAINED_TEXT =
    "Плашки включены: последние полученные роли сохранены; выделение скрыто";
inline constexpr const char* SHOWN_STALE_TEXT = "Плашки включены: последний состав, роли и выделение скрыты";
inline constexpr const char* SHOWN_TEXT = "OBS подтвердил: плашки включены";
inline constexpr const char* HIDDEN_TEXT = "OBS подтвердил: плашки скрыты";
inline constexpr const char* REPAIR_TITLE = "Новый код подключения";
inline constexpr const char* REPAIR_QUESTION =
    "Сбросить привязку к клубу и получить новый код? Текущие карточки будут очищены. Для следующей игры новый код не "
    "требуется.";
inline constexpr const char* QUIT_TITLE = "Завершить?";
inline constexpr const char* QUIT_QUESTION =
    "Плашки и автоматика остановятся. Текущее состояние микрофона и ночи сохранится. Верните день перед выходом, если "
    "это нужно. OBS и эфир продолжат работать. Завершить?";

}  // namespace

// Brings the status line and the buttons in line with the connection. While an action is running
// the status line is left alone, so the action's own message is not overwritten.
void App::refresh_main_actions() {
    const bool connected = obs_->socket() != nullptr;
    if (!busy_) {
        TextValue& status = main_->obs_text();
        // No socket but remembered credentials means the connection was lost and can still be
        // retried.
        if (!connected && obs_->credentials()) {
            status.set(CONNECTION_LOST_TEXT);
        } else if (status.get() == CONNECTION_LOST_TEXT) {
            // Only the "lost" message is replaced, so other results stay readable. Still
            // unconnected here means the credentials are gone too, and the operator has to connect
            // again.
            status.set(connected ? CONNECTION_RESTORED_TEXT : CONNECTION_DROPPED_TEXT);
        }
    }
    main_->render_actions(operator_actions(
        {.busy = busy_, .connected = connected, .scene = main_->scene().get(), .prepared_scene = prepared_scene_}));
}

// Checks the port and finds the password first, then hands the connection attempt to submit(). The
// second lambda takes the scene names it returned, restores the scene choice and deals with the
// password.
void App::connect() {
    if (busy_) return;
    const auto port = parse_port(main_->port().get());
    if (!port) {
        main_->obs_text().set(PORT_RANGE_TEXT);
        return;
    }
    std::string password = main_->password().get();
    // On Windows an empty field means "use the saved password"; elsewhere the empty string goes to
    // OBS as it is.
    if (password.empty() && is_windows()) {
        try {
            password = obs_password_store::read_saved_password(*setup_.credentials);
        } catch (...) {
            // Stops before the hook and the reset below, so an unreadable password leaves the
            // prepared scene as it was.
            main_->obs_text().set(SAVED_PASSWORD_FAILED_TEXT);
            return;
        }
    }
    // Read before the new scene list is installed, so that the choice can be restored by name.
    const std::string previous_scene = main_->scene().get();
    if (hooks_.before_connect) hooks_.before_connect();
    // A new attempt, even one that fails, requires the scene to be prepared again.
    prepared_scene_.reset();

    ObsAdapter* obs = obs_.get();
    const int chosen_port = *port;
    // The OBS work uses only the client pointer and copied values, never App members or widgets.
    submit([obs, chosen_port, password] { return Result(obs->connect(chosen_port, password)); },
           [this, previous_scene, password](const Result& result) {
               // The cast needs exactly the type that connect() returned; another container type
               // would throw std::bad_any_cast.
               const auto& names = std::any_cast<const std::vector<std::string>&>(result);
               main_->set_scene_names(names);
               const bool still_there = std::find(names.begin(), names.end(), previous_scene) != names.end();
               // With "Game" chosen before, a new list of "Intro" and "Game" keeps it, while a
               // list of "Intro" alone clears the choice.
               main_->scene().set(still_there ? previous_scene : "");
               // Known only after connecting. Without authentication the typed password is
               // discarded and the saving step is skipped.
               if (is_windows() && !obs_->authentication_required()) {
                   main_->password().set("");
                   main_->obs_text().set(NO_AUTH_TEXT);
                   return;
               }
               try {
                   if (is_windows()) obs_password_store::save_password(password, *setup_.credentials);
               } catch (...) {
                   // Returns before the field is cleared, so the typed password stays there for
                   // another try.
                   main_->obs_text().set(SAVE_FAILED_TEXT);
                   return;
               }
               main_->password().set("");
               main_->obs_text().set(is_windows() ? SAVED_TEXT : CONNECTED_TEXT);
           });
}

void App::prepare() {
    if (busy_) return;
    if (hooks_.before_prepare) hooks_.before_prepare();
    const std::string scene = main_->scene().get();
    ObsAdapter* obs = obs_.get();
    submit([obs, scene] { return Result(obs->prepare(scene)); },
           [this, scene](const Result& result) {
               // Records the scene that was sent, not the one selected now, since the selection
               // may have changed in the meantime.
               prepared_scene_ = scene;
               // prepare() reports whether the cards are already visible, which also becomes the
               // known on-air state.
               cards_shown_ = std::any_cast<bool>(result);
               main_->obs_text().set(cards_shown_ ? ALREADY_ON_AIR_TEXT : READY_HIDDEN_TEXT);
           });
}

// Shows or hides the cards. Showing needs a roster; hiding is not held back by a missing one.
void App::visibility(bool enabled) {
    if (busy_) return;
    const auto state = server_->state();
    if (enabled && !has_roster(*state)) {
        main_->obs_text().set(NO_ROSTER_TEXT);
        return;
    }
    const auto stale_field = state->find("stale");
    // A state without a "stale" field counts as stale, so missing information never yields the
    // plain success text.
    const bool stale = stale_field == state->end() || truthy(*stale_field);
    // Taken together with `stale` from one state snapshot before the request, so the final text
    // describes the game data at the time of the click.
    const bool roles_retained = retained_roles(*state);
    ObsAdapter* obs = obs_.get();
    submit(
        [obs, enabled] {
            obs->show(enabled);
            return Result();
        },
        [this, enabled, stale, roles_retained](const Result&) {
            // Changed only when the result arrives, not at the click. Below, retained roles are
            // tested before staleness, because the more specific message must win when both hold.
            cards_shown_ = enabled;
            if (!enabled)
                main_->obs_text().set(HIDDEN_TEXT);
            else if (roles_retained)
                main_->obs_text().set(SHOWN_RETAINED_TEXT);
            else if (stale)
                main_->obs_text().set(SHOWN_STALE_TEXT);
            else
                main_->obs_text().set(SHOWN_TEXT);
        });
}

void App::repair() {
    if (busy_) return;
    if (!setup_.ask_yes_no(REPAIR_TITLE, REPAIR_QUESTION)) return;
    // Runs after the operator agrees and before the session is signalled, so a refusal has no
    // effect at all.
    if (hooks_.before_re_pair) hooks_.before_re_pair();
    session_->re_pair().set();
}

void App::quit() {
    // There is no busy_ check here, so the operator can quit while an action is still running.
    if (setup_.ask_yes_no(QUIT_TITLE, QUIT_QUESTION)) shutdown();
}

}  // namespace lumarest
