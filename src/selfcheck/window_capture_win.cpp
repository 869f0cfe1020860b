#include "selfcheck/window_capture.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/replace_file.h"

namespace lumarest {
namespace {

// Written as numbers because the file header is put together byte by byte; a plain struct with
// these fields could gain padding.
inline constexpr std::uint32_t FILE_HEADER_SIZE = 14;
inline constexpr std::uint32_t INFO_HEADER_SIZE = 40;
// PW_CLIENTONLY | PW_RENDERFULLCONTENT; older SDK headers lack the second name.
inline constexpr UINT PRINT_CLIENT_FULL_CONTENT = 3;

// The screen's device context, released on every path.
class ScreenContext {
public:
    ScreenContext() : dc_(GetDC(nullptr)) {}
    ~ScreenContext() {
        // A context from GetDC is given back with ReleaseDC, while one from CreateCompatibleDC is
        // ended with DeleteDC.
        if (dc_) ReleaseDC(nullptr, dc_);
    }
    ScreenContext(const ScreenContext&) = delete;
    ScreenContext& operator=(const ScreenContext&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// Owns an off-screen context. It starts with a one-pixel monochrome bitmap, so a real one must be
// selected before drawing.
class MemoryContext {
public:
    explicit MemoryContext(HDC compatible) : dc_(CreateCompatibleDC(compatible)) {}
    ~MemoryContext() {
        if (dc_) DeleteDC(dc_);
    }
    MemoryContext(const MemoryContext&) = delete;
    MemoryContext& operator=(const MemoryContext&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

class Bitmap {
public:
    // Takes the screen's context: a bitmap made compatible with a fresh memory context would be
    // monochrome.
    Bitmap(HDC compatible, int width, int height) : bitmap_(CreateCompatibleBitmap(compatible, width, height)) {}
    ~Bitmap() {
        if (bitmap_) DeleteObject(bitmap_);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    HBITMAP get() const { return bitmap_; }

private:
    HBITMAP bitmap_;
};

// Selects the bitmap into the memory context and puts the object it replaced back on restore() and
// on destruction, so the bitmap is never deleted while selected. Declared after the bitmap.
class Selection {
public:
    Selection(HDC dc, HBITMAP bitmap) : dc_(dc), previous_(SelectObject(dc, bitmap)) {}
    ~Selection() { restore(); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    void select(HBITMAP bitmap) const { SelectObject(dc_, bitmap); }
    // May run more than once: selecting the earlier object again changes nothing, so the
    // destructor can follow an explicit restore().
    void restore() const {
        if (previous_) SelectObject(dc_, previous_);
    }
    // SelectObject reports failure as null or, for regions, as HGDI_ERROR; both are refused.
    bool valid() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// Reads all lines of the (unselected) bitmap top to bottom as 32-bit pixels; `info` is what the read
// left in the header.
std::vector<std::uint8_t> read_pixels(HDC dc, HBITMAP bitmap, int width, int height, BITMAPINFO& info) {
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = INFO_HEADER_SIZE;
    info.bmiHeader.biWidth = width;
    // A negative height asks for the top line first; a positive one would give the lines bottom to
    // top.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Four bytes a pixel keep each line a multiple of four, so no padding is needed: 900 by 720
    // gives 2,592,000 bytes.
    info.bmiHeader.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    std::vector<std::uint8_t> pixels(info.bmiHeader.biSizeImage);
    // GetDIBits returns the number of lines read, so zero means that nothing was copied.
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) == 0)
        throw RuntimeError(SCREENSHOT_PIXELS_FAILED_TEXT);
    return pixels;
}

// Blue, green and red all zero everywhere; the fourth byte is whatever the copy delivered.
bool blank(const std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        if (pixels[i] || pixels[i + 1] || pixels[i + 2]) return false;
    return true;
}

// Low byte first, as the bitmap format wants: 0x0136 is written as 36 01.
void put_u16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

void write_bitmap(const std::filesystem::path& path, const BITMAPINFOHEADER& info,
                  const std::vector<std::uint8_t>& pixels) {
    std::string bytes;
    bytes.reserve(FILE_HEADER_SIZE + INFO_HEADER_SIZE + pixels.size());
    bytes += "BM";
    put_u32(bytes, FILE_HEADER_SIZE + INFO_HEADER_SIZE + static_cast<std::uint32_t>(pixels.size()));
    put_u16(bytes, 0);
    put_u16(bytes, 0);
    put_u32(bytes, FILE_HEADER_SIZE + INFO_HEADER_SIZE);
    bytes.append(reinterpret_cast<const char*>(&info), INFO_HEADER_SIZE);
    bytes.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
    replace_file(path, bytes);
}

}  // namespace

void save_window(NativeWindow window, const std::filesystem::path& path) {
    const auto handle = static_cast<HWND>(window);
    RECT client{};
    POINT corner{0, 0};
    // The client rectangle starts at 0,0 in the window's own coordinates, so its corner is
    // converted to find the area on the screen.
    if (!GetClientRect(handle, &client) || !ClientToScreen(handle, &corner)) throw RuntimeError(SCREENSHOT_FAILED_TEXT);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;

    const ScreenContext screen;
    if (!screen.get()) throw RuntimeError(SCREENSHOT_FAILED_TEXT);
    const MemoryContext memory(screen.get());
    if (!memory.get()) throw RuntimeError(SCREENSHOT_FAILED_TEXT);
    const Bitmap bitmap(screen.get(), width, height);
    if (!bitmap.get()) throw RuntimeError(SCREENSHOT_FAILED_TEXT);
    // Declared after the bitmap and the context, so it is destroyed first and deselects the bitmap
    // while both still exist.
    const Selection selection(memory.get(), bitmap.get());
    if (!selection.valid()) throw RuntimeError(SCREENSHOT_FAILED_TEXT);

    // Copies what the screen shows at that place, including another window lying on top.
    if (!BitBlt(memory.get(), 0, 0, width, height, screen.get(), corner.x, corner.y, SRCCOPY))
        throw RuntimeError(SCREENSHOT_FAILED_TEXT);
    selection.restore();

    BITMAPINFO info;
    auto pixels = read_pixels(memory.get(), bitmap.get(), width, height, info);
    if (blank(pixels)) {
        // A copy of a covered or composited window can come back black; let the window paint itself.
        selection.select(bitmap.get());
        // The handle may be a child window, so its top-level ancestor is asked to paint. Whether
        // that worked is judged by the second blank test, not by the return value.
        PrintWindow(GetAncestor(handle, GA_ROOT), memory.get(), PRINT_CLIENT_FULL_CONTENT);
        selection.restore();
        pixels = read_pixels(memory.get(), bitmap.get(), width, height, info);
        if (blank(pixels)) throw RuntimeError(SCREENSHOT_BLANK_TEXT);
    }
    write_bitmap(path, info.bmiHeader, pixels);
}

}  // namespace lumarest
