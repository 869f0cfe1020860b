#pragma once
// The main tab's six text styles and the fonts of its four fields.

#include <QFont>

namespace lumarest {

struct MainPanelFonts {
    QFont title;           // the tab's header
    QFont body;            // field captions, the footer and plain wrapped labels
    QFont status;          // the OBS status
    QFont code;            // the game title
    QFont primary_button;  // "Подключить OBS", "Добавить или проверить плашки"
    QFont on_air_button;   // "Показать в эфире"
    QFont port_entry;
    QFont password_entry;
    QFont scenes;
    QFont code_entry;
};

MainPanelFonts default_main_panel_fonts();

// A point size × 1.25, rounded to the nearest whole number, halves to even (10 → 12, 14 → 18).
int enlarged_point_size(int points);
// The same font with its size (in points, or in pixels for a pixel-sized font) enlarged as above.
QFont enlarged_font(const QFont& font);
MainPanelFonts enlarged_fonts(const MainPanelFonts& fonts);

}  // namespace lumarest
