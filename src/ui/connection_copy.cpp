/*
 * Matches the status text against known wordings and returns a title, an optional code and a
 * detail line. The match is on UTF-8 bytes, so the literals here must agree exactly with the texts
 * the session produces. A status that matches nothing becomes the title itself.
 */
#include "ui/connection_copy.h"

#include <algorithm>

namespace lumarest {

namespace {

constexpr std::string_view CODE_PREFIX = "Код подключения: ";
constexpr std::size_t CODE_LENGTH = 10;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The pairing code when the whole text is the prefix and exactly ten hexadecimal characters.
std::optional<std::string> pairing_code(std::string_view status) {
    if (!status.starts_with(CODE_PREFIX)) return std::nullopt;
    const std::string_view rest = status.substr(CODE_PREFIX.size());
    if (rest.size() != CODE_LENGTH || !std::all_of(rest.begin(), rest.end(), is_hex_digit)) return std::nullopt;
    std::string code(rest);
    // Only the letters change: "0a1b2c3d4e" is shown as "0A1B2C3D4E".
    for (char& c : code) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return code;
}

}  // namespace

ConnectionRecord connection_copy(std::string_view status, bool has_roster) {
    const std::string text(status);
    // A text with the prefix but, say, nine digits yields no code and falls through to the general
    // cases at the end.
    if (auto code = pairing_code(status)) {
        return {"Подключите компьютер к клубу", std::move(code),
                "Введите код в кабинете клуба → «Трансляция». Это нужно один раз."};
    }
    if (status.starts_with("Клуб подключён.") || status.starts_with("Ожидаем следующую игру")) {
        return {"Ожидаем игру судьи", std::nullopt,
                "Откройте судейство на телефоне и начните игру. Привязка к клубу сохранена."};
    }
    // This one is compared whole, so a longer text that merely begins this way is not taken for a
    // connected game.
    if (status == "Игра подключена") {
        return {"Игра подключена", std::nullopt,
                "Следующую игру выбирайте на телефоне. Новый код подключения не нужен."};
    }
    // These four keep the full status as the detail, so whatever follows the matched beginning
    // still reaches the operator.
    if (status.starts_with("Нет связи")) return {"Восстанавливаем связь", std::nullopt, text};
    if (status.starts_with("Нет свежих данных")) return {"Ожидаем свежие данные игры", std::nullopt, text};
    if (status.starts_with("Доступ отозван")) return {"Нужно переподключение", std::nullopt, text};
    if (status.starts_with("Данные судьи")) return {"Ожидаем свежие данные судьи", std::nullopt, text};
    if (has_roster) return {text, std::nullopt, "Для Авто нужны свежие данные судьи."};
    return {text, std::nullopt, "Сохранённая привязка восстанавливается сама. Игру открывают на телефоне."};
}

}  // namespace lumarest
