#pragma once
// Settings that Qt reads once per process. Applied first thing in main, before Qt starts and before
// any thread does.

namespace lumarest {

void apply_qt_process_settings();

}  // namespace lumarest
