/*
 * Tests save_window() on a real window painted with a known four-colour pattern, comparing the BMP
 * it writes with computed headers and colours. PatternWindow creates the window, and
 * pattern_proc() paints it through paint(), either on the window or into a device context that a
 * caller supplies. pattern_at() gives the colours for both painting and checking. The
 * PatternWindow constructor sets g_paint_black, which switches to plain black for the cases where
 * the capture must fail.
 */
#include "selfcheck/window_capture.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/eventually.h"

namespace lumarest {
namespace {

constexpr int LEFT = 40;
constexpr int TOP = 30;
constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;

// The pattern: four quadrants of distinct colours, so that a flipped, shifted or mirrored copy shows.
COLORREF pattern_at(int x, int y) {
    const bool right = x >= WIDTH / 2;
    const bool bottom = y >= HEIGHT / 2;
    if (!bottom) return right ? RGB(0, 200, 0) : RGB(220, 0, 0);
    return right ? RGB(255, 255, 255) : RGB(0, 0, 180);
}

// Global because the window procedure is given no pointer to the PatternWindow; it therefore suits
// one window at a time.
bool g_paint_black = false;

void paint(HDC dc) {
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        // The quadrant's top-left corner picks its colour: quadrant 3 gives x = 32, y = 24, which
        // pattern_at() makes white. FillRect() leaves out the right and bottom edges, so
        // neighbours do not overlap.
        const int x = (quadrant % 2) * WIDTH / 2;
        const int y = (quadrant / 2) * HEIGHT / 2;
        const RECT area{x, y, x + WIDTH / 2, y + HEIGHT / 2};
        HBRUSH brush = CreateSolidBrush(g_paint_black ? RGB(0, 0, 0) : pattern_at(x, y));
        FillRect(dc, &area, brush);
        DeleteObject(brush);
    }
}

LRESULT CALLBACK pattern_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_ERASEBKGND:
            // Claims the background is erased, so Windows paints nothing of its own before the
            // pattern.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint() also clears the update region; without it WM_PAINT would keep coming.
            paint(BeginPaint(window, &ps));
            EndPaint(window, &ps);
            return 0;
        }
        // Carries the target device context in wparam, which lets a window that is not on screen
        // paint into a caller's bitmap.
        case WM_PRINTCLIENT:
            paint(reinterpret_cast<HDC>(wparam));
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// A borderless window whose client area is WIDTH x HEIGHT at (LEFT, TOP) on the screen.
class PatternWindow {
public:
    PatternWindow(bool shown, bool black) {
        // Set before the window exists, since creating and showing it can already trigger
        // painting.
        g_paint_black = black;
        WNDCLASSW type{};
        type.lpfnWndProc = pattern_proc;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"LumarestPattern";
        RegisterClassW(&type);  // fails harmlessly when an earlier case registered it
        // WS_POPUP has no frame, so window size equals client size; topmost keeps ordinary windows
        // from covering the pixels to be copied.
        handle = CreateWindowExW(WS_EX_TOPMOST, L"LumarestPattern", L"pattern", WS_POPUP, LEFT, TOP, WIDTH, HEIGHT,
                                 nullptr, nullptr, type.hInstance, nullptr);
        if (shown) {
            ShowWindow(handle, SW_SHOWNORMAL);
            UpdateWindow(handle);
        }
        pump();
    }
    ~PatternWindow() {
        if (handle) DestroyWindow(handle);
        pump();
    }
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

