/*
 * Builds the tab's widgets and ties them to the panel's text values. Text written to a value, by
 * the coordinator or by the render methods, reaches its widget through a connection, and typing in
 * the port and password fields goes back the other way. Clicks go out through callbacks_, except
 * for copying the code, which the panel does itself. The constructor makes the three sections,
 * then sets the fonts and renders a first action state, both of which need the finished widgets.
 * Later resizes of a section pass through eventFilter(), which sets the wrap widths of its labels.
 */
#include "ui/main_panel.h"

#include "ui/chars_wide_line_edit.h"
#include "ui/choice_binding.h"
#include "ui/eliding_combo_box.h"
#include "ui/flow_layout.h"
#include "ui/padded_button.h"
#include "ui/sections_layout.h"
#include "ui/wrapped_label.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace lumarest {

namespace {

constexpr const char* OPERATOR_PICKED_SCENE = "Сцена выбрана оператором. Ручной режим";
constexpr const char* COPIED = "Код скопирован. Введите его в кабинете клуба → «Трансляция».";
constexpr const char* COPY_FAILED = "Не удалось скопировать. Выделите код и скопируйте его вручную.";

// Limits for the wrap width set in eventFilter(): a 400-pixel section wraps at 400 - 28 = 372, a
// 140-pixel one at 120, not 112.
constexpr int MIN_WRAP_WIDTH = 120;
constexpr int WRAP_INSET = 28;
constexpr QMargins PRIMARY_PADDING{12, 8, 12, 8};
constexpr QMargins ON_AIR_PADDING{16, 11, 16, 11};

QString text_of(const char* utf8) {
    return QString::fromUtf8(utf8);
}
QString text_of(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString name_of(const char* name) {
    return QString::fromLatin1(name);
}

// Calling an empty std::function throws std::bad_function_call, so with this check a callback left
// unset makes its button do nothing.
void call(const std::function<void()>& callback) {
    if (callback) callback();
}

std::string with_scene(const char* before, const std::string& scene, const char* after) {
    return std::string(before) + scene + after;
}

}  // namespace

// The text values exist before any widget does, so each bind call made while building can show its
// value's first text at once.
MainPanel::MainPanel(QWidget* tabs, MainPanelCallbacks callbacks, ClipboardWriter clipboard)
    : callbacks_(std::move(callbacks)),
      clipboard_(std::move(clipboard)),
      fonts_(default_main_panel_fonts()),
      obs_text_("Откройте OBS и нажмите «Подключить OBS»"),
      game_text_("Подключаем Ravelto…"),
      pairing_hint_("Сохранённая привязка к клубу восстановится сама"),
      port_("4455") {
    frame_ = new QWidget(tabs);
    frame_->setObjectName(name_of("main_panel"));
    auto* column = new QVBoxLayout(frame_);
    column->setContentsMargins(18, 12, 18, 12);
    column->setSpacing(0);

    header_ = new QLabel(text_of("Управление эфиром"));
    header_->setObjectName(name_of("header"));
    column->addWidget(header_);
    column->addSpacing(8);

    auto* sections = new SectionsLayout(12, 10);
    column->addLayout(sections);
    QGroupBox* obs_section = add_section("  1 · Подключение OBS  ", "obs_section");
    QGroupBox* game_section = add_section("  2 · Игра судьи  ", "game_section");
    QGroupBox* air_section = add_section("  3 · Сцена и плашки в эфире  ", "air_section");
    sections->addWidget(obs_section);
    sections->addWidget(game_section);
    sections->addWidget(air_section);
    build_obs_section(obs_section);
    build_game_section(game_section);
    build_air_section(air_section);

    // Spare height collects above the footer, which stays at the bottom edge.
    column->addStretch(1);
    column->addSpacing(8);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(0);
    footer_label_ = new QLabel(text_of("Крестик сворачивает программу. Эфир продолжает работать."));
    footer_label_->setObjectName(name_of("footer_label"));
    quit_button_ = new QPushButton(text_of("Завершить программу"));
    quit_button_->setObjectName(name_of("quit_button"));
    // The panel is the context object, so the connection ends with it and the lambda cannot run on
    // a destroyed panel.
    connect(quit_button_, &QPushButton::clicked, this, [this] { call(callbacks_.quit_program); });
    footer->addWidget(footer_label_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    footer->addStretch(1);
    // The stretch can shrink to nothing; this spacing keeps at least 12 pixels between the label
    // and the button.
    footer->addSpacing(12);
    footer->addWidget(quit_button_);
    column->addLayout(footer);

    set_fonts(fonts_);
    // air_hint_ has no text until this call, which reaches the last branch of render_actions():
    // show, prepare and busy are all false, so the hint asks to connect OBS and choose a scene.
    render_actions({.connect = true, .prepare = false, .show = false, .hide = false, .busy = false, .scene = {}});
}

// frame_ turns null by itself when the parent widget has deleted the frame, and deleting null does
// nothing. The body runs before the members are destroyed, so the bound widgets go while the text
// values they refer to still exist.
MainPanel::~MainPanel() {
    // The frame may already be gone with its window; otherwise it goes with the panel whose values it shows.
    delete frame_.data();
}

// Gives a section the two things the rest of the class counts on: a QVBoxLayout, to which the
// build methods cast section->layout() unchecked, and the event filter that reports its resizes.
QGroupBox* MainPanel::add_section(const char* caption, const char* name) {
    auto* section = new QGroupBox(text_of(caption));
    section->setObjectName(name_of(name));
    section->installEventFilter(this);
    auto* inner = new QVBoxLayout(section);
    inner->setContentsMargins(12, 9, 12, 9);
    inner->setSpacing(0);
    return section;
}

// The label is recorded under its section so that eventFilter() can find it. The caller still has
// to put it in a layout, which also gives it a parent and so an owner.
WrappedLabel* MainPanel::add_wrapped_label(QGroupBox* section, const char* name) {
    auto* label = new WrappedLabel;
    label->setObjectName(name_of(name));
    wrapped_.emplace_back(section, label);
    return label;
}

// The label is the context object, so the connection is dropped if the frame and its labels are
// deleted before the panel. The lambda holds the value by reference, which works because the value
// is also the sender: no signal comes from it once it is gone.
void MainPanel::bind_label(QLabel* label, TextValue& value) {
    label->setText(text_of(value.get()));
    connect(&value, &TextValue::written, label, [label, &value] { label->setText(text_of(value.get())); });
}

// textEdited fires for the user's typing but not for setText(), so the two connections cannot feed
// each other in a loop.
void MainPanel::bind_entry(QLineEdit* entry, TextValue& value) {
    entry->setText(text_of(value.get()));
    connect(entry, &QLineEdit::textEdited, &value, [&value](const QString& text) { value.set(text.toStdString()); });
    connect(&value, &TextValue::written, entry, [entry, &value] {
        const QString text = text_of(value.get());
        // When typing is what changed the value, the field already shows this text; setting it
        // again would move the cursor to the end and drop the undo history.
        if (entry->text() != text) entry->setText(text);
    });
}

void MainPanel::build_obs_section(QGroupBox* section) {
    auto* inner = static_cast<QVBoxLayout*>(section->layout());

    auto* fields = new QGridLayout;
    fields->setHorizontalSpacing(10);
    fields->setVerticalSpacing(2);
    port_caption_ = new QLabel(text_of("Порт"));
    port_caption_->setObjectName(name_of("port_caption"));
    password_caption_ = new QLabel(text_of("Пароль OBS"));
    password_caption_->setObjectName(name_of("password_caption"));
    port_entry_ = new CharsWideLineEdit(7);
    port_entry_->setObjectName(name_of("port_entry"));
    port_entry_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bind_entry(port_entry_, port_);
    password_entry_ = new QLineEdit;
    password_entry_->setObjectName(name_of("password_entry"));
    password_entry_->setEchoMode(QLineEdit::Password);
    password_entry_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));  // "•"
    bind_entry(password_entry_, password_);
    fields->addWidget(port_caption_, 0, 0, Qt::AlignLeft);
    fields->addWidget(password_caption_, 0, 1, Qt::AlignLeft);
    fields->addWidget(port_entry_, 1, 0, Qt::AlignLeft);
    fields->addWidget(password_entry_, 1, 1);
    fields->setColumnStretch(1, 1);
    inner->addLayout(fields);

