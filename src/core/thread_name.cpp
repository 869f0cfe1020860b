#include "core/thread_name.h"

#if defined(_WIN32)
#include <windows.h>
#if defined(__MINGW32__)
// kernel32 has it since Windows 10 1607 and mingw-w64's import library too, but not its headers (10.0).
extern "C" WINBASEAPI HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
#endif
#elif defined(__APPLE__) || defined(__linux__)
#include <pthread.h>
#endif

#include <QString>

namespace lumarest {

void set_current_thread_name(const std::string& name) {
#if defined(_WIN32)
    SetThreadDescription(GetCurrentThread(), reinterpret_cast<const wchar_t*>(QString::fromStdString(name).utf16()));
#elif defined(__APPLE__)
    pthread_setname_np(name.c_str());
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

}  // namespace lumarest
