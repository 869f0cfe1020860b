/*
 * Checks how fonts grow for the larger text setting: first the rounding of single point sizes,
 * then a whole set of panel fonts, then a font measured in pixels.
 */
#include "ui/main_panel_fonts.h"

#include <gtest/gtest.h>

namespace lumarest {
namespace {

TEST(MainPanelFonts, EnlargesByAQuarterRoundingHalvesToEven) {
    // 10 gives 12.5 and becomes 12, while 14 gives 17.5 and becomes 18: a half goes to the even
    // neighbour. Other fractions round as usual, so 11 gives 13.75 and becomes 14.
    const int cases[][2] = {{10, 12}, {11, 14}, {12, 15}, {14, 18}, {18, 22}, {20, 25}, {2, 2}, {6, 8}, {13, 16}};
    for (const auto& [points, larger] : cases) EXPECT_EQ(enlarged_point_size(points), larger) << points;
}

TEST(MainPanelFonts, EnlargesEverySizeAndKeepsTheOtherAttributes) {
    const MainPanelFonts normal = default_main_panel_fonts();
    const MainPanelFonts larger = enlarged_fonts(normal);
    // Member pointers let one loop compare the same font in both sets. A font added to the struct
    // must be added here to be checked.
    const QFont MainPanelFonts::*members[] = {
        &MainPanelFonts::title,      &MainPanelFonts::body,           &MainPanelFonts::status,
        &MainPanelFonts::code,       &MainPanelFonts::primary_button, &MainPanelFonts::on_air_button,
        &MainPanelFonts::port_entry, &MainPanelFonts::password_entry, &MainPanelFonts::scenes,
        &MainPanelFonts::code_entry,
    };
    for (auto member : members) {
        const QFont& before = normal.*member;
        const QFont& after = larger.*member;
        EXPECT_EQ(after.pointSize(), enlarged_point_size(before.pointSize()));
        EXPECT_EQ(after.family(), before.family());
        EXPECT_EQ(after.bold(), before.bold());
    }
    EXPECT_EQ(normal.code_entry.family(), QStringLiteral("Consolas"));
    EXPECT_EQ(normal.title.pointSize(), 20);

    // A font set in pixels has no point size (Qt reports -1), so its pixel size has to be enlarged
    // instead.
    QFont pixels;
    pixels.setPixelSize(20);
    EXPECT_EQ(enlarged_font(pixels).pixelSize(), 25);
}

}  // namespace
}  // namespace lumarest
