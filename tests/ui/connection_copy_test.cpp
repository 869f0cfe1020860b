/*
 * Feeds status texts to connection_copy and compares the title, code and detail of the record it
 * returns. The expected records form one table, which a single loop runs through, so a new status
 * is one more row. Statuses that match no rule go through the fallback helper, which builds the
 * record they should give. The roster flag changes the expected detail in those fallback rows
 * alone.
 */
#include "ui/connection_copy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumarest {
namespace {

const std::string PAIRING_TITLE = "Подключите компьютер к клубу";
const std::string PAIRING_DETAIL = "Введите код в кабинете клуба → «Трансляция». Это нужно один раз.";
const std::string WAITING_TITLE = "Ожидаем игру судьи";
const std::string WAITING_DETAIL = "Откройте судейство на телефоне и начните игру. Привязка к клубу сохранена.";
const std::string CONNECTED_DETAIL = "Следующую игру выбирайте на телефоне. Новый код подключения не нужен.";
const std::string ROSTER_DETAIL = "Для Авто нужны свежие данные судьи.";
const std::string NO_ROSTER_DETAIL = "Сохранённая привязка восстанавливается сама. Игру открывают на телефоне.";

// The fallback rows: the text itself as the title.
ConnectionRecord fallback(const std::string& text, bool has_roster) {
    // The code stays nullopt even when the text begins like a pairing status, so a malformed code
    // is never offered as a real one.
    return {text, std::nullopt, has_roster ? ROSTER_DETAIL : NO_ROSTER_DETAIL};
}

// The inputs of one call and the whole record it must return.
struct Row {
    std::string status;
    bool has_roster;
    ConnectionRecord expected;
};

TEST(ConnectionCopy, MapsEveryStatusRow) {
    // These texts have names because each stands twice in its row: connection_copy must put the
    // status itself, unchanged, into the detail under a shorter title.
    const std::string lost = "Нет связи с сервером Ravelto. Роли скрыты; повтор через 2 с";
    const std::string revoked = "Доступ отозван. Переподключите игру в кабинете клуба";
    const std::string no_fresh = "Нет свежих данных игры. Последние роли сохранены";
    const std::string stale = "Данные судьи устарели; роли с сервера сохранены";
    const std::string unusable = "Данные судьи недоступны. Роли скрыты; звук и камера сохранены.";
    // A code has exactly ten hexadecimal digits and comes back in upper case: "abcdef0123" gives
    // "ABCDEF0123", while nine or eleven digits, a "g", a second space or a trailing newline send
    // the whole text to the fallback. Matching is exact elsewhere too: "Игра подключена" is known,
    // but the same words with a full stop are not.
    const Row rows[] = {
        {"Код подключения: 0123456789", false, {PAIRING_TITLE, "0123456789", PAIRING_DETAIL}},
        {"Код подключения: abcdef0123", false, {PAIRING_TITLE, "ABCDEF0123", PAIRING_DETAIL}},
        {"Код подключения: A1b2C3d4E5", true, {PAIRING_TITLE, "A1B2C3D4E5", PAIRING_DETAIL}},
        // Not ten hexadecimal characters, or not the whole text: no code.
        {"Код подключения: abcdef012", false, fallback("Код подключения: abcdef012", false)},
        {"Код подключения: abcdef01234", false, fallback("Код подключения: abcdef01234", false)},
        {"Код подключения: abcdef012g", true, fallback("Код подключения: abcdef012g", true)},
        {"Код подключения: 0123456789\n", false, fallback("Код подключения: 0123456789\n", false)},
        {"Код подключения:  0123456789", false, fallback("Код подключения:  0123456789", false)},
        {"Код подключения: тест компоновки окна", false, fallback("Код подключения: тест компоновки окна", false)},
        {"Код подключения: тест компоновки окна", true, fallback("Код подключения: тест компоновки окна", true)},
        {"Клуб подключён. Ожидаем игру", false, {WAITING_TITLE, std::nullopt, WAITING_DETAIL}},
        {"Клуб подключён.", true, {WAITING_TITLE, std::nullopt, WAITING_DETAIL}},
        {"Ожидаем следующую игру", true, {WAITING_TITLE, std::nullopt, WAITING_DETAIL}},
        {"Игра подключена", false, {"Игра подключена", std::nullopt, CONNECTED_DETAIL}},
        {"Игра подключена.", false, fallback("Игра подключена.", false)},
        {lost, true, {"Восстанавливаем связь", std::nullopt, lost}},
        {no_fresh, false, {"Ожидаем свежие данные игры", std::nullopt, no_fresh}},
        {"Нет свежих данных игры. Роли скрыты",
         true,
         {"Ожидаем свежие данные игры", std::nullopt, "Нет свежих данных игры. Роли скрыты"}},
        {revoked, false, {"Нужно переподключение", std::nullopt, revoked}},
        {stale, true, {"Ожидаем свежие данные судьи", std::nullopt, stale}},
        {unusable, false, {"Ожидаем свежие данные судьи", std::nullopt, unusable}},
        {"Подключаем Ravelto…", true, fallback("Подключаем Ravelto…", true)},
        {"Подключаем Ravelto…", false, fallback("Подключаем Ravelto…", false)},
        {"", false, fallback("", false)},
    };
    for (const Row& row : rows) {
        // The flag is part of the trace because some statuses occur twice and differ in nothing
        // else.
        SCOPED_TRACE(row.status + (row.has_roster ? " (roster)" : " (no roster)"));
        const ConnectionRecord record = connection_copy(row.status, row.has_roster);
        EXPECT_EQ(record.title, row.expected.title);
        // Compares optionals, so an empty string in place of nullopt would fail here.
        EXPECT_EQ(record.code, row.expected.code);
        EXPECT_EQ(record.detail, row.expected.detail);
    }
}

// The status is unknown on purpose: a fallback detail is where the default value of the roster
// argument shows.
TEST(ConnectionCopy, WithoutRosterByDefault) {
    EXPECT_EQ(connection_copy("Что-то новое").detail, NO_ROSTER_DETAIL);
}

}  // namespace
}  // namespace lumarest
