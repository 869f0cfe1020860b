#pragma once
// The operator window's first tab: 1, connecting OBS; 2, the judge's game and the pairing code;
// 3, the scene and the cards on air. It never talks to OBS, the backend or the disk: it shows the
// texts that the coordinator sets and calls the coordinator's callbacks. Window thread only.

#include "ui/clipboard_text.h"
#include "ui/connection_copy.h"
#include "ui/main_panel_fonts.h"
#include "ui/operator_actions.h"
#include "ui/text_value.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace lumarest {

class WrappedLabel;

struct MainPanelCallbacks {
    std::function<void()> connect;
    std::function<void()> prepare;
    std::function<void()> show;
    std::function<void()> hide;
    std::function<void()> repair;
    std::function<void()> quit_program;
    // The operator picked an entry of the scene list; a scene set by the program does not call it.
    std::function<void(const std::string& reason)> manual;
};

class MainPanel : public QObject {
public:
    // Builds the whole tab into frame(), a child of `tabs`; the caller adds it to the tab container.
    // `clipboard` is where copy_code() puts the code.
    MainPanel(QWidget* tabs, MainPanelCallbacks callbacks, ClipboardWriter clipboard = write_system_clipboard);
    ~MainPanel() override;
    MainPanel(const MainPanel&) = delete;
    MainPanel& operator=(const MainPanel&) = delete;

    void render_connection(const ConnectionRecord& record);
    void render_actions(const ActionRecord& record);
    void copy_code();
    // Replaces the entries of the scene list. The scene value is not written; the list keeps showing it.
    void set_scene_names(const std::vector<std::string>& names);

    const MainPanelFonts& fonts() const { return fonts_; }
    void set_fonts(const MainPanelFonts& fonts);

    TextValue& obs_text() { return obs_text_; }
    TextValue& game_text() { return game_text_; }
    TextValue& pairing_hint() { return pairing_hint_; }
    TextValue& code_text() { return code_text_; }
    TextValue& air_hint() { return air_hint_; }
    TextValue& port() { return port_; }
    TextValue& password() { return password_; }
    TextValue& scene() { return scene_; }

    QWidget* frame() const { return frame_; }
    QLineEdit* port_entry() const { return port_entry_; }
    QLineEdit* password_entry() const { return password_entry_; }
    QPushButton* connect_button() const { return connect_button_; }
    QWidget* code_row() const { return code_row_; }
    QLineEdit* code_entry() const { return code_entry_; }
    QPushButton* copy_button() const { return copy_button_; }
    WrappedLabel* connection_detail() const { return connection_detail_; }
    QPushButton* repair_button() const { return repair_button_; }
    QComboBox* scenes() const { return scenes_; }
    QPushButton* prepare_button() const { return prepare_button_; }
    QPushButton* show_button() const { return show_button_; }
    QPushButton* hide_button() const { return hide_button_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QGroupBox* add_section(const char* caption, const char* name);
    WrappedLabel* add_wrapped_label(QGroupBox* section, const char* name);
    void bind_label(QLabel* label, TextValue& value);
    void build_obs_section(QGroupBox* section);
    void build_game_section(QGroupBox* section);
    void build_air_section(QGroupBox* section);
    void bind_entry(QLineEdit* entry, TextValue& value);

    MainPanelCallbacks callbacks_;
    ClipboardWriter clipboard_;
    MainPanelFonts fonts_;

    TextValue obs_text_;
    TextValue game_text_;
    TextValue pairing_hint_;
    TextValue code_text_;
    TextValue air_hint_;
    TextValue port_;
    TextValue password_;
    TextValue scene_;

    QPointer<QWidget> frame_;
    QLabel* header_ = nullptr;
    QLabel* footer_label_ = nullptr;
    QLabel* port_caption_ = nullptr;
    QLabel* password_caption_ = nullptr;
    QLineEdit* port_entry_ = nullptr;
    QLineEdit* password_entry_ = nullptr;
    QPushButton* connect_button_ = nullptr;
    WrappedLabel* obs_status_ = nullptr;
    WrappedLabel* game_title_ = nullptr;
    QWidget* code_row_ = nullptr;
    QLineEdit* code_entry_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    WrappedLabel* connection_detail_ = nullptr;
    QPushButton* repair_button_ = nullptr;
    QComboBox* scenes_ = nullptr;
    QPushButton* prepare_button_ = nullptr;
    WrappedLabel* air_hint_label_ = nullptr;
    QPushButton* show_button_ = nullptr;
    QPushButton* hide_button_ = nullptr;
    WrappedLabel* auto_hint_label_ = nullptr;
    QPushButton* quit_button_ = nullptr;

    // Each wrapped label with the section whose width sets its wrap width.
    std::vector<std::pair<QWidget*, WrappedLabel*>> wrapped_;
};

}  // namespace lumarest
