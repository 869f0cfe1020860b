#pragma once
// The program's running copy as the Windows installer sees it: a named mutex of the logon session,
// held until the process ends, so that an upgrade or an uninstall refuses to replace files in use
// (packaging/windows/NSIS.template.in looks for it). Elsewhere the package managers replace the
// files of a running program safely, and nothing is announced.

namespace lumarest {

inline constexpr const wchar_t* RUNNING_COPY_MUTEX = L"Local\\Lumarest.RunningCopy";

// Called once, first thing in main; the mutex lives as long as the process.
void announce_running_copy();

}  // namespace lumarest