    inner->addSpacing(8);
    connect_button_ = new PaddedButton(text_of("Подключить OBS"), PRIMARY_PADDING);
    connect_button_->setObjectName(name_of("connect_button"));
    connect(connect_button_, &QPushButton::clicked, this, [this] { call(callbacks_.connect); });
    inner->addWidget(connect_button_, 0, Qt::AlignLeft);
    inner->addSpacing(5);

    obs_status_ = add_wrapped_label(section, "obs_status");
    bind_label(obs_status_, obs_text_);
    inner->addWidget(obs_status_);
    inner->addStretch(1);
}

void MainPanel::build_game_section(QGroupBox* section) {
    auto* inner = static_cast<QVBoxLayout*>(section->layout());

    inner->addSpacing(1);
    game_title_ = add_wrapped_label(section, "game_title");
    bind_label(game_title_, game_text_);
    inner->addWidget(game_title_);
    inner->addSpacing(5);

    // The copy button goes under the code when the section is too narrow for both on one line.
    code_row_ = new QWidget;
    code_row_->setObjectName(name_of("code_row"));
    auto* row = new FlowLayout(8, 0);
    code_row_->setLayout(row);
    code_entry_ = new CharsWideLineEdit(12);
    code_entry_->setObjectName(name_of("code_entry"));
    code_entry_->setReadOnly(true);  // the operator can still select the code
    code_entry_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bind_entry(code_entry_, code_text_);
    copy_button_ = new QPushButton(text_of("Скопировать код"));
    copy_button_->setObjectName(name_of("copy_button"));
    connect(copy_button_, &QPushButton::clicked, this, [this] { copy_code(); });
    auto* copy_column = new QVBoxLayout;
    // The flow layout has no vertical spacing here, so when the button drops to a second line, the
    // top margin of 5 is its gap to the code.
    copy_column->setContentsMargins(0, 5, 0, 4);
    copy_column->addWidget(copy_button_);
    row->addWidget(code_entry_);
    row->add_layout(copy_column);
    // Hidden explicitly, so that showing the window does not reveal the row; render_connection()
    // shows it once there is a code.
    code_row_->hide();
    inner->addWidget(code_row_);

    connection_detail_ = add_wrapped_label(section, "connection_detail");
    bind_label(connection_detail_, pairing_hint_);
    inner->addWidget(connection_detail_);

    inner->addSpacing(8);
    repair_button_ = new QPushButton(text_of("Новый код подключения"));
    repair_button_->setObjectName(name_of("repair_button"));
    connect(repair_button_, &QPushButton::clicked, this, [this] { call(callbacks_.repair); });
    inner->addWidget(repair_button_, 0, Qt::AlignLeft);
    inner->addStretch(1);
}

