/*
 * Wires a column of widgets to shared text values and turns clicks into commands for the injected
 * session callbacks. The constructor builds and binds everything; later a click reads the values
 * held at that moment and sends an action name with JSON data, while results arrive separately
 * through render(). The numbered steps run discover, choose sources, prepare, then Auto or a
 * manual command, but nothing here enforces that order. Each callback is tested before use, so an
 * unset one leaves its button without effect. Vertical gaps are recorded while building so that a
 * resize can shrink them together.
 */
#include "ui/control_panel.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/json_values.h"
#include "ui/choice_binding.h"
#include "ui/eliding_combo_box.h"
#include "ui/wrapped_label.h"

namespace lumarest {

namespace {

constexpr int WRAP_WIDTH = 610;
constexpr const char* SOURCE_CHANGED = "Выбор источника изменён. Подготовьте управление заново";
constexpr const char* MODE_CHANGED = "Режим ночи изменён. Включите Авто отдельно";
constexpr const char* FOLLOW_GAME = "По настройке игры";
constexpr const char* CLOSED_NIGHT = "Закрытая ночь";
constexpr const char* OPEN_NIGHT = "Открытая ночь";

// Tolerates malformed records: a value that is not an array gives an empty list, and entries that
// are not strings are skipped, so ["A", 5, "B"] gives A and B.
std::vector<std::string> names_of(const json& list) {
    std::vector<std::string> names;
    if (list.is_array())
        for (const json& name : list)
            if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
}

}  // namespace

// An entry that is neither of the two night captions counts as following the game. So "По
// настройке игры" gives "game" for Auto, while with `manual` set it gives the latest cue's mode,
// or "closed" when there is none. An explicitly chosen night ignores the cue in both cases.
std::string night_mode_value(const std::string& entry, bool manual, const std::optional<std::string>& latest_mode) {
    std::string mode = entry == CLOSED_NIGHT ? "closed" : entry == OPEN_NIGHT ? "open" : "game";
    if (manual && mode == "game") return latest_mode.value_or("closed");
    return mode;
}

ControlPanel::ControlPanel(QWidget* tabs, ControlPanelSession session, std::function<std::string()> scene)
    : session_(std::move(session)),
      scene_(std::move(scene)),
      mode_(FOLLOW_GAME),
      status_("Ручной режим. Сначала подготовьте плашки в нужной сцене"),
      game_status_("Свежесть данных игры ещё не проверена") {
    // The configured names are stored before the lists are bound below, so this first write cannot
    // reach the callback that switches to manual.
    const json config = session_.config ? session_.config() : json::object();
    camera_.set(text_or_empty(member(config, "camera")));
    microphone_.set(text_or_empty(member(config, "microphone")));

    frame_ = new QWidget(tabs);
    frame_->setObjectName(QStringLiteral("control_panel"));
    auto* column = new QVBoxLayout(frame_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    column_ = column;
    // The layout takes ownership of the spacer; gaps_ keeps a plain pointer with the full size.
    // Vertical space added any other way would not shrink in fit_gaps().
    auto add_gap = [this](QVBoxLayout* layout, int pixels) {
        auto* gap = new QSpacerItem(0, pixels, QSizePolicy::Minimum, QSizePolicy::Fixed);
        layout->addItem(gap);
        gaps_.emplace_back(gap, pixels);
    };

    auto wrapped = [](const char* name, const std::string& text) { return make_wrapped_label(name, WRAP_WIDTH, text); };
    auto bound = [](const char* name, TextValue& value) { return make_bound_label(name, WRAP_WIDTH, value); };
    auto plain = [&](const char* name, const char* text) {
        auto* label = new QLabel(QString::fromUtf8(text));
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    // Passing `this` as the context ends the connection when the panel is destroyed, so an action
    // cannot run on a dead panel.
    auto button = [&](const char* name, const char* text, std::function<void()> action) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        return b;
    };
    // `reason` is captured as a pointer, not copied, so it must outlive the panel, as the
    // constants above do. The size policy asks for a width of 16 characters rather than that of
    // the longest entry, so a long source name does not widen the tab.
    auto choice = [&](const char* name, TextValue& value, const char* reason) {
        auto* list = new ElidingComboBox;
        list->setObjectName(QString::fromLatin1(name));
        list->setEditable(false);
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(16);
        bind_choice(list, value, [this, reason] {
            if (session_.manual) session_.manual(std::string(reason));
        });
        add_gap(column, 4);
        column->addWidget(list);
        add_gap(column, 4);
        return list;
    };
    // For commands whose data is fixed when the tab is built; the closure owns its JSON and sends
    // the same data at each click. Commands that depend on the current choices need their own
    // lambda.
    auto send = [this](const char* action, json data) {
        return [this, action, data = std::move(data)] {
            if (session_.command) session_.command(action, data);
        };
    };

    auto* header = plain("control_header", "Одна камера. Один микрофон.");
    QFont title(QStringLiteral("Segoe UI"), 16, QFont::Bold);
    title.setStyleHint(QFont::SansSerif);
    header->setFont(title);
    column->addWidget(header, 0, Qt::AlignLeft);
    add_gap(column, 6);
    column->addWidget(wrapped("control_intro",
                              "После запуска и обновления — Ручной режим.\n"
                              "Авто включается только вашей кнопкой."),
                      0, Qt::AlignLeft);
    add_gap(column, 12);
    column->addWidget(
        button("control_discover", "1. Обновить список источников выбранной сцены", [this] { discover(); }), 0,
        Qt::AlignLeft);
    add_gap(column, 10);
    column->addWidget(plain("control_camera_caption", "Камера в сцене:"), 0, Qt::AlignLeft);
    cameras_ = choice("control_cameras", camera_, SOURCE_CHANGED);
    add_gap(column, 10);
    column->addWidget(plain("control_microphone_caption", "Микрофон в OBS:"), 0, Qt::AlignLeft);
    microphones_ = choice("control_microphones", microphone_, SOURCE_CHANGED);
    add_gap(column, 8);
    column->addWidget(button("control_prepare", "2. Подготовить управление (эфир сохранится)", [this] { prepare(); }),
                      0, Qt::AlignLeft);
    add_gap(column, 8);
    column->addWidget(plain("control_mode_caption", "Режим ночи:"), 0, Qt::AlignLeft);
    modes_ = choice("control_modes", mode_, MODE_CHANGED);
    // These entries are fixed and must be the constants that night_mode_value compares with;
    // render() refills only the two source lists.
    set_choices(modes_, mode_, {FOLLOW_GAME, CLOSED_NIGHT, OPEN_NIGHT});

    auto row = [&](const std::vector<QPushButton*>& buttons) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(16);  // 8 on each side of the buttons between
        for (QPushButton* b : buttons) line->addWidget(b, 1);
        column->addLayout(line);
    };
    add_gap(column, 12);
    row({button("control_auto", "Включить Авто",
                [this] {
                    // Read at the click, not when the button is built. Auto may receive "game",
                    // whereas the night button below passes true to get a concrete mode.
                    if (session_.command) session_.command("auto", {{"mode", night_mode()}});
                }),
         button("control_manual", "Ручной", [this] {
             // No reason is given here, unlike a changed choice, which passes its own text.
             if (session_.manual) session_.manual(std::nullopt);
         })});
    add_gap(column, 12);
    // Kept together because render() disables these four while Auto is on. The "control_manual"
    // button stays out of the list so that the operator can still leave Auto.
    manual_buttons_ = {button("control_day", "День / вернуть", send("day", json::object())),
                       button("control_night", "Ночь",
                              [this] {
                                  if (session_.command) session_.command("night", {{"mode", night_mode(true)}});
                              }),
                       button("control_mute", "Микрофон выкл.", send("mute", {{"muted", true}})),
                       button("control_unmute", "Микрофон вкл.", send("mute", {{"muted", false}}))};
    row(manual_buttons_);
    add_gap(column, 16);
    WrappedLabel* status = bound("control_status", status_);
    QFont bold(QStringLiteral("Segoe UI"), 10, QFont::Bold);
    bold.setStyleHint(QFont::SansSerif);
    status->setFont(bold);
    column->addWidget(status, 0, Qt::AlignLeft);
    add_gap(column, 16);
    column->addWidget(bound("control_game_status", game_status_), 0, Qt::AlignLeft);
    add_gap(column, 10);
    column->addWidget(wrapped("control_hint",
                              "При обрыве игры или OBS Авто переподключается и продолжает само.\n"
                              "Авто исправляет микрофон и свои эффекты. Для ручных кнопок нажмите «Ручной». "
                              "Закрытие окна — сворачивание."),
                      0, Qt::AlignLeft);
    // Takes up spare height at the bottom, so the gaps above stay at their set sizes in a tall
    // window.
    column->addStretch(1);

    frame_->installEventFilter(this);
    if (auto* container = qobject_cast<QTabWidget*>(tabs))
        container->addTab(frame_, QString::fromUtf8(CONTROL_TAB_TITLE));
}

// Only observes the resize: the base implementation returns false, so the frame still receives the
// event.
bool ControlPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == frame_ && event->type() == QEvent::Resize) fit_gaps();
    return QObject::eventFilter(watched, event);
}

void ControlPanel::fit_gaps() {
    // The gaps keep their sizes while the tab fits; in a window too low for it (the smallest window
    // with larger text) they give way together, down to nothing, before anything is cut off.
    const auto set_gaps = [this](double share) {
        for (auto& [gap, pixels] : gaps_)
            gap->changeSize(0, static_cast<int>(pixels * share), QSizePolicy::Minimum, QSizePolicy::Fixed);
        // Qt needs this after changeSize(); otherwise the layout could go on answering with the
        // heights it cached for the old gaps.
        column_->invalidate();
    };
    // Measuring starts from the full sizes, not from the last shrunken ones, so the gaps grow back
    // when the window does.
    set_gaps(1.0);
    // Height is asked for the actual width because wrapped labels need more lines in a narrower
    // tab.
    const int excess = column_->heightForWidth(frame_->width()) - frame_->height();
    if (excess <= 0) return;
    int total = 0;
    for (const auto& gap : gaps_) total += gap.second;
    // The gaps add up to 144, so an excess of 36 gives a share of 0.75: 16 becomes 12, and 10
    // becomes 7 because the cast drops the fraction. Rounding down keeps the sum within the space
    // left. An excess above 144 would make the share negative, hence the lower bound of 0.
    set_gaps(std::max(0.0, 1.0 - double(excess) / total));
}

ControlPanel::~ControlPanel() = default;

// Looks up by the object names given in the constructor, such as "control_prepare"; an unknown
// name gives a null pointer.
QPushButton* ControlPanel::button(const char* object_name) const {
    return frame_->findChild<QPushButton*>(QString::fromLatin1(object_name));
}

// Records may be partial: a missing key leaves its widgets as they were. The prefix of the status
// text follows the "auto" value of the same record, not that of an earlier one.
void ControlPanel::render(const json& record) {
    if (!record.is_object()) return;
    const auto automatic = record.find("auto");
    const bool is_auto = automatic != record.end() && automatic->is_boolean() && automatic->get<bool>();
    // Tests for the key rather than for is_auto, so a record without "auto" does not re-enable the
    // manual buttons during Auto.
    if (automatic != record.end())
        for (QPushButton* b : manual_buttons_) b->setEnabled(!is_auto);
    if (const auto text = record.find("text"); text != record.end() && text->is_string())
        status_.set((is_auto ? "Авто. " : "Ручной. ") + text->get<std::string>());
    if (const auto game = record.find("gameText"); game != record.end() && game->is_string())
        game_status_.set(game->get<std::string>());
    // A key that is present but holds no array passes an empty list of names, unlike an absent
    // key, which keeps the current entries.
    if (const auto cameras = record.find("cameras"); cameras != record.end())
        set_choices(cameras_, camera_, names_of(*cameras));
    if (const auto microphones = record.find("microphones"); microphones != record.end())
        set_choices(microphones_, microphone_, names_of(*microphones));
}

// An unset latest_mode callback counts as having no cue, so a manual night that follows the game
// falls back to "closed".
std::string ControlPanel::night_mode(bool manual) const {
    return night_mode_value(mode_.get(), manual, session_.latest_mode ? session_.latest_mode() : std::nullopt);
}

void ControlPanel::discover() {
    if (session_.command) session_.command("discover", {{"scene", scene_ ? scene_() : std::string()}});
}

// Sends the stored text values rather than reading the lists, so names loaded from the settings
// can be prepared without running discover() first.
void ControlPanel::prepare() {
    if (session_.command)
        session_.command("prepare", {{"scene", scene_ ? scene_() : std::string()},
                                     {"camera", camera_.get()},
                                     {"microphone", microphone_.get()}});
}

}  // namespace lumarest
