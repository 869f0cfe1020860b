#pragma once
// The operator window's third tab, "Оформление": the design in use, a ready one, the update status,
// and the check, apply and rollback actions, which are the coordinator's callbacks. Window thread only.

#include <QFont>
#include <QObject>
#include <QPointer>

#include <functional>

#include "designs/renderer_state.h"
#include "ui/text_value.h"

class QLabel;
class QPushButton;
class QWidget;

namespace lumarest {

class WrappedLabel;

inline constexpr const char* RENDERER_TAB_TITLE = "Оформление";

struct RendererPanelCallbacks {
    std::function<void()> check;
    std::function<void()> apply;
    std::function<void()> rollback;
};

class RendererPanel : public QObject {
public:
    static constexpr int WRAP_WIDTH = 610;

    // Builds the tab and adds it to `tabs` (a QTabWidget) as "Оформление".
    RendererPanel(QWidget* tabs, RendererPanelCallbacks callbacks);
    ~RendererPanel() override;
    RendererPanel(const RendererPanel&) = delete;
    RendererPanel& operator=(const RendererPanel&) = delete;

    void render(const RendererState& state);

    QFont title_font() const;
    void set_title_font(const QFont& font);

    TextValue& current() { return current_; }
    TextValue& status() { return status_; }
    QWidget* frame() const { return frame_; }
    QPushButton* check_button() const { return check_button_; }
    QPushButton* apply_button() const { return apply_button_; }
    QPushButton* rollback_button() const { return rollback_button_; }

private:
    RendererPanelCallbacks callbacks_;
    TextValue current_;
    TextValue status_;
    QPointer<QWidget> frame_;
    QLabel* header_ = nullptr;
    QPushButton* check_button_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QPushButton* rollback_button_ = nullptr;
};

}  // namespace lumarest