void MainPanel::build_air_section(QGroupBox* section) {
    auto* inner = static_cast<QVBoxLayout*>(section->layout());

    auto* scene_row = new QHBoxLayout;
    scene_row->setSpacing(0);
    scenes_ = new ElidingComboBox;
    scenes_->setObjectName(name_of("scenes"));
    scenes_->setEditable(false);
    // The size hint follows 16 characters instead of the longest scene name, so a long name cannot
    // widen the window; the box shortens it when painting.
    scenes_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    scenes_->setMinimumContentsLength(16);
    bind_choice(scenes_, scene_, [this] {
        if (callbacks_.manual) callbacks_.manual(OPERATOR_PICKED_SCENE);
    });
    prepare_button_ = new PaddedButton(text_of("Добавить или проверить плашки"), PRIMARY_PADDING);
    prepare_button_->setObjectName(name_of("prepare_button"));
    connect(prepare_button_, &QPushButton::clicked, this, [this] { call(callbacks_.prepare); });
    scene_row->addWidget(scenes_, 1, Qt::AlignVCenter);
    scene_row->addSpacing(8);
    scene_row->addWidget(prepare_button_, 0, Qt::AlignVCenter);
    inner->addLayout(scene_row);

    inner->addSpacing(6);
    air_hint_label_ = add_wrapped_label(section, "air_hint");
    bind_label(air_hint_label_, air_hint_);
    inner->addWidget(air_hint_label_);

    inner->addSpacing(8);
    auto* separator = new QFrame;
    separator->setObjectName(name_of("air_separator"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    inner->addWidget(separator);
    inner->addSpacing(8);

    auto* action_row = new QHBoxLayout;
    action_row->setSpacing(0);
    show_button_ = new PaddedButton(text_of("Показать в эфире"), ON_AIR_PADDING);
    show_button_->setObjectName(name_of("show_button"));
    connect(show_button_, &QPushButton::clicked, this, [this] { call(callbacks_.show); });
    hide_button_ = new QPushButton(text_of("Скрыть плашки"));
    hide_button_->setObjectName(name_of("hide_button"));
    connect(hide_button_, &QPushButton::clicked, this, [this] { call(callbacks_.hide); });
    action_row->addWidget(show_button_, 0, Qt::AlignVCenter);
    action_row->addSpacing(10);
    action_row->addWidget(hide_button_, 0, Qt::AlignVCenter);
    action_row->addStretch(1);
    inner->addLayout(action_row);

    inner->addSpacing(8);
    auto_hint_label_ = add_wrapped_label(section, "auto_hint");
    auto_hint_label_->setText(text_of("Авто включается отдельно на вкладке «Камера и микрофон»."));
    inner->addWidget(auto_hint_label_);
}

void MainPanel::set_scene_names(const std::vector<std::string>& names) {
    set_choices(scenes_, scene_, names);
}

void MainPanel::set_fonts(const MainPanelFonts& fonts) {
    // Kept for fonts(). Widgets not named below, such as the hide and quit buttons, keep the font
    // they have.
    fonts_ = fonts;
    header_->setFont(fonts.title);
    for (QLabel* label : {port_caption_, password_caption_, footer_label_}) label->setFont(fonts.body);
    for (WrappedLabel* label : {connection_detail_, air_hint_label_, auto_hint_label_}) label->setFont(fonts.body);
    obs_status_->setFont(fonts.status);
    game_title_->setFont(fonts.code);
    connect_button_->setFont(fonts.primary_button);
    prepare_button_->setFont(fonts.primary_button);
    show_button_->setFont(fonts.on_air_button);
    port_entry_->setFont(fonts.port_entry);
    password_entry_->setFont(fonts.password_entry);
    scenes_->setFont(fonts.scenes);
    code_entry_->setFont(fonts.code_entry);
}

void MainPanel::render_connection(const ConnectionRecord& record) {
    game_text_.set(record.title);
    pairing_hint_.set(record.detail);
    // A missing code and an empty one end the same way: the value becomes empty, which makes
    // copy_code() return early, and the row is hidden.
    code_text_.set(record.code.value_or(std::string()));
    code_row_->setVisible(record.code && !record.code->empty());
}

void MainPanel::copy_code() {
    const std::string code = code_text_.get();
    if (code.empty()) return;
    // An unset clipboard writer counts as a failed copy. The result replaces the connection detail
    // until the next write to this value, for example by render_connection().
    const bool copied = clipboard_ && clipboard_(text_of(code));
    pairing_hint_.set(copied ? COPIED : COPY_FAILED);
}

void MainPanel::render_actions(const ActionRecord& record) {
    connect_button_->setEnabled(record.connect);
    prepare_button_->setEnabled(record.prepare);
    show_button_->setEnabled(record.show);
    hide_button_->setEnabled(record.hide);

    const bool idle = !record.busy;
    port_entry_->setEnabled(idle);
    password_entry_->setEnabled(idle);
    repair_button_->setEnabled(idle);
    scenes_->setEnabled(idle);  // never editable: entries are picked, not typed

    // The first flag that is set wins: with show and prepare both true the hint says the cards are
    // ready, and the waiting text appears only when busy is set and the other two are clear.
    if (record.show) {
        air_hint_.set(with_scene("Плашки готовы в сцене «", record.scene, "». Можно показать состав."));
    } else if (record.prepare) {
        air_hint_.set(with_scene("Сцена «", record.scene, "». Проверьте плашки перед показом."));
    } else if (record.busy) {
        air_hint_.set("Дождитесь завершения операции.");
    } else {
        air_hint_.set("Подключите OBS и выберите сцену.");
    }
}

bool MainPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        const int wrap = std::max(MIN_WRAP_WIDTH, width - WRAP_INSET);
        // The loop goes on after a match, since a section can hold more than one label: the game
        // section has its title and the connection detail.
        for (const auto& [section, label] : wrapped_) {
            if (section == watched) label->set_wrap_width(wrap);
        }
    }
    // The base class returns false, so the section still gets the resize event and lays itself
    // out.
    return QObject::eventFilter(watched, event);
}

}  // namespace lumarest
