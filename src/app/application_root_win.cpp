/*
 * Reads variables through the wide Windows API and hands them out as UTF-8, while user_home keeps
 * the wide text, so its path goes through no conversion.
 */
#include "app/application_root.h"

#include <windows.h>

#include <cstdlib>

namespace lumarest {

namespace {

std::string utf8_of(const std::wstring& wide) {
    if (wide.empty()) return {};
    // The first call only measures. With an explicit length the terminator is neither counted nor
    // written, so L"é" gives a size of 2.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide_of(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::optional<std::wstring> wide_environment(const std::wstring& name) {
    const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(name.c_str(), value.data(), size);
    // The measuring call counts the terminating null, the second does not: for C:\a, size is 5 and
    // written is 4, so this resize drops the null.
    value.resize(written);
    return value;
}

}  // namespace

std::optional<std::string> process_environment(const std::string& name) {
    const auto value = wide_environment(wide_of(name));
    if (!value) return std::nullopt;
    return utf8_of(*value);
}

std::filesystem::path user_home() {
    if (const auto profile = wide_environment(L"USERPROFILE"); profile && !profile->empty()) return *profile;
    const auto drive = wide_environment(L"HOMEDRIVE");
    const auto path = wide_environment(L"HOMEPATH");
    // The drive (C:) and the path (\Users\op) join as plain strings; both are needed.
    if (drive && path) return *drive + *path;
    return std::filesystem::current_path();
}

}  // namespace lumarest
