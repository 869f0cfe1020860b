/*
 * Builds the fixed set of fonts for the main tab and derives a second set a quarter larger. The
 * enlargement runs font by font through one integer rounding rule and works on copies, so the set
 * passed in keeps its sizes.
 */
#include "ui/main_panel_fonts.h"

namespace lumarest {

namespace {

QFont make_font(const char* family, int points, bool bold, QFont::StyleHint hint = QFont::SansSerif) {
    QFont font(QString::fromLatin1(family), points, bold ? QFont::Bold : QFont::Normal);
    // The hint steers Qt's choice of a substitute where the named family is not installed; the
    // code entry passes Monospace for that reason.
    font.setStyleHint(hint);
    return font;
}

}  // namespace

MainPanelFonts default_main_panel_fonts() {
    return {
        .title = make_font("Segoe UI", 20, true),
        .body = make_font("Segoe UI", 10, false),
        .status = make_font("Segoe UI", 11, true),
        .code = make_font("Segoe UI", 14, true),
        .primary_button = make_font("Segoe UI", 10, true),
        .on_air_button = make_font("Segoe UI", 12, true),
        .port_entry = make_font("Segoe UI", 11, false),
        .password_entry = make_font("Segoe UI", 11, false),
        .scenes = make_font("Segoe UI", 11, false),
        .code_entry = make_font("Consolas", 18, true, QFont::Monospace),
    };
}

int enlarged_point_size(int points) {
    // points × 5 / 4 in whole numbers: a remainder of 2 is exactly one half.
    const int quotient = points * 5 / 4;
    const int remainder = points * 5 % 4;
    // Above one half rounds up; exactly one half rounds up only from an odd quotient. 11 gives 55,
    // so 13 remainder 3, and becomes 14; 14 gives 17 remainder 2 and becomes 18; 10 gives 12
    // remainder 2 and stays 12.
    if (remainder == 3 || (remainder == 2 && quotient % 2 != 0)) return quotient + 1;
    return quotient;
}

QFont enlarged_font(const QFont& font) {
    QFont larger(font);
    // Qt reports a point size of -1 for a font that was sized in pixels, so that font is scaled by
    // its pixel size.
    if (font.pointSize() > 0) {
        larger.setPointSize(enlarged_point_size(font.pointSize()));
    } else {
        larger.setPixelSize(enlarged_point_size(font.pixelSize()));
    }
    return larger;
}

MainPanelFonts enlarged_fonts(const MainPanelFonts& fonts) {
    return {
        .title = enlarged_font(fonts.title),
        .body = enlarged_font(fonts.body),
        .status = enlarged_font(fonts.status),
        .code = enlarged_font(fonts.code),
        .primary_button = enlarged_font(fonts.primary_button),
        .on_air_button = enlarged_font(fonts.on_air_button),
        .port_entry = enlarged_font(fonts.port_entry),
        .password_entry = enlarged_font(fonts.password_entry),
        .scenes = enlarged_font(fonts.scenes),
        .code_entry = enlarged_font(fonts.code_entry),
    };
}

}  // namespace lumarest
