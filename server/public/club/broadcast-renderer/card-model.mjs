// Pure mapping from the public overlay state (as read at "state") to what the page draws.
// No DOM, no clocks, no network: graphic.js feeds it the last good state and whether that state
// is too old to trust, and draws exactly what comes back.

export const POLL_INTERVAL_MS = 250;
export const STALE_AFTER_MS = 3000;
export const REQUEST_TIMEOUT_MS = 2000;
export const SEAT_LIMIT = 10;
export const FOUL_PIPS = 4;

const DEFAULT_ACCENT = "#80edc3";
const DEFAULT_CARD_BACKGROUND = "#101b2b";
const TITLE_LIMIT = 120;
const NAME_LIMIT = 48;
const NOMINATOR_LIMIT = 80;
const NOMINATORS_SHOWN = 10;
const NOMINATORS_DRAWN = 3;
const PHASE_TEXT_LIMIT = 32;
const WAITING_FALLBACK = "assets/waiting-fallback.jpg";
const NOMINATION_COLOUR = "#ff9f43";

export const ROLES = {
    civilian: { label: "Мирный", color: "#d8434c" },
    mafia: { label: "Мафия", color: "#171b24" },
    don: { label: "Дон", color: "#7a4fd4" },
    sheriff: { label: "Шериф", color: "#f0b429" },
};

// 24 × 24 outlines drawn as inline SVG, so the icons need no extra file.
export const ROLE_ICONS = {
    civilian: "M12 11.6a4.3 4.3 0 1 0 0-8.6 4.3 4.3 0 0 0 0 8.6Zm0 2.1c-4.6 0-8.3 2.3-8.3 5.2V21h16.6v-2.1c0-2.9-3.7-5.2-8.3-5.2Z",
    mafia: "M7.8 8.6C8.1 6.6 9.1 5.5 10.5 5.5c.6 0 1 .2 1.5.6.5-.4.9-.6 1.5-.6 1.4 0 2.4 1.1 2.7 3.1l.9 5.2c-1.6.5-3.3.7-5.1.7s-3.5-.2-5.1-.7l.9-5.2ZM2.5 15.1c2.6 1.9 5.9 2.9 9.5 2.9s6.9-1 9.5-2.9l.5 1.4C19.4 18.8 15.9 20 12 20s-7.4-1.2-10-3.5l.5-1.4Z",
    don: "M3 7.5l4.6 4.1L12 4.5l4.4 7.1L21 7.5 19.3 17H4.7L3 7.5ZM4.9 18.5h14.2V21H4.9v-2.5Z",
    sheriff: "M12 2.3l2.9 5.9 6.5.9-4.7 4.6 1.1 6.5L12 17.1l-5.8 3.1 1.1-6.5-4.7-4.6 6.5-.9L12 2.3Z",
};

export const EXIT_REASONS = {
    killed: "Убит",
    vote: "Заголосован",
    removed: "Удалён",
    unknown: "Выбыл",
};

const PHASES = {
    night: { label: "Ночь", kind: "night" },
    agreement: { label: "Договорка", kind: "night" },
    freeseating: { label: "Свободная рассадка", kind: "night" },
    mafiatalk: { label: "Ночь мафии", kind: "night" },
    waiting: { label: "Ожидание", kind: "standby" },
    setup: { label: "Подготовка", kind: "standby" },
    result: { label: "Итоги игры", kind: "standby" },
    roleassignment: { label: "Раздача ролей", kind: "roles" },
    daydiscussion: { label: "День", kind: "day" },
    voting: { label: "Голосование", kind: "vote" },
    protocolphase: { label: "Протокол", kind: "day" },
};

const COLOUR = /^#[0-9a-fA-F]{6}$/;

// JSON truthiness: false, null, 0, "", [] and {} count as false (unlike JavaScript's own rule for [] and {}).
export function truthy(value) {
    if (value === null || value === undefined || value === false || value === 0 || value === "") return false;
    if (Array.isArray(value)) return value.length > 0;
    if (typeof value === "object") return Object.keys(value).length > 0;
    return !Number.isNaN(value);
}

// Table lookups by outside text: "constructor" or "toString" must not reach the prototype.
function own(table, key) {
    return typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
}

// A state is fresh only when it says so: a missing `stale` counts as stale.
export function isStale(state) {
    return !(isObject(state) && Object.prototype.hasOwnProperty.call(state, "stale") && !truthy(state.stale));
}

// Names are set in one size per row: the largest of these at which every name of the row fits its
// two-line box (graphic.js measures); below the smallest, which stays legible on a 720p stream,
// a name is ellipsised instead.
export const NAME_SIZES_PX = [22, 21, 20, 19, 18, 17, 16, 15];

export function cutCodePoints(text, limit) {
    const points = Array.from(text);
    return points.length > limit ? points.slice(0, limit).join("") : text;
}

function text(value) {
    if (typeof value === "string") return value;
    if (typeof value === "number" && Number.isFinite(value)) return String(value);
    return "";
}

function colour(value, fallback) {
    return typeof value === "string" && COLOUR.test(value) ? value : fallback;
}

function luminance(hex) {
    const channel = (offset) => {
        const c = parseInt(hex.slice(offset, offset + 2), 16) / 255;
        return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

// WCAG contrast ratio of two "#rrggbb" colours, from 1 to 21.
export function contrast(a, b) {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
}

export const MIN_TEXT_CONTRAST = 4.5;
// Below this a pill no longer stands out from the card it sits on (WCAG's ratio for shapes).
export const MIN_SHAPE_CONTRAST = 3;
const LIGHT_INK = "#ffffff";
const DARK_INK = "#0b1018";

// Text colour for a solid background of the given "#rrggbb": the softer dark ink or white, whichever
// reads better; pure black where neither reaches the text minimum (mid-tones near 18 % luminance).
export function inkFor(background) {
    const best = contrast(LIGHT_INK, background) >= contrast(DARK_INK, background) ? LIGHT_INK : DARK_INK;
    return contrast(best, background) >= MIN_TEXT_CONTRAST ? best : "#000000";
}

function mix(from, to, share) {
    const channel = (offset) => {
        const a = parseInt(from.slice(offset, offset + 2), 16);
        const b = parseInt(to.slice(offset, offset + 2), 16);
        return Math.round(a + (b - a) * share)
            .toString(16)
            .padStart(2, "0");
    };
    return `#${channel(1)}${channel(3)}${channel(5)}`;
}

// A quieter ink for secondary text (dead players, captions): faded towards the background as far as
// the text minimum allows, and no further than 40 %.
export function mutedInk(background) {
    const ink = inkFor(background);
    for (let share = 0.4; share > 0; share -= 0.05) {
        const faded = mix(ink, background, share);
        if (contrast(faded, background) >= MIN_TEXT_CONTRAST) return faded;
    }
    return ink;
}

// The outline a pill of colour `fill` needs on `background` to stay visible, or null.
export function outlineFor(fill, background) {
    return contrast(fill, background) < MIN_SHAPE_CONTRAST ? inkFor(background) : null;
}

export function initials(name) {
    const words = name.split(/[^\p{L}\p{N}]+/u).filter((word) => word.length > 0);
    const letters = words.slice(0, 2).map((word) => Array.from(word)[0]);
    return letters.join("").toLocaleUpperCase("ru");
}

// A stable hue per player for the initials placeholder.
export function hueFor(key) {
    let hash = 2166136261;
    for (const point of Array.from(key)) {
        hash ^= point.codePointAt(0);
        hash = Math.imul(hash, 16777619) >>> 0;
    }
    return hash % 360;
}

// Images the page may load under its Content-Security-Policy (img-src 'self' https:); anything else
// would only be blocked and reported.
export function loadableImage(url, origin) {
    if (typeof url !== "string" || url === "") return null;
    if (/^https:\/\/[^/?#\s]/i.test(url)) return url;
    if (origin && (url === origin || url.startsWith(origin + "/"))) return url;
    return null;
}

function phaseOf(value) {
    if (typeof value !== "string") return null;
    const known = own(PHASES, value.toLowerCase());
    if (known) return { key: value.toLowerCase(), label: known.label, kind: known.kind };
    const shown = cutCodePoints(value.trim(), PHASE_TEXT_LIMIT);
    if (shown === "" || shown.toLowerCase() === "unknown") return null;
    return { key: "other", label: shown, kind: "other" };
}

function roleOf(value, context) {
    if (!context.rolesVisible || typeof value !== "string" || value === "") return null;
    const known = own(ROLES, value);
    const pill = (key, label, color, icon) => ({ key, label, color, ink: inkFor(color), outline: outlineFor(color, context.cardBackground), icon });
    if (!known) return pill("other", cutCodePoints(value, 16), "#3a4456", null);
    const color = colour(own(context.roleColors, value), known.color);
    return pill(value, known.label, color, context.showRoleIcons ? ROLE_ICONS[value] : null);
}

function foulsOf(value) {
    const count = Number.isInteger(value) && value > 0 ? value : 0;
    const pips = [];
    for (let i = 0; i < FOUL_PIPS; i += 1) pips.push(i < count);
    return { count, pips, extra: count > FOUL_PIPS, warning: count >= FOUL_PIPS - 1 };
}

// Who nominated, as viewers know them: a nominator given by seat number or by the name on a card
// is shown with that card's seat and name; any other text as it is. Repeats are shown once.
function nominatorsOf(value, roster) {
    if (!Array.isArray(value)) return [];
    const shown = [];
    for (const entry of value.slice(0, NOMINATORS_SHOWN)) {
        if (typeof entry !== "string" || entry.trim() === "") continue;
        const given = entry.trim();
        const player = roster.find((p) => p.seat === given) || roster.find((p) => p.name === given);
        const nominator = player ? { seat: player.seat, name: player.name } : { seat: null, name: cutCodePoints(given, NOMINATOR_LIMIT) };
        if (!shown.some((s) => s.seat === nominator.seat && s.name === nominator.name)) shown.push(nominator);
    }
    return shown;
}

function seatOf(value) {
    if (Number.isInteger(value) && value >= 0) return String(value);
    if (typeof value === "string") return cutCodePoints(value.trim(), 3);
    return "";
}

function nameOf(entry) {
    const seat = seatOf(entry.seatNumber);
    const givenName = cutCodePoints(text(entry.displayName).trim(), NAME_LIMIT);
    return { seat, givenName, name: givenName !== "" ? givenName : seat !== "" ? `Игрок ${seat}` : "Игрок" };
}

function cardOf(player, index, context) {
    const entry = isObject(player) ? player : {};
    const { seat, givenName, name } = nameOf(entry);
    const alive = entry.isAlive !== false;
    const live = !context.stale;
    const nominated = live && entry.isNominated === true;
    const nominators = nominated ? nominatorsOf(entry.nominatedBy, context.roster) : [];
    const target = entry.nominatedSeat;
    const nominatedSeat = live && Number.isInteger(target) && target >= 1 && target <= SEAT_LIMIT ? target : null;
    const exitKey = own(EXIT_REASONS, entry.exitReason) ? entry.exitReason : "unknown";
    const identity = text(entry.snapshotPlayerId) || givenName || String(index);
    return {
        index,
        seat,
        name,
        initials: initials(givenName) || seat,
        hue: hueFor(identity),
        avatar: loadableImage(entry.avatarUrl, context.origin),
        role: roleOf(entry.role, context),
        fouls: foulsOf(entry.fouls),
        alive,
        exit: alive ? null : { key: exitKey, label: EXIT_REASONS[exitKey] },
        speaking: live && alive && entry.isSpeaking === true,
        nominated,
        nomination: nominated ? { label: "Выставлен", by: nominators.slice(0, NOMINATORS_DRAWN), more: Math.max(0, nominators.length - NOMINATORS_DRAWN) } : null,
        nominatedSeat,
    };
}

function screenOf(state, players) {
    if (players.length > 0) return "game";
    const phase = typeof state.phase === "string" ? state.phase.toLowerCase() : "";
    if (state.gameId === "waiting" || phase === "waiting") return "waiting";
    return "idle";
}

// options: cardsOnly (boolean), origin (the page's own origin, for images), offline (true when the
// page itself has had no good answer for too long: the state is then drawn as stale).
export function pageModel(state, options = {}) {
    const source = isObject(state) ? state : {};
    const design = isObject(source.design) ? source.design : {};
    const stale = options.offline === true || isStale(source);
    const rolesVisible = source.rolesVisible === true;
    const players = Array.isArray(source.players) ? source.players.slice(0, SEAT_LIMIT) : [];
    const accent = colour(design.accent, DEFAULT_ACCENT);
    const cardBackground = colour(design.cardBackground, DEFAULT_CARD_BACKGROUND);
    const context = {
        stale,
        rolesVisible,
        cardBackground,
        origin: typeof options.origin === "string" ? options.origin : "",
        roleColors: isObject(design.roleColors) ? design.roleColors : {},
        showRoleIcons: design.showRoleIcons !== false,
        roster: players.map((player) => nameOf(isObject(player) ? player : {})).filter((p) => p.seat !== "" && p.givenName !== ""),
    };
    return {
        screen: screenOf(source, players),
        cardsOnly: options.cardsOnly === true,
        title: cutCodePoints(text(design.title).trim(), TITLE_LIMIT),
        phase: phaseOf(source.phase),
        accent,
        accentInk: inkFor(accent),
        cardBackground,
        cardInk: inkFor(cardBackground),
        cardMutedInk: mutedInk(cardBackground),
        nomination: { color: NOMINATION_COLOUR, ink: inkFor(NOMINATION_COLOUR), outline: outlineFor(NOMINATION_COLOUR, cardBackground) },
        connectionLost: stale || source.connectionLost === true,
        rolesVisible,
        waitingImage: loadableImage(design.standbyImageUrl, context.origin) || WAITING_FALLBACK,
        cards: players.map((player, index) => cardOf(player, index, context)),
    };
}
