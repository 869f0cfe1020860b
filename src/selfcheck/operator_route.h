#pragma once
// The operator route of the self-check: the main tab through pairing and waiting, at the normal
// size and at the minimum size with 25 % larger text, checked for cut-off controls.

#include <filesystem>

#include "core/json_text.h"

namespace lumarest {

class App;
class MainWindow;

inline constexpr const char* ROUTE_WINDOW_TITLE = "LumarestWin — изолированная проверка интерфейса";
// Ten hexadecimal characters, shown as the pairing code.
inline constexpr const char* FIXTURE_PAIRING_CODE = "5E1FC0DE27";
// 59 characters of Cyrillic words with a long dash and a comma.
inline constexpr const char* LONG_SCENE_NAME = "Основная сцена трансляции — финальный стол, вечерняя сессия";
inline constexpr const char* OTHER_SCENE_NAME = "Другая сцена";
inline constexpr const char* TEXT_NOT_ENLARGED_TEXT = "large text fixture did not enlarge text";
inline constexpr const char* PAIRING_CAPTURE = "operator-pairing.bmp";
inline constexpr const char* WAITING_CAPTURE = "operator-waiting.bmp";

// Runs the route on the coordinator `app` built on `window`; closes the control session first. On
// Windows saves the two captures in the folder of `output`. The clipboard's earlier text, the fonts
// and the window's normal size are back afterwards, also when a step fails. Returns the
// "operatorRoute" record; fails with the first failing step's error.
json check_operator_route(App& app, MainWindow& window, const std::filesystem::path& output);

}  // namespace lumarest
