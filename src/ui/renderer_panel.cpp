/*
 * Builds the design tab once, then refreshes it from design states. The constructor stacks labels
 * and buttons in one column; render() passes a state through renderer_copy and writes the results
 * into two observable texts, which the bound labels follow, and into the button states. Clicks go
 * straight to the callbacks given at construction. The widgets belong to the tab's frame, not to
 * the panel object.
 */
#include "ui/renderer_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/renderer_copy.h"
#include "ui/wrapped_label.h"

namespace lumarest {

RendererPanel::RendererPanel(QWidget* tabs, RendererPanelCallbacks callbacks)
    : callbacks_(std::move(callbacks)), status_("Проверяем обновления…") {
    // Parented to the tabs, which therefore own the frame and everything in its column; the
    // panel's destructor deletes none of it.
    frame_ = new QWidget(tabs);
    frame_->setObjectName(QStringLiteral("renderer_panel"));
    auto* column = new QVBoxLayout(frame_);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto wrapped = [](const char* name, const std::string& text) { return make_wrapped_label(name, WRAP_WIDTH, text); };
    auto bound = [](const char* name, TextValue& value) { return make_bound_label(name, WRAP_WIDTH, value); };
    // Creates a named button with its spacing and appends it to the column, so the order of the
    // calls is the order on screen.
    auto button = [&](const char* name, const char* text, const std::function<void()>& action, bool enabled) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        b->setObjectName(QString::fromLatin1(name));
        b->setEnabled(enabled);
        // The handler keeps its own copy of the callback, and an empty one makes the click do
        // nothing. With the panel as context, the connection ends with the panel even if the
        // button lives longer.
        connect(b, &QPushButton::clicked, this, [action] {
            if (action) action();
        });
        column->addSpacing(8);
        column->addWidget(b, 0, Qt::AlignLeft);
        column->addSpacing(8);
        return b;
    };

    header_ = new QLabel(QString::fromUtf8("Оформление обновляется отдельно"));
    header_->setObjectName(QStringLiteral("renderer_header"));
    QFont title(QStringLiteral("Segoe UI"), 16, QFont::Bold);
    title.setStyleHint(QFont::SansSerif);
    header_->setFont(title);
    column->addWidget(header_, 0, Qt::AlignLeft);
    column->addSpacing(10);
    column->addWidget(wrapped("renderer_intro",
                              "Плашки получают небольшой пакет оформления с Ravelto.\n"
                              "Повторно скачивать всю программу ради дизайна не нужно."),
                      0, Qt::AlignLeft);
    column->addSpacing(20);
    // The current design's line stays blank until the first render(), while the status line starts
    // with the text set in the initializer list.
    column->addWidget(bound("renderer_current", current_), 0, Qt::AlignLeft);
    column->addSpacing(14);
    column->addWidget(bound("renderer_status", status_), 0, Qt::AlignLeft);
    column->addSpacing(14);
    check_button_ = button("renderer_check", "Проверить обновления оформления", callbacks_.check, true);
    // Apply and rollback start disabled, because no state has yet shown a ready or previous
    // design.
    apply_button_ = button("renderer_apply", "Применить сейчас", callbacks_.apply, false);
    rollback_button_ = button("renderer_rollback", "Вернуть предыдущее оформление", callbacks_.rollback, false);
    column->addSpacing(20);
    column->addWidget(wrapped("renderer_hint",
                              "Оформление применяется автоматически сразу после загрузки и проверки.\n"
                              "Без интернета работает сохранённая версия. Подключение к клубу,\n"
                              "камера, микрофон и сцена остаются прежними."),
                      0, Qt::AlignLeft);
    column->addSpacing(20);
    column->addStretch(1);

    // With any other kind of widget the frame simply stays its child and no tab is added.
    if (auto* container = qobject_cast<QTabWidget*>(tabs))
        container->addTab(frame_, QString::fromUtf8(RENDERER_TAB_TITLE));
}

RendererPanel::~RendererPanel() = default;

// Needs the tab's widgets to be alive, since the buttons are held as plain pointers. Setting the
// two values updates the labels through their written() signal.
void RendererPanel::render(const RendererState& state) {
    const RendererCopy copy = renderer_copy(state);
    current_.set(copy.current);
    status_.set(copy.status);
    apply_button_->setEnabled(copy.apply_enabled);
    rollback_button_->setEnabled(copy.rollback_enabled);
}

QFont RendererPanel::title_font() const {
    return header_->font();
}

void RendererPanel::set_title_font(const QFont& font) {
    header_->setFont(font);
}

}  // namespace lumarest
