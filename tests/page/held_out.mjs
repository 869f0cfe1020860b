// Held-out names and design colours for the page's layout and contrast tests: none of them shaped
// the page. Each row of names fills one ten-seat table.

// Ten long Cyrillic names of a real table, and names whose punctuation decides where a line breaks.
export const NAME_ROWS = {
    "long Cyrillic": [
        "Марина Лисицына",
        "Фёдор Михайловский",
        "Александра Константинова",
        "Дмитрий «Штопор» Соколов",
        "Екатерина Воскресенская",
        "Святослав Преображенский",
        "Анастасия Белозерская",
        "Владислав Ковальчук",
        "Елизавета Померанцева",
        "Максимилиан Шереметьев",
    ],
    "quotes, hyphens, apostrophes": [
        "Сергей «Бармалей» Орлов",
        "Жан-Поль Д’Артаньян",
        "Анна-Мария «Ведьма»",
        "Шон O'Коннор-Смит",
        "«Профессор»",
        "Мэри-Энн О’Нил",
        "Римский-Корсаков",
        "Ким Ир-Сен",
        "Д'Арк",
        "Салтыков-Щедрин Михаил",
    ],
    "1 to 32 code points": [
        "Я",
        "Ли",
        "Игорь",
        "Вероника",
        "Ева Морозова",
        "Николай Гончаров",
        "Маргарита Дьяконова",
        "Станислава Ярошевская",
        "Вениамин Александрович",
        "Мария-Луиза «Лиса» Воскресенская",
    ],
    "emoji and combining marks": [
        "🦊 Лиса",
        "Кот 🐈‍⬛ Базилио",
        "👩‍👩‍👧 Семья Ивановых",
        "Zoë Saldaña",
        "Йо́жеф Сала́й",
        "Е\u0308лка Иго\u0301льная",
        "🇷🇺 Россиянин",
        "Ма́рья Ива́новна",
        "✨Звезда✨",
        "Ана Лусия Гарсиа",
    ],
};

// A name beyond what any size can hold: the row still shares one size and only this one is cut.
export const TOO_LONG = "Бартоломеуспреображенскийвеликолепный";

const ALL_ROLES = (colour) => ({ civilian: colour, mafia: colour, don: colour, sheriff: colour });

export const COLOUR_SETS = {
    "light grey": { accent: "#FFFF00", cardBackground: "#F0F0F0" },
    yellow: { accent: "#80edc3", cardBackground: "#FFFF00" },
    mint: { accent: "#F0F0F0", cardBackground: "#80edc3" },
    dark: { accent: "#101b2b", cardBackground: "#000000" },
    "mid grey": { accent: "#777777", cardBackground: "#767676" },
    saturated: { accent: "#0000FF", cardBackground: "#FF0000", roleColors: { civilian: "#00FF00", mafia: "#FF00FF", don: "#00FFFF", sheriff: "#FF8800" } },
    "mafia colour as the card": { accent: "#171b24", cardBackground: "#171b24" },
    "every colour equal": { accent: "#d8434c", cardBackground: "#d8434c", roleColors: ALL_ROLES("#d8434c") },
    "nomination colour as the card": { accent: "#ff9f43", cardBackground: "#ff9f43", roleColors: ALL_ROLES("#ff9f43") },
};
