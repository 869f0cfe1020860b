#pragma once
// The operator window's second tab, "Камера и микрофон": lists the sources of the scene chosen on the
// main tab, prepares the automation for one camera and one microphone, chooses the night mode, turns
// automatic mode on and off and gives manual commands. It only sends commands to the control session
// and renders the status records it posts. Window thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "core/json_text.h"
#include "ui/text_value.h"

class QComboBox;
class QSpacerItem;
class QVBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace lumarest {

inline constexpr const char* CONTROL_TAB_TITLE = "Камера и микрофон";

// What the panel uses of the control session.
struct ControlPanelSession {
    std::function<json()> config;                                   // the loaded control settings
    std::function<std::optional<std::string>()> latest_mode;        // the latest game cue's mode, if any
    std::function<void(const std::optional<std::string>&)> manual;  // switch to manual, with a reason
    std::function<void(const std::string& action, const json& data)> command;
};

// The mode value for a night-mode entry. A manual night needs a concrete mode: following the game
// then means the latest cue's mode, or "closed" without one.
std::string night_mode_value(const std::string& entry, bool manual, const std::optional<std::string>& latest_mode);

class ControlPanel : public QObject {
public:
    // Builds the tab and adds it to `tabs` (a QTabWidget) as "Камера и микрофон". `scene` gives the
    // scene selected on the main tab.
    ControlPanel(QWidget* tabs, ControlPanelSession session, std::function<std::string()> scene);
    ~ControlPanel() override;
    ControlPanel(const ControlPanel&) = delete;
    ControlPanel& operator=(const ControlPanel&) = delete;

    void render(const json& record);
    std::string night_mode(bool manual = false) const;
    void discover();
    void prepare();

    TextValue& camera() { return camera_; }
    TextValue& microphone() { return microphone_; }
    TextValue& mode() { return mode_; }
    TextValue& status() { return status_; }
    TextValue& game_status() { return game_status_; }

    QWidget* frame() const { return frame_; }
    QComboBox* cameras() const { return cameras_; }
    QComboBox* microphones() const { return microphones_; }
    QComboBox* modes() const { return modes_; }
    QPushButton* button(const char* object_name) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit_gaps();

    ControlPanelSession session_;
    std::function<std::string()> scene_;
    TextValue camera_;
    TextValue microphone_;
    TextValue mode_;
    TextValue status_;
    TextValue game_status_;

    QPointer<QWidget> frame_;
    QComboBox* cameras_ = nullptr;
    QComboBox* microphones_ = nullptr;
    QComboBox* modes_ = nullptr;
    std::vector<QPushButton*> manual_buttons_;
    QVBoxLayout* column_ = nullptr;
    std::vector<std::pair<QSpacerItem*, int>> gaps_;  // each gap and its size when the tab fits
};

}  // namespace lumarest