    // Waits until the screen itself shows the pattern's corners (the display draws in its own time).
    bool on_screen() const {
        return testing::eventually(
            [] {
                pump();
                HDC screen = GetDC(nullptr);
                // Opposite corners, red at (40, 30) and white at (103, 77), so a partly drawn
                // window is less likely to pass.
                const bool drawn =
                    GetPixel(screen, LEFT, TOP) == pattern_at(0, 0) &&
                    GetPixel(screen, LEFT + WIDTH - 1, TOP + HEIGHT - 1) == pattern_at(WIDTH - 1, HEIGHT - 1);
                ReleaseDC(nullptr, screen);
                return drawn;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(50));
    }

    HWND handle = nullptr;
};

std::filesystem::path capture_path(const char* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto path = std::filesystem::path(temp) / name;
    // Clears a leftover from an earlier run, so a file found later was written by this one; a
    // missing file is no error.
    std::filesystem::remove(path);
    return path;
}

std::string content(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // Little-endian, built from the highest byte down: the hex bytes 36 30 00 00 give 0x3036 =
    // 12342. The unsigned cast keeps bytes from 0x80 up from being sign-extended.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The 54 header bytes the file must start with for a W x H capture.
std::string expected_headers(int width, int height) {
    std::string bytes;
    auto u16 = [&](std::uint16_t v) { bytes.append({static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((v >> shift) & 0xff);
    };
    // 64 × 48 × 4 = 12288 bytes for the test window; rows of 4-byte pixels need no padding.
    const std::uint32_t image = static_cast<std::uint32_t>(width * height * 4);
    bytes += "BM";
    u32(54 + image);
    u16(0);
    u16(0);
    u32(54);
    u32(40);
    u32(static_cast<std::uint32_t>(width));
    // A negative height marks a BMP stored top row first; -48 becomes 0xFFFFFFD0, written as D0 FF
    // FF FF.
    u32(static_cast<std::uint32_t>(-height));
    u16(1);
    u16(32);
    u32(0);
    u32(image);
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    return bytes;
}

void expect_pattern(const std::string& file) {
    ASSERT_EQ(file.size(), 54u + WIDTH * HEIGHT * 4);
    int wrong = 0;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            // The last pixel (63, 47) starts at 54 + (47 × 64 + 63) × 4 = 12338, and its 4 bytes
            // end at the file size, 12342.
            const std::size_t at = 54 + (static_cast<std::size_t>(y) * WIDTH + x) * 4;
            const COLORREF want = pattern_at(x, y);
            // Stored as blue, green, red; the fourth byte is not compared.
            const auto blue = static_cast<unsigned char>(file[at]);
            const auto green = static_cast<unsigned char>(file[at + 1]);
            const auto red = static_cast<unsigned char>(file[at + 2]);
            if (blue != GetBValue(want) || green != GetGValue(want) || red != GetRValue(want)) {
                // Details the first three and just counts the rest, so a wholly wrong image does
                // not flood the log.
                if (++wrong <= 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(red) << "," << int(green) << ","
                                  << int(blue);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(WindowCaptureWindows, ShownWindowIsCopiedFromTheScreenTopRowFirst) {
    PatternWindow window(true, false);
    ASSERT_TRUE(window.on_screen()) << "the pattern window never reached the screen";
    const auto path = capture_path("operator-pairing.bmp");
    save_window(window.handle, path);
    const std::string file = content(path);
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(file.substr(0, 54), expected_headers(WIDTH, HEIGHT));
    expect_pattern(file);
    std::filesystem::remove(path);
}

TEST(WindowCaptureWindows, BlankScreenCopyFallsBackToTheWindowPaintingItself) {
    // Never shown: the screen under it is the display's black background, so the copy is blank.
    PatternWindow window(false, false);
    const auto path = capture_path("operator-waiting.bmp");
    save_window(window.handle, path);
    const std::string file = content(path);
    // u32_at() below does not check bounds, so a short file has to stop the test here.
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(u32_at(file, 2), file.size());
    EXPECT_EQ(file.substr(0, 54), expected_headers(WIDTH, HEIGHT));
    expect_pattern(file);
    std::filesystem::remove(path);
}

struct FailureCase {
    const char* name;
    bool destroyed;  // the handle no longer names a window
    const char* message;
};

// GoogleTest finds this by its name and signature and prints the case name instead of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowCaptureFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WindowCaptureFailure, FailsWithItsTextAndWritesNoFile) {
    const FailureCase& c = GetParam();
    PatternWindow window(false, true);  // hidden and painting itself black: both copies are blank
    // Copied because the member is set to null below, which keeps the destructor from destroying
    // the window twice.
    HWND handle = window.handle;
    if (c.destroyed) {
        DestroyWindow(window.handle);
        window.handle = nullptr;
    }
    const auto path = capture_path("failed.bmp");
    try {
        save_window(handle, path);
        ADD_FAILURE() << "the capture succeeded";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowCaptureFailure,
                         ::testing::Values(FailureCase{"BlackWindow", false, SCREENSHOT_BLANK_TEXT},
                                           FailureCase{"DestroyedWindow", true, SCREENSHOT_FAILED_TEXT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumarest
